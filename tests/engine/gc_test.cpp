// Collector: stopped collector, full collections, finalizers and their errors, weak
// tables and ephemerons, emergency collection on a refused allocation.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <utility>

#include "engine/lauxlib.h"
#include "engine/lgc.h"
#include "engine/lstate.h"
#include "engine/lua.h"
#include "tests/engine/eng_state.h"

using engtest::State;

static long heap(lua_State *L) { return lua_gc(L, LUA_GCCOUNT, 0) * 1024L + lua_gc(L, LUA_GCCOUNTB, 0); }

TEST(Gc, StoppedCollectorKeepsGarbageUntilAFullCollection) {
    State s;
    lua_State *L = s.L;
    lua_gc(L, LUA_GCSTOP, 0);
    EXPECT_EQ(lua_gc(L, LUA_GCISRUNNING, 0), 0);
    long before = heap(L);
    s.run("for i = 1, 2000 do local t = {i, i, i} end");
    long grown = heap(L);
    EXPECT_GT(grown, before + 2000 * 40);
    EXPECT_EQ(lua_gc(L, LUA_GCCOLLECT, 0), LUA_OK);
    EXPECT_LT(heap(L), before + 4096);
    EXPECT_EQ(lua_gc(L, LUA_GCISRUNNING, 0), 0);
    lua_gc(L, LUA_GCRESTART, 0);
    EXPECT_EQ(lua_gc(L, LUA_GCISRUNNING, 0), 1);
    EXPECT_EQ(lua_gc(L, 12, 0), -1);
    EXPECT_EQ(lua_gc(L, LUA_GCSETPAUSE, 150), 200);
    EXPECT_EQ(lua_gc(L, LUA_GCSETPAUSE, 200), 150);
}

static int collect(lua_State *L) {
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}

static int raise_table(lua_State *L) {
    lua_newtable(L);
    return lua_error(L);
}

static void full(lua_State *L) { ASSERT_EQ(lua_gc(L, LUA_GCCOLLECT, 0), LUA_OK); }

// Registers are not cleared when a frame ends, so a chunk that collects first overwrites
// the slots where an earlier chunk may have left its garbage.
static const char *const wipe = "local _1, _2, _3, _4, _5, _6, _7, _8, _9, _10 = nil ";

TEST(Gc, FinalizersRunOnceAndOnlyWhenSetWithTheMetatable) {
    State s;
    lua_State *L = s.L;
    s.run("n = 0 "
          "do local t = setmetatable({}, {__gc = function(o) n = n + 1 end}) end "
          "do local mt = {} local u = setmetatable({}, mt) mt.__gc = function() n = n + 100 end end");
    full(L);
    full(L);
    EXPECT_EQ(s.run("return n"), "1");
    // A finalizer may resurrect its object; it is still not called twice.
    s.run("keep = nil m = 0 do setmetatable({}, {__gc = function(o) m = m + 1 keep = o end}) end");
    full(L);
    EXPECT_EQ(s.run("local k = keep ~= nil keep = nil return k, m"), "true,1");
    full(L);
    full(L);
    EXPECT_EQ(s.run("return m"), "1");
}

// A metatable used once without __gc remembers that it has none; a __gc stored in it later
// counts for every object given it from then on, by setmetatable or through the API, and a
// store of a number key in between changes nothing of that.
TEST(Gc, FinalizerStoredInAMetatableAfterItsUse) {
    State s;
    lua_State *L = s.L;
    s.run("n = 0 mt = {0} "
          "do local a = setmetatable({}, mt) end "
          "mt[1] = 5 "
          "mt.__gc = function() n = n + 1 end "
          "do local b = setmetatable({}, mt) end "
          "do local c = setmetatable({}, nil) setmetatable(c, mt) end "
          "umt = {0}");
    for (int round = 0; round < 2; round++) {
        lua_newuserdata(L, 4);
        lua_getglobal(L, "umt");
        lua_setmetatable(L, -2);
        lua_pop(L, 1);
        if (round == 0) s.run("umt[1] = 1 umt.__gc = function() n = n + 10 end");
    }
    full(L);
    full(L);
    EXPECT_EQ(s.run("return n"), "12");
}

TEST(Gc, FinalizerErrorsBecomeGcErrors) {
    State s;
    lua_State *L = s.L;
    lua_register(L, "collect", collect);
    lua_register(L, "raise_table", raise_table);
    s.run("do setmetatable({}, {__gc = function() local x = nil return x.y end}) end");
    EXPECT_EQ(s.run(std::string(wipe) + "collect()"),
              "error: error in __gc metamethod (attempt to index local 'x' (a nil value))");
    s.run("do setmetatable({}, {__gc = function() raise_table() end}) end");
    EXPECT_EQ(s.run(std::string(wipe) + "collect()"), "error: error in __gc metamethod (no message)");

    // Asked for outside every protected call, the collection still cannot end the process.
    s.run("do setmetatable({}, {__gc = function() local t = nil return t.z end}) end");
    int top = lua_gettop(L);
    EXPECT_EQ(lua_gc(L, LUA_GCCOLLECT, 0), LUA_ERRGCMM);
    EXPECT_EQ(engtest::text_of(L, -1), "error in __gc metamethod (attempt to index local 't' (a nil value))");
    lua_settop(L, top);
    full(L);
}

static int g_own_hook_calls;
static void yielding_hook(lua_State *L, lua_Debug *ar) {
    g_own_hook_calls++;
    lua_yield(L, 0);
}
static int g_watch_calls;
static void finalizer_watch(lua_State *L, lua_Debug *ar) {
    if (++g_watch_calls < 50) return;
    lua_pushstring(L, "too long");
    lua_error(L);
}

// Finalizers run with the thread's hooks off: its count hook (which would yield, and so
// fail) is not called there. The watch hook runs in its place and stops a finalizer that
// never returns; afterwards the thread's own hook is in place again, its countdown as it
// was.
TEST(Gc, WatchHookStopsAFinalizerThatNeverReturns) {
    State s;
    lua_State *L = s.L;
    s.run("do setmetatable({}, {__gc = function() while true do end end}) end");
    lua_sethook(L, yielding_hook, LUA_MASKCOUNT, 1024);
    lua_spend_cpu(L, 24);
    zento_finalizer_hook = finalizer_watch;
    zento_finalizer_hook_count = 100;
    g_own_hook_calls = g_watch_calls = 0;
    int top = lua_gettop(L);
    EXPECT_EQ(lua_gc(L, LUA_GCCOLLECT, 0), LUA_ERRGCMM);
    EXPECT_EQ(engtest::text_of(L, -1), "error in __gc metamethod (too long)");
    EXPECT_EQ(g_watch_calls, 50);
    EXPECT_EQ(g_own_hook_calls, 0);
    EXPECT_EQ(lua_gethook(L), yielding_hook);
    EXPECT_EQ(lua_gethookmask(L), LUA_MASKCOUNT);
    EXPECT_EQ(lua_gethookcount(L), 1024);
    EXPECT_EQ(lua_get_cpu(L), 1000);
    zento_finalizer_hook = NULL;
    zento_finalizer_hook_count = 0;
    lua_settop(L, top);
    lua_sethook(L, NULL, 0, 0);
}

