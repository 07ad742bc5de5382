local t = {}
t.a.b.c(1, 2)
t:m(t:n())
print(select(2, "a", "b"))
local x = f{1, 2}
local y = f"str"
local r = (f())
return f(g(h()))
