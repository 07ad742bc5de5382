-- a text-adventure command parser: lower-casing through a character map, splitting and
-- matching words with sub, replies built with ..
local lower = {}
local upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
local low = "abcdefghijklmnopqrstuvwxyz"
for i = 1, 26 do lower[sub(upper, i, i)] = sub(low, i, i) end
local function tolower(s)
  local out = ""
  for i = 1, #s do
    local c = sub(s, i, i)
    out = out .. (lower[c] or c)
  end
  return out
end
local function split(s)
  local words, n, start = {}, 0, 1
  for i = 1, #s + 1 do
    local c = sub(s, i, i)
    if c == " " or c == "" then
      if i > start then
        n = n + 1
        words[n] = sub(s, start, i - 1)
      end
      start = i + 1
    end
  end
  return words, n
end
local verbs = {take = "you take the ", drop = "you drop the ", look = "you see a ", open = "you open the "}
local nouns = {lamp = true, key = true, door = true, sword = true, chest = true}
local function starts(s, p) return sub(s, 1, #p) == p end
local commands = {"TAKE the Lamp", "Drop KEY", "look at the Door", "open chest now", "GO North",
  "take sword and lamp", "LOOK", "inventory please", "open the DOOR with key", "xyzzy"}
local score, replies = 0, 0
for r = 1, 3000 do
  for ci = 1, #commands do
    local words, n = split(tolower(commands[ci]))
    local reply = ""
    local verb = verbs[words[1]]
    if verb then
      for w = 2, n do
        if nouns[words[w]] then reply = reply .. verb .. words[w] .. ". " end
      end
      if reply == "" then reply = "what do you want to " .. words[1] .. "?" end
    elseif starts(words[1], "go") or starts(words[1], "inv") then
      reply = "you " .. words[1] .. " " .. (words[2] or "") .. "."
    else
      reply = "i don't know how to '" .. words[1] .. "'."
    end
    score = (score + #reply + n) % 29989
    replies = (replies + 1) % 29989
  end
end
print(score, replies, tolower("HeLLo WoRLD"))
