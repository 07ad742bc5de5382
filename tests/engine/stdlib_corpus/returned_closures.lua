-- Closures returned as soon as they are made (`return function ... end`): their upvalues hold
-- the frame's values as the return leaves them, whatever shares them, and hooks that change a
-- local between the making and the return are seen by the closure.
local function counter(n)
  return function() n = n + 1 return n end
end
local c1, c2 = counter(10), counter(20)
print(c1(), c1(), c2(), c1(), c2())

local function scaled(k)
  k = k * 3
  return function(x) return x + k end
end
print(scaled(2)(1), scaled(5)(1))

-- an enclosing upvalue first, the frame's own last; the frame's own first, an enclosing last
local base = 100
local function outer_first(k) return function() return base + k end end
local function own_first(k) return function() return k + base end end
local f1, f2 = outer_first(1), own_first(2)
base = 200
print(f1(), f2())

-- another closure of the frame already holds a local: both see each other's stores
local function pair(k)
  local other = 0
  local set = function(v) other = v end
  return function() k = k + other return k end, set
end
local get, set = pair(5)
set(7)
print(get(), get())
local function shared(k)
  local bump = function() k = k + 1 end
  bump()
  return function() bump() return k end
end
local s = shared(1)
print(s(), s())

-- two closures returned together share the upvalue
local function two(k)
  return function() k = k + 1 return k end, function() return k end
end
local inc, read = two(3)
inc()
inc()
print(read())

-- upvalue identity through the debug library
local a, b = counter(1), counter(1)
print(debug.upvalueid(a, 1) == debug.upvalueid(b, 1), debug.upvalueid(inc, 1) == debug.upvalueid(read, 1))
print(debug.getupvalue(a, 1), debug.setupvalue(a, 1, 40), a())
debug.upvaluejoin(a, 1, b, 1)
print(a(), b())

-- made in a loop, kept in a table, the cached closure never handed back for another value
local made = {}
for i = 1, 20 do made[i] = scaled(i) end
local sum = 0
for i = 1, 20 do sum = sum + made[i](i) end
print(sum, made[1] ~= made[2], scaled(4) ~= scaled(4))

-- made inside coroutines, around yields
local co = coroutine.wrap(function(k)
  local f = counter(k)
  local y = coroutine.yield(f())
  local g = counter(y)
  coroutine.yield(f() + g())
  return f() + g()
end)
print(co(1), co(50), co())

-- hooks that change the maker's local before each instruction: the closure sees the value
-- that the return leaves, whichever instruction the count hook stops at
local function maker(k)
  return function() return k end
end
for _, count in ipairs({1, 2, 3, 4}) do
  local seen = {}
  debug.sethook(function()
    local info = debug.getinfo(2, "f")
    if info and info.func == maker then
      local name, v = debug.getlocal(2, 1)
      if name == "k" then debug.setlocal(2, 1, v + 1) end
    end
  end, "", count)
  for i = 1, 6 do seen[#seen + 1] = maker(i * 10)() end
  debug.sethook()
  print(count, table.concat(seen, " "))
end
local lines = {}
debug.sethook(function(_, line)
  local info = debug.getinfo(2, "f")
  if info and info.func == maker then
    local name, v = debug.getlocal(2, 1)
    if name == "k" then debug.setlocal(2, 1, v + 1000) end
    lines[#lines + 1] = line
  end
end, "l")
local lv = maker(7)()
debug.sethook()
print(lv, #lines)

-- finalizers of objects held only by such closures, after full collections
local order = {}
local function holder(tag)
  local obj = setmetatable({}, {__gc = function() order[#order + 1] = tag end})
  return function() return obj end
end
local keep = {}
for i = 1, 8 do keep[i] = holder(i) end
keep[3], keep[6] = nil, nil
collectgarbage()
print(table.concat(order, " "))
keep = nil
collectgarbage()
print(#order)
