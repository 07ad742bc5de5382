local a = "x" .. "y" .. "z"
local b = a .. 1 .. 2
local c = "p" .. (a .. "q") .. "r"
local s = ("abc"):sub(1, 2)
local l = #a
print("s", 'single', [[long
string]])
return a .. b .. c .. s
