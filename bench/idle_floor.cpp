// The floor under an idle console: a process that opens the machine's audio
// device the way the console does (SDL's driver of the environment, the mixer
// on silent channels) and only sleeps to each sixtieth of a second. Runs for
// the given seconds (default 24); bench/run_idle.sh reads its CPU over a window.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "framework/config.h"
#include "sound/sound.h"

int main(int argc, char **argv) {
    int seconds = argc > 1 ? atoi(argv[1]) : 24;
    vorn_config_default();
    if (vorn_sound_init(16) != 0) {
        fprintf(stderr, "the audio device did not open\n");
        return 1;
    }
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    const long period = 1000000000L / 60;
    for (long i = 0; i < 60L * seconds; i++) {
        t.tv_nsec += period;
        if (t.tv_nsec >= 1000000000L) t.tv_nsec -= 1000000000L, t.tv_sec++;
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
    }
    vorn_sound_exit();
    return 0;
}