TEST(Gc, WeakTablesAndEphemerons) {
    State s;
    lua_State *L = s.L;
    s.run("w = setmetatable({}, {__mode = 'v'}) kept = {} w[1] = {} w[2] = kept w.s = 'str'");
    full(L);
    EXPECT_EQ(s.run("return w[1] == nil, w[2] == kept, w.s"), "true,true,str");
    // An entry whose value refers to its own key lives only while the key is reachable.
    s.run("e = setmetatable({}, {__mode = 'k'}) key = {} e[key] = {ref = key} "
          "do local k2 = {} e[k2] = {ref = k2} end");
    full(L);
    EXPECT_EQ(s.run("local n = 0 for k, v in pairs(e) do n = n + 1 end return n, e[key].ref == key"), "1,true");
    s.run("a = setmetatable({}, {__mode = 'kv'}) a[{}] = 1 a[1] = {}");
    full(L);
    EXPECT_EQ(s.run("local n = 0 for k in pairs(a) do n = n + 1 end return n"), "0");
}

// Refuses one allocation on request, to see the emergency collection and its retry.
static int g_refuse;
static int g_allocs_after;
static void *refusing_alloc(void *ud, void *ptr, size_t osize, size_t nsize, size_t charge) {
    if (nsize == 0) {
        free(ptr);
        return nullptr;
    }
    if (g_refuse > 0 && (ptr == nullptr || nsize > osize)) {
        g_refuse--;
        return nullptr;
    }
    g_allocs_after++;
    return realloc(ptr, nsize);
}

TEST(Gc, RefusedAllocationRetriesOnceAfterAnEmergencyCollection) {
    lua_State *L = lua_newstate(refusing_alloc, nullptr);
    ASSERT_NE(L, nullptr);
    g_refuse = 1;
    lua_createtable(L, 100, 0);  // one refusal: emergency collection, then the retry succeeds
    EXPECT_EQ(lua_type(L, -1), LUA_TTABLE);
    EXPECT_EQ(g_refuse, 0);
    lua_settop(L, 0);

    // With the collector stopped the refusal is the memory error at once.
    lua_gc(L, LUA_GCSTOP, 0);
    ASSERT_EQ(luaL_loadstring(L, "local t = {} for i = 1, 100 do t[i] = i end"), LUA_OK);
    g_refuse = 1;
    EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRMEM);
    EXPECT_EQ(engtest::text_of(L, -1), "not enough memory");
    g_refuse = 0;
    lua_close(L);
}

// The join buffer's growth refused once: the emergency collection, the retry, and then the
// same join and heap count (the buffer's growth among it) as in a state not refused; with the
// collector stopped, the memory error, the buffer and the count left as they were.
TEST(Gc, RefusedGrowthOfTheJoinBuffer) {
    auto join = [](lua_State *L, int refuse, long *count) {
        lua_gc(L, LUA_GCCOLLECT, 0);  // the buffer freed, nothing left to collect
        long start = lua_gc(L, LUA_GCCOUNT, 0) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0);
        std::string a(60, 'a'), b(70, 'b');
        lua_pushlstring(L, a.data(), a.size());
        lua_pushlstring(L, b.data(), b.size());
        g_refuse = refuse;
        lua_concat(L, 2);  // the buffer grows first: its growth is the one refused
        EXPECT_EQ(g_refuse, 0);
        *count = lua_gc(L, LUA_GCCOUNT, 0) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0) - start;
        return engtest::text_of(L, -1);
    };
    lua_State *plain = lua_newstate(refusing_alloc, nullptr);
    lua_State *refused = lua_newstate(refusing_alloc, nullptr);
    ASSERT_TRUE(plain && refused);
    long count_plain = 0, count_refused = 0;
    std::string want = std::string(60, 'a') + std::string(70, 'b');
    EXPECT_EQ(join(plain, 0, &count_plain), want);
    EXPECT_EQ(join(refused, 1, &count_refused), want);
    EXPECT_EQ(count_plain, (16 + 61) + (16 + 71) + 130 + (16 + 131));  // both pieces, the buffer, the join
    EXPECT_EQ(count_refused, count_plain);
    lua_close(plain);

    lua_settop(refused, 0);
    lua_gc(refused, LUA_GCCOLLECT, 0);
    lua_gc(refused, LUA_GCSTOP, 0);
    ASSERT_EQ(luaL_loadstring(refused, "local a, b = ... return a .. b"), LUA_OK);
    lua_pushstring(refused, std::string(300, 'c').c_str());
    lua_pushstring(refused, "d");
    long before = lua_gc(refused, LUA_GCCOUNT, 0) * 1024 + lua_gc(refused, LUA_GCCOUNTB, 0);
    g_refuse = 1;
    EXPECT_EQ(lua_pcall(refused, 2, 1, 0), LUA_ERRMEM);
    EXPECT_EQ(g_refuse, 0);
    EXPECT_EQ(engtest::text_of(refused, -1), "not enough memory");
    lua_pop(refused, 1);
    EXPECT_EQ(lua_gc(refused, LUA_GCCOUNT, 0) * 1024 + lua_gc(refused, LUA_GCCOUNTB, 0), before);
    lua_close(refused);
}

TEST(Gc, HeapCountsAddUp) {
    State s;
    lua_State *L = s.L;
    s.run("big = {} for i = 1, 500 do big[i] = {} end");
    long kb = lua_gc(L, LUA_GCCOUNT, 0);
    long b = lua_gc(L, LUA_GCCOUNTB, 0);
    EXPECT_GE(b, 0);
    EXPECT_LT(b, 1024);
    EXPECT_GT(kb * 1024 + b, 500 * 32);
}

TEST(Gc, GenerationalAndIncrementalModesKeepLiveData) {
    State s;
    lua_State *L = s.L;
    lua_gc(L, LUA_GCGEN, 0);
    EXPECT_EQ(s.run("keep = {} for i = 1, 3000 do keep[i % 100 + 1] = {i} local junk = {i, i} end "
                    "local s = 0 for i = 1, 100 do s = s + keep[i][1] % 7 end return s > 0"),
              "true");
    lua_gc(L, LUA_GCINC, 0);
    EXPECT_EQ(lua_gc(L, LUA_GCCOLLECT, 0), LUA_OK);
    EXPECT_EQ(s.run("return #keep, keep[1][1]"), "100,3000");
}

static int g_may_yield;
static void budget_limiter(lua_State *L, lua_Debug *ar) {
    if (g_may_yield) lua_yield(L, 0);
}

// The console's steps around a frame: resume until the count hook's yield, a protected
// collection on the suspended thread (its hook yields nothing), and resumes to the end.
static int resume_to_hook(lua_State *L) {
    g_may_yield = 1;
    lua_sethook(L, budget_limiter, LUA_MASKCOUNT, 1024);
    return lua_resume(L, NULL, 0);
}
static int collect_between_resumes(lua_State *L) {
    g_may_yield = 0;
    lua_pushcfunction(L, collect);
    return lua_pcall(L, 0, 0, 0);
}
static int resume_to_end(lua_State *L) {
    int status;
    while ((status = resume_to_hook(L)) == LUA_YIELD) {
    }
    return status;
}

