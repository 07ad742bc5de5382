local t = {10, 20, 30, x = 1}
print("len", #t, t[1], t[3], t.x)
for k, v in pairs({5, 6, 7}) do print("ipairs-like", k, v) end
local n = 0
local sum = 0
for k, v in pairs({a = 1, b = 2, c = 3, d = 4}) do n = n + 1 sum = sum + v end
print("hash", n, sum)
local grow = {}
for i = 1, 100 do grow[i] = i * 2 end
print("grow", #grow, grow[50], grow[100])
for i = 100, 51, -1 do grow[i] = nil end
print("shrink", #grow)
local nested = {a = {b = {c = "deep"}}}
print("nested", nested.a.b.c)
local keys = {}
keys[1.5] = "frac" keys[-1] = "neg" keys[0] = "zero" keys[true] = "bool"
print("keys", keys[1.5], keys[-1], keys[0], keys[true])
local s = {}
s["k" .. 1] = 1 s.k1 = s.k1 + 1
print("strkey", s.k1)
local function fill(...) return {...} end
local f = fill(1, nil, 3)
print("holes", f[1], f[2], f[3])
local matrix = {}
for i = 1, 3 do
  matrix[i] = {}
  for j = 1, 3 do matrix[i][j] = i * j end
end
print("matrix", matrix[2][3], matrix[3][3])
local cnt = 0
for k in pairs(matrix) do cnt = cnt + 1 end
print("count", cnt)
local big = {}
for i = 1, 60 do big[#big + 1] = i end
print("list", #big, big[60])
