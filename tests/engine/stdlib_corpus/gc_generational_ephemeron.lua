-- Generational mode: a weak-keyed table whose keys all stay reachable keeps every
-- value stored under them after minor collections.
collectgarbage("generational")
local K = {}
local e = setmetatable({}, {__mode = "k"})
e[K] = {0}
local bad = 0
for i = 1, 200 do
  e[K] = {i}
  collectgarbage("step")
  for j = 1, 20 do local g = {j} end
  collectgarbage("step")
  if e[K][1] ~= i then bad = bad + 1 end
end
collectgarbage("incremental")
collectgarbage()
local n = 0
for k, v in pairs(e) do n = n + v[1] end
print("values lost", bad, "sum kept", n)
