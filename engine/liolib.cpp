// The input-output library is left out: no file handles, no io table.
#include "engine/lualib.h"

int luaopen_io(lua_State *L) {
    (void)L;
    return 0;
}
