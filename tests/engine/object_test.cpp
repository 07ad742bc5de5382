// Tables, strings and the state: key placement, traversal order, lengths, interning,
// the registry and the allocator's kinds and nominal charges.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/ldo.h"
#include "engine/lfunc.h"
#include "engine/lgc.h"
#include "engine/lstring.h"
#include "engine/ltable.h"
#include "tests/engine/eng1_support.h"

namespace {

using eng1::Bare;

const lua_Number ONE = 0x10000;

// A table anchored on the stack.
Table *new_table(lua_State *L) {
    Table *t = luaH_new(L);
    sethvalue(L, L->top, t);
    L->top++;
    return t;
}

void set_num(lua_State *L, Table *t, lua_Number key, lua_Number val) {
    TValue k, v;
    setnvalue(&k, key);
    setnvalue(&v, val);
    setobj(L, luaH_set(L, t, &k), &v);
}

const TValue *get_num(Table *t, lua_Number key) {
    TValue k;
    setnvalue(&k, key);
    return luaH_get(t, &k);
}

bool in_array(Table *t, lua_Number key) {
    const TValue *v = get_num(t, key);
    return v >= t->array && v < t->array + t->sizearray;
}

std::vector<lua_Number> next_keys(lua_State *L, Table *t) {
    std::vector<lua_Number> keys;
    StkId k = L->top;
    L->top += 2;
    setnilvalue(k);
    while (luaH_next(L, t, k)) {
        EXPECT_TRUE(ttisnumber(k));
        keys.push_back(nvalue(k));
    }
    L->top -= 2;
    return keys;
}

}  // namespace

TEST(Tables, KeyPlacement) {
    Bare b;
    lua_State *L = b.L;
    Table *t = new_table(L);
    for (int i = 1; i <= 4; i++) set_num(L, t, i * ONE, i * ONE);
    set_num(L, t, 0x18000, 1);     // 1.5
    set_num(L, t, 0, 2);           // 0
    set_num(L, t, -ONE, 3);        // -1
    set_num(L, t, 0x7FFF8000, 4);  // 32767.5
    set_num(L, t, 5 * ONE, 5);     // makes the array grow at the next rehash
    for (int i = 1; i <= 4; i++) EXPECT_TRUE(in_array(t, i * ONE)) << i;
    EXPECT_FALSE(in_array(t, 0x18000));
    EXPECT_FALSE(in_array(t, 0));
    EXPECT_FALSE(in_array(t, -ONE));
    EXPECT_FALSE(in_array(t, 0x7FFF8000));
    EXPECT_EQ(nvalue(get_num(t, 0x7FFF8000)), 4);
    EXPECT_EQ(nvalue(get_num(t, -ONE)), 3);
    EXPECT_TRUE(ttisnil(get_num(t, ONE + 1)));  // numbers differ by their raw bits

    // 32767 + 1 wraps to -32768.0: one key.
    Table *u = new_table(L);
    set_num(L, u, (lua_Number)((uint32_t)(32767 * ONE) + (uint32_t)ONE), 7);
    EXPECT_EQ(nvalue(get_num(u, INT32_MIN)), 7);
    EXPECT_EQ(nvalue(luaH_getint(u, 32768)), 7);  // integer 32768 as a key is -32768.0
}

TEST(Tables, NumberMainPositions) {
    Bare b;
    lua_State *L = b.L;
    Table *t = new_table(L);
    luaH_resize(L, t, 0, 8);  // 8 nodes: numbers go to raw mod 7
    set_num(L, t, INT32_MIN, 1);
    EXPECT_EQ(get_num(t, INT32_MIN), gval(gnode(t, 0)));
    set_num(L, t, -3 * ONE, 2);  // |raw| mod 7 = 196608 mod 7 = 1
    EXPECT_EQ(get_num(t, -3 * ONE), gval(gnode(t, (3 * ONE) % 7)));
}

TEST(Tables, NextOrderAndArrayThatNeverShrinks) {
    Bare b;
    lua_State *L = b.L;
    Table *t = new_table(L);
    for (int i = 1; i <= 3; i++) set_num(L, t, i * ONE, i);
    EXPECT_EQ(next_keys(L, t), (std::vector<lua_Number>{ONE, 2 * ONE, 3 * ONE}));

    Table *u = new_table(L);
    for (int i = 1; i <= 8; i++) set_num(L, u, i * ONE, i);
    ASSERT_EQ(u->sizearray, 8);
    for (int i = 2; i <= 8; i++) {
        TValue k;
        setnvalue(&k, i * ONE);
        setnilvalue(luaH_set(L, u, &k));
    }
    for (int i = 0; i < 40; i++) set_num(L, u, (100 + i) * ONE + 0x8000, i);  // many rehashes
    EXPECT_EQ(u->sizearray, 8);
    EXPECT_EQ(nvalue(&u->array[0]), 1);

    // A key that is not in the table.
    StkId k = L->top;
    L->top += 2;
    setnvalue(k, 999 * ONE);
    int status = luaD_rawrunprotected(
        L, [](lua_State *L, void *ud) { luaH_next(L, (Table *)ud, L->top - 2); }, u);
    EXPECT_EQ(status, LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(L, -1), "invalid key to 'next'");
}

