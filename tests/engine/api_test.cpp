// Native interface: the 16.16 rules at the boundary, integer positions, traversal,
// and the auxiliary library's conversions and buffers.
#include <gtest/gtest.h>

#include <string>

#include "engine/lauxlib.h"
#include "engine/lua.h"
#include "tests/engine/eng_state.h"

using engtest::State;

// Drives the C interface on a fresh State per test and reads the results back either through that
// interface or by running a script with s.run. Small native functions are registered as globals so
// that scripts can pass real arguments to the luaL_check functions. Numbers cross as raw values
// whose upper 16 bits are the whole part, so 1.0 is 0x10000, while most positions and counts are
// plain integers. Many checks use exact stack indices, so the pops and lua_settop calls between
// steps must stay balanced.
TEST(Api, NumbersAcrossTheInterface) {
    State s;
    lua_State *L = s.L;
    lua_pushnumber(L, 0x10000);
    int isnum = 0;
    EXPECT_EQ(lua_tonumberx(L, -1, &isnum), 0x10000);
    EXPECT_EQ(isnum, 1);
    EXPECT_EQ(lua_tointegerx(L, -1, &isnum), 1);
    // The integer becomes the raw value unshifted, unlike lua_pushunsigned below, which turns 3
    // into 0x30000.
    lua_pushinteger(L, 1);
    EXPECT_EQ(lua_tonumber(L, -1), 1);  // the number 1/65536
    lua_pushunsigned(L, 3);
    EXPECT_EQ(lua_tonumber(L, -1), 0x30000);
    // Conversion to an integer rounds down, not toward zero: -0x8000 shifted right by 16 is -1,
    // and 0x2FFFE gives 2.
    lua_pushnumber(L, -0x8000);  // -0.5
    EXPECT_EQ(lua_tointeger(L, -1), -1);
    lua_pushnumber(L, 0x2FFFE);  // 2.99997
    EXPECT_EQ(lua_tointeger(L, -1), 2);
    lua_pushstring(L, "12");
    EXPECT_EQ(lua_tointegerx(L, -1, &isnum), 12);
    EXPECT_EQ(isnum, 1);
    // A value that is no number yields 0, so only isnum tells it from a real zero.
    lua_newtable(L);
    EXPECT_EQ(lua_tointegerx(L, -1, &isnum), 0);
    EXPECT_EQ(isnum, 0);
    lua_pushnumber(L, 0x18000);
    size_t len = 0;
    // The stack slot itself is converted to text, which is why the type check below finds a
    // string.
    const char *t = lua_tolstring(L, -1, &len);
    EXPECT_EQ(std::string(t, len), "1.5");
    EXPECT_EQ(lua_type(L, -1), LUA_TSTRING);
    EXPECT_EQ(*lua_version(L), 502);
    EXPECT_EQ(*lua_version(NULL), 502);
    EXPECT_EQ(lua_type(L, 100), LUA_TNONE);
    EXPECT_STREQ(lua_typename(L, LUA_TNONE), "no value");
}

