// The count hook runs after exactly its count of instructions, at the same instruction,
// whichever path the interpreter takes to count. The reference is the trace step that line
// hooks use, which counts down in the thread itself before every instruction; the subject is
// the counting copy of the handlers. Both run the same generated programs and the corpus from
// one forked state (same string hashes, same addresses), with natives that charge cycles,
// an allocator that soft-yields, natives that clear and set the hook, and a hook that yields,
// and every hook event's thread, function and instruction must match.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/ldebug.h"
#include "engine/lauxlib.h"
#include "engine/lobject.h"
#include "engine/lstate.h"
#include "engine/lua.h"
#include "engine/lualib.h"
#include "tests/engine/fuzz_gen.h"
#include "tests/engine/oracle.h"

namespace {

struct Run {
    lua_State *main = nullptr;
    int mask = 0;  // LUA_MASKCOUNT, or with LUA_MASKLINE for the reference
    int period = 1;
    long allocs = 0, soft_yields = 0, natives = 0, events = 0, yields = 0;
    std::map<lua_State *, int> threads;
    std::string log;
};
Run g_run;

void *soft_yield_alloc(void *, void *ptr, size_t, size_t nsize, size_t) {
    if (nsize == 0) {
        free(ptr);
        return nullptr;
    }
    // As the console's allocator does near its heap limit: the hook runs before the next instruction.
    if (g_run.main && ++g_run.allocs % 37 == 0) {
        g_run.soft_yields++;
        lua_zento_soft_yield(g_run.main);
    }
    return realloc(ptr, nsize);
}

void record_hook(lua_State *L, lua_Debug *ar) {
    if (ar->event != LUA_HOOKCOUNT) return;  // the reference's line events
    CallInfo *ci = L->ci;
    Proto *p = ci_func(ci)->p;
    auto t = g_run.threads.emplace(L, (int)g_run.threads.size()).first->second;
    g_run.events++;
    g_run.log += std::to_string(t) + " " + std::to_string(p->linedefined) + ":" +
        std::to_string(pcRel(ci->u.l.savedpc, p)) + "\n";
    // As the console's meter does at the end of a frame's budget.
    if (L == g_run.main && L->nny == 0 && g_run.events % 5 == 0) {
        g_run.yields++;
        lua_yield(L, 0);
    }
}

// A library function in front of which cycles are charged to the main thread, as the cart
// API's functions charge theirs; now and then it clears the calling thread's hook or sets it
// again.
int charging(lua_State *L) {
    long n = ++g_run.natives;
    lua_spend_cpu(g_run.main, (int)(n * 7 % 13));
    if (n % 19 == 0) lua_sethook(L, NULL, 0, 0);
    if (n % 19 == 4) lua_sethook(L, record_hook, g_run.mask, g_run.period);
    int args = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, args, LUA_MULTRET);
    return lua_gettop(L);
}

// The trace step calls line hooks, and each hook call makes sure of stack room: threads
// start with a stack large enough that no run grows one, so both runs allocate alike.
constexpr int kRoom = 3000;

int create_roomy(lua_State *L) {
    int args = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, args, 1);
    lua_State *T = lua_tothread(L, -1);
    if (!T) {  // coroutine.wrap's function holds its thread
        lua_getupvalue(L, -1, 1);
        T = lua_tothread(L, -1);
        lua_pop(L, 1);
    }
    if (T) lua_checkstack(T, kRoom);
    return 1;
}

int print_to_log(lua_State *L) {
    g_run.log += "out:";
    for (int i = 1; i <= lua_gettop(L); i++) {
        g_run.log += " ";
        g_run.log += luaL_tolstring(L, i, nullptr);
        lua_pop(L, 1);
    }
    g_run.log += "\n";
    return 0;
}

