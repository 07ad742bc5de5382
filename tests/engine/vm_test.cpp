// Interpreter loop: 16.16 arithmetic, loops, comparison, length, concatenation, indexing,
// runtime messages and the count hook that the CPU budget rests on.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "engine/lauxlib.h"
#include "engine/ldebug.h"
#include "engine/lobject.h"
#include "engine/lopcodes.h"
#include "engine/lstate.h"
#include "engine/lua.h"
#include "engine/lualib.h"
#include "tests/engine/eng_state.h"

using engtest::State;

struct Case {
    const char *code;
    const char *want;
};

TEST(Vm, ArithmeticLoopsAndConversions) {
    const Case cases[] = {
        {"return 32767 + 1", "-32768"},
        {"local x = -32768 return -x", "-32768"},
        {"local x = 200 return x * 200", "-25536"},
        {"local a, b = 7, 0 return a / b, -a / b, b / b", "32768,-32768,32768"},
        {"local a, b = -5, 3 return a % b, 5 % -3, 7 % 0", "1,2,7"},
        {"local n = 0 for i = 32765, 32767 do n = n + 1 end return n", "3"},
        {"local n = 0 for i = 32765, 32767.99998 do n = n + 1 end return n", "3"},
        {"local n = 0 for i = 32760, 32767.99998, 5 do n = n + 1 end return n", "2"},
        {"local n = 0 for i = 1, 3, 0 do n = n + 1 end return n", "0"},
        {"local n = 0 for i = 1, 0, 0 do n = n + 1 if n == 3 then break end end return n", "3"},
        {"local n = 0 for i = 0, -5, 0 do n = n + 1 end return n", "0"},
        {"local s = '' for i = '1', '3' do s = s .. i end return s", "123"},
        {"return #'abc', #{1, 2, 3}", "3,3"},
        {"local a, b = 1, 2 return a < b, -0.5 < 0.25", "true,true"},
        {"return '10' + 1, '0x10' + 0", "11,16"},
        {"local a, b = 3, 4 return a .. b, 1.5 .. 'x', 1 / 3 .. ''", "34,1.5x,0.3333"},
        {"local function g(...) return ... end "
         "local t = {g(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,"
         "31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,56,57,58,59,60)} "
         "return #t, t[51], t[60]",
         "60,51,60"},
        {"local i = 0 local t = setmetatable({}, {__index = function(t, k) i = i + 1 return k end}) return t[5], i",
         "5,1"},
        {"local x, y = 2, 0.5 return x ^ y == 1.41667, x ^ 15, 2 ^ 16", "false,-32768,0"},
        {"local a = {} local b = a return a == b, {} == {}, 'x' .. 'y' == 'xy'", "true,false,true"},
    };
    State s;
    for (const Case &c : cases) EXPECT_EQ(s.run(c.code), c.want) << c.code;
}

// Equality's and length's own paths for strings against the general ones: short strings by
// object, long ones by text, mixed kinds never equal, __eq and __len never asked of strings.
// Loops at the ends of the number range run the values from their start by their step that lie
// within their limit and the range, as exact numbers would: the preparation's start minus step
// may wrap, and the index must not wrap past either end.
TEST(Vm, NumericLoopsAtTheEndsOfTheRange) {
    // Counted in quarters, so that 65,536 turns stay inside the range.
    const char *count = "local n, first, last = 0 for i = %s do n = n + 0.25 first = first or i last = i "
                        "if n > 20000 then break end end return n, first, last";
    struct LoopCase {
        const char *loop;
        int turns;
        const char *first_last;
    };
    const LoopCase cases[] = {
        {"-32768, -32768, -1", 1, "-32768,-32768"},
        {"-32767, -32768, -1", 2, "-32767,-32768"},
        {"-32768, 32767, 16384", 4, "-32768,16384"},
        {"-32760, -32768, -4", 3, "-32760,-32768"},
        {"-32768, 0", 32769, "-32768,0"},
        {"-32768, -32768", 1, "-32768,-32768"},
        {"-32767, -32768, 2", 0, "nil,nil"},
        {"-32768, -32767.5, 0.25", 3, "-32768,-32767.5"},
        {"-32767.5, -32768, -0.25", 3, "-32767.5,-32768"},
        {"-32768, 32767.99998, 32767.99998", 3, "-32768,32768"},  // the last is 0x7ffffffe
        {"32767, 32767.99998, 0.5", 2, "32767,32767.5"},
        {"32767.99998, 32767.99998", 1, "32768,32768"},
        {"32767, -32768, -16384", 4, "32767,-16385"},
        {"32767.99998, 32767, -0.5", 2, "32768,32767.5"},
        {"32767.99998, -32768, -32767.99998", 3, "32768,-32768"},  // the last is -0x7fffffff
        {"-32768, 32767", 65536, "-32768,32767"},
        {"32767, -32768, -1", 65536, "32767,-32768"},
        // away from the ends nothing changes: a zero step from zero, a large step over the top
        {"0, -5, 0", 0, "nil,nil"},
        {"32760, 32767.99998, 5", 2, "32760,32765"},
    };
    const char *quarters[] = {"", ".25", ".5", ".75"};
    State s;
    for (const LoopCase &c : cases) {
        char code[256];
        snprintf(code, sizeof code, count, c.loop);
        std::string n = std::to_string(c.turns / 4) + quarters[c.turns % 4];
        EXPECT_EQ(s.run(code), n + "," + c.first_last) << c.loop;
    }
    // The loop's variable is the body's own: what the body leaves in it never restarts the loop.
    EXPECT_EQ(s.run("local n = 0 for i = 32766, 32767 do n = n + 1 i = nil if n > 9 then break end end return n"), "2");
    EXPECT_EQ(s.run("local n = 0 for i = -32767, -32768, -1 do n = n + 1 i = 'x' if n > 9 then break end end return n"),
              "2");
}

TEST(Vm, StringEqualityAndLength) {
    const Case cases[] = {
        {"local a, b = 'ab', 'a' .. 'b' return a == b, a ~= b, a == 'abc', 'x' == 1, 1 == 'x'",
         "true,false,false,false,false"},
        {"local l = string.rep('x', 50) local m = string.rep('x', 49) .. 'x' return l == m, l == m .. 'y', l ~= m",
         "true,false,false"},
        {"local s = string.rep('x', 40) return s == string.rep('x', 40), #s, #(s .. 'y'), #'', #'\\0\\0'",
         "true,40,41,0,2"},
        {"getmetatable('').__len = function() return 99 end getmetatable('').__eq = function() return true end "
         "return #'abc', 'a' == 'b', #setmetatable({}, {__len = function() return 7 end}), #{1, 2}",
         "3,false,7,2"},
        {"local ok, e = pcall(function() return #nil end) return ok, e", "false,attempt to get length of a nil value"},
    };
    State s(zento_open_stdlibs);
    for (const Case &c : cases) EXPECT_EQ(s.run(c.code), c.want) << c.code;
}