// Every key sits on the chain from its main position (a string's hash modulo the node count,
// a number's raw value modulo the count less one, made odd) and is found there, while the hash
// part grows, shrinks at rehashes and goes back to the empty part.
TEST(Tables, KeysStayOnTheirMainChainsThroughEveryResize) {
    Bare b;
    lua_State *L = b.L;
    Table *t = new_table(L);
    std::vector<TString *> strs;
    for (int i = 0; i < 80; i++) strs.push_back(luaS_new(L, ("field" + std::to_string(i)).c_str()));
    auto on_chain = [](Node *n, const TValue *v) {
        for (; n != NULL; n = gnext(n))
            if (gval(n) == v) return true;
        return false;
    };
    auto check = [&](const char *when, int nstr, int nnum) {
        unsigned size = (unsigned)sizenode(t);
        for (int i = 0; i < 80; i++) {
            const TValue *v = luaH_getstr(t, strs[i]);
            TValue k;
            setsvalue(L, &k, strs[i]);
            ASSERT_EQ(v, luaH_get(t, &k)) << when << " " << i;
            if (i >= nstr) {
                EXPECT_TRUE(ttisnil(v)) << when << " " << i;
                continue;
            }
            ASSERT_FALSE(ttisnil(v)) << when << " " << i;
            EXPECT_EQ(nvalue(v), i) << when;
            EXPECT_TRUE(on_chain(gnode(t, strs[i]->tsv.hash % size), v)) << when << " " << i;
        }
        for (int i = 0; i < nnum; i++) {
            lua_Number key = (1000 + 7 * i) * ONE + 0x4000;
            const TValue *v = get_num(t, key);
            ASSERT_FALSE(ttisnil(v)) << when << " " << i;
            EXPECT_TRUE(on_chain(gnode(t, (uint32_t)key % ((size - 1) | 1)), v)) << when << " " << i;
        }
    };
    auto set_str = [&](int i, bool present) {
        TValue k, v;
        setsvalue(L, &k, strs[i]);
        setnvalue(&v, i);
        if (!present) setnilvalue(&v);
        setobj(L, luaH_set(L, t, &k), &v);
    };
    for (int n = 1; n <= 80; n++) {  // 1 to 128 nodes
        set_str(n - 1, true);
        if (n % 8 == 0) set_num(L, t, (1000 + 7 * (n / 8 - 1)) * ONE + 0x4000, n);
        check("growing", n, n / 8);
    }
    ASSERT_EQ(sizenode(t), 128);
    // Emptied but for four strings: the next rehash sizes the part for what is left.
    for (int i = 4; i < 80; i++) set_str(i, false);
    auto del_num = [&](int i) {
        TValue k;
        setnvalue(&k, (1000 + 7 * i) * ONE + 0x4000);
        setnilvalue(luaH_set(L, t, &k));
    };
    for (int i = 0; i < 10; i++) del_num(i);
    // New keys, each removed again, until the part is full: a key whose main position one of
    // the strings holds takes a never-used node for good. The keys' main positions run through
    // every node but the last each 127 keys, so the bound holds whatever the strings' hashes.
    for (int i = 0; i < 30000 && sizenode(t) == 128; i++) {
        TValue k;
        setnvalue(&k, (2000 + i) * ONE + 0x4000);
        set_num(L, t, nvalue(&k), 0);
        setnilvalue(luaH_set(L, t, &k));
    }
    ASSERT_LT(sizenode(t), 128);
    check("shrunk", 4, 0);
    for (int i = 0; i < 4; i++) set_str(i, false);
    luaH_resize(L, t, 0, 0);
    EXPECT_TRUE(luaH_isdummy(t->node));
    check("empty", 0, 0);
    TValue k;
    setsvalue(L, &k, strs[0]);
    EXPECT_EQ(luaC_newstrslot(L, t, &k), nullptr) << "the empty part has no free node";
    for (int n = 1; n <= 5; n++) set_str(n - 1, true);
    check("again", 5, 0);
}

TEST(Tables, Length) {
    Bare b;
    lua_State *L = b.L;
    Table *t = new_table(L);
    EXPECT_EQ(luaH_getn(t), 0u);
    for (int i = 1; i <= 5; i++) set_num(L, t, i * ONE, i);
    EXPECT_EQ(luaH_getn(t), 5u);
    // Filled up to slot 32768 (only the API can): the length is 32768, which as a number
    // reads as -32768.0.
    Table *big = new_table(L);
    luaH_resizearray(L, big, 32768);
    TValue v;
    setnvalue(&v, ONE);
    for (int i = 1; i <= 32768; i++) luaH_setint(L, big, i, &v);
    EXPECT_EQ(luaH_getn(big), 32768u);
    EXPECT_EQ(zn_int2num(luaH_getn(big)), INT32_MIN);
}

TEST(Tables, LengthOfATableWithEveryWholeNumberKeyEnds) {
    Bare b;
    lua_State *L = b.L;
    Table *t = new_table(L);
    // A full array of 32767 slots sends the border search into the hash part, where every
    // probe n << 16 finds a key: the search must still end.
    luaH_resizearray(L, t, 32767);
    for (int i = -32768; i <= 32767; i++) set_num(L, t, (lua_Number)((uint32_t)i << 16), 1);
    ASSERT_EQ(t->sizearray, 32767);
    EXPECT_EQ(luaH_getn(t), 65535u);
}

TEST(Tables, SetIntUsesOneKey) {
    Bare b;
    lua_State *L = b.L;
    Table *t = new_table(L);
    TValue v;
    setnvalue(&v, 1);
    luaH_setint(L, t, 5 << 16, &v);  // hash path: the key is the raw value given
    setnvalue(&v, 2);
    luaH_setint(L, t, 5 << 16, &v);  // found again, not inserted twice
    EXPECT_EQ(nvalue(get_num(t, 5 * ONE)), 2);
    std::vector<lua_Number> keys = next_keys(L, t);
    EXPECT_EQ(keys, (std::vector<lua_Number>{5 * ONE}));
    EXPECT_EQ(nvalue(luaH_getint(t, 5)), 2);
    // The registry path: integers within the array are slots.
    TValue *reg = &G(L)->l_registry;
    EXPECT_TRUE(ttisthread(luaH_getint(hvalue(reg), LUA_RIDX_MAINTHREAD)));
}

