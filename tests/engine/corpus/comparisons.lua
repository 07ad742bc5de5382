-- Comparisons as branches, negated branches and values, over numbers (registers and
-- constants), strings, mixed kinds and metamethods; loop conditions; a comparison whose
-- jump leaves a scope that a closure holds; errors from comparing incompatible values.
local function pcall(f) return coresume(cocreate(f)) end
local M = {}
M.__eq = function(a, b) return a.v == b.v end
M.__lt = function(a, b) return a.v < b.v end
M.__le = function(a, b) return a.v <= b.v end
local L = {__lt = function(a, b) return a.v < b.v end}  -- no __le: not (b < a)
local function obj(v) return setmetatable({v = v}, M) end
local function lo(v) return setmetatable({v = v}, L) end
local shared = {}
local pairs_ = {
  {1, 2}, {2, 1}, {3, 3}, {-1, 0}, {0, -1}, {0, 0}, {0.5, 0.25}, {-32768, 32767},
  {"a", "b"}, {"b", "a"}, {"ab", "ab"}, {"", "a"}, {obj(1), obj(2)}, {obj(2), obj(2)},
  {lo(1), lo(2)}, {lo(2), lo(2)}, {shared, shared}, {shared, {}}, {1, "1"}, {true, true},
  {false, nil},
}
local function branches(a, b)
  local r = ""
  if a == b then r = r .. "E" else r = r .. "e" end
  if not (a == b) then r = r .. "n" else r = r .. "N" end
  if a ~= b then r = r .. "d" else r = r .. "D" end
  local ok1, lt = pcall(function() if a < b then return "L" else return "l" end end)
  local ok2, le = pcall(function() if a <= b then return "Q" else return "q" end end)
  local ok3, gt = pcall(function() if not (a > b) then return "g" else return "G" end end)
  local ok4, ge = pcall(function() if not (a >= b) then return "h" else return "H" end end)
  return r .. (ok1 and lt or "!") .. (ok2 and le or "!") .. (ok3 and gt or "!") .. (ok4 and ge or "!")
end
local function tf(v) return v and "T" or "F" end
local function values(a, b)
  local e, d = a == b, a ~= b
  local ok, lt, le = pcall(function() return a < b, a <= b end)
  return tf(e) .. tf(d) .. (ok and tf(lt) .. tf(le) or "!")
end
for i = 1, #pairs_ do
  local a, b = pairs_[i][1], pairs_[i][2]
  print(i, branches(a, b), values(a, b))
end
-- Constant operands on either side, zero among them, as bfs-like code has them.
local consts = ""
for x = -2, 2 do
  local s = ""
  if x == 0 then s = s .. "z" end
  if x ~= 0 then s = s .. "n" end
  if x < 0 then s = s .. "m" end
  if 0 < x then s = s .. "p" end
  if x <= 1 then s = s .. "l" end
  if 1 <= x then s = s .. "g" end
  if x == 1.5 then s = s .. "f" end
  if not (x > -1) then s = s .. "t" end
  consts = consts .. s .. ","
end
print(consts)
-- Loop conditions: while, repeat, and an early exit out of a scope with a captured local.
local n, i = 0, 0
while i < 10 do i = i + 1 if i % 3 == 0 then n = n + i end end
repeat i = i - 2 until i <= 1
local held = {}
local k = 0
while true do
  k = k + 1
  local x = k * 2
  held[k] = function() return x end
  if x == 8 then break end
  if k >= 10 then break end
end
print(n, i, k, held[1](), held[k]())
-- Comparing incompatible values: the error names the kinds.
local t, s, f = {}, "s", 1
local bad = {function() return t < s end, function() return f <= s end,
             function() return nil < 1 end, function() return t < t end}
for j = 1, #bad do print(pcall(bad[j])) end
