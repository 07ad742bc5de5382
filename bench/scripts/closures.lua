-- making and calling closures
local function make(k) return function(x) return (x + k) % 1000 end end
local s = 0
for r2 = 1, 60 do
  for r = 1, 25000 do
    local f = make(r % 7)
    s = f(s)
  end
end
local fs = {}
for i = 1, 100 do
  local c = i
  fs[i] = function() c = (c + 1) % 1000 return c end
end
for r = 1, 15000 do
  for i = 1, 100 do s = (s + fs[i]()) % 10000 end
end
print(s)
