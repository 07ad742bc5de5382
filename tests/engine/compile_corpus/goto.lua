local i = 1
::top::
i = i + 1
if i < 5 then goto top end
do
  local x = i
  goto skip
  x = x + 1
  ::skip::
end
for j = 1, 3 do
  for k = 1, 3 do
    if k == 2 then goto continue end
    i = i + k
    ::continue::
  end
end
do
  local f
  ::again::
  local v = i
  f = function() return v end
  if i < 20 then i = i + 1 goto again end
end
return i
