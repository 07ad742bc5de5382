-- string building with .. and number conversion
local n = 0
for r2 = 1, 3 do
  for r = 1, 15000 do
    local s = ""
    for i = 1, 40 do s = s .. i .. "," end
    n = (n + #s) % 10000
  end
end
local parts = {}
for i = 1, 2000 do parts[#parts + 1] = "p" .. i end
local all = ""
for i = 1, #parts do all = all .. parts[i] end
print(n, #all)
