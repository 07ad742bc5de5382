-- Stores with a register key into tables and upvalue tables: over values and holes of the
-- array part, with and without __newindex, outside it, fractions, zero and negatives, and
-- collectable values; then every slot read back.
local function fresh()
  local t = {10, 20, 30, nil, 50}
  t[0] = "zero"
  return t
end
local arr, up_arr = fresh(), fresh()
local seen, backing = "", {}
local mt = {__index = backing, __newindex = function(t, k, v) seen = seen .. " " .. k backing[k] = v end}
local meta, up_meta = setmetatable(fresh(), mt), setmetatable(fresh(), mt)
local keys = {1, 3, 4, 5, 6, 0, -1, 1.5, 2.25, 9, 30000}
local function up_store(k, v) up_arr[k] = v up_meta[k] = v end
for j = 1, #keys do
  local k = keys[j]
  local v = j % 3 == 0 and {j} or (j % 3 == 1 and ("v" .. j) or j * 100)
  arr[k] = v
  meta[k] = v
  up_store(k, v)
end
local function show(name, t)
  local line = name
  for j = 1, #keys do
    local v = t[keys[j]]
    line = line .. " " .. (type(v) == "table" and ("{" .. v[1] .. "}") or v)
  end
  print(line, t[2], #t == #arr)
end
show("arr", arr)
show("up_arr", up_arr)
show("meta", meta)
show("up_meta", up_meta)
print("newindex", seen)
-- a store of nil over a value, then one into the hole it left
arr[2] = nil
up_store(2, nil)
print(arr[2], up_arr[2], up_meta[2], seen)
arr[2] = "back"
up_store(2, "back")
print(arr[2], up_arr[2], up_meta[2], backing[2], seen)
