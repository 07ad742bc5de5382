-- joins of three values and of more, with numbers converted on the way, and their errors
local function try(f)
  local ok, msg = coresume(cocreate(f))
  print(ok, msg)
end
local e, a, b, n, h, q = "", "ab", "c", 12, 1.5, -0.25
print("three", a .. b .. a, n .. a .. b, a .. n .. b, a .. b .. n, n .. n .. n, h .. q .. n, 0 .. -7 .. 0.125)
print("empty", e .. a .. b, a .. e .. b, a .. b .. e, e .. e .. n, n .. e .. e, e .. n .. e, e .. e .. e == "")
print("more", a .. b .. n .. h .. q .. a, e .. n .. e .. n .. e, n .. e .. a .. e .. e .. b)
local l = ""
for i = 1, 12 do l = l .. "wxyz" end
print("long", #(l .. a .. b), #(a .. l .. n), #(n .. b .. l), #(l .. l .. l), sub(a .. l .. n, 46), sub(l .. n .. h, 47))
-- each result is the interned string of its text: found again as a key
local keys = {}
for r = 1, 200 do
  local x, y = r % 7, sub("pqrstu", r % 6 + 1, r % 6 + 1)
  local k = x .. y .. r % 3
  keys[k] = (keys[k] or 0) + 1
  local j = "" .. x .. y .. (r % 3)
  keys[j] = keys[j] + 1
end
local kinds, total = 0, 0
for k, v in pairs(keys) do kinds = kinds + 1 total = total + v end
print("keys", kinds, total, keys["1q1"], keys["0p0"])
-- number texts made over and over while garbage comes and goes
local s, count = "", 0
for r = 1, 300 do
  local t = {}
  for i = 1, 20 do t[i] = i .. "," .. r % 9 end
  s = t[r % 20 + 1] .. ";" .. -r
  count = count + #s
end
print("texts", s, count)
-- metamethods in each place, called in order from the right
local log = ""
local mt = {__concat = function(x, y)
  local function name(v) return type(v) == "table" and v.name or v end
  log = log .. "(" .. name(x) .. "|" .. name(y) .. ")"
  return "<" .. name(x) .. name(y) .. ">"
end}
local T = setmetatable({name = "T"}, mt)
local U = setmetatable({name = "U"}, mt)
print("meta", T .. a .. b, a .. T .. b, a .. b .. T, n .. T .. 3, T .. U .. n, a .. T .. b .. U .. n)
print("order", log)
-- errors name the value that cannot be joined
try(function() local x return x .. a .. b end)
try(function() local x return a .. x .. b end)
try(function() local x return a .. b .. x end)
try(function() local x = {} return n .. x .. n end)
try(function() local x = true return a .. n .. b .. x end)
try(function() return a .. b .. print end)
-- two values joined past the short strings' length (40 bytes), long and short on either
-- side, numbers among them: the results' texts, lengths, and their use as keys
local w = ""
for i = 1, 70 do w = w .. (i % 10) end
local seen, out = {}, ""
local sizes = {1, 2, 17, 38, 39, 40, 41, 45, 63, 70}
for i = 1, #sizes do
  local x = sub(w, 1, sizes[i])
  local joins = {x .. "z", "z" .. x, x .. 7, -0.5 .. x, x .. x, x .. w, w .. x, x .. ""}
  for j = 1, #joins do
    local r = joins[j]
    seen[r] = (seen[r] or 0) + 1
    out = out .. #r .. sub(r, 1, 2) .. sub(r, -2) .. ","
  end
  seen[x .. "z"] = seen[x .. "z"] + 10  -- the same text made again finds the same key
end
local kinds, total = 0, 0
for k, v in pairs(seen) do kinds = kinds + 1 total = total + v end
print("long2", out)
print("long2 keys", kinds, total, seen[sub(w, 1, 45) .. "z"], seen[w .. w], w .. 1 == w .. "1")