static long heap_bytes(lua_State *L) { return (long)lua_gc(L, LUA_GCCOUNT, 0) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0); }

// Two values joined by `..` against the same join through more values: text, the number
// conversions, the empty sides, results found by interning, long results, metamethods and
// messages, and what the heap's count grows by.
TEST(Vm, ConcatenationOfTwoValues) {
    const Case cases[] = {
        {"local a, b = 'ab', 'cd' return a .. b, (a .. b) == 'abcd', a .. b .. ''", "abcd,true,abcd"},
        {"local a, b = 'x', 12 return a .. b, b .. a, 1.5 .. a, a .. -0.25, 32767 .. 1", "x12,12x,1.5x,x-0.25,327671"},
        {"local e, n = '', 7 local r, q = e .. n, n .. e return r, type(r), q, type(q), e .. e == ''",
         "7,string,7,string,true"},
        {"local t = {ab = 1} local a = 'a' return t[a .. 'b'], rawequal(a .. 'b', 'ab')", "1,true"},
        {"local a = string.rep('y', 40) local l = a .. 'z' return #l, l == string.rep('y', 40) .. 'z', #(a .. '')",
         "41,true,40"},
        {"local mt = {__concat = function(x, y) return type(x) .. '+' .. type(y) end} "
         "local t = setmetatable({}, mt) return t .. 'a', 'a' .. t, 3 .. t, t .. t",
         "table+string,string+table,number+table,table+table"},
        {"local x return pcall(function() return 'a' .. x end)",
         "false,attempt to concatenate upvalue 'x' (a nil value)"},
        {"return pcall(function() local t = {} return t .. 'a' end)",
         "false,attempt to concatenate local 't' (a table value)"},
        {"return pcall(function() local b = true return 1 .. b end)",
         "false,attempt to concatenate local 'b' (a boolean value)"},
    };
    engtest::Std s;
    for (const Case &c : cases) EXPECT_EQ(s.run(c.code), c.want) << c.code;
    // The heap grows by the same for a .. b as for a .. b .. '' (which goes the long way) in
    // two states with the same past.
    const Case pairs[] = {
        {"s .. 'q'", "s .. 'q' .. ''"}, {"s .. 12", "s .. 12 .. ''"},   {"14 .. s", "14 .. s .. ''"},
        {"s .. s", "s .. s .. ''"},     {"s .. 'w'", "s .. 'w' .. ''"}, {"'' .. 7", "'' .. 7 .. ''"},
    };
    for (const Case &c : pairs) {
        long grown[2];
        for (int way = 0; way < 2; way++) {
            engtest::Std st;
            lua_gc(st.L, LUA_GCSTOP, 0);
            ASSERT_EQ(st.run("s = string.rep('w', 30) big = s .. s .. s"), "");
            ASSERT_EQ(luaL_loadstring(st.L, (std::string("local s = s return ") + (way ? c.want : c.code)).c_str()),
                      LUA_OK);
            long before = heap_bytes(st.L);
            ASSERT_EQ(lua_pcall(st.L, 0, 1, 0), LUA_OK);
            grown[way] = heap_bytes(st.L) - before;
        }
        EXPECT_EQ(grown[0], grown[1]) << c.code;
        EXPECT_GT(grown[0], 0) << c.code;
    }
}

// Freed blocks are handed out again, the last freed of a size first, as a pooled allocator
// does: a string made after a sweep often takes a dead one's address.
struct Recycler {
    std::map<size_t, std::vector<void *>> spare;
    ~Recycler() {
        for (auto &kv : spare)
            for (void *p : kv.second) free(p);
    }
    static void *alloc(void *ud, void *ptr, size_t osize, size_t nsize, size_t) {
        auto &spare = static_cast<Recycler *>(ud)->spare;
        if (ptr && nsize == osize) return ptr;
        void *p = nullptr;
        if (nsize > 0) {
            auto &list = spare[nsize];
            if (list.empty()) {
                p = malloc(nsize);
                if (!p) return nullptr;
            } else {
                p = list.back();
                list.pop_back();
            }
            if (ptr) memcpy(p, ptr, osize < nsize ? osize : nsize);
        }
        if (ptr) spare[osize].push_back(ptr);
        return p;
    }
};

// Each loop in one state over blocks handed out again, after the setup has run.
template <size_t N>
static void run_recycled(const char *setup, const Case (&loops)[N]) {
    Recycler blocks;  // outlives the state
    State s(zento_open_stdlibs, Recycler::alloc, &blocks);
    for (const Case &c : loops) {
        ASSERT_EQ(s.run(setup), "");
        EXPECT_EQ(s.run(c.code), c.want) << c.code;
    }
}

// Short joins of two strings are remembered by the addresses of their pieces until a sweep
// starts. Pieces that die and are made again at the same addresses, results that die and
// are found again while the collector sweeps, long pieces: each join is the interned string
// of its text, the same object as the general join through three values, and as a key the
// same key.
TEST(Vm, RememberedJoinsAreTheInternedStrings) {
    const Case loops[] = {
        // a piece made anew after each collection, likely where the last one was
        {"for r = 1, 300 do "
         "  local a = string.char(97 + r % 26) .. 'q' "
         "  local j, k = a .. 'x', a .. 'x' "
         "  if j ~= string.format('%sx', a) or not rawequal(j, k) then bad = bad + 1 end "
         "  collectgarbage() "
         "end return bad",
         "0"},
        // pieces made anew each round, most dying before the next, each join made twice
        {"for r = 1, 900 do "
         "  local a, b = string.char(97 + r % 26) .. (r % 37), (r % 11) .. '' "
         "  local j, k = a .. b, a .. b "
         "  if not rawequal(j, k) or not rawequal(j, a .. b .. '') or j ~= string.format('%s%s', a, b) then "
         "    bad = bad + 1 end "
         "  if r % 5 == 0 then collectgarbage('step', 1) elseif r % 13 == 0 then collectgarbage() end "
         "end return bad",
         "0"},
        // four joins over and over, their results dropped: dead between collections and
        // found again while the collector sweeps
        {"local p = {'ab', 'c', 'de', 'f'} "
         "for r = 1, 900 do "
         "  local x, y = p[r % 4 + 1], p[r * 3 % 4 + 1] "
         "  local j = x .. y "
         "  if #j ~= #x + #y or not rawequal(j, x .. y .. '') then bad = bad + 1 end "
         "  keys[j] = (keys[j] or 0) + 1 "
         "  collectgarbage('step', 1) "
         "end "
         "local n = 0 for k in pairs(keys) do n = n + 1 end "
         "return bad, n, keys.abab, keys.cf, keys.dede, keys.fc",
         "0,4,225,225,225,225"},
        // short pieces up to the longest short result, and long pieces, which are never
        // remembered
        {"local l = string.rep('L', 41) "
         "for r = 1, 200 do "
         "  local a = string.rep('s', r % 40) "
         "  local j = a .. 'z' "
         "  if #j ~= r % 40 + 1 or not rawequal(j, a .. 'z' .. '') then bad = bad + 1 end "
         "  if not rawequal(l .. '', l) or #(a .. l) ~= #a + 41 or (a .. l) ~= a .. l .. '' then bad = bad + 1 end "
         "  if r % 7 == 0 then collectgarbage() end "
         "end return bad",
         "0"},
    };
    run_recycled("bad, keys = 0, {}", loops);
}

