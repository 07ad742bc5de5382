-- state machines built of closures: each actor's states are functions that return the next
local function actor(id)
  local timer, x, hits = 0, id % 50, 0
  local idle, walk, attack, hurt
  idle = function(ev)
    timer = timer + 1
    if ev == 1 then return walk end
    if timer > 3 then timer = 0 return walk end
    return idle
  end
  walk = function(ev)
    x = (x + 1) % 128
    if ev == 2 then return attack end
    if ev == 3 then return hurt end
    return walk
  end
  attack = function(ev)
    hits = hits + 1
    timer = 0
    return idle
  end
  hurt = function(ev)
    x = (x + 127) % 128
    return ev == 0 and idle or walk
  end
  local state = idle
  return function(ev)
    state = state(ev)
    return x + hits
  end, function() return x, hits end
end
local sum = 0
for round = 1, 160 do
  local actors = {}
  for id = 1, 50 do actors[id] = actor(id + round) end
  for step = 1, 120 do
    for id = 1, 50 do
      sum = (sum + actors[id]((step * id + round) % 5)) % 29989
    end
  end
end
-- machines that make a new closure for each transition
local function after(n, nextf)
  local left = n
  return function()
    left = left - 1
    if left <= 0 then return nextf() end
    return nil
  end
end
local changes = 0
for r2 = 1, 6 do
for r = 1, 20000 do
  local done = function() changes = (changes + 1) % 29989 return r % 7 end
  local step = after(r % 3 + 1, done)
  local v = step()
  while v == nil do v = step() end
  sum = (sum + v) % 29989
end
end
print(sum, changes)
