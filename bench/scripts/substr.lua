-- a loop of sub calls: scanning text one character at a time and taking its pieces
local text = "the quick brown fox jumps over the lazy dog, then naps; 0123456789 abc"
local n = #text
local vowels, spaces, words, sum = 0, 0, 0, 0
for r = 1, 6000 do
  local start = 1
  for i = 1, n do
    local c = sub(text, i, i)
    if c == " " then
      spaces = spaces + 1
      local w = sub(text, start, i - 1)
      if #w > 3 then words = words + 1 end
      start = i + 1
    elseif c == "a" or c == "e" or c == "i" or c == "o" or c == "u" then
      vowels = vowels + 1
    end
    sum = (sum + #sub(text, i) + #sub(text, -i)) % 29989
  end
  local tail = sub(text, start)
  if tail ~= "" then words = words + 1 end
  vowels, spaces, words = vowels % 29989, spaces % 29989, words % 29989
end
print(vowels, spaces, words, sum, sub(text, 5, 9), sub(text, -3), sub(text, 0), sub(text, 8, 2))
