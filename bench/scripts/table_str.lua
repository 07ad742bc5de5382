-- table reads and writes by string key
local keys = {}
for i = 1, 64 do keys[i] = "key" .. i end
local t = {}
for i = 1, 64 do t[keys[i]] = i end
local s = 0
for r2 = 1, 30 do
  for r = 1, 10000 do
    for i = 1, 64, 4 do
      local k = keys[i]
      t[k] = (t[k] + 1) % 1000
      s = (s + t.key1 + t.key5) % 10000
    end
  end
end
print(s, t.key1, t.key33, t.key64)
