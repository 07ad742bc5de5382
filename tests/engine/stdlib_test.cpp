// The standard libraries on 16.16 numbers: raw results, messages, the os, debug and package
// pieces, and the opener that opens nothing.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "engine/lauxlib.h"
#include "engine/lua.h"
#include "engine/lualib.h"
#include "tests/engine/eng_state.h"

namespace {

// Runs small scripts in a fresh interpreter state and compares the text of what they return with
// an expected string, covering the standard libraries one test at a time. A test either lists code
// and wanted text in a table that RUN_CASES feeds through run_cases, or builds its own Std and
// calls run directly when it needs files, the environment or several steps. Std::run compiles and
// calls the script, then turns results or an error into one line with value_text. Within one
// state, globals, metatables, hooks and package fields outlive a run, so the order of scripts
// matters and a script that changes shared state has to put it back.
struct Case {
    const char *code;
    // The results as run joins them, with commas. An empty string means the script returned no
    // values at all, which differs from "nil", one result that is nil.
    const char *want;
};

// Numbers come back as "#" and their raw bits, so 1.0 is "#65536".
std::string value_text(lua_State *L, int i) {
    // The "#" also keeps numbers apart from strings of digits: the number 12 reads "#786432" and
    // the string '12' reads "12". A result such as "#3" therefore says the library returned the
    // bare bits 3, while "#196608" is 3.0, that is 3 * 65536. Many library results differ in just
    // this way, and a plain tostring would blur it.
    if (lua_type(L, i) == LUA_TNUMBER) return "#" + std::to_string((int)lua_tonumber(L, i));
    if (lua_type(L, i) == LUA_TNIL) return "nil";
    return engtest::text_of(L, i);
}

// A state with the libraries open plus a way to run one script in it. It hides engtest::Std inside
// this namespace, so the tests below get run along with the inherited L.
struct Std : engtest::Std {
    std::string run(const std::string &code) {
        int top = lua_gettop(L);
        // The "=" makes the chunk name t as it stands, which is why messages begin with "t:". A
        // failed load and a failed call both leave one message on the stack, and the || keeps the
        // call from running when there is no function to call.
        if (luaL_loadbuffer(L, code.data(), code.size(), "=t") != LUA_OK || lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
            // The text is copied into a std::string before the stack is cut back, since the pop
            // drops the error value. Errors that are not strings go through text_of too, so they
            // still give something to compare.
            std::string msg = "error: " + engtest::text_of(L, -1);
            lua_settop(L, top);
            return msg;
        }
        std::string out;
        // With LUA_MULTRET the results are whatever lies above the old top, in order. When there
        // are none the loop does not run and the answer is "". Going back to top afterwards lets
        // one state serve many runs without the stack growing.
        for (int i = top + 1; i <= lua_gettop(L); i++) {
            if (i > top + 1) out += ",";
            out += value_text(L, i);
        }
        lua_settop(L, top);
        return out;
    }
};

// All the cases of one array run in one state, in order. A case that sets a field in the string
// metatable or gives numbers a metatable must undo it before it returns, or the cases after it see
// the change. A mismatch is reported with its code and the rest still run.
void run_cases(const Case *cases, size_t n) {
    Std s;
    for (size_t i = 0; i < n; i++) EXPECT_EQ(s.run(cases[i].code), cases[i].want) << cases[i].code;
}
// The count comes from sizeof, so the argument has to be the array itself; a pointer would give a
// wrong count without an error.
#define RUN_CASES(c) run_cases(c, sizeof(c) / sizeof(c[0]))

}  // namespace

// Two kinds of number come out of the base library. select('#') and tonumber without a base give
// ordinary values, so '12' is 12 * 65536 = 786432, while tonumber with a base and rawlen give the
// integer in the raw bits, so 'ff' in base 16 is 255. The __ipairs case counts three rounds, from
// 1 to 3, with an ordinary counter: 3 * 65536 = 196608.
TEST(StdlibBase, NumbersFollowTheRawConventions) {
    const Case cases[] = {
        {"return select('#', 'a', 'b', 'c')", "#196608"},
        {"return select(-1, 'a', 'b', 'c')", "c"},
        {"return tonumber('ff', 16)", "#255"},
        {"return tonumber('12')", "#786432"},
        {"return tonumber('z', 36)", "#35"},
        {"return tonumber('8', 8)", "nil"},
        {"return tonumber(' -10 ', 16)", "#-16"},
        {"return tonumber('1x', 10)", "nil"},
        {"return rawlen({1, 2, 3}), rawlen('abcd')", "#3,#4"},
        {"local s = '' for i, v in ipairs({10, 20, nil, 40}) do s = s .. i .. '=' .. v .. ' ' end return s",
         "1=10 2=20 "},
        {"local n = 0 for i in ipairs(setmetatable({}, {__ipairs = function(t) return function(_, i) if i < 3 then return i + 1 end end, t, 0 end})) do n = n + 1 end return n",
         "#196608"},
        {"local a, b = collectgarbage('count') return type(a), type(b), a > 0", "number,number,true"},
        {"return collectgarbage('isrunning')", "true"},
        // A step reports whether it finished a cycle: a small one right after a collection
        // does not, a large one does, and small ones get there in the end.
        {"collectgarbage() return collectgarbage('step', 0), collectgarbage('step', 30000)", "false,true"},
        {"collectgarbage() local n = 1 while not collectgarbage('step', 0) do n = n + 1 end return n > 2", "true"},
        {"return collectgarbage()", "#0"},
    };
    RUN_CASES(cases);
}

