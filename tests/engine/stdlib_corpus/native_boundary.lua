-- Crossings between native code and scripts: resumes and yields carrying many values,
-- resumes from inside coroutines, a yield whose caller wants a fixed count, sort
-- comparators of every kind, and errors thrown across each crossing.
local function count(...) return select("#", ...) end
local big = {}
for i = 1, 300 do big[i] = i end
local wide = coroutine.create(function(...)
  local n = count(...)
  local r = {coroutine.yield(table.unpack(big))}
  local a, b = coroutine.yield()
  return n, #r, r[1], r[#r], a, b
end)
print(count(coroutine.resume(wide, table.unpack(big))))
print(count(coroutine.resume(wide, table.unpack(big, 1, 250))))
print(coroutine.resume(wide, "x"))
print(coroutine.status(wide), (coroutine.resume(wide)))

local ring = {}
for i = 1, 4 do
  ring[i] = coroutine.create(function(v)
    while true do
      if i < 4 then
        local ok, w = coroutine.resume(ring[i + 1], v + i)
        v = coroutine.yield(w * 2)
      else
        v = coroutine.yield(v + 100)
      end
    end
  end)
end
for r = 1, 3 do print("ring", coroutine.resume(ring[1], r)) end
print(coroutine.status(ring[1]), coroutine.status(ring[4]))

local fixed = coroutine.create(function()
  local a, b, c = coroutine.yield(1)
  local t = {coroutine.yield(2)}
  local x = coroutine.yield(3) + 1
  return a, b, c, #t, x
end)
print(coroutine.resume(fixed))
print(coroutine.resume(fixed, "a", "b", "c", "d"))
print(coroutine.resume(fixed, 1, 2, 3))
print(coroutine.resume(fixed, 41, 0))

local failing = coroutine.create(function()
  coroutine.yield("first")
  local t = nil
  return t.field
end)
print(coroutine.resume(failing))
print((coroutine.resume(failing)))
print(coroutine.status(failing), (coroutine.resume(failing)))
print(pcall(coroutine.resume, 5))
print(coroutine.resume(coroutine.running()))

local wrapped = coroutine.wrap(function(a) while true do a = coroutine.yield(a * a) end end)
local acc = 0
for i = 1, 150 do acc = (acc + wrapped(i)) % 1000 end
print("wrap", acc)

local hooked = coroutine.create(function(n)
  for i = 1, n do coroutine.yield(i) end
  return "hooked done"
end)
local calls = 0
debug.sethook(hooked, function(ev) calls = calls + 1 end, "cr")
local last
repeat local ok, v = coroutine.resume(hooked, 5) last = v until coroutine.status(hooked) == "dead"
debug.sethook(hooked)
print("hooks", last, calls > 0)

local t = {}
for i = 1, 200 do t[i] = (i * 37) % 101 end
table.sort(t, function(a, b) return a > b end)
print(t[1], t[100], t[200])
local function desc(...) local a, b = ... return a > b end
table.sort(t, desc)
print(t[1], t[200])
local n = 0
table.sort(t, function(a, b) n = n + 1 return a < b, "extra", "values" end)
print(t[1], t[200], n > 0)
table.sort(t, function(a, b) end)
print(t[1], t[200])
print(pcall(table.sort, t, function(a, b) error("cmp", 0) end))
print(pcall(table.sort, t, function(a, b) return true end))
local inco = coroutine.create(function() table.sort({3, 2, 1}, function(a, b) coroutine.yield() return a < b end) end)
print(coroutine.resume(inco))
local deep = 0
local function cmp(a, b)
  deep = deep + 1
  if deep < 3 then table.sort({5, 4, 3}, cmp) end
  return a < b
end
table.sort(t, cmp)
print(t[1], t[200], deep > 3)
