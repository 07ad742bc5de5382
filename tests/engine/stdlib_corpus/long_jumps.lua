-- Jumps over bodies longer than 2^16 instructions, forward and back, taken and not,
-- closing upvalues or not: each target is where the source says.
local body = string.rep(string.rep("x = x + y ", 1000), 70)  -- 70000 instructions
local function run(src, ...)
  local f = assert(load("local y = 0.125 " .. src))
  print(f(...))
end
-- a numeric loop's back edge, and an if that skips the body once
run("local x, n = 0, 0 for i = 1, 3 do if i ~= 2 then " .. body .. " end n = n + 1 end return x, n")
-- a comparison's jump each way, and a while loop's back edge
run("local a, b = ... local x, k = 0, 0 while k < 4 do k = k + 1 if (k % 2 == 0) == (a < b) then "
  .. body .. " end end return x, k", 1, 2)
run("local a, b = ... local x = 0 if a <= b then " .. body .. " else x = -1 end return x", 3, 2)
-- goto over the body, and repeat whose condition jumps back
run("local x, k = 0, 0 while k < 3 do k = k + 1 if k == 2 then goto skip end " .. body
  .. " ::skip:: end return x, k")
run("local x, k = 0, 0 repeat k = k + 1 " .. body .. " until k >= 2 return x, k")
-- break and goto out of scopes whose locals a closure holds
run("local fs, x = {}, 0 for i = 1, 3 do local c = i * 10 fs[i] = function() return c end "
  .. "if i == 2 then break end " .. body .. " end return x, fs[1](), fs[2](), fs[3]")
run("local fs, x, i = {}, 0, 0 ::again:: i = i + 1 do local c = i fs[i] = function() c = c + 1 return c end "
  .. "if i < 3 then " .. body .. " goto again end end return x, fs[1](), fs[2](), fs[3](), fs[1]()")
-- a generic for loop's back edge
run("local x = 0 for k, v in ipairs({5, 6, 7}) do " .. body .. " x = x + v end return x")