// Messages raised from script code carry the "t:0:" place. pcall(error, 'x', 0) shows level 0
// adding none, and load hands its failure back as nil and a message instead of raising, so those
// cases have no "error: " in front. The last case feeds load its source in pieces, 'return ', '4'
// and '2', until the reader returns nil; they must join into return 42.
TEST(StdlibBase, ErrorsAndProtectedCalls) {
    const Case cases[] = {
        {"return select(0, 'a')", "error: t:0: bad argument #1 to 'select' (index out of range)"},
        {"return collectgarbage('bogus')", "error: t:0: bad argument #1 to 'collectgarbage' (invalid option 'bogus')"},
        {"return tonumber('1', 1)", "error: t:0: bad argument #2 to 'tonumber' (base out of range)"},
        {"return tonumber(1, 10)", "error: t:0: bad argument #1 to 'tonumber' (string expected, got number)"},
        {"return tonumber()", "error: t:0: bad argument #1 to 'tonumber' (value expected)"},
        {"return rawlen(1)", "error: t:0: bad argument #1 to 'rawlen' (table or string expected)"},
        {"return rawget({})", "error: t:0: bad argument #2 to 'rawget' (value expected)"},
        {"return xpcall(print)", "error: t:0: bad argument #2 to 'xpcall' (value expected)"},
        {"return pcall(error, 'x', 0)", "false,x"},
        {"return pcall(error)", "false,nil"},
        {"return xpcall(error, function(m) return 'h:' .. m end, 'e', 0)", "false,h:e"},
        {"local t = {} return select(2, pcall(error, t)) == t", "true"},
        {"return print(setmetatable({}, {__tostring = function() return {} end}))",
         "error: t:0: 'tostring' must return a string to 'print'"},
        {"return load(function() return {} end)", "nil,t:0: reader function must return a string"},
        {"return load('x = ', 'name')", "nil,[string \"name\"]:0: unexpected symbol near <eof>"},
        {"return load('return ...', 'c', 'b')", "nil,attempt to load a text chunk (mode is 'b')"},
        {"return load('return y', 'c', 't', {y = 'env'})()", "env"},
        {"local p = {'return ', '4', '2'} local i = 0 return load(function() i = i + 1 return p[i] end)() == 42",
         "true"},
    };
    RUN_CASES(cases);
}

// type's names and tostring's booleans are remembered strings: after full collections have
// freed them (nothing else holds them), the next calls still give the right text.
TEST(StdlibBase, TypeNamesAndBooleansOutliveCollections) {
    Std s;
    // The expected words are put together from halves, such as 'num' .. 'ber', because a whole
    // word written in the script would be one of its constants and keep that string alive through
    // the collections. The test would then no longer reach the case of a freed string.
    const char *code = "local out = {} "
                       "for round = 1, 3 do "
                       "  out[#out + 1] = table.concat({type(1), type(nil), type(true), type(print), type({}), "
                       "    type(coroutine.create(print)), tostring(true), tostring(false)}, ' ') "
                       "  collectgarbage() collectgarbage() "
                       "end "
                       "return out[1] == out[3] and out[2] == out[3], #out[3], out[3] == table.concat({'num' .. 'ber', "
                       "  'n' .. 'il', 'boo' .. 'lean', 'func' .. 'tion', 'ta' .. 'ble', 'thr' .. 'ead', "
                       "  'tr' .. 'ue', 'fa' .. 'lse'}, ' ')";
    // The middle value is the length of the joined text as an ordinary number. The eight words
    // have 6+3+7+8+5+6+4+5 = 44 letters and seven spaces between them, 51 in all, and 51 * 65536 =
    // 3342336.
    EXPECT_EQ(s.run(code), "true,#3342336,true");
}

TEST(StdlibBase, SelectWritesItsTraceLineFirst) {
    Std s;
    // The capture has to start before the script runs, and reading it ends it. The line counts
    // four arguments, the index 2 and the three strings, and then gives the index. It goes to
    // standard output, so a program that prints through this library shows it as well.
    testing::internal::CaptureStdout();
    std::string r = s.run("return select(2, 'a', 'b', 'c')");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "n: 4 i:2\n");
    EXPECT_EQ(r, "b,c");
}

TEST(StdlibBase, ErrorLevelPutsTheRawLineInThePlace) {
    Std s;
    zento_runtime_line = 0;
    EXPECT_EQ(s.run("\n\nerror('boom')"), "error: t:0: boom");
    EXPECT_EQ(zento_runtime_line, 3);
    // Level 2 blames the caller of f. The place is still the chunk's name with a 0, so the text
    // does not tell the levels apart here.
    EXPECT_EQ(s.run("local function f() error('up', 2) end\nf()"), "error: t:0: up");
}

TEST(StdlibBase, DofileAndLoadfileReadFiles) {
    char path[] = "/tmp/zn_stdlib_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char body[] = "local a = ... return 'ran', a\n";
    // sizeof counts the closing NUL of the array, so one less is written to keep that byte out of
    // the script. The descriptor is closed before the library opens the file by its name.
    ASSERT_EQ(write(fd, body, sizeof body - 1), (ssize_t)(sizeof body - 1));
    close(fd);
    Std s;
    std::string p = path;
    // dofile passes the chunk no arguments, so its ... is empty and a is nil. loadfile returns the
    // function uncalled, and the 'x' given to it on the next line arrives as a.
    EXPECT_EQ(s.run("return dofile('" + p + "')"), "ran,nil");
    EXPECT_EQ(s.run("return loadfile('" + p + "')('x')"), "ran,x");
    unlink(path);
    // With the file gone the two differ in how they fail: loadfile returns nil and the message,
    // dofile raises it. The second check uses rfind from position 0, which asks whether the text
    // begins with the given prefix and leaves its end open.
    EXPECT_EQ(s.run("return loadfile('" + p + "')"), "nil,cannot open " + p + ": No such file or directory");
    EXPECT_EQ(s.run("return dofile('" + p + "')").rfind("error: cannot open " + p, 0), 0u);
}

