-- standard libraries
-- queues: front insert and remove on short lists, as carts keep pending actions
local insert, remove = table.insert, table.remove
local q = {}
for i = 1, 40 do q[i] = i end
local s = 0
for round = 1, 5 do
for r = 1, 30000 do
  local v = remove(q, 1)
  s = (s + v) % 30000
  insert(q, v % 50 + 1)
  if r % 2 == 0 then
    insert(q, 1, r % 100)
    s = (s + remove(q)) % 30000
  end
  if r % 5 == 0 then
    insert(q, 20, r % 7)
    s = (s + remove(q, 10)) % 30000
  end
end
end
print(s, #q, q[1], q[#q])
