-- allocation churn against a live heap of about 1 MiB
local live = {}
for i = 1, 16000 do live[i] = {i, i % 7, "s" .. (i % 100)} end
local s = 0
for r = 1, 150 do
  for i = 1, 16000, 3 do
    local t = {r, i % 100, {i}}
    live[i] = {t[1], t[2], "x" .. (i % 50)}
    s = (s + live[i][2]) % 10000
  end
end
print(s, #live)