TEST(StdlibString, RawResultsAndFormat) {
    // The integer and float formats print the raw bits: 1 gives 65536 for %d, 10000 for %x and
    // 200000 for %o, and -1 gives 4294967296 - 65536 = 4294901760 for %u. %s and %c use the value
    // itself, so 65.7 is "A". len, byte, find and gsub's count return raw integers, while the #
    // operator gives an ordinary number. In the rep case 90000 characters 30000 times over is
    // 2,700,000,000, more than a signed 32-bit size can hold.
    const Case cases[] = {
        {"return string.format('%d', 1)", "65536"},
        {"return string.format('%d|%i', 0.5, -1)", "32768|-65536"},
        {"return string.format('%d|%d|%d|%d', 0, -32768, 1.25, -0.5)", "0|-2147483648|81920|-32768"},
        {"return #string.format('%s|', 'a\\0bc')", "#131072"},  // %s stops at a NUL
        {"return string.format('%s|%s|%s', 12, -0.5, 'x')", "12|-0.5|x"},
        {"return string.format('%x|%X|%o|%u', 1, 255, 1, -1)", "10000|FF0000|200000|4294901760"},
        {"return string.format('%f', 1)", "65536.000000"},
        {"return string.format('%5.2s|', 'abc')", "   ab|"},
        {"return string.format('%c', 65.7)", "A"},
        {"return string.format('%q', 'a\\0b\\0001\\n\"\\\\')", "\"a\\0b\\0001\\\n\\\"\\\\\""},
        {"return string.format('%s|%s', 1.5, nil)", "1.5|nil"},
        {"return #string.format('%s', string.rep('x', 300))", "#19660800"},
        {"return string.format('%%')", "%"},
        {"return string.format('%123d', 1)", "error: t:0: invalid format (width or precision too long)"},
        {"return string.format('%1.123f', 1)", "error: t:0: invalid format (width or precision too long)"},
        {"return string.format('%------d', 1)", "error: t:0: invalid format (repeated flags)"},
        {"return string.format('%a', 1)", "error: t:0: invalid option '%a' to 'format'"},
        {"return string.format('%d')", "error: t:0: bad argument #2 to 'format' (no value)"},
        {"return string.len('abc')", "#3"},
        {"return string.byte('A'), string.byte('abc', 2, -1)", "#65,#98,#99"},
        {"return string.byte('abc', 5)", ""},
        {"return string.char(72, 105.9)", "Hi"},
        {"return string.char(256)", "error: t:0: bad argument #1 to 'char' (value out of range)"},
        {"return string.char(-1)", "error: t:0: bad argument #1 to 'char' (value out of range)"},
        {"return string.char(65, {})", "error: t:0: bad argument #2 to 'char' (number expected, got table)"},
        {"return #string.char(), rawequal(string.char(97), 'a'), string.byte(string.char(0, 255, 65.99, -0.0), 1, 4)",
         "#0,true,#0,#255,#65,#0"},
        {"return string.char('65', 66), string.char(65, 66, 67, 68, 69, 70, 71, 72), "
         "string.char(65, 66, 67, 68, 69, 70, 71, 72, 73)",
         "AB,ABCDEFGH,ABCDEFGHI"},
        {"return string.find('hello', 'l+')", "#3,#4"},
        {"return string.find('a.b', '.', 1, true)", "#2,#2"},
        {"return string.find('abc', 'b', 10)", "nil"},
        {"return string.match('hello', '()ll()')", "#3,#5"},
        {"return string.gsub('hello', 'l', 'L')", "heLLo,#2"},
        {"return string.gsub('abc', '%w', '%0%0', 2)", "aabbc,#2"},
        {"return string.rep('ab', 3, ',')", "ab,ab,ab"},
        {"return string.rep('ab', 0)", ""},
        {"local s = string.rep('x', 30000) s = s .. s .. s return string.rep(s, 30000)",
         "error: t:0: resulting string too large"},
        {"return ('abc'):upper()", "ABC"},
        {"local s = '' for w in string.gmatch('one two', '%a+') do s = s .. '[' .. w .. ']' end return s",
         "[one][two]"},
        {"local n = 0 for a in string.gmatch('abc', '') do n = n + 1 end return n", "#262144"},
        {"return string.sub('hello', 2, 3)", "el"},
        // Offsets past 32767 have no whole number; the iteration must still walk the subject.
        {"local n = 0 for w in string.gmatch(string.rep('ab ', 14000) .. 'end', '%a+') do n = n + 1 last = w end "
         "return n, last",
         "#917569536,end"},
    };
    RUN_CASES(cases);
}

// byte's usual call (a string and numbers or nils on the stack) against the API's way (the
// places given as strings): every pair of places, the defaults, extra arguments and errors.
TEST(StdlibString, ByteOnTheStackAsThroughTheApi) {
    // bad counts the disagreements, so 0 means both ways gave the same bytes for the 15 * 15 pairs
    // from -7 to 7 on each subject. The fractions check rounding: i = -1 plus 0.5 is -0.5 and must
    // still read as place -1, so places round down and not toward zero. The last subject holds the
    // bytes 255 and 0 and the letter x, which shows that neither a high byte nor a NUL ends the
    // string early.
    Std s;
    EXPECT_EQ(
        s.run("local function all(...) return table.concat({...}, ',') end local bad = 0 "
              "for _, t in ipairs({'hello', '', 'a', '\\255\\0x'}) do "
              "  for i = -7, 7 do for j = -7, 7 do "
              "    if all(string.byte(t, i, j)) ~= all(string.byte(t, '' .. i, '' .. j)) then bad = bad + 1 end "
              "    if all(t:byte(i + 0.5, j + 0.75)) ~= all(string.byte(t, '' .. i, '' .. j)) then bad = bad + 1 end "
              "  end "
              "  if all(string.byte(t, i)) ~= all(string.byte(t, '' .. i, '' .. i)) then bad = bad + 1 end "
              "  if all(string.byte(t, i, nil)) ~= all(string.byte(t, '' .. i)) then bad = bad + 1 end "
              "  if all(string.byte(t, nil, i)) ~= all(string.byte(t, '1', '' .. i)) then bad = bad + 1 end "
              "  end "
              "  if all(string.byte(t)) ~= all(string.byte(t, '1')) then bad = bad + 1 end "
              "  if all(string.byte(t, 1, 2, 'x')) ~= all(string.byte(t, '1', '2')) then bad = bad + 1 end "
              "end "
              "return bad, all(string.byte(123, 1, 3)) == all(string.byte('123', 1, 3))"),
        "#0,true");
    // Here pcall calls byte directly, with no script function in between. The messages therefore
    // have no "t:0:" in front and name the function string.byte, where a call from script code
    // gives the short name.
    const Case cases[] = {
        {"return pcall(string.byte)", "false,bad argument #1 to 'string.byte' (string expected, got no value)"},
        {"return pcall(string.byte, 'a', {})", "false,bad argument #2 to 'string.byte' (number expected, got table)"},
        {"return pcall(string.byte, 'a', 1, {})",
         "false,bad argument #3 to 'string.byte' (number expected, got table)"},
        {"return pcall(string.byte, {}, 1)", "false,bad argument #1 to 'string.byte' (string expected, got table)"},
    };
    RUN_CASES(cases);
}

