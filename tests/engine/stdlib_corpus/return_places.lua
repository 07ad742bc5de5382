-- Returns to a script caller go on at the caller's next instruction, whichever way the
-- callee's frame was made: the loop's own call, or the general one (vararg callees, __call
-- tables, a call that grows the stack, a native function in between). The call sites
-- alternate at the same depth, so that a return which went on at the place of the call
-- made before it from that depth would print other numbers.
local function one(x) return x + 1 end
local function va(...) local a = ... return a + 2 end
local callable = setmetatable({}, {__call = function(_, x) return x + 3 end})
local function none(x) local _ = x end
local function many(x) return x, x + 1, x + 2 end
local function big(x)
  local a01, a02, a03, a04, a05, a06, a07, a08, a09, a10 = x, x, x, x, x, x, x, x, x, x
  local b01, b02, b03, b04, b05, b06, b07, b08, b09, b10 = x, x, x, x, x, x, x, x, x, x
  local c01, c02, c03, c04, c05, c06, c07, c08, c09, c10 = x, x, x, x, x, x, x, x, x, x
  return a01 + b10 + c05 + 4
end
local function deep(n, f)
  if n == 0 then return f(n) end
  return deep(n - 1, f) + 1
end
local function tail(x) return one(x) end
local function tailva(...) return va(...) end
local function second(...) local _, b = ... return b end

local function mix(i)
  local s = one(i) * 7
  s = s + va(i) * 5
  s = s - callable(i) * 3
  none(i)
  local a, b, c = many(i)
  s = s + a + b * 2 + c * 3
  s = s + big(i) * 11
  s = s + tail(i) * 13 - tailva(i) * 17
  s = s + second(many(i)) * 19
  s = s + (pcall(one, i) and 1 or 0)
  return s % 10007
end
local acc = 0
for i = 1, 200 do
  acc = (acc + mix(i % 50)) % 10007
  acc = (acc + deep(i % 30, i % 2 == 0 and one or va)) % 10007
  acc = (acc + deep(i % 30, i % 3 == 0 and callable or big)) % 10007
end
print("return places", acc)

-- The same frames when the stack is grown anew: a fresh coroutine's stack starts small.
local co_acc = 0
for i = 1, 30 do
  local co = coroutine.wrap(function(n)
    local r = deep(n, big) + deep(n, va)
    coroutine.yield(r)
    return deep(n, callable) + mix(n)
  end)
  co_acc = (co_acc + co(i) + co()) % 10007
end
print("in coroutines", co_acc)

-- A callee that yields from inside nested script calls returns, once resumed, to the place
-- its caller called it from.
local function inner(x)
  local y = coroutine.yield(x * 2)
  return x + y
end
local function middle(x) return inner(x) * 3 + 1 end
local function outer(x) local v = middle(x) return v - x, v end
local co = coroutine.create(function(x)
  local a, b = outer(x)
  local c = middle(a)
  return a, b, c
end)
print(coroutine.resume(co, 5))
print(coroutine.resume(co, 7))
print(coroutine.resume(co, 11))

-- A return hook set by the callee itself, and taken off again by a later callee.
local events = 0
local function hooked(x)
  debug.sethook(function() events = events + 1 end, "r")
  return x * 2
end
local function unhooked(x)
  debug.sethook()
  return x + 100
end
local function both(x) return hooked(x) + unhooked(x) * 2 end
print("hook set inside", both(3), both(4), events)
