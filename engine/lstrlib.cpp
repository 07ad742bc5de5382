// String library. Lengths, byte values, positions and counts come back unshifted, as
// lua_pushinteger stores them; sub is the cart library's.
#include <ctype.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "engine/lauxlib.h"
#include "engine/lcartlib.h"
#include "engine/lnumber.h"
#include "engine/lobject.h"
#include "engine/lstate.h"
#include "engine/lualib.h"

// Implements the Lua string functions in three groups: direct byte work (length, reverse, case,
// repeat, byte, char, dump), a backtracking pattern matcher, and a formatter. The find, match,
// gmatch and gsub functions share one MatchState, which holds the subject's bounds, the pattern's
// end, the captures and a recursion budget. They call match at successive start positions and must
// reset level before each attempt, since captures of a failed try would otherwise leak into the
// next. Results go out through push_captures or a luaL_Buffer, and opening the library also makes
// it the __index of strings, so methods can be called on string values.
#define uchar(c) ((unsigned char)(c))
// Upper bound for the length str_rep may build.
#define MAXSIZE ((size_t)2147483647)

// Turns a Lua position into a 1-based offset, counting negative ones from the end: with len 5, -2
// gives 5 - 2 + 1 = 4, and -6 lies before the start and gives 0. Zero and positions past the end
// come back unchanged, so callers must clamp. Negating in size_t avoids signed overflow on the
// lowest integer.
static size_t posrelat(lua_Integer pos, size_t len) {
    if (pos >= 0) return (size_t)pos;
    if (0u - (size_t)pos > len) return 0;
    return len - (0u - (size_t)pos) + 1;
}

static int str_len(lua_State *L) {
    size_t l;
    luaL_checklstring(L, 1, &l);
    lua_pushinteger(L, (lua_Integer)l);
    return 1;
}

static int str_reverse(lua_State *L) {
    size_t l;
    luaL_Buffer b;
    const char *s = luaL_checklstring(L, 1, &l);
    char *p = luaL_buffinitsize(L, &b, l);
    for (size_t i = 0; i < l; i++) p[i] = s[l - i - 1];
    luaL_pushresultsize(&b, l);
    return 1;
}

// Shared body of lower and upper. The mapping is byte by byte, so the length is known beforehand;
// uchar is needed because ctype functions are undefined for negative char values.
static int str_case(lua_State *L, int upper) {
    size_t l;
    luaL_Buffer b;
    const char *s = luaL_checklstring(L, 1, &l);
    char *p = luaL_buffinitsize(L, &b, l);
    for (size_t i = 0; i < l; i++) p[i] = (char)(upper ? toupper(uchar(s[i])) : tolower(uchar(s[i])));
    luaL_pushresultsize(&b, l);
    return 1;
}

static int str_lower(lua_State *L) { return str_case(L, 0); }
static int str_upper(lua_State *L) { return str_case(L, 1); }

static int str_rep(lua_State *L) {
    size_t l, lsep;
    const char *s = luaL_checklstring(L, 1, &l);
    int n = luaL_checkint(L, 2);
    const char *sep = luaL_optlstring(L, 3, "", &lsep);
    // This test also guards the division by n in the next condition.
    if (n <= 0) {
        lua_pushliteral(L, "");
    } else if (l + lsep < l || l + lsep >= MAXSIZE / (size_t)n) {
        return luaL_error(L, "resulting string too large");
    } else {
        // n copies have n - 1 separators between them: "ab" three times with "," takes 3 * 2 + 2 *
        // 1 = 8 bytes. The size check above ran first, so this sum cannot wrap.
        size_t totallen = (size_t)n * l + (size_t)(n - 1) * lsep;
        luaL_Buffer b;
        char *p = luaL_buffinitsize(L, &b, totallen);
        // Writes n - 1 copies, each followed by the separator; the last copy goes in after the
        // loop so that no separator trails it.
        while (n-- > 1) {
            memcpy(p, s, l);
            p += l;
            if (lsep > 0) {
                memcpy(p, sep, lsep);
                p += lsep;
            }
        }
        memcpy(p, s, l);
        luaL_pushresultsize(&b, totallen);
    }
    return 1;
}

