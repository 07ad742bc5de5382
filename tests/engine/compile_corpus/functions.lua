local function fact(n) if n <= 1 then return 1 end return n * fact(n - 1) end
function g(a, b, ...)
  local t = {...}
  local n = select('#', ...)
  return a, b, n, ...
end
local obj = {v = 1}
function obj:get(k) return self.v + k end
function obj.set(self, v) self.v = v end
local function counter()
  local c = 0
  return function() c = c + 1 return c end
end
local f = counter()
f() f()
print(obj:get(2), g(1, 2, 3), fact(5))
return g(fact(3))
