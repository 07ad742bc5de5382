-- breadth-first search on a tile map: distances from a start over open tiles, a queue by indices
local W, H = 64, 64
local map = {}
for y = 0, H - 1 do
  for x = 0, W - 1 do
    local wall = (x % 8 == 4 and y % 16 ~= 3) or (y % 8 == 6 and x % 16 ~= 9)
    map[y * W + x] = wall and 1 or 0
  end
end
local dist = {}
local queue = {}
local function bfs(sx, sy)
  for i = 0, W * H - 1 do dist[i] = -1 end
  local head, tail = 1, 1
  local s = sy * W + sx
  queue[1] = s
  dist[s] = 0
  local far = 0
  while head <= tail do
    local c = queue[head]
    head = head + 1
    local d = dist[c] + 1
    local x = c % W
    local n
    if x > 0 then n = c - 1 if map[n] == 0 and dist[n] < 0 then dist[n] = d tail = tail + 1 queue[tail] = n end end
    if x < W - 1 then n = c + 1 if map[n] == 0 and dist[n] < 0 then dist[n] = d tail = tail + 1 queue[tail] = n end end
    if c >= W then n = c - W if map[n] == 0 and dist[n] < 0 then dist[n] = d tail = tail + 1 queue[tail] = n end end
    if c < W * (H - 1) then n = c + W if map[n] == 0 and dist[n] < 0 then dist[n] = d tail = tail + 1 queue[tail] = n end end
    if d > far then far = d end
  end
  return tail, far
end
local total, farthest = 0, 0
for r = 1, 300 do
  local reached, far = bfs((r * 5) % 60 + 1, (r * 7) % 60 + 1)
  total = (total + reached) % 30000
  farthest = (farthest + far) % 30000
end
print(total, farthest)
