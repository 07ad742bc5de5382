local a, b, c
local d = nil
local e, f = nil, nil
local g = 1
local h, i
a = nil b = nil
local function z() local p, q, r return p end
do local p1 ::lbl:: local p2 if p2 then goto lbl end end
local q1 local q2
return a, b, c, d, e, f, g, h, i, z
