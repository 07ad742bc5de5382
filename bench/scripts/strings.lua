-- standard libraries
-- string building: .., string.format, rep, sub, byte, char, table.concat
local format, rep, sub, byte, char = string.format, string.rep, string.sub, string.byte, string.char
local concat = table.concat
local comma = byte(",")
local n, commas = 0, 0
local parts = {}
for r = 1, 4000 do
  for i = 1, 60 do
    parts[i] = format("%s=%s;", char(97 + (i + r) % 26), (i * (r % 499)) % 1000)
  end
  local s = concat(parts, ",")
  local line = ""
  for i = 1, #s - 4, 9 do
    local w = sub(s, i, i + 3)
    if byte(w, 2) == comma or byte(w, 4) == comma then commas = (commas + 1) % 10000 end
    line = line .. w .. rep("-", i % 3)
  end
  n = (n + #s + #line + #rep("ab", r % 20, ",")) % 10000
end
print(n, commas, parts[7], sub(concat(parts), -12))
