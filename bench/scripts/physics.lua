-- a physics step that makes many small tables: vectors, contacts and impulses each frame
local function vec(x, y) return {x = x, y = y} end
local function add(a, b) return {x = a.x + b.x, y = a.y + b.y} end
local function scale(a, s) return {x = a.x * s, y = a.y * s} end
local bodies = {}
for i = 1, 60 do
  bodies[i] = {pos = vec(i * 2 % 128, i * 7 % 128), vel = vec((i % 5 - 2) / 4, (i % 3 - 1) / 2), r = 2 + i % 3}
end
local gravity = vec(0, 0.125)
local contacts_total = 0
for frame = 1, 2400 do
  local contacts = {}
  for i = 1, #bodies do
    local b = bodies[i]
    b.vel = add(b.vel, gravity)
    b.pos = add(b.pos, scale(b.vel, 0.5))
    if b.pos.y > 120 then
      b.pos = vec(b.pos.x, 120)
      b.vel = vec(b.vel.x, -b.vel.y * 0.75)
      contacts[#contacts + 1] = {body = i, n = vec(0, -1)}
    end
    if b.pos.x < 0 or b.pos.x > 127 then
      b.vel = vec(-b.vel.x, b.vel.y)
      b.pos = vec(b.pos.x % 128, b.pos.y)
    end
  end
  for i = 1, #bodies - 1, 2 do
    local a, c = bodies[i], bodies[i + 1]
    local d = {x = a.pos.x - c.pos.x, y = a.pos.y - c.pos.y}
    if d.x * d.x + d.y * d.y < 16 then contacts[#contacts + 1] = {body = i, other = i + 1, n = d} end
  end
  contacts_total = (contacts_total + #contacts) % 30000
end
local sx, sy = 0, 0
for i = 1, #bodies do sx = sx + bodies[i].pos.x sy = sy + bodies[i].pos.y end
print(contacts_total, sx, sy)
