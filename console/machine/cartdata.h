#pragma once
// Cart save data: 64 numbers per cart id, kept in "<cdata_path><id>.znd.txt".

#include <stddef.h>

#define ZENTO_CDATA_VALUES 64
#define ZENTO_CDATA_ID_MAX 64
#define ZENTO_CDATA_FILE_BYTES 520

// 0 loaded from a file; 1 no file, or no cart program running (values 0);
// 2 refused with a runtime error; 3 no id.
int load_cdata(const char *id);
// The same for an id of len bytes, which may hold NUL bytes (refused).
int load_cdata_n(const char *id, size_t len);
// 0, or 1 when the file cannot be written.
int save_cdata();
int is_legal_cart_label_char(int c);
// The file's 520 bytes for the current values.
void zento_format_cdata(const int *values, char *out /* 521 bytes */);
