-- table reads and writes by integer key
local t = {}
for i = 1, 10000 do t[i] = i % 97 end
local s = 0
for r = 1, 700 do
  for i = 1, 10000 do
    local v = t[i]
    t[i] = (v + r) % 97
    s = (s + v) % 10000
  end
end
print(s, #t)
