// The host instructions of a cart's frames, for a count under callgrind: the cart of
// bench_cart_step with R thousand loop steps in its _update60, run for F frames.
// Usage: valgrind --tool=callgrind bench_cart_ir R F   (from the build folder)
#include "bench/machine_frames.h"

int main(int argc, char **argv) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    int r = argc > 1 ? atoi(argv[1]) : 50, frames = argc > 2 ? atoi(argv[2]) : 60;
    std::string code =
        "function _update60() local R = " + std::to_string(r) + " for j = 1, R do for i = 1, 1000 do end end end\n";
    if (!bench_machine::start(code.c_str())) return 1;
    bench_machine::figures f = bench_machine::measure(10, frames);
    bench_machine::stop();
    printf("fps %d, running %d\n", f.fps, (int)f.running);
    return 0;
}