static int str_byte(lua_State *L) {
    size_t l, posi, pose;
    const char *s;
    // A string and numbers or nils, the usual call, straight from the stack: the same steps
    // as the API's, none of which can convert, raise or run the collector here.
    StkId a = L->ci->func + 1;
    ptrdiff_t nargs = L->top - a;
    // Anything else, such as a missing subject, a number as subject or a numeric string as
    // position, takes the API branch, which converts or raises the argument error.
    if (nargs >= 1 && nargs <= 3 && ttisstring(a) && (nargs < 2 || ttisnumber(a + 1) || ttisnil(a + 1)) &&
        (nargs < 3 || ttisnumber(a + 2) || ttisnil(a + 2))) {
        l = tsvalue(a)->len;
        s = svalue(a);
        posi = posrelat(nargs >= 2 && ttisnumber(a + 1) ? (lua_Integer)zn_num2int(nvalue(a + 1)) : 1, l);
        // The end defaults to the start already resolved, and a second posrelat leaves it alone
        // because it is not negative. For "abc" with -1, both become 3 and the result is one byte.
        pose =
            posrelat(nargs >= 3 && ttisnumber(a + 2) ? (lua_Integer)zn_num2int(nvalue(a + 2)) : (lua_Integer)posi, l);
    } else {
        s = luaL_checklstring(L, 1, &l);
        posi = posrelat(luaL_optinteger(L, 2, 1), l);
        pose = posrelat(luaL_optinteger(L, 3, (lua_Integer)posi), l);
    }
    // Clamping comes after both ends are resolved. Position 0 alone gives posi 0 and pose 0, then
    // posi 1 > pose 0, so no value is returned.
    if (posi < 1) posi = 1;
    if (pose > l) pose = l;
    if (posi > pose) return 0;
    if (pose - posi >= (size_t)ZN_MAX_INT) return luaL_error(L, "string slice too long");
    int n = (int)(pose - posi) + 1;
    // Must come before the pushes, which do not grow the stack themselves. Growing may move the
    // stack, so `a` must not be used from here on; `s` points into the string and stays valid.
    luaL_checkstack(L, n, "string slice too long");
    for (int i = 0; i < n; i++) lua_pushinteger(L, uchar(s[posi + i - 1]));
    return n;
}

static int str_char(lua_State *L) {
    int n = lua_gettop(L);
    // A few numbers of bytes, the usual call, straight from the stack: what the buffer would
    // give, one lua_pushlstring.
    if (n <= 8) {
        char bytes[8];
        StkId a = L->ci->func + 1;
        int i = 0;
        for (; i < n && ttisnumber(a + i); i++) {
            int c = (int)zn_num2int(nvalue(a + i));
            // A value outside 0..255 changes when cut to a byte (256 becomes 0, -1 becomes 255).
            // Leaving the loop early makes i differ from n, so the slower path below runs and
            // raises the error with the argument's index.
            if (uchar(c) != c) break;
            bytes[i] = (char)c;
        }
        // Also true for no arguments at all, which gives the empty string.
        if (i == n) {
            lua_pushlstring(L, bytes, (size_t)n);
            return 1;
        }
    }
    luaL_Buffer b;
    char *p = luaL_buffinitsize(L, &b, (size_t)n);
    for (int i = 1; i <= n; i++) {
        int c = luaL_checkint(L, i);
        luaL_argcheck(L, uchar(c) == c, i, "value out of range");
        p[i - 1] = (char)uchar(c);
    }
    luaL_pushresultsize(&b, (size_t)n);
    return 1;
}

// Callback for lua_dump: appends each piece to the buffer passed as B, and returns 0 to let the
// dump go on.
static int writer(lua_State *L, const void *b, size_t size, void *B) {
    (void)L;
    luaL_addlstring((luaL_Buffer *)B, (const char *)b, size);
    return 0;
}

static int str_dump(lua_State *L) {
    luaL_Buffer b;
    luaL_checktype(L, 1, LUA_TFUNCTION);
    // Drops extra arguments, because lua_dump takes the function from the top of the stack.
    lua_settop(L, 1);
    luaL_buffinit(L, &b);
    if (lua_dump(L, writer, &b) != 0) return luaL_error(L, "unable to dump given function");
    luaL_pushresult(&b);
    return 1;
}

// ---- pattern matching ----

#define CAP_UNFINISHED (-1)
// Both markers are negative so that they cannot be mistaken for a real capture length.
#define CAP_POSITION (-2)
#define L_ESC '%'
// Characters that make find use the matcher; a pattern with none of them is searched for as plain
// bytes.
#define SPECIALS "^$*+?.([%-"
#define MAXCCALLS 200

// State of one search. The pointers borrow the bytes of the subject and the pattern, so both
// strings must stay reachable, as arguments or upvalues, while it is in use.
typedef struct MatchState {
    int matchdepth;  // recursion budget
    const char *src_init;
    const char *src_end;
    const char *p_end;
    lua_State *L;
    int level;  // captures opened
    struct {
        const char *init;
        // Length in bytes once closed, otherwise CAP_UNFINISHED or CAP_POSITION.
        ptrdiff_t len;
    } capture[LUA_MAXCAPTURES];
} MatchState;

static const char *match(MatchState *ms, const char *s, const char *p);