TEST(Gc, FinalizersRunBetweenResumesOfASuspendedMainThread) {
    State s;
    lua_State *L = s.L;
    ASSERT_EQ(luaL_loadstring(L,
                              "junk = setmetatable({}, {__gc = function() for i = 1, 3000 do end "
                              "gcran = (gcran or 0) + 1 end}) junk = nil "
                              "for i = 1, 5000 do end return 'done'"),
              LUA_OK);
    ASSERT_EQ(resume_to_hook(L), LUA_YIELD);
    // The finalizer passes through several count hooks without running out of budget.
    ASSERT_EQ(collect_between_resumes(L), LUA_OK) << engtest::text_of(L, -1);
    ASSERT_EQ(resume_to_end(L), LUA_OK);
    EXPECT_EQ(engtest::text_of(L, -1), "done");
    lua_sethook(L, NULL, 0, 0);
    lua_getglobal(L, "gcran");
    EXPECT_EQ(engtest::text_of(L, -1), "1");
}

static int take_traceback(lua_State *L) {
    luaL_traceback(L, L, NULL, 0);
    lua_setglobal(L, "seen");
    return 0;
}

static std::string seen(lua_State *L) {
    lua_getglobal(L, "seen");
    std::string t = engtest::text_of(L, -1);
    lua_pop(L, 1);
    lua_pushnil(L);
    lua_setglobal(L, "seen");
    return t;
}

// The console's collections between resumes run finalizers above the record that the
// hook's yield suspended, and its error report takes a traceback there too: that record
// reads as its own function (spin), not as whatever its moved function slot points at.
TEST(Gc, TracebacksAboveAThreadSuspendedByItsHook) {
    State s;
    lua_State *L = s.L;
    lua_register(L, "take_traceback", take_traceback);
    ASSERT_EQ(luaL_loadstring(L,
                              "function spin()\n"
                              "  local s, t = 'abcdefgh', {}\n"
                              "  for i = 1, 20000 do s = 'abcdefgh' .. i end\n"
                              "end\n"
                              "setmetatable({}, {__gc = function() take_traceback() end})\n"
                              "spin()\n"
                              "return 'done'"),
              LUA_OK);
    ASSERT_EQ(resume_to_hook(L), LUA_YIELD);
    ASSERT_EQ(collect_between_resumes(L), LUA_OK) << engtest::text_of(L, -1);
    std::string in_finalizer = seen(L);
    EXPECT_NE(in_finalizer.find("in function 'take_traceback'"), std::string::npos) << in_finalizer;
    EXPECT_NE(in_finalizer.find("in function 'spin'"), std::string::npos) << in_finalizer;
    EXPECT_NE(in_finalizer.find("in main chunk"), std::string::npos) << in_finalizer;

    lua_pushcfunction(L, take_traceback);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
    std::string on_top = seen(L);
    EXPECT_NE(on_top.find("in function 'spin'"), std::string::npos) << on_top;
    EXPECT_NE(on_top.find("in main chunk"), std::string::npos) << on_top;

    // and the thread goes on from where it stopped
    ASSERT_EQ(resume_to_end(L), LUA_OK) << engtest::text_of(L, -1);
    EXPECT_EQ(engtest::text_of(L, -1), "done");
    lua_sethook(L, NULL, 0, 0);
}

// Keeps each live block's size and charge, so that every resize and free can be checked
// against what the block was made with and the engine's count against the sum of charges.
namespace {
struct Ledger {
    std::map<void *, std::pair<size_t, size_t>> blocks;  // size, nominal charge
    long long charged = 0;
    int wrong_sizes = 0;
    int refuse_kind = -1;  // refuse new blocks of this kind ...
    int refuse_at = 0;     // ... from the refuse_at-th one on (counting from 1)
    int refusals_left = 0;
    int made_of_kind = 0;  // new blocks of refuse_kind asked for, refused ones included
};
void *ledger_alloc(void *ud, void *ptr, size_t osize, size_t nsize, size_t charge) {
    Ledger *l = (Ledger *)ud;
    if (!ptr && nsize && (int)osize == l->refuse_kind && ++l->made_of_kind >= l->refuse_at && l->refusals_left > 0) {
        l->refusals_left--;
        return nullptr;
    }
    if (ptr) {
        auto it = l->blocks.find(ptr);
        if (it == l->blocks.end() || it->second.first != osize) {
            l->wrong_sizes++;
        } else if (nsize == 0) {
            l->charged -= (long long)it->second.second;
            l->blocks.erase(it);
        }
    }
    if (nsize == 0) {
        free(ptr);
        return nullptr;
    }
    void *p = realloc(ptr, nsize);
    if (!p) return nullptr;
    if (ptr) {
        l->charged -= (long long)l->blocks[ptr].second;
        l->blocks.erase(ptr);
    }
    l->blocks[p] = {nsize, charge};
    l->charged += (long long)charge;
    return p;
}
}  // namespace

// Closures, open and closed upvalues, strings, tables, coroutines and userdata made and
// dropped under both collector modes: every block comes back with the size it was made
// with, and the heap count is always the sum of the live blocks' charges.
TEST(Gc, HeapCountIsTheSumOfLiveChargesThroughCollections) {
    Ledger led;
    lua_State *L = lua_newstate(ledger_alloc, &led);
    ASSERT_NE(L, nullptr);
    zento_open_cartlib(L);
    lua_pushcfunction(L, [](lua_State *co) { return lua_yield(co, 0); });
    lua_setglobal(L, "yield");
    EXPECT_EQ(heap(L), led.charged);
    const char *churn = "local keep = {} "
                        "local function counter(n) local c = n return function() c = c + 1 return c end end "
                        "for r = 1, 3000 do "
                        "  local f = counter(r) f() "
                        "  local a, b = r, r + 1 "
                        "  local g = function() return a + b end "
                        "  keep[r % 50 + 1] = {f, g, 'k' .. r, cocreate(function(x) yield(x) end)} "
                        "  coresume(keep[r % 50 + 1][4], r) "
                        "end "
                        "return #keep";
    for (int mode : {LUA_GCINC, LUA_GCGEN}) {
        lua_gc(L, mode, 0);
        ASSERT_EQ(luaL_loadstring(L, churn), LUA_OK);
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << engtest::text_of(L, -1);
        EXPECT_EQ(engtest::text_of(L, -1), "50");
        lua_settop(L, 0);
        EXPECT_EQ(heap(L), led.charged) << mode;
        for (int i = 0; i < 200; i++) {
            lua_newuserdata(L, (size_t)i);
            lua_pop(L, 1);
        }
        full(L);
        EXPECT_EQ(heap(L), led.charged) << mode;
    }
    EXPECT_EQ(led.wrong_sizes, 0);
    lua_close(L);
    EXPECT_EQ(led.wrong_sizes, 0);
    EXPECT_TRUE(led.blocks.empty());
}

