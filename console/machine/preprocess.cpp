// The preprocessor: cart shorthand rewritten into plain script text, each token kept on the line it came from.
#include "console/machine/preprocess.h"

#include <stdlib.h>
#include <string.h>

#include "console/machine/tokens.h"

#define MAX_STATEMENTS 65536

// The code is cut into tokens once; every rewrite is then decided on tokens
// and written in one pass, so that the work stays linear in the text however
// many shorthands a line holds.
struct ptoken {
    int code;
    int ws;            // start of the blanks right before the token
    int start, end;    // the token's text
    int breaks;        // line breaks of the comments between the previous token and this one
    int match;         // the other bracket of a pair ("(" "[" with ")" "]", "{" with "}"), or -1
    int lhs;           // a compound operator that is rewritten: the first token of its target, else -1
    int closes;        // right-hand sides that end after this token
    int inner_closes;  // right-hand sides cut by this ")": they end one character into its text
    bool comment;      // a comment stands between the previous token and this one
};

static ptoken *toks;
static int *stack;
static int tok_cap;
static int tok_count;
static int last_token;  // the last token that is no end of line, or -1

static bool is_end(int code) { return code == TOK_EOL || code == TOK_EOF; }

static bool grow() {
    int cap = tok_cap ? tok_cap * 2 : 4096;
    ptoken *t = (ptoken *)realloc(toks, sizeof(ptoken) * (size_t)cap);  // kept for the program's life
    if (!t) return false;
    toks = t;
    int *s = (int *)realloc(stack, sizeof(int) * (size_t)cap);
    if (!s) return false;
    stack = s;
    tok_cap = cap;
    return true;
}

static bool scan(const char *code) {
    tok_count = 0;
    int breaks = 0;
    bool comment = false;
    const char *p = code;
    for (;;) {
        const char *before = p;
        p = get_next_token(before);
        int t = get_token();
        const char *s = before;
        while (s < p && (*s == ' ' || *s == '\t' || *s == 8 || *s == '\r')) s++;
        if (t == TOK_COMMENT) {
            // dropped with the blanks before it; its line breaks stay where they are
            for (const char *c = s; c < p; c++) breaks += *c == '\n';
            comment = true;
            continue;
        }
        if (tok_count == tok_cap && !grow()) return false;
        ptoken &k = toks[tok_count++];
        k.code = t;
        k.ws = (int)(before - code);
        k.start = (int)(s - code);
        k.end = (int)(p - code);
        k.breaks = breaks;
        k.comment = comment;
        k.match = k.lhs = -1;
        k.closes = k.inner_closes = 0;
        breaks = 0;
        comment = false;
        if (t == TOK_EOF) break;
    }
    last_token = tok_count - 2;
    while (last_token >= 0 && is_end(toks[last_token].code)) last_token--;
    // Brackets: "(" and "[" pair with ")" and "]" as one count, the way the
    // right-hand side counts them; braces apart.
    int depth = 0, braces = tok_cap;
    for (int i = 0; i < tok_count; i++) {
        int c = toks[i].code;
        if (c == '(' || c == '[') {
            stack[depth++] = i;
        } else if ((c == ')' || c == ']') && depth > 0) {
            int o = stack[--depth];
            toks[o].match = i;
            toks[i].match = o;
        } else if (c == '{') {
            stack[--braces] = i;
        } else if (c == '}' && braces < tok_cap) {
            int o = stack[braces++];
            toks[o].match = i;
            toks[i].match = o;
        }
    }
    return true;
}

struct outbuf {
    char *p;
    size_t cap, len;
    bool full;
};

static void put(outbuf &o, const char *s, size_t n) {
    if (o.full) return;
    if (o.len + n >= o.cap) {
        o.full = true;
        return;
    }
    memcpy(o.p + o.len, s, n);
    o.len += n;
}

static void puts_(outbuf &o, const char *s) { put(o, s, strlen(s)); }

static char glyph_digit(unsigned char c) {
    switch (c) {
    case 0x8B: return '0';
    case 0x91: return '1';
    case 0x94: return '2';
    case 0x83: return '3';
    case 0x8E: return '4';
    case 0x97: return '5';
    case 0x8F: return '6';
    }
    return 0;
}

// A token's text; outside strings "!=" becomes "~=" and the button glyphs
// their digits.
static void put_text(outbuf &o, const char *code, const ptoken &t) {
    const char *s = code + t.start;
    size_t n = (size_t)(t.end - t.start);
    if (t.code == TOK_STRING) return put(o, s, n);
    if (t.code == TOK_NE && s[0] == '!') return put(o, "~=", 2);
    size_t from = 0;
    for (size_t i = 0; i < n; i++) {
        char d = glyph_digit((unsigned char)s[i]);
        if (!d) continue;
        put(o, s + from, i - from);
        put(o, &d, 1);
        from = i + 1;
    }
    put(o, s + from, n - from);
}