TEST(Strings, ShortAndLong) {
    Bare b;
    lua_State *L = b.L;
    std::string s40(40, 'a'), s41(41, 'a');
    TString *a = luaS_newlstr(L, s40.data(), 40);
    TString *a2 = luaS_newlstr(L, s40.data(), 40);
    EXPECT_EQ(a, a2);
    EXPECT_EQ(a->tsv.tt, LUA_TSHRSTR);
    TString *l1 = luaS_newlstr(L, s41.data(), 41);
    setsvalue(L, L->top, l1);
    L->top++;
    TString *l2 = luaS_newlstr(L, s41.data(), 41);
    setsvalue(L, L->top, l2);
    L->top++;
    EXPECT_NE(l1, l2);
    EXPECT_EQ(l1->tsv.tt, LUA_TLNGSTR);
    EXPECT_TRUE(luaS_eqstr(l1, l2));
    EXPECT_EQ(l1->tsv.hash, G(L)->seed);  // hashed on first use in a table
    // Both long strings find one table entry.
    Table *t = new_table(L);
    TValue v;
    setnvalue(&v, 9);
    setobj(L, luaH_set(L, t, L->top - 3), &v);
    EXPECT_EQ(nvalue(luaH_get(t, L->top - 2)), 9);
    EXPECT_EQ(l1->tsv.extra, 1);
}

TEST(Strings, HashStepsThroughLongTexts) {
    std::string s(100, 'x');
    for (int i = 0; i < 100; i++) s[i] = (char)(i * 7);
    unsigned h = 1234u ^ 100u;
    for (size_t l1 = 100; l1 >= 4; l1 -= 4) h ^= (h << 5) + (h >> 2) + (unsigned char)s[l1 - 1];
    EXPECT_EQ(luaS_hash(s.data(), s.size(), 1234u), h);
    std::string t = s;
    t[98] ^= 1;  // not among the bytes hashed
    EXPECT_EQ(luaS_hash(t.data(), t.size(), 1234u), h);
}

// The hash of every length up to a long text, and of texts whose bytes differ only in one
// place, against the plain loop over the bytes it reads (the last first).
TEST(Strings, HashMatchesThePlainLoopAtEveryLength) {
    std::string s(200, '\0');
    for (int i = 0; i < 200; i++) s[i] = (char)(i * 37 + 11);
    auto plain = [](const char *str, size_t l, unsigned seed) {
        unsigned h = seed ^ (unsigned)l;
        size_t step = (l >> 5) + 1;
        for (size_t l1 = l; l1 >= step; l1 -= step) h ^= (h << 5) + (h >> 2) + (unsigned char)str[l1 - 1];
        return h;
    };
    const unsigned seeds[] = {0u, 1234u, 0xDEADBEEFu, 0xFFFFFFFFu};
    for (unsigned seed : seeds) {
        for (size_t l = 0; l <= s.size(); l++) {
            SCOPED_TRACE(testing::Message() << "length " << l << ", seed " << seed);
            EXPECT_EQ(luaS_hash(s.data(), l, seed), plain(s.data(), l, seed));
        }
    }
    for (size_t l = 1; l < 32; l++) {  // below 32 bytes every byte counts, each at its place
        for (size_t at = 0; at < l; at++) {
            std::string t = s.substr(0, l);
            t[at] ^= 0x20;
            SCOPED_TRACE(testing::Message() << "length " << l << ", byte " << at);
            EXPECT_EQ(luaS_hash(t.data(), l, 99u), plain(t.data(), l, 99u));
            EXPECT_NE(luaS_hash(t.data(), l, 99u), luaS_hash(s.data(), l, 99u));
        }
    }
}

// Resizing the string table, down and up: each bucket holds the chain that moving the old
// chains one string at a time (the old buckets in order, each string put first) gives, and
// every string is found again as the same object.
TEST(Strings, ResizeKeepsEveryChainInItsOrder) {
    Bare b;
    lua_State *L = b.L;
    lua_gc(L, LUA_GCSTOP, 0);
    std::vector<TString *> made;
    for (int i = 0; i < 300; i++) {
        std::string t = "s" + std::to_string(i * 7919);
        made.push_back(luaS_newlstr(L, t.data(), t.size()));
    }
    stringtable *tb = &G(L)->strt;
    auto chains = [&]() {
        std::vector<std::vector<GCObject *>> c(tb->size);
        for (int i = 0; i < tb->size; i++)
            for (GCObject *o = tb->hash[i]; o != NULL; o = gch(o)->next) c[i].push_back(o);
        return c;
    };
    const int sizes[] = {64, 16, 1, 2, 4, 8, 4, 2, 1024, 512, 4096, 8192, 4096};
    for (int newsize : sizes) {
        SCOPED_TRACE(testing::Message() << tb->size << " to " << newsize);
        std::vector<std::vector<GCObject *>> old = chains(), want(newsize);
        for (auto &chain : old)
            for (GCObject *o : chain) {
                auto &w = want[lmod(gco2ts(o)->hash, newsize)];
                w.insert(w.begin(), o);
            }
        lu_int32 nuse = tb->nuse;
        luaS_resize(L, newsize);
        EXPECT_EQ(tb->size, newsize);
        EXPECT_EQ(tb->nuse, nuse);
        EXPECT_EQ(chains(), want);
        for (TString *ts : made) EXPECT_EQ(luaS_newlstr(L, getstr(ts), ts->tsv.len), ts);
    }
}