// Maps the digit of a back reference to a capture index: '1' gives 0, while '0' gives -1 and is
// refused. A capture still open is refused too, as its length is not known yet.
static int check_capture(MatchState *ms, int l) {
    l -= '1';
    // l + 1 goes in raw, as the dialect's message has it: %1 reads "%0"
    if (l < 0 || l >= ms->level || ms->capture[l].len == CAP_UNFINISHED)
        return luaL_error(ms->L, "invalid capture index %%%d", l + 1);
    return l;
}

// Searches from the newest capture down, so a ')' closes the innermost open one. Position captures
// carry another marker and are skipped.
static int capture_to_close(MatchState *ms) {
    int level = ms->level;
    for (level--; level >= 0; level--)
        if (ms->capture[level].len == CAP_UNFINISHED) return level;
    return luaL_error(ms->L, "invalid pattern capture");
}

// Returns the address just past the single-character class at p, where a repetition mark may
// stand. Reading *p at p_end is allowed, as Lua strings end in a NUL.
static const char *classEnd(MatchState *ms, const char *p) {
    switch (*p++) {
    case L_ESC:
        if (p == ms->p_end) luaL_error(ms->L, "malformed pattern (ends with '%%')");
        return p + 1;
    case '[':
        if (*p == '^') p++;
        // The body runs before the test for ']', so a ']' right after '[' or '[^' belongs to the
        // set: "[]]" is the set holding ']'.
        do {
            if (p == ms->p_end) luaL_error(ms->L, "malformed pattern (missing ']')");
            // Steps over the character after '%', so that an escaped ']' does not close the set.
            if (*(p++) == L_ESC && p < ms->p_end) p++;
        } while (*p != ']');
        return p + 1;
    default: return p;
    }
}

// The lower-case letter picks the test and an upper-case one inverts it, so %D accepts what is not
// a digit. Other characters stand for themselves and return before the inversion, which is how
// "%." matches a dot.
static int match_class(int c, int cl) {
    int res;
    switch (tolower(cl)) {
    case 'a': res = isalpha(c); break;
    case 'c': res = iscntrl(c); break;
    case 'd': res = isdigit(c); break;
    case 'g': res = isgraph(c); break;
    case 'l': res = islower(c); break;
    case 'p': res = ispunct(c); break;
    case 's': res = isspace(c); break;
    case 'u': res = isupper(c); break;
    case 'w': res = isalnum(c); break;
    case 'x': res = isxdigit(c); break;
    case 'z': res = (c == 0); break;
    default: return cl == c;
    }
    if (isupper(cl)) res = !res;
    return res;
}

// p points at '[' and ec at the closing ']'.
static int matchbracketclass(int c, const char *p, const char *ec) {
    // The value to return when an item of the set matches; '^' flips it, and falling out of the
    // loop returns the opposite.
    int sig = 1;
    if (*(p + 1) == '^') {
        sig = 0;
        p++;
    }
    while (++p < ec) {
        if (*p == L_ESC) {
            p++;
            if (match_class(c, uchar(*p))) return sig;
        } else if (*(p + 1) == '-' && p + 2 < ec) {
            p += 2;
            if (uchar(*(p - 2)) <= c && c <= uchar(*p)) return sig;
        } else if (uchar(*p) == c) {
            return sig;
        }
    }
    return !sig;
}

// Tests one subject byte against the class in [p, ep). It fails at the end of the subject, so
// after a success the caller may step s forward by one without a check of its own.
static int singlematch(MatchState *ms, const char *s, const char *p, const char *ep) {
    if (s >= ms->src_end) return 0;
    int c = uchar(*s);
    switch (*p) {
    case '.': return 1;
    case L_ESC: return match_class(c, uchar(*(p + 1)));
    case '[': return matchbracketclass(c, p, ep - 1);
    default: return uchar(*p) == c;
    }
}

// Matches "%bxy" with p at x: counts nesting and returns the address after the y that brings the
// count to 0. On "(a(b)c)" the count goes 1, 2, 1, 0.
static const char *matchbalance(MatchState *ms, const char *s, const char *p) {
    if (p >= ms->p_end - 1) luaL_error(ms->L, "malformed pattern (missing arguments to '%%b')");
    if (s >= ms->src_end || *s != *p) return NULL;
    int b = *p, e = *(p + 1), cont = 1;
    while (++s < ms->src_end) {
        // The closer is tested before the opener, so when both are the same character the next one
        // closes the run instead of nesting deeper.
        if (*s == e) {
            if (--cont == 0) return s + 1;
        } else if (*s == b) {
            cont++;
        }
    }
    return NULL;
}