// A token of a compound assignment's target as its copy writes it: a line
// break that a short string holds is written as its escape (or as a blank
// where "\z" skips it), so that the copy adds no line. (A long string's
// break would change its text, and stays.)
static void put_copy(outbuf &o, const char *code, const ptoken &t) {
    if (is_end(t.code)) return put(o, " ", 1);
    const char *s = code + t.start;
    if (t.code != TOK_STRING || (s[0] != '"' && s[0] != '\'')) return put_text(o, code, t);
    for (int i = t.start; i < t.end; i++) {
        char c = code[i];
        if (c != '\n' && c != '\r') {
            put(o, &c, 1);
        } else if (code[i - 1] == '\\') {
            put(o, "n", 1);
            if ((code[i + 1] == '\n' || code[i + 1] == '\r') && code[i + 1] != c) i++;
        } else {
            put(o, " ", 1);
        }
    }
}

static void put_breaks(outbuf &o, const ptoken &t) {
    for (int i = 0; i < t.breaks; i++) put(o, "\n", 1);
}

// What stands before a token: the comments' line breaks, then its blanks. A
// comment that alone parts two tokens leaves a blank, as the lexer would see
// it.
static void put_gap(outbuf &o, const char *code, const ptoken &t, bool first) {
    put_breaks(o, t);
    if (t.comment && !t.breaks && t.ws == t.start && !first) put(o, " ", 1);
    put(o, code + t.ws, (size_t)(t.start - t.ws));
}

static bool ends_operand(int i) {
    int c = toks[i].code;
    return c == TOK_NAME || c == TOK_API || c == ']' || c == ')';
}

// The first token of a compound assignment's target, which ends with the
// token before the operator at k: a name or a parenthesised expression with
// its fields, indexes, method names and calls (o:m().x, t[i].v).
static int lhs_start(int k, int first) {
    int j = k - 1;
    int start = j;  // the token before the operator always belongs to it
    while (j >= first) {
        int c = toks[j].code;
        if (c == TOK_NAME || c == TOK_API) {
            start = j;
            int before = j - 1 >= first ? toks[j - 1].code : 0;
            if (before == '.' || before == ':') {
                bool joined = j - 2 >= first && ends_operand(j - 2);
                // a method's colon follows an operand; the one of a label's "::" does not
                if (before == ':' && !joined) return start;
                start = j - 1;
                if (joined) {
                    j -= 2;
                    continue;
                }
            }
            return start;
        }
        if (c == ']' || c == ')') {
            int m = toks[j].match;
            if (m < first) return start;
            start = m;
            if (m - 1 >= first && ends_operand(m - 1)) {
                j = m - 1;
                continue;
            }
        }
        return start;
    }
    return start;
}

static bool joins_operands(int c) {
    return c == '+' || c == '-' || c == '/' || c == '*' || c == '^' || c == '%' || c == '.' || c == '#' || c == ':';
}

// Marks where the right-hand side of the compound operator at k ends: a
// chain of operands joined by single-character operators and bracket groups.
// One that is unfinished at the end of its line (after an operator, inside
// brackets) goes on in the next lines, as the compiler reads it. Returns the
// token that ended it.
static int mark_rhs(int k) {
    int state = 0;  // 0 expecting an operand, 2 after one
    int last = k;   // the last token taken
    int j = k + 1;
    for (;; j++) {
        int c = toks[j].code;
        if (c == TOK_EOF) break;
        if (c == TOK_EOL) {
            if (state == 2) break;
            continue;
        }
        if (c == '(' || c == '[') {
            int m = toks[j].match;
            if (m < 0) {  // never closed: all the rest
                j = tok_count - 1;
                last = last_token > k ? last_token : k;
                break;
            }
            j = last = m;
            state = 2;
        } else if (c == ':' && toks[j + 1].code == ':') {
            break;  // a label's "::" starts a statement of its own
        } else if (joins_operands(c)) {
            state = 0;
            last = j;
        } else if (c == ')') {
            toks[j].inner_closes++;
            return j;
        } else if (state == 2) {
            break;
        } else {
            state = 2;
            last = j;
        }
    }
    toks[last].closes++;
    return j;
}