// A refused new object of each kind the scripts make by the thousand: with the collector
// running, one emergency collection (which clears the weak entry) and one retry; a second
// refusal, or one with the collector stopped, is the memory error.
TEST(Gc, RefusedNewObjectsOfEachKind) {
    struct Case {
        const char *what;
        int kind;
    } cases[] = {{"closure", LUA_TFUNCTION}, {"upvalue", 10}, {"string", LUA_TSTRING}, {"table", LUA_TTABLE}};
    const char *code = "local w = setmetatable({}, {__mode = 'v'}) w[1] = {} "
                       "local fs = {} "
                       "for i = 1, 100 do local c = i fs[i] = {function() return c end, 'v' .. i} end "
                       "return w[1] == nil";
    for (const Case &c : cases) {
        for (int refusals : {1, 2}) {
            for (bool stopped : {false, true}) {
                Ledger led;
                lua_State *L = lua_newstate(ledger_alloc, &led);
                ASSERT_NE(L, nullptr);
                zento_open_cartlib(L);
                ASSERT_EQ(luaL_loadstring(L, code), LUA_OK);
                if (stopped) lua_gc(L, LUA_GCSTOP, 0);
                led.refuse_kind = c.kind;
                led.refuse_at = led.made_of_kind + 20;
                led.refusals_left = refusals;
                int status = lua_pcall(L, 0, 1, 0);
                if (refusals == 1 && !stopped) {
                    ASSERT_EQ(status, LUA_OK) << c.what;
                    EXPECT_EQ(engtest::text_of(L, -1), "true") << c.what;
                    EXPECT_EQ(led.refusals_left, 0) << c.what;
                } else {
                    EXPECT_EQ(status, LUA_ERRMEM) << c.what << refusals << stopped;
                    EXPECT_EQ(engtest::text_of(L, -1), "not enough memory") << c.what;
                    EXPECT_EQ(led.refusals_left, stopped ? refusals - 1 : 0) << c.what << refusals;
                }
                lua_settop(L, 0);
                EXPECT_EQ(heap(L), led.charged) << c.what;
                lua_close(L);
                EXPECT_EQ(led.wrong_sizes, 0) << c.what;
                EXPECT_TRUE(led.blocks.empty()) << c.what;
            }
        }
    }
}

// A new open upvalue is linked in behind the ones above it. When its block is refused,
// the emergency collection may free a dead open upvalue there, so the place is found again.
TEST(Gc, RefusedUpvalueBehindADeadOpenOne) {
    const char *code = "local function f() "
                       "  local b = 1 "
                       "  local a = 2 "
                       "  do local g = function() return a end end "
                       "  local h = function() return b end "
                       "  return h() "
                       "end "
                       "return f()";
    Ledger led;
    lua_State *L = lua_newstate(ledger_alloc, &led);
    ASSERT_NE(L, nullptr);
    zento_open_cartlib(L);
    ASSERT_EQ(luaL_loadstring(L, code), LUA_OK);
    led.refuse_kind = 10;
    led.refuse_at = led.made_of_kind + 2;  // the second upvalue made: b's, behind a's
    led.refusals_left = 1;
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
    EXPECT_EQ(engtest::text_of(L, -1), "1");
    EXPECT_EQ(led.refusals_left, 0);
    lua_settop(L, 0);
    EXPECT_EQ(heap(L), led.charged);
    lua_close(L);
    EXPECT_EQ(led.wrong_sizes, 0);
    EXPECT_TRUE(led.blocks.empty());
}

// A full collection that finds nothing dead skips the sweep of the live objects: it must
// end as one that sweeps. The coroutine grows its stack and call records between the
// collections, which the collection's threads pass gives back in both cases; the weak
// table, the coroutine and the gray-listed objects must be whole again for the next cycle.
static const char *const live_heap = "w = setmetatable({}, {__mode = 'v'}) keys = {} vals = {} "
                                     "for i = 1, 20 do keys[i] = {} vals[i] = {i} w[keys[i]] = vals[i] end "
                                     "local function deep(n) if n > 0 then return deep(n - 1) + 1 end return 0 end "
                                     "co = cocreate(function() while true do deep(300) yield() end end) "
                                     "f = setmetatable({}, {__gc = function() fin = (fin or 0) + 1 end})";

static void resume_co(lua_State *L) {
    lua_getglobal(L, "co");
    lua_State *co = lua_tothread(L, -1);
    lua_pop(L, 1);
    ASSERT_EQ(lua_resume(co, L, 0), LUA_YIELD);
}

TEST(Gc, CollectionWithNothingDeadEndsAsOneThatSweeps) {
    State quiet, swept;
    for (State *s : {&quiet, &swept}) {
        lua_gc(s->L, LUA_GCSTOP, 0);
        lua_pushcfunction(s->L, [](lua_State *co) { return lua_yield(co, 0); });
        lua_setglobal(s->L, "yield");
        ASSERT_EQ(s->run(live_heap), "");
        full(s->L);
        full(s->L);
    }
    EXPECT_EQ(heap(quiet.L), heap(swept.L));
    for (int round = 0; round < 3; round++) {
        resume_co(quiet.L);
        resume_co(swept.L);
        long grown = heap(quiet.L);
        EXPECT_EQ(grown, heap(swept.L));
        lua_newtable(swept.L);  // one dead object makes this collection sweep
        lua_pop(swept.L, 1);
        full(quiet.L);
        full(swept.L);
        EXPECT_LT(heap(quiet.L), grown) << "the coroutine's stack and call records are given back";
        EXPECT_EQ(heap(quiet.L), heap(swept.L)) << round;
    }
    for (State *s : {&quiet, &swept}) {
        EXPECT_EQ(s->run("local n = 0 for k, v in pairs(w) do n = n + 1 assert(v[1] > 0) end "
                         "return n, costatus(co), fin"),
                  "20,suspended,nil");
        s->run("for i = 1, 10 do vals[i] = nil end f = nil");
        full(s->L);
        EXPECT_EQ(s->run("local n = 0 for k, v in pairs(w) do n = n + 1 end return n, fin"), "10,1");
    }
}

// A coroutine's stack shrinks at the end of a collection to fit the slots its calls use.
// A collection that finds nothing dead counts them while it marks the coroutine, which
// happens with the globals or, held only from a stack, in the atomic phase: each way must
// give back what a collection that sweeps gives back.
TEST(Gc, CoroutineStackShrinksAlikeHoweverItIsReached) {
    enum Held { by_a_global, on_the_main_stack, in_another_coroutine };
    for (Held held : {by_a_global, on_the_main_stack, in_another_coroutine}) {
        SCOPED_TRACE(held);
        State quiet, swept;
        for (State *s : {&quiet, &swept}) {
            lua_gc(s->L, LUA_GCSTOP, 0);
            lua_pushcfunction(s->L, [](lua_State *co) { return lua_yield(co, lua_gettop(co)); });
            lua_setglobal(s->L, "yield");
            ASSERT_EQ(s->run("local function deep(n) if n > 0 then return deep(n - 1) + 1 end return 0 end "
                             "co = cocreate(function() while true do deep(250) yield() "
                             "  local t = {} deep(60) yield(t) deep(5) yield() end end) "
                             "holder = cocreate(function(c) while true do yield() coresume(c) end end)"),
                      "");
            if (held == on_the_main_stack) lua_getglobal(s->L, "co");  // kept at index 1
            if (held == in_another_coroutine) {
                ASSERT_EQ(s->run("return coresume(holder, co)"), "true");
            }
            if (held != by_a_global) s->run("co = nil");
            full(s->L);
        }
        EXPECT_EQ(heap(quiet.L), heap(swept.L));
        for (int round = 0; round < 6; round++) {
            for (State *s : {&quiet, &swept}) {
                if (held == on_the_main_stack) {
                    ASSERT_EQ(lua_resume(lua_tothread(s->L, 1), s->L, 0), LUA_YIELD);
                } else {
                    ASSERT_EQ(s->run(held == by_a_global ? "return (coresume(co))" : "return (coresume(holder))"),
                              "true");
                }
            }
            long grown = heap(quiet.L);
            EXPECT_EQ(grown, heap(swept.L)) << round;
            lua_newtable(swept.L);  // one dead object makes this collection sweep
            lua_pop(swept.L, 1);
            full(quiet.L);
            full(swept.L);
            if (round % 3 == 0) {
                EXPECT_LT(heap(quiet.L), grown) << "deep(250) left its stack, round " << round;
            }
            EXPECT_EQ(heap(quiet.L), heap(swept.L)) << round;
        }
    }
}

