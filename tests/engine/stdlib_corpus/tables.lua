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
