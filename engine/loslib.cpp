// Os library. Times cross as raw values (seconds unshifted). Commands are never run:
// os.execute would hand its text to a shell, so it refuses.
#include <errno.h>
#include <locale.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "engine/lauxlib.h"
#include "engine/lualib.h"

// Implements the os table offered to scripts, covering clock and calendar time, file removal and
// renaming, environment lookup, locale and process exit. Each entry reads its arguments from the
// Lua stack, calls the C library and returns the number of results it pushed. The date functions
// share small field helpers that expect the table on top of the stack and leave it there, so
// os_date and os_time can handle one field after another. This string lists the conversion letters
// that os_date lets through to strftime.
#define STRFTIMEOPTIONS "aAbBcdHIjmMpSUwWxXyYz%"

static int os_execute(lua_State *L) {
    if (lua_isnoneornil(L, 1)) {
        lua_pushboolean(L, 0);  // no command processor is offered
        return 1;
    }
    luaL_checkstring(L, 1);
    return luaL_error(L, "os.execute is not available: commands are not run through a shell");
}

static int os_remove(lua_State *L) {
    // The argument check may raise an error, so it comes before the file is touched. The outcome
    // goes straight to luaL_fileresult, which relies on errno from the failed call.
    const char *filename = luaL_checkstring(L, 1);
    return luaL_fileresult(L, remove(filename) == 0, filename);
}

static int os_rename(lua_State *L) {
    const char *fromname = luaL_checkstring(L, 1);
    const char *toname = luaL_checkstring(L, 2);
    return luaL_fileresult(L, rename(fromname, toname) == 0, fromname);
}

static int os_tmpname(lua_State *L) {
    // The buffer must be writable, because mkstemp replaces the six X characters in place. It also
    // creates the file, which stays on disk after the close; removing it is up to the script.
    char buff[32] = "/tmp/lua_XXXXXX";
    int fd = mkstemp(buff);
    if (fd == -1) return luaL_error(L, "unable to generate a unique filename");
    close(fd);
    lua_pushstring(L, buff);
    return 1;
}

static int os_getenv(lua_State *L) {
    lua_pushstring(L, getenv(luaL_checkstring(L, 1)));  // nil when unset
    return 1;
}

static int os_clock(lua_State *L) {
    // The division is on integers, so partial seconds are dropped: 1999999 ticks give 1.
    lua_pushnumber(L, (lua_Number)(clock() / 1000000));
    return 1;
}

static void setfield(lua_State *L, const char *key, int value) {
    // Once the value is pushed, the table sits at -2; lua_setfield pops the value and the table is
    // on top again for the next call.
    lua_pushinteger(L, value);
    lua_setfield(L, -2, key);
}

static void setboolfield(lua_State *L, const char *key, int value) {
    if (value < 0) return;  // undefined
    lua_pushboolean(L, value);
    lua_setfield(L, -2, key);
}

static int getboolfield(lua_State *L, const char *key) {
    lua_getfield(L, -1, key);
    // An absent field becomes -1, which lets mktime work out daylight saving itself. setboolfield
    // leaves the field out for a negative flag, so the unknown state survives a round trip.
    int res = lua_isnil(L, -1) ? -1 : lua_toboolean(L, -1);
    lua_pop(L, 1);
    return res;
}

static int getfield(lua_State *L, const char *key, int d) {
    int isnum;
    lua_getfield(L, -1, key);
    int res = (int)lua_tointegerx(L, -1, &isnum);
    if (!isnum) {
        // A negative default marks the field as required. os_time does this for day, month and
        // year.
        if (d < 0) return luaL_error(L, "field '%s' missing in date table", key);
        res = d;
    }
    lua_pop(L, 1);
    return res;
}