void wrap(lua_State *L, const char *lib, const char *name, lua_CFunction with = charging) {
    if (lib) {
        lua_getglobal(L, lib);
    } else {
        lua_pushglobaltable(L);
    }
    lua_getfield(L, -1, name);
    if (lua_iscfunction(L, -1)) {
        lua_pushcclosure(L, with, 1);
        lua_setfield(L, -2, name);
    } else {
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

// One run in a child of the forked state; returns the child's log.
std::string run_child(lua_State *L, int mask, int period) {
    int fd[2];
    if (pipe(fd) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        zento_soft_yield_count = 0;
        g_run.mask = mask;
        g_run.period = period;
        lua_sethook(L, record_hook, mask, period);
        int status;
        do {
            status = lua_resume(L, NULL, 0);
            if (status == LUA_YIELD) lua_settop(L, 0);
        } while (status == LUA_YIELD);
        lua_sethook(L, NULL, 0, 0);
        g_run.log += "status " + std::to_string(status) + (status ? std::string(" ") + lua_tostring(L, -1) : "") + "\n";
        g_run.log += "yields " + std::to_string(g_run.yields) + " soft " + std::to_string(g_run.soft_yields) + "\n";
        const char *s = g_run.log.data();
        size_t left = g_run.log.size();
        while (left > 0) {
            ssize_t w = write(fd[1], s, left);
            if (w <= 0) break;
            s += w;
            left -= (size_t)w;
        }
        _exit(0);
    }
    close(fd[1]);
    std::string out;
    char buf[65536];
    ssize_t r;
    while ((r = read(fd[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)r);
    close(fd[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) out += "child failed\n";
    return out;
}

// The first line where two logs part, for the report.
std::string first_difference(const std::string &a, const std::string &b) {
    std::istringstream sa(a), sb(b);
    std::string la, lb;
    for (int n = 1;; n++) {
        bool ea = !std::getline(sa, la), eb = !std::getline(sb, lb);
        if (ea && eb) return "";
        if (ea || eb || la != lb)
            return "line " + std::to_string(n) + ": counted [" + (ea ? "<end>" : la) + "] reference [" +
                (eb ? "<end>" : lb) + "]";
    }
}

struct Tally {
    long events = 0, yields = 0, soft = 0;
};

void check_program(const std::string &name, const std::string &code, Tally *tally) {
    const int periods[] = {1, 2, 3, 7, 1024};
    for (int period : periods) {
        g_run = Run();
        lua_State *L = lua_newstate(soft_yield_alloc, nullptr);
        ASSERT_NE(L, nullptr);
        zento_open_stdlibs(L);
        lua_register(L, "print", print_to_log);
        const char *globals[] = {"type",   "tostring",     "select",       "rawget", "rawset",  "rawequal",
                                 "rawlen", "setmetatable", "getmetatable", "unpack", "tonumber"};
        for (const char *g : globals) wrap(L, nullptr, g);
        const char *strs[] = {"rep", "sub", "format", "upper", "byte", "char", "len"};
        for (const char *f : strs) wrap(L, "string", f);
        const char *tabs[] = {"insert", "remove", "concat"};
        for (const char *f : tabs) wrap(L, "table", f);
        const char *maths[] = {"max", "min", "abs"};
        for (const char *f : maths) wrap(L, "math", f);
        wrap(L, "coroutine", "create", create_roomy);
        wrap(L, "coroutine", "wrap", create_roomy);
        lua_checkstack(L, kRoom);
        ASSERT_EQ(luaL_loadbuffer(L, code.data(), code.size(), name.c_str()), LUA_OK) << name;
        g_run.main = L;
        std::string counted = run_child(L, LUA_MASKCOUNT, period);
        std::string reference = run_child(L, LUA_MASKCOUNT | LUA_MASKLINE, period);
        g_run.main = nullptr;
        lua_close(L);
        EXPECT_EQ(counted.find("child failed"), std::string::npos) << name;
        EXPECT_TRUE(counted == reference)
            << name << ", period " << period << ": " << first_difference(counted, reference);
        size_t p = counted.rfind("yields ");
        if (p != std::string::npos) {
            long y = 0, s = 0;
            sscanf(counted.c_str() + p, "yields %ld soft %ld", &y, &s);
            tally->yields += y;
            tally->soft += s;
        }
        for (char c : counted) tally->events += c == '\n';
    }
}

TEST(CountHook, EventsAtTheSameInstructionsAsTheTraceStepOnGeneratedPrograms) {
    Tally tally;
    for (uint64_t seed = 1; seed <= 40; seed++) {
        check_program("seed " + std::to_string(seed), fuzz::generator(seed).program(), &tally);
        if (HasFailure()) return;
    }
    // The runs did go through every kind of change to the countdown.
    EXPECT_GT(tally.events, 100000);
    EXPECT_GT(tally.yields, 1000);
    EXPECT_GT(tally.soft, 100);
}

TEST(CountHook, EventsAtTheSameInstructionsAsTheTraceStepOnTheCorpus) {
    const char *names[] = {"closures",   "coroutines", "errors",  "garbage", "goto",
                           "metatables", "numeric",    "strings", "tables",  "varargs"};
    Tally tally;
    for (const char *n : names) {
        std::string path = std::string(ZN_SOURCE_DIR "/tests/engine/corpus/") + n + ".lua";
        std::string code = read_file(path);
        ASSERT_FALSE(code.empty()) << path;
        check_program(n, code, &tally);
    }
    EXPECT_GT(tally.events, 10000);
}

}  // namespace
