-- particles: spawn, move under gravity, age and drop dead ones by swapping in the last
local ps = {}
local n = 0
local alive_sum, spawned = 0, 0
local function spawn(x, y, k)
  n = n + 1
  spawned = (spawned + 1) % 30000
  ps[n] = {x = x, y = y, vx = (k % 7) - 3, vy = -((k % 5) + 1), life = 20 + k % 30, c = k % 16}
end
for frame = 1, 4000 do
  for k = 1, 12 do spawn(64, 100, frame + k * 3) end
  local i = 1
  while i <= n do
    local p = ps[i]
    p.x = p.x + p.vx
    p.y = p.y + p.vy
    p.vy = p.vy + 0.25
    p.life = p.life - 1
    if p.life <= 0 or p.y > 128 then
      ps[i] = ps[n]
      ps[n] = nil
      n = n - 1
    else
      if p.x < 0 or p.x > 127 then p.vx = -p.vx end
      i = i + 1
    end
  end
  alive_sum = (alive_sum + n) % 30000
end
local sx = 0
for i = 1, n do sx = (sx + ps[i].x + ps[i].c) % 1000 end
print(spawned, alive_sum, n, sx)