TEST(Api, RegistryAndIntegerPositions) {
    State s;
    lua_State *L = s.L;
    // Registry position 2 holds the globals table and position 1 the main thread.
    lua_rawgeti(L, LUA_REGISTRYINDEX, 2);
    lua_pushglobaltable(L);
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    lua_rawgeti(L, LUA_REGISTRYINDEX, 1);
    EXPECT_EQ(lua_tothread(L, -1), L);
    lua_settop(L, 0);

    // Positions already shifted by the caller become the keys 1.0, 2.0, 3.0 of the hash part.
    lua_newtable(L);
    for (int i = 1; i <= 3; i++) {
        lua_pushnumber(L, (i * 10) << 16);
        lua_rawseti(L, 1, i << 16);
    }
    lua_setglobal(L, "listing");
    // The sum is 1 * 10 + 2 * 20 + 3 * 30 = 140.
    EXPECT_EQ(s.run("local s = 0 for k, v in pairs(listing) do s = s + k * v end return s, listing[2]"), "140,20");

    EXPECT_EQ(s.run("t = {10, 20} return 1"), "1");
    lua_getglobal(L, "t");
    lua_pushnil(L);
    std::string seen;
    while (lua_next(L, 1)) {
        seen += engtest::text_of(L, -2) + "=" + engtest::text_of(L, -1) + ";";
        // Only the value goes; the key must stay on top, since lua_next uses it to find the
        // following entry.
        lua_pop(L, 1);
    }
    EXPECT_EQ(seen, "1=10;2=20;");
    EXPECT_EQ(lua_rawlen(L, 1), 2u);
    // lua_len pushes a script number, so 2 arrives as 0x20000, whereas lua_rawlen returns the
    // plain count.
    lua_len(L, 1);
    EXPECT_EQ(lua_tonumber(L, -1), 0x20000);
    lua_rawgeti(L, 1, 2);
    EXPECT_EQ(lua_tonumber(L, -1), 20 << 16);
    lua_settop(L, 0);

    // Past the array part a whole-number key that is there is replaced; two stores under one
    // raw position leave one key.
    EXPECT_EQ(s.run("h = {[5] = 'a'} return 1"), "1");
    lua_getglobal(L, "h");
    lua_pushstring(L, "b");
    lua_rawseti(L, 1, 5);
    lua_pushstring(L, "c");
    lua_rawseti(L, 1, 9);
    lua_pushstring(L, "d");
    lua_rawseti(L, 1, 9);
    lua_settop(L, 0);
    EXPECT_EQ(s.run("local n = 0 for k in pairs(h) do n = n + 1 end return h[5], n"), "b,2");
}

// Serves only as a known address for the closure checks; it is not called.
static int native_f(lua_State *L) { return 0; }

TEST(Api, ConcatClosuresAndArith) {
    State s;
    lua_State *L = s.L;
    lua_concat(L, 0);
    EXPECT_EQ(engtest::text_of(L, -1), "");
    lua_pushnumber(L, 1 << 16);
    lua_pushnumber(L, 2 << 16);
    lua_concat(L, 2);
    EXPECT_EQ(engtest::text_of(L, -1), "12");
    lua_pushcclosure(L, native_f, 0);
    EXPECT_TRUE(lua_iscfunction(L, -1));
    EXPECT_EQ(lua_tocfunction(L, -1), native_f);
    // 32767.0 plus 1.0 wraps to raw 0x80000000, which is -32768.0. Negating that gives the same
    // value again, as +32768 does not fit.
    lua_pushnumber(L, 0x7FFF0000);
    lua_pushnumber(L, 0x10000);
    lua_arith(L, LUA_OPADD);
    EXPECT_EQ(lua_tonumber(L, -1), (lua_Number)0x80000000u);
    lua_arith(L, LUA_OPUNM);
    EXPECT_EQ(lua_tonumber(L, -1), (lua_Number)0x80000000u);
    lua_pushstring(L, "3");
    lua_pushnumber(L, 2 << 16);
    lua_arith(L, LUA_OPMUL);
    EXPECT_EQ(lua_tonumber(L, -1), 6 << 16);
    lua_pushnumber(L, 1 << 16);
    lua_pushnumber(L, 2 << 16);
    // lua_compare leaves its operands in place, so -2 still names the 1 in the next check, where
    // the invalid index 50 gives false rather than an error.
    EXPECT_TRUE(lua_compare(L, -2, -1, LUA_OPLT));
    EXPECT_FALSE(lua_compare(L, -2, 50, LUA_OPLT));
}

// Returns through lua_pushunsigned because that shifts: -1 becomes 0xFFFFFFFF and then 0xFFFF0000,
// the number -1.0. With lua_pushinteger a 7 would reach the script as 7/65536.
static int check_int(lua_State *L) {
    lua_pushunsigned(L, (lua_Unsigned)luaL_checkinteger(L, 1));
    return 1;
}
// Compares natively, because 0xFFFFFFFF is beyond the range of a 16.16 number and could not go
// back to the script intact.
static int check_unsigned(lua_State *L) {
    lua_pushboolean(L, luaL_checkunsigned(L, 1) == 0xFFFFFFFFu);
    return 1;
}

