-- integer arithmetic in nested numeric loops
local s = 0
for j = 1, 1500 do
  for i = 1, 10000 do
    s = (s + i * 3 - j) % 997
  end
end
print(s)
