#pragma once
// The console's own forgiving scanner for cart code: token counts, the
// preprocessor and `info` use it. It never fails.

enum {
    TOK_EOF = -1000,
    TOK_EOL = -999,  // a line break or a "//" comment
    TOK_NAME = -998,
    TOK_NUMBER = -997,
    TOK_STRING = -996,
    TOK_COMMENT = -995,
    TOK_FUNCTION = -993,
    TOK_END = -992,
    TOK_FOR = -991,
    TOK_IF = -990,
    TOK_THEN = -989,
    TOK_ELSE = -988,
    TOK_ELSEIF = -987,
    TOK_WHILE = -986,
    TOK_DO = -985,
    TOK_IN = -984,
    TOK_LOCAL = -983,
    TOK_RETURN = -982,
    TOK_REPEAT = -981,
    TOK_UNTIL = -980,
    TOK_GOTO = -979,
    TOK_BREAK = -978,
    TOK_API = -977,
    TOK_NOT = -974,
    TOK_AND = -973,
    TOK_OR = -972,
    TOK_LE = -968,
    TOK_GE = -967,
    TOK_NE = -965,
    TOK_EQ = -964,
    TOK_COMPOUND = -963,
    TOK_CONCAT = -962,
    TOK_LITERAL = -961,  // true, false, nil
};

#define ZENTO_TOKEN_TEXT_SIZE 1024
#define ZENTO_API_NAME_SIZE 64
#define ZENTO_API_NAME_MAX 512

const char *get_first_token(const char *text);
const char *get_next_token(const char *position);
int get_token(void);
const char *get_token_text(void);  // the current token's text, cut to ZENTO_TOKEN_TEXT_SIZE-1 bytes
int get_token_line(void);
int get_token_color(void);
int is_free_token(int code);
const char *find_multiline_end(const char *text);
int count_tokens(const char *text);

void init_api_function_names(void);
void add_api_function_name(const char *name);
