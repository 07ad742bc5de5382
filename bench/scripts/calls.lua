-- calls and recursion
local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
local function add(a, b) return a + b end
local s = 0
for i = 1, 40 do s = (s + fib(22)) % 10000 end
for j = 1, 200 do
  for i = 1, 25000 do s = add(s, 1) % 10000 end
end
print(s)