TEST(Api, AuxiliaryConversions) {
    State s;
    lua_State *L = s.L;
    lua_register(L, "ci", check_int);
    lua_register(L, "cu", check_unsigned);
    EXPECT_EQ(s.run("return ci(-0.5), ci('7.9'), ci(2.99998)"), "-1,7,2");
    std::string r = s.run("return ci({})");
    EXPECT_NE(r.find("bad argument #1 to 'ci' (number expected, got table)"), std::string::npos) << r;
    EXPECT_EQ(s.run("return cu(-1)"), "true");
    // A failed load still pushes one value, the message, hence the pop below.
    EXPECT_EQ(luaL_loadstring(L, "x = = 1"), LUA_ERRSYNTAX);
    EXPECT_EQ(lua_type(L, -1), LUA_TSTRING);
    lua_pop(L, 1);
}

TEST(Api, BufferMovesIntoABoxWhenItGrows) {
    State s;
    lua_State *L = s.L;
    int top = lua_gettop(L);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    std::string big(3000, 'x');
    luaL_addlstring(&b, big.data(), big.size());
    EXPECT_EQ(b.size, 3000u);
    EXPECT_EQ(lua_gettop(L), top + 1);  // the box
    // The buffer is exactly full by now, so adding even this one character forces another growth,
    // with the value lying above the box.
    lua_pushnumber(L, 5 << 16);
    luaL_addvalue(&b);
    luaL_addstring(&b, "!");
    luaL_pushresult(&b);
    EXPECT_EQ(lua_gettop(L), top + 1);
    EXPECT_EQ(engtest::text_of(L, -1), big + "5!");
}

TEST(Api, CheckstackAndXmove) {
    State s;
    lua_State *L = s.L;
    EXPECT_TRUE(lua_checkstack(L, 5000));
    // Asking for more than the stack's limit returns false and raises nothing.
    EXPECT_FALSE(lua_checkstack(L, 2000000));
    lua_State *co = lua_newthread(L);
    lua_pushnumber(L, 1);
    lua_pushnumber(L, 2);
    lua_xmove(L, co, 2);
    EXPECT_EQ(lua_gettop(co), 2);
    EXPECT_EQ(lua_tonumber(co, 2), 2);
}

TEST(Api, StackOverflowIsCaught) {
    State s;
    // The addition after the call keeps it from being a tail call, so frames pile up until the
    // limit is hit.
    std::string r = s.run("local function f(...) return 1 + f(...) end return f(1, 2, 3, 4, 5, 6, 7, 8)");
    EXPECT_NE(r.find("stack overflow"), std::string::npos) << r;
    EXPECT_EQ(s.run("return 1 + 1"), "2");
}

// A writer for lua_dump, with ud as the string to fill. It appends because a chunk can arrive in
// several pieces, and returns 0 to let the dump go on.
static int append_bytes(lua_State *L, const void *p, size_t sz, void *ud) {
    static_cast<std::string *>(ud)->append(static_cast<const char *>(p), sz);
    return 0;
}

