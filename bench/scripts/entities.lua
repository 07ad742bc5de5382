-- class-based entities: classes as tables with __index, inheritance, method calls
local Entity = {}
Entity.__index = Entity
function Entity.new(x, y)
  return setmetatable({x = x, y = y, hp = 10, t = 0}, Entity)
end
function Entity:move(dx, dy) self.x = (self.x + dx) % 128 self.y = (self.y + dy) % 128 end
function Entity:update() self.t = self.t + 1 self:move(1, 0) end
function Entity:alive() return self.hp > 0 end

local Enemy = setmetatable({}, {__index = Entity})
Enemy.__index = Enemy
function Enemy.new(x, y, speed)
  local e = Entity.new(x, y)
  e.speed = speed
  return setmetatable(e, Enemy)
end
function Enemy:update()
  self.t = self.t + 1
  self:move(self.speed, self.t % 3 - 1)
  if self.t % 50 == 0 then self.hp = self.hp - 1 end
end

local Boss = setmetatable({}, {__index = Enemy})
Boss.__index = Boss
function Boss.new(x, y)
  local b = Enemy.new(x, y, 2)
  b.hp = 40
  return setmetatable(b, Boss)
end
function Boss:update()
  Enemy.update(self)
  if self.t % 10 == 0 then self:move(0, 3) end
end

local es = {}
for i = 1, 60 do
  if i % 20 == 0 then
    es[i] = Boss.new(i, i)
  elseif i % 3 == 0 then
    es[i] = Entity.new(i, 0)
  else
    es[i] = Enemy.new(0, i, i % 4 + 1)
  end
end
local live = 0
for frame = 1, 12000 do
  for i = 1, #es do
    local e = es[i]
    if e:alive() then e:update() else e.hp = 10 end
  end
end
local sx, sy = 0, 0
for i = 1, #es do
  sx = (sx + es[i].x) % 10000
  sy = (sy + es[i].y + es[i].hp) % 10000
  if es[i]:alive() then live = live + 1 end
end
print(sx, sy, live)
