-- Instructions that read the register the one before them has just written: an upvalue,
-- a table slot or a sum read and then changed by a constant, stored back into an upvalue
-- or compared. Each kind of value goes through the same chains (numbers, numeric strings,
-- tables with metamethods, nil), with errors and their variable names, metamethods on the
-- second step, jumps that land between the two, and count hooks that fire inside a chain.
-- The machine's runtime errors carry no "chunk:line: " prefix: it is cut from the stock
-- interpreter's. Divisors are positive and sums stay in range, where both agree.
local function msg(e) return (tostring(e):gsub("^[^\n]-:%d+: ", "", 1)) end
local function show(ok, a, b)
  if ok then return "ok " .. (type(a) == "table" and "table" or tostring(a)) .. " " .. tostring(b) end
  return "error " .. msg(a)
end

local arith = {
  __add = function(p, q) return "add" end,
  __sub = function(p, q) return "sub" end,
  __mod = function(p, q) return "mod" end,
  __mul = function(p, q) return "mul" end,
  __lt = function(p, q) return true end,
  __le = function(p, q) return false end,
  __eq = function(p, q) return true end,
}
local values = {
  {"number", 7}, {"negative", -9}, {"zero", 0}, {"string", "12"}, {"text", "x"},
  {"table", setmetatable({}, arith)}, {"plain table", {}}, {"nil", nil}, {"true", true},
}

-- Chains on an upvalue that stays open, then on one closed by the maker's return.
local function open_chains(v)
  local u = v
  local function counter() u = (u + 1) % 10 return u end
  local function timer() u = u + 1 end
  local function down() u = u - 3 end
  local function scaled() u = u * 2 + 1 return u end
  local function wrapped() u = (u - 1) % 4 return u end
  local r = {}
  for _, f in ipairs({counter, timer, down, scaled, wrapped}) do
    local ok, a = pcall(f)
    r[#r + 1] = ok and tostring(a) .. ":" .. tostring(u) or msg(a)
  end
  return table.concat(r, " | ")
end
local function closed_counter(v)
  local u = v
  return function() u = (u + 1) % 10 return u end, function() return u end
end
for _, c in ipairs(values) do
  print("open", c[1], open_chains(c[2]))
  local f, get = closed_counter(c[2])
  local g = get()
  print("closed", c[1], show(pcall(f)), type(g) == "table" and "table" or tostring(g))
end

-- The second step on values the first cannot tell apart: a divisor in a register or an
-- upvalue that is no number, a constant that is no number, an order against a string.
local m, n = 5, nil
local big = 16000
local function second_steps(x)
  local r = {}
  local d = m
  r[#r + 1] = show(pcall(function() local y = x return (y + 1) % d, (y - 2) % d end))
  r[#r + 1] = show(pcall(function() local y = x return (y + 1) % "3", (y + 1) % "z" end))
  r[#r + 1] = show(pcall(function() local y = x + 1 return y % m end))
  r[#r + 1] = show(pcall(function() local y = x + 1 return y % n end))
  r[#r + 1] = show(pcall(function() local y = x + 1 return y % setmetatable({}, arith) end))
  r[#r + 1] = show(pcall(function() local y = x + 1 return y .. "s" end))
  r[#r + 1] = show(pcall(function() local y = x + 1 return y < "a" end))
  r[#r + 1] = show(pcall(function() local y = x + 1 return y == "8", y == 8 end))
  r[#r + 1] = show(pcall(function() local y = x + big return (y + big) % 7 end))
  r[#r + 1] = show(pcall(function() local y = x - 1 return y % 3, (x - 20) % 6 end))
  return table.concat(r, " | ")
end
for _, c in ipairs(values) do print("second", c[1], second_steps(c[2])) end
m = "3"
print("divisor string", second_steps(4))
m = setmetatable({}, arith)
print("divisor table", second_steps(4))

-- Table slots compared at once, from tables in upvalues and in locals: array hits and
-- misses, holes, an __index that answers, slots that hold strings, tables, nil.
local map = {0, 1, 0, "0", {}, false, 0, nil, 0}
local dist = {-1, -2, 3, -4, -5, 0, -7, -8, 9}
local proxy = setmetatable({}, {__index = function(_, k) return k % 2 == 0 and 0 or -1 end})
local function scan(t, d)
  local hits, r = 0, {}
  for i = 0, 10 do
    local ok, e = pcall(function()
      if t[i] == 0 and d[i] < 0 then hits = hits + 1 return "h" end
      if t[i] ~= 0 or d[i] <= 0 then return "n" end
      return "o"
    end)
    r[#r + 1] = ok and e or "error " .. msg(e)
  end
  return hits .. " " .. table.concat(r, ",")
end
print("scan", scan(map, dist))
print("scan proxy", scan(proxy, dist))
print("scan reversed", scan(dist, map))
local function scan_locals()
  local t, d, hits = map, dist, 0
  for i = 1, 9 do
    local a = t[i]
    if a == 0 then hits = hits + 1 end
    local b = d[i]
    if b < 0 then hits = hits + 10 end
    if t[i] == 0 then hits = hits + 100 end
  end
  return hits
end
print("scan locals", show(pcall(scan_locals)))

-- Jumps that land on the second of two instructions: an if whose branches end in the
-- same step, a goto to a label between a sum and its remainder, a loop's back edge.
local function joins(c, x)
  local y
  if c then y = x + 1 else y = x + 2 end
  y = y % 5
  local z = x + 3
  if c then goto rest end
  z = z + 10
  ::rest::
  z = z % 7
  local w = 0
  repeat w = w + 3 until w % 4 == 0
  return y, z, w
end
for _, c in ipairs({{true, 1}, {false, 1}, {true, -6}, {false, "4"}}) do
  print("joins", tostring(c[1]), c[2], joins(c[1], c[2]))
end
print("joins error", show(pcall(joins, false, {})))

-- Count hooks every one to three instructions over the chains, with the hook set and
-- cleared inside a chain's function: how often they fire, in which order of lines (each
-- line by the order of its first hook), and what the chain's upvalues hold at each.
local hu, hv = 0, 3
local seen, order, trail
local function hook()
  local line = debug.getinfo(2, "l").currentline
  if not seen[line] then order = order + 1 seen[line] = order end
  trail[#trail + 1] = seen[line] .. "=" .. hu .. "/" .. hv
end
local function fresh() seen, order, trail = {}, 0, {} end
local function hooked_chain()
  hu = (hu + 1) % 10
  hv = hv * 2 % 13
  local x = map[1]
  if x == 0 and dist[1] < 0 then hu = hu + 1 end
  return hu + hv
end
for period = 1, 3 do
  fresh()
  hu, hv = 0, 3
  debug.sethook(hook, "", period)
  local s = 0
  for i = 1, 3 do s = s + hooked_chain() end
  debug.sethook()
  print("count hook", period, s, #trail, table.concat(trail, " "))
end
local function sets_inside(period)
  fresh()
  hu, hv = 0, 0
  local function step()
    hu = (hu + 1) % 10
    debug.sethook(hook, "", period)
    hu = (hu + 1) % 10
    hv = (hu * 3 + hv) % 11
    debug.sethook()
    hu = (hu + 1) % 10
    return hu
  end
  local s = 0
  for i = 1, 3 do s = s + step() end
  return s .. " " .. #trail .. " " .. table.concat(trail, " ")
end
for period = 1, 3 do print("set inside", period, sets_inside(period)) end