// Greedy repetition: takes as many characters as fit, then gives them back one at a time until the
// rest of the pattern matches. For "a*ab" on "aab" it takes 2, fails on "ab" at 'b', and succeeds
// with 1.
static const char *max_expand(MatchState *ms, const char *s, const char *p, const char *ep) {
    ptrdiff_t i = 0;
    while (singlematch(ms, s + i, p, ep)) i++;
    // i must be signed: the last try is with zero repetitions, after which i becomes -1 and ends
    // the loop.
    while (i >= 0) {
        const char *res = match(ms, s + i, ep + 1);
        if (res) return res;
        i--;
    }
    return NULL;
}

// Lazy repetition: tries the rest of the pattern first and takes one more character only when that
// fails, so the shortest run wins.
static const char *min_expand(MatchState *ms, const char *s, const char *p, const char *ep) {
    for (;;) {
        const char *res = match(ms, s, ep + 1);
        if (res != NULL) return res;
        if (singlematch(ms, s, p, ep))
            s++;
        else
            return NULL;
    }
}

// Opens a capture and matches the whole rest of the pattern from here, so the result is the end of
// the full match. `what` is the marker stored as its length.
static const char *start_capture(MatchState *ms, const char *s, const char *p, int what) {
    int level = ms->level;
    if (level >= LUA_MAXCAPTURES) luaL_error(ms->L, "too many captures");
    ms->capture[level].init = s;
    ms->capture[level].len = what;
    ms->level = level + 1;
    const char *res = match(ms, s, p);
    // Frees the slot again so that another branch of the backtracking can reuse it.
    if (res == NULL) ms->level--;
    return res;
}

static const char *end_capture(MatchState *ms, const char *s, const char *p) {
    int l = capture_to_close(ms);
    ms->capture[l].len = s - ms->capture[l].init;
    const char *res = match(ms, s, p);
    // Reopens the capture: an earlier repetition may back up and reach this ')' at another place
    // in the subject.
    if (res == NULL) ms->capture[l].len = CAP_UNFINISHED;
    return res;
}

static const char *match_capture(MatchState *ms, const char *s, int l) {
    l = check_capture(ms, l);
    // A position capture's negative marker becomes a huge size_t here, so the length test below
    // fails and a back reference to it does not match.
    size_t len = (size_t)ms->capture[l].len;
    if ((size_t)(ms->src_end - s) >= len && memcmp(ms->capture[l].init, s, len) == 0) return s + len;
    return NULL;
}

// Matches the pattern from p at s and returns the end of the match, or NULL. Items that need no
// backtracking loop through init, so a long plain pattern uses one level of recursion; captures
// and repetitions recurse for the rest of the pattern, and their result is final.
static const char *match(MatchState *ms, const char *s, const char *p) {
    // Compares before decrementing: starting at 200, the 200th nested call sees 1 and the 201st
    // sees 0 and raises.
    if (ms->matchdepth-- == 0) luaL_error(ms->L, "pattern too complex");
init:
    if (p != ms->p_end) {
        switch (*p) {
        case '(':
            if (*(p + 1) == ')')
                s = start_capture(ms, s, p + 2, CAP_POSITION);
            else
                s = start_capture(ms, s, p + 1, CAP_UNFINISHED);
            break;
        case ')': s = end_capture(ms, s, p + 1); break;
        case '$':
            // '$' is an anchor only as the last character of the pattern; elsewhere it goes to the
            // default case and matches itself.
            if (p + 1 == ms->p_end) {
                s = (s == ms->src_end) ? s : NULL;
                break;
            }
            goto dflt;
        case L_ESC:
            switch (*(p + 1)) {
            case 'b':
                s = matchbalance(ms, s, p + 2);
                if (s != NULL) {
                    // Skips '%', 'b' and the two delimiters.
                    p += 4;
                    goto init;
                }
                break;
            case 'f': {
                p += 2;
                if (*p != '[') luaL_error(ms->L, "missing '[' after '%%f' in pattern");
                const char *ep = classEnd(ms, p);
                // A NUL stands for the byte before the subject and the one after it. With "%f[%w]"
                // on "the", the NUL is outside the set and 't' inside, so the start is a frontier.
                // Since src_init is the start of the whole subject, a search beginning further on
                // still sees the real previous byte.
                char previous = (s == ms->src_init) ? '\0' : *(s - 1);
                char current = (s < ms->src_end) ? *s : '\0';
                if (!matchbracketclass(uchar(previous), p, ep - 1) && matchbracketclass(uchar(current), p, ep - 1)) {
                    // Only the pattern advances, as a frontier consumes no characters.
                    p = ep;
                    goto init;
                }
                s = NULL;
                break;
            }
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                s = match_capture(ms, s, uchar(*(p + 1)));
                if (s != NULL) {
                    p += 2;
                    goto init;
                }
                break;
            default: goto dflt;
            }
            break;
        default:
        dflt : {
            const char *ep = classEnd(ms, p);
            if (!singlematch(ms, s, p, ep)) {
                // The character did not fit, but these three marks accept zero repetitions, so
                // matching goes on after the mark. With '+' or no mark the match fails.
                if (*ep == '*' || *ep == '?' || *ep == '-') {
                    p = ep + 1;
                    goto init;
                }
                s = NULL;
            } else {
                switch (*ep) {
                case '?': {
                    // Tries with the optional character taken first, and without it only if the
                    // rest then fails.
                    const char *res = match(ms, s + 1, ep + 1);
                    if (res != NULL) {
                        s = res;
                    } else {
                        p = ep + 1;
                        goto init;
                    }
                    break;
                }
                // One character is known to match, so '+' is that character followed by a greedy
                // '*'.
                case '+': s = max_expand(ms, s + 1, p, ep); break;
                case '*': s = max_expand(ms, s, p, ep); break;
                case '-': s = min_expand(ms, s, p, ep); break;
                default:
                    s++;
                    p = ep;
                    goto init;
                }
            }
            break;
        }
        }
    }
    // Gives back the level taken on entry. Success and failure both end here, which lets callers
    // make many attempts without setting matchdepth again.
    ms->matchdepth++;
    return s;
}

