local function gen(n)
  local co = cocreate(function()
    for i = 1, n do yield() end
    return "done", n
  end)
  return co
end
local co = gen(3)
print("status", costatus(co))
print("r1", coresume(co))
print("status", costatus(co))
print("r2", coresume(co))
print("r3", coresume(co))
print("r4", coresume(co))
print("status", costatus(co))
local inner, outer
outer = cocreate(function()
  print("outer sees", costatus(inner))
  print("self", costatus(outer))
  return 1
end)
inner = cocreate(function()
  print("inner resumes outer", coresume(outer))
  return 2
end)
print("nested", coresume(inner))
local args = cocreate(function(a, b) return a + b, a * b end)
print("args", coresume(args, 6, 7))
local state = 0
local worker = cocreate(function()
  while true do
    state = state + 1
    yield()
  end
end)
for i = 1, 5 do coresume(worker) end
print("worker", state, costatus(worker))
local runningself
runningself = cocreate(function() return costatus(runningself) end)
print("running", coresume(runningself))
local producer = cocreate(function()
  local t = {}
  for i = 1, 4 do t[i] = i * i yield() end
  return t[1] + t[2] + t[3] + t[4]
end)
local last
repeat
  local ok, v = coresume(producer)
  last = v
until costatus(producer) == "dead"
print("producer", last)
