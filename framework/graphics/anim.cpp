// Animations, actors and channels.
#include "framework/graphics/anim.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "framework/memory.h"

// A channel never holds more states than this (pod files are outside input).
#define CANIM_MAX_STATES (1 << 24)

// Keeps timed states in channels and evaluates them at a given time, for the parts of an actor and
// for its bones. A channel holds three parallel arrays (states, times, commands) that must grow
// and shift together, with times in ascending order, since every lookup is a binary search. An
// animation owns its actors and an actor owns its channels, so destroying one frees everything
// below it. Evaluation writes nothing for a null or empty channel, so the values already in the
// output remain.
canim_channel *vorn_create_anim_channel(int state_size) {
    if (state_size < 0 || state_size > 1024) return nullptr;
    canim_channel *c = (canim_channel *)vorn_malloc(sizeof(canim_channel));
    if (!c) return nullptr;
    memset(c, 0, sizeof *c);
    c->state_size = state_size;
    return c;
}

void vorn_destroy_anim_channel(canim_channel *c) {
    if (!c) return;
    vorn_free(c->states);
    vorn_free(c->times);
    vorn_free(c->commands);
    vorn_free(c);
}

// Only the count drops; the arrays and their capacity stay for reuse.
void canim_channel_clear(canim_channel *c) {
    if (c) c->count = 0;
}

// Exactly n states of room; 0 on success.
static int reserve(canim_channel *c, int n) {
    // Never shrinks. Each block is stored as soon as its realloc succeeds, because the old pointer
    // may be gone by then. Capacity rises only when all three have grown, so after a partial
    // failure the channel is still consistent, with some blocks larger than it needs.
    if (n <= c->capacity) return 0;
    if (n > CANIM_MAX_STATES) return 1;
    // A state size of 0 is counted as 1 so that the request is never for zero bytes.
    size_t ss = c->state_size > 0 ? (size_t)c->state_size : 1;
    uint8_t *s = (uint8_t *)vorn_realloc(c->states, (size_t)n * ss);
    if (s) c->states = s;
    int32_t *t = (int32_t *)vorn_realloc(c->times, (size_t)n * 4);
    if (t) c->times = t;
    int32_t *k = (int32_t *)vorn_realloc(c->commands, (size_t)n * 4);
    if (k) c->commands = k;
    if (!s || !t || !k) return 1;
    int old = c->capacity;
    // Clears only the part beyond the old capacity; states below it keep their contents.
    memset(c->states + (size_t)old * ss, 0, (size_t)(n - old) * ss);
    memset(c->times + old, 0, (size_t)(n - old) * 4);
    memset(c->commands + old, 0, (size_t)(n - old) * 4);
    c->capacity = n;
    return 0;
}

// On failure the count is unchanged. States from fresh memory have time 0, so the caller must fill
// in ascending times before any search. Shrinking and growing again within the capacity brings the
// old states back.
void canim_channel_set_num_states(canim_channel *c, int n) {
    if (!c || n < 0 || reserve(c, n)) return;
    c->count = n;
}