// Plain search over bytes that may include NULs: memchr finds the first character and memcmp
// checks the remainder. An empty needle is found at s1.
static const char *lmemfind(const char *s1, size_t l1, const char *s2, size_t l2) {
    if (l2 == 0) return s1;
    if (l2 > l1) return NULL;
    l2--;
    // From here l1 counts the possible start positions: 5 bytes and a needle of 2 leave 5 - 1 = 4.
    // This keeps memcmp inside the subject.
    l1 = l1 - l2;
    const char *init;
    while (l1 > 0 && (init = (const char *)memchr(s1, *s2, l1)) != NULL) {
        init++;
        if (memcmp(init, s2 + 1, l2) == 0) return init - 1;
        l1 -= (size_t)(init - s1);
        s1 = init;
    }
    return NULL;
}

// Pushes capture i. Index 0 stands for the whole match [s, e) when the pattern has no captures;
// any other index beyond the level is an error.
static void push_onecapture(MatchState *ms, int i, const char *s, const char *e) {
    if (i >= ms->level) {
        if (i == 0)
            lua_pushlstring(ms->L, s, (size_t)(e - s));
        else
            luaL_error(ms->L, "invalid capture index");
    } else {
        ptrdiff_t l = ms->capture[i].len;
        if (l == CAP_UNFINISHED) luaL_error(ms->L, "unfinished capture");
        if (l == CAP_POSITION)
            lua_pushinteger(ms->L, (lua_Integer)(ms->capture[i].init - ms->src_init + 1));
        else
            lua_pushlstring(ms->L, ms->capture[i].init, (size_t)l);
    }
}

static int push_captures(MatchState *ms, const char *s, const char *e) {
    // A NULL s means the caller does not want the whole match in place of missing captures, as
    // find returns the positions instead.
    int nlevels = (ms->level == 0 && s) ? 1 : ms->level;
    luaL_checkstack(ms->L, nlevels, "too many captures");
    for (int i = 0; i < nlevels; i++) push_onecapture(ms, i, s, e);
    return nlevels;
}

// strpbrk stops at a NUL, so the pattern is checked piece by piece. For 'a', NUL, '.' the first
// pass sees "a", upto becomes 2, and the second pass finds the dot.
static int nospecials(const char *p, size_t l) {
    size_t upto = 0;
    do {
        if (strpbrk(p + upto, SPECIALS)) return 0;
        upto += strlen(p + upto) + 1;  // past the NUL that stopped strpbrk
    } while (upto <= l);
    return 1;
}

static void ms_init(MatchState *ms, lua_State *L, const char *s, size_t ls, const char *p, size_t lp) {
    ms->L = L;
    ms->matchdepth = MAXCCALLS;
    ms->src_init = s;
    ms->src_end = s + ls;
    ms->p_end = p + lp;
    ms->level = 0;
}