// A halving at a cycle's end is put off until something needs the merged chains. Whatever
// comes after it (new strings, a doubling, a resize to another size, a second halving, a
// sweep), the chains and the order in which a sweep frees are those of halving at once:
// a model of the table applies each step one string at a time (old buckets in order, each
// string put first) and is compared bucket by bucket, and every string is found again as
// the same object, also while the halving is put off.
TEST(Strings, HalvingPutOffKeepsTheEagerChains) {
    enum Step {
        kNew,
        kNewDead,
        kMany,
        kFill,
        kDouble,
        kResize4,
        kHalve,
        kSettle,
        kCollect,
        kDoubleRefused,
        kNewRefused,
        kDoubleFails
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"doubled at once", {kHalve, kDouble}},
        {"new strings, then doubled", {kHalve, kNew, kNewDead, kNew, kDouble}},
        {"new strings, then merged", {kHalve, kNew, kNew, kSettle}},
        {"halved twice", {kHalve, kNew, kHalve, kNewDead, kDouble, kDouble}},
        {"resized past the double", {kHalve, kNew, kResize4}},
        {"new strings until the table doubles", {kHalve, kNew, kMany}},
        {"swept while put off", {kHalve, kNewDead, kNew, kCollect, kNew, kDouble}},
        {"swept after the doubling", {kHalve, kNewDead, kNew, kDouble, kCollect}},
        {"growth refused once: swept, then doubled", {kHalve, kNewDead, kNew, kDoubleRefused}},
        {"growth refused with the collector stopped", {kHalve, kNew, kDoubleFails, kNewDead, kDouble}},
        // Up to one string short of the doubling: many chains apart get more than one new
        // string, behind old ones.
        {"filled, then merged", {kHalve, kFill, kSettle}},
        {"filled, then doubled", {kHalve, kFill, kDouble}},
        {"filled, then swept", {kHalve, kFill, kCollect, kNew}},
        {"filled, then one more", {kHalve, kFill, kNew}},
        {"a new string's block refused once: swept, then made", {kHalve, kNewDead, kNew, kNewRefused, kNew, kDouble}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bare b;
        lua_State *L = b.L;
        lua_gc(L, LUA_GCSTOP, 0);
        ASSERT_TRUE(lua_checkstack(L, 600));
        stringtable *tb = &G(L)->strt;
        std::vector<TString *> made, dead;
        int serial = 0;
        // Strings kept on the stack, or left dead (the collector is stopped until kCollect).
        auto add = [&](int n, bool keep) {
            for (int i = 0; i < n; i++) {
                std::string t = "h" + std::to_string(serial++ * 7919);
                TString *ts = luaS_newlstr(L, t.data(), t.size());
                if (keep) {
                    setsvalue2s(L, L->top, ts);
                    L->top++;
                    made.push_back(ts);
                } else {
                    dead.push_back(ts);
                }
            }
        };
        add(60, true);
        add(30, false);
        luaS_resize(L, 512);
        luaS_settle(L);
        std::vector<std::vector<GCObject *>> model(tb->size);
        for (int i = 0; i < tb->size; i++)
            for (GCObject *o = tb->hash[i]; o != NULL; o = gch(o)->next) model[i].push_back(o);
        auto remodel = [&](int newsize) {
            std::vector<std::vector<GCObject *>> want(newsize);
            for (auto &chain : model)
                for (GCObject *o : chain) {
                    auto &w = want[lmod(gco2ts(o)->hash, newsize)];
                    w.insert(w.begin(), o);
                }
            model = want;
        };
        auto track_new = [&](size_t from_made, size_t from_dead, int before_size) {
            // the new strings in the order they were made, each put first in its bucket; a
            // doubling on the way (newshrstr's) moves the chains as a resize does
            std::vector<TString *> fresh(made.begin() + (long)from_made, made.end());
            fresh.insert(fresh.end(), dead.begin() + (long)from_dead, dead.end());
            std::sort(fresh.begin(), fresh.end(),
                      [](TString *x, TString *y) { return std::stoi(getstr(x) + 1) < std::stoi(getstr(y) + 1); });
            int size = before_size;
            lu_int32 nuse = 0;
            for (auto &chain : model) nuse += (lu_int32)chain.size();
            for (TString *ts : fresh) {
                if (nuse >= (lu_int32)size) {
                    remodel(size * 2);
                    size *= 2;
                }
                auto &w = model[lmod(ts->tsv.hash, size)];
                w.insert(w.begin(), obj2gco(ts));
                nuse++;
            }
        };
        for (Step step : c.steps) {
            size_t nm = made.size(), nd = dead.size();
            int size = tb->size;
            switch (step) {
            case kNew: add(12, true); break;
            case kNewDead: add(12, false); break;
            case kMany: add(300, true); break;
            case kFill:  // every other one kept
                while (tb->nuse + 1 < (lu_int32)tb->size) add(1, tb->nuse % 2 == 0);
                break;
            case kDouble: luaS_resize(L, tb->size * 2); break;
            case kResize4: luaS_resize(L, tb->size * 4); break;
            case kHalve:
                luaS_halve(L);
                EXPECT_NE(tb->unmerged, nullptr);  // put off indeed
                break;
            case kSettle: luaS_settle(L); break;
            case kDoubleFails: {  // the memory error; the table as it was
                lua_pushcfunction(L, [](lua_State *L1) {
                    ((eng1::AllocLog *)G(L1)->ud)->refuse = 1;
                    luaS_resize(L1, G(L1)->strt.size * 2);
                    return 0;
                });
                EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRMEM);
                lua_pop(L, 1);
                EXPECT_EQ(b.log.refused, 1);
                EXPECT_EQ(tb->size, size);
                break;
            }
            case kDoubleRefused:
            case kNewRefused:
            case kCollect: {
                std::vector<void *> want, frees;
                for (auto &chain : model)
                    for (GCObject *o : chain)
                        if (std::find(dead.begin(), dead.end(), rawgco2ts(o)) != dead.end()) want.push_back(o);
                b.log.frees = &frees;
                if (step == kCollect) {
                    luaC_fullgc(L, 0);
                } else {  // the emergency collection inside the growth or the new string's block
                    b.log.refuse = 1;
                    lua_gc(L, LUA_GCRESTART, 0);
                    if (step == kDoubleRefused)
                        luaS_resize(L, size * 2);
                    else
                        add(1, true);
                    EXPECT_EQ(b.log.refused, 1);
                }
                b.log.frees = nullptr;
                std::vector<void *> got;
                for (void *p : frees)
                    if (std::find(want.begin(), want.end(), p) != want.end()) got.push_back(p);
                EXPECT_EQ(got, want);
                lua_gc(L, LUA_GCSTOP, 0);
                for (auto &chain : model)
                    chain.erase(std::remove_if(chain.begin(), chain.end(),
                                               [&](GCObject *o) {
                                                   return std::find(dead.begin(), dead.end(), rawgco2ts(o)) !=
                                                       dead.end();
                                               }),
                                chain.end());
                dead.clear();
                nd = 0;
                if (step == kCollect && tb->size != (int)model.size())
                    remodel(tb->size);  // the collection's own halving
                break;
            }
            }
            if (step == kNew || step == kNewDead || step == kMany || step == kFill || step == kNewRefused)
                track_new(nm, nd, size);
            if (step == kDouble || step == kDoubleRefused) remodel(size * 2);
            if (step == kResize4) remodel(size * 4);
            if (step == kHalve) remodel(size / 2);
            for (TString *ts : made) ASSERT_EQ(luaS_newlstr(L, getstr(ts), ts->tsv.len), ts);
        }
        luaS_settle(L);
        ASSERT_EQ(tb->size, (int)model.size());
        std::vector<std::vector<GCObject *>> got(tb->size);
        for (int i = 0; i < tb->size; i++)
            for (GCObject *o = tb->hash[i]; o != NULL; o = gch(o)->next) got[i].push_back(o);
        EXPECT_EQ(got, model);
        lu_int32 nuse = 0;
        for (auto &chain : model) nuse += (lu_int32)chain.size();
        EXPECT_EQ(tb->nuse, nuse);
    }
}

