-- switching between coroutines
local function worker(k)
  return cocreate(function()
    local n = 0
    while true do n = (n + k) % 1000 yield() end
  end)
end
local cos = {}
for i = 1, 10 do cos[i] = worker(i) end
local done = 0
for r2 = 1, 10 do
  for r = 1, 20000 do
    for i = 1, 10 do coresume(cos[i]) end
    done = (done + 1) % 10000
  end
end
local gen = cocreate(function()
  for j = 1, 40 do for i = 1, 25000 do yield() end end
end)
while costatus(gen) ~= "dead" do coresume(gen) end
print(done, costatus(cos[1]))
