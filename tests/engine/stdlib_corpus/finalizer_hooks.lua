-- Finalizers run with hooks off: a call hook and a count hook set around a
-- collection that runs three finalizers see only the script's own work.
local fins = 0
local function fin(o) fins = fins + 1 for i = 1, 10 do fins = fins + 0 end end
local function make() for i = 1, 3 do setmetatable({}, {__gc = fin}) end end

make()
local events = {}
debug.sethook(function(e)
  local f = debug.getinfo(2, "f").func
  events[#events + 1] = e .. (f == fin and " fin" or f == collectgarbage and " collectgarbage" or "")
end, "c")
collectgarbage()
debug.sethook()
print("finalized", fins)
print("call events", #events)
for i = 1, #events do print(i, events[i]) end

make()
local counts = 0
debug.sethook(function() counts = counts + 1 end, "", 7)
collectgarbage()
local x = 0
for i = 1, 50 do x = x + i end
debug.sethook()
print("count events", counts, x)

-- a line hook too: no line of the finalizer is reported
make()
local lines = {}
debug.sethook(function(e, l) lines[#lines + 1] = l end, "l")
collectgarbage()
debug.sethook()
print("line events", #lines)
