local s = "hello world"
print("len", #s, #"")
print("sub", sub(s, 1, 5), sub(s, -5), sub(s, 3, 3), sub(s, 8, 100), sub(s, 0), "[" .. sub(s, 5, 2) .. "]")
print("concat", "a" .. "b" .. "c", 1 .. 2, "x" .. 10 .. "y")
print("compare", "a" < "b", "abc" < "abd", "Z" < "a", "" < "a", "abc" <= "abc", "b" > "a")
print("eq", "x" == "x", "x" == "y", "1" == 1)
print("coerce", "10" + 5, "3" * "4", 10 .. "")
local parts = {}
for i = 1, 10 do parts[#parts + 1] = sub("abcdefghij", i, i) end
local joined = ""
for i = #parts, 1, -1 do joined = joined .. parts[i] end
print("reverse", joined)
local long = ""
for i = 1, 50 do long = long .. "ab" end
print("long", #long, sub(long, 99), long == ("ab" .. sub(long, 3)))
print("type", type(s), type(1), type(nil), type({}), type(print), type(true), type(cocreate(function() end)))
local esc = "tab\there\nnew"
print("escape", #esc)
print("numbers", 7 / 2, 3 - 10, 2 ^ 10, 17 % 5, -3)
