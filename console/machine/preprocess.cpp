#include "console/machine/preprocess.h"

#include <stdio.h>
#include <string.h>

#include "console/machine/tokens.h"

#define BUF ZENTO_PREPROCESS_BUFFER
#define MAX_STATEMENTS 65536

static char stmt[BUF];
static char stmt_copy[BUF];
static char lhs[BUF];
static char tail[BUF];
static char mask[BUF];
static size_t stmt_len;

static bool append_stmt(const char *from, size_t n) {
  if (stmt_len + n >= BUF) return false;
  memcpy(stmt + stmt_len, from, n);
  memset(mask + stmt_len, 0, n);
  stmt_len += n;
  stmt[stmt_len] = 0;
  return true;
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

// Long strings may be longer than the scanner keeps as token text, so the
// mask is rebuilt from token boundaries instead of token text.
static void rebuild_mask_exact(void) {
  memset(mask, 0, stmt_len + 1);
  const char *p = stmt;
  const char *q = get_first_token(stmt);
  for (;;) {
    if (get_token() == TOK_STRING) {
      const char *b = p;
      while (b < q && (*b == ' ' || *b == '\t' || *b == 8 || *b == '\r')) b++;
      memset(mask + (b - stmt), 1, (size_t)(q - b));
    }
    if (!*q) break;
    p = q;
    q = get_next_token(q);
  }
}

static char *find_outside(const char *pattern) {
  return (char *)pstrstr(stmt, pattern, mask);
}

// Replaces stmt with the given text when it fits.
static bool set_stmt(const char *text, size_t n) {
  if (n >= BUF) return false;
  memmove(stmt, text, n);
  stmt[n] = 0;
  stmt_len = n;
  return true;
}

static bool is_lhs_char(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == '.' || c == '[' || c == ']';
}

static bool compound_assignment(void) {
  static const char *ops[] = {"+=", "-=", "*=", "/=", "%="};
  char *op = nullptr;
  for (const char *o : ops)
    if ((op = find_outside(o))) break;
  if (!op || op == stmt) return false;
  char opc = *op;
  size_t op_at = (size_t)(op - stmt);

  // left-hand side
  long end = (long)op_at - 1;
  while (end > 0 && stmt[end] == ' ') end--;
  int level = stmt[end] == ']' ? 1 : 0;
  long start = end;
  while (start > 0) {
    unsigned char c = (unsigned char)stmt[start - 1];
    if (level > 0 || is_lhs_char(c)) {
      start--;
      if (c == ']') level++;
      else if (c == '[') level--;
    } else {
      break;
    }
  }
  size_t lhs_len = (size_t)(end - start + 1);
  memcpy(lhs, stmt + start, lhs_len);
  lhs[lhs_len] = 0;
  size_t prefix_len = (size_t)end + 1;

  // right-hand side: operands joined by single-character operators
  const char *rhs = op + 2;
  const char *rhs_end = nullptr;
  const char *tail_at = nullptr;
  int state = 0, depth = 0;
  const char *prev_end = rhs;
  const char *p = get_first_token(rhs);
  for (;;) {
    int t = get_token();
    if (t == TOK_EOF || t == TOK_EOL) break;
    if (state == 1) {
      if (t == '(' || t == '[') depth++;
      else if (t == ')' || t == ']') {
        if (--depth == 0) state = 2;
      }
    } else if (t == '(' || t == '[') {
      state = 1;
      depth = 1;
    } else if (t == '+' || t == '-' || t == '/' || t == '*' || t == '^' || t == '%' || t == '.' ||
               t == '#' || t == ':') {
      state = 0;
    } else if (t == ')') {
      rhs_end = prev_end + 1;
      tail_at = rhs_end;
      break;
    } else if (state == 2) {
      rhs_end = prev_end;
      tail_at = prev_end;
      break;
    } else {
      state = 2;
    }
    prev_end = p;
    if (!*p) break;
    p = get_next_token(p);
  }
  const char *stmt_end = stmt + stmt_len;
  if (!rhs_end) rhs_end = tail_at = stmt_end;
  if (rhs_end > stmt_end) rhs_end = tail_at = stmt_end;
  size_t tail_len = (size_t)(stmt_end - tail_at);
  memcpy(tail, tail_at, tail_len);
  tail[tail_len] = 0;

  size_t rhs_len = (size_t)(rhs_end - rhs);
  size_t need = prefix_len + 3 + lhs_len + 3 + 2 + rhs_len + 2 + tail_len;
  if (need >= BUF) return false;
  memcpy(stmt_copy, stmt, prefix_len);
  size_t n = prefix_len;
  n += (size_t)snprintf(stmt_copy + n, BUF - n, " = %s %c (", lhs, opc);
  memcpy(stmt_copy + n, rhs, rhs_len);
  n += rhs_len;
  n += (size_t)snprintf(stmt_copy + n, BUF - n, ") %s", tail);
  return set_stmt(stmt_copy, n);
}

static void one_line_if(void) {
  char *at = find_outside("if(");
  if (!at) at = find_outside("if ");
  if (!at) return;
  if (find_outside("then")) return;
  if (at > stmt && at[-1] != ' ' && at[-1] != '\t') return;
  char *p = at + 2;
  while (*p == ' ' || *p == '\t') p++;
  if (*p != '(') return;
  int depth = 0;
  for (;; p++) {
    if (*p == 0 || *p == '\n') return;
    if (*p == '(') depth++;
    else if (*p == ')' && --depth == 0) break;
  }
  char *close = p;
  char *q = close + 1;
  while (*q == ' ' || *q == '\t') q++;
  unsigned char c = (unsigned char)*q;
  if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) return;
  get_first_token(q);
  if (get_token() == TOK_AND || get_token() == TOK_OR) return;
  size_t head = (size_t)(close - stmt) + 1;
  size_t rest = stmt_len - head;
  if (head + 6 + rest + 5 >= BUF) return;
  memcpy(stmt_copy, stmt, head);
  memcpy(stmt_copy + head, " then ", 6);
  memcpy(stmt_copy + head + 6, close + 1, rest);
  memcpy(stmt_copy + head + 6 + rest, " end ", 5);
  set_stmt(stmt_copy, head + 6 + rest + 5);
}

