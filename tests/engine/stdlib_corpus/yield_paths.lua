-- Yields from every kind of place: straight from a script call, as a tail call, through
-- a metamethod, an iterator, a protected call, a native body, and after a failed resume.
local function show(...) print(...) end
local co = coroutine.create(function(a)
  local b = coroutine.yield(a + 1)
  local c, d = coroutine.yield(b, b * 2)
  return c + d
end)
show(coroutine.resume(co, 1))
show(coroutine.resume(co, 10))
show(coroutine.resume(co, 3, 4))
show(coroutine.resume(co), coroutine.status(co))

local tail = coroutine.create(function(x) return coroutine.yield(x * 3) end)
show(coroutine.resume(tail, 5))
show(coroutine.resume(tail, "back", "again"))
show(coroutine.status(tail))

local mt = {__index = function(t, k) return coroutine.yield(k) end,
            __add = function(a, b) return coroutine.yield("add") end}
local meta = coroutine.create(function()
  local t = setmetatable({}, mt)
  local v = t.key
  local w = t + 1
  return v, w
end)
show(coroutine.resume(meta))
show(coroutine.resume(meta, "got"))
show(coroutine.resume(meta, 7))

local iter = coroutine.create(function()
  local n = 0
  for k in function(_, last) last = (last or 0) + 1 if last <= 3 then coroutine.yield(last) return last end end do
    n = n + k
  end
  return n
end)
for i = 1, 4 do show(coroutine.resume(iter)) end
show(coroutine.status(iter))

local prot = coroutine.create(function()
  local ok, v = pcall(function() local r = coroutine.yield("in pcall") error(r, 0) end)
  coroutine.yield(ok, v)
  return "after"
end)
show(coroutine.resume(prot))
show(coroutine.resume(prot, "boom"))
show(coroutine.resume(prot))

local native = coroutine.create(coroutine.yield)
show(coroutine.resume(native, 1, 2))
show(coroutine.resume(native, 3))
show(coroutine.status(native))

local selfco
selfco = coroutine.create(function()
  for i = 1, 3 do
    show("self resume", coroutine.resume(selfco))
    local ok = pcall(function() setmetatable({}, {__index = function() return coroutine.yield("deep") end}).x = nil end)
    coroutine.yield(i)
  end
  return "end"
end)
for i = 1, 4 do show(coroutine.resume(selfco)) end
show(coroutine.status(selfco))

local deep = coroutine.wrap(function()
  local function down(n) if n == 0 then return coroutine.yield("bottom") end return down(n - 1) + 1 end
  local function down2(n) if n == 0 then coroutine.yield("bottom2") return 0 end local r = down2(n - 1) return r + 1 end
  return down(4), down2(6)
end)
show(deep())
show(deep(10))
show(deep())
