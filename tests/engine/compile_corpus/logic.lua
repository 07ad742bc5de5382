local a, b, c = 1, nil, false
local x = a and b or c
local y = not a
local z = a == b and a ~= c or a < 3 and a <= 4 or a > 5 and a >= 6
if not (a and b) then x = 1 end
if a or b then y = 2 end
local w = (a or b) and (b or c)
local q = not not a
local r = a == nil
local s = 1 < a
return x, y, z, w, q, r, s