// Finds the last state at or before t. With times 0, 10, 10, 20 and t = 10, mid = 2 moves lo to 2,
// mid = 3 moves hi to 3, and the result is 2. It also returns 0 for an empty channel or a t up to
// the first time, so callers must check those cases.
int canim_channel_index_for_t(canim_channel *c, int t) {
    if (!c || c->count < 2 || t <= c->times[0]) return 0;
    int lo = 0, hi = c->count;
    while (hi - lo > 1) {
        int mid = (hi - lo) / 2 + lo;
        if (c->times[mid] <= t)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

// Keeps the times sorted and puts an equal time after the one found: 15 into 0, 10, 20 lands at
// index 2. Only the time and command are set; the state's bytes are left for the caller to write.
// Returns -1 if there is no room.
int canim_channel_insert_state(canim_channel *c, int t) {
    if (!c) return -1;
    int pos = c->count == 0 || t < c->times[0] ? 0 : canim_channel_index_for_t(c, t) + 1;
    // Room grows by one state at a time, so each insert into a full channel reallocates all three
    // arrays.
    if (c->count == c->capacity && reserve(c, c->count + 1)) return -1;
    size_t ss = (size_t)c->state_size;
    int after = c->count - pos;
    memmove(c->states + (pos + 1) * ss, c->states + pos * ss, (size_t)after * ss);
    memmove(c->times + pos + 1, c->times + pos, (size_t)after * 4);
    memmove(c->commands + pos + 1, c->commands + pos, (size_t)after * 4);
    c->times[pos] = t;
    c->commands[pos] = 0;
    c->count++;
    return pos;
}

void canim_channel_delete(canim_channel *c, int i) {
    if (!c || i < 0 || c->count < 1) return;
    // An index past the end removes the last state: 99 in a channel of three drops state 2.
    if (i >= c->count - 1) {
        c->count--;
        return;
    }
    size_t ss = (size_t)c->state_size;
    int after = c->count - i - 1;
    memmove(c->states + i * ss, c->states + (i + 1) * ss, (size_t)after * ss);
    memmove(c->times + i, c->times + i + 1, (size_t)after * 4);
    memmove(c->commands + i, c->commands + i + 1, (size_t)after * 4);
    c->count--;
}

// Searches backwards from the state at t first, so the latest matching command already reached
// wins; only if there is none does it take the next one ahead.
int canim_channel_index_for_command(canim_channel *c, int t, int command) {
    if (!c || c->count < 1) return -1;
    int start = canim_channel_index_for_t(c, t);
    for (int j = start; j >= 0; j--)
        if (c->commands[j] == command) return j;
    for (int j = start + 1; j < c->count; j++)
        if (c->commands[j] == command) return j;
    return -1;
}

// Floats of a state that an evaluation of up to `want` floats may read.
static int floats_of(const canim_channel *c, int want) {
    // Keeps a read inside short states: with a state_size of 8 only two floats are evaluated and
    // the rest of the output is untouched.
    int n = c->state_size / 4;
    return n < want ? n : want;
}

// The search's state i, and the fraction towards i + 1 when they mix.
static bool mix_point(canim_channel *c, int t, int *i, float *f) {
    *i = canim_channel_index_for_t(c, t);
    *f = 0;
    // Before the first time and from the last state on, the nearest state holds without mixing.
    if (*i >= c->count - 1 || t < c->times[0]) return false;
    int t0 = c->times[*i], t1 = c->times[*i + 1];
    // Two states at one time make a jump, and the fraction would divide by zero. Otherwise times
    // 100 and 200 at t = 125 give 0.25, worked out in double so that the subtraction can't
    // overflow an int.
    if (t0 == t1) return false;
    *f = (float)((double)t - t0) / (float)((double)t1 - t0);
    return true;
}

void canim_channel_evaluate(canim_channel *c, int t, float *out) {
    if (!c || !out || c->count < 1) return;
    int n = floats_of(c, 3), i;
    float f;
    bool mix = mix_point(c, t, &i, &f);
    const float *a = canim_channel_state(c, i);
    for (int k = 0; k < n; k++) out[k] = a[k];
    if (!mix) return;
    const float *b = canim_channel_state(c, i + 1);
    for (int k = 0; k < n; k++) out[k] = a[k] * (1 - f) + b[k] * f;
}

// Gives 1 at distance 0, about 0 at distances 1 and 2, and small negative values between those
// two, for example about -0.18 at 1.5.
static float weight(float x) { return cosf(x * 3.14159265359f / 2) * (2 - fabsf(x)) / 2; }

void canim_channel_evaluate_nonlinear(canim_channel *c, int t, float *out) {
    if (!c || !out || c->count < 1) return;
    int n = floats_of(c, 3), i;
    float f;
    bool mix = mix_point(c, t, &i, &f);
    if (!mix) {
        const float *a = canim_channel_state(c, i);
        for (int k = 0; k < n; k++) out[k] = a[k];
        return;
    }
    float w[4], total = 0;
    const float *s[4];
    for (int j = 0; j < 4; j++) {
        // Takes the states from i - 1 to i + 2 and repeats the end state where a neighbour doesn't
        // exist: at i = 0 the first state is used twice.
        int at = i - 1 + j;
        if (at < 0) at = 0;
        if (at >= c->count) at = c->count - 1;
        s[j] = canim_channel_state(c, at);
        w[j] = weight((float)(j - 1) - f);
        total += fabsf(w[j]);
    }
    for (int k = 0; k < n; k++) {
        float sum = 0;
        for (int j = 0; j < 4; j++) sum += s[j][k] * w[j];
        out[k] = total != 0 ? sum / total : 0;
    }
}

void cactor_evaluate(cactor *a, int t, float *scale, float *rotation, float *position) {
    if (!a || !scale || !rotation || !position) return;
    // These are the results for empty channels: unit scale, no rotation, position at the origin.
    for (int k = 0; k < 3; k++) {
        scale[k] = 1;
        rotation[k] = position[k] = 0;
    }
    canim_channel_evaluate(a->channels[0], t, scale);
    canim_channel_evaluate(a->channels[1], t, rotation);
    canim_channel_evaluate(a->channels[2], t, position);
}

// pose needs room for 4 * closing[1] + 4 floats: four for each bone, then four for the root. Slots
// of empty channels are left as the caller set them.
void cactor_evaluate_bones(cactor *a, int t, float *pose) {
    if (!a || !pose) return;
    int nb = a->bone_channels ? a->closing[1] : 0;
    for (int k = 0; k < nb; k++) {
        canim_channel *c = a->bone_channels[k];
        if (!c || c->count < 1) continue;
        int n = floats_of(c, 4);
        int i = canim_channel_index_for_t(c, t);
        const float *s = canim_channel_state(c, i);
        float *out = pose + 4 * k;
        for (int j = 0; j < n; j++) out[j] = s[j];
        // A HOLD command on the current state suppresses mixing, so the pose stays until the next
        // state's time and then jumps.
        if (t < c->times[0] || i >= c->count - 1 || c->commands[i] == CANIM_CMD_HOLD) continue;
        int t0 = c->times[i], t1 = c->times[i + 1];
        if (t0 == t1) continue;
        float f = (float)((double)t - t0) / (float)((double)t1 - t0);
        const float *s1 = canim_channel_state(c, i + 1);
        for (int j = 0; j < n; j++) out[j] = s[j] * (1 - f) + s1[j] * f;
    }
    canim_channel *cc = a->commands;
    // Words 1 and 3 to 5 of the state are read below, which takes 24 bytes.
    if (!cc || cc->state_size < 24) return;
    int i = canim_channel_index_for_command(cc, t, CANIM_CMD_ROOT);
    if (i < 0) return;
    const int32_t *w = (const int32_t *)(cc->states + (size_t)i * cc->state_size);
    float *root = pose + 4 * nb;
    // The words carry float bits in an int32_t array, so they are copied as bytes; an assignment
    // would convert the numbers. Words 3 to 5 come first in the pose and word 1 goes last.
    memcpy(root, w + 3, 12);
    memcpy(root + 3, w + 1, 4);
}

// ---- animations and actors ------------------------------------------------

canim *vorn_create_anim(void) {
    canim *a = (canim *)vorn_malloc(sizeof(canim));
    if (!a) return nullptr;
    memset(a, 0, sizeof *a);
    vorn_items_created++;
    return a;
}

// Empties the actor but keeps its slot. Pointers and the bone count are reset, so a second call
// frees nothing twice.
void canim_destroy_actor(canim *an, int i) {
    if (!an || i < 0 || i >= an->actor_count) return;
    cactor *a = &an->actors[i];
    for (int k = 0; k < 3; k++) {
        vorn_destroy_anim_channel(a->channels[k]);
        a->channels[k] = nullptr;
    }
    if (a->bone_channels) {
        for (int k = 0; k < a->closing[1]; k++) vorn_destroy_anim_channel(a->bone_channels[k]);
        vorn_free(a->bone_channels);
        a->bone_channels = nullptr;
    }
    a->closing[1] = 0;
    vorn_destroy_anim_channel(a->commands);
    a->commands = nullptr;
}

void canim_delete_actor(canim *an, int i) {
    if (!an || i < 0 || i >= an->actor_count) return;
    canim_destroy_actor(an, i);
    // The last actor fills the gap, so its index changes: deleting 0 of three moves actor 2 to
    // index 0. The copied struct takes its channels along.
    an->actors[i] = an->actors[an->actor_count - 1];
    an->actor_count--;
}

void vorn_clear_anim(canim *an) {
    if (!an) return;
    // Going from the end means that no actor has to move.
    for (int i = an->actor_count - 1; i >= 0; i--) canim_delete_actor(an, i);
}

int vorn_destroy_anim(canim *an) {
    if (!an) return 0;
    vorn_clear_anim(an);
    vorn_free(an->actors);
    vorn_free(an);
    vorn_items_created--;
    return 0;
}

int canim_new_actor(canim *an) {
    if (!an || an->actor_count >= 65536) return -1;
    // The array may move here, so cactor pointers obtained earlier are no longer valid.
    cactor *grown = (cactor *)vorn_realloc(an->actors, (size_t)(an->actor_count + 1) * sizeof(cactor));
    if (!grown) return -1;
    an->actors = grown;
    int i = an->actor_count;
    cactor *a = &an->actors[i];
    memset(a, 0, sizeof *a);
    snprintf(a->name, sizeof a->name, "actor%d", i);
    for (int k = 0; k < 4; k++) a->words[k] = -1;
    for (int k = 0; k < 3; k++) a->channels[k] = vorn_create_anim_channel(12);
    a->commands = vorn_create_anim_channel(24);
    // Counted before the check because canim_delete_actor accepts only indexes below the count; it
    // then frees whichever channels were created.
    an->actor_count++;
    if (!a->channels[0] || !a->channels[1] || !a->channels[2] || !a->commands) {
        canim_delete_actor(an, i);
        return -1;
    }
    return i;
}

// Replaces all bone channels, and the old ones are gone even if the new allocation fails. Returns
// 1 on failure.
int cactor_set_num_bone_channels(cactor *a, int n) {
    if (!a || n < 0 || n > 65535) return 1;
    if (a->bone_channels) {
        for (int k = 0; k < a->closing[1]; k++) vorn_destroy_anim_channel(a->bone_channels[k]);
        vorn_free(a->bone_channels);
        a->bone_channels = nullptr;
    }
    a->closing[1] = 0;
    if (n == 0) return 0;
    a->bone_channels = (canim_channel **)vorn_malloc((size_t)n * sizeof(canim_channel *));
    if (!a->bone_channels) return 1;
    for (int k = 0; k < n; k++) {
        a->bone_channels[k] = vorn_create_anim_channel(16);
        if (!a->bone_channels[k]) {
            // Records just the channels that exist, so later cleanup doesn't touch the unset
            // pointers after them.
            a->closing[1] = k;
            return 1;
        }
    }
    a->closing[1] = n;
    return 0;
}
