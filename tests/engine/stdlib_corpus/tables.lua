-- Table library: insert, remove, concat, sort, unpack, pack.
local t = {5, 3, 8, 1, 9, 2}
table.sort(t)
print(table.concat(t, ","))
table.sort(t, function(a, b) return a > b end)
print(table.concat(t, ","))
table.insert(t, 7)
table.insert(t, 1, 0)
table.insert(t, 4, 4)
print(table.concat(t, "-"))
print(table.remove(t), table.remove(t, 1), table.remove(t, 3), table.concat(t, " "))
local e = {}
print(table.remove(e), #e)
print(table.unpack({1, 2, 3}))
print(table.unpack({1, 2, 3}, 2))
print(table.unpack({1, 2, 3}, 2, 3))
print(select("#", table.unpack({}, 1, 3)))
print(table.concat({}), table.concat({1, 2, 3}, ", ", 2, 3), table.concat({"a", "b"}, "", 3))
local p = table.pack(1, nil, 3)
print(p[1], p[2], p[3])
print(pcall(table.insert, {1, 2}, 5, 1))
print(pcall(table.insert, {1, 2}, 1, 2, 3))
print(pcall(table.sort, {3, 1, 2}, 1))
local words = {"pear", "apple", "fig", "banana", "cherry", "date", "kiwi", "lime", "grape", "melon"}
table.sort(words)
print(table.concat(words, " "))
table.sort(words, function(a, b) return #a < #b or (#a == #b and a < b) end)
print(table.concat(words, " "))
local big = {}
for i = 1, 200 do big[i] = (i * 37) % 101 end
table.sort(big)
local ok = true
for i = 2, 200 do if big[i - 1] > big[i] then ok = false end end
print("sorted", ok, big[1], big[200])
local q = {}
for i = 1, 40 do table.insert(q, i) end
for i = 1, 20 do table.remove(q, 1) end
print(#q, q[1], q[20])
-- Ties: the order of equal keys shows the exact partitioning steps.
local recs = {}
for i = 1, 60 do recs[i] = {k = (i * 7) % 5, name = "r" .. i} end
table.sort(recs, function(a, b) return a.k < b.k end)
local names = {}
for i = 1, 60 do names[i] = recs[i].name end
print(table.concat(names, " "))
local mixed = {}
for i = 1, 100 do mixed[i] = (i * 79) % 13 end
table.sort(mixed, function(a, b) return a > b end)
print(table.concat(mixed, ""))
-- Every comparison, in order: the trace shows each step of the partitioning.
local trace = {}
local seq = {}
for i = 1, 30 do seq[i] = (i * 11) % 17 end
table.sort(seq, function(a, b) trace[#trace + 1] = a .. "<" .. b return a < b end)
print(#trace, table.concat(trace, " "))
print(table.concat(seq, ","))
-- A comparator that rewrites the table while it sorts, and one that fails part way.
local w = {}
for i = 1, 25 do w[i] = (i * 13) % 29 end
local calls = 0
table.sort(w, function(a, b)
  calls = calls + 1
  if calls % 9 == 0 then w[calls % 25 + 1] = calls end
  return a < b
end)
print(calls, table.concat(w, ","))
local f = {}
for i = 1, 25 do f[i] = (i * 7) % 23 end
calls = 0
print(pcall(table.sort, f, function(a, b)
  calls = calls + 1
  if calls == 40 then error("stop at 40", 0) end
  return a > b
end))
print(table.concat(f, ","))
local m = {}
for i = 1, 20 do m[i] = (i * 3) % 7 end
m[11] = "x"
print(pcall(table.sort, m))
print(table.concat(m, ","))
-- The default order through __lt, and elements that live in the hash part.
local lt = {__lt = function(a, b) return a.v < b.v end}
local objs = {}
for i = 1, 30 do objs[i] = setmetatable({v = (i * 19) % 31}, lt) end
table.sort(objs)
local vs = {}
for i = 1, 30 do vs[i] = objs[i].v end
print(table.concat(vs, ","))
local h = {}
for i = 40, 1, -1 do h[i] = (i * 17) % 41 end
table.sort(h)
print(table.concat(h, ","))
local strs = {}
for i = 1, 50 do strs[i] = "s" .. ((i * 23) % 53) end
table.sort(strs, function(a, b) return a > b end)
print(table.concat(strs, " "))
-- concat: strings in the array part and in the hash part, numbers between them, a result past
-- the first buffer, and a separator only between pieces
local parts = {}
for i = 1, 40 do parts[i] = (i % 3 == 0) and i or string.rep(string.char(96 + i % 26), i * 2) end
parts[45] = "tail"
for i = 41, 44 do parts[i] = "h" .. i end
local joined = table.concat(parts, "|")
print(#joined, joined:sub(1, 40), joined:sub(-30))
print(#table.concat(parts), table.concat(parts, ", ", 38, 45))
print(table.concat({"x"}, "sep"), table.concat({"a", "b"}, "", 1, 1), table.concat({[0] = "z", "a"}, "-", 0, 1))
