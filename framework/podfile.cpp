// The pod file format: a run of chunks (id, size, payload) per pod. Pod files
// are outside input, so every count and size read is bounded before use.
#include <lz4.h>
#include <stdio.h>
#include <string.h>

#include "framework/config.h"
#include "framework/graphics/bitmap.h"
#include "framework/graphics/palette.h"
#include "framework/graphics/anim.h"
#include "framework/graphics/model.h"
#include "framework/graphics/voxmap.h"
#include "framework/log.h"
#include "framework/memory.h"
#include "framework/pod.h"
#include "framework/sound_records.h"

// Reads and writes pods as runs of chunks, each an id, a size and a payload. Loading checks the
// header chunk, then picks a reader by id; that reader checks its counts against the bytes left,
// builds the item and adds it to the pod, or reports a failure that drops the whole pod. Saving
// walks the slots and writes the same layouts field by field, so a reader and its writer must
// change together. A pod set is 256 such runs end to end, so a load stops in front of the next
// header. Loads share vorn_pod_version, which holds the version of the last header accepted.
int vorn_pod_version = 0;

// Takes a literal of at least four characters. "CPOD" gives 0x444F5043, which is what a
// little-endian read of those four bytes returns. Case matters: a leading lower-case c marks the
// packed form of the same item.
#define ID(s) VORN_CHUNK_ID(s[0], s[1], s[2], s[3])

// Bytes left in the stream (bounds raw payloads before anything is made).
static int64_t remaining(vorn_file *f) {
    if (f->kind == VORN_FILE_MEMORY) return f->pos < f->length ? (int64_t)f->length - f->pos : 0;
    // Other stream kinds count as having nothing left, so the readers below refuse them before
    // touching the handle.
    if (f->kind != VORN_FILE_DISK || !f->handle) return 0;
    // A disk stream is measured by seeking to its end and back. The old position must be restored,
    // since callers go on reading from it; a failed measurement counts as 0 bytes left.
    long at = ftell(f->handle);
    if (at < 0 || fseek(f->handle, 0, SEEK_END) != 0) return 0;
    long end = ftell(f->handle);
    fseek(f->handle, at, SEEK_SET);
    return end > at ? end - at : 0;
}

// Moves forward n bytes, returning non-zero if the stream holds fewer. The bound is needed on disk
// too, because fseek goes past the end of a file without an error.
static int skip(vorn_file *f, int64_t n) {
    if (n < 0 || n > remaining(f)) return 1;
    if (f->kind == VORN_FILE_MEMORY) {
        f->pos += (int32_t)n;
        return 0;
    }
    return fseek(f->handle, (long)n, SEEK_CUR) != 0;
}

// All or nothing: returns 0 only when the full n bytes arrived. The memory branch asks for n items
// of one byte and the disk branch for one item of n bytes, so each compares against a different
// result.
static int read_exact(void *dest, int64_t n, vorn_file *f) {
    if (n < 0 || n > remaining(f)) return 1;
    if (n == 0) return 0;
    if (f->kind == VORN_FILE_MEMORY) return vorn_fread(dest, 1, (int)n, f) != n;
    return vorn_fread(dest, (int)n, 1, f) != 1;
}

// Reads item data of `bytes` bytes: raw, or as a packed block. 0 on success.
static int read_bulk(uint8_t *dest, int64_t bytes, int packed, vorn_file *f) {
    if (!packed) return read_exact(dest, bytes, f);
    if (remaining(f) < 4) return 1;
    // A packed block is its own 32-bit length followed by that many LZ4 bytes. This length, not
    // the chunk's size field, tells where the item ends.
    uint32_t psize = vorn_fread_uint32(f);
    // LZ4 cannot expand a byte to more than 255: a larger claim is damage.
    if ((int64_t)psize > remaining(f) || psize > (uint32_t)LZ4_MAX_INPUT_SIZE) return 1;
    // For example, a block of 4 bytes may claim at most 4 * 255 + 16 = 1036 bytes of output.
    if (bytes > (int64_t)psize * 255 + 16) return 1;
    // An empty block still asks for one byte, so that a null result can only mean failure.
    uint8_t *scratch = (uint8_t *)vorn_malloc(psize ? psize : 1);
    if (!scratch) return 1;
    int bad = read_exact(scratch, psize, f);
    // The block has been read by now even when no output is wanted, so the stream stands at the
    // next chunk either way.
    if (!bad && bytes > 0) {
        // The output size is passed as the limit, so a block that would unpack to more than the
        // item holds returns a negative value and fails the item.
        int r = LZ4_decompress_safe((const char *)scratch, (char *)dest, (int)psize, (int)bytes);
        bad = r < 0;  // a short block leaves the rest as made
    }
    vorn_free(scratch);
    return bad;
}