// Pieces taken by sub stay remembered past a sweep's start while their source lives, with
// their hash, and with the piece itself while that lives too. Each piece must be the
// interned string of its text (the general call, places given as strings, interns it
// without the remembered entries), also when its source died and a new one took its
// address, and when the piece was made again under the remembered hash.
TEST(Vm, PiecesRememberedAcrossSweepsAreTheInternedStrings) {
    const Case loops[] = {
        // a source that lives throughout, its pieces dying between collections or kept
        {"local src = string.rep('abcdefghij', 5) .. 'XYZ' "
         "for r = 1, 300 do "
         "  for i = 1, 20 do "
         "    local p = sub(src, i, i + 3 + r % 5) "
         "    if not rawequal(p, string.sub(src, '' .. i, '' .. (i + 3 + r % 5))) then bad = bad + 1 end "
         "    if i == r % 20 then keys[i] = p end "
         "  end "
         "  if r % 7 == 0 then collectgarbage() elseif r % 3 == 0 then collectgarbage('step', 1) end "
         "end "
         "for i, p in pairs(keys) do if not rawequal(p, sub(src, i, i + #p - 1)) then bad = bad + 1 end end "
         "return bad",
         "0"},
        // a short source, interned, that dies at every collection and comes back
        {"for r = 1, 300 do "
         "  local src = string.char(97 + r % 26, 98 + r % 20) .. 'mnopq' .. r % 3 "
         "  local p = sub(src, 2, 5) "
         "  if not rawequal(p, string.char(98 + r % 20) .. 'mno') then bad = bad + 1 end "
         "  collectgarbage() "
         "end return bad",
         "0"},
        // long sources of one length made anew each round, likely where the last one was
        {"for r = 1, 300 do "
         "  local c = string.char(97 + r % 26) "
         "  local src = string.rep(c, 45) .. r % 10 "
         "  local p, q = sub(src, 2, 6), sub(src, -3) "
         "  if not rawequal(p, string.rep(c, 5)) or not rawequal(q, c .. c .. (r % 10)) then bad = bad + 1 end "
         "  if r % 2 == 0 then collectgarbage() else collectgarbage('step', 1) end "
         "end return bad",
         "0"},
    };
    run_recycled("bad, keys, sub = 0, {}, string.sub", loops);
}

// A number's text is remembered by the number until a sweep starts. Whole numbers and
// fractions, texts that die between collections and are made again where a dead string was,
// numbers that share an entry: each text must be the interned string of its text (format's
// %d of the number's raw value and sub intern theirs without the remembered entries) and read
// back as its number.
TEST(Vm, RememberedNumberTextsAreTheInternedStrings) {
    const Case loops[] = {
        // two-value joins, the general join and the result dropped each round
        {"for r = 1, 400 do "
         "  local n = r % 50 - 20 "
         "  local t, u, v = n .. '', '' .. n, 'v' .. n .. '' "
         "  if not rawequal(t, string.format('%d', n / 256 / 256)) or not rawequal(t, u) "
         "     or not rawequal(v, string.format('v%d', n / 256 / 256)) then bad = bad + 1 end "
         "  if r % 5 == 0 then collectgarbage('step', 1) elseif r % 17 == 0 then collectgarbage() end "
         "end return bad",
         "0"},
        // fractions through tostring, 300 numbers for 256 entries, some kept as keys
        {"for r = 1, 600 do "
         "  local x = (r % 300) / 16 "
         "  local t = tostring(x) "
         "  if not rawequal(t, sub('=' .. x, 2)) or t + 0 ~= x then bad = bad + 1 end "
         "  if r % 3 == 0 then keys[t] = (keys[t] or 0) + 1 end "
         "  if r % 7 == 0 then collectgarbage('step', 1) elseif r % 50 == 0 then collectgarbage() end "
         "end "
         "local n = 0 for k, v in pairs(keys) do n = n + 1 if v ~= 2 then bad = bad + 1 end end "
         "return bad, n",
         "0,100"},
        // the text freed by a collection, its block handed to new strings, then made again
        {"for r = 1, 300 do "
         "  local n = r % 7 "
         "  local a = n .. 'x' "
         "  collectgarbage() "
         "  local b = string.rep('q', 1 + r % 3) .. (r % 2) "
         "  local c = n .. '' "
         "  if not rawequal(c, string.format('%d', n / 256 / 256)) or a ~= c .. 'x' then bad = bad + 1 end "
         "end return bad",
         "0"},
    };
    run_recycled("bad, keys, sub = 0, {}, string.sub", loops);
}

TEST(Vm, RuntimeMessagesNameTheirVariables) {
    const Case cases[] = {
        {"return 1 < 'x'", "attempt to compare number with string"},
        {"return {} < {}", "attempt to compare two table values"},
        {"local t = {} setmetatable(t, {__index = t}) return t.x", "loop in gettable"},
        {"local t = {} setmetatable(t, {__newindex = t}) t.x = 1", "loop in settable"},
        {"local t = {} return t.count + 1", "attempt to perform arithmetic on field 'count' (a nil value)"},
        {"local t = 5 return t.x", "attempt to index local 't' (a number value)"},
        {"local function f() end return f().x", "attempt to index a nil value"},
        {"local o = {} o:m()", "attempt to call method 'm' (a nil value)"},
        {"local t = {} return 1 + t", "attempt to perform arithmetic on local 't' (a table value)"},
        {"local s = 'abc' return s + 1", "attempt to perform arithmetic on local 's' (a string value)"},
        {"for i = 'a', 3 do end", "'for' initial value must be a number"},
        {"for i = 1, {} do end", "'for' limit must be a number"},
        {"for i = 1, 2, {} do end", "'for' step must be a number"},
        {"return 'a' .. {}", "attempt to concatenate a table value"},
        {"return #nil", "attempt to get length of a nil value"},
        {"return ('s'):sub(1)", "attempt to index constant 's' (a string value)"},
    };
    State s;
    for (const Case &c : cases) EXPECT_EQ(s.run(c.code), std::string("error: ") + c.want) << c.code;
}