TEST(Api, BinaryChunksRoundTrip) {
    State s;
    lua_State *L = s.L;
    ASSERT_EQ(luaL_loadstring(L, "local x = 1.5 local function f(a) return a * x end return f(4), 'k'"), LUA_OK);
    std::string chunk;
    ASSERT_EQ(lua_dump(L, append_bytes, &chunk), 0);
    lua_pop(L, 1);
    ASSERT_GE(chunk.size(), 18u);
    // The length is given explicitly because the sixth byte is zero, where a plain C string would
    // end.
    EXPECT_EQ(chunk.substr(0, 12), std::string("\x1bLua\x52\x00\x01\x04\x04\x04\x04\x01", 12));
    // 1.5 is 0x00018000, stored low byte first as 00 80 01 00 after the type tag 3.
    EXPECT_NE(chunk.find(std::string("\x03\x00\x80\x01\x00", 5)), std::string::npos);  // the number 1.5
    ASSERT_EQ(luaL_loadbuffer(L, chunk.data(), chunk.size(), "=bin"), LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 2, 0), LUA_OK);
    EXPECT_EQ(engtest::text_of(L, -2), "6");
    EXPECT_EQ(engtest::text_of(L, -1), "k");
    lua_pop(L, 2);
    std::string wide = chunk;
    wide[10] = 8;  // a chunk of an engine with 8-byte numbers
    EXPECT_EQ(luaL_loadbuffer(L, wide.data(), wide.size(), "=bin"), LUA_ERRSYNTAX);
    EXPECT_EQ(engtest::text_of(L, -1), "bin: incompatible precompiled chunk");
    lua_pop(L, 1);
    // The first 30 bytes include the intact header, so loading passes that check and fails on the
    // missing rest.
    EXPECT_EQ(luaL_loadbuffer(L, chunk.data(), 30, "=bin"), LUA_ERRSYNTAX);
    EXPECT_EQ(engtest::text_of(L, -1), "bin: truncated precompiled chunk");
    lua_pop(L, 1);
    EXPECT_EQ(luaL_loadbufferx(L, chunk.data(), chunk.size(), "=bin", "t"), LUA_ERRSYNTAX);
    EXPECT_EQ(engtest::text_of(L, -1), "attempt to load a binary chunk (mode is 't')");
}

static int pick_option(lua_State *L) {
    static const char *const opts[] = {"alpha", "beta", NULL};
    lua_pushunsigned(L, (lua_Unsigned)luaL_checkoption(L, 1, "beta", opts));
    return 1;
}

TEST(Api, AuxiliaryOptionsMetatablesAndReferences) {
    State s;
    lua_State *L = s.L;
    lua_register(L, "opt", pick_option);
    EXPECT_EQ(s.run("return opt('alpha'), opt()"), "0,1");
    std::string r = s.run("return opt('gamma')");
    EXPECT_NE(r.find("bad argument #1 to 'opt' (invalid option 'gamma')"), std::string::npos) << r;

    EXPECT_EQ(luaL_newmetatable(L, "zn.box"), 1);
    // A repeated name returns 0 but still pushes the existing table, so two values are popped.
    EXPECT_EQ(luaL_newmetatable(L, "zn.box"), 0);
    lua_pop(L, 2);
    void *box = lua_newuserdata(L, 8);
    luaL_setmetatable(L, "zn.box");
    EXPECT_EQ(luaL_testudata(L, -1, "zn.box"), box);
    EXPECT_EQ(luaL_testudata(L, -1, "zn.other"), nullptr);
    lua_pop(L, 1);

    // The returned text belongs to the string pushed on the stack, so the pop has to wait until
    // after the comparison.
    EXPECT_STREQ(luaL_gsub(L, "a-b-c", "-", "+"), "a+b+c");
    lua_pop(L, 1);

    lua_newtable(L);
    int t = lua_gettop(L);
    lua_pushnil(L);
    EXPECT_EQ(luaL_ref(L, t), LUA_REFNIL);
    lua_pushstring(L, "first");
    // The reference is the border plus 1; it is stored through lua_rawseti's integer path,
    // which makes a key of raw value 1 that lua_rawgeti does not look for.
    EXPECT_EQ(luaL_ref(L, t), 1);
    lua_pushnumber(L, 7 << 16);
    // Without such a metamethod nothing is pushed, so -1 still names the number 7 on the next
    // line.
    EXPECT_EQ(luaL_callmeta(L, -1, "__tostring"), 0);
    EXPECT_EQ(std::string(luaL_tolstring(L, -1, NULL)), "7");
    lua_settop(L, t - 1);
}