// tostring and format's %s take a string or number as it is while its type has no
// __tostring, and call the field as soon as the string or number metatable has one.
TEST(StdlibString, TostringOfStringsAndNumbersFollowsTheirMetatables) {
    // These cases change metatables shared by all strings or all numbers and take the change back
    // before returning. In the long loop __tostring appears after i = 1500. Up to there each round
    // adds 1 + 2 * digits, 11286 in all; later tostring gives the one letter S and the number,
    // whose type has no such field, still gives four digits, so 1500 rounds add 5 each. 11286 +
    // 7500 = 18786, times 65536 is 1231159296.
    const Case cases[] = {
        {"return tostring('x'), tostring(5), string.format('%s|%s|%5s', 'a', 1.5, 'b')", "x,5,a|1.5|    b"},
        {"getmetatable('').__tostring = function(s) return '<' .. #s .. '>' end "
         "local a, b, c = tostring('abc'), string.format('%s', 'ab'), tostring(7) "
         "getmetatable('').__tostring = nil return a, b, c, tostring('abc')",
         "<3>,<2>,7,abc"},
        {"debug.setmetatable(0, {__tostring = function(n) return 'n' end}) "
         "local a, b, c = tostring(3), string.format('%s', 4), tostring('q') debug.setmetatable(0, {}) "
         "local d = tostring(3) debug.setmetatable(0, nil) return a, b, c, d",
         "n,n,q,3"},
        {"local n = 0 for i = 1, 3000 do "
         "  n = n + #(tostring('k' .. i) .. string.format('%s', i)) "
         "  if i % 7 == 0 then collectgarbage('step', 1) end "
         "  if i == 1500 then getmetatable('').__tostring = function(s) return 'S' end end "
         "end getmetatable('').__tostring = nil return n, tostring(true), tostring(nil)",
         "#1231159296,true,nil"},
    };
    RUN_CASES(cases);
}

TEST(StdlibString, PatternErrors) {
    // match runs 'a)' as a pattern and fails on a close with no open capture, but find sees no
    // special character in it and searches for the plain text, so it answers 1 and 2. In gsub, %1
    // without any capture stands for the whole match. Thirty-three opening brackets go one past
    // Lua's limit of 32 captures, and the row of 'a?' items drives the matcher's recursion past
    // its depth limit.
    const Case cases[] = {
        {"return string.find('a', '%')", "error: t:0: malformed pattern (ends with '%')"},
        {"return string.find('a', '[a')", "error: t:0: malformed pattern (missing ']')"},
        {"return string.find('a', '%f')", "error: t:0: missing '[' after '%f' in pattern"},
        {"return string.find('a', '%b')", "error: t:0: malformed pattern (missing arguments to '%b')"},
        {"return string.match('a', 'a)')", "error: t:0: invalid pattern capture"},
        {"return string.find('a)', 'a)')", "#1,#2"},
        {"return string.find('a', '%1')", "error: t:0: invalid capture index %0"},
        {"return string.find('a', '(a')", "error: t:0: unfinished capture"},
        {"return string.gsub('a', 'a', '%1')", "a,#1"},
        {"return string.gsub('a', '(a)', '%2')", "error: t:0: invalid capture index"},
        {"return string.gsub('a', 'a', '%x')", "error: t:0: invalid use of '%' in replacement string"},
        {"return string.gsub('a', 'a', function() return {} end)", "error: t:0: invalid replacement value (a table)"},
        {"return string.gsub('a', 'a', true)",
         "error: t:0: bad argument #3 to 'gsub' (string/function/table expected)"},
        {"return string.find('a', string.rep('(', 33))", "error: t:0: too many captures"},
        {"return string.find(string.rep('a', 300), string.rep('a?', 300) .. string.rep('a', 300))",
         "error: t:0: pattern too complex"},
    };
    RUN_CASES(cases);
}

TEST(StdlibString, StringsShareTheLibraryAsTheirMetatable) {
    Std s;
    EXPECT_EQ(s.run("return getmetatable('').__index == string"), "true");
    // A dumped function must come back through load as a working function. print is native and has
    // no bytecode to write, so the next line expects an error.
    EXPECT_EQ(s.run("local f = load(string.dump(function(a) return a .. '!' end)) return f('hi')"), "hi!");
    EXPECT_EQ(s.run("return string.dump(print)"), "error: t:0: unable to dump given function");
}

TEST(StdlibTable, MainPathsAndMessages) {
    // Elements are ordinary numbers, so a length of 40 reads 40 * 65536 = 2621440, but the n of
    // table.pack is raw. Removing at one past the end is allowed and gives nil, as remove({}, 1)
    // shows, while place 5 of two elements is an error. unpack({1}, 3, 2) has an empty range and
    // returns nothing. The comparison error from sort has no "t:0:", because the comparing is done
    // by native code.
    const Case cases[] = {
        {"return table.concat({1, 2, 3}, '-')", "1-2-3"},
        {"return table.concat({'a', 'b', 'c'}, ',', 2)", "b,c"},
        {"return table.concat({1, {}, 3})", "error: t:0: invalid value (table) at index 0 in table for 'concat'"},
        {"return table.concat({'a', 'b', true, 'd'}, ',')",
         "error: t:0: invalid value (boolean) at index 0 in table for 'concat'"},
        {"return table.concat({'a', 'b'}, ',', 1, 3)",
         "error: t:0: invalid value (nil) at index 0 in table for 'concat'"},
        {"local t = {1, 2} table.insert(t, 5, 1)", "error: t:0: bad argument #2 to 'insert' (position out of bounds)"},
        {"table.insert({}, 1, 2, 3)", "error: t:0: wrong number of arguments to 'insert'"},
        {"local t = {1, 2} table.insert(t, 3) table.insert(t, 1, 0) return table.concat(t, ',')", "0,1,2,3"},
        // Past the array part the element must still be found under its whole-number key.
        {"local t = {} t[1] = 1 for i = 2, 40 do table.insert(t, i) end return #t, t[40]", "#2621440,#2621440"},
        {"local t = {1, 2, 3} return table.remove(t), table.remove(t, 1), #t, t[1]", "#196608,#65536,#65536,#131072"},
        {"return table.remove({}), table.remove({}, 1)", "nil,nil"},
        {"return table.remove({1, 2}, 5)", "error: t:0: bad argument #1 to 'remove' (position out of bounds)"},
        {"local p = table.pack('a', nil, 'c') return p.n, p[1], p[3]", "#3,a,c"},
        {"return table.unpack({1, 2, 3}, 2)", "#131072,#196608"},
        {"return table.unpack({1}, 3, 2)", ""},
        {"local t = {3, 1, 2} table.sort(t) return table.concat(t)", "123"},
        {"local t = {3, 1, 2} table.sort(t, function(a, b) return a > b end) return table.concat(t)", "321"},
        {"table.sort({3, 1, 2}, 1)", "error: t:0: bad argument #2 to 'sort' (function expected, got number)"},
        {"local t = {} for i = 1, 20 do t[i] = 1 end table.sort(t, function() return true end)",
         "error: t:0: invalid order function for sorting"},
        {"table.sort({1, 'x'})", "error: attempt to compare string with number"},
        // The comparator puts a string in sort's table slot: no table to go on with.
        {"table.sort({3, 2, 1}, function(a, b) debug.setlocal(2, 1, 'x') return a < b end)",
         "error: t:0: bad argument #1 to 'sort' (table expected, got string)"},
    };
    RUN_CASES(cases);
}

