-- Arithmetic and __eq metamethods that are script functions: their results, whatever they
-- return and however (tail calls, none, many), the kinds of metamethod that take the general call,
-- the C-call limit of nested ones (also after a coroutine yielded inside one and ran on),
-- errors and tracebacks from inside them, yields and protected calls inside them, and the
-- events hooks see while they run.
local V = {}
V.__index = V
local function vec(x, y) return setmetatable({x = x, y = y}, V) end
local function show(v) if type(v) == "table" then return "(" .. v.x .. "," .. v.y .. ")" end return tostring(v) end
-- Error messages without their position, which the two runners give differently.
local function bare(...)
  local n, r = select("#", ...), {...}
  for i = 1, n do if type(r[i]) == "string" then r[i] = r[i]:gsub("^[^\n]-:%d+: ", "") end end
  return table.unpack(r, 1, n)
end
V.__add = function(a, b)
  if type(b) == "number" then return vec(a.x + b, a.y + b) end
  if type(a) == "number" then return vec(a + b.x, a + b.y) end
  return vec(a.x + b.x, a.y + b.y)
end
V.__sub = function(a, b) local r = vec(a.x - b.x, a.y - b.y) return r end
V.__mul = function(a, k) return vec(a.x * k, a.y * k), "extra", "values" end
V.__div = function(a, k) end
V.__mod = function(a, k) return (a.x + a.y) % k end
V.__pow = function(a, k) return a.x + k end
V.__unm = function(a) return vec(-a.x, -a.y) end
local p, q = vec(1, 2), vec(10, 20)
print("ops", show(p + q), show(p + 5), show(7 + q), show(q - p), show(p * 3), show(p / 2), show(q % 7),
  show(p ^ 2), show(-q), show(-(p + q) * 2 - p))
local r = p
for i = 1, 20 do r = r + p end
print("loop", show(r))

-- __eq and ~=: the results it may give, the jumps after the test (one leaving a block whose
-- local a closure holds), a table against itself, metatables with different __eq.
local answers = {true, false, nil, 0, "", "x"}
local Q = {__eq = function(a, b) return answers[a.k] end}
local row = {}
for k = 1, 6 do
  local a, b = setmetatable({k = k}, Q), setmetatable({k = k}, Q)
  row[#row + 1] = tostring(a == b) .. "/" .. tostring(a ~= b) .. "/" .. tostring(a == a)
end
print("eq", table.concat(row, " "))
local fns = {}
local va, vb = setmetatable({k = 1}, Q), setmetatable({k = 1}, Q)
for i = 1, 5 do
  local x = i * 10
  fns[i] = function() return x end
  if i == 3 and va == vb then break end
end
print("eq break", #fns, fns[1](), fns[3]())
local Q2 = {__eq = Q.__eq}
local Q3 = {__eq = function() return true end}
print("eq mts", setmetatable({k = 1}, Q2) == va, setmetatable({k = 1}, Q3) == va, va == {})
local same = 0
for i = 1, 30 do if vec(i % 3, 0) == vec(i % 2, 0) then same = same + 1 end end
V.__eq = function(a, b) return a.x == b.x and a.y == b.y end
for i = 1, 30 do if vec(i % 3, 0) == vec(i % 2, 0) then same = same + 1 end end
print("eq loop", same)
local cq = coroutine.wrap(function()
  local Y2 = {__eq = function(a, b) return coroutine.yield("in eq") end}
  local r = {}
  for i = 1, 2 do
    if setmetatable({}, Y2) == setmetatable({}, Y2) then r[#r + 1] = "yes" else r[#r + 1] = "no" end
  end
  return table.concat(r, ",")
end)
print("eq co", cq(), cq(true), cq(false))

-- Metamethods of other kinds: native, vararg, callable tables, a wrong type.
local N = {__add = math.max, __sub = function(...) return select("#", ...) end,
  __mul = setmetatable({}, {__call = function(self, a, b) return "called" end}), __div = 5}
local n = setmetatable({}, N)
print("kinds", pcall(function() return n + 1 end), n - 1, n * 2, bare(pcall(function() return n / 2 end)))
print("strings", "10" + 1, bare(pcall(function() return {} + 1 end)))

-- The C-call limit: the same depth (from where the runner starts), the same error, before
-- and after a yield inside one.
local D = {}
local depth = 0
D.__add = function(a, b) depth = depth + 1 return a + b end
local d = setmetatable({}, D)
local top
local function limit()
  depth = 0
  local ok, err = pcall(function() return d + 1 end)
  top = top or depth
  return top - depth, ok, bare(err)
end
print("limit", limit())
local Y = {__add = function(a, b) local got = coroutine.yield("in add") return vec(got, b) end}
local co = coroutine.create(function()
  local v = setmetatable({}, Y) + 4
  local a, b, c = limit()
  coroutine.yield(show(v), a, b, c)
  local w = setmetatable({}, Y) + 5
  return show(w), limit()
end)
print("co", coroutine.resume(co))
print("co", coroutine.resume(co, 3))
print("co", coroutine.resume(co))
print("co", coroutine.resume(co, 6))
print("co", coroutine.status(co))
print("after", limit())

-- Yields from a function the metamethod calls, and a protected call inside it that fails
-- and yields, in a coroutine.
local deep = function(a) return coroutine.yield(a.x) * 2 end
local P = {__add = function(a, b)
  local ok, err = pcall(function() error("inner " .. coroutine.yield("pcall")) end)
  return vec(deep(a) + b, ok and 1 or 0), err
end}
local co2 = coroutine.wrap(function()
  local s = setmetatable({x = 4}, P) + 1
  local t = setmetatable({}, {__add = function(a, b) return coroutine.yield("nested") end}) + s
  return show(s), t
end)
print("co2", co2())
print("co2", co2("boom"))
print("co2", co2(10))
print("co2", co2("nested result"))

-- Errors inside, caught outside and in a coroutine; the frames seen from inside.
local function frames()
  local out = {}
  for level = 2, 5 do
    local info = debug.getinfo(level, "nSt")
    if not info or info.what == "main" then break end
    out[#out + 1] = table.concat({tostring(info.namewhat), tostring(info.name), info.what, tostring(info.istailcall)}, "/")
  end
  return table.concat(out, " ")
end
local E = {__add = function(a, b) return a.missing.field end, __sub = function(a, b) local f = frames() return f end}
local e = setmetatable({}, E)
print("err", bare(pcall(function() return e + 1 end)))
print("err", bare(coroutine.resume(coroutine.create(function() return 1 + e end))))
print("frames", e - 1, (function() return e - 1 end)())
print("xpcall", xpcall(function() return e + e end, function(m) return "handled " .. bare(m) end))

-- The events hooks see inside them.
local log = {}
local function rec(ev)
  local info = debug.getinfo(2, "nS")
  log[#log + 1] = ev .. ":" .. tostring(info and info.what) .. ":" .. tostring(info and info.name)
end
local function work()
  local a = p + q
  local b = -a * 2
  if a == b or a ~= vec(11, 22) then return 0 end
  return (b - p).x
end
for _, mask in ipairs({"c", "r", "cr", "l", "crl"}) do
  for _, count in ipairs({0, 1, 5}) do
    log = {}
    debug.sethook(rec, mask, count)
    local x = work()
    debug.sethook()
    print(mask, count, x, #log, table.concat(log, " "))
  end
end
local counted = 0
debug.sethook(function() counted = counted + 1 end, "", 1)
local x = work()
debug.sethook()
print("count", x, counted)