// Payload: width, height, depth in bits, one word kept with the bitmap, one ignored word, then the
// pixels. The bitmap belongs to this function until cpod_add_item, so a failed read must destroy
// it here.
static int read_bitmap(cpod *pod, int packed, vorn_file *f) {
    if (remaining(f) < 20) return 1;
    // Declarators in one statement run left to right, so the fields come off the stream in file
    // order. Reading them as arguments of a single call would not promise that.
    uint32_t w = vorn_fread_uint32(f), h = vorn_fread_uint32(f), d = vorn_fread_uint32(f);
    int32_t word = vorn_fread_int32(f);
    vorn_fread_uint32(f);
    if (w < 1 || h < 1 || w > 0x7FFFFFFF || h > 0x7FFFFFFF || (d != 8 && d != 32)) return 1;
    // With both sides capped at 0x7FFFFFFF and at most 4 bytes a pixel, the product stays below
    // 2^64. A 640 by 480 bitmap of depth 32 gives 1228800 bytes.
    uint64_t bytes = (uint64_t)w * h * (d / 8);
    if (bytes > VORN_POD_MAX_ITEM_BYTES) return 1;
    // Raw pixels must already be in the stream before memory is taken for them. Packed ones are
    // measured by read_bulk, whose block has its own length.
    if (!packed && (int64_t)bytes > remaining(f)) return 1;
    vorn_bitmap *bmp = vorn_create_bitmap((int)w, (int)h, (int)d);
    if (!bmp) return 1;
    bmp->pod_word = word;
    if (read_bulk(bmp->pixels, (int64_t)bytes, packed, f)) {
        vorn_destroy_bitmap(bmp);
        return 1;
    }
    cpod_add_item(pod, CPOD_BITMAP, bmp);
    return 0;
}

// Same header shape as a bitmap, but the third field is a dimension and each voxel takes one byte.
// All three dimensions must be at least 1.
static int read_voxmap(cpod *pod, int packed, vorn_file *f) {
    if (remaining(f) < 20) return 1;
    uint32_t w = vorn_fread_uint32(f), h = vorn_fread_uint32(f), d = vorn_fread_uint32(f);
    int32_t word = vorn_fread_int32(f);
    vorn_fread_uint32(f);
    if (w < 1 || h < 1 || d < 1 || w > 0x7FFFFFFF || h > 0x7FFFFFFF || d > 0x7FFFFFFF) return 1;
    uint64_t bytes = (uint64_t)w * h * d;
    if (bytes > VORN_POD_MAX_ITEM_BYTES) return 1;
    if (!packed && (int64_t)bytes > remaining(f)) return 1;
    vorn_voxmap *m = vorn_create_voxmap((int)w, (int)h, (int)d);
    if (!m) return 1;
    m->pod_word = word;
    if (read_bulk(m->voxels, (int64_t)bytes, packed, f)) {
        vorn_destroy_voxmap(m);
        return 1;
    }
    cpod_add_item(pod, CPOD_VOXMAP, m);
    return 0;
}

// A sound that cannot be made is skipped by its size (size - 8 bytes remain).
static int read_sound(cpod *pod, uint32_t size, vorn_file *f) {
    if (remaining(f) < 24) return 1;
    uint32_t length = vorn_fread_uint32(f), bits = vorn_fread_uint32(f);
    // Two 32-bit values multiplied in 64 bits cannot overflow. The division rounds down: 1000 at
    // 12 bits gives 1500 bytes.
    uint64_t bytes = (uint64_t)length * bits / 8;
    csound *snd = nullptr;
    // The 16 added bytes are the four header words still unread: rate, reserved and two ignored
    // ones.
    if (length <= 0x7FFFFFFF && bits <= 32 && bytes <= VORN_POD_MAX_ITEM_BYTES && (int64_t)bytes + 16 <= remaining(f) &&
        vorn_sound_calls.create_sound)
        snd = vorn_sound_calls.create_sound((int)length, (int)bits);
    // Skipping returns 0, so one sound that cannot be made, or a program with no create_sound
    // hook, does not cost the rest of the pod. The 8 bytes taken off are length and bits, already
    // read; a smaller size cannot be right and fails the load.
    if (!snd) return size < 8 ? 1 : skip(f, (int64_t)size - 8);
    uint32_t rate = vorn_fread_uint32(f);
    snd->reserved = vorn_fread_int32(f);
    vorn_fread_uint32(f);
    vorn_fread_uint32(f);
    if (read_exact(snd->data, (int64_t)bytes, f)) {
        vorn_sound_calls.destroy_sound(snd);
        return 1;
    }
    vorn_sound_calls.set_frequency(snd, (int)rate);
    cpod_add_item(pod, CPOD_SOUND, snd);
    return 0;
}

