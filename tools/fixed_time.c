/* A time() that always answers the same, for instruction counts that repeat: the engine's
   string-hash seed mixes the time with addresses, and the chains of every string lookup
   follow it. Build and use (with the addresses fixed too):
     gcc -shared -fPIC -O2 -o /tmp/fixed_time.so tools/fixed_time.c
     setarch -R env LD_PRELOAD=/tmp/fixed_time.so valgrind --tool=callgrind build/znlua script.lua */
#include <time.h>

time_t time(time_t *t) {
  if (t) *t = 1700000000;
  return 1700000000;
}
