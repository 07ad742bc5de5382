-- Base library: protected calls, errors, conversions, raw access, iteration, load.
print(pcall(error, "plain", 0))
print(pcall(error, {}, 0) == false)
print(pcall(error))
local ok, obj = pcall(error, setmetatable({}, {__tostring = function() return "obj" end}))
print(ok, tostring(obj))
print(xpcall(function() error("boom", 0) end, function(m) return "handled:" .. m end))
print(xpcall(function(a, b) return a + b end, print, 2, 3))
print(tonumber("12"), tonumber("  7  "), tonumber("x"), tonumber(nil), tonumber("8", 8), tonumber("1e1"))
print(tonumber(" -10 ", 10) == -tonumber("10", 10), tonumber("", 10), tonumber("-", 10))
print((pcall(tonumber, "1", 99)))
print(rawequal("a", "a"), rawequal({}, {}), (pcall(rawequal, 1)))
local t = setmetatable({}, {__index = function() return "meta" end, __newindex = function() end})
rawset(t, "k", "v")
t.z = 1
print(rawget(t, "k"), t.other, rawget(t, "other"), rawget(t, "z"))
for i, v in ipairs({10, 20, nil, 40}) do print(i, v) end
local keys = {}
for k in pairs({a = 1, b = 2, c = 3}) do keys[#keys + 1] = k end
table.sort(keys)
print(table.concat(keys))
print(next({}), type(next), select("#", 1, nil, 3), select("#"))
local f = load("return 1 + 1")
print(f())
print(load("syntax error here") == nil)
local parts = {"return ", "'pie", "ces'"}
local i = 0
print(load(function() i = i + 1 return parts[i] end)())
print(load("x = ...; return x", "chunk", "t", {})("env"), x)
local env = {y = 5}
print(load("return y", "c", "t", env)())
print(type(print), type(nil), type({}), type("s"), type(2))
print(tostring(setmetatable({}, {__tostring = function() return "custom" end})))
print(getmetatable("abc").__index == string, getmetatable(setmetatable({}, {__metatable = "locked"})))
print(pcall(setmetatable, setmetatable({}, {__metatable = 1}), {}))
print(_VERSION, _G._G == _G)
print(collectgarbage("step") ~= nil, collectgarbage("isrunning"), (pcall(collectgarbage, "bogus")))