// The synth chunk's size field is 0: its layout alone bounds it.
static int read_synth(cpod *pod, vorn_file *f) {
    if (remaining(f) < 20) return 1;
    uint32_t length = vorn_fread_uint32(f), seed = vorn_fread_uint32(f), whole = vorn_fread_uint32(f);
    vorn_fread_uint32(f);
    uint32_t nodes = vorn_fread_uint32(f);
    // A zero flag means the stored length counts double: 1000 becomes 500. It is halved before the
    // limit is tested. vorn_serialise_synth writes 1 here, so its lengths are taken as they stand.
    if (!whole) length /= 2;
    if (length > VORN_SYNTH_MAX_LENGTH || nodes > VORN_SYNTH_NODES) return 1;
    // Created with 0; the length and seed from the file are put in just below.
    vorn_synth *s = vorn_sound_calls.create_synth ? vorn_sound_calls.create_synth(0) : nullptr;
    if (!s) return 1;
    s->length = (int32_t)length;
    s->seed = seed;
    // Nodes vary in size, so the bytes left are checked again at each variable part: the five
    // fixed words, the wave and the parameters. Nodes past the stored count stay as create_synth
    // made them.
    for (uint32_t k = 0; k < nodes; k++) {
        vorn_synth_node &n = s->nodes[k];
        if (remaining(f) < 20) goto bad;
        n.kind = vorn_fread_int32(f);
        n.subkind = vorn_fread_int32(f);
        n.flags = vorn_fread_int32(f);
        n.last_word = vorn_fread_int32(f);
        {
            uint32_t wave = vorn_fread_uint32(f);
            if (wave > VORN_SYNTH_WAVE_MAX) goto bad;
            if (wave) {
                // The wave is hung on its node before it is filled, so a failed read hands it to
                // destroy_synth along with the rest. The size is set only after the bytes have
                // arrived.
                n.wave = (uint8_t *)vorn_malloc(wave);
                if (!n.wave || read_exact(n.wave, wave, f)) goto bad;
                n.wave_size = (int32_t)wave;
            }
            if (remaining(f) < 4) goto bad;
            uint32_t params = vorn_fread_uint32(f);
            // A parameter is three 32-bit words, so 8 of them need 96 bytes. Checking them
            // together lets the loop read without further tests.
            if (params > VORN_SYNTH_PARAMS || remaining(f) < (int64_t)params * 12) goto bad;
            for (uint32_t i = 0; i < params; i++) {
                n.p[i].base = vorn_fread_int32(f);
                n.p[i].src = vorn_fread_int32(f);
                n.p[i].mode = vorn_fread_int32(f);
            }
        }
    }
    cpod_add_item(pod, CPOD_SYNTH, s);
    return 0;
bad:
    vorn_sound_calls.destroy_synth(s);
    return 1;
}

// The payload is the cmaterial struct byte for byte, in both directions. Changing the struct's
// size, field order or padding changes the file format.
static int read_material(cpod *pod, vorn_file *f) {
    if (remaining(f) < (int64_t)sizeof(cmaterial)) return 1;
    cmaterial *mt = vorn_create_material();
    if (!mt) return 1;
    if (read_exact(mt, sizeof(cmaterial), f)) {
        vorn_destroy_material(mt);
        return 1;
    }
    cpod_add_item(pod, CPOD_MATERIAL, mt);
    return 0;
}

// Every count is checked against the bytes left before anything is made.
static int read_model_body(cmodel *m, vorn_file *f) {
    if (remaining(f) < 12) return 1;
    uint32_t nv = vorn_fread_uint32(f), np = vorn_fread_uint32(f), nb = vorn_fread_uint32(f);
    // A vertex takes 12 bytes and a polygon at least 6, so with 1200 bytes left at most 100
    // vertices or 200 polygons pass. Bones are counted among the polygons, hence nb cannot exceed
    // np.
    if (nv > (uint64_t)remaining(f) / 12 || np > (uint64_t)remaining(f) / 6 || nb > np) return 1;
    if (nv > 0) {
        cmodel_max_vertices(m, (int)nv);
        // The grow call's result is judged by the capacity it leaves, so this test must come
        // before vertices are added.
        if (m->vertex_capacity < (int)nv) return 1;
    }
    for (uint32_t i = 0; i < nv; i++) {
        // Read into locals first: the order in which call arguments are evaluated is not fixed,
        // and the coordinates could be swapped.
        float x = vorn_fread_float(f), y = vorn_fread_float(f), z = vorn_fread_float(f);
        cmodel_new_vertex(m, x, y, z);
    }
    if (np > 0) {
        cmodel_max_polygons(m, (int)np);
        if (m->polygon_capacity < (int)np) return 1;
    }
    for (uint32_t i = 0; i < np; i++) {
        // The check of np above was made before the vertices were read and assumes polygons
        // without corners, so the bytes left are tested again for each one.
        if (remaining(f) < 6) return 1;
        int n = vorn_fread_int16(f);
        int16_t w0 = vorn_fread_int16(f), w1 = vorn_fread_int16(f);
        // Each corner is an index and a pair of words, 12 bytes in all.
        if (n < 0 || n > CPOLY_MAX_VERTICES || (int64_t)n * 12 > remaining(f)) return 1;
        if (i < nb && n != 2) return 1;  // the first polygons are the bones
        // Stored in order, bones first: placed directly, not through the bone insertion.
        int at = m->polygon_count;
        cpoly *p = &m->polygons[at];
        cpoly_set_num_vertices(p, n);
        // The polygon is counted only once it has room for its corners, so on failure the model's
        // count covers finished slots alone.
        if (p->count != n) return 1;
        m->polygon_count++;
        p->words[0] = w0;
        p->words[1] = w1;
        for (int k = 0; k < n; k++) {
            p->indices[k] = (int32_t)vorn_fread_uint32(f);
            p->pairs[2 * k] = vorn_fread_int32(f);
            p->pairs[2 * k + 1] = vorn_fread_int32(f);
        }
    }
    // Placing polygons directly leaves the bone count untouched, so it is set from the file here.
    m->bone_count = (int32_t)nb;
    if (nb >= 1 && nv >= 1) {
        if ((int64_t)nv * 8 > remaining(f)) return 1;
        cmodel_max_vertices(m, (int)nv);  // makes the bone-vertex array
        if (!m->bone_vertices) return 1;
        for (uint32_t i = 0; i < nv; i++) {
            uint32_t a = vorn_fread_uint16(f), b = vorn_fread_uint16(f);
            bone_vertex &bv = m->bone_vertices[i];
            // A bone number past the end is pulled back to the last bone: with 3 bones, a stored 7
            // becomes 2. The enclosing test guarantees nb is at least 1, so nb - 1 cannot wrap.
            bv.bone_a = (uint16_t)(a < nb ? a : nb - 1);
            bv.bone_b = (uint16_t)(b < nb ? b : nb - 1);
            bv.weight_a = vorn_fread_float(f);
        }
    }
    cmodel_decorate(m);
    return 0;
}

