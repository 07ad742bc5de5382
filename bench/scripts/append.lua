-- appending one character at a time with ..: typewriter text, input lines, drawn rows
local glyphs = {"a", "b", "c", " ", "d", "e", ".", "f"}
local total, last = 0, ""
for r = 1, 12000 do
  local s = ""
  for i = 1, 64 do
    s = s .. glyphs[(i + r) % 8 + 1]
  end
  local row = ""
  for i = 1, 16 do row = row .. "#" .. "." end
  local msg = ">"
  for i = 1, 20 do msg = msg .. "x" end
  total = (total + #s + #row + #msg) % 30000
  last = s
end
print(total, last, #last)
