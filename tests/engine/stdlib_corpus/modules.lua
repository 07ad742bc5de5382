-- require through package.preload, the loaded table, and loaders that return nothing.
package.preload.greet = function(name, extra)
  return {hello = function(who) return "hello " .. who .. " from " .. name end, extra = type(extra)}
end
local g = require("greet")
print(g.hello("you"), g.extra, require("greet") == g, package.loaded.greet == g)
package.preload.quiet = function() end
print(require("quiet"), package.loaded.quiet)
package.loaded.fake = "stub"
print(require("fake"))
print((pcall(require, "surely.not.a.module")))
print(type(package.path), type(package.cpath), type(package.searchers), #package.searchers)
print(package.config:sub(1, 1), select("#", package.searchpath("x", "")))
local ok, err = pcall(require)
print(ok)