// Fixed strings, the main thread and the objects of a finalizer still due are never dead:
// with only those beside the live data a collection still frees what a sweeping one frees.
TEST(Gc, CollectionsWithoutGarbageKeepFreeingLaterGarbage) {
    State s;
    lua_State *L = s.L;
    lua_gc(L, LUA_GCSTOP, 0);
    s.run("keep = {} for i = 1, 500 do keep[i] = {i, 'k' .. i, function() return i end} end");
    full(L);
    long base = heap(L);
    for (int i = 0; i < 5; i++) {
        full(L);
        EXPECT_EQ(heap(L), base);
    }
    lua_newtable(L);
    lua_setglobal(L, "extra");
    long with_extra = heap(L);
    full(L);
    EXPECT_EQ(heap(L), with_extra);
    lua_pushnil(L);
    lua_setglobal(L, "extra");
    full(L);
    EXPECT_EQ(heap(L), base);
}

// Closing a state frees every object, the open upvalues of suspended coroutines among
// them (a coroutine freed by the close hands its open upvalues over as it goes).
TEST(Gc, CloseFreesTheOpenUpvaluesOfSuspendedCoroutines) {
    Ledger led;
    lua_State *L = lua_newstate(ledger_alloc, &led);
    ASSERT_NE(L, nullptr);
    zento_open_cartlib(L);
    lua_pushcfunction(L, [](lua_State *co) { return lua_yield(co, 0); });
    lua_setglobal(L, "yield");
    ASSERT_EQ(luaL_loadstring(L,
                              "cos = {} for i = 1, 20 do "
                              "  cos[i] = cocreate(function() local x, y = i, {} "
                              "    local f = function() return x, y end yield() return f() end) "
                              "  coresume(cos[i]) "
                              "end"),
              LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK) << engtest::text_of(L, -1);
    lua_close(L);
    EXPECT_EQ(led.wrong_sizes, 0);
    EXPECT_TRUE(led.blocks.empty()) << led.blocks.size() << " blocks left";
}

// A table's weak mode is looked up at each collection: a mode that comes or goes between
// two collections (a new metatable, or __mode set on the one it has) holds at the next.
TEST(Gc, WeakModeThatChangesBetweenCollections) {
    struct Case {
        const char *name, *setup, *change, *check, *want;
    };
    const Case cases[] = {
        {"strong table gains a weak-value metatable", "t = {} t[1] = {} t[2] = keep", "setmetatable(t, {__mode = 'v'})",
         "return t[1] == nil, t[2] == keep", "true,true"},
        {"metatable gains __mode k", "mt = {} t = setmetatable({}, mt) t[{}] = 1 t[keep] = 2", "mt.__mode = 'k'",
         "local n = 0 for k in pairs(t) do n = n + 1 end return n, t[keep]", "1,2"},
        {"weak table loses its metatable", "t = setmetatable({}, {__mode = 'v'}) t[1] = keep",
         "setmetatable(t, nil) t[2] = {}", "return t[1] == keep, type(t[2])", "true,table"},
        {"metatable loses __mode", "mt = {__mode = 'kv'} t = setmetatable({}, mt)",
         "mt.__mode = nil t[{}] = 1 t[1] = {}", "local n = 0 for k in pairs(t) do n = n + 1 end return n", "2"},
        {"__mode without k or v", "t = setmetatable({}, {__mode = 'x'}) t[1] = {}", "", "return type(t[1])", "table"},
    };
    for (const Case &c : cases) {
        State s;
        lua_State *L = s.L;
        s.run(std::string("keep = {} ") + c.setup);
        full(L);
        full(L);
        s.run(c.change);
        full(L);
        EXPECT_EQ(s.run(c.check), c.want) << c.name;
    }
}

// A coroutine's stack grows by a deep call and shrinks after it: what lies below its top
// survives each collection, and what only the part above its top held is freed.
TEST(Gc, CoroutineStackThatGrowsAndShrinks) {
    State s;
    lua_State *L = s.L;
    lua_pushcfunction(L, [](lua_State *co) { return lua_yield(co, 0); });
    lua_setglobal(L, "yield");
    ASSERT_EQ(s.run("w = setmetatable({}, {__mode = 'v'}) "
                    "local function deep(n) local t = {n} if n > 0 then local r = deep(n - 1) "
                    "  if n == 150 then w[1] = t yield() end return r + t[1] end return 0 end "
                    "co = cocreate(function() local a, b = {'a'}, {'b'} "
                    "  while true do local r = deep(200) out = a[1] .. b[1] .. r yield() end end)"),
              "");
    for (int round = 0; round < 3; round++) {
        EXPECT_EQ(s.run("coresume(co) return type(w[1])"), "table") << "deep, round " << round;
        full(L);
        EXPECT_EQ(s.run("return type(w[1])"), "table") << "held below the top, round " << round;
        EXPECT_EQ(s.run("coresume(co) return out"), "ab20100") << round;
        full(L);
        EXPECT_EQ(s.run("return w[1]"), "nil") << "held only above the top, round " << round;
    }
}

// Hash parts of every size, small ones and ones large enough to be traversed with their
// keys asked for ahead: each entry's key and value live as long as the table does,
// whatever node holds it (the last ones among them), and go with it.
TEST(Gc, HashPartsOfEverySizeKeepWhatTheyHold) {
    State s;
    lua_State *L = s.L;
    lua_gc(L, LUA_GCSTOP, 0);
    s.run("function fill(n) "
          "  local t, seen = {}, setmetatable({}, {__mode = 'k'}) "
          "  for i = 1, n do "
          "    local v = {i} t['k' .. i] = v seen[v] = true "
          "    local k = {i} t[k] = 'v' .. i seen[k] = true "
          "  end "
          "  for i = 1, n, 3 do t['k' .. i] = nil end "  // emptied nodes, dead keys
          "  return t, seen "
          "end "
          "function check(t, seen, want) "
          "  local found = 0 "
          "  for k, v in pairs(t) do "
          "    if type(k) == 'string' then "
          "      if k ~= 'k' .. v[1] or (v[1] - 1) % 3 == 0 then return 'bad value at ' .. k end "
          "    elseif v ~= 'v' .. k[1] then return 'bad key ' .. k[1] end "
          "    found = found + 1 "
          "  end "
          "  local left = 0 for _ in pairs(seen) do left = left + 1 end "
          "  if found ~= want or left ~= found then return found .. ' entries, ' .. left .. ' alive, not ' .. want end "
          "  return 'ok' "
          "end "
          "t, seen = false, false");
    for (int n : {3, 8, 9, 16, 17, 20, 31, 32, 33, 40, 64, 100, 300}) {
        SCOPED_TRACE(n);
        int want = 2 * n - (n + 2) / 3;  // every third string key removed
        full(L);
        long before = heap(L);
        s.run("t, seen = fill(" + std::to_string(n) + ")");
        for (int i = 0; i < 3; i++) {
            full(L);
            EXPECT_EQ(s.run("return check(t, seen, " + std::to_string(want) + ")"), "ok");
        }
        s.run("t, seen = false, false");
        for (int i = 0; i < 4; i++) full(L);  // the string table shrinks a step a collection
        EXPECT_EQ(heap(L), before);
    }
}

