// Whole-file writes as the console makes them, each through "<name>.tmp" and
// a rename: a save of the loaded cart as ".zn" text and as a PNG cart (the
// console's save command) and a save data file (520 bytes, written at most
// once a second while a cart runs). Wall time per write, median and worst
// of many, on the disk under the temporary home folder.
//
// Usage: bench_file_writes [writes]   (run from the build folder: it needs data.pod)
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "bench/machine_frames.h"
#include "console/machine/cartdata.h"

static double wall_ns() { return bench_machine::cpu_ns(CLOCK_MONOTONIC); }

// A cart of some size: 8,000 characters of code.
static std::string cart_code() {
    std::string code = "-- file writes\n-- bench\n";
    for (int i = 0; code.size() < 8000; i++)
        code += "function f" + std::to_string(i) + "(x) return x * " + std::to_string(i) + " + 1 end\n";
    return code;
}

template <class Write>
static void report(const char *what, int writes, Write write) {
    std::vector<double> ms;
    for (int i = 0; i < writes; i++) {
        double t0 = wall_ns();
        if (write() != 0) {
            printf("%s: write failed\n", what);
            return;
        }
        ms.push_back((wall_ns() - t0) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    printf("%-28s median %.3f ms, 90%% %.3f ms, worst %.3f ms (%d writes)\n", what, ms[ms.size() / 2],
           ms[ms.size() * 9 / 10], ms.back(), writes);
}

int main(int argc, char **argv) {
    (void)bench_machine::measure;
    int writes = argc > 1 ? atoi(argv[1]) : 200;
    if (writes < 1) writes = 1;
    if (!bench_machine::start(cart_code().c_str())) {
        fprintf(stderr, "the machine did not start\n");
        return 1;
    }
    std::string zn = bench_machine::home + "/carts/saved.zn", png = bench_machine::home + "/carts/saved.zn.png";
    std::string data = bench_machine::home + "/cdata.txt";
    char text[ZENTO_CDATA_FILE_BYTES + 1];
    zento_format_cdata(pstate.save_data, text);
    report("save of the cart, .zn", writes, [&] { return save_working_cart(zn.c_str()); });
    report("save of the cart, .zn.png", writes, [&] { return save_working_cart(png.c_str()); });
    report("save data file", writes,
           [&] { return vorn_write_file_beside(data.c_str(), text, ZENTO_CDATA_FILE_BYTES); });
    bench_machine::stop();
    return 0;
}
