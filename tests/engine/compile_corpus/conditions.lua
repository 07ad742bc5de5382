local a, b = 3, 4
local x = a and 1 or 2
local y = (a > b) and "gt" or "le"
if 1 < a and not (b >= 10) then x = x + 1 end
if not (a == b) then y = "ne" end
if a ~= nil and b ~= false then x = 0 end
while a < 10 and (b > 0 or a == 5) do a = a + 1 b = b - 1 end
repeat a = a - 1 until not (a > 0) or a == b
local z = a == 1 or b == 2 or x == 3
local w = not (a and b) or (x and not y)
local v = a < b == true
local t = {}
t[a > b] = a >= b
return x, y, z, w, v, t
