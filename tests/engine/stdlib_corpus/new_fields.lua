-- Fields stored into tables that lack them: in constructors and after, into tables of every
-- hash size (free and taken main positions, empty parts), with and without metatables and
-- __newindex, into metatables whose cached absence of __index or __newindex must end, and
-- into __index tables whose remembered lookups must be forgotten.
local names = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}
local function fill(t, n, from)
  for i = from or 1, n do t[names[i]] = i end
  return t
end
local function keys(t)
  local out = {}
  for _, k in ipairs(names) do if rawget(t, k) ~= nil then out[#out + 1] = k .. "=" .. tostring(rawget(t, k)) end end
  return table.concat(out, ",")
end
for size = 0, 6 do
  local row = {}
  for extra = 1, 6 do
    local t = {}
    if size > 0 then t = fill({a = 0, b = 0, c = 0, d = 0, e = 0, f = 0}, 0) for i = size + 1, 6 do t[names[i]] = nil end end
    fill(t, size + extra, size + 1)
    row[#row + 1] = keys(t)
  end
  print("sizes", size, table.concat(row, " "))
end
local seen = {}
local logged = setmetatable({a = 1, b = 2, c = 3}, {__newindex = function(t, k, v) seen[#seen + 1] = k rawset(t, k, v * 10) end})
fill(logged, 9, 4)
print("newindex", keys(logged), table.concat(seen, ","))
local plain = setmetatable({a = 1, b = 2, c = 3}, {x = 1})
fill(plain, 9, 4)
print("no newindex", keys(plain))
-- A metatable learns that it has no __index / __newindex, then gets them as new keys.
local hits = {}
for n = 1, 8 do
  local mt = fill({}, n)
  local o = setmetatable({}, mt)
  local before = o.missing
  o.first = 1
  mt.__index = function(t, k) return "idx:" .. k end
  mt.__newindex = function(t, k, v) rawset(t, k, "set:" .. v) end
  o.second = 2
  hits[#hits + 1] = tostring(before) .. "/" .. o.missing .. "/" .. rawget(o, "second")
end
print("metatables", table.concat(hits, " "))
-- A lookup through __index tables is remembered; a new field in any of them ends it.
local chain = {}
for n = 1, 8 do
  local base = fill({}, n)
  local mid = setmetatable(fill({}, n), {__index = base})
  local o = setmetatable({}, {__index = mid})
  local r = {tostring(o.k), tostring(o.l)}
  base.k = "base"
  r[#r + 1] = tostring(o.k)
  mid.k = "mid"
  mid.l = "l"
  r[#r + 1] = o.k .. o.l
  chain[#chain + 1] = table.concat(r, "/")
end
print("chains", table.concat(chain, " "))
