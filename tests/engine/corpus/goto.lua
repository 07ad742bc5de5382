for i = 1, 6 do
  if i % 2 == 0 then goto continue end
  print("odd", i)
  ::continue::
end
local n = 0
::top::
n = n + 1
if n < 5 then goto top end
print("n", n)
for i = 1, 3 do
  for j = 1, 3 do
    if j == 2 then goto next_i end
    print("pair", i, j)
  end
  ::next_i::
end
local k = 0
repeat
  k = k + 1
  if k == 3 then break end
until k > 10
print("break", k)
do
  local fs = {}
  local i = 1
  ::again::
  local x = i * 10
  fs[i] = function() return x end
  i = i + 1
  if i <= 3 then goto again end
  print("goto closures", fs[1](), fs[2](), fs[3]())
end