// Front inserts and removes move the elements raw, one by one where the array part ends and
// as a block inside it: every size, position and layout of the parts (a constructor's exact
// array part, one grown by stores, elements wholly in the hash part, an array part with room)
// against the same moves made with rawget and rawset, and after a full collection.
TEST(StdlibTable, InsertAndRemoveMoveLikeRawStoresWhateverTheLayout) {
    // make builds n strings in one of four layouts: 1 stores upward, 2 stores downward from n, 3
    // starts from sixteen nils to leave room, and 4 loads a constructor written out for exactly n
    // items. t goes through the library and r through the plain loop. The inserted value is a new
    // table that nothing but t holds, so a move that hides it from the collector shows after
    // collectgarbage. It is then replaced by 'v' to let both sides be compared as text, one place
    // past the end included.
    Std s;
    const char *code = R"(
    local function make(n, how)
      local t
      if how == 1 then
        t = {} for i = 1, n do t[i] = 's' .. i end
      elseif how == 2 then
        t = {} for i = n, 1, -1 do t[i] = 's' .. i end
      elseif how == 3 then
        t = {nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil}
        for i = 1, n do t[i] = 's' .. i end
      else
        local src = 'return {' for i = 1, n do src = src .. "'s" .. i .. "'," end
        t = load(src .. '}')()
      end
      return t
    end
    local function text(t, n)
      local parts = {}
      for i = 1, n do parts[i] = tostring(rawget(t, i)) end
      return table.concat(parts, ',')
    end
    for how = 1, 4 do
      for n = 0, 20 do
        for pos = 1, n + 1 do
          local t, r = make(n, how), make(n, how)
          table.insert(t, pos, {pos})
          local v = {pos}
          for i = n, pos, -1 do rawset(r, i + 1, rawget(r, i)) end
          rawset(r, pos, 'v')
          collectgarbage()
          if #t ~= n + 1 or t[pos][1] ~= pos then return 'insert ' .. how .. ' ' .. n .. ' ' .. pos end
          t[pos] = 'v'
          if text(t, n + 2) ~= text(r, n + 2) then return 'insert ' .. how .. ' ' .. n .. ' ' .. pos .. ': ' .. text(t, n + 2) end
          t, r = make(n, how), make(n, how)
          local got = table.remove(t, pos)
          local want = rawget(r, pos)
          for i = pos, n do rawset(r, i, rawget(r, i + 1)) end
          collectgarbage()
          if got ~= want or text(t, n + 1) ~= text(r, n + 1) or #t ~= (pos <= n and n - 1 or n) then
            return 'remove ' .. how .. ' ' .. n .. ' ' .. pos .. ': ' .. text(t, n + 1)
          end
        end
      end
    end
    return 'ok'
  )";
    // The script stops at the first difference and returns the operation, layout, size and place,
    // so the failure text is enough to repeat it. The loops make 4 * 231 = 924 combinations. Place
    // n + 1 is among them: there insert appends, and remove must return nil and leave the length
    // at n.
    EXPECT_EQ(s.run(code), "ok");
}

TEST(StdlibMath, RawValuesAsNumbers) {
    // Many functions here work on the raw bits as an integer. sqrt(4) takes the root of 262144 and
    // gives 512, log(1) is the natural logarithm of 65536 cut to 11, and frexp(1) finds 0.5 *
    // 2^17, whose mantissa is cut to 0. floor and ceil give 1.5 back unchanged. In the log cases r
    // is the smallest number, one raw bit, so 2 * r is the raw base 2 and the answer is 16.
    // abs(-32768) has no positive counterpart and stays as it is.
    const Case cases[] = {
        {"return math.floor(1.5), math.ceil(1.5)", "#98304,#98304"},
        {"return math.fmod(5.5, 2), math.fmod(-5.5, 2)", "#98304,#-98304"},
        {"return math.fmod(1, 0)", "#-2147483648"},
        {"return math.max(1, 3, 2), math.min(1, -3, 2)", "#196608,#-196608"},
        {"return math.abs(-1.5), math.abs(-32768)", "#98304,#-2147483648"},
        {"return math.random(), math.random(3, 7), math.random(5)", "#0,#196608,#1"},
        {"return math.random(0)", "error: t:0: bad argument #1 to 'random' (interval is empty)"},
        {"return math.random(7, 3)", "error: t:0: bad argument #2 to 'random' (interval is empty)"},
        {"return math.random(1, 2, 3)", "error: t:0: wrong number of arguments"},
        {"return math.sqrt(4), math.sin(1), math.exp(0)", "#512,#0,#1"},
        {"return math.pi, math.huge", "#3,#32766"},
        {"return math.deg(1), math.rad(1)", "#0,#0"},
        {"return math.ldexp(1, 2), math.ldexp(1, 20)", "#262144,#-2147483648"},
        {"return math.frexp(1)", "#0,#17"},
        {"return math.modf(2.5)", "#163840,#0"},
        {"local r = 1 / 16384 / 4 return math.log(1), math.log(1, 2 * r), math.log(1000, 10 * r)", "#11,#16,#7"},
        {"return math.pow(2, 0)", "#1"},
        {"return math.max()", "error: t:0: bad argument #1 to 'max' (number expected, got no value)"},
    };
    RUN_CASES(cases);
}

