-- Reads with a register key from tables and from upvalue tables: whole numbers inside and
-- outside the array part, fractions, zero and negatives, holes with and without __index.
local arr = {10, 20, 30, nil, 50}
arr[0] = "zero"
arr[-1] = "minus"
arr[1.5] = "half"
arr[7] = 70
local meta = setmetatable({1, nil, 3}, {__index = function(t, k) return "idx" .. k end})
local keys = {1, 2, 3, 4, 5, 6, 7, 0, -1, 1.5, 2.25, 30000}
local function up(k) return arr[k], meta[k] end
for j = 1, 12 do
  local k = keys[j]
  local a, m = arr[k], meta[k]
  local ua, um = up(k)
  print(k, a, m, a == ua and m == um)
end
