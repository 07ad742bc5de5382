local base = {greet = function(self) return "hi " .. self.name end}
base.__index = base
local obj = setmetatable({name = "ann"}, base)
print("method", obj:greet())
local chain = setmetatable({}, {__index = setmetatable({}, {__index = {deep = 7}})})
print("chain", chain.deep)
local log = {}
local proxy = setmetatable({}, {__newindex = function(t, k, v) log[#log + 1] = k end})
proxy.a = 1 proxy.b = 2
print("newindex", #log, log[1], log[2], proxy.a)
local V = {}
V.__index = V
local function vec(x, y) return setmetatable({x = x, y = y}, V) end
V.__add = function(a, b) return vec(a.x + b.x, a.y + b.y) end
V.__sub = function(a, b) return vec(a.x - b.x, a.y - b.y) end
V.__mul = function(a, k) return vec(a.x * k, a.y * k) end
V.__unm = function(a) return vec(-a.x, -a.y) end
V.__eq = function(a, b) return a.x == b.x and a.y == b.y end
V.__lt = function(a, b) return a.x < b.x end
V.__le = function(a, b) return a.x <= b.x end
V.__len = function(a) return a.x + a.y end
V.__concat = function(a, b)
  if type(a) == "table" then a = "(" .. a.x .. "," .. a.y .. ")" end
  if type(b) == "table" then b = "(" .. b.x .. "," .. b.y .. ")" end
  return a .. b
end
V.__call = function(self, k) return self.x * k end
local p, q = vec(1, 2), vec(3, 4)
local r = p + q
print("add", r.x, r.y)
local s = (q - p) * 3
print("sub mul", s.x, s.y)
print("unm", (-p).x)
print("eq", p == vec(1, 2), p == q, p ~= q)
print("lt le", p < q, q < p, p <= q, q >= p)
print("len", #q)
print("concat", p .. q, "v=" .. p, p .. "!")
print("call", q(10))
local prot = setmetatable({}, {__metatable = "locked"})
print("protected", getmetatable(prot))
print("getmt", getmetatable(obj) == base, getmetatable(5))
local counted = setmetatable({}, {__index = function(t, k) return k * 2 end})
print("index fn", counted[21])
local pt = setmetatable({}, {__pairs = function(t) return function(_, k) if not k then return 1, "one" end end, t, nil end})
for k, v in pairs(pt) do print("pairs meta", k, v) end
