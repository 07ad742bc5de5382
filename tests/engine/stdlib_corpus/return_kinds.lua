-- A return to a script caller takes a short path for a statement call and for one value
-- wanted of one given, told apart by the frame's result count and its status together; any
-- other frame (reached by a tail call, made for a metamethod or by native code, or in a
-- fresh coroutine's records) must go the general way. Each case calls with a marker in the
-- register after the call's slot, so that a result written too far shows.
local function r0() end
local function r1(x) return x end
local function r2(x) return x, x + 1 end
local function rv(...) return ... end
local function rt(x) return r1(x) end  -- the frame of r1 is reached by a tail call
local function rtv(...) return rv(...) end
local function few(a, b, c) return (a or 0) + (b and 10 or 0) + (c and 100 or 0) end
local function more(a) return a end
local callable = setmetatable({}, {__call = function(_, x) return x end})
local callees = {
  {"none", r0}, {"one", r1}, {"two", r2}, {"vararg", rv}, {"tail", rt},
  {"vararg tail", rtv}, {"__call", callable}, {"native", math.abs},
}
local function shape(f, x)
  local mark = "m"
  f(x)  -- as a statement
  local a = f(x)
  local b, c = f(x)
  local t = {f(x)}
  return tostring(a) .. "," .. tostring(b) .. "," .. tostring(c) .. "," .. #t .. "," .. mark
end
for _, c in ipairs(callees) do print("kinds", c[1], shape(c[2], 4)) end
print("arguments", few(), few(1), few(1, 2), few(1, 2, 3), more(), more(5, 6, 7), few(rv(1, 2)))

-- The same from frames that native code made: a protected call, a comparator, a gsub
-- callback, metamethods the loop runs in its own frames and ones it calls through natives.
local function inner(x)
  r0(x)
  local a = r1(x)
  r2(x)
  return a + r1(x) + rt(x)
end
local ok, v = pcall(inner, 3)
print("pcall", ok, v)
local arr = {5, 3, 8, 1, 9, 2}
table.sort(arr, function(p, q) r0(p) return r1(p) < rt(q) end)
print("sort", table.concat(arr, " "))
print("gsub", (string.gsub("abc", "%w", function(ch) r0(ch) return r1(ch) .. rt(ch) end)))
local mt = {
  __index = function(_, k) r0(k) return inner(k) end,
  __add = function(p, q) r0(p) return r1(p.v) + rt(q.v) end,
  __lt = function(p, q) r2(p.v) return r1(p.v) < rt(q.v) end,
  __len = function(p) r0(p) return r1(p.v) end,
}
local o1, o2 = setmetatable({v = 2}, mt), setmetatable({v = 7}, mt)
print("metamethods", o1[1], o1 + o2, o1 < o2, #o1, o2 < o1)

-- Statement and one-value calls under hooks that the callee sets and clears itself, and
-- under count hooks that fire at the returns; the events are counted.
local counts = {}
local function hook(ev) counts[ev] = (counts[ev] or 0) + 1 end
local function seton(mask, n) debug.sethook(hook, mask, n) end
local function setoff() local a = 1 debug.sethook() return a end
local function hooked(mask, n)
  counts = {}
  local s = 0
  for i = 1, 5 do
    seton(mask, n)
    r0(i)
    s = s + r1(i) + rt(i)
    setoff()
    r0(i)
    s = s + r1(i)
  end
  return s .. " call " .. tostring(counts.call) .. " return " .. tostring(counts["return"]) ..
    " tail " .. tostring(counts["tail call"]) .. " count " .. tostring(counts.count) ..
    " line " .. tostring(counts.line and counts.line > 0)
end
for _, m in ipairs({{"r", 0}, {"c", 0}, {"cr", 0}, {"l", 0}, {"", 1}, {"", 2}, {"", 3}, {"r", 2}}) do
  print("hooks", m[1], m[2], hooked(m[1], m[2]))
end

-- Deep statement and one-value calls in fresh coroutines: their records are new, and the
-- stack grows under them.
local function down_stmt(n) if n > 0 then down_stmt(n - 1) end end
local function down(n) if n == 0 then return 0 end r0(n) return r1(n) + down(n - 1) end
local total = 0
for k = 1, 4 do
  local co = coroutine.wrap(function(n)
    down_stmt(n)
    local a = down(n)
    coroutine.yield(a)
    down_stmt(n * 2)
    return down(n + 1)
  end)
  total = (total + co(k * 40) + co()) % 10007
end
print("coroutines", total)