// The sweep of a cycle whose mark reached every short string leaves out the string
// table's walk and only recolours the fixed strings that were not marked; debug builds
// check then that no string is dead and every one has the colour the walk would give.
// State `a` drops a userdata each step, so its cycles find no dead string, `b` a new short
// string of the same charge, so its cycles find some, while fixed strings are reached in
// some cycles and not in others: both keep their heaps alike, and every string either
// drops later is still freed.
TEST(Gc, CyclesWithoutDeadStringsKeepFreeingStrings) {
    State a, b;
    const char *setup = "names = {} for i = 1, 60 do names[i] = 'name' .. i end "
                        "function make(k) return function(x) return x + k end end "
                        "last = false hold = false";
    for (State *s : {&a, &b}) {
        lua_gc(s->L, LUA_GCSTOP, 0);  // steps of fixed work only
        ASSERT_EQ(s->run(setup), "");
        full(s->L);
    }
    ASSERT_EQ(heap(a.L), heap(b.L));
    const size_t slen = 10;  // charge: 16 + slen + 1 for the string, 20 + size for the userdata
    const size_t ulen = 16 + slen + 1 - 20;
    int cycles = 0;
    for (int step = 0; step < 3000; step++) {
        lua_newuserdata(a.L, ulen);
        lua_pop(a.L, 1);
        char text[16];
        snprintf(text, sizeof text, "s%09d", step);
        lua_pushlstring(b.L, text, slen);
        lua_pop(b.L, 1);
        for (State *s : {&a, &b}) {
            // a new closure kept until the next step, the last one dropped: no new string
            lua_getglobal(s->L, "make");
            lua_pushinteger(s->L, 1);
            lua_call(s->L, 1, 1);
            lua_setglobal(s->L, "last");
            // fixed strings reached in some cycles and not in others
            if (step % 5 == 0) {
                lua_newtable(s->L);
                for (const char *w : {"while", "__index", "end"}) {
                    lua_pushstring(s->L, w);
                    lua_rawseti(s->L, -2, (int)lua_rawlen(s->L, -2) + 1);
                }
                lua_setglobal(s->L, "hold");
            } else if (step % 5 == 2) {
                lua_pushboolean(s->L, 0);
                lua_setglobal(s->L, "hold");
            }
            cycles += lua_gc(s->L, LUA_GCSTEP, 0);
        }
    }
    EXPECT_GT(cycles, 40);
    for (State *s : {&a, &b}) full(s->L);
    EXPECT_EQ(heap(a.L), heap(b.L)) << "b's strings are freed";
    for (State *s : {&a, &b}) {
        long held = heap(s->L);
        s->run("names = nil");
        full(s->L);
        EXPECT_LT(heap(s->L), held - 60 * (16 + 7)) << "the names are freed";
        // reserved words and metamethod names are fixed strings: still there
        EXPECT_EQ(s->run("local t = setmetatable({}, {__index = function() return 7 end}) "
                         "local n = 0 for i = 1, 3 do if t.x then n = n + t.y end end return n"),
                  "21");
    }
    EXPECT_EQ(heap(a.L), heap(b.L));
}

// A collector mode for the tests below: its kind and, where pause is set, the pause and step
// multiplier of the incremental collector.
struct GcMode {
    const char *name;
    int what, pause, stepmul;
};

static void set_gc_mode(lua_State *L, const GcMode &m) {
    lua_gc(L, m.what, 0);
    if (m.pause) {
        lua_gc(L, LUA_GCSETPAUSE, m.pause);
        lua_gc(L, LUA_GCSETSTEPMUL, m.stepmul);
    }
}

// Fresh objects stored over values in the array part of tables that the collector has
// already marked, through a local table (SETTABLE) and an upvalue table (SETTABUP): each
// store's barrier keeps the object, in both modes and with the smallest incremental steps.
TEST(Gc, ArrayStoresIntoMarkedTablesKeepTheirValues) {
    const char *code =
        "local loc, up = {}, {} for i = 1, 64 do loc[i] = 0 up[i] = 0 end "
        "local function store_up(k, v) up[k] = v end "
        "for r = 1, 4000 do local k = r % 64 + 1 "
        "  loc[k] = {r} store_up(k, {r}) loc[65 - k] = 'p' .. r store_up(65 - k, 'p' .. r) "
        "  local junk = {r, r} end "
        "collectgarbage('collect') "
        "local s = 0 for i = 1, 64 do local a, b = loc[i], up[i] "
        "  s = (s + (type(a) == 'table' and a[1] or #a) + (type(b) == 'table' and b[1] or #b)) % 10000 end "
        "return s";
    const GcMode modes[] = {
        {"generational", LUA_GCGEN, 0, 0},
        {"incremental, small steps", LUA_GCINC, 100, 100},
        {"incremental, every step", LUA_GCINC, 1, 1},
    };
    for (const GcMode &m : modes) {
        engtest::Std s;
        set_gc_mode(s.L, m);
        EXPECT_EQ(s.run(code), "5266") << m.name;  // the stock interpreter's sum
    }
}

// A closure made just before its frame returns gets its upvalue closed as it is made (where
// the return would close it) unless a hook or a collector step may come in between. Such
// upvalues keep their values through steps of every size while their closures live, are
// freed with them (each object they held finalized once), and the same holds with a line
// hook set (a no-op native hook here), which makes every one open first.
static void quiet_hook(lua_State *, lua_Debug *) {}

TEST(Gc, ClosuresReturnedAsMadeKeepAndFreeTheirUpvalues) {
    const char *code =
        "local done, bad = {}, 0 "
        "local mt = {__gc = function(x) done[x[1]] = (done[x[1]] or 0) + 1 end} "
        "local function mk(o) return function() return o end end "
        "local function mk2(a) local b = a + 1 return function() return a + b end end "
        "local keep = {} "
        "for r = 1, 3000 do "
        "  keep[r % 37 + 1] = mk(setmetatable({r}, mt)) "
        "  if mk2(r % 100)() ~= 2 * (r % 100) + 1 then bad = bad + 1 end "
        "  if r % 37 == 0 then "
        "    for i = 1, 37 do local o = keep[i]() if o[1] % 37 ~= i - 1 or o[1] > r then bad = bad + 1 end end "
        "  end "
        "end "
        "keep = nil collectgarbage() collectgarbage() "
        "local once = 0 for r = 1, 3000 do if done[r] == 1 then once = once + 1 end end "
        "return bad, once";
    const GcMode modes[] = {
        {"generational", LUA_GCGEN, 0, 0},
        {"incremental", LUA_GCINC, 0, 0},
        {"incremental, every step", LUA_GCINC, 1, 1},
    };
    for (const GcMode &m : modes) {
        for (int hooked = 0; hooked < 2; hooked++) {
            engtest::Std s;
            set_gc_mode(s.L, m);
            if (hooked) lua_sethook(s.L, quiet_hook, LUA_MASKLINE, 0);
            EXPECT_EQ(s.run(code), "0,3000") << m.name << (hooked ? ", hooked" : "");
        }
    }
}

