local up = {}
local function outer()
  local mid = 1
  return function()
    local inner = mid
    return function(v)
      mid = mid + v
      up.x = inner + mid
      return up.x
    end
  end
end
do
  local _ENV = {print = print}
  y = 1
  print(y)
end
local big = {f(), g(), h(),
  1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,
  31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53, f()}
local s = "abc"
local n = s:len() + #s + up.x.y.z
local i = 0
while i < 10 do
  i = i + 1
  if i % 2 == 0 then goto cont end
  up[i] = function() return i end
  ::cont::
end
return outer()()(1), big, n
