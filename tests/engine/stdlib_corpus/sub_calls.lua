-- sub called from scripts: its pieces for every shape of arguments, the hooks around the
-- call, and what a collector step inside the call sees
local sub = string.sub
local s, long = "hello, world", string.rep("abcdefghijklmnopqrstuvwxyz", 3)
local cases = {
  {s, 1}, {s, 3, 5}, {s, -5}, {s, -5, -2}, {s, 0}, {s, 5, 2}, {s, 2, nil}, {s, 100},
  {s, -100, 3}, {s, 2.5, 4.75}, {s, "2", "4"}, {12345, 2, 3}, {"", 1, 1}, {s, 1, 12},
  {s, 12, 12}, {long, 3, 50}, {long, -45}, {s, 3, "x"}, {s, {}}, {nil, 1}, {s},
}
for i, c in ipairs(cases) do
  local ok, r = pcall(function() return "[" .. sub(c[1], c[2], c[3]) .. "]" end)
  print(i, ok, ok and r or r:match("bad argument.*"))  -- the places are numbered differently
end
-- one result, none, all of them, and one call feeding another's arguments
local a, b = sub(s, 1, 2), sub(s, 4)
sub(s, 2)
local t = {sub(s, 8), sub(s, 1, 1)}
print(a, b, #t, t[1], t[2], sub(sub(long, 10), sub("123", 2, 2), 8), (sub(s, 1, 5)))
print(select("#", sub(s, 20)), sub(s, 2, 3) == "el", rawequal(sub(s, 1, 1), "h"))

-- call and return hooks see every call of sub; a count hook counts the script's instructions
local events = {}
debug.sethook(function(ev)
  local info = debug.getinfo(2, "n")
  if info.name == "sub" then events[ev] = (events[ev] or 0) + 1 end
end, "cr")
for i = 1, 10 do local x = sub(s, i, i) end
debug.sethook()
print("hooks", events.call, events["return"])
local count = 0
debug.sethook(function() count = count + 1 end, "", 1)
for i = 1, 20 do local x = sub(s, i % 12 + 1) end
debug.sethook()
print("count", count)
local lines = 0
debug.sethook(function() lines = lines + 1 end, "l")
for i = 1, 5 do
  local x = sub(s, i)
end
debug.sethook()
print("lines", lines)

-- a finalizer run by the collector step of a call of sub finds sub's frame above it
local callers = {}
local mt = {__gc = function()
  local info = debug.getinfo(2, "nS")
  callers[tostring(info.name) .. ":" .. info.what] = true
end}
for r = 1, 300 do
  for j = 1, 5 do setmetatable({}, mt) end
  for i = 1, 60 do local x = sub(long, i, i + r % 20) end
end
print("finalized in sub", callers["sub:C"])

-- a finalizer run by the step of a call of sub sets call and return hooks: that very call
-- is seen returning, and after it every call; only sub allocates in the loop, so the steps
-- come at its calls
local digits = {}
for i = 1, 3000 do digits[i] = string.format("%05d", i) end
local text = table.concat(digits)  -- every piece of ten bytes is new text
local done, at, calls, rets = 0, nil, 0, 0
setmetatable({}, {__gc = function()
  at = done
  debug.sethook(function(ev)
    if debug.getinfo(2, "n").name == "sub" then
      if ev == "call" then calls = calls + 1 else rets = rets + 1 end
    end
  end, "cr")
end})
for i = 1, 20000 do
  local x = sub(text, i % 14000 + 1, i % 14000 + 10)
  done = i
  if at and done - at >= 50 then break end
end
debug.sethook()
print("hooked in a step", at ~= nil, calls - (done - at), rets - (done - at))

-- a step in the call may shrink the stack that deep calls grew: the piece still lands in
-- the caller's register
local function deep(k) if k == 0 then return 0 end return 1 + deep(k - 1) end
local sum = 0
for r = 1, 8 do
  sum = sum + deep(2000)
  local keep = {}
  for i = 1, 400 do
    local x = sub(long, i % 60 + 1, i % 60 + 1 + (i + r) % 25)
    keep[i % 16 + 1] = x
    sum = (sum + #x) % 10000
  end
end
print("after deep calls", sum)