// The short copy moves exactly the bytes memcpy would, at every length a short string can
// have and every alignment, and writes nothing outside them.
TEST(Strings, ShortCopyIsMemcpyWithinItsBytes) {
    char src[64], dst[80], want[80];
    for (int i = 0; i < 64; i++) src[i] = (char)(i * 37 + 1);
    for (size_t l = 0; l <= LUAI_MAXSHORTLEN; l++) {
        for (size_t at = 0; at < 8; at++) {
            memset(dst, '#', sizeof(dst));
            memset(want, '#', sizeof(want));
            memcpy(want + 8 + at, src + at, l);
            luaS_copyshort(dst + 8 + at, src + at, l);
            EXPECT_EQ(0, memcmp(dst, want, sizeof(dst))) << "length " << l << ", offset " << at;
        }
    }
}

// The short compare answers as memcmp does at every short length and alignment, a
// difference in any one byte included; and two texts of one length and one hash intern
// as two strings.
TEST(Strings, ShortCompareIsMemcmpAndCollisionsStayApart) {
    char a[64], b[64];
    for (int i = 0; i < 64; i++) a[i] = (char)(i * 29 + 3);
    for (size_t l = 0; l <= LUAI_MAXSHORTLEN; l++) {
        for (size_t at = 0; at < 8; at++) {
            memcpy(b + 8 - at, a + at, l);
            EXPECT_TRUE(luaS_eqshort(a + at, b + 8 - at, l)) << "length " << l << ", offset " << at;
            for (size_t d = 0; d < l; d++) {
                b[8 - at + d] ^= 0x40;
                EXPECT_FALSE(luaS_eqshort(a + at, b + 8 - at, l)) << "length " << l << ", byte " << d;
                b[8 - at + d] ^= 0x40;
            }
        }
    }
    Bare st;
    lua_State *L = st.L;
    lua_gc(L, LUA_GCSTOP, 0);
    const size_t lengths[] = {4, 8, 13, 40};
    for (size_t l : lengths) {
        std::unordered_map<unsigned, std::string> seen;
        std::string t(l, 'a'), u;
        for (unsigned n = 0; u.empty(); n++) {
            ASSERT_LT(n, 1u << 20) << "no two texts of one hash at length " << l;
            for (size_t i = 0; i < 4; i++) t[l - 1 - i] = (char)('a' + ((n >> (5 * i)) & 31));
            auto in = seen.emplace(luaS_hash(t.data(), l, G(L)->seed), t);
            if (!in.second) u = in.first->second;
        }
        TString *x = luaS_newlstr(L, t.data(), l);
        TString *y = luaS_newlstr(L, u.data(), l);
        EXPECT_NE(x, y) << t << " " << u;
        EXPECT_EQ(std::string(getstr(y), l), u);
        EXPECT_EQ(luaS_newlstr(L, t.data(), l), x);
        EXPECT_EQ(luaS_newlstr(L, u.data(), l), y);
    }
}

