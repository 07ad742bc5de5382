local s = 0
for i = 1, 10 do s = s + i end
print("sum", s)
for i = 10, 1, -3 do print("down", i) end
for i = 1, 0 do print("never") end
for i = 1, 2, 0.5 do print("half", i) end
local w = 0
while w < 100 do w = w + 7 end
print("while", w)
local r = 1
repeat r = r * 2 until r > 1000
print("repeat", r)
print("arith", 7 + 3, 7 - 10, 6 * 7, 9 / 3, 17 % 5, 2 ^ 8, -(5))
print("prec", 2 + 3 * 4, (2 + 3) * 4, 2 ^ 3 ^ 2 == 512, -2 ^ 2)
print("cmp", 1 < 2, 2 <= 2, 3 > 4, 4 >= 4, 1 == 1, 1 ~= 2)
print("logic", nil or 5, false and 1, 1 and 2, nil and 1, not nil, not 0)
local function fact(n) if n <= 1 then return 1 end return n * fact(n - 1) end
print("fact", fact(7))
local x = 0
for i = 1, 50 do
  if i % 3 == 0 then x = x + i elseif i % 5 == 0 then x = x - i else x = x + 1 end
end
print("branches", x)
local a, b = 12, 18
while b ~= 0 do a, b = b, a % b end
print("gcd", a)
print("strnum", "0x10" + 0, "  12  " + 1)
local big = 30000
print("range", big + 2000 < 32767)
