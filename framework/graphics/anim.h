#pragma once
// Keyframed animations: actors with channels of timed states.
#include <stddef.h>
#include <stdint.h>

struct canim_channel {
    int32_t count, capacity;
    int32_t state_size;  // bytes
    uint8_t *states;     // capacity * state_size bytes
    int32_t *times;      // ascending
    int32_t *commands;
};

// Command states (24 bytes): word 0 the command; command 2 carries a root
// entry: word 1 the root bone index, words 3..5 the position.
enum { CANIM_CMD_HOLD = 1, CANIM_CMD_ROOT = 2 };

struct cactor {
    char name[32];  // "actor%d" when created
    char text[32];
    int32_t words[4];               // -1 when created; pod files keep the last three
    canim_channel *channels[3];     // scale, rotation, position (12-byte states)
    canim_channel **bone_channels;  // closing[1] of them, 16-byte states
    canim_channel *commands;        // 24-byte states
    int32_t closing[3];             // closing[1]: number of bone channels
};

struct canim {
    int32_t actor_count;
    cactor *actors;
    int32_t words[2];  // kept by pod files
};

canim *vorn_create_anim(void);
int vorn_destroy_anim(canim *anim);
void vorn_clear_anim(canim *anim);
int canim_new_actor(canim *anim);
void canim_delete_actor(canim *anim, int i);
void canim_destroy_actor(canim *anim, int i);
// Gives the actor n empty bone channels (16-byte states); 0 on success.
int cactor_set_num_bone_channels(cactor *actor, int n);

canim_channel *vorn_create_anim_channel(int state_size);
void vorn_destroy_anim_channel(canim_channel *channel);
void canim_channel_clear(canim_channel *channel);
void canim_channel_set_num_states(canim_channel *channel, int n);
int canim_channel_insert_state(canim_channel *channel, int t);
void canim_channel_delete(canim_channel *channel, int i);
int canim_channel_index_for_t(canim_channel *channel, int t);
int canim_channel_index_for_command(canim_channel *channel, int t, int command);
void canim_channel_evaluate(canim_channel *channel, int t, float *out);
void canim_channel_evaluate_nonlinear(canim_channel *channel, int t, float *out);
static inline float *canim_channel_state(canim_channel *c, int i) {
    return (float *)(c->states + (size_t)i * c->state_size);
}

void cactor_evaluate(cactor *actor, int t, float *scale, float *rotation, float *position);
// pose: 4 floats per bone channel, then the root entry.
void cactor_evaluate_bones(cactor *actor, int t, float *pose);