// Small tables hold each kind of object in their array part, as a field's value and as a
// key, and in the array part or a field of a small table that is their field's value; a
// key whose value was set to nil is removed by the mark (it goes dead) and nothing else
// holds its object, so the object is freed. The probe sees the objects that can be
// weak keys; strings are checked by content after the collections (a long string is
// compared byte by byte, so a freed one, or a removed key left undead, is read after its
// free: the sanitizer's fault). Full collections (the second finds nothing dead, and
// debug builds check its counts), steps of two sizes and generational cycles.
static int new_userdata(lua_State *L) {
    lua_newuserdata(L, 8);
    return 1;
}

TEST(Gc, SmallTablesMarkEveryKindTheyHold) {
    const char *build = "kinds = { "
                        "  table = function(i) return {i} end, "
                        "  closure = function(i) local v = {i} return function() return v end end, "
                        "  native = function(i) return string.gmatch('x' .. i, 'x') end, "
                        "  coroutine = function(i) return coroutine.create(function() return i end) end, "
                        "  userdata = function(i) return newud() end, "
                        "  long = function(i) return string.rep('a long text ', 5) .. i end, "
                        "  short = function(i) return 'short ' .. i end, "
                        "} "
                        "places = { "
                        "  array = function(o) return {o} end, "
                        "  field = function(o) return {a = 1, b = 'b', obj = o} end, "
                        "  key = function(o) return {a = 1, [o] = true} end, "
                        "  removed = function(o) local t = {a = 1, [o] = true, c = 3} t[o] = nil return t end, "
                        "  inner_slot = function(o) return {a = 1, inner = {o}} end, "
                        "  inner_field = function(o) return {a = 1, inner = {f = o}} end, "
                        "} "
                        "probe = setmetatable({}, {__mode = 'k'}) root = {} "
                        "for kind, mk in pairs(kinds) do for place, hold in pairs(places) do "
                        "  local name = kind .. ' ' .. place local list = {} root[name] = list "
                        "  for i = 1, 20 do local o = mk(i) list[i] = hold(o) "
                        "    if type(o) ~= 'string' then probe[o] = name end end "
                        "end end";
    // Each kept object is used: what it holds would have been freed with it unmarked.
    const char *check =
        "local left, bad = {}, {} "
        "for _, name in pairs(probe) do left[name] = (left[name] or 0) + 1 end "
        "local entries = {array = 1, field = 3, key = 2, removed = 2, inner_slot = 2, inner_field = 2} "
        "local intact = { "
        "  table = function(o, i) return o[1] == i end, "
        "  closure = function(o, i) return o()[1] == i end, "
        "  native = function(o) o() return true end, "
        "  coroutine = function(o) return coroutine.status(o) == 'suspended' end, "
        "  userdata = function(o) return type(o) == 'userdata' end, "
        "  long = function(o, i) return o == kinds.long(i) end, "
        "  short = function(o, i) return o == kinds.short(i) end, "
        "} "
        "for kind, mk in pairs(kinds) do for place in pairs(places) do "
        "  local name = kind .. ' ' .. place "
        "  for i, t in ipairs(root[name]) do "
        "    local n, o = 0 "
        "    for k, v in pairs(t) do n = n + 1 if v == true then o = k end end "
        "    if n ~= entries[place] then bad[#bad + 1] = name .. ' has ' .. n end "
        "    if place == 'array' then o = t[1] elseif place == 'field' then o = t.obj "
        "    elseif place == 'inner_slot' then o = t.inner[1] elseif place == 'inner_field' then o = t.inner.f end "
        "    if place == 'removed' then "
        "      if t[mk(i)] ~= nil then bad[#bad + 1] = name .. ' ' .. i end "
        "    elseif not intact[kind](o, i) then bad[#bad + 1] = name .. ' ' .. i end "
        "  end "
        "  local want = (kind == 'long' or kind == 'short' or place == 'removed') and 0 or 20 "
        "  if (left[name] or 0) ~= want then bad[#bad + 1] = name .. ': ' .. (left[name] or 0) .. ' left' end "
        "end end "
        "table.sort(bad) return #bad == 0 and 'ok' or table.concat(bad, '; ')";
    const GcMode modes[] = {
        {"full collections", LUA_GCINC, 0, 0},
        {"incremental, small steps", LUA_GCINC, 100, 100},
        {"incremental, every step", LUA_GCINC, 1, 1},
        {"generational", LUA_GCGEN, 0, 0},
    };
    for (const GcMode &m : modes) {
        engtest::Std s;
        lua_register(s.L, "newud", new_userdata);
        set_gc_mode(s.L, m);
        if (!m.pause) lua_gc(s.L, LUA_GCSTOP, 0);
        ASSERT_EQ(s.run(build), "") << m.name;
        if (m.pause || m.what == LUA_GCGEN) {
            lua_gc(s.L, LUA_GCRESTART, 0);
            s.run("for r = 1, 30000 do local junk = {r} end");
        } else {
            full(s.L);
            full(s.L);
        }
        EXPECT_EQ(s.run(check), "ok") << m.name;
        full(s.L);
        EXPECT_EQ(s.run(check), "ok") << m.name << ", then a full collection";
    }
}

