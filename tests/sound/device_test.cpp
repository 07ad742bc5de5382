// The mixer on a real audio thread (the dummy driver): sounds started and
// stopped under the counted lock while the callback runs.
#include "tests/sound/sound_fixture.h"
#include "tests/tools_required.h"

#include <SDL.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace {

TEST_F(SoundTest, CallbackThreadPlaysWhatTheMainThreadStarts) {
    cconfig.mix_buffer_size = 512;
    ASSERT_EQ(vorn_sound_init(16), 0);
    if (!vorn_sound_inited) ZN_MISSING_TOOL("no audio device");
    make_sfx(1, 1, 33, 6, 7, 0, 8);  // noise, looping
    make_sfx(2, 4, 40, 3, 5);
    make_pattern(0, ZENTO_PATTERN_LOOP_START | ZENTO_PATTERN_LOOP_BACK, 2, 2, 0x42, 2);
    vorn_play_zento_song(&cart, 0, 0);
    // Track 2 is off, so its sfx channel is the first choice.
    ASSERT_EQ(vorn_play_sfx_ex(&cart.sfx[1], 0, 0, &cart, -1), 2);
    int ticks = 0;
    for (int i = 0; i < 400 && ticks < 40; i++) {
        SDL_Delay(5);
        vorn_lock_audio_plat();
        ticks = ms0[2].tick + ms0[4].tick;
        vorn_unlock_audio_plat();
        vorn_play_sfx_ex(&cart.sfx[2], 0, 0, &cart, -1);  // churn the sfx channels
    }
    EXPECT_GE(ticks, 40);
    vorn_stop_all_sounds();
    vorn_sound_exit();
    EXPECT_EQ(vorn_sound_inited, 0);
}

}  // namespace

// What a cart sees of the sound moves one device buffer at a time: each
// callback mixes one buffer of mix_buffer_size samples, and a speed-1 effect
// moves on one note a tick (183 samples), so by at most six notes at 1,024
// samples. The dummy driver is where carts run headless; it must not move in
// bigger steps than a driver that plays. (The effect loops over 32 notes.)
namespace {
struct CallbackStep {
    int bytes, before, after;
};
std::atomic<int> steps_seen;
CallbackStep steps[64];

void note_each_mix(void *userdata, uint8_t *stream, int len) {
    int before = ms0[0].tick;  // the callback holds the device lock
    vorn_mixer_callback(userdata, stream, len);
    int i = steps_seen.load();
    if (i < 64) {
        steps[i] = {len, before, ms0[0].tick};
        steps_seen = i + 1;
    }
}
}  // namespace

TEST_F(SoundTest, EachCallbackMovesASpeedOneEffectByOneBufferOfNotes) {
    const char *was = getenv("SDL_AUDIODRIVER");
    std::string saved = was ? was : "";
    char scratch[] = "/tmp/zn-device-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    std::string disk_file = std::string(scratch) + "/out.raw";
    for (const char *driver : {"dummy", "disk"}) {
        setenv("SDL_AUDIODRIVER", driver, 1);
        setenv("SDL_DISKAUDIOFILE", disk_file.c_str(), 1);
        cconfig.mix_buffer_size = 1024;
        ASSERT_EQ(vorn_sound_init(16), 0);
        if (!vorn_sound_inited) {
            // Both drivers are SDL's own: one that does not open leaves
            // nothing compared.
            vorn_finish_audio_close();
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            ADD_FAILURE() << "the " << driver << " audio driver did not open";
            break;
        }
        EXPECT_EQ(vorn_audio_device_samples(), 1024) << driver;
        vorn_lock_audio_plat();
        steps_seen = 0;
        vorn_set_mix_func_plat(note_each_mix);
        make_sfx(1, 1, 33, 1, 5, 0, 32);  // speed 1, looping over all 32 notes
        ASSERT_EQ(vorn_play_sfx_ex(&cart.sfx[1], 0, 0, &cart, 0), 0);
        vorn_unlock_audio_plat();
        // a guard against a device that never calls back, not a measure
        for (int i = 0; i < 2000 && steps_seen.load() < 8; i++) SDL_Delay(5);
        vorn_lock_audio_plat();
        int n = steps_seen.load();
        vorn_set_mix_func_plat(nullptr);
        vorn_unlock_audio_plat();
        ASSERT_GE(n, 8) << driver;
        // Each mix is the device's whole buffer: one mix a callback.
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(steps[i].bytes, 2 * vorn_audio_device_samples()) << driver << " callback " << i;
            EXPECT_LE((steps[i].after - steps[i].before + 32) % 32, 6) << driver << " callback " << i;
        }
        vorn_stop_all_sounds();
        vorn_sound_exit();
        vorn_finish_audio_close();  // SDL's audio may not quit under a close
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    unlink(disk_file.c_str());
    rmdir(scratch);
    unsetenv("SDL_DISKAUDIOFILE");
    if (was)
        setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
    else
        unsetenv("SDL_AUDIODRIVER");
}