// Rewrites the statement that starts at token i0 and returns the token after
// it. A statement runs to the end of its line, and further while a
// right-hand side goes on.
static int statement(const char *code, int i0, outbuf &o) {
    int e = i0;
    while (!is_end(toks[e].code)) e++;
    const ptoken &head = toks[i0];
    bool print_line = head.code == '?';
    for (int c = head.ws; c < head.start && print_line; c++) print_line = code[c] == ' ' || code[c] == '\t';
    int first = print_line ? i0 + 1 : i0;

    for (int k = first + 1; k < e; k++) {
        if (toks[k].code != TOK_COMPOUND) continue;
        if (is_end(toks[k - 1].code)) continue;  // at the start of a line: nothing to assign to
        toks[k].lhs = lhs_start(k, first);
        int j = mark_rhs(k);
        if (j > e) {
            e = j;
            while (!is_end(toks[e].code)) e++;
        }
    }

    // One-line if: "if (cond) statement" gets its "then" and "end".
    int cond_close = -1;
    int if_at = -1;
    for (int i = first; i < e; i++) {
        if (toks[i].code == TOK_THEN) {
            if_at = -1;
            break;
        }
        if (if_at < 0 && toks[i].code == TOK_IF) if_at = i;
    }
    if (if_at >= 0 && if_at + 1 < e && toks[if_at + 1].code == '(') {
        int depth = 0;
        for (int i = if_at + 1; i < e && !is_end(toks[i].code); i++) {
            if (toks[i].code == '(') {
                depth++;
            } else if (toks[i].code == ')' && --depth == 0) {
                const ptoken &n = toks[i + 1];
                unsigned char c = (unsigned char)code[n.start];
                bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
                if (i + 1 < e && !is_end(n.code) && word && n.code != TOK_AND && n.code != TOK_OR) cond_close = i;
                break;
            }
        }
    }

    int last = -1;
    for (int i = first; i < e; i++)
        if (!is_end(toks[i].code)) last = i;

    for (int i = i0; i < e; i++) {
        const ptoken &t = toks[i];
        if (i == i0 && print_line) {
            put_breaks(o, t);
            puts_(o, "print(");
        } else if (is_end(t.code)) {
            put_breaks(o, t);
            if (code[t.start] == '\n') put(o, "\n", 1);
        } else if (t.code == TOK_COMPOUND && t.lhs >= 0) {
            put_breaks(o, t);
            puts_(o, " = ");
            put_copy(o, code, toks[t.lhs]);
            for (int l = t.lhs + 1; l < i; l++) {
                if (!is_end(toks[l].code)) put(o, code + toks[l].ws, (size_t)(toks[l].start - toks[l].ws));
                put_copy(o, code, toks[l]);
            }
            char op[4] = {' ', code[t.start], ' ', '('};
            put(o, op, 4);
        } else if (t.inner_closes) {
            put_breaks(o, t);
            const char *ws = code + t.ws;
            size_t n = (size_t)(t.start - t.ws);
            if (n)
                put(o, ws, 1);
            else
                put_text(o, code, t);
            for (int c = 0; c < t.inner_closes; c++) puts_(o, ") ");
            if (n) {
                put(o, ws + 1, n - 1);
                put_text(o, code, t);
            }
        } else {
            put_gap(o, code, t, i == first);
            put_text(o, code, t);
        }
        for (int c = 0; c < t.closes; c++) puts_(o, ") ");
        if (i == cond_close) puts_(o, " then ");
        if (i == last || (i == i0 && print_line && last < 0)) {
            if (print_line) puts_(o, ")");
            if (cond_close >= 0) puts_(o, " end ");
        }
    }
    const ptoken &t = toks[e];
    put_breaks(o, t);
    if (t.code == TOK_EOL && code[t.start] == '\n') put(o, "\n", 1);
    return e;
}

int zento_preprocess(const char *code, char *out, size_t cap) {
    if (!cap) return -1;
    out[0] = 0;
    if (!scan(code)) return -1;
    outbuf o = {out, cap, 0, false};
    int i = 0;
    for (int n = 0; n < MAX_STATEMENTS; n++) {
        size_t mark = o.len;
        int e = statement(code, i, o);
        if (o.full) {
            out[mark] = 0;  // only whole statements
            return -1;
        }
        out[o.len] = 0;
        if (toks[e].code == TOK_EOF) break;
        i = e + 1;
    }
    return 0;
}

const char *pstrstr(const char *text, const char *pattern, const char *m) {
    size_t n = strlen(pattern);
    for (const char *p = text; (p = strstr(p, pattern)); p++) {
        size_t off = (size_t)(p - text);
        bool clear = true;
        for (size_t i = 0; i < n; i++)
            if (m[off + i]) clear = false;
        if (clear) return p;
    }
    return nullptr;
}
