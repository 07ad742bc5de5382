-- table.sort's calls of its comparator: every kind of function and every way out of the
-- plain call (hooks, a full stack, the C-stack limit), and a comparator that changes the
-- sort's own slots, the table or the collector's state while it runs.
local function data(n, m)
  local t = {}
  for i = 1, n do t[i] = (i * 37) % m end
  return t
end

-- Each kind of comparator logs its calls: the sequence and the result must be alike.
local log = {}
local kinds = {
  {"script", function(a, b) log[#log + 1] = a .. "<" .. b return a < b end},
  {"vararg", function(...) local a, b = ... log[#log + 1] = a .. "<" .. b return a < b end},
  {"one param", function(a, ...) local b = ... log[#log + 1] = a .. "<" .. b return a < b end},
  {"three params", function(a, b, c) log[#log + 1] = a .. "<" .. b .. tostring(c) return a < b end},
  {"native", math.max},
  {"callable", setmetatable({}, {__call = function(self, a, b) log[#log + 1] = a .. "<" .. b return a < b end})},
  {"many locals", function(a, b)
    local x1, x2, x3, x4, x5, x6, x7, x8, x9, x10 = a, b, a, b, a, b, a, b, a, b
    local y1, y2, y3, y4, y5, y6, y7, y8, y9, y10 = x1, x2, x3, x4, x5, x6, x7, x8, x9, x10
    log[#log + 1] = y1 .. "<" .. y10 return y1 < y10
  end},
}
for _, k in ipairs(kinds) do
  log = {}
  local t = data(24, 19)
  local ok, err = pcall(table.sort, t, k[2])
  print(k[1], ok, err, #log, table.concat(log, " "))
  print(table.concat(t, ","))
end

-- Odd comparators: always true (the order error, at the same step), always false,
-- "<=", one that answers by a count, one that returns nothing or several values.
local odd = {
  {"always true", function() return true end},
  {"always false", function() return false end},
  {"less or equal", function(a, b) return a <= b end},
  {"by count", (function() local n = 0 return function(a, b) n = n + 1 return n % 3 == 0 end end)()},
  {"nothing", function() end},
  {"several", function(a, b) return a > b, false, nil end},
}
for _, k in ipairs(odd) do
  local t = data(30, 7)
  local calls = 0
  local ok, err = pcall(table.sort, t, function(a, b) calls = calls + 1 return k[2](a, b) end)
  print(k[1], ok, err, calls, table.concat(t, ","))
end

-- Errors from the comparator: the message, and the traceback through sort (line numbers
-- left out: positions are printed as 16.16 here).
local function failing(a, b)
  if a == 5 or b == 5 then error("cmp saw 5", 0) end
  return a < b
end
local t = data(20, 11)
print(pcall(table.sort, t, failing))
print(table.concat(t, ","))
local function lines(tb) return (tb:gsub(":[%d.]+([:>])", ":N%1"):gsub("\n\t[^\n]*in main chunk.*", "")) end
print(xpcall(table.sort, function(m) return lines(debug.traceback(m)) end, data(20, 11), failing))
local _, msg = pcall(table.sort, data(20, 11), function(a, b) return a.x < b end)
print((msg:gsub("^.-:[%d.]+: ", "")))

-- Hooks: a call hook sees each call of the comparator; a count hook counts its instructions;
-- a hook set and cleared by the comparator itself takes effect at the next call.
local events = {}
debug.sethook(function(ev) events[#events + 1] = ev:sub(1, 1) end, "cr")
table.sort(data(12, 7), function(a, b) return a < b end)
debug.sethook()
print("call hook", #events, table.concat(events))
local counts = 0
debug.sethook(function() counts = counts + 1 end, "", 3)
table.sort(data(40, 13), function(a, b) return a > b end)
debug.sethook()
print("count hook", counts)
local seen, cmpcalls = 0, 0
table.sort(data(30, 17), function(a, b)
  cmpcalls = cmpcalls + 1
  if cmpcalls == 10 then debug.sethook(function() seen = seen + 1 end, "c") end
  if cmpcalls == 20 then debug.sethook() end
  return a < b
end)
print("hook from inside", cmpcalls, seen)

-- The stack grows inside the comparator (deep recursion), and sorts nest down to the
-- C-stack limit.
local function depth(n) if n == 0 then return 0 end return 1 + depth(n - 1) end
local grown = 0
local g = data(50, 23)
table.sort(g, function(a, b)
  grown = grown + 1
  if grown % 20 == 1 then depth(3000) end
  return a < b
end)
print("grown", grown, table.concat(g, ","))
local level = 0
local function nest(a, b)
  level = level + 1
  table.sort({3, 2, 1}, nest)
  return a < b
end
local ok, err = pcall(table.sort, {2, 1}, nest)
print("nested", ok, err, level > 150)

-- The collector runs inside the comparator while the values in hand are only on the stack.
local boxes = {}
for i = 1, 40 do boxes[i] = {v = (i * 29) % 41} end
local fresh = boxes
boxes = nil
local steps = 0
table.sort(fresh, function(a, b)
  steps = steps + 1
  if steps % 7 == 0 then fresh[steps % 40 + 1] = {v = -steps} collectgarbage() end
  return a.v < b.v
end)
local vs = {}
for i = 1, 40 do vs[i] = fresh[i].v end
print("collected", steps, table.concat(vs, ","))

-- The comparator puts another function in sort's comparator slot, or another table in its
-- table slot: sort goes on with what the slots hold.
local other_calls = 0
local function other(a, b) other_calls = other_calls + 1 return a > b end
local swapped = data(16, 9)
table.sort(swapped, function(a, b)
  debug.setlocal(2, 2, other)
  return a < b
end)
print("comparator slot", other_calls, table.concat(swapped, ","))
local first, second = data(16, 9), data(16, 13)
local switched = false
table.sort(first, function(a, b)
  if not switched then switched = true debug.setlocal(2, 1, second) end
  return a < b
end)
print("table slot", table.concat(first, ","), table.concat(second, ","))
local lost = false
table.sort(data(16, 9), function(a, b)
  if not lost then lost = true debug.setlocal(2, 1, data(16, 5)) collectgarbage() end
  return a < b
end)
print("table slot, old table gone", lost)

-- Raw access: __index and __newindex of the sorted table are not used; holes and hash keys.
local proxy = setmetatable({5, 1, 4, 2, 3}, {__index = function() return 0 end,
  __newindex = function() error("no newindex") end})
table.sort(proxy)
print("raw", table.concat(proxy, ","))
local holes = {}
for i = 1, 20 do holes[i] = (i * 7) % 10 end
holes[21], holes[30] = 1, 2
table.sort(holes, function(a, b) return a > b end)
print("hash part", table.concat(holes, ",", 1, 21), holes[30])
