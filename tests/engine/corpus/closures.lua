-- counters, shared upvalues, closures made in loops, recursion
local function counter(start)
  local n = start
  return function() n = n + 1 return n end, function() return n end
end
local inc, get = counter(10)
inc() inc()
print("counter", get(), inc(), get())

local fns = {}
for i = 1, 5 do fns[i] = function() return i * i end end
print("loop closures", fns[1](), fns[3](), fns[5]())

local a, b
do
  local shared = 1
  a = function(v) shared = v end
  b = function() return shared end
end
a(42)
print("shared", b())

local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
print("fib", fib(15))

local function compose(f, g) return function(x) return f(g(x)) end end
local add1 = function(x) return x + 1 end
local dbl = function(x) return x * 2 end
print("compose", compose(add1, dbl)(5), compose(dbl, add1)(5))

local acc = {}
local i = 0
while i < 4 do
  i = i + 1
  local j = i
  acc[#acc + 1] = function() j = j + 100 return j end
end
print("while closures", acc[1](), acc[1](), acc[4]())

-- tail calls keep the stack flat
local function loop(n, s) if n == 0 then return s end return loop(n - 1, s + n) end
print("tail", loop(200, 0))
