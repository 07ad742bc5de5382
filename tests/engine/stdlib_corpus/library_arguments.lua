-- Argument checks and lengths of the table, base and string libraries: each case's
-- result or message, in one table of cases.
local mt_len = setmetatable({1, 2, 3}, {__len = function() return 2 end})
local bad_len = setmetatable({1, 2}, {__len = function() return "x" end})
local str_len = setmetatable({1, 2}, {__len = function() return "1" end})
local cases = {
  {"insert into a number", function() return table.insert(5, 1) end},
  {"insert, no value", function() return table.insert({}) end},
  {"insert, position a string", function() local t = {1, 2} table.insert(t, "1", 9) return t[1], t[2], t[3] end},
  {"insert, position not a number", function() return table.insert({1}, "a", 2) end},
  {"insert, position nil", function() return table.insert({1}, nil, 2) end},
  {"insert, position past the end", function() return table.insert({1}, 3, 2) end},
  {"insert, position 0", function() return table.insert({1}, 0, 2) end},
  {"insert, four arguments", function() return table.insert({1}, 1, 2, 3) end},
  {"insert under __len", function() table.insert(mt_len, 9) return rawget(mt_len, 3), rawget(mt_len, 4) end},
  {"insert, __len not a number", function() return table.insert(bad_len, 1) end},
  {"insert, __len a numeral", function() table.insert(str_len, 7) return rawget(str_len, 1), rawget(str_len, 2) end},
  {"remove from nil", function() return table.remove(nil) end},
  {"remove from a string", function() return table.remove("abc", 1) end},
  {"remove, position a string", function() local t = {4, 5, 6} return table.remove(t, "2"), #t end},
  {"remove, position not a number", function() return table.remove({1, 2}, {}) end},
  {"remove, position nil", function() local t = {4, 5} return table.remove(t, nil), #t end},
  {"remove, position past the end", function() return table.remove({1, 2}, 4) end},
  {"remove, position one past", function() local t = {1, 2} return table.remove(t, 3), #t end},
  {"remove from empty, position 0", function() return table.remove({}, 0) end},
  {"remove under __len", function() local t = setmetatable({1, 2, 3}, {__len = function() return 1 end}) return table.remove(t), t[1], t[2], t[3] end},
  {"remove, __len not a number", function() return table.remove(bad_len) end},
  {"type, no argument", function() return type() end},
  {"type of nil", function() return type(nil) end},
  {"type of each", function() return type(1), type("s"), type({}), type(print), type(true) end},
  {"next of a number", function() return next(1) end},
  {"next, no argument", function() return next() end},
  {"next, extra arguments", function() return next({7}, nil, 1, 2) end},
  {"next, a missing key", function() return next({1}, "zz") end},
  {"tostring, no argument", function() return tostring() end},
  {"tostring of strings and numbers", function() return tostring("ab"), tostring(12), tostring(-3) end},
  {"string.rep, count a string", function() return string.rep("ab", "3") end},
  {"string.rep, count not a number", function() return string.rep("ab", "x") end},
  {"string.sub, start missing", function() return string.sub("abc") end},
  {"string.sub, positions as strings", function() return string.sub("abcd", "2", "3") end},
}
-- A message's place is left out: lines print as raw numbers in the dialect.
local function show(name, ok, ...)
  local out, r = {}, {...}
  for i = 1, select("#", ...) do
    local v = r[i]
    out[i] = type(v) == "string" and (v:gsub("^[^:]+:[^:]+: ", "")) or tostring(v)
  end
  print(name, ok, table.concat(out, " "))
end
for _, c in ipairs(cases) do show(c[1], pcall(c[2])) end
-- A __tostring on strings is seen by tostring and by string.format's %s.
local smt = getmetatable("")
smt.__tostring = function(s) return "<" .. #s .. ">" end
print(tostring("abc"), string.format("%s|%s", "de", 5))
smt.__tostring = nil
print(tostring("abc"), string.format("%s|%s", "de", 5))
