-- Finalizers given to live tables while the collector sweeps: every table and its
-- child must survive the next collections.
local total, bad = 0, 0
for pad = 0, 1 do
  for steps = 1, 400 do
    collectgarbage("collect")
    collectgarbage("stop")
    local objs = {}
    for i = 1, 300 do
      objs[i] = {child = {i}}
      if pad == 1 then local p = {} end
    end
    for i = 1, steps do collectgarbage("step", 0) end
    local mt = {__gc = function(o) end}
    for i = 1, 300 do setmetatable(objs[i], mt) end
    collectgarbage("collect")
    collectgarbage("collect")
    for i = 1, 300 do
      local t = objs[i]
      if t.child[1] ~= i then bad = bad + 1 end
    end
    total = total + 1
    collectgarbage("restart")
  end
end
print("rounds", total, "children lost", bad)
