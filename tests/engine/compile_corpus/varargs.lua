local function v(...)
  local a, b = ...
  local t = {..., n = 1}
  local u = {...}
  return select('#', ...), a, b, ...
end
local function w(a, ...) return ... end
return v(1, 2, 3), w(...)
