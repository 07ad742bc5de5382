// Lexer. Character classes are ASCII only and indexed by unsigned values; bytes 0x80 to
// 0xFF belong to no class and become single-character tokens.
#include "engine/llex.h"

#include <locale.h>
#include <string.h>

#include "engine/ldo.h"
#include "engine/lgc.h"
#include "engine/lnumber.h"
#include "engine/lobject.h"
#include "engine/lparser.h"
#include "engine/lstate.h"
#include "engine/lstring.h"
#include "engine/ltable.h"
#include "engine/lzio.h"

#define next(ls) (ls->current = zgetc(ls->z))

#define currIsNewline(ls) (ls->current == '\n' || ls->current == '\r')

static inline int lislalpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
static inline int lisdigit(int c) { return c >= '0' && c <= '9'; }
static inline int lislalnum(int c) { return lislalpha(c) || lisdigit(c); }
static inline int lisspace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
static inline int lisprint(int c) { return c >= 32 && c <= 126; }
static inline int lisxdigit(int c) { return lisdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

static const char *const luaX_tokens[] = {
    "and", "break", "do",  "else", "elseif", "end",    "false",  "for",   "function", "goto",   "if",
    "in",  "local", "nil", "not",  "or",     "repeat", "return", "then",  "true",     "until",  "while",
    "..",  "...",   "==",  ">=",   "<=",     "~=",     "::",     "<eof>", "<number>", "<name>", "<string>"};

#define save_and_next(ls) (save(ls, ls->current), next(ls))

static l_noret lexerror(LexState *ls, const char *msg, int token);

static void growbuffer(LexState *ls) {
    Mbuffer *b = ls->buff;
    if (luaZ_sizebuffer(b) >= MAX_SIZET / 2) lexerror(ls, "lexical element too long", 0);
    size_t newsize = luaZ_sizebuffer(b) * 2;
    luaZ_resizebuffer(ls->L, b, newsize);
}

static inline void save(LexState *ls, int c) {
    Mbuffer *b = ls->buff;
    if (__builtin_expect(luaZ_bufflen(b) + 1 > luaZ_sizebuffer(b), 0)) growbuffer(ls);
    b->buffer[luaZ_bufflen(b)++] = cast(char, c);
}

void luaX_init(lua_State *L) {
    for (int i = 0; i < NUM_RESERVED; i++) {
        TString *ts = luaS_new(L, luaX_tokens[i]);
        luaS_fix(G(L), ts);  // reserved words are never collected
        ts->tsv.extra = cast_byte(i + 1);
    }
}

const char *luaX_token2str(LexState *ls, int token) {
    if (token < FIRST_RESERVED) {
        if (lisprint(token)) return luaO_pushfstring(ls->L, "'%c'", token);
        // The code reads as a whole number: "%d" takes raw number bits.
        return luaO_pushfstring(ls->L, "char(%d)", (int)((unsigned)token << 16));
    }
    const char *s = luaX_tokens[token - FIRST_RESERVED];
    if (token < TK_EOS) return luaO_pushfstring(ls->L, "'%s'", s);
    return s;
}

static const char *txtToken(LexState *ls, int token) {
    switch (token) {
    case TK_NAME:
    case TK_STRING:
    case TK_NUMBER: save(ls, '\0'); return luaO_pushfstring(ls->L, "'%s'", luaZ_buffer(ls->buff));
    default: return luaX_token2str(ls, token);
    }
}

// "source:line: message"; the line goes in as a plain integer (so it reads as line/65536).
static l_noret lexerror(LexState *ls, const char *msg, int token) {
    zento_last_line_number = ls->linenumber;  // the line the lexer stands on, as the message names it
    char buff[LUA_IDSIZE];
    luaO_chunkid(buff, getstr(ls->source), LUA_IDSIZE);
    msg = luaO_pushfstring(ls->L, "%s:%d: %s", buff, ls->linenumber, msg);
    if (token) luaO_pushfstring(ls->L, "%s near %s", msg, txtToken(ls, token));
    luaD_throw(ls->L, LUA_ERRSYNTAX);
}

l_noret luaX_syntaxerror(LexState *ls, const char *msg) { lexerror(ls, msg, ls->t.token); }

// Interns a string and anchors it in the function's constant cache, so that it survives
// collection while the function is compiled.
TString *luaX_newstring(LexState *ls, const char *str, size_t l) {
    lua_State *L = ls->L;
    TString *ts = luaS_newlstr(L, str, l);
    setsvalue2s(L, L->top++, ts);  // anchored on the stack meanwhile
    TValue *o = luaH_set(L, ls->fs->h, L->top - 1);
    if (ttisnil(o)) {
        setbvalue(o, 1);
        luaC_checkGC(L);
    } else {
        // Already there: give back the key object (its value may be a constant index).
        Node *n = cast(Node *, cast(char *, o) - offsetof(Node, i_val));
        ts = rawtsvalue(gkey(n));
    }
    L->top--;
    return ts;
}

static void inclinenumber(LexState *ls) {
    int old = ls->current;
    next(ls);                                               // skip '\n' or '\r'
    if (currIsNewline(ls) && ls->current != old) next(ls);  // '\n\r' or '\r\n'
    if (++ls->linenumber >= MAX_INT) luaX_syntaxerror(ls, "chunk has too many lines");
}

void luaX_setinput(lua_State *L, LexState *ls, ZIO *z, TString *source, int firstchar) {
    ls->decpoint = '.';
    ls->L = L;
    ls->current = firstchar;
    ls->lookahead.token = TK_EOS;
    ls->z = z;
    ls->fs = NULL;
    ls->linenumber = 1;
    ls->lastline = 1;
    ls->source = source;
    ls->envn = luaS_new(L, "_ENV");
    luaS_fix(G(ls->L), ls->envn);
    luaZ_resizebuffer(ls->L, ls->buff, LUA_MINBUFFER);
}

static int check_next(LexState *ls, const char *set) {
    if (ls->current == '\0' || ls->current == EOZ || !strchr(set, ls->current)) return 0;
    save_and_next(ls);
    return 1;
}

static void buffreplace(LexState *ls, char from, char to) {
    size_t n = luaZ_bufflen(ls->buff);
    char *p = luaZ_buffer(ls->buff);
    while (n--)
        if (p[n] == from) p[n] = to;
}

#define buff2d(b, e) luaO_str2d(luaZ_buffer(b), luaZ_bufflen(b) - 1, e)

static void trydecpoint(LexState *ls, SemInfo *seminfo) {
    char old = ls->decpoint;
    const char *dp = localeconv()->decimal_point;
    ls->decpoint = dp && dp[0] ? dp[0] : '.';
    buffreplace(ls, old, ls->decpoint);
    if (!buff2d(ls->buff, &seminfo->r)) {
        buffreplace(ls, ls->decpoint, '.');  // the message shows the numeral as written
        lexerror(ls, "malformed number", TK_NUMBER);
    }
}

// A numeral takes digits, hexadecimal letters (so binary and hexadecimal forms arrive
// whole), points and exponents with their sign; the conversion decides what it is.
static void read_numeral(LexState *ls, SemInfo *seminfo) {
    const char *expo = "Ee";
    int first = ls->current;
    save_and_next(ls);
    if (first == '0' && check_next(ls, "Xx")) expo = "Pp";
    for (;;) {
        if (check_next(ls, expo)) check_next(ls, "+-");
        if (lisxdigit(ls->current) || ls->current == '.')
            save_and_next(ls);
        else
            break;
    }
    save(ls, '\0');
    buffreplace(ls, '.', ls->decpoint);
    if (!buff2d(ls->buff, &seminfo->r)) trydecpoint(ls, seminfo);
}

static int skip_sep(LexState *ls) {
    int count = 0;
    int s = ls->current;
    save_and_next(ls);
    while (ls->current == '=') {
        save_and_next(ls);
        count++;
    }
    return (ls->current == s) ? count : (-count) - 1;
}

static void read_long_string(LexState *ls, SemInfo *seminfo, int sep) {
    save_and_next(ls);                         // second '['
    if (currIsNewline(ls)) inclinenumber(ls);  // a first line break is skipped
    for (;;) {
        switch (ls->current) {
        case EOZ: lexerror(ls, seminfo ? "unfinished long string" : "unfinished long comment", TK_EOS); break;
        case ']': {
            if (skip_sep(ls) == sep) {
                save_and_next(ls);  // second ']'
                goto endloop;
            }
            break;
        }
        case '\n':
        case '\r': {
            save(ls, '\n');
            inclinenumber(ls);
            if (!seminfo) luaZ_resetbuffer(ls->buff);
            break;
        }
        default: {
            if (seminfo)
                save_and_next(ls);
            else
                next(ls);
        }
        }
    }
endloop:
    if (seminfo)
        seminfo->ts = luaX_newstring(ls, luaZ_buffer(ls->buff) + (2 + sep), luaZ_bufflen(ls->buff) - 2 * (2 + sep));
}

static l_noret escerror(LexState *ls, int *c, int n, const char *msg) {
    luaZ_resetbuffer(ls->buff);
    save(ls, '\\');
    for (int i = 0; i < n && c[i] != EOZ; i++) save(ls, c[i]);
    lexerror(ls, msg, TK_STRING);
}

static int readhexaesc(LexState *ls) {
    int c[3];
    int r = 0;
    c[0] = 'x';
    for (int i = 1; i < 3; i++) {
        c[i] = next(ls);
        if (!lisxdigit(c[i])) escerror(ls, c, i + 1, "hexadecimal digit expected");
        r = (r << 4) + luaO_hexavalue(c[i]);
    }
    return r;
}

static int readdecesc(LexState *ls) {
    int c[3];
    int r = 0;
    int i;
    for (i = 0; i < 3 && lisdigit(ls->current); i++) {
        c[i] = ls->current;
        r = 10 * r + c[i] - '0';
        next(ls);
    }
    if (r > UCHAR_MAX) escerror(ls, c, i, "decimal escape too large");
    return r;
}

static void read_string(LexState *ls, int del, SemInfo *seminfo) {
    save_and_next(ls);  // the delimiter is kept for messages
    while (ls->current != del) {
        switch (ls->current) {
        case EOZ: lexerror(ls, "unfinished string", TK_EOS); break;
        case '\n':
        case '\r': lexerror(ls, "unfinished string", TK_STRING); break;
        case '\\': {
            int c;
            next(ls);
            switch (ls->current) {
            case 'a': c = '\a'; goto read_save;
            case 'b': c = '\b'; goto read_save;
            case 'f': c = '\f'; goto read_save;
            case 'n': c = '\n'; goto read_save;
            case 'r': c = '\r'; goto read_save;
            case 't': c = '\t'; goto read_save;
            case 'v': c = '\v'; goto read_save;
            case 'x': c = readhexaesc(ls); goto read_save;
            case '\n':
            case '\r':
                inclinenumber(ls);
                c = '\n';
                goto only_save;
            case '\\':
            case '\"':
            case '\'': c = ls->current; goto read_save;
            case EOZ: goto no_save;  // the loop reports it
            case 'z': {
                next(ls);
                while (lisspace(ls->current)) {
                    if (currIsNewline(ls))
                        inclinenumber(ls);
                    else
                        next(ls);
                }
                goto no_save;
            }
            default: {
                if (!lisdigit(ls->current)) escerror(ls, &ls->current, 1, "invalid escape sequence");
                c = readdecesc(ls);
                goto only_save;
            }
            }
        read_save:
            next(ls);
        only_save:
            save(ls, c);
        no_save:
            break;
        }
        default: save_and_next(ls);
        }
    }
    save_and_next(ls);  // closing delimiter
    seminfo->ts = luaX_newstring(ls, luaZ_buffer(ls->buff) + 1, luaZ_bufflen(ls->buff) - 2);
}

static int llex(LexState *ls, SemInfo *seminfo) {
    luaZ_resetbuffer(ls->buff);
    for (;;) {
        switch (ls->current) {
        case '\n':
        case '\r': {
            inclinenumber(ls);
            break;
        }
        case ' ':
        case '\f':
        case '\t':
        case '\v': {
            next(ls);
            break;
        }
        case '-': {
            next(ls);
            if (ls->current != '-') return '-';
            next(ls);
            if (ls->current == '[') {
                int sep = skip_sep(ls);
                luaZ_resetbuffer(ls->buff);
                if (sep >= 0) {
                    read_long_string(ls, NULL, sep);
                    luaZ_resetbuffer(ls->buff);
                    break;
                }
            }
            while (!currIsNewline(ls) && ls->current != EOZ) next(ls);
            break;
        }
        case '[': {
            int sep = skip_sep(ls);
            if (sep >= 0) {
                read_long_string(ls, seminfo, sep);
                return TK_STRING;
            } else if (sep == -1) {
                return '[';
            }
            lexerror(ls, "invalid long string delimiter", TK_STRING);
        }
        case '=': {
            next(ls);
            if (ls->current != '=') return '=';
            next(ls);
            return TK_EQ;
        }
        case '<': {
            next(ls);
            if (ls->current != '=') return '<';
            next(ls);
            return TK_LE;
        }
        case '>': {
            next(ls);
            if (ls->current != '=') return '>';
            next(ls);
            return TK_GE;
        }
        case '~': {
            next(ls);
            if (ls->current != '=') return '~';
            next(ls);
            return TK_NE;
        }
        case ':': {
            next(ls);
            if (ls->current != ':') return ':';
            next(ls);
            return TK_DBCOLON;
        }
        case '"':
        case '\'': {
            read_string(ls, ls->current, seminfo);
            return TK_STRING;
        }
        case '.': {
            save_and_next(ls);
            if (check_next(ls, ".")) {
                if (check_next(ls, ".")) return TK_DOTS;
                return TK_CONCAT;
            }
            if (!lisdigit(ls->current)) return '.';
            read_numeral(ls, seminfo);
            return TK_NUMBER;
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
        case '9': {
            read_numeral(ls, seminfo);
            return TK_NUMBER;
        }
        case EOZ: {
            return TK_EOS;
        }
        default: {
            if (lislalpha(ls->current)) {
                do {
                    save_and_next(ls);
                } while (lislalnum(ls->current));
                TString *ts = luaX_newstring(ls, luaZ_buffer(ls->buff), luaZ_bufflen(ls->buff));
                seminfo->ts = ts;
                if (isreserved(ts)) return ts->tsv.extra - 1 + FIRST_RESERVED;
                return TK_NAME;
            }
            int c = ls->current;  // any other character is a token by itself
            next(ls);
            return c;
        }
        }
    }
}

void luaX_next(LexState *ls) {
    ls->lastline = ls->linenumber;
    if (ls->lookahead.token != TK_EOS) {
        ls->t = ls->lookahead;
        ls->lookahead.token = TK_EOS;
    } else {
        ls->t.token = llex(ls, &ls->t.seminfo);
    }
}

int luaX_lookahead(LexState *ls) {
    ls->lookahead.token = llex(ls, &ls->lookahead.seminfo);
    return ls->lookahead.token;
}
