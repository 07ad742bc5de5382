local n = 0
for i = 1, 10 do
  if i % 2 == 0 then n = n + i elseif i > 7 then n = n - 1 else n = n * 2 end
end
for i = 10, 1, -2 do n = n + i end
while n > 100 do n = n - 7 end
repeat
  local k = n
  n = n + 1
until k > 200 or n >= 300
local j = 0
while true do
  j = j + 1
  if j > 5 then break end
end
for k, v in pairs({1, 2, 3}) do n = n + k + v end
for a, b, c in next, {} do end
return n
