-- standard libraries
-- a serializer: nested tables to text with string.format and table.concat, as carts save state
local format, concat = string.format, table.concat
local function ser(v, out)
  local t = type(v)
  if t == "table" then
    out[#out + 1] = "{"
    for i = 1, #v do
      ser(v[i], out)
      out[#out + 1] = ","
    end
    local keys = {}
    for k in pairs(v) do
      if type(k) == "string" then keys[#keys + 1] = k end
    end
    table.sort(keys)
    for i = 1, #keys do
      local k = keys[i]
      out[#out + 1] = format("%s=", k)
      ser(v[k], out)
      out[#out + 1] = ","
    end
    out[#out + 1] = "}"
  elseif t == "string" then
    out[#out + 1] = format("%q", v)
  else
    out[#out + 1] = tostring(v)
  end
end
local state = {level = 3, name = "hero", flags = {true, false, true}, items = {}}
for i = 1, 12 do state.items[i] = {id = i, kind = "k" .. i % 4, n = i * 3} end
local total = 0
for r = 1, 3000 do
  state.level = r % 50
  local out = {}
  ser(state, out)
  local s = concat(out)
  total = (total + #s) % 30000
end
print(total)
