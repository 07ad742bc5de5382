-- Script calls made while the collector is in debt (its step runs as the frame is made, and
-- the callee then starts from its first instruction), and statement calls that throw their
-- results away, with and without a return hook.
-- string.rep allocates in a native call, which leaves the collector's check to the next
-- script call: with a short pause that call often runs the step.
collectgarbage("setpause", 10)
collectgarbage("setstepmul", 400)
local function step(acc, n, s) return (acc + n + #s) % 10007 end
local function down(d, acc)
  if d == 0 then return acc end
  local s = string.rep("b", d % 7 + 30)
  return down(d - 1, step(acc, d, s)) + 1
end
local acc, deep = 0, 0
for i = 1, 3000 do
  local s = string.rep("a", i % 40 + 20)
  acc = step(acc, i, s)
  if i % 100 == 0 then deep = (deep + down(60, i)) % 10007 end
end
collectgarbage("setpause", 200)
collectgarbage("setstepmul", 200)
print("collector at calls", acc, deep)

local function none() end
local function three(a) return a, a + 1, a + 2 end
local function vals(...) return ... end
local function run()
  local sum = 0
  for i = 1, 20 do
    none()
    three(i)
    vals(i, i, i)
    local a, b = three(i)
    local c = vals(i)
    local t = {vals(i, none(), three(i))}
    sum = sum + a + b + c + #t + t[#t]
  end
  return sum
end
print("statement calls", run())
local rets = 0
debug.sethook(function() rets = rets + 1 end, "r")
local hooked = run()
debug.sethook()
print("statement calls under a return hook", hooked, rets)
