local a, b, c = 1, 2
local d = a + b * c - 4 / 2 % 3 ^ 2
x, y = y, x
local t = {}
t.x, t.y, a = a, t.x, 5
a, t[a] = t[a], 7
local u = nil