static int read_model(cpod *pod, vorn_file *f) {
    cmodel *m = vorn_create_model();
    if (!m) return 1;
    if (read_model_body(m, f)) {
        vorn_destroy_model(m);
        return 1;
    }
    cpod_add_item(pod, CPOD_MODEL, m);
    return 0;
}

// Layout: a count, all the states as raw bytes, all the times, then all the commands. A count of 0
// ends the channel there and is no error. A null channel is refused.
static int read_channel(canim_channel *c, vorn_file *f) {
    if (!c || remaining(f) < 4) return 1;
    uint32_t n = vorn_fread_uint32(f);
    if (n == 0) return 0;
    // Each state costs its own size plus a 4-byte time and a 4-byte command. With states of 12
    // bytes that is 20, so 100 bytes left allow 5 states.
    uint64_t per = (uint64_t)c->state_size + 8;
    if (n > (uint64_t)remaining(f) / per) return 1;
    canim_channel_set_num_states(c, (int)n);
    // A failed resize shows up as a differing count; the arrays must not be filled in that case.
    if (c->count != (int)n) return 1;
    if (read_exact(c->states, (int64_t)n * c->state_size, f)) return 1;
    for (uint32_t i = 0; i < n; i++) c->times[i] = vorn_fread_int32(f);
    for (uint32_t i = 0; i < n; i++) c->commands[i] = vorn_fread_int32(f);
    return 0;
}

static int read_anim_body(canim *an, vorn_file *f) {
    if (remaining(f) < 32) return 1;
    uint32_t na = vorn_fread_uint32(f);
    an->words[0] = vorn_fread_int32(f);
    an->words[1] = vorn_fread_int32(f);
    skip(f, 20);
    // An actor takes at least 64 + 12 + 12 + 12 bytes and five channel counts.
    if (na > (uint64_t)remaining(f) / 120) return 1;
    for (uint32_t i = 0; i < na; i++) {
        if (remaining(f) < 120) return 1;
        int k = canim_new_actor(an);
        if (k < 0) return 1;
        cactor *a = &an->actors[k];
        vorn_fread(a->name, 1, 32, f);
        vorn_fread(a->text, 1, 32, f);
        // Both texts are fixed 32-byte fields that may come without a terminator, so the last byte
        // is forced to zero.
        a->name[31] = a->text[31] = 0;
        // Starts at 1 because the first word is not in the file; write_anim leaves it out as well.
        for (int w = 1; w < 4; w++) a->words[w] = vorn_fread_int32(f);
        int32_t closing[3];
        for (int w = 0; w < 3; w++) closing[w] = vorn_fread_int32(f);
        skip(f, 12);
        for (int c = 0; c < 3; c++)
            if (read_channel(a->channels[c], f)) return 1;
        // Each bone channel holds at least its 4-byte count, so 40 bytes left allow no more than
        // 10. This bounds the number before channels are made for it.
        if (closing[1] < 0 || (int64_t)closing[1] * 4 > remaining(f)) return 1;
        if (cactor_set_num_bone_channels(a, closing[1])) return 1;
        for (int c = 0; c < closing[1]; c++)
            if (read_channel(a->bone_channels[c], f)) return 1;
        if (read_channel(a->commands, f)) return 1;
        // The middle word is not copied here: it is the bone channel count, already given to
        // cactor_set_num_bone_channels above.
        a->closing[0] = closing[0];
        a->closing[2] = closing[2];
    }
    return 0;
}

static int read_anim(cpod *pod, vorn_file *f) {
    canim *an = vorn_create_anim();
    if (!an) return 1;
    if (read_anim_body(an, f)) {
        vorn_destroy_anim(an);
        return 1;
    }
    cpod_add_item(pod, CPOD_ANIM, an);
    return 0;
}

// The palette is stored as VORN_PALETTE_BYTES raw bytes and read straight over the new object.
static int read_palette(cpod *pod, vorn_file *f) {
    if (remaining(f) < VORN_PALETTE_BYTES) return 1;
    rgb_palette *pal = vorn_create_palette();
    if (!pal) return 1;
    if (read_exact(pal, VORN_PALETTE_BYTES, f)) {
        vorn_destroy_palette(pal);
        return 1;
    }
    cpod_add_item(pod, CPOD_PALETTE, pal);
    return 0;
}

// Payload: data length, a 64-byte name field, then the data, raw or packed. The length is the
// unpacked one, and the chunk's size field is not consulted.
static int read_file_item(cpod *pod, int packed, vorn_file *f) {
    if (remaining(f) < 68) return 1;
    uint32_t len = vorn_fread_uint32(f);
    char name[64];
    vorn_fread(name, 1, 64, f);
    name[63] = 0;
    if (len > VORN_POD_MAX_ITEM_BYTES) return 1;
    if (!packed && (int64_t)len > remaining(f)) return 1;
    cbuffer *b = vorn_create_buffer((int)len);
    if (!b) return 1;
    if (read_bulk(b->data, len, packed, f)) {
        vorn_destroy_buffer(b);
        return 1;
    }
    memcpy(b->name, name, 64);
    b->length = (int32_t)len;
    // The item is itself a stream, so it is left at its start, ready to be read from the
    // beginning.
    b->pos = 0;
    cpod_add_item(pod, CPOD_FILE, b);
    return 0;
}

