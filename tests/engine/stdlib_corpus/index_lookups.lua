-- Lookups through __index chains, asked again and again while the chain changes under them:
-- every answer must follow the tables as they are now.
local function class(parent)
  local c = {}
  c.__index = c
  if parent then setmetatable(c, parent) end
  return c
end

local A = class()
local B = class(A)
local C = class(B)
function A.get(self) return "A" .. self.v end
local o = setmetatable({v = 1}, C)
local p = setmetatable({v = 2}, C)

local function ask(label, f)
  local r = {}
  for i = 1, 3 do
    local ok, v = pcall(f)
    r[i] = ok and tostring(v) or "error"
  end
  print(label, r[1], r[2], r[3])
end

ask("start", function() return o:get() .. p:get() end)
A.get = function(self) return "A2" .. self.v end
ask("method replaced", function() return o:get() end)
B.get = function(self) return "B" .. self.v end
ask("key added between", function() return o:get() end)
rawset(C, "get", function(self) return "C" .. self.v end)
ask("rawset nearer", function() return o:get() end)
C.get = nil
ask("nearest removed", function() return o:get() end)
B.get = nil
ask("next removed", function() return o:get() end)
B.get = function() return "B again" end
ask("dead key filled again", function() return o:get() end)
o.get = function() return "own" end
ask("own field", function() return o:get() .. p:get() end)
o.get = nil

-- the metatables themselves change
local D = class()
function D.get() return "D" end
setmetatable(B, D)
ask("new metatable between", function() return o.get() end)
B.get = nil
ask("through the new one", function() return o.get() end)
setmetatable(B, nil)
ask("chain cut", function() return o.get end)
setmetatable(B, A)
C.__index = D
ask("__index replaced", function() return o.get() end)
C.__index = C
C.__index = function(t, k) return "fn:" .. k end
ask("__index a function", function() return o.get end)
C.__index = C
ask("back to a table", function() return o:get() end)

-- a table in the chain grows, and its nodes move
for i = 1, 200 do A["k" .. i] = i end
ask("after growth", function() return o.k7 + o.k150 end)
for i = 1, 300 do rawset(A, i, i) end
ask("after integer keys", function() return o.k9 .. o:get() end)
table.insert(B, "x")
table.insert(B, 1, "y")
ask("after insert", function() return o.k9 .. B[1] .. B[2] end)
for i = 1, 200 do A["k" .. i] = nil end
ask("after removal", function() return tostring(o.k7) .. o:get() end)

-- a missing key, then the key appears at the far end or the chain grows
ask("missing", function() return o.nothere end)
A.nothere = "found in A"
ask("missing appears", function() return o.nothere end)
local E = {nothere2 = "found in E"}
setmetatable(A, {__index = E})
ask("chain grows", function() return o.nothere2 end)
getmetatable(A).__index = nil
ask("chain shrinks", function() return o.nothere2 end)

-- a metatable with no __index, then one
local V = {__add = function(a, b) return a.n + b.n end}
local v = setmetatable({n = 3}, V)
ask("no __index", function() return tostring(v.size) .. (v + v) end)
V.__index = {size = 9}
ask("__index added", function() return v.size end)

-- many classes, alike in their method names, in turn
local classes = {}
for i = 1, 400 do
  local k = class()
  k.id = function() return i end
  classes[i] = setmetatable({}, class(k))
end
local sum = 0
for r = 1, 3 do
  for i = 1, 400 do sum = (sum + classes[i]:id()) % 10000 end
end
print("many classes", sum)

-- tables dropped and made again, at addresses that may be reused
local total = 0
for round = 1, 30 do
  local base = class()
  base.val = function() return round end
  local obj = setmetatable({}, class(base))
  total = total + obj:val()
  base, obj = nil, nil
  if round % 5 == 0 then collectgarbage() end
end
print("made again", total)

-- a weak metatable loses its __index table to the collector
local weakmt = setmetatable({}, {__mode = "v"})
weakmt.__index = {w = "weak"}
local wo = setmetatable({}, weakmt)
ask("before collection", function() return wo.w end)
collectgarbage()
collectgarbage()
ask("after collection", function() return wo.w end)

-- strings find their methods through their metatable
ask("string method", function() return ("abc"):upper() end)
local smt = getmetatable("")
local upper = string.upper
string.upper = function(s) return "up:" .. s end
ask("string method replaced", function() return ("abc"):upper() end)
string.upper = upper
local oldindex = smt.__index
smt.__index = {upper = function() return "other" end}
ask("string __index replaced", function() return ("abc"):upper() end)
smt.__index = oldindex
ask("string method back", function() return ("abc"):upper() end)

-- globals through a metatable on the environment
setmetatable(_ENV, {__index = {fallback = "from defaults"}})
ask("global fallback", function() return fallback end)
getmetatable(_ENV).__index.fallback = "changed"
ask("global fallback changed", function() return fallback end)
fallback = "own global"
ask("global own", function() return fallback end)
fallback = nil
setmetatable(_ENV, nil)

-- a cycle of __index tables is still an error
local c1, c2 = {}, {}
setmetatable(c1, {__index = c2})
setmetatable(c2, {__index = c1})
local ok, err = pcall(function() return c1.x end)
print("cycle", ok, (string.find(err, "loop in gettable", 1, true)) ~= nil)

-- coroutines share the chains
local co = coroutine.wrap(function()
  for i = 1, 3 do
    coroutine.yield(o:get())
    A.get = function() return "co" .. i end
  end
end)
print("coroutine", co(), co(), co(), o:get())