static int str_find_aux(lua_State *L, int find) {
    size_t ls, lp;
    const char *s = luaL_checklstring(L, 1, &ls);
    const char *p = luaL_checklstring(L, 2, &lp);
    size_t init = posrelat(luaL_optinteger(L, 3, 1), ls);
    if (init < 1) {
        init = 1;
    } else if (init > ls + 1) {
        lua_pushnil(L);
        return 1;
    }
    if (find && (lua_toboolean(L, 4) || nospecials(p, lp))) {
        const char *s2 = lmemfind(s + init - 1, ls - init + 1, p, lp);
        if (s2) {
            lua_pushinteger(L, (lua_Integer)(s2 - s + 1));
            lua_pushinteger(L, (lua_Integer)(s2 - s + lp));
            return 2;
        }
    } else {
        MatchState ms;
        const char *s1 = s + init - 1;
        // The '^' is taken off here, since match itself would compare it as an ordinary character.
        // Moving p and shortening lp together keeps p_end the same.
        int anchor = (*p == '^');
        if (anchor) {
            p++;
            lp--;
        }
        ms_init(&ms, L, s, ls, p, lp);
        do {
            ms.level = 0;
            const char *res = match(&ms, s1, p);
            if (res != NULL) {
                if (find) {
                    lua_pushinteger(L, (lua_Integer)(s1 - s + 1));
                    // res is one past the last matched byte, so its 0-based offset equals the
                    // 1-based position of that last byte.
                    lua_pushinteger(L, (lua_Integer)(res - s));
                    return push_captures(&ms, NULL, 0) + 2;
                }
                return push_captures(&ms, s1, res);
            }
        } while (s1++ < ms.src_end && !anchor);
    }
    lua_pushnil(L);
    return 1;
}

static int str_find(lua_State *L) { return str_find_aux(L, 1); }
static int str_match(lua_State *L) { return str_find_aux(L, 0); }

// Upvalues: subject, pattern, and the next start offset as a whole number. An offset past
// 32767 has no whole number, so it is kept exactly in a light userdata instead.
static size_t gmatch_start(lua_State *L) {
    if (lua_islightuserdata(L, lua_upvalueindex(3))) return (size_t)(uintptr_t)lua_touserdata(L, lua_upvalueindex(3));
    lua_Integer start = lua_tointeger(L, lua_upvalueindex(3));
    return start < 0 ? 0 : (size_t)start;
}

static void gmatch_setstart(lua_State *L, size_t start) {
    // The shift puts the offset in the upper 16 bits: 32767 gives 0x7FFF0000, while 32768 would
    // reach the sign bit.
    if (start <= 32767)
        lua_pushnumber(L, (lua_Number)((uint32_t)start << 16));
    else
        lua_pushlightuserdata(L, (void *)(uintptr_t)start);
    lua_replace(L, lua_upvalueindex(3));
}

// One step of the iterator: searches from the saved offset, saves where the next step begins, and
// returns the captures. A leading '^' is not stripped, so it matches itself here.
static int gmatch_aux(lua_State *L) {
    MatchState ms;
    size_t ls, lp;
    const char *s = lua_tolstring(L, lua_upvalueindex(1), &ls);
    const char *p = lua_tolstring(L, lua_upvalueindex(2), &lp);
    size_t start = gmatch_start(L);
    // Reached after an empty match at the very end has saved ls + 1. Returning no values ends the
    // loop.
    if (start > ls) return 0;
    ms_init(&ms, L, s, ls, p, lp);
    for (const char *src = s + start; src <= ms.src_end; src++) {
        ms.level = 0;
        const char *e = match(&ms, src, p);
        if (e != NULL) {
            size_t newstart = (size_t)(e - s);
            if (e == src) newstart++;  // empty match: step past it
            gmatch_setstart(L, newstart);
            return push_captures(&ms, src, e);
        }
    }
    return 0;
}

static int gmatch(lua_State *L) {
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    // Leaves just the subject and pattern, so that with the offset pushed next they become
    // upvalues 1, 2 and 3 in the order gmatch_aux reads them.
    lua_settop(L, 2);
    lua_pushnumber(L, 0);
    lua_pushcclosure(L, gmatch_aux, 3);
    return 1;
}

// Appends the replacement string with its escapes expanded: %0 is the whole match, %1 to %9 are
// captures, and %% is a percent sign. Without captures %1 also gives the whole match, through
// push_onecapture.
static void add_s(MatchState *ms, luaL_Buffer *b, const char *s, const char *e) {
    size_t l;
    const char *news = lua_tolstring(ms->L, 3, &l);
    for (size_t i = 0; i < l; i++) {
        if (news[i] != L_ESC) {
            luaL_addchar(b, news[i]);
        } else {
            i++;
            // A '%' at the very end reads the closing NUL, which is neither a digit nor '%', and
            // so raises the error.
            if (!isdigit(uchar(news[i]))) {
                if (news[i] != L_ESC) luaL_error(ms->L, "invalid use of '%c' in replacement string", L_ESC);
                luaL_addchar(b, news[i]);
            } else if (news[i] == '0') {
                luaL_addlstring(b, s, (size_t)(e - s));
            } else {
                push_onecapture(ms, news[i] - '1', s, e);
                luaL_addvalue(b);
            }
        }
    }
}

