local fs = {}
for i = 1, 3 do
  local j = i
  fs[i] = function() return i + j end
end
local x = 1
do
  local y = 2
  local function h() return x + y end
  x = h()
end
local k = 0
while k < 3 do
  local m = k
  fs[#fs + 1] = function() return m end
  k = k + 1
end
repeat
  local up = k
  local function q() return up end
  k = k - 1
until q() > 5 or k < 0
return fs