// A sweep gives dead strings back bucket by bucket, each chain from its head: the order in
// which the allocator sees them, and so where later objects land.
TEST(Strings, SweepFreesDeadStringsInChainOrder) {
    Bare b;
    lua_State *L = b.L;
    lua_gc(L, LUA_GCSTOP, 0);
    ASSERT_TRUE(lua_checkstack(L, 100));
    std::vector<TString *> dead;
    for (int i = 0; i < 400; i++) {
        std::string t = "d" + std::to_string(i * 104729);
        TString *ts = luaS_newlstr(L, t.data(), t.size());
        if (i % 5 == 0) {
            setsvalue2s(L, L->top, ts);  // kept on the stack: among the dead, but alive
            L->top++;
        } else {
            dead.push_back(ts);
        }
    }
    stringtable *tb = &G(L)->strt;
    std::vector<void *> want;
    for (int i = 0; i < tb->size; i++)
        for (GCObject *o = tb->hash[i]; o != NULL; o = gch(o)->next)
            if (std::find(dead.begin(), dead.end(), rawgco2ts(o)) != dead.end()) want.push_back(o);
    ASSERT_EQ(want.size(), dead.size());
    lu_int32 nuse = tb->nuse;
    std::vector<void *> frees;
    b.log.frees = &frees;
    luaC_fullgc(L, 0);
    b.log.frees = nullptr;
    std::vector<void *> got;
    for (void *p : frees)
        if (std::find(want.begin(), want.end(), p) != want.end()) got.push_back(p);
    EXPECT_EQ(got, want);
    EXPECT_LE(tb->nuse, nuse - dead.size());
    for (int i = 0; i < 400; i += 5) {
        std::string t = "d" + std::to_string(i * 104729);
        EXPECT_EQ(luaS_newlstr(L, t.data(), t.size()), rawtsvalue(L->top - 80 + i / 5)) << t;
    }
}

// The start of a sweep frees the run of dead objects at the head of allgc (the newest), each
// as a step of the sweep's work, and stops at the first live one; the dead behind it wait
// for the sweep's own steps, in list order. No dead object at the head, too.
TEST(Gc, SweepStartFreesTheDeadRunAtTheHead) {
    for (int head = 0; head < 3; head++) {
        SCOPED_TRACE(testing::Message() << "dead at the head: " << head * 40);
        Bare b;
        lua_State *L = b.L;
        lua_gc(L, LUA_GCSTOP, 0);
        luaC_fullgc(L, 0);
        ASSERT_TRUE(lua_checkstack(L, 10));
        std::string text(60, 'x');
        auto longstr = [&](int i) {
            text[0] = (char)('a' + i % 26);
            text[1] = (char)('a' + i / 26 % 26);
            text[2] = (char)('a' + i / 676);
            return luaS_newlstr(L, text.data(), text.size());
        };
        std::vector<void *> older, newer;
        for (int i = 0; i < 30; i++) older.push_back(longstr(i));
        TString *live = longstr(100);
        setsvalue2s(L, L->top, live);
        L->top++;
        for (int i = 0; i < head * 40; i++) newer.push_back(longstr(200 + i));
        std::reverse(newer.begin(), newer.end());  // allgc is newest first
        std::reverse(older.begin(), older.end());
        std::vector<void *> frees;
        b.log.frees = &frees;
        luaC_runtilstate(L, bitmask(GCSsweepstring));
        std::vector<void *> atstart;
        for (void *p : frees)
            if (std::find(newer.begin(), newer.end(), p) != newer.end() ||
                std::find(older.begin(), older.end(), p) != older.end())
                atstart.push_back(p);
        EXPECT_EQ(atstart, newer);
        EXPECT_EQ(G(L)->allgc, obj2gco(live)) << "the first live object is the new head";
        luaC_runtilstate(L, bitmask(GCSpause));
        b.log.frees = nullptr;
        std::vector<void *> all;
        for (void *p : frees)
            if (std::find(newer.begin(), newer.end(), p) != newer.end() ||
                std::find(older.begin(), older.end(), p) != older.end())
                all.push_back(p);
        std::vector<void *> want = newer;
        want.insert(want.end(), older.begin(), older.end());
        EXPECT_EQ(all, want);
        EXPECT_EQ(std::string(getstr(live), 3), "wda");
    }
}

TEST(State, RegistryAndVersion) {
    Bare b;
    lua_State *L = b.L;
    Table *reg = hvalue(&G(L)->l_registry);
    EXPECT_EQ(reg->sizearray, 2);
    EXPECT_EQ(reg->lsizenode, 0);
    EXPECT_TRUE(ttisnil(gkey(gnode(reg, 0))));
    EXPECT_EQ(thvalue(&reg->array[0]), L);
    ASSERT_TRUE(ttistable(&reg->array[1]));
    EXPECT_EQ(hvalue(&reg->array[1])->sizearray, 0);
    EXPECT_EQ(*lua_version(L), 502);
    EXPECT_EQ(*lua_version(nullptr), 502);
    EXPECT_EQ(lua_version(L), lua_version(nullptr));
    EXPECT_STREQ(getstr(G(L)->memerrmsg), "not enough memory");
    EXPECT_STREQ(getstr(G(L)->tmname[TM_CALL]), "__call");
}