TEST(StdlibBit32, ResultsKeepTheirLowSixteenBits) {
    // The operations work on 32-bit integers and the result is shifted up by 16, which drops its
    // upper half. band(12, 10) is 8, or 524288 raw; lshift(1, 15) reaches the sign bit and reads
    // as -2147483648, and lshift(1, 16) falls off and leaves 0. rrotate(1, 1) sets bit 31 alone
    // and so gives 0 as well. Negative arguments extend to the full width: -1 shifted right by 28
    // is 15. A negative shift goes the other way.
    const Case cases[] = {
        {"return bit32.band(12, 10), bit32.bor(12, 10), bit32.bxor(12, 10)", "#524288,#917504,#393216"},
        {"return bit32.bnot(0)", "#-65536"},
        {"return bit32.lshift(1, 15), bit32.lshift(1, 16)", "#-2147483648,#0"},
        {"return bit32.rshift(-1, 28), bit32.rshift(1, -3), bit32.lshift(1, 40)", "#983040,#524288,#0"},
        {"return bit32.arshift(-16, 2), bit32.arshift(-1, 40), bit32.arshift(16, 2)", "#-262144,#-65536,#262144"},
        {"return bit32.extract(5, 0, 2), bit32.extract(0xF0, 4, 4)", "#65536,#983040"},
        {"return bit32.replace(0, 7, 2, 3)", "#1835008"},
        {"return bit32.lrotate(1, 33), bit32.rrotate(1, 1)", "#131072,#0"},
        {"return bit32.btest(12, 3), bit32.btest()", "false,true"},
        {"return bit32.band(), bit32.bor()", "#-65536,#0"},
        {"return bit32.band(2.9, 3)", "#131072"},
        {"return bit32.extract(1, -1)", "error: t:0: bad argument #2 to 'extract' (field cannot be negative)"},
        {"return bit32.extract(1, 0, 0)", "error: t:0: bad argument #3 to 'extract' (width must be positive)"},
        {"return bit32.extract(1, 30, 4)", "error: t:0: trying to access non-existent bits"},
        {"return bit32.extract(1, 32767, 32767)", "error: t:0: trying to access non-existent bits"},
        {"return bit32.lshift(1, -32768), bit32.rshift(1, -32768)", "#0,#0"},
    };
    RUN_CASES(cases);
}

TEST(StdlibOs, TimesDatesAndFiles) {
    // Times are seconds in the raw bits: 1.318359375 * 65536 = 86400, one day after the epoch.
    // Table fields passed to os.time are ordinary numbers, but those os.date returns are raw, so
    // they cannot be handed back unchanged. An hour left out counts as 12. The cases with '!' use
    // UTC and do not depend on the machine's time zone; the others go out and back through local
    // time.
    const Case cases[] = {
        {"return os.time({day = 1, month = 1})", "error: t:0: field 'year' missing in date table"},
        {"return os.date('!%Y-%m-%d %H:%M:%S', 1.318359375)", "1970-01-02 00:00:00"},
        {"return os.date('!%Q', 0)", "error: t:0: bad argument #1 to 'date' (invalid conversion specifier '%Q')"},
        {"local t = os.date('!*t', 0) return t.year, t.month, t.day, t.wday, t.yday, t.isdst",
         "#1970,#1,#1,#5,#1,false"},
        {"return os.date('%Y-%m-%d %H', os.time({year = 2020, month = 1, day = 2}))", "2020-01-02 12"},
        // The fields are unshifted: the year's raw bits are the year.
        {"return os.date('*t', os.time({year = 2021, month = 7, day = 1})).year", "#2021"},
        {"local r = 1 / 16384 / 4 return os.difftime(30 * r, 10 * r)", "#20"},
        {"return os.execute()", "false"},
        {"return os.execute('echo hi')",
         "error: t:0: os.execute is not available: commands are not run through a shell"},
        {"return os.getenv('ZN_STDLIB_SURELY_UNSET')", "nil"},
        {"return os.setlocale('C'), os.setlocale(nil, 'numeric')", "C,C"},
        {"return os.setlocale('C', 'bogus')", "error: t:0: bad argument #2 to 'setlocale' (invalid option 'bogus')"},
        {"return type(os.clock())", "number"},
    };
    RUN_CASES(cases);
    // Now, as the platform's clock gives it (either year when the call straddles New Year).
    time_t now = time(nullptr);
    struct tm before, after;
    localtime_r(&now, &before);
    // The year is read between the two samples of the clock, so it must equal one of them even if
    // the year turns in the middle. The temporary Std lives until the end of this statement, and
    // got is a copy that outlasts it.
    std::string got = Std().run("return os.date('*t', os.time()).year");
    now = time(nullptr);
    localtime_r(&now, &after);
    // tm_year counts from 1900, hence the addition. The "#" with the plain year again expects raw
    // bits.
    EXPECT_TRUE(got == "#" + std::to_string(before.tm_year + 1900) || got == "#" + std::to_string(after.tm_year + 1900))
        << got;
    Std s;
    setenv("ZN_STDLIB_VAR", "value", 1);
    EXPECT_EQ(s.run("return os.getenv('ZN_STDLIB_VAR')"), "value");
    unsetenv("ZN_STDLIB_VAR");
    std::string name = s.run("return os.tmpname()");
    // This one is an ASSERT because the name goes into the rename and remove calls below; with any
    // other text in it the test stops before touching a file.
    ASSERT_EQ(name.rfind("/tmp/lua_", 0), 0u) << name;
    // tmpname does not just choose a name, it leaves an existing file behind. The rename and
    // remove that follow therefore work on a real file and also clean it up.
    EXPECT_EQ(access(name.c_str(), F_OK), 0);
    EXPECT_EQ(s.run("return os.rename('" + name + "', '" + name + ".b')"), "true");
    EXPECT_EQ(s.run("return os.remove('" + name + ".b')"), "true");
    // Removing the file a second time must fail with three results: nil, a message that begins
    // with the path, and the system's error number, 2 for a file that does not exist, in raw bits.
    std::string r = s.run("return os.remove('" + name + ".b')");
    EXPECT_EQ(r.rfind("nil," + name + ".b: No such file or directory,#2", 0), 0u) << r;
}

TEST(StdlibCoroutine, WrapYieldRunning) {
    // g(1) starts the body and receives 1 + 1 from the yield; g(10) makes that yield return 10,
    // and the body returns 20, 1310720 raw. wrap passes errors on to its caller and puts a place
    // before a string, so 'in' carries "t:0:" twice, once from error and once from wrap. An error
    // that is a table goes through untouched.
    const Case cases[] = {
        {"local g = coroutine.wrap(function(a) local b = coroutine.yield(a + 1) return b * 2 end) return g(1), g(10)",
         "#131072,#1310720"},
        {"local g = coroutine.wrap(function() error('in') end) return g()", "error: t:0: t:0: in"},
        {"local g = coroutine.wrap(function() end) g() return g()",
         "error: t:0: corolib: cannot resume dead coroutine"},
        {"local g = coroutine.wrap(function() error({}, 0) end) return pcall(g)", "false,table"},
        {"return coroutine.yield()", "error: attempt to yield from outside a coroutine"},
        {"local co, main = coroutine.running() return type(co), main", "thread,true"},
        {"return coroutine.wrap(function() return select(2, coroutine.running()) end)()", "false"},
        {"return coroutine.wrap(1)", "error: t:0: bad argument #1 to 'wrap' (function expected, got number)"},
        {"local co = coroutine.create(function(...) coroutine.yield(...) end) return coroutine.resume(co, 1, 2)",
         "true,#65536,#131072"},
    };
    RUN_CASES(cases);
}

