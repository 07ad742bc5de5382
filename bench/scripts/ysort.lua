-- standard libraries
-- y-sorting for drawing order: objects move each frame and are sorted by y, then by id
local sort = table.sort
local objs = {}
for i = 1, 120 do objs[i] = {id = i, y = (i * 37) % 128, dy = i % 5 - 2} end
local function by_y(a, b)
  if a.y ~= b.y then return a.y < b.y end
  return a.id < b.id
end
local check = 0
for frame = 1, 2500 do
  for i = 1, #objs do
    local o = objs[i]
    o.y = o.y + o.dy
    if o.y < 0 or o.y > 127 then o.dy = -o.dy end
  end
  sort(objs, by_y)
  check = (check + objs[1].id * 3 + objs[#objs].id + objs[60].id) % 30000
end
print(check)
