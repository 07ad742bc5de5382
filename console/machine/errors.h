#pragma once
// Error reports on the console (the report entry points themselves are
// declared with the runtime driver).
struct lua_State;

// Maps a 0-based line of the joined cart code to its code tab; returns the
// line as shown (1-based), 0 (tab 0) past the last tab. index gets the 0-based
// line within the tab, -1 past the last tab.
int zento_map_tab_line(int line, int *tab, int *index);
// Line n (from 0) of text without its break, "<eof>" past the end. The result
// lives until the next call.
const char *get_nth_line(const char *text, int n);
// The cleaned compile message, or null (after printing what it has to).
const char *extract_syntax_error(const char *message);
void extract_runtime_error(const char *message);
void print_traceback(lua_State *L);
void navigate_to_error_line(int line);
// Keeps a failing assert's text (up to 254 characters) for the report.
void zento_assert_message(const char *text);