TEST(Vm, HundredChainedIndexTablesIsALoop) {
    State s;
    EXPECT_EQ(s.run("local t = {} for i = 1, 100 do t = setmetatable({}, {__index = t}) end return t.x"),
              "error: loop in gettable");
    EXPECT_EQ(s.run("local t = {x = 1} for i = 1, 99 do t = setmetatable({}, {__index = t}) end return t.x"), "1");
}

// A store of a key a table lacks: raw into a table whose metatable has no __newindex (also
// once a store found it absent, and into array slots and past a rehash), through __newindex
// as soon as the metatable gains one.
TEST(Vm, StoresOfNewKeys) {
    const Case cases[] = {
        {"local t = {} t.a = 1 t[2] = 'b' t[0.5] = 3 return t.a, t[2], t[0.5]", "1,b,3"},
        {"local t = setmetatable({}, {__index = {a = 9}}) t.b = 2 t.a = 1 return t.a, t.b, getmetatable(t).__index.a",
         "1,2,9"},
        {"local mt, log = {}, {} local t = setmetatable({}, mt) t.a = 1 "
         "mt.__newindex = function(t, k, v) log[k] = v * 2 end t.b = 2 t.a = 5 return t.a, t.b, log.b",
         "5,nil,4"},
        {"local n = 0 local t = setmetatable({nil, nil}, {__newindex = function() n = n + 1 end}) "
         "t[1] = 1 t[3] = 1 t.x = 1 return n, t[1], t.x",
         "3,nil,nil"},
        {"local t = {} for i = 1, 300 do t['k' .. i] = i t[i] = -i end "
         "local n = 0 for k, v in pairs(t) do n = n + 1 end return n, t.k1, t.k300, t[300]",
         "600,1,300,-300"},
        {"newglobal = 5 return newglobal", "5"},
        {"local t, k = {} t[k] = 1", "error: table index is nil"},
        {"local t, k = setmetatable({}, {__index = {}}) t[k] = 1", "error: table index is nil"},
    };
    State s;
    for (const Case &c : cases) EXPECT_EQ(s.run(c.code), c.want) << c.code;
}

