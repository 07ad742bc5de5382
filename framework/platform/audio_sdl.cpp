// The audio device and its counted lock.
#include "framework/platform/system.h"
#include "framework/platform/plat_internal.h"
#include "framework/sound_records.h"
#include "framework/vorn.h"

#include <SDL.h>

#include <atomic>

int vorn_audio_is_locked;
int vorn_sound_freq = 22050;
int vorn_sound_inited = 0;

static SDL_AudioDeviceID audio_dev;
static int audio_dev_samples;         // the buffer the open device was given
static SDL_AudioDeviceID locked_dev;  // the device whose lock is held, if any
static void (*audio_lock_hook)(int lock);

// The mixer renders at most this many samples at a time.
enum { MIX_CHUNK_SAMPLES = 4096 };

typedef void (*mix_func_t)(void *, uint8_t *, int);
// Read on the audio thread; null: the sound's mixer.
static std::atomic<mix_func_t> mix_func{nullptr};

void vorn_set_mix_func_plat(void (*mix)(void *userdata, uint8_t *stream, int len)) { mix_func = mix; }

void vorn_audio_callback_plat(void *userdata, uint8_t *stream, int len) {
    const int chunk = MIX_CHUNK_SAMPLES * 2;  // bytes of signed 16-bit mono
    mix_func_t mix = mix_func.load(std::memory_order_relaxed);
    if (!mix) mix = vorn_sound_calls.mixer;
    for (int off = 0; off < len; off += chunk) {
        int n = len - off < chunk ? len - off : chunk;
        mix(userdata, stream + off, n);
    }
}

// SDL's close joins the device thread, which first sleeps out the buffer it
// pretends to play and then two more for the drain: about 140 ms at 1,024
// samples, longer than a whole -x run. The close pauses the device at once
// (after that the mixer is never entered again) and leaves the join to a
// helper thread; the next open, or anyone about to quit SDL's audio, waits
// for it. A program that ends meanwhile loses nothing: the device is silent.
// The helper is detached and says it is done through a semaphore that lives
// as long as the program, so that nothing is left to join at its end.
static SDL_sem *close_done;
static bool closing;  // a helper's close is under way

static int close_device(void *dev) {
    SDL_CloseAudioDevice((SDL_AudioDeviceID)(uintptr_t)dev);
    SDL_SemPost(close_done);
    return 0;
}

void vorn_finish_audio_close(void) {
    if (!closing) return;
    SDL_SemWait(close_done);
    closing = false;
}

int vorn_sound_init_plat(int bits) {
    if (bits != 16) return 1;
    if (cconfig.mix_buffer_size == 0) return 0;
    vorn_finish_audio_close();

    int started = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    vorn_debug("vorn_sound_init\n");
    if (started) {
        vorn_debug("SDL_INIT_AUDIO ok\n");
        // SDL holds the buffer size in 16 bits; keep it in a range it can carry.
        int samples = cconfig.mix_buffer_size;
        if (samples < 64) samples = 64;
        if (samples > 32768) samples = 32768;

        SDL_AudioSpec want, have;
        SDL_zero(want);
        SDL_zero(have);
        want.freq = vorn_sound_freq;
        want.format = AUDIO_S16LSB;
        want.channels = 1;
        want.silence = 0;
        // One buffer a callback on every driver, the dummy one included: what
        // a cart reads of the sound moves by one buffer at a time.
        want.samples = (Uint16)samples;
        want.callback = vorn_audio_callback_plat;
        want.userdata = nullptr;

        // No format changes allowed: SDL converts to whatever the device takes.
        audio_dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (audio_dev) {
            vorn_debug("SDL_OpenAudio ok\n");
            if (have.freq != want.freq) plat_log("freq differs; got: %d\n", have.freq);
            if (have.format != want.format) plat_log("format differs; got: %d\n", have.format);
            if (have.channels != want.channels) plat_log("channels differs; got: %d\n", have.channels);
            if (have.silence != want.silence) plat_log("silence differs; got: %d\n", have.silence);
            if (have.samples != want.samples) plat_log("samples differs; got: %d\n", have.samples);
            if (have.callback != want.callback) vorn_debug("callback differs\n");
            audio_dev_samples = have.samples;
            SDL_PauseAudioDevice(audio_dev, 0);
            vorn_sound_inited = 1;
        }

        int n = SDL_GetNumAudioDrivers();
        if (n > 0) {
            vorn_debug("Built-in audio drivers:");
            for (int i = 0; i < n; i++) plat_log(" %d %s", i, SDL_GetAudioDriver(i));
            vorn_debug("\n");
        } else {
            vorn_debug("No built-in audio drivers\n");
        }
        const char *cur = SDL_GetCurrentAudioDriver();
        plat_log("Current audio driver: %s\n", cur ? cur : "(none)");
    }
    if (vorn_sound_calls.set_sound_volume) vorn_sound_calls.set_sound_volume(cconfig.sound_volume);
    if (vorn_sound_calls.set_music_volume) vorn_sound_calls.set_music_volume(cconfig.music_volume);
    return 0;
}

int vorn_sound_exit_plat(void) { return 0; }

void vorn_close_audio_plat(void) {
    if (!audio_dev) return;
    // Closing takes the device lock itself; never close under our own hold.
    if (locked_dev == audio_dev) {
        SDL_UnlockAudioDevice(locked_dev);
        locked_dev = 0;
    }
    // Pausing takes the device lock, so the callback has returned and sees
    // the pause on every later round.
    SDL_PauseAudioDevice(audio_dev, 1);
    vorn_finish_audio_close();
    if (!close_done) close_done = SDL_CreateSemaphore(0);
    SDL_Thread *closer =
        close_done ? SDL_CreateThread(close_device, "audio close", (void *)(uintptr_t)audio_dev) : nullptr;
    if (closer) {
        SDL_DetachThread(closer);
        closing = true;
    } else {
        SDL_CloseAudioDevice(audio_dev);
    }
    audio_dev = 0;
    audio_dev_samples = 0;
    vorn_sound_inited = 0;
}

int vorn_audio_device_samples(void) { return audio_dev_samples; }

void vorn_set_audio_lock_hook(void (*hook)(int lock)) { audio_lock_hook = hook; }

static void take_device_lock(void) {
    if (audio_lock_hook) {
        audio_lock_hook(1);
    } else if (audio_dev) {
        SDL_LockAudioDevice(audio_dev);
        locked_dev = audio_dev;
    }
}

static void release_device_lock(void) {
    if (audio_lock_hook) {
        audio_lock_hook(0);
    } else if (locked_dev) {
        SDL_UnlockAudioDevice(locked_dev);
        locked_dev = 0;
    }
}

void vorn_lock_audio_plat(void) {
    if (vorn_audio_is_locked == 0) take_device_lock();
    vorn_audio_is_locked++;
}

void vorn_unlock_audio_plat(void) {
    if (vorn_audio_is_locked <= 0) return;  // an unpaired unlock must not release another holder
    if (--vorn_audio_is_locked == 0) release_device_lock();
}
