// The console's forgiving scanner for cart code: tokens, their colours and the token count.
#include "console/machine/tokens.h"

#include <string.h>

static int tok = TOK_EOF;
static char tok_text[ZENTO_TOKEN_TEXT_SIZE];
static int tok_line;
static const char *tok_start;

static char api_function_name[ZENTO_API_NAME_MAX][ZENTO_API_NAME_SIZE];
static int api_function_count;

static const struct {
    const char *word;
    int code;
} keywords[] = {
    {"function", TOK_FUNCTION},
    {"end", TOK_END},
    {"for", TOK_FOR},
    {"if", TOK_IF},
    {"then", TOK_THEN},
    {"else", TOK_ELSE},
    {"elseif", TOK_ELSEIF},
    {"while", TOK_WHILE},
    {"do", TOK_DO},
    {"in", TOK_IN},
    {"local", TOK_LOCAL},
    {"return", TOK_RETURN},
    {"repeat", TOK_REPEAT},
    {"until", TOK_UNTIL},
    {"goto", TOK_GOTO},
    {"break", TOK_BREAK},
    {"not", TOK_NOT},
    {"and", TOK_AND},
    {"or", TOK_OR},
    {"true", TOK_LITERAL},
    {"false", TOK_LITERAL},
    {"nil", TOK_LITERAL},
};

// Names the header script defines: they colour and count like the API.
static const char *header_functions[] = {"foreach", "all", "add", "del", "menuitem"};

static inline bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
static inline bool is_name_start(unsigned char c) { return is_letter(c) || c == '_' || c >= 128; }
static inline bool is_name_char(unsigned char c) { return is_name_start(c) || is_digit(c); }

static void set_text(const char *from, const char *to) {
    size_t n = (size_t)(to - from);
    if (n > ZENTO_TOKEN_TEXT_SIZE - 1) n = ZENTO_TOKEN_TEXT_SIZE - 1;
    memcpy(tok_text, from, n);
    tok_text[n] = 0;
}

// Just past the "]]" that closes an already open "[[", counting nested pairs.
const char *find_multiline_end(const char *p) {
    int depth = 1;
    while (*p) {
        if (p[0] == '[' && p[1] == '[') {
            depth++;
            p += 2;
        } else if (p[0] == ']' && p[1] == ']') {
            p += 2;
            if (--depth == 0) return p;
        } else {
            p++;
        }
    }
    return nullptr;
}

// The level of a long bracket that opens at p ("[", level "=" signs, "["),
// or -1 when none opens there.
static int long_bracket_level(const char *p) {
    if (*p != '[') return -1;
    int level = 0;
    for (p++; *p == '='; p++) level++;
    return *p == '[' ? level : -1;
}

// Just past the first closing bracket of the level ("]", level "=" signs,
// "]"), or null. The engine's lexer ends long strings there too, with no
// count of nested brackets: the two must agree on what is text.
static const char *long_bracket_end(const char *p, int level) {
    for (; *p; p++) {
        if (*p != ']') continue;
        const char *q = p + 1;
        int n = 0;
        while (*q == '=') q++, n++;
        if (n == level && *q == ']') return q + 1;
        p = q - 1;
    }
    return nullptr;
}

static inline bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Just past a short string whose opening quote is at s. A backslash takes
// the character after it (an escaped backslash is a pair, an escaped line
// break goes on into the next line, "\z" takes the white space after it), as
// the lexer reads it; an unescaped line break or the end of the text ends it
// without being taken.
static const char *short_string_end(const char *s) {
    char quote = *s;
    const char *p = s + 1;
    while (*p && *p != '\n') {
        if (*p == quote) return p + 1;
        if (*p != '\\') {
            p++;
            continue;
        }
        p++;
        if (*p == '\n' || *p == '\r') {
            char first = *p++;
            if ((*p == '\n' || *p == '\r') && *p != first) p++;
        } else if (*p == 'z') {
            for (p++; is_space(*p); p++) {
            }
        } else if (*p) {
            p++;
        }
    }
    return p;
}

static int classify_name(void) {
    for (const auto &k : keywords)
        if (!strcmp(tok_text, k.word)) return k.code;
    for (const char *h : header_functions)
        if (!strcmp(tok_text, h)) return TOK_API;
    for (int i = 0; i < api_function_count; i++)
        if (!strcmp(tok_text, api_function_name[i])) return TOK_API;
    return TOK_NAME;
}