static int count_hook_calls;
// Installed with lua_sethook and not through debug.sethook. HooksThroughTheHookTable needs it as a
// hook function other than the library's own, which debug.gethook can only describe and not
// return.
static void external_hook(lua_State *, lua_Debug *) { count_hook_calls++; }

TEST(StdlibDebug, InfoLocalsUpvalues) {
    const Case cases[] = {
        {"\n\n\n\nlocal i = debug.getinfo(1) return i.currentline, i.what, i.short_src", "#5,main,t"},
        {"local function f(a, b, ...) end local i = debug.getinfo(f, 'u') return i.nparams, i.isvararg, i.nups",
         "#2,true,#0"},
        {"local i = debug.getinfo(print, 'S') return i.what, i.short_src", "C,[C]"},
        {"return debug.getinfo(50)", "nil"},
        {"return debug.getinfo('x')", "error: t:0: bad argument #1 to 'getinfo' (function or level expected)"},
        {"return debug.getinfo(1, 'q')", "error: t:0: bad argument #2 to 'getinfo' (invalid option)"},
        {"local function f() end local t = debug.getinfo(f, 'fL') return t.func == f, type(t.activelines)",
         "true,table"},
        {"local x = 'vx' return debug.getlocal(1, 1)", "x,vx"},
        {"return debug.getlocal(function(p, q) end, 2)", "q"},
        {"return debug.getlocal(50, 1)", "error: t:0: bad argument #1 to 'getlocal' (level out of range)"},
        {"local x = 1 debug.setlocal(1, 1, 'changed') return x", "changed"},
        {"local x = 1 return debug.setlocal(1, 1)", "error: t:0: bad argument #3 to 'setlocal' (value expected)"},
        {"local up = 'u' local function f() return up end return debug.getupvalue(f, 1)", "up,u"},
        {"local up = 'u' local function f() return up end debug.setupvalue(f, 1, 'v') return f()", "v"},
        {"local function f() end return debug.getupvalue(f, 3)", ""},
        {"local a, b = 1, 2 local function f() return a end local function g() return b end "
         "debug.upvaluejoin(f, 1, g, 1) return f(), debug.upvalueid(f, 1) == debug.upvalueid(g, 1)",
         "#131072,true"},
        {"local function f() end return debug.upvalueid(f, 1)",
         "error: t:0: bad argument #2 to 'upvalueid' (invalid upvalue index)"},
        {"local a = 1 local function f() return a end return debug.upvaluejoin(f, 1, print, 1)",
         "error: t:0: bad argument #4 to 'upvaluejoin' (invalid upvalue index)"},
        {"return type(debug.getregistry()), debug.getregistry()[2] == _G", "table,true"},
        {"debug.setmetatable(1, {__index = {twice = function(n) return n * 2 end}}) local v = (4):twice() "
         "debug.setmetatable(1, nil) return v",
         "#524288"},
        {"return debug.getmetatable('').__index == string", "true"},
        {"return debug.setmetatable(1, 2)", "error: t:0: bad argument #2 to 'setmetatable' (nil or table expected)"},
        {"return debug.getuservalue(1)", "nil"},
        {"return debug.setuservalue(debug.upvalueid(function() return _ENV end, 1))",
         "error: t:0: bad argument #1 to 'setuservalue' (full userdata expected, got light userdata)"},
        {"return debug.traceback('msg', 1):sub(1, 20)", "msg\nstack traceback:"},
        // A thread as first argument moves the others one place on.
        {"local co = coroutine.create(function(a) local z = 'zz' coroutine.yield() end) coroutine.resume(co, 5) "
         "local n1, v1 = debug.getlocal(co, 1, 1) local n2, v2 = debug.getlocal(co, 1, 2) "
         "debug.setlocal(co, 1, 2, 'set') return n1, v1, n2, v2, select(2, debug.getlocal(co, 1, 2))",
         "a,#327680,z,zz,set"},
        {"local co = coroutine.create(function()\n\ncoroutine.yield() end) coroutine.resume(co) "
         "return debug.getinfo(co, 1, 'l').currentline, debug.getinfo(co, 5)",
         "#3,nil"},
        {"local co = coroutine.create(function() end) local f = function() end debug.sethook(co, f, 'l') "
         "local h, m = debug.gethook(co) return h == f, m, debug.gethook() == nil",
         "true,l,true"},
    };
    RUN_CASES(cases);
}

TEST(StdlibDebug, HooksThroughTheHookTable) {
    Std s;
    EXPECT_EQ(s.run("local lines = {}\n"
                    "debug.sethook(function(ev, line) lines[#lines + 1] = ev .. ':' .. (line * 16384) * 4 end, 'l')\n"
                    "local x = 1\n"
                    "debug.sethook()\n"
                    "return table.concat(lines, ' ')"),
              "line:3 line:4");
    // The count goes in as the ordinary number 5 and comes back raw. Each of these scripts removes
    // its hook before ending, because the state is reused and a hook left behind would run in the
    // next script.
    EXPECT_EQ(s.run("local f = function() end debug.sethook(f, 'cr', 5) local h, m, c = debug.gethook() "
                    "debug.sethook() return h == f, m, c"),
              "true,cr,#5");
    EXPECT_EQ(s.run("return debug.gethook()"), "nil,,#0");
    EXPECT_EQ(s.run("local t = {} debug.sethook(function(ev) t[ev] = true end, 'c') local _ = math.abs(1) "
                    "debug.sethook() return t.call"),
              "true");
    // A hook that is not this library's, such as the console's budget hook, reads as external.
    lua_sethook(s.L, external_hook, LUA_MASKCOUNT, 1024);
    // The mask comes back empty since a count hook has no letter in it; the period is the third
    // result, raw as before. The hook is taken off afterwards through the same native call that
    // set it.
    EXPECT_EQ(s.run("return debug.gethook()"), "external hook,,#1024");
    lua_sethook(s.L, NULL, 0, 0);
}

