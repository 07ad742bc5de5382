// Preprocessing a cart of 2,700 compound assignments ("a+=1", 13.5 KB, 8,100
// tokens) written on one line, against the same statements on 2,700 lines.
// Minified carts put whole programs on a few lines: the one-line form should
// cost no more than twice the split one. Prints the CPU time of each (median
// and best of 41 rounds) and their ratio.
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/machine/preprocess.h"

static double cpu_ms() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Median and best of the rounds, in ms.
static void time_of(const std::string &code, std::vector<char> &out, double *median, double *best) {
    std::vector<double> t;
    for (int round = 0; round < 41; round++) {
        double a = cpu_ms();
        int status = zento_preprocess(code.c_str(), out.data(), out.size());
        double b = cpu_ms();
        if (status != 0) {
            fprintf(stderr, "the output did not fit\n");
            *median = *best = -1;
            return;
        }
        t.push_back(b - a);
    }
    std::sort(t.begin(), t.end());
    *median = t[t.size() / 2];
    *best = t[0];
}

int main() {
    std::string one_line, split;
    for (int i = 0; i < 2700; i++) {
        one_line += "a+=1 ";
        split += "a+=1\n";
    }
    std::vector<char> out(ZENTO_PREPROCESS_BUFFER);
    double m1, b1, m2, b2;
    time_of(one_line, out, &m1, &b1);
    time_of(split, out, &m2, &b2);
    if (m1 < 0 || m2 < 0) return 1;
    printf("2700 x \"a+=1\" on one line: median %.3f ms, best %.3f ms\n", m1, b1);
    printf("2700 x \"a+=1\" on 2700 lines: median %.3f ms, best %.3f ms\n", m2, b2);
    printf("one line / split: %.2f (medians)\n", m1 / m2);
    return 0;
}
