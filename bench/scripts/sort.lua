-- standard libraries
-- table.sort: numbers in the default order, numbers with a comparator, short strings
local sort = table.sort
local x = 17
local function rand()
  x = (x * 13 + 7) % 2503
  return x
end
local function down(a, b) return a > b end
local nums, words = {}, {}
local s = 0
for r = 1, 100 do
  for i = 1, 2000 do nums[i] = rand() * 10 + i % 10 end
  sort(nums)
  s = (s + nums[1] % 1000 + nums[2000] % 100) % 10000
  for i = 1, 2000 do nums[i] = rand() * 10 + r % 10 end
  sort(nums, down)
  s = (s + nums[1] % 1000 + nums[1000] % 100) % 10000
  for i = 1, 500 do words[i] = "w" .. rand() end
  sort(words)
  s = (s + #words[1] + #words[500]) % 10000
end
print(s, nums[1], nums[2000], words[1], words[500])
