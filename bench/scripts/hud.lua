-- standard libraries
-- HUD text: a status line built each frame from numbers and labels, padded and measured
local format, rep, sub = string.format, string.rep, string.sub
local score, lives, coins, stage = 0, 3, 0, 1
local total, checks = 0, 0
local names = {"ANA", "BO", "CID", "DEE"}
for round = 1, 4 do
  for frame = 1, 20000 do
  score = (score + frame % 13) % 20000
  if frame % 97 == 0 then coins = (coins + 1) % 100 end
  if frame % 1000 == 0 then stage = stage % 9 + 1 end
  local line = "SCORE " .. score .. " x" .. lives .. " C" .. coins
  local top = format("%-6s %5s", names[frame % 4 + 1], score) .. " ST-" .. stage
  local bar = rep("=", frame % 20) .. rep(" ", 20 - frame % 20)
  local msg = "[" .. bar .. "] " .. sub(line, 1, 12)
  local all = top .. "|" .. msg .. "|" .. tostring(coins)
  total = (total + #line + #top + #msg + #all) % 30000
  if sub(all, 1, 3) == "ANA" then checks = checks + 1 end
end
end
print(total, checks, score)