TEST(State, AllocatorSeesKindsAndNominalCharges) {
    Bare b;
    lua_State *L = b.L;
    ASSERT_FALSE(b.log.kinds.empty());
    EXPECT_EQ(b.log.kinds[0], LUA_TTHREAD);
    EXPECT_EQ(b.log.charges[0], (size_t)ZN_NS_LG);
    // The heap count is the sum of nominal charges, whatever this host's struct sizes.
    size_t before = b.log.kinds.size();
    lu_mem heap = gettotalbytes(G(L));
    luaS_newlstr(L, "a new string of 21 by", 21);
    ASSERT_EQ(b.log.kinds.size(), before + 1);
    EXPECT_EQ(b.log.kinds[before], LUA_TSTRING);
    EXPECT_EQ(b.log.charges[before], 16u + 22u);
    EXPECT_EQ(gettotalbytes(G(L)), heap + 38);
    new_table(L);
    EXPECT_EQ(b.log.kinds.back(), LUA_TTABLE);
    EXPECT_EQ(b.log.charges.back(), 32u);
    Closure *c = luaF_newLclosure(L, 3);
    setclLvalue(L, L->top, c);
    L->top++;
    EXPECT_EQ(b.log.kinds.back(), 6);
    EXPECT_EQ(b.log.charges.back(), 16u + 12u);
    luaF_newproto(L);
    EXPECT_EQ(b.log.kinds.back(), LUA_TPROTO);
    lua_newthread(L);
    EXPECT_EQ(b.log.kinds[b.log.kinds.size() - 2], LUA_TTHREAD);  // then its stack, plain memory
    EXPECT_EQ(b.log.kinds.back(), 0);
    EXPECT_EQ(b.log.charges.back(), 40u * 8u);
}

// Tables made with their sizes (constructors, lua_createtable): the parts and charges a
// resize of an empty table gives, empty slots, and the table kept through the emergency
// collection when its array is refused once.
TEST(State, SizedTablesChargeTheirParts) {
    Bare b;
    lua_State *L = b.L;
    lua_gc(L, LUA_GCSTOP, 0);  // counts without a collection's frees
    size_t before = b.log.kinds.size();
    lu_mem heap = gettotalbytes(G(L));
    lua_createtable(L, 3, 3);
    ASSERT_EQ(b.log.kinds.size(), before + 3);
    EXPECT_EQ(b.log.kinds[before], LUA_TTABLE);
    EXPECT_EQ(b.log.kinds[before + 1], 0);
    EXPECT_EQ(b.log.charges[before + 1], 3u * 8u);  // the array
    EXPECT_EQ(b.log.kinds[before + 2], 0);
    EXPECT_EQ(b.log.charges[before + 2], 4u * 20u);  // the node vector, to a power of two
    EXPECT_EQ(gettotalbytes(G(L)), heap + 32 + 24 + 80);
    Table *t = hvalue(L->top - 1);
    EXPECT_EQ(t->sizearray, 3);
    for (int k = 0; k < 3; k++) EXPECT_TRUE(ttisnil(&t->array[k]));
    EXPECT_EQ(lua_rawlen(L, -1), 0u);
    lua_settop(L, 0);

    ASSERT_EQ(luaL_loadstring(L, "local t = {1, 2, 3, 4, 5, x = 1} return t, #t"), LUA_OK);
    before = b.log.kinds.size();
    ASSERT_EQ(lua_pcall(L, 0, 2, 0), LUA_OK);
    size_t at = before;
    while (at < b.log.kinds.size() && b.log.kinds[at] != LUA_TTABLE) at++;
    ASSERT_GE(b.log.kinds.size(), at + 3);
    EXPECT_EQ(b.log.charges[at + 1], 5u * 8u);
    EXPECT_EQ(b.log.charges[at + 2], 1u * 20u);
    EXPECT_EQ(lua_tointeger(L, -1), 5);
    lua_settop(L, 0);

    lua_gc(L, LUA_GCRESTART, 0);
    b.log.grant = 1;  // the table, then its array is refused once
    b.log.refuse = 1;
    lua_createtable(L, 4, 0);
    EXPECT_EQ(b.log.refused, 1);
    EXPECT_EQ(G(L)->gcemergencies, 1);
    t = hvalue(L->top - 1);
    EXPECT_EQ(t->sizearray, 4);
    for (int k = 0; k < 4; k++) EXPECT_TRUE(ttisnil(&t->array[k]));
    lua_pushnumber(L, 7 * ONE);
    lua_rawseti(L, -2, 4);
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_rawgeti(L, -1, 4);
    EXPECT_EQ(lua_tonumber(L, -1), 7 * ONE);
}