// Reads one pod from the current position and does not close the stream. Returns null for a null
// stream, a bad header, a failed item or a pod with no items.
cpod *vorn_load_pod_file(const char *name, vorn_file *f) {
    (void)name;
    if (!f) return nullptr;
    cpod *pod = vorn_create_pod(0);
    if (!pod) return nullptr;
    int first = 1, bad = 0;
    while (!bad && !vorn_feof(f)) {
        if (remaining(f) < 8) {
            // A trailing fragment shorter than a chunk header ends the pod;
            // a fragment of a first header is no pod at all.
            if (first) bad = 1;
            break;
        }
        uint32_t id = vorn_fread_uint32(f);
        // A zero id ends the pod; only its four bytes are consumed, not a size.
        if (id == 0) break;
        uint32_t size = vorn_fread_uint32(f);
        if (first) {
            first = 0;
            // The header payload is 4 bytes of version, 32 of name, 4 of item count and 28 unused,
            // 68 in all. A CNOP chunk also lands here: its 8 bytes are used up and null is
            // returned, which is how an empty slot of a set is passed over.
            if (id != ID("CPOD") || remaining(f) < 68) {
                bad = 1;
                break;
            }
            vorn_pod_version = vorn_fread_int32(f);
            vorn_fread(pod->name, 1, 32, f);
            pod->name[31] = 0;
            vorn_fread_uint32(f);  // item count: the chunks tell
            skip(f, 28);
            continue;
        }
        // Both words of the chunk header have been read, so going back 8 bytes lets the next load
        // see it whole.
        if (id == ID("CPOD") || id == ID("CNOP")) {
            // The next pod of the file begins here.
            if (f->kind == VORN_FILE_MEMORY)
                f->pos -= 8;
            else
                vorn_fseek(f, -8, SEEK_CUR);
            break;
        }
        // Only read_sound and the skip of unknown chunks use the size field. The other readers go
        // by their own layout, since several writers store 0 there. An application's load hook
        // gets the chunk after these ids and returns 0 if it took it.
        if (id == ID("CBMP") || id == ID("cBMP"))
            bad = read_bitmap(pod, id == ID("cBMP"), f);
        else if (id == ID("CPAL"))
            bad = read_palette(pod, f);
        else if (id == ID("CVMP") || id == ID("cVMP"))
            bad = read_voxmap(pod, id == ID("cVMP"), f);
        else if (id == ID("CMAT"))
            bad = read_material(pod, f);
        else if (id == ID("CMOD"))
            bad = read_model(pod, f);
        else if (id == ID("CANI"))
            bad = read_anim(pod, f);
        else if (id == ID("CFIL") || id == ID("cFIL"))
            bad = read_file_item(pod, id == ID("cFIL"), f);
        else if (id == ID("CSND"))
            bad = read_sound(pod, size, f);
        else if (id == ID("CSYN"))
            bad = read_synth(pod, f);
        else if (vorn_load_item_func && vorn_load_item_func(f, pod, id) == 0)
            continue;
        else {
            vorn_debug("vorn_load_pod_file: Unknown Chunk!\n");
            // This counts from the start of the payload, so a load hook that declines a chunk must
            // leave the stream where it found it.
            bad = skip(f, size);
        }
    }
    // A pod saved without items therefore loads as null, the same result as a failure.
    if (bad || pod->count < 1) {
        vorn_destroy_pod(pod);
        return nullptr;
    }
    return pod;
}

// ---- writing --------------------------------------------------------------
static void write_id(const char *id, vorn_file *f) { vorn_fwrite(id, 1, 4, f); }

// n must not exceed 64, the size of the zero table.
static void write_zeros(int n, vorn_file *f) {
    static const uint8_t zeros[64] = {0};
    vorn_fwrite(zeros, 1, n, f);
}

// Bitmaps that cannot be described by the format are left out without an error, before any byte of
// the chunk is written.
static void write_bitmap(vorn_bitmap *bmp, vorn_file *f) {
    if (!bmp || bmp->width < 1 || bmp->height < 1 || (bmp->depth != 8 && bmp->depth != 32) || !bmp->rows) return;
    int row = bmp->width * (bmp->depth / 8);
    uint64_t bytes = (uint64_t)row * bmp->height;
    if (bytes + 20 > UINT32_MAX) return;
    int packed = cconfig.pod_packing != 0;
    write_id(packed ? "cBMP" : "CBMP", f);
    // The size counts the 20 header bytes and the unpacked pixels, in the packed form too. A 640
    // by 480 bitmap of depth 32 stores 1228820.
    vorn_fwrite_uint32((uint32_t)(bytes + 20), f);
    vorn_fwrite_uint32((uint32_t)bmp->width, f);
    vorn_fwrite_uint32((uint32_t)bmp->height, f);
    vorn_fwrite_uint32((uint32_t)bmp->depth, f);
    vorn_fwrite_int32(bmp->pod_word, f);
    vorn_fwrite_uint32(0, f);
    if (!packed) {
        // Rows are written through the row table, without assuming that they lie one after
        // another. The packed form gathers them into one block first, as it is compressed in a
        // single piece.
        for (int y = 0; y < bmp->height; y++) vorn_fwrite(bmp->rows[y], 1, row, f);
        return;
    }
    uint8_t *flat = (uint8_t *)vorn_malloc((size_t)bytes);
    if (!flat) return;
    for (int y = 0; y < bmp->height; y++) memcpy(flat + (size_t)y * row, bmp->rows[y], (size_t)row);
    vorn_fwrite_lz4(flat, (int)bytes, f);
    vorn_free(flat);
}