TEST(StdlibPackage, RequireSearchersAndPaths) {
    // One state serves the whole test, and later scripts build on earlier ones: the loaded mod,
    // the changed path and cpath, and at the end the searchers table that is taken away.
    Std s;
    EXPECT_EQ(s.run("package.preload.mod = function(n, extra) return {name = n} end return require('mod').name"),
              "mod");
    // The second require must return the value stored by the first run and not call the preload
    // function again, which would make a new table and fail the comparison.
    EXPECT_EQ(s.run("return require('mod') == package.loaded.mod"), "true");
    // A loader that returns nothing still has to mark its module as loaded, so require stores and
    // returns true.
    EXPECT_EQ(s.run("package.preload.none = function() end return require('none')"), "true");
    EXPECT_EQ(s.run("return package.loadlib('x.so', 'f')"),
              "nil,dynamic libraries not enabled; check your Lua installation,absent");
    EXPECT_EQ(s.run("return package.config"), "/\n;\n?\n!\n-\n");
    // Dots in the name become directory separators before it replaces the "?", and each template
    // between semicolons is tried in turn. The message lists the files tried, in that order.
    EXPECT_EQ(s.run("return package.searchpath('a.b', 'q/?.lua;r/?.x')"),
              "nil,\n\tno file 'q/a/b.lua'\n\tno file 'r/a/b.x'");
    // The message collects what each searcher tried: the preload field, the Lua path, the native
    // path, and last the native file of the root name, c/m.so, which could hold the submodule m.n.
    EXPECT_EQ(s.run("package.path = 'p/?.lua' package.cpath = 'c/?.so' return require('m.n')"),
              "error: t:0: module 'm.n' not found:\n\tno field package.preload['m.n']\n\tno file 'p/m/n.lua'"
              "\n\tno file 'c/m/n.so'\n\tno file 'c/m.so'");
    char dir[] = "/tmp/zn_pkg_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    FILE *f = fopen((d + "/good.lua").c_str(), "w");
    fputs("local name, file = ... return {name = name, file = file}\n", f);
    fclose(f);
    f = fopen((d + "/bad.lua").c_str(), "w");
    fputs("x = = 1\n", f);
    fclose(f);
    // require passes the chunk the module's name and the file it was found in, which the script
    // takes from its ... and returns for checking. Replacing the whole path keeps modules
    // installed on the machine out of the search.
    EXPECT_EQ(s.run("package.path = '" + d + "/?.lua' local m = require('good') return m.name, m.file"),
              "good," + d + "/good.lua");
    // A file that is found but does not compile must stop the search with a loading error that
    // names it, and not be reported as a module that was not found. The compiler's own text
    // follows the tab and is left unchecked.
    std::string r = s.run("return require('bad')");
    EXPECT_EQ(r.rfind("error: error loading module 'bad' from file '" + d + "/bad.lua':\n\t", 0), 0u) << r;
    // This has to be the last script in the state, since no new module can be required once the
    // searchers are gone. A name not used before is needed because a loaded one would be answered
    // from package.loaded.
    EXPECT_EQ(s.run("package.searchers = nil return require('other')"),
              "error: t:0: 'package.searchers' must be a table");
    // rmdir removes only an empty directory, so the two files go first.
    unlink((d + "/good.lua").c_str());
    unlink((d + "/bad.lua").c_str());
    rmdir(dir);
}

TEST(StdlibPackage, PathsComeFromTheEnvironment) {
    // The variable is read while the libraries are opened, so it must be set before the Std is
    // built, and unset before the second one below. The double semicolon marks where the default
    // path is put in.
    setenv("LUA_PATH_5_2", "a/?.lua;;", 1);
    {
        Std s;
        // The 30 characters are the 8 of "a/?.lua;" and the first 22 of the default path, enough
        // to show that the default follows the given template directly.
        EXPECT_EQ(s.run("return package.path:sub(1, 30)"), "a/?.lua;/usr/local/share/lua/5");
    }
    unsetenv("LUA_PATH_5_2");
    Std s;
    EXPECT_EQ(s.run("return package.path:sub(-7)"), "./?.lua");
    EXPECT_EQ(s.run("return package.cpath"), "/usr/local/lib/lua/5.2/?.so;/usr/local/lib/lua/5.2/loadall.so;./?.so");
}

TEST(StdlibOpen, NothingIsOpenedByTheOpenerAndIoIsAbsent) {
    // Made with lua_newstate and not with Std, whose libraries are already open and would hide
    // that luaL_openlibs adds none. Nothing owns this state, so the test closes it itself.
    lua_State *L = lua_newstate(engtest::plain_alloc, nullptr);
    luaL_openlibs(L);
    EXPECT_EQ(lua_gettop(L), 0);
    // The opener still creates the registry's _PRELOAD table, left empty or not; code that
    // registers preloaded modules can find it even when no library has been opened.
    lua_getfield(L, LUA_REGISTRYINDEX, "_PRELOAD");
    EXPECT_TRUE(lua_istable(L, -1));
    lua_pop(L, 1);
    for (const char *name : {"string", "table", "math", "print", "require", "io"}) {
        lua_getglobal(L, name);
        EXPECT_TRUE(lua_isnil(L, -1)) << name;
        lua_pop(L, 1);
    }
    // A return of 0 with the stack still empty means the function pushed no library table, so a
    // caller must not expect a value from it.
    EXPECT_EQ(luaopen_io(L), 0);
    EXPECT_EQ(lua_gettop(L), 0);
    lua_close(L);
    Std s;
    EXPECT_EQ(s.run("return io, _VERSION, _G == _G._G"), "nil,Lua 5.2,true");
}

TEST(StdlibOsDeathTest, ExitEndsTheProcessWithTheStatus) {
    // EXPECT_EXIT runs the block in a child process and fails if the block ends without exiting,
    // so an os.exit that returned would be noticed. The status is the whole number 3 and not its
    // raw bits. The empty pattern accepts anything on the error stream.
    EXPECT_EXIT(
        {
            Std s;
            s.run("os.exit(3)");
        },
        testing::ExitedWithCode(3), "");
    // A boolean stands for the usual statuses: false is failure, 1, and true in the next block is
    // success, 0.
    EXPECT_EXIT(
        {
            Std s;
            s.run("os.exit(false)");
        },
        testing::ExitedWithCode(1), "");
    // The second true asks os.exit to close the state before the process ends. The Std is on the
    // heap and is not deleted here, so this block does not close the same state again.
    EXPECT_EXIT(
        {
            Std *s = new Std;
            s->run("os.exit(true, true)");
        },
        testing::ExitedWithCode(0), "");
}
