-- HUD text the cart way: numbers joined with .., padded by hand, measured with #
local function pad(s, w)
  s = s .. ""
  while #s < w do s = " " .. s end
  return s
end
local function zeros(n, w)
  local s = "" .. n
  while #s < w do s = "0" .. s end
  return s
end
local score, lives, coins, t = 0, 3, 0, 0
local total, same = 0, 0
local prev = ""
for round = 1, 2 do
for frame = 1, 20000 do
  score = (score + frame % 17) % 30000
  if frame % 61 == 0 then coins = (coins + 1) % 100 end
  t = (t + 1) % 3600
  local line = "SCORE " .. zeros(score, 5) .. "  x" .. lives .. "  C" .. pad(coins, 2)
  local clock = ((t - t % 60) / 60) .. ":" .. zeros(t % 60, 2)
  local hp = "HP " .. pad(frame % 100, 3) .. "/" .. 100
  local all = line .. " " .. clock .. " " .. hp
  if all == prev then same = same + 1 end
  prev = all
  total = (total + #line + #clock + #hp + #all) % 30000
end
end
print(total, same, prev)