static void write_voxmap(vorn_voxmap *m, vorn_file *f) {
    if (!m || m->width < 1 || m->height < 1 || m->depth < 1 || !m->voxels) return;
    uint64_t bytes = (uint64_t)m->width * m->height * m->depth;
    if (bytes + 20 > UINT32_MAX || bytes > VORN_POD_MAX_ITEM_BYTES) return;
    int packed = cconfig.pod_packing != 0;
    write_id(packed ? "cVMP" : "CVMP", f);
    vorn_fwrite_uint32((uint32_t)(bytes + 20), f);
    vorn_fwrite_uint32((uint32_t)m->width, f);
    vorn_fwrite_uint32((uint32_t)m->height, f);
    vorn_fwrite_uint32((uint32_t)m->depth, f);
    vorn_fwrite_int32(m->pod_word, f);
    vorn_fwrite_uint32(0, f);
    if (packed)
        vorn_fwrite_lz4(m->voxels, (int)bytes, f);
    else
        vorn_fwrite(m->voxels, 1, (int)bytes, f);
}

// Sounds are written raw even when packing is on, as the format has no packed sound chunk. The
// size covers six header words and the data: 22050 at 16 bits gives 44100 + 24 = 44124.
static void write_sound(const csound *s, vorn_file *f) {
    if (!s || !s->data || s->length < 0 || s->bits <= 0 || s->bits > 32) return;
    uint64_t bytes = (uint64_t)s->length * (uint64_t)s->bits / 8;
    if (bytes + 24 > UINT32_MAX || bytes > VORN_POD_MAX_ITEM_BYTES) return;
    write_id("CSND", f);
    vorn_fwrite_uint32((uint32_t)(bytes + 24), f);
    vorn_fwrite_uint32((uint32_t)s->length, f);
    vorn_fwrite_uint32((uint32_t)s->bits, f);
    vorn_fwrite_uint32((uint32_t)s->frequency, f);
    vorn_fwrite_int32(s->reserved, f);
    vorn_fwrite_uint32(0, f);
    vorn_fwrite_uint32(0, f);
    if (bytes) vorn_fwrite(s->data, 1, (int)bytes, f);
}

void vorn_serialise_synth(vorn_synth *s, vorn_file *f) {
    if (!s || !f) return;
    write_id("CSYN", f);
    vorn_fwrite_uint32(0, f);
    vorn_fwrite_uint32((uint32_t)s->length, f);
    vorn_fwrite_uint32(s->seed, f);
    // The flag that tells read_synth to take the length as it stands rather than halve it.
    vorn_fwrite_uint32(1, f);
    vorn_fwrite_uint32(0, f);
    vorn_fwrite_uint32(16, f);
    for (int k = 0; k < 16; k++) {
        const vorn_synth_node &n = s->nodes[k];
        vorn_fwrite_int32(n.kind, f);
        vorn_fwrite_int32(n.subkind, f);
        vorn_fwrite_int32(n.flags, f);
        vorn_fwrite_int32(n.last_word, f);
        int wave = n.wave ? n.wave_size : 0;
        // read_synth refuses a wave above this limit and the pod with it, so a longer one is cut
        // and a negative size is written as none.
        wave = wave < 0 ? 0 : wave > VORN_SYNTH_WAVE_MAX ? VORN_SYNTH_WAVE_MAX : wave;
        vorn_fwrite_uint32((uint32_t)wave, f);
        if (wave) vorn_fwrite(n.wave, 1, wave, f);
        vorn_fwrite_uint32(8, f);
        for (int i = 0; i < 8; i++) {
            vorn_fwrite_int32(n.p[i].base, f);
            vorn_fwrite_int32(n.p[i].src, f);
            vorn_fwrite_int32(n.p[i].mode, f);
        }
    }
}

// The size field stays 0; read_model_body finds the end from the three counts and each polygon's
// corner count. Their order and widths must match it exactly.
static void write_model(cmodel *m, vorn_file *f) {
    if (!m) return;
    int nv = m->vertex_count, np = m->polygon_count, nb = m->bone_count;
    write_id("CMOD", f);
    vorn_fwrite_uint32(0, f);
    vorn_fwrite_uint32((uint32_t)nv, f);
    vorn_fwrite_uint32((uint32_t)np, f);
    vorn_fwrite_uint32((uint32_t)nb, f);
    for (int i = 0; i < nv; i++) {
        vorn_fwrite_float(m->vertices[i].x, f);
        vorn_fwrite_float(m->vertices[i].y, f);
        vorn_fwrite_float(m->vertices[i].z, f);
    }
    for (int i = 0; i < np; i++) {
        cpoly *p = &m->polygons[i];
        vorn_fwrite_int16(p->count, f);
        vorn_fwrite_int16(p->words[0], f);
        vorn_fwrite_int16(p->words[1], f);
        for (int k = 0; k < p->count; k++) {
            vorn_fwrite_uint32((uint32_t)p->indices[k], f);
            vorn_fwrite_int32(p->pairs[2 * k], f);
            vorn_fwrite_int32(p->pairs[2 * k + 1], f);
        }
    }
    if ((m->bone_vertices != nullptr) != (nb > 0))
        vorn_debugf("\nAssertion failed: %s\n", "Error: bad bone_vertex syncronisation!\n");
    // The reader takes bone records exactly when there are bones and
    // vertices: write them then, and only then, so that the file stays readable.
    if (nb >= 1 && nv >= 1) {
        for (int i = 0; i < nv; i++) {
            // If the array is missing, stand-by records are written: bone 0 for both and a weight
            // of 1. The record count then still agrees with the vertex count.
            const bone_vertex *bv = m->bone_vertices ? &m->bone_vertices[i] : nullptr;
            vorn_fwrite_uint16(bv ? bv->bone_a : 0, f);
            vorn_fwrite_uint16(bv ? bv->bone_b : 0, f);
            vorn_fwrite_float(bv ? bv->weight_a : 1.0f, f);
        }
    }
}

