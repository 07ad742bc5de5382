-- method lookups through __index chains
local A = {}
A.__index = A
function A.get(self) return self.v end
local B = setmetatable({}, A)
B.__index = B
local C = setmetatable({}, B)
C.__index = C
local objs = {}
for i = 1, 100 do objs[i] = setmetatable({v = i}, C) end
local s = 0
for r2 = 1, 5 do
  for r = 1, 10000 do
    for i = 1, 100 do s = (s + objs[i]:get()) % 10000 end
  end
end
print(s)
