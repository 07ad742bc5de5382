local function count(...) return #{...} end
local function pass(...) return ... end
local function first(a, ...) return a end
local function rest(a, ...) return ... end
print("count", count(), count(1), count(1, 2, 3))
print("pass", pass(1, 2, 3))
print("first", first(9, 8, 7), rest(9, 8, 7))
local function sum(...)
  local s = 0
  for _, v in pairs({...}) do s = s + v end
  return s
end
print("sum", sum(1, 2, 3, 4, 5))
local function multi() return 1, 2, 3 end
local t = {multi(), multi()}
print("ctor", #t, t[1], t[2], t[4])
local u = {multi(), (multi())}
print("paren", #u)
print("call args", pass(multi()))
print("mixed", pass(multi(), 10))
local function va(...)
  local a, b, c = ...
  return c, b, a
end
print("unpack3", va(1, 2))
local big = {}
for i = 1, 120 do big[i] = i end
local function last(...) local p = {...} return p[#p], #p end
print("many", last(pass(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60)))