// A null channel is written as a count of 0, which read_channel takes as an empty one.
static void write_channel(canim_channel *c, vorn_file *f) {
    int n = c ? c->count : 0;
    vorn_fwrite_uint32((uint32_t)n, f);
    if (n <= 0) return;
    vorn_fwrite(c->states, 1, n * c->state_size, f);
    for (int i = 0; i < n; i++) vorn_fwrite_int32(c->times[i], f);
    for (int i = 0; i < n; i++) vorn_fwrite_int32(c->commands[i], f);
}

static void write_anim(canim *an, vorn_file *f) {
    if (!an) return;
    write_id("CANI", f);
    vorn_fwrite_uint32(0, f);
    vorn_fwrite_uint32((uint32_t)an->actor_count, f);
    vorn_fwrite_int32(an->words[0], f);
    vorn_fwrite_int32(an->words[1], f);
    write_zeros(20, f);
    for (int i = 0; i < an->actor_count; i++) {
        cactor *a = &an->actors[i];
        vorn_fwrite(a->name, 1, 32, f);
        vorn_fwrite(a->text, 1, 32, f);
        for (int w = 1; w < 4; w++) vorn_fwrite_int32(a->words[w], f);
        // The stored count must equal the number of channels that follow, so an actor without the
        // array writes 0 whatever its closing word says.
        int nb = a->bone_channels ? a->closing[1] : 0;
        vorn_fwrite_int32(a->closing[0], f);
        vorn_fwrite_int32(nb, f);
        vorn_fwrite_int32(a->closing[2], f);
        write_zeros(12, f);
        for (int c = 0; c < 3; c++) write_channel(a->channels[c], f);
        for (int c = 0; c < nb; c++) write_channel(a->bone_channels[c], f);
        write_channel(a->commands, f);
    }
}

// Only memory streams can be stored, since the data is taken straight from the buffer; others are
// left out. The stream's position is neither used nor moved.
static void write_file_item(vorn_file *item, vorn_file *f) {
    if (!item || item->kind != VORN_FILE_MEMORY) return;
    int packed = cconfig.pod_packing != 0;
    write_id(packed ? "cFIL" : "CFIL", f);
    vorn_fwrite_uint32(0, f);
    vorn_fwrite_uint32((uint32_t)item->length, f);
    char name[64];
    // Clearing first means the bytes after the name are written as zeros rather than as whatever
    // was on the stack.
    memset(name, 0, sizeof name);
    memcpy(name, item->name, strnlen(item->name, sizeof name - 1));
    vorn_fwrite(name, 1, 64, f);
    if (packed)
        vorn_fwrite_lz4(item->data, item->length, f);
    else if (item->length > 0)
        vorn_fwrite(item->data, 1, item->length, f);
}

// Writes one pod at the current position and leaves the stream open. A null pod becomes a bare
// CNOP chunk of 8 bytes, so that a set keeps its slot numbering.
int vorn_save_pod_file(const char *name, cpod *pod, vorn_file *f) {
    (void)name;
    if (!f) return 1;
    if (!pod) {
        write_id("CNOP", f);
        vorn_fwrite_uint32(0, f);
        return 0;
    }
    write_id("CPOD", f);
    vorn_fwrite_uint32(68, f);
    vorn_fwrite_uint32(1, f);
    char pname[32];
    memset(pname, 0, sizeof pname);
    memcpy(pname, pod->name, strnlen(pod->name, sizeof pname - 1));
    vorn_fwrite(pname, 1, 32, f);
    // Counts every used slot, including types that get no chunk below. The loader ignores it and
    // goes by the chunks.
    vorn_fwrite_uint32((uint32_t)pod->count, f);
    write_zeros(28, f);
    // In slot order over the whole capacity: after a delete, live items may
    // lie in slots past the count.
    for (int s = 0; s < pod->capacity; s++) {
        int t = pod->types[s];
        void *item = pod->items[s];
        if (t >= CPOD_APP) {
            // The hook must write a whole chunk itself, id and size included, because the loader
            // reads both before calling the load hook. Without a hook, application items are left
            // out.
            if (vorn_save_item_func) vorn_save_item_func(f, pod, s);
            continue;
        }
        switch (t) {
        case CPOD_BITMAP: write_bitmap((vorn_bitmap *)item, f); break;
        case CPOD_PALETTE:
            if (item) {
                write_id("CPAL", f);
                vorn_fwrite_uint32(VORN_PALETTE_BYTES, f);
                vorn_fwrite(item, 1, VORN_PALETTE_BYTES, f);
            }
            break;
        case CPOD_FILE: write_file_item((vorn_file *)item, f); break;
        case CPOD_SOUND: write_sound((const csound *)item, f); break;
        case CPOD_SYNTH: vorn_serialise_synth((vorn_synth *)item, f); break;
        case CPOD_VOXMAP: write_voxmap((vorn_voxmap *)item, f); break;
        case CPOD_MATERIAL:
            if (item) {
                write_id("CMAT", f);
                vorn_fwrite_uint32(sizeof(cmaterial), f);
                vorn_fwrite(item, 1, sizeof(cmaterial), f);
            }
            break;
        case CPOD_MODEL: write_model((cmodel *)item, f); break;
        case CPOD_ANIM: write_anim((canim *)item, f); break;
        default: break;  // nested pods travel as file items holding a pod file
        }
    }
    return 0;
}

