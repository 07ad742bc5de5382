local a = 2 + 3 * 4
local b = -5
local c = -(-3)
local d = 10 / 4
local e = 7 % 3
local f = 2 ^ 3
local g = 1 / 0
local h = 1 % 0
local k = -a
local m = (1 + 2) * a
local n = a * (3 - 1)
local o = 100 - 200
local p = 0.5 + 0.25
return a, b, c, d, e, f, g, h, k, m, n, o, p
