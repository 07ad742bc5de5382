-- Pattern matching: classes, sets, quantifiers, anchors, captures, %b, %f, back-references.
local cases = {
  {"hello world", "%a+"}, {"  x = 42 ", "(%w+)%s*=%s*(%d+)"}, {"abc", "^(a)"}, {"abc", "^b"},
  {"THE (quick) fox", "%((%a+)%)"}, {"key=val; k2=v2", "(%w+)=(%w+)"}, {"[[x]]", "%[(%b[])%]"},
  {"f(a(b)c)d", "%b()"}, {"THE quick", "%f[%a]%a+"}, {"hello", "(l)%1"}, {"aaa", "a-b"},
  {"aaab", "a-b"}, {"abc123def", "%d+"}, {"abc", "[^%a]"}, {"a.b", "a%.b"}, {"a+b", "[+-]"},
  {"x", "x?y?"}, {"", ".*"}, {"end", "d$"}, {"e$nd", "$n"}, {"0x1F", "0[xX](%x+)"},
  {"tab\there", "%s"}, {"Mixed Case", "%u%l+"}, {"a,b,,c", "([^,]*)"}, {"\0ab", "%z"},
  {"punct!?", "%p+"}, {"ctrl\1", "%c"}, {"abcd", "[b-c]+"}, {"abc", "[%a-]+"}, {"x-y", "[a%-z]"},
}
for _, c in ipairs(cases) do
  print(c[1]:gsub("%z", "0"), c[2], string.match(c[1], c[2]))
  print("find", string.find(c[1], c[2]) ~= nil)
end
for k, v in string.gmatch("a=1, b=2, c=3", "(%w+)=(%w+)") do print(k, v) end
for w in string.gmatch("one two  three", "%a+") do print(w) end
for e in string.gmatch("abc", "") do io_unused = e end
local n = 0
for _ in string.gmatch("abc", "()") do n = n + 1 end
print("empty matches", n)
print(string.find("a.b.c", ".", 1, true) ~= nil, string.find("abc", "b", 10))
print(string.match("hello", ".-(l+)(.*)"))
print(string.match("  trim me  ", "^%s*(.-)%s*$") .. "|")
print(string.match("2024-01-15", "(%d+)-(%d+)-(%d+)"))