// Appends the replacement for the match [s, e). A function gets the captures as arguments, and a
// table is indexed by the first capture; either may return false or nil to leave the text as it
// was.
static void add_value(MatchState *ms, luaL_Buffer *b, const char *s, const char *e, int tr) {
    lua_State *L = ms->L;
    switch (tr) {
    case LUA_TFUNCTION: {
        lua_pushvalue(L, 3);
        int n = push_captures(ms, s, e);
        lua_call(L, n, 1);
        break;
    }
    case LUA_TTABLE:
        push_onecapture(ms, 0, s, e);
        lua_gettable(L, 3);
        break;
    // The string form has written to the buffer itself, so there is no result on the stack to
    // check.
    default: add_s(ms, b, s, e); return;
    }
    if (!lua_toboolean(L, -1)) {
        lua_pop(L, 1);
        lua_pushlstring(L, s, (size_t)(e - s));  // keep the original text
    } else if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    }
    luaL_addvalue(b);
}

static int str_gsub(lua_State *L) {
    size_t srcl, lp;
    const char *src = luaL_checklstring(L, 1, &srcl);
    const char *p = luaL_checklstring(L, 2, &lp);
    int tr = lua_type(L, 3);
    // The default cannot cut the work short: there is at most one match per start position,
    // counting the one after the last byte, which makes srcl + 1.
    size_t max_s = (size_t)luaL_optinteger(L, 4, (lua_Integer)(srcl + 1));
    int anchor = (*p == '^');
    size_t n = 0;
    MatchState ms;
    luaL_Buffer b;
    luaL_argcheck(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
                  "string/function/table expected");
    luaL_buffinit(L, &b);
    if (anchor) {
        p++;
        lp--;
    }
    ms_init(&ms, L, src, srcl, p, lp);
    while (n < max_s) {
        ms.level = 0;
        const char *e = match(&ms, src, p);
        if (e) {
            n++;
            add_value(&ms, &b, src, e, tr);
        }
        // A non-empty match moves src to its end. After an empty match or a failure one byte is
        // copied and skipped, so the loop makes progress: "abc" with "x*" and "-" gives "-a-b-c-"
        // and a count of 4.
        if (e && e > src)
            src = e;
        else if (src < ms.src_end)
            luaL_addchar(&b, *src++);
        else
            break;
        if (anchor) break;
    }
    // Copies what is left after the limit, or after the single try of an anchored pattern.
    luaL_addlstring(&b, src, (size_t)(ms.src_end - src));
    luaL_pushresult(&b);
    lua_pushinteger(L, (lua_Integer)n);
    return 2;
}

// ---- format ----

#define L_FMTFLAGS "-+ #0"
// Room for one converted item, including snprintf's closing NUL.
#define MAX_ITEM 512
#define MAX_FORMAT 32

static void addquoted(lua_State *L, luaL_Buffer *b, int arg) {
    size_t l;
    const char *s = luaL_checklstring(L, arg, &l);
    luaL_addchar(b, '"');
    while (l--) {
        if (*s == '"' || *s == '\\' || *s == '\n') {
            luaL_addchar(b, '\\');
            luaL_addchar(b, *s);
        } else if (*s == '\0' || iscntrl(uchar(*s))) {
            char buff[10];
            // The shorter escape is used unless a digit follows, which would be read as part of
            // it: byte 1 before '2' must become \0012, as \12 would mean byte 12. Looking at s + 1
            // is valid on the last byte too, because of the closing NUL.
            if (!isdigit(uchar(*(s + 1))))
                snprintf(buff, sizeof(buff), "\\%d", (int)uchar(*s));
            else
                snprintf(buff, sizeof(buff), "\\%03d", (int)uchar(*s));
            luaL_addstring(b, buff);
        } else {
            luaL_addchar(b, *s);
        }
        s++;
    }
    luaL_addchar(b, '"');
}

// Copies one specification into form, with its '%' and conversion character, and returns the
// address of that character. At most 5 flags, 2 digits of width, a dot and 2 digits of precision
// pass, so form needs 13 bytes with '%' and NUL, 14 after addlenmod.
static const char *scanformat(lua_State *L, const char *strfrmt, char *form) {
    const char *p = strfrmt;
    while (*p != '\0' && strchr(L_FMTFLAGS, *p) != NULL) p++;
    // sizeof counts the NUL, so the limit is 6: five flags pass, and a sixth must be a repeat.
    if ((size_t)(p - strfrmt) >= sizeof(L_FMTFLAGS)) luaL_error(L, "invalid format (repeated flags)");
    if (isdigit(uchar(*p))) p++;
    if (isdigit(uchar(*p))) p++;
    if (*p == '.') {
        p++;
        if (isdigit(uchar(*p))) p++;
        if (isdigit(uchar(*p))) p++;
    }
    if (isdigit(uchar(*p))) luaL_error(L, "invalid format (width or precision too long)");
    *(form++) = '%';
    size_t n = (size_t)(p - strfrmt) + 1;
    memcpy(form, strfrmt, n);
    form[n] = '\0';
    return p;
}

