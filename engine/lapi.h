// Helpers of the native interface. Owned by the native interface's author.
#pragma once

#include "engine/llimits.h"
#include "engine/lstate.h"

#define api_incr_top(L)                                       \
    {                                                         \
        L->top++;                                             \
        api_check(L, L->top <= L->ci->top, "stack overflow"); \
    }

#define adjustresults(L, nres)                                                 \
    {                                                                          \
        if ((nres) == LUA_MULTRET && L->ci->top < L->top) L->ci->top = L->top; \
    }

#define api_checknelems(L, n) api_check(L, (n) < (L->top - L->ci->func), "not enough elements in the stack")
