-- a vector type with arithmetic metamethods: each operation builds a new vector
local V = {}
V.__index = V
local function vec(x, y) return setmetatable({x = x, y = y}, V) end
V.__add = function(a, b) return vec(a.x + b.x, a.y + b.y) end
V.__sub = function(a, b) return vec(a.x - b.x, a.y - b.y) end
V.__mul = function(a, k) return vec(a.x * k, a.y * k) end
V.__unm = function(a) return vec(-a.x, -a.y) end
V.__eq = function(a, b) return a.x == b.x and a.y == b.y end
function V:dot(b) return self.x * b.x + self.y * b.y end
local pos = {}
local vel = {}
for i = 1, 50 do
  pos[i] = vec(i % 16, i % 9)
  vel[i] = vec(i % 3 - 1, i % 5 - 2)
end
local g = vec(0, 0.5)
local same, dots = 0, 0
for frame = 1, 4000 do
  for i = 1, 50 do
    local p = pos[i] + vel[i] * 0.5 - g
    if p.x < 0 or p.x > 127 then vel[i] = -vel[i] p = pos[i] end
    if p.y < -64 or p.y > 127 then p = vec(p.x, 0) end
    if p == pos[i] then same = same + 1 end
    pos[i] = p
    dots = (dots + p:dot(vel[i])) % 10000
  end
end
local sx = 0
for i = 1, 50 do sx = (sx + pos[i].x + pos[i].y) % 10000 end
print(same, dots, sx)