// Puts the "l" length modifier before the conversion character.
static void addlenmod(char *form) {
    // Turns "%5d" into "%5ld", to fit the long arguments that str_format passes.
    size_t l = strlen(form);
    char conversion = form[l - 1];
    form[l - 1] = 'l';
    form[l] = conversion;
    form[l + 1] = '\0';
}

static int str_format(lua_State *L) {
    int top = lua_gettop(L);
    int arg = 1;
    size_t sfl;
    const char *strfrmt = luaL_checklstring(L, arg, &sfl);
    const char *strfrmt_end = strfrmt + sfl;
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    while (strfrmt < strfrmt_end) {
        if (*strfrmt != L_ESC) {
            luaL_addchar(&b, *strfrmt++);
        } else if (*++strfrmt == L_ESC) {
            luaL_addchar(&b, *strfrmt++);
        } else {
            char form[MAX_FORMAT];
            // Reserves space inside the buffer; the bytes count only once luaL_addsize adds nb.
            // Cases that append to the buffer themselves leave nb at 0 and must not use buff
            // afterwards, as appending may move it.
            char *buff = luaL_prepbuffsize(&b, MAX_ITEM);
            int nb = 0;
            if (++arg > top) luaL_argerror(L, arg, "no value");
            strfrmt = scanformat(L, strfrmt, form);
            switch (*strfrmt++) {
            case 'c': nb = snprintf(buff, MAX_ITEM, form, luaL_checkint(L, arg)); break;
            case 'd':
            case 'i': {
                lua_Number n = luaL_checknumber(L, arg);
                // form holds just '%' and the conversion character, so there are no flags, width
                // or precision to honour.
                if (form[2] == '\0') {                  // a plain "%d": the raw value in decimal
                    nb = zento_int_to_string(buff, n);  // as "%ld" prints the raw value
                    break;
                }
                addlenmod(form);
                nb = snprintf(buff, MAX_ITEM, form, (long)n);
                break;
            }
            case 'o':
            case 'u':
            case 'x':
            case 'X': {
                lua_Number n = luaL_checknumber(L, arg);
                addlenmod(form);
                // Going through uint32_t keeps a negative value from being sign-extended where
                // long has 64 bits: a raw -1 prints as ffffffff with %x.
                nb = snprintf(buff, MAX_ITEM, form, (unsigned long)(uint32_t)n);
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'g':
            case 'G': nb = snprintf(buff, MAX_ITEM, form, (double)luaL_checknumber(L, arg)); break;
            case 'q': addquoted(L, &b, arg); break;
            case 's': {
                size_t l;
                // Pushes the converted string, which must leave the stack again in each branch
                // below: two pop it, and luaL_addvalue consumes it.
                const char *s = luaL_tolstring(L, arg, &l);
                if (form[2] == '\0' && l < 100) {  // a plain "%s": the bytes up to the first NUL
                    const char *z = (const char *)memchr(s, '\0', l);
                    nb = (int)(z ? (size_t)(z - s) : l);
                    memcpy(buff, s, (size_t)nb);
                    lua_pop(L, 1);
                } else if (!strchr(form, '.') && l >= 100) {
                    luaL_addvalue(&b);  // too long to format: added whole
                } else {
                    nb = snprintf(buff, MAX_ITEM, form, s);
                    lua_pop(L, 1);
                }
                break;
            }
            default: return luaL_error(L, "invalid option '%%%c' to 'format'", *(strfrmt - 1));
            }
            if (nb < 0) nb = 0;
            // snprintf returns the length it wanted to write, which can exceed the space, so the
            // count is cut to what is really there.
            if (nb >= MAX_ITEM) nb = MAX_ITEM - 1;
            luaL_addsize(&b, (size_t)nb);
        }
    }
    luaL_pushresult(&b);
    return 1;
}

static const luaL_Reg strlib[] = {
    {"byte", str_byte}, {"char", str_char},       {"dump", str_dump}, {"find", str_find},   {"format", str_format},
    {"gmatch", gmatch}, {"gsub", str_gsub},       {"len", str_len},   {"lower", str_lower}, {"match", str_match},
    {"rep", str_rep},   {"reverse", str_reverse}, {"sub", str_sub},   {"upper", str_upper}, {NULL, NULL},
};

// Gives strings a shared metatable whose __index is the library table, so s:upper() finds
// str_upper. Expects the library table on top of the stack and leaves it there.
static void createmetatable(lua_State *L) {
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "");
    lua_pushvalue(L, -2);
    // Setting a metatable on one string sets it for the whole string type, so which string was
    // pushed does not matter.
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
}

int luaopen_string(lua_State *L) {
    // Leaves the library table on the stack, where createmetatable needs it and from where it is
    // returned.
    luaL_newlib(L, strlib);
    createmetatable(L);
    return 1;
}