// What a coroutine's stack holds in each state it can be collected in: a record of numbers
// (nothing white in it once the field names are marked), a table whose only table is held
// nowhere else, a table keyed by a string made at run time, a weak table whose only value
// is held nowhere else (cleared), and, on the main thread's stack, the same. Each thread's
// stack size after the collections is what the shrinking rule gives for what it holds.
TEST(Gc, CoroutineStacksKeepWhatTheyHoldInEveryState) {
    const char *prelude =
        "w = setmetatable({}, {__mode = 'v'}) "
        "function hold(n) "
        "  local rec, box = {x = n, y = n + 1}, {inner = {'in' .. n}} "
        "  local keyed, weak = {[('k'):rep(3) .. n] = {'v' .. n}}, setmetatable({{}}, {__mode = 'v'}) "
        "  w.rec, w.inner, w.weak1 = rec, box.inner, weak[1] "
        "  return rec, box, keyed, weak "
        "end "
        "function check(n, rec, box, keyed, weak) "
        "  if rec.x ~= n or rec.y ~= n + 1 then return 'record' end "
        "  if box.inner[1] ~= 'in' .. n then return 'inner table' end "
        "  local v = keyed['kkk' .. n] "
        "  if not v or v[1] ~= 'v' .. n then return 'string key' end "
        "  if weak[1] ~= nil or w.weak1 ~= nil then return 'weak value kept' end "
        "  return 'ok' "
        "end "
        "yield = coroutine.yield ";
    struct Case {
        const char *name, *body;   // body: the coroutine's function, given n
        const char *first, *last;  // the first and the second resume's results
        bool alive;                // whether what hold made survives the collections
        int stacksize;             // after the collections
    };
    const Case cases[] = {
        {"suspended in a call",
         "function(n) local function deep(k, ...) if k == 0 then yield() return check(...) end "
         "  return (deep(k - 1, ...)) end return deep(6, n, hold(n)) end",
         "true", "true,ok", true, 98},
        {"suspended with open upvalues",
         "function(n) local a, b, c, d = hold(n) get = function() return check(n, a, b, c, d) end "
         "  yield() return get() end",
         "true", "true,ok", true, 40},
        {"running the collector",
         "function(n) local a, b, c, d = hold(n) collectgarbage() collectgarbage() "
         "  local r = check(n, a, b, c, d) yield(r) return check(n, a, b, c, d) end",
         "true,ok", "true,ok", true, 40},
        {"suspended in the native yield with values on its stack",
         "function(n) local a, b, c, d = hold(n) yield(a, b, c, d) return check(n, a, b, c, d) end",
         "true,table,table,table,table", "true,ok", true, 40},
        {"dead", "function(n) local a, b, c, d = hold(n) return check(n, a, b, c, d) end", "true,weak value kept",
         "false,dead", false, 34},
        // an error leaves the frames on the stack, for a traceback
        {"dead by an error", "function(n) local a, b, c, d = hold(n) error('stop', 0) end", "false,stop", "false,dead",
         true, 34},
    };
    const GcMode modes[] = {
        {"incremental", LUA_GCINC, 0, 0},
        {"generational", LUA_GCGEN, 0, 0},
    };
    for (const GcMode &m : modes)
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(m.name) + ", " + c.name);
            engtest::Std s;
            lua_State *L = s.L;
            set_gc_mode(L, m);
            ASSERT_EQ(s.run(prelude), "");
            ASSERT_EQ(s.run(std::string("co = coroutine.create(") + c.body + ")"), "");
            EXPECT_EQ(s.run("local r = {coroutine.resume(co, 7)} for i = 2, #r do "
                            "  if type(r[i]) == 'table' then r[i] = 'table' end end "
                            "return table.unpack(r)"),
                      c.first);
            for (int i = 0; i < 3; i++) full(L);
            EXPECT_EQ(s.run("return w.rec ~= nil, w.inner ~= nil, w.weak1 == nil"),
                      c.alive ? "true,true,true" : "false,false,true");
            lua_getglobal(L, "co");
            lua_State *co = lua_tothread(L, -1);
            lua_pop(L, 1);
            EXPECT_EQ(co->stacksize, c.stacksize);
            EXPECT_EQ(s.run("local ok, r = coroutine.resume(co) return ok, ok and r or 'dead'"), c.last);
            // the main thread's own stack, through its collections
            EXPECT_EQ(s.run("local a, b, c, d = hold(9) collectgarbage() collectgarbage('step', 0) "
                            "collectgarbage() return check(9, a, b, c, d)"),
                      "ok");
        }
}

// The short strings in the table, counted; with `white`, each is checked to carry that white
// alone (no other white, no old bit): what a sweep of the strings leaves outside
// generational mode.
static int walk_strings(lua_State *L, int white, int *wrong) {
    const stringtable &tb = G(L)->strt;
    const int nbuckets = tb.unmerged ? 3 * tb.size : tb.size;
    int n = 0;
    for (int i = 0; i < nbuckets; i++) {
        GCObject *first = i < tb.size ? tb.hash[i] : tb.unmerged[i - tb.size];
        for (GCObject *o = first; o != NULL; o = gch(o)->next) {
            n++;
            if (white >= 0 && (gch(o)->marked & (WHITEBITS | bitmask(OLDBIT))) != white) (*wrong)++;
        }
    }
    return n;
}

// Strings that live on, die, are made again while their death is not yet swept (so that
// interning finds and revives them), and fixed strings reached in some cycles only, under
// the smallest steps: the table's count follows its chains at every step, every sweep of
// the strings leaves each one with the current white (the dead gone, the revived and the
// fixed ones recoloured), the revived strings keep their bytes, and at the end the table
// holds what it held before the churn.
TEST(Gc, StringSweepsFreeTheDeadAndRecolourTheRest) {
    const GcMode modes[] = {
        {"incremental", LUA_GCINC, 200, 40},
        {"incremental, short pause", LUA_GCINC, 100, 100},
        {"generational", LUA_GCGEN, 0, 0},
    };
    const char *setup =
        "keep, again, hold, n = {}, {}, false, 0 "
        "function churn(k) "
        "  keep[k % 40 + 1] = 'w' .. k "  // the string of k - 40 dies
        "  local t = {} "
        "  for d = 41, 46 do t[#t + 1] = 'w' .. (k - d) end "  // died lately, or long ago
        "  if k % 7 == 0 then again[k % 11 + 1] = {t[3], k - 43} end "
        "  local g = 'g' .. k .. 'x' "  // garbage at once
        "  if k % 3 == 0 then hold = {'while', '__index', 'end', g} elseif k % 3 == 1 then hold = false end "
        "end "
        "function check() "
        "  for i = 1, 11 do local a = again[i] if a and a[1] ~= 'w' .. a[2] then return 'bad ' .. a[2] end end "
        "  return 'ok' "
        "end";
    for (const GcMode &m : modes) {
        SCOPED_TRACE(m.name);
        Ledger led;
        State s(zento_open_cartlib, ledger_alloc, &led);
        lua_State *L = s.L;
        ASSERT_EQ(s.run(setup), "");
        ASSERT_EQ(s.run("for k = -60, -1 do churn(k) end keep, again, hold = {}, {}, false"), "");
        full(L);
        const int base = walk_strings(L, -1, nullptr);
        ASSERT_EQ(base, (int)G(L)->strt.nuse);
        set_gc_mode(L, m);
        const bool gen = m.what == LUA_GCGEN;
        // The collector steps as the churn allocates: a sweep of the strings takes several
        // steps, with the churn's strings made and found again between them.
        int checked = 0, midsweep = 0, wrong = 0;
        for (int k = 0; k < 6000; k++) {
            lua_getglobal(L, "churn");
            lua_pushinteger(L, k);
            ASSERT_EQ(lua_pcall(L, 1, 0, 0), LUA_OK) << engtest::text_of(L, -1);
            const int state = G(L)->gcstate;
            midsweep += state == GCSsweepstring;
            // from the end of a sweep of the strings to the next mark, nothing is recoloured
            const bool swept = !gen && state > GCSsweepstring;
            checked += swept;
            ASSERT_EQ(walk_strings(L, swept ? luaC_white(G(L)) : -1, &wrong), (int)G(L)->strt.nuse) << k;
            ASSERT_EQ(wrong, 0) << k;
        }
        if (!gen) {
            EXPECT_GT(checked, 100);
            EXPECT_GT(midsweep, 100);
        }
        EXPECT_EQ(s.run("return check()"), "ok");
        lua_gc(L, LUA_GCINC, 0);
        ASSERT_EQ(s.run("keep, again, hold = {}, {}, false"), "");
        full(L);
        EXPECT_EQ(walk_strings(L, luaC_white(G(L)), &wrong), base);
        EXPECT_EQ(wrong, 0);
        full(L);
        EXPECT_EQ(walk_strings(L, -1, nullptr), base);
        EXPECT_EQ((int)G(L)->strt.nuse, base);
        EXPECT_EQ(heap(L), led.charged);
        // reserved words and metamethod names are fixed strings: still in use
        EXPECT_EQ(s.run("local t = setmetatable({}, {__index = function() return 7 end}) "
                        "local n = 0 for i = 1, 3 do if t.x then n = n + t.y end end return n"),
                  "21");
    }
}
