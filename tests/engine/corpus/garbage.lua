-- allocation-heavy: tables, closures, long strings and coroutines that become garbage
local keep = {}
for r = 1, 200 do
  local t = {}
  for i = 1, 50 do t[i] = {i, "s" .. i, function() return i + r end} end
  keep[r % 10 + 1] = t
end
local s = 0
for _, t in pairs(keep) do
  for i = 1, #t do s = (s + t[i][3]() + #t[i][2]) % 10000 end
end
print("closures", s)
local cos = {}
for i = 1, 100 do
  cos[i] = cocreate(function(a) local x = {a, {a}} yield() return x[1] * 2 + x[2][1] end)
  coresume(cos[i], i)
end
local sum = 0
for i = 1, 100 do
  local ok, v = coresume(cos[i])
  sum = sum + v
end
print("coroutines", sum)
local long = ""
for i = 1, 400 do long = long .. sub("abcdefghij", i % 10 + 1, i % 10 + 1) end
local pieces = {}
for i = 1, 40 do pieces[i] = sub(long, i * 5, i * 5 + 44) end
local n = 0
for i = 1, 40 do if pieces[i] == sub(long, i * 5, i * 5 + 44) then n = n + #pieces[i] end end
print("long strings", #long, n)
local mt = {__index = function(t, k) return k * 3 end}
local total = 0
for i = 1, 300 do
  local obj = setmetatable({}, mt)
  total = (total + obj[i]) % 10000
end
print("metatables", total)