// The API can give a table an array part past 65536, whose upper slots no whole number
// reaches; zero and negative keys go to the hash part however the array is sized, in the
// reads and stores of locals and of upvalues alike.
TEST(Vm, ZeroAndNegativeKeysMissAnArrayPast65536) {
    State s;
    lua_State *L = s.L;
    lua_createtable(L, 70000, 0);
    for (int i = 65532; i <= 65536; i++) {
        lua_pushstring(L, std::to_string(i).c_str());
        lua_rawseti(L, -2, i);
    }
    lua_setglobal(L, "big");
    EXPECT_EQ(s.run("local t = big return t[-1], t[-2], t[-3], t[0], t[1]"), "nil,nil,nil,nil,nil");
    EXPECT_EQ(s.run("local u = big local function f() u[-1] = 'a' u[-2] = 'b' u[0] = 'c' return u[-1], u[-2], u[0] end "
                    "return f()"),
              "a,b,c");
    EXPECT_EQ(s.run("local t = big t[-3] = 'd' t[-4] = 'e' return t[-3], t[-4], t[-1]"), "d,e,a");
    lua_getglobal(L, "big");
    for (int i = 65532; i <= 65536; i++) {
        lua_rawgeti(L, -1, i);
        EXPECT_STREQ(lua_tostring(L, -1), std::to_string(i).c_str());
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

TEST(Vm, RuntimeErrorRecordsLineWithoutPrefix) {
    State s;
    zento_runtime_line = 0;
    EXPECT_EQ(s.run("local a = 1\n\n\n\n\n\nf()\n"), "error: attempt to call global 'f' (a nil value)");
    EXPECT_EQ(zento_runtime_line, 7);
}

// ---- count hook ----

static std::vector<int> g_idx;
static int g_yield_on_call;

// The loop `for i = 1, N do end` runs one FORLOOP per counted instruction, so the
// hidden loop index tells how many instructions ran between two hook calls.
static void index_hook(lua_State *L, lua_Debug *ar) {
    lua_Debug me;
    if (lua_getstack(L, 0, &me) && lua_getlocal(L, &me, 1)) {
        g_idx.push_back((int)(lua_tonumber(L, -1) >> 16));
        lua_pop(L, 1);
    }
    if ((int)g_idx.size() == g_yield_on_call) lua_yield(L, 0);
}

TEST(Vm, CountHookEvery1024AndTheYieldQuirk) {
    State s;
    lua_State *L = s.L;
    g_idx.clear();
    g_yield_on_call = 1;
    ASSERT_EQ(luaL_loadstring(L, "for i = 1, 9000 do end return 'end'"), LUA_OK);
    lua_sethook(L, index_hook, LUA_MASKCOUNT, 1024);
    ASSERT_EQ(lua_resume(L, NULL, 0), LUA_YIELD);
    lua_sethook(L, index_hook, LUA_MASKCOUNT, 1024);  // what the console does before each resume
    ASSERT_EQ(lua_resume(L, NULL, 0), LUA_OK);
    EXPECT_EQ(engtest::text_of(L, -1), "end");
    ASSERT_GE(g_idx.size(), 4u);
    // Resumed with a fresh countdown, the skipped hook call puts the next one 2048 counted
    // instructions later (the interrupted FORLOOP runs again and is counted again).
    EXPECT_EQ(g_idx[1] - g_idx[0], 2047);
    for (size_t i = 2; i < g_idx.size(); i++) EXPECT_EQ(g_idx[i] - g_idx[i - 1], 1024) << i;
}

static int g_calls;
static void counting_hook(lua_State *L, lua_Debug *ar) { g_calls++; }

TEST(Vm, TestJumpsAndForIterationsCountOnce) {
    // Each case: code and its exact number of counted instructions.
    const Case cases[] = {
        {"return", "1"},
        {"local a = 1 if a == 1 then a = 2 end", "4"},  // LOADK EQ LOADK RETURN
        {"local a = 2 if a == 1 then a = 3 end", "3"},  // LOADK EQ RETURN: the jump is taken inside EQ
        {"for i = 1, 10 do end", "16"},                 // 3 LOADK, FORPREP, 11 FORLOOP, RETURN
        // GETTABUP NEWTABLE 3xLOADK SETLIST CALL JMP, 4 TFORCALL (TFORLOOP rides along), RETURN
        {"for k, v in pairs({1, 2, 3}) do end", "13"},
    };
    State s;
    lua_State *L = s.L;
    for (const Case &c : cases) {
        ASSERT_EQ(luaL_loadstring(L, c.code), LUA_OK);
        g_calls = 0;
        lua_sethook(L, counting_hook, LUA_MASKCOUNT, 1);
        ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
        lua_sethook(L, NULL, 0, 0);
        EXPECT_EQ(std::to_string(g_calls), c.want) << c.code;
    }
}

// The dispatch picks a comparison's handler by the low bits of A; a loaded chunk may hold
// any A, and one past 1 never equals the result, so its jump is never taken.
TEST(Vm, ComparisonsFollowTheirWholeAOperand) {
    struct Cmp {
        const char *code;
        OpCode op;
    };
    const Cmp cmps[] = {
        {"local a, b = ... if a == b then return 'then' end return 'else'", OP_EQ},
        {"local a, b = ... if a < b then return 'then' end return 'else'", OP_LT},
        {"local a, b = ... if a <= b then return 'then' end return 'else'", OP_LE},
    };
    struct Args {
        const char *a, *b;
        bool num;
    };
    const Args args[] = {{"1", "1", true}, {"1", "2", true}, {"2", "1", true}, {"x", "x", false}, {"x", "y", false}};
    State s;
    lua_State *L = s.L;
    for (const Cmp &c : cmps) {
        for (int a = 0; a <= 5; a++) {
            for (int hooked = 0; hooked < 2; hooked++) {
                for (const Args &v : args) {
                    ASSERT_EQ(luaL_loadstring(L, c.code), LUA_OK);
                    Proto *p = clLvalue(L->top - 1)->p;
                    int found = 0;
                    for (int k = 0; k < p->sizecode; k++) {
                        if (GET_OPCODE(p->code[k]) != c.op) continue;
                        SETARG_A(p->code[k], a);
                        found++;
                    }
                    ASSERT_EQ(found, 1) << c.code;
                    if (v.num) {
                        lua_pushnumber(L, atoi(v.a));
                        lua_pushnumber(L, atoi(v.b));
                    } else {
                        lua_pushstring(L, v.a);
                        lua_pushstring(L, v.b);
                    }
                    if (hooked) lua_sethook(L, counting_hook, LUA_MASKCOUNT, 1);
                    int st = lua_pcall(L, 2, 1, 0);
                    lua_sethook(L, NULL, 0, 0);
                    ASSERT_EQ(st, LUA_OK) << c.code << " A=" << a;
                    int ia = v.num ? atoi(v.a) : v.a[0], ib = v.num ? atoi(v.b) : v.b[0];  // one-letter strings
                    bool res = c.op == OP_EQ ? ia == ib : c.op == OP_LT ? ia < ib : ia <= ib;
                    // A = 0 is the compiled form; A = 1 jumps when the result holds.
                    const char *want = a >= 2 ? "then" : (res != (a == 1)) ? "then" : "else";
                    EXPECT_STREQ(lua_tostring(L, -1), want)
                        << c.code << " A=" << a << " " << v.a << "," << v.b << (hooked ? " hooked" : "");
                    lua_pop(L, 1);
                }
            }
        }
    }
}

static int hook_on(lua_State *L) {
    lua_sethook(L, counting_hook, LUA_MASKCOUNT, 1);
    return 0;
}
static int hook_off(lua_State *L) {
    lua_sethook(L, NULL, 0, 0);
    return 0;
}
static void hook_three_times(lua_State *L, lua_Debug *ar) {
    if (++g_calls == 3) lua_sethook(L, NULL, 0, 0);
}

TEST(Vm, HooksSetOrClearedWhileCodeRunsActAtTheNextInstruction) {
    State s;
    lua_State *L = s.L;
    lua_register(L, "on", hook_on);
    lua_register(L, "off", hook_off);
    const Case cases[] = {
        {"on() local a = 1 local b = 2 off() local c = 3", "4"},     // LOADK LOADK GETTABUP CALL
        {"on() off() on() local a = 1 off()", "5"},                  // GETTABUP CALL, then LOADK GETTABUP CALL
        {"local function f() on() end f() local a = 1 off()", "4"},  // RETURN of f, then LOADK GETTABUP CALL
    };
    for (const Case &c : cases) {
        ASSERT_EQ(luaL_loadstring(L, c.code), LUA_OK);
        g_calls = 0;
        ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
        lua_sethook(L, NULL, 0, 0);
        EXPECT_EQ(std::to_string(g_calls), c.want) << c.code;
    }

    // A hook that clears itself runs no more.
    ASSERT_EQ(luaL_loadstring(L, "for i = 1, 100 do end"), LUA_OK);
    g_calls = 0;
    lua_sethook(L, hook_three_times, LUA_MASKCOUNT, 1);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
    EXPECT_EQ(g_calls, 3);

    // A thread made under a hook runs under it; one made without runs without.
    for (int hooked = 0; hooked < 2; hooked++) {
        if (hooked) lua_sethook(L, counting_hook, LUA_MASKCOUNT, 1);
        lua_State *T = lua_newthread(L);
        lua_sethook(L, NULL, 0, 0);
        ASSERT_EQ(luaL_loadstring(T, "local a = 1"), LUA_OK);
        g_calls = 0;
        EXPECT_EQ(lua_resume(T, L, 0), LUA_OK);
        EXPECT_EQ(g_calls, hooked ? 2 : 0);  // LOADK RETURN
        lua_pop(L, 1);
    }
}

TEST(Vm, SpendCpuAndSoftYieldMoveTheCountdown) {
    State s;
    lua_State *L = s.L;
    EXPECT_EQ(zento_soft_yield_count, 0);
    lua_sethook(L, counting_hook, LUA_MASKCOUNT, 1000);
    EXPECT_EQ(lua_spend_cpu(L, 5), 995);
    lua_sethook(L, counting_hook, LUA_MASKCOUNT, 3);
    EXPECT_EQ(lua_spend_cpu(L, 5), 1);
    lua_sethook(L, counting_hook, LUA_MASKCOUNT, 1000);
    EXPECT_EQ(lua_spend_cpu(L, -10), 1010);
    lua_sethook(L, counting_hook, LUA_MASKCOUNT, 700);
    lua_zento_soft_yield(L);
    EXPECT_EQ(lua_get_cpu(L), 1);
    EXPECT_EQ(zento_soft_yield_count, 700);
    EXPECT_EQ(lua_spend_cpu(L, 0), 700);
    EXPECT_EQ(zento_soft_yield_count, 0);

    // A soft yield makes the hook run before the very next instruction.
    ASSERT_EQ(luaL_loadstring(L, "local a = 1 local b = 2 local c = 3"), LUA_OK);
    g_calls = 0;
    lua_sethook(L, counting_hook, LUA_MASKCOUNT, 1000);
    lua_zento_soft_yield(L);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
    EXPECT_EQ(g_calls, 1);
    lua_spend_cpu(L, 0);
    lua_sethook(L, NULL, 0, 0);
}

static int spend_from_native(lua_State *L) {
    lua_spend_cpu(L, 500);
    return 0;
}

TEST(Vm, NativeChargesBringTheHookNearer) {
    State s;
    lua_State *L = s.L;
    lua_register(L, "charge", spend_from_native);
    g_idx.clear();
    g_yield_on_call = -1;
    ASSERT_EQ(luaL_loadstring(L, "charge() for i = 1, 3000 do end"), LUA_OK);
    lua_sethook(L, index_hook, LUA_MASKCOUNT, 1024);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
    lua_sethook(L, NULL, 0, 0);
    ASSERT_GE(g_idx.size(), 2u);
    EXPECT_EQ(g_idx[1] - g_idx[0], 1024);
    // GETTABUP, CALL and four loop set-up instructions ran before the first FORLOOP; the
    // hook runs before the FORLOOP that exhausts the countdown.
    EXPECT_EQ(g_idx[0], 1024 - 500 - 6 - 1);
}

TEST(Vm, ResetCallStateRestartsADeadMainThread) {
    State s;
    lua_State *L = s.L;
    ASSERT_EQ(luaL_loadstring(L, "local t = nil return t.x"), LUA_OK);
    ASSERT_EQ(lua_resume(L, NULL, 0), LUA_ERRRUN);
    EXPECT_EQ(lua_status(L), LUA_ERRRUN);
    lua_reset_call_state_zento(L);
    lua_settop(L, 0);
    ASSERT_EQ(luaL_loadstring(L, "return 40 + 2"), LUA_OK);
    ASSERT_EQ(lua_resume(L, NULL, 0), LUA_OK);
    EXPECT_EQ(engtest::text_of(L, -1), "42");
}

TEST(Vm, DeepNativeRecursionIsACStackOverflow) {
    State s;
    // pairs with a __pairs metamethod nests a native call per level.
    std::string r = s.run("local t local mt = {} mt.__pairs = function(x) return pairs(x) end "
                          "t = setmetatable({}, mt) return pairs(t)");
    EXPECT_NE(r.find("C stack overflow"), std::string::npos) << r;
}

static int g_hook_fail;
static void failing_hook(lua_State *L, lua_Debug *ar) {
    g_hook_fail++;
    if (g_hook_fail == 1) luaL_error(L, "hook failed");
}

TEST(Vm, ResetClosesUpvaluesAndReenablesHooks) {
    State s;
    lua_State *L = s.L;
    g_hook_fail = 0;
    // The error leaves the thread dead inside a hook (hooks disabled) with an open upvalue.
    ASSERT_EQ(luaL_loadstring(L, "local x = 5 get = function() return x end for i = 1, 5000 do end"), LUA_OK);
    lua_sethook(L, failing_hook, LUA_MASKCOUNT, 1024);
    ASSERT_EQ(lua_resume(L, NULL, 0), LUA_ERRRUN);
    lua_reset_call_state_zento(L);
    lua_settop(L, 0);
    ASSERT_EQ(luaL_loadstring(L, "local y = {1, 2, 3} for i = 1, 3000 do end return get()"), LUA_OK);
    lua_sethook(L, failing_hook, LUA_MASKCOUNT, 1024);
    ASSERT_EQ(lua_resume(L, NULL, 0), LUA_OK);
    EXPECT_EQ(engtest::text_of(L, -1), "5");  // closed, not reading the reused stack slot
    EXPECT_GE(g_hook_fail, 3);                // the hook runs again after the reset
    lua_sethook(L, NULL, 0, 0);
}

static void budget_hook(lua_State *L, lua_Debug *ar) { lua_yield(L, 0); }

TEST(Vm, MetamethodsInterruptedByTheBudgetFinishOnResume) {
    State s;
    lua_State *L = s.L;
    // Every metamethod runs long enough for several budget yields inside it; the
    // interrupted instruction is finished when the coroutine continues.
    ASSERT_EQ(luaL_loadstring(L,
                              "local function busy() for i = 1, 2500 do end end "
                              "local mt = {} "
                              "mt.__index = function(t, k) busy() return k * 2 end "
                              "mt.__add = function(a, b) busy() return 100 end "
                              "mt.__concat = function(a, b) busy() return 'cat' end "
                              "mt.__lt = function(a, b) busy() return true end "
                              "mt.__eq = function(a, b) busy() return false end "
                              "mt.__len = function(a) busy() return 7 end "
                              "mt.__unm = function(a) busy() return -1 end "
                              "local co = cocreate(function() "
                              "  local t, u = setmetatable({}, mt), setmetatable({}, mt) "
                              "  local r = {} "
                              "  r[1] = t[21] r[2] = t + 1 r[3] = 'a' .. t .. 'b' "
                              "  r[4] = t < u r[5] = t <= u r[6] = t == u r[7] = #t r[8] = -t "
                              "  return r[1] .. ',' .. r[2] .. ',' .. r[3] .. ',' .. tostr(r[4]) .. ',' .. "
                              "         tostr(r[5]) .. ',' .. tostr(r[6]) .. ',' .. r[7] .. ',' .. r[8] "
                              "end) "
                              "local n, ok, v = 0 "
                              "repeat ok, v = coresume(co) n = n + 1 until costatus(co) == 'dead' "
                              "return v, n > 10"),
              LUA_OK);
    lua_register(L, "tostr", [](lua_State *L) {
        lua_pushstring(L, lua_toboolean(L, 1) ? "true" : "false");
        return 1;
    });
    lua_sethook(L, budget_hook, LUA_MASKCOUNT, 1024);
    ASSERT_EQ(lua_pcall(L, 0, 2, 0), LUA_OK) << engtest::text_of(L, -1);
    lua_sethook(L, NULL, 0, 0);
    // 'a' .. t .. 'b' joins right to left: t .. 'b' is 'cat', then 'a' .. 'cat'.
    EXPECT_EQ(engtest::text_of(L, -2), "42,100,acat,true,false,false,7,-1");
    EXPECT_EQ(engtest::text_of(L, -1), "true");
}

TEST(Vm, YieldAcrossANativeCallIsAnError) {
    State s;
    lua_register(s.L, "yield", [](lua_State *L) { return lua_yield(L, 0); });
    EXPECT_EQ(s.run("local t = setmetatable({}, {__pairs = function() yield() end}) "
                    "local co = cocreate(function() pairs(t) end) return coresume(co)"),
              "false,attempt to yield across a C-call boundary");
    EXPECT_EQ(s.run("yield()"), "error: attempt to yield from outside a coroutine");
}

TEST(Vm, DebugInfoOfNativeAndScriptLevels) {
    State s;
    lua_State *L = s.L;
    lua_register(L, "probe", [](lua_State *L) {
        lua_Debug ar;
        lua_getstack(L, 0, &ar);
        lua_getinfo(L, "Sl", &ar);
        auto whole = [](int n) { return (int)((unsigned)n << 16); };
        lua_pushfstring(L, "%s|%s|%d|%d", ar.source, ar.what, whole(ar.currentline), whole(ar.linedefined));
        lua_getstack(L, 1, &ar);
        lua_getinfo(L, "Slnu", &ar);
        lua_pushfstring(L, "%s|%d|%s|%s|%d", ar.what, whole(ar.currentline), ar.namewhat, ar.name ? ar.name : "-",
                        whole(ar.nparams));
        lua_pushboolean(L, lua_getinfo(L, "Sq", &ar));
        return 3;
    });
    EXPECT_EQ(s.run("local function f(a, b)\nreturn probe()\nend\nlocal x, y, z = f() return x, y, z"),
              "=[C]|C|-1|-1,Lua|2|local|f|2,false");
}

TEST(Vm, NewThreadsInheritTheCountHook) {
    State s;
    lua_State *L = s.L;
    lua_State *before = lua_newthread(L);
    lua_sethook(L, counting_hook, LUA_MASKCOUNT, 1024);
    lua_State *after = lua_newthread(L);
    EXPECT_EQ(lua_gethook(before), nullptr);
    EXPECT_EQ(lua_gethook(after), counting_hook);
    EXPECT_EQ(lua_gethookmask(after), LUA_MASKCOUNT);
    EXPECT_EQ(lua_get_cpu(after), 1024);
    lua_sethook(L, NULL, 0, 0);
}

// A protected call with a continuation, as the stock library's pcall makes it.
static int finishpcall(lua_State *L, int ok) {
    lua_pushboolean(L, ok);
    lua_replace(L, 1);
    return lua_gettop(L);
}
static int pcallcont(lua_State *L) { return finishpcall(L, lua_getctx(L, NULL) == LUA_YIELD); }
static int test_pcall(lua_State *L) {
    lua_pushnil(L);
    lua_insert(L, 1);
    int status = lua_pcallk(L, lua_gettop(L) - 2, LUA_MULTRET, 0, 0, pcallcont);
    return finishpcall(L, status == LUA_OK);
}

TEST(Vm, YieldsAndErrorsThroughAContinuedProtectedCall) {
    State s;
    lua_register(s.L, "pcall", test_pcall);
    lua_register(s.L, "yield", [](lua_State *L) { return lua_yield(L, 0); });
    const Case cases[] = {
        {"return pcall(function(a) return a + 1 end, 4)", "true,5"},
        {"return pcall(function() local x = nil return x.y end)", "false,attempt to index local 'x' (a nil value)"},
        {"local co = cocreate(function() return pcall(function() yield() return 5, 6 end) end) "
         "local a = coresume(co) return a, costatus(co), coresume(co)",
         "true,suspended,true,true,5,6"},
        {"local co = cocreate(function() return pcall(function() yield() local x = nil return x.y end) end) "
         "coresume(co) return coresume(co)",
         "true,false,attempt to index local 'x' (a nil value)"},
        {"local co = cocreate(function() local ok = pcall(function() yield() end) yield() return ok end) "
         "coresume(co) coresume(co) local a, b = coresume(co) return a, b, costatus(co)",
         "true,true,dead"},
    };
    for (const Case &c : cases) EXPECT_EQ(s.run(c.code), c.want) << c.code;
}

// A native generator: yields, and its continuation yields again (passing on its count)
// until the count reaches 3, then returns the count.
static int ticks_cont(lua_State *L) {
    int ctx = 0;
    lua_getctx(L, &ctx);
    lua_pushnumber(L, (ctx + 1) << 16);
    if (ctx < 2) return lua_yieldk(L, 1, ctx + 1, ticks_cont);
    return 1;
}
static int ticks(lua_State *L) { return lua_yieldk(L, 0, 0, ticks_cont); }
// Calls its argument, then its continuation yields 7 once and returns 9.
static int callthen_cont(lua_State *L) {
    int ctx = 0;
    lua_getctx(L, &ctx);
    if (ctx == 0) {
        lua_pushnumber(L, 7 << 16);
        return lua_yieldk(L, 1, 1, callthen_cont);
    }
    lua_pushnumber(L, 9 << 16);
    return 1;
}
static int callthen(lua_State *L) {
    lua_callk(L, 0, 0, 0, callthen_cont);
    return callthen_cont(L);
}

TEST(Vm, ContinuationsThatYieldAgainSuspendTheCoroutine) {
    State s;
    lua_register(s.L, "ticks", ticks);
    lua_register(s.L, "callthen", callthen);
    lua_register(s.L, "yield", [](lua_State *L) { return lua_yield(L, 0); });
    const Case cases[] = {
        {"local r = callthen(function() yield() end) return 'done', r",
         "true,-,-,suspended true,7,-,suspended true,done,9,dead"},
        {"return callthen(function() end)", "true,7,-,suspended true,9,-,dead"},
        {"local n = ticks() return 'done', n",
         "true,-,-,suspended true,1,-,suspended true,2,-,suspended true,done,3,dead"},
        {"return ticks()", "true,-,-,suspended true,1,-,suspended true,2,-,suspended true,3,-,dead"},
    };
    for (const Case &c : cases) {
        std::string code = std::string("local co = cocreate(function() ") + c.code +
            " end) local function t(v) if v == nil then return '-' elseif v == true then return 'true' end "
            "return v end local out = '' repeat local ok, a, b = coresume(co) "
            "out = out .. (out ~= '' and ' ' or '') .. t(ok) .. ',' .. t(a) .. ',' .. t(b) .. ',' .. costatus(co) "
            "until costatus(co) == 'dead' return out";
        EXPECT_EQ(s.run(code), c.want) << c.code;
    }
}

static int ten_breaks(int tab) { return 10; }

TEST(Vm, CodeTabLinesAsNumbers) {
    EXPECT_EQ(get_zento_line(12), 12 << 16);
    EXPECT_EQ(get_zento_line(70000), 70000);
    EXPECT_EQ(get_zento_line(-1), (int)0xFFFF0000u);
    zento_tab_breaks_hook = ten_breaks;  // each tab: 10 breaks, so 12 lines with its separator
    EXPECT_EQ(get_zento_line(15), 3 << 16);
    zento_tab_breaks_hook = nullptr;
}

TEST(Vm, LoadFileFailureNamesTheFile) {
    State s;
    lua_State *L = s.L;
    EXPECT_EQ(luaL_loadfile(L, "/nonexistent/zn.lua"), LUA_ERRFILE);
    EXPECT_EQ(engtest::text_of(L, -1), "cannot open /nonexistent/zn.lua: No such file or directory");
}

// An allocator that, like the console's at its soft limit, asks for the count hook from
// inside an allocation.
static lua_State *g_alloc_state;
static int g_allocs_to_soft_yield;
static void *soft_yield_alloc(void *ud, void *ptr, size_t osize, size_t nsize, size_t charge) {
    if (nsize == 0) {
        free(ptr);
        return nullptr;
    }
    if (g_alloc_state && g_allocs_to_soft_yield > 0 && --g_allocs_to_soft_yield == 0)
        lua_zento_soft_yield(g_alloc_state);
    return realloc(ptr, nsize);
}

static std::vector<int> g_hook_at;
static void record_index_hook(lua_State *L, lua_Debug *ar) {
    lua_Debug me;
    lua_getstack(L, 0, &me);
    lua_getlocal(L, &me, 2);  // (for index) of the loop inside the chunk
    g_hook_at.push_back((int)(lua_tonumber(L, -1) >> 16));
    lua_pop(L, 1);
    lua_spend_cpu(L, 0);  // what the console's hook does first: restore the parked countdown
}

TEST(Vm, SoftYieldFromInsideAnAllocationRunsTheHookAfterThatInstruction) {
    lua_State *L = lua_newstate(soft_yield_alloc, nullptr);
    ASSERT_EQ(luaL_loadstring(L, "local t = {} for i = 1, 40 do t[i] = {} end"), LUA_OK);
    g_hook_at.clear();
    lua_sethook(L, record_index_hook, LUA_MASKCOUNT, 1000);
    g_alloc_state = L;
    g_allocs_to_soft_yield = 30;  // somewhere inside the loop's NEWTABLE instructions
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
    g_alloc_state = nullptr;
    lua_sethook(L, NULL, 0, 0);
    ASSERT_EQ(g_hook_at.size(), 1u);  // the parked countdown of ~1000 is restored afterwards
    EXPECT_GT(g_hook_at[0], 1);
    EXPECT_LT(g_hook_at[0], 40);
    lua_close(L);
    EXPECT_EQ(zento_soft_yield_count, 0);
}

static std::string g_lines;
static void line_hook(lua_State *L, lua_Debug *ar) {
    if (!g_lines.empty()) g_lines += ",";
    g_lines += std::to_string(ar->currentline);
}

TEST(Vm, LineHookFiresOnNewLinesAndJumpsBack) {
    State s;
    lua_State *L = s.L;
    ASSERT_EQ(luaL_loadstring(
                  L, "local a = 1\nlocal b = 2\nfor i = 1, 2 do\na = a + i\nend\nif a > 2 then\nb = 3\nend\nreturn a"),
              LUA_OK);
    g_lines.clear();
    lua_sethook(L, line_hook, LUA_MASKLINE, 0);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
    lua_sethook(L, NULL, 0, 0);
    EXPECT_EQ(g_lines, "1,2,3,4,3,4,3,6,7,9");  // as the stock interpreter reports them
    EXPECT_EQ(engtest::text_of(L, -1), "4");
}

namespace {
std::string g_trace;
int g_counts_to_yield;
// Notes every line; yields the thread at the given count event.
void line_then_yield(lua_State *L, lua_Debug *ar) {
    if (ar->event == LUA_HOOKLINE) {
        g_trace += std::to_string(ar->currentline) + ",";
    } else if (ar->event == LUA_HOOKCOUNT && g_counts_to_yield-- == 0) {
        g_trace += "yield,";
        lua_yield(L, 0);
    }
}
int collect_all(lua_State *L) {
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
}  // namespace

// A thread suspended by its hook, as the console suspends its program, and a collection
// between the two resumes (made on that thread) whose finalizer fails: the finalizer runs
// with hooks off, and the place the line hook saw last is the suspended function's again,
// so the resumed function's lines come from its own line information (the finalizer's
// code is freed by then), as in a run without the collection.
TEST(Vm, LineHookAfterAFailedFinalizerBetweenResumes) {
    const char *body = "local a = 1\nlocal b = 2\nlocal c = a + b\nlocal d = c * 2\nlocal e = d - 1\nreturn e";
    std::string reference;
    for (bool collect_between : {false, true}) {
        State s;
        lua_State *L = s.L;
        // garbage with a finalizer from a chunk of its own, which becomes garbage too
        ASSERT_EQ(luaL_dostring(
                      L, "setmetatable({}, {__gc = function(o)\nlocal x = 1\nlocal y = x + 1\nreturn o.no.no\nend})"),
                  LUA_OK);
        lua_settop(L, 0);
        ASSERT_EQ(luaL_loadstring(L, body), LUA_OK);
        g_trace.clear();
        g_counts_to_yield = 0;
        lua_sethook(L, line_then_yield, LUA_MASKLINE | LUA_MASKCOUNT, 3);
        ASSERT_EQ(lua_resume(L, NULL, 0), LUA_YIELD);
        if (collect_between) {
            lua_pushcfunction(L, collect_all);
            ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRGCMM);
            EXPECT_EQ(engtest::text_of(L, -1), "error in __gc metamethod (attempt to index field 'no' (a nil value))");
            lua_pop(L, 1);
            lua_gc(L, LUA_GCCOLLECT, 0);  // frees the finalized object, its finalizer and its code
        }
        lua_settop(L, 0);
        ASSERT_EQ(lua_resume(L, NULL, 0), LUA_OK);
        lua_sethook(L, NULL, 0, 0);
        EXPECT_EQ(engtest::text_of(L, -1), "5");
        if (!collect_between)
            reference = g_trace;
        else
            EXPECT_EQ(g_trace, reference);
    }
    EXPECT_EQ(reference.substr(0, 2), "1,");
}