const char *get_next_token(const char *p) {
    tok_text[0] = 0;
    while (*p == ' ' || *p == '\t' || *p == 8 || *p == '\r') p++;
    const char *s = p;
    unsigned char c = (unsigned char)*p;
    if (c == 0) {
        tok = TOK_EOF;
        return p;
    }
    if (c == '-' && p[1] == '-') {
        tok = TOK_COMMENT;
        // Comments never reach the compiler, so a "--[[" one spans what carts
        // are written for: to its matching "]]", nested pairs counted. One of
        // a higher level ends as the lexer would end it.
        int level = long_bracket_level(p + 2);
        if (level >= 0) {
            const char *e = level ? long_bracket_end(p + 4 + level, level) : find_multiline_end(p + 4);
            if (e) return e;
        }
        p += 2;
        while (*p && *p != '\n') p++;
        return p;
    }
    if (is_name_start(c)) {
        while (is_name_char((unsigned char)*p)) p++;
        set_text(s, p);
        tok = classify_name();
        return p;
    }
    if (is_digit(c)) {
        p++;
        int mode = 10;
        if (*p == 'b')
            mode = 2, p++;
        else if (*p == 'x')
            mode = 16, p++;
        for (;;) {
            unsigned char d = (unsigned char)*p;
            bool ok = d == '.' ||
                (mode == 2        ? (d == '0' || d == '1')
                     : mode == 16 ? (is_digit(d) || (d >= 'a' && d <= 'f'))
                                  : is_digit(d));
            if (!ok) break;
            p++;
        }
        set_text(s, p);
        tok = TOK_NUMBER;
        return p;
    }
    int level = c == '[' ? long_bracket_level(p) : -1;
    if (level >= 0) {
        const char *e = long_bracket_end(p + 2 + level, level);
        if (!e) e = p + strlen(p);
        set_text(s, e);
        tok = TOK_STRING;
        return e;
    }
    if (c == '"' || c == '\'') {
        p = short_string_end(p);
        set_text(s, p);
        tok = TOK_STRING;
        return p;
    }
    if (c == '\n') {
        tok = TOK_EOL;
        tok_line++;
        return p + 1;
    }
    char n = p[1];
    switch (c) {
    case '<':
        if (n == '=') return tok = TOK_LE, p + 2;
        if (n == '>') return tok = TOK_NE, p + 2;
        break;
    case '>':
        if (n == '=') return tok = TOK_GE, p + 2;
        break;
    case '~':
    case '!':
        if (n == '=') return tok = TOK_NE, p + 2;
        break;
    case '=':
        if (n == '=') return tok = TOK_EQ, p + 2;
        break;
    case '/':
        if (n == '/') {
            p += 2;
            while (*p && *p != '\n') p++;
            tok = TOK_EOL;
            return p;
        }
        if (n == '=') return tok = TOK_COMPOUND, p + 2;
        break;
    case '+':
    case '-':
    case '*':
    case '%':
        if (n == '=') return tok = TOK_COMPOUND, p + 2;
        break;
    case '.':
        if (n == '.') return tok = TOK_CONCAT, p + 2;
        break;
    }
    tok = (signed char)c;
    return p + 1;
}

const char *get_first_token(const char *text) {
    tok_start = text;
    tok_line = 0;
    return get_next_token(text);
}

int get_token(void) { return tok; }
const char *get_token_text(void) { return tok_text; }
int get_token_line(void) { return tok_line; }

int is_free_token(int code) {
    switch (code) {
    case TOK_EOL:
    case TOK_COMMENT:
    case TOK_LOCAL:
    case TOK_EOF:
    case TOK_END:
    case ';':
    case ')':
    case '}':
    case ']':
    case '.':
    case ',':
    case ':': return 1;
    }
    return 0;
}

int get_token_color(void) {
    if (tok == TOK_STRING || tok == TOK_NUMBER || tok == TOK_LITERAL) return 12;
    if (tok == TOK_COMMENT) return 13;
    if (tok == TOK_API) return 11;
    if (tok >= TOK_FUNCTION && tok <= TOK_OR) return 14;
    if (tok < -975) return 6;
    return 7;
}

int count_tokens(const char *text) {
    int count = 0;
    const char *p = get_first_token(text);
    for (;;) {
        if (!is_free_token(tok)) count++;
        if (*p == 0) break;
        p = get_next_token(p);
    }
    return count;
}

void init_api_function_names(void) { api_function_count = 0; }

void add_api_function_name(const char *name) {
    if (api_function_count >= ZENTO_API_NAME_MAX || !name) return;
    char *dst = api_function_name[api_function_count++];
    strncpy(dst, name, ZENTO_API_NAME_SIZE - 1);
    dst[ZENTO_API_NAME_SIZE - 1] = 0;
}