static void rewrite(void) {
  const char *s = stmt;
  while (*s == ' ' || *s == '\t') s++;
  if (*s == '?') {
    size_t n = (size_t)snprintf(stmt_copy, BUF, "print(%s)", s + 1);
    if (n < BUF) set_stmt(stmt_copy, n);
  } else {
    static const struct {
      unsigned char glyph;
      char digit;
    } glyphs[] = {{0x8B, '0'}, {0x91, '1'}, {0x94, '2'}, {0x83, '3'}, {0x8E, '4'}, {0x97, '5'}, {0x8F, '6'}};
    for (;;) {
      bool changed = false;
      if (char *ne = find_outside("!=")) {
        ne[0] = '~';
        changed = true;
      }
      for (const auto &g : glyphs) {
        char pat[2] = {(char)g.glyph, 0};
        if (char *at = find_outside(pat)) {
          *at = g.digit;
          changed = true;
        }
      }
      if (compound_assignment()) changed = true;
      if (!changed) break;
      rebuild_mask_exact();
    }
  }
  one_line_if();
}

int zento_preprocess(const char *code, char *out, size_t cap) {
  if (!cap) return -1;
  out[0] = 0;
  size_t out_len = 0;
  bool fits = true;
  const char *p = code;
  for (int n = 0; n < MAX_STATEMENTS && *p && fits; n++) {
    // collect one statement
    stmt_len = 0;
    stmt[0] = 0;
    int breaks = 0;
    for (;;) {
      const char *before = p;
      p = get_next_token(before);
      int t = get_token();
      if (t == TOK_EOF) break;
      if (t == TOK_EOL || t == TOK_COMMENT) {
        for (const char *c = before; c < p; c++)
          if (*c == '\n') breaks++;
        if (t == TOK_EOL) break;
        continue;
      }
      size_t at = stmt_len;
      if (!append_stmt(before, (size_t)(p - before))) {
        fits = false;
        break;
      }
      if (t == TOK_STRING) {
        const char *b = before;
        while (b < p && (*b == ' ' || *b == '\t' || *b == 8 || *b == '\r')) b++;
        memset(mask + at + (b - before), 1, (size_t)(p - b));
      }
    }
    if (!fits) break;
    rewrite();
    if (out_len + stmt_len + (size_t)breaks >= cap) {
      fits = false;
      break;
    }
    memcpy(out + out_len, stmt, stmt_len);
    out_len += stmt_len;
    memset(out + out_len, '\n', (size_t)breaks);
    out_len += (size_t)breaks;
    out[out_len] = 0;
  }
  return fits ? 0 : -1;
}