static int os_date(lua_State *L) {
    const char *s = luaL_optstring(L, 1, "%c");
    time_t t = lua_isnoneornil(L, 2) ? time(NULL) : (time_t)luaL_checknumber(L, 2);
    struct tm tmr;
    struct tm *stm;
    if (*s == '!') {
        stm = gmtime_r(&t, &tmr);
        s++;
    } else {
        stm = localtime_r(&t, &tmr);
    }
    // The conversion returns NULL when the year does not fit struct tm, and the script then gets
    // nil.
    if (stm == NULL) {
        lua_pushnil(L);
    } else if (strcmp(s, "*t") == 0) {
        // The leading '!' has been skipped by now, so "!*t" fills the table in UTC. struct tm
        // counts months, weekdays and year days from 0 and years from 1900, hence the offsets
        // below.
        lua_createtable(L, 0, 9);
        setfield(L, "sec", stm->tm_sec);
        setfield(L, "min", stm->tm_min);
        setfield(L, "hour", stm->tm_hour);
        setfield(L, "day", stm->tm_mday);
        setfield(L, "month", stm->tm_mon + 1);
        setfield(L, "year", stm->tm_year + 1900);
        setfield(L, "wday", stm->tm_wday + 1);
        setfield(L, "yday", stm->tm_yday + 1);
        setboolfield(L, "isdst", stm->tm_isdst);
    } else {
        luaL_Buffer b;
        luaL_buffinit(L, &b);
        while (*s) {
            if (*s != '%') {
                luaL_addchar(&b, *s++);
            } else {
                s++;
                // The end of the string needs its own test, because strchr also finds the
                // terminator and would accept a lone '%' at the end.
                if (*s == '\0' || strchr(STRFTIMEOPTIONS, *s) == NULL) {
                    char conv[2] = {*s, '\0'};
                    return luaL_argerror(L, 1, lua_pushfstring(L, "invalid conversion specifier '%%%s'", conv));
                }
                char cc[3] = {'%', *s++, '\0'};
                char buff[200];
                size_t reslen = strftime(buff, sizeof(buff), cc, stm);
                luaL_addlstring(&b, buff, reslen);
            }
        }
        luaL_pushresult(&b);
    }
    return 1;
}

static int os_time(lua_State *L) {
    time_t t;
    if (lua_isnoneornil(L, 1)) {
        t = time(NULL);
    } else {
        struct tm ts;
        memset(&ts, 0, sizeof(ts));
        luaL_checktype(L, 1, LUA_TTABLE);
        // Drops extra arguments so that the table is at -1, where getfield and getboolfield look
        // for it.
        lua_settop(L, 1);
        ts.tm_sec = getfield(L, "sec", 0);
        ts.tm_min = getfield(L, "min", 0);
        ts.tm_hour = getfield(L, "hour", 12);
        ts.tm_mday = getfield(L, "day", -1);
        ts.tm_mon = getfield(L, "month", -1) - 1;
        ts.tm_year = getfield(L, "year", -1) - 1900;
        ts.tm_isdst = getboolfield(L, "isdst");
        // mktime normalizes fields that are out of range, so day 32 of January becomes 1 February.
        t = mktime(&ts);
    }
    // Seconds travel as a raw value: a time that does not fit 32 bits cannot be represented.
    if (t == (time_t)-1 || (int64_t)t != (int64_t)(int32_t)t)
        lua_pushnil(L);
    else
        lua_pushnumber(L, (lua_Number)t);
    return 1;
}

static int os_difftime(lua_State *L) {
    time_t t2 = (time_t)luaL_checknumber(L, 1);
    time_t t1 = (time_t)luaL_optnumber(L, 2, 0);
    double d = difftime(t2, t1);
    // Converting a double outside the int32 range is undefined, so such a difference gives
    // INT32_MIN instead, on either side of the range; 2147483648 is the first one above it.
    lua_pushnumber(L, (d > -2147483649.0 && d < 2147483648.0) ? (lua_Number)(int32_t)d : (lua_Number)INT32_MIN);
    return 1;
}

static int os_setlocale(lua_State *L) {
    // The option index found in catnames selects the category here, so both arrays must keep the
    // same order.
    static const int cat[] = {LC_ALL, LC_COLLATE, LC_CTYPE, LC_MONETARY, LC_NUMERIC, LC_TIME};
    static const char *const catnames[] = {"all", "collate", "ctype", "monetary", "numeric", "time", NULL};
    // With no locale name, setlocale receives NULL and reports the current setting without
    // changing it.
    const char *l = luaL_optstring(L, 1, NULL);
    int op = luaL_checkoption(L, 2, "all", catnames);
    lua_pushstring(L, setlocale(cat[op], l));
    return 1;
}

static int os_exit(lua_State *L) {
    int status;
    if (lua_isboolean(L, 1))
        status = lua_toboolean(L, 1) ? EXIT_SUCCESS : EXIT_FAILURE;
    else
        status = luaL_optint(L, 1, EXIT_SUCCESS);
    // The status has been read already, since the arguments are gone once the state is closed.
    if (lua_toboolean(L, 2)) lua_close(L);
    if (L) exit(status);
    return 0;
}

// Must remain a real array closed by the NULL pair: luaL_newlib sizes the table from the array and
// stops registering at that pair.
static const luaL_Reg syslib[] = {
    {"clock", os_clock},         {"date", os_date},     {"difftime", os_difftime}, {"execute", os_execute},
    {"exit", os_exit},           {"getenv", os_getenv}, {"remove", os_remove},     {"rename", os_rename},
    {"setlocale", os_setlocale}, {"time", os_time},     {"tmpname", os_tmpname},   {NULL, NULL},
};

int luaopen_os(lua_State *L) {
    luaL_newlib(L, syslib);
    return 1;
}
