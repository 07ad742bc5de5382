-- Numeric loops that reach the ends of the range: each runs the values from its start
-- by its step within its limit, as with exact numbers.
local function run(a, b, c)
  local n, first, last = 0  -- in quarters: 65,536 turns stay inside the range
  for i = a, b, c do
    n = n + 0.25
    first = first or i
    last = i
    if n > 20000 then break end
  end
  print(a, b, c, n, first, last)
end
run(-32768, -32768, -1)
run(-32767, -32768, -1)
run(-32768, 32767, 16384)
run(-32760, -32768, -4)
run(-32768, 0, 1)
run(-32768, -32768, 1)
run(-32767, -32768, 2)
run(-32768, -32767.5, 0.25)
run(-32767.5, -32768, -0.25)
run(32767, 32767.75, 0.5)
run(32767, -32768, -16384)
run(32767.5, 32766, -0.25)
run(-32768, 32767, 1)
run(32767, -32768, -1)
run(0, 32767, 8192)
run(32767, 32767, 1)
-- the loop's variable is the body's own
local n = 0
for i = 32766, 32767 do n = n + 1 i = nil end
for i = -32767, -32768, -1 do n = n + 1 i = "x" if n > 10 then break end end
print("assigned", n)
