local function a() return end
local function b() return 1, 2, 3 end
local function c(...) return ... end
local function d(x) return x, b() end
local function e(t) return t.f(t) end
local function f(t) return (t.f(t)) end
local function g(t) return t:m(1, 2) end
local function h(x, y) if x then return y end return x, y end
local function k() return {b()}, {b(), 1}, #{c(1, 2)} end
local p, q, r = b()
local u, v = (b())
return a, b, c, d, e, f, g, h, k, p, q, r, u, v
