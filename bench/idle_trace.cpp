// One idle main-loop pass, after warm-up passes, between two stores to a
// marker, for a memory trace: tools/hot_sections.sh runs it under valgrind's
// lackey and lays the code and data that the pass touches out side by side,
// so that an idle pass after a sleep finds fewer pages it has to walk to.
// Prints the marker's address on standard error. Run from the build folder.
#include <stdio.h>

#include "bench/machine_frames.h"

volatile long idle_trace_marker;

int main() {
    if (!bench_machine::start("function _update60() end\nfunction _draw() end\n")) {
        fprintf(stderr, "the idle cart did not load\n");
        return 1;
    }
    cconfig.headless = 0;  // no pacing sleep: the trace is the pass alone
    cconfig.foreground_sleep_ms = cconfig.background_sleep_ms = 0;
    int n = 0, start_ms = bench_machine::clock_ms;
    for (int i = 0; i < 30; i++) {
        bench_machine::clock_ms = start_ms + (++n) * 1000 / 60;
        vorn_main_pass();
    }
    fprintf(stderr, "marker %p\n", (void *)&idle_trace_marker);
    idle_trace_marker = 1;
    bench_machine::clock_ms = start_ms + (++n) * 1000 / 60;
    vorn_main_pass();
    idle_trace_marker = 2;
    bench_machine::stop();
    return 0;
}
