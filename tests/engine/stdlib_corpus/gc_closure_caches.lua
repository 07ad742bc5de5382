-- A prototype drops its cached closure when the mark traverses it before anything has
-- reached the closure, so that which closures a script gets back after a collection
-- follows the order in which the mark takes the objects. Each closure here is held only
-- by a small table, which a table holds beside the function that makes such closures;
-- keys that hash alike in both interpreters put the two in either order.
local out = {}
local key_pairs = {{1.5, 2.5}, {true, false}, {false, true}, {7, 0.25}}
for i = 1, #key_pairs do
  local k1, k2 = key_pairs[i][1], key_pairs[i][2]
  for field = 0, 1 do
    local mk = function() return function() end end
    local c = mk()
    assert(mk() == c)
    local holder = field == 1 and {f = c} or {c}
    R = {[k1] = holder, [k2] = mk}
    holder, mk, c = nil, nil, nil
    collectgarbage()
    local maker, held = R[k2], R[k1][1] or R[k1].f
    out[#out + 1] = tostring(k1) .. (field == 1 and " field " or " slot ") .. (maker() == held and "kept" or "new")
    R, maker, held = nil, nil, nil
    collectgarbage()
  end
end
print(table.concat(out, "\n"))
