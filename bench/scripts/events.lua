-- event callbacks and closures: handlers made as closures, registered per event, called on emit
local handlers = {}
local function on(name, fn)
  local list = handlers[name]
  if not list then list = {} handlers[name] = list end
  list[#list + 1] = fn
end
local function emit(name, a, b)
  local list = handlers[name]
  if list then
    for i = 1, #list do list[i](a, b) end
  end
end
local score, hits, steps = 0, 0, 0
for k = 1, 8 do
  on("hit", function(a, b) hits = (hits + 1) % 10000 score = (score + a * k + b) % 10000 end)
  on("step", function(a) steps = (steps + a + k) % 30000 end)
end
local counters = {}
for k = 1, 6 do
  local c = 0
  counters[k] = function() c = (c + 1) % 1000 return c end
  on("tick", function() score = (score + counters[k]()) % 10000 end)
end
for round = 1, 8 do
for frame = 1, 20000 do
  emit("step", frame % 5)
  if frame % 3 == 0 then emit("hit", frame % 11, 2) end
  emit("tick")
  emit("none", 1, 2)
end
end
print(score, hits, steps, counters[1]())
