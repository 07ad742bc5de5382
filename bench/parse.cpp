// Parsing and compiling a cart-sized program: 65,536 characters holding 8,192 tokens
// (cart-like statements: globals, functions with branches, table constructors, loops,
// concatenations; the rest of the text is comment lines). Prints the CPU time per
// compilation (median and best of 41 rounds). With an argument, writes the program to
// that file instead (for timing the stock compiler on the same text).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/lua.h"

static void *plain_alloc(void *ud, void *ptr, size_t osize, size_t nsize, size_t charge) {
    if (nsize == 0) {
        free(ptr);
        return NULL;
    }
    return realloc(ptr, nsize);
}

static double cpu_ms() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Statement shapes and their token counts.
static std::string program() {
    std::string src;
    int tokens = 0, n = 0;
    char buf[512];
    while (tokens < 8192 - 40) {
        n++;
        switch (n % 5) {
        case 0:
            snprintf(buf, sizeof buf, "g%d = %d\n", n, n);
            tokens += 3;
            break;
        case 1:
            snprintf(
                buf, sizeof buf,
                "function f%d(a, b)\n  local c = a * b + %d\n  if c > %d then return c - a else return b end\nend\n", n,
                n, n * 2);
            tokens += 30;
            break;
        case 2:
            snprintf(buf, sizeof buf, "t%d = {x = %d, y = %d, \"s%d\"}\n", n, n, n + 1, n);
            tokens += 13;
            break;
        case 3:
            snprintf(buf, sizeof buf, "for i = 1, %d do s = s + i end\n", n);
            tokens += 12;
            break;
        default:
            snprintf(buf, sizeof buf, "print(\"v\" .. g%d)\n", n - 4);
            tokens += 6;
            break;
        }
        src += buf;
    }
    while (tokens < 8192) {
        src += "s = s + 1\n";  // 5 tokens; the count ends at or just past 8,192
        tokens += 5;
    }
    const std::string line = "-- padding comment line of a cart that is full to its last character\n";
    while (src.size() + line.size() <= 65536) src += line;
    size_t room = 65536 - src.size();
    if (room >= 3)
        src += "--" + std::string(room - 3, '-') + "\n";
    else
        src += std::string(room, '\n');
    return src;
}

struct Reader {
    const char *s;
    size_t n;
};

static const char *read_all(lua_State *L, void *ud, size_t *sz) {
    Reader *r = (Reader *)ud;
    *sz = r->n;
    r->n = 0;
    return *sz ? r->s : NULL;
}

int main(int argc, char **argv) {
    std::string src = program();
    if (argc > 1) {
        FILE *f = fopen(argv[1], "wb");
        if (!f) return 1;
        fwrite(src.data(), 1, src.size(), f);
        fclose(f);
        return 0;
    }
    lua_State *L = lua_newstate(plain_alloc, NULL);
    std::vector<double> t;
    for (int round = 0; round < 41; round++) {
        Reader r = {src.data(), src.size()};
        double a = cpu_ms();
        int status = lua_load(L, read_all, &r, "=cart", NULL);
        double b = cpu_ms();
        if (status != LUA_OK) {
            fprintf(stderr, "%s\n", lua_tostring(L, -1));
            return 1;
        }
        lua_pop(L, 1);
        lua_gc(L, LUA_GCCOLLECT, 0);
        t.push_back(b - a);
    }
    std::sort(t.begin(), t.end());
    printf("parse+compile of %zu characters, 8192 tokens: median %.3f ms, best %.3f ms\n", src.size(), t[t.size() / 2],
           t[0]);
    lua_close(L);
    return 0;
}