// A file that cannot be opened ends the same way as a damaged one, since the loader returns null
// for a null stream.
cpod *vorn_load_pod(const char *path) {
    vorn_file *f = vorn_fopen(path, "rb");
    cpod *pod = vorn_load_pod_file(path, f);
    vorn_fclose(f);
    vorn_debugf("vorn_load_pod: %s %s \n", path ? path : "", pod ? "ok" : "failed");
    return pod;
}

// Writes through a second file beside the target. Its name is kept in tmp, which the closing call
// needs together with the real path.
int vorn_save_pod(const char *path, cpod *pod) {
    char tmp[1100];
    vorn_file *f = vorn_fopen_beside(path, "wb", tmp, sizeof tmp);
    int r = 1;  // a file that cannot be made is a failure
    if (f) {
        r = vorn_save_pod_file(path, pod, f);
        // The last argument tells the closing call whether the writing succeeded. A failure while
        // closing also turns the result into 1.
        r = vorn_fclose_beside(f, tmp, path, r == 0) ? 1 : r;
    }
    vorn_debugf("vorn_save_pod: %s %d \n", path ? path : "", r);
    return r;
}

cpod *vorn_load_pod_from_file_item(vorn_file *item) {
    if (!item || item->kind != VORN_FILE_MEMORY) return nullptr;
    // Works on a copy of the stream struct, so reading moves the copy's position and not the
    // item's. The copy shares the item's data, so the item must outlive the call; the view is
    // never closed.
    vorn_file view = *item;
    view.capacity = 0;  // borrowed: the item keeps its data
    view.vdisk = 0;
    view.pos = 0;
    return vorn_load_pod_file(item->name, &view);
}

// ---- pod sets -------------------------------------------------------------
static void read_set(vorn_file *f, cpod_set set, const char *name) {
    // Pods follow each other without an index, so slot i is the i-th run in the stream. Once the
    // stream is at its end the remaining slots become null. Old pointers are overwritten without
    // being destroyed, so a set that still holds pods needs cpod_set_clear first.
    for (int i = 0; i < CPOD_SET_SIZE; i++) set[i] = vorn_load_pod_file(name, f);
}

// Returns 1 only when the file cannot be opened, with the set untouched. Slots that fail to load
// are null and do not change the result.
int vorn_load_pod_set(const char *path, cpod_set set) {
    vorn_file *f = vorn_fopen(path, "rb");
    if (!f) return 1;
    vorn_debugf("vorn_load_pod_set: %s ", path);
    read_set(f, set, path);
    vorn_debug("ok\n");
    vorn_fclose(f);
    return 0;
}

int vorn_load_pod_set_from_memory(const void *data, int length, cpod_set set) {
    vorn_debugf("vorn_load_pod_set_from_memory  len %d ", length);
    vorn_file *f = vorn_fopen_memory((void *)data, length);
    read_set(f, set, "MEM_POD");
    vorn_fclose(f);
    vorn_debug("ok\n");
    // The result does not depend on the data; callers learn what was loaded by looking at the
    // slots.
    return 0;
}

int vorn_save_pod_set(const char *path, cpod_set set) {
    char tmp[1100];
    vorn_file *f = vorn_fopen_beside(path, "wb", tmp, sizeof tmp);
    if (!f) return 1;
    // Null slots are written too, as CNOP chunks, so each pod comes back in the same slot. The
    // result can be ignored: only a null stream makes this call fail, and that was ruled out
    // above.
    for (int i = 0; i < CPOD_SET_SIZE; i++) vorn_save_pod_file(path, set[i], f);
    return vorn_fclose_beside(f, tmp, path, 1);
}

// Each useful line is a slot number and a path, such as "12 data/a.pod", which loads that file
// into slot 12. Slots not named keep what they had, so several sources can fill one set.
int vorn_load_pod_set_from_text_file(const char *path, cpod_set set) {
    vorn_file *f = vorn_fopen(path, "rb");
    if (!f) return 1;
    char line[1024];
    while (vorn_fgets_sensitive(line, sizeof line, f)) {
        // A leading slash marks a comment line; lines under four characters are passed over as
        // well.
        if (line[0] == '/' || strlen(line) < 4) continue;
        int index;
        char name[1024];
        // The path ends at the first blank, so names with spaces cannot be used. The width of 1023
        // leaves room for the terminator.
        if (sscanf(line, "%d %1023s", &index, name) != 2) continue;
        if (index < 0 || index >= CPOD_SET_SIZE) continue;
        // A failed load stores null, and a slot named twice keeps the later result. The earlier
        // pointer is replaced without being destroyed.
        set[index] = vorn_load_pod(name);
    }
    vorn_fclose(f);
    return 0;
}