// A constructor's table (NEWTABLE) whose block, array or node vector is refused once: the
// emergency collection keeps the table, already in its register, and the parts come out as
// without the refusal (the same kinds and charges in the same order, every field in place).
TEST(State, ConstructorsKeepTheirTableWhenAPartIsRefused) {
    struct Case {
        const char *code;
        int grant;                    // growing requests granted before the refused one
        std::vector<size_t> charges;  // the blocks made: table, array, node vector
        int keys, sum;                // what the table holds after a full collection
    };
    const Case cases[] = {
        {"return function() return {10, 20, 30, x = 1, y = 2} end", 1, {32, 3 * 8, 2 * 20}, 5, 63},
        {"return function() return {10, 20, 30, x = 1, y = 2} end", 2, {32, 3 * 8, 2 * 20}, 5, 63},
        {"return function() return {x = 1, y = 2, z = 3} end", 1, {32, 4 * 20}, 3, 6},
        {"return function() return {10, 20} end", 1, {32, 2 * 8}, 2, 30},
        {"return function() return {} end", 0, {32}, 0, 0},
    };
    for (const Case &c : cases) {
        Bare b;
        lua_State *L = b.L;
        ASSERT_EQ(luaL_loadstring(L, c.code), LUA_OK);
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
        lua_pushvalue(L, 1);
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);  // a first call makes the frame's record
        lua_pop(L, 1);
        unsigned int emergencies = G(L)->gcemergencies;
        size_t before = b.log.kinds.size();
        b.log.grant = c.grant;
        b.log.refuse = 1;
        lua_pushvalue(L, 1);
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << c.code;
        EXPECT_EQ(b.log.refused, 1) << c.code;
        EXPECT_EQ(G(L)->gcemergencies, emergencies + 1) << c.code;
        std::vector<size_t> got(b.log.charges.begin() + before, b.log.charges.end());
        EXPECT_EQ(got, c.charges) << c.code << ", refused after " << c.grant;
        ASSERT_TRUE(lua_istable(L, -1));
        lua_gc(L, LUA_GCCOLLECT, 0);
        int keys = 0, sum = 0;
        lua_pushnil(L);
        while (lua_next(L, -2)) {
            keys++;
            sum += (int)lua_tointeger(L, -1);
            lua_pop(L, 1);
        }
        EXPECT_EQ(keys, c.keys) << c.code;
        EXPECT_EQ(sum, c.sum) << c.code;
    }
}

TEST(State, RefusedAllocationsRetryOnceThenFail) {
    Bare b;
    lua_State *L = b.L;
    b.log.refuse = 1;  // the retry after the emergency collection succeeds
    EXPECT_EQ(luaL_loadstring(L, "return 1"), LUA_OK);
    EXPECT_EQ(b.log.refused, 1);
    lua_settop(L, 0);
    b.log.refused = 0;
    b.log.refuse = 2;
    EXPECT_EQ(luaL_loadstring(L, "return 2"), LUA_ERRMEM);
    EXPECT_EQ(b.log.refused, 2);
    EXPECT_STREQ(lua_tostring(L, -1), "not enough memory");
    lua_settop(L, 0);
    // With the collector stopped there is no retry.
    lua_gc(L, LUA_GCSTOP, 0);
    b.log.refused = 0;
    b.log.refuse = 1;
    EXPECT_EQ(luaL_loadstring(L, "return 3"), LUA_ERRMEM);
    EXPECT_EQ(b.log.refused, 1);
}

TEST(State, ThreadsInheritTheHook) {
    Bare b;
    lua_State *L = b.L;
    lua_State *plain = lua_newthread(L);
    EXPECT_EQ(lua_gethook(plain), nullptr);
    lua_Hook h = [](lua_State *, lua_Debug *) {};
    lua_sethook(L, h, LUA_MASKCOUNT, 1024);
    lua_State *co = lua_newthread(L);
    EXPECT_EQ(lua_gethook(co), h);
    EXPECT_EQ(lua_gethookmask(co), LUA_MASKCOUNT);
    EXPECT_EQ(co->hookcount, 1024);
    EXPECT_EQ(co->stacksize, 40);
    EXPECT_EQ(co->nny, 1);
}

TEST(State, ClosuresShareClosedUpvalues) {
    Bare b;
    lua_State *L = b.L;
    ASSERT_EQ(luaL_loadstring(L,
                              "local f, g do local a = 1 f = function() return a end "
                              "g = function(v) a = v end end g(5) return f()"),
              LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
    EXPECT_EQ(lua_tonumber(L, -1), 5 * ONE);
    lua_pop(L, 1);
    EXPECT_EQ(L->openupval, nullptr);
}

TEST(State, LocalNamesByInstruction) {
    Bare b;
    Proto *p = eng1::compile(b.L, "local a = 1\nlocal b = 2\ndo local c = 3 c = c + 1 end\nreturn a");
    ASSERT_TRUE(p);
    EXPECT_EQ(luaF_getlocalname(p, 1, 0), nullptr);  // a is live after its first instruction
    EXPECT_STREQ(luaF_getlocalname(p, 1, 1), "a");
    EXPECT_STREQ(luaF_getlocalname(p, 2, 2), "b");
    EXPECT_STREQ(luaF_getlocalname(p, 3, 3), "c");
    EXPECT_EQ(luaF_getlocalname(p, 3, 4), nullptr);
}

namespace {
struct FailAt {
    int count = 0, fail_at = 0;
    long live = 0;  // blocks held
};
void *failing_alloc(void *ud, void *ptr, size_t osize, size_t nsize, size_t charge) {
    FailAt *f = (FailAt *)ud;
    if (nsize == 0) {
        if (ptr) f->live--;
        free(ptr);
        return nullptr;
    }
    if (++f->count == f->fail_at) return nullptr;
    if (!ptr) f->live++;
    return realloc(ptr, nsize);
}
}  // namespace

TEST(State, NewStateFailsCleanlyAtEveryAllocation) {
    FailAt probe;
    lua_State *L = lua_newstate(failing_alloc, &probe);
    ASSERT_TRUE(L);
    int total = probe.count;
    lua_close(L);
    EXPECT_EQ(probe.live, 0);
    for (int k = 1; k <= total; k++) {
        FailAt f;
        f.fail_at = k;
        lua_State *L2 = lua_newstate(failing_alloc, &f);
        EXPECT_EQ(L2, nullptr) << k;
        if (L2) lua_close(L2);
        EXPECT_EQ(f.live, 0) << k;
    }
}
