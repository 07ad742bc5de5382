-- The events call, return, line and count hooks see, under every mix of masks: script
-- calls that pass and drop arguments, calls for no, one and many results, tail calls,
-- native calls, coroutines (which take their creator's hook), a protected error and a
-- metamethod; then a hook set and cleared from inside called functions. Lines are left
-- out: the two interpreters pass them as different numbers.
local log = {}
local function rec(ev)
  local info = debug.getinfo(2, "nS")
  log[#log + 1] = ev .. ":" .. tostring(info and info.what) .. ":" .. tostring(info and info.name)
end
local function leaf(a, b) return a, b end
local function none() end
local function tail(n) if n > 0 then return tail(n - 1) end return leaf(n, n) end
local function many() return 1, 2, 3 end
local function run()
  local x, y = leaf(1)
  none()
  local t = {many()}
  local z = tail(2)
  local s = math.abs(-3)
  local co = coroutine.create(function(a) local b = coroutine.yield(a + 1) return b * 2 end)
  coroutine.resume(co, 1)
  coroutine.resume(co, 5)
  local ok = pcall(function() error("e") end)
  local m = setmetatable({}, {__index = function(t, k) return k end})
  local w = m.key
  return x, y, #t, z, s, ok, w
end
for _, mask in ipairs({"c", "r", "cr", "l", "cl", "rl", "crl"}) do
  for _, count in ipairs({0, 3}) do
    log = {}
    debug.sethook(rec, mask, count)
    local r = {run()}
    debug.sethook()
    print(mask, count, #log, table.concat(log, " "))
  end
end
local function seton() debug.sethook(rec, "cr") end
local function setoff() debug.sethook() end
local function inner() seton() local a = leaf(1, 2) setoff() return a end
log = {}
inner()
print("set inside", #log, table.concat(log, " "))
