-- coroutine cutscenes: scripted actors that wait, move and speak, resumed once a frame
local function wait(n) for i = 1, n do yield() end end
local log = 0
local function actor(id)
  return function()
    local x = 0
    for step = 1, 6 do
      for i = 1, 8 do x = x + 1 yield() end
      wait(id % 4 + 1)
      log = (log + x * (id % 100) + step) % 10000
    end
  end
end
local done = 0
for scene = 1, 800 do
  local cs = {}
  for id = 1, 24 do cs[id] = cocreate(actor(id + scene)) end
  local running = #cs
  while running > 0 do
    running = 0
    for i = 1, #cs do
      local c = cs[i]
      if costatus(c) ~= "dead" then
        coresume(c)
        running = running + 1
      end
    end
  end
  done = done + #cs
end
print(log, done)
