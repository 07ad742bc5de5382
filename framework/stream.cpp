// Streams over disk files and memory, cbuffers and file-format helpers.
#include "framework/stream.h"

#include <errno.h>
#include <fcntl.h>
#include <lodepng.h>
#include <lz4.h>
#include <sys/stat.h>
#include <unistd.h>
#include <lz4hc.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "framework/log.h"
#include "framework/memory.h"

// Gives disk files and memory blocks one record, so that reading, writing and line input work on
// either by branching on its kind. In a memory record a capacity of 0 marks a borrowed block,
// while any other capacity marks an owned one that can grow and is freed on close. Disk files are
// opened through descriptor checks that admit regular files only. A file is replaced by writing a
// temporary one with vorn_fopen_beside and renaming it in vorn_fclose_beside. Typed values, LZ4
// blocks and buffer appends rest on vorn_fwrite and vorn_fread; path, text and zlib helpers
// follow.
static vorn_file *new_record(int kind) {
    vorn_file *f = (vorn_file *)vorn_malloc(sizeof(vorn_file));
    if (!f) return nullptr;
    memset(f, 0, sizeof *f);
    f->kind = kind;
    return f;
}

static void refuse_special(const char *path) {
    vorn_debugf("not a regular file, not written: %s\n", path);
    errno = EINVAL;
}

// A stream on fd, opened without blocking, when it is a regular file; else fd is closed
// and the answer is EINVAL, with a line in the log for a writer (refused names it).
static FILE *regular_stream(int fd, const char *fmode, const char *refused) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        if (refused) refuse_special(refused);
        // Set last, because close and the log call may change errno.
        errno = EINVAL;
        return nullptr;
    }
    // Not blocking was needed for the open alone; the stream itself gets an ordinary blocking
    // descriptor.
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE *fp = fdopen(fd, fmode);
    // fdopen takes over the descriptor only when it succeeds.
    if (!fp) close(fd);
    return fp;
}

// Opened without blocking and checked on the open descriptor, so a FIFO put
// in the file's place between a check and the open cannot block either.
FILE *vorn_fopen_regular(const char *path, const char *mode) {
    if (!path || !mode) return nullptr;
    // The descriptor is read-only whatever the mode says, so mode must be a plain reading one.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return regular_stream(fd, mode, nullptr);
}

// Opened without blocking (a FIFO without a reader then fails at once) and
// checked on the open descriptor, as the readers are.
FILE *vorn_fopen_write_regular(const char *path, const char *mode) {
    if (!path || !mode) return nullptr;
    int flags;
    switch (mode[0]) {
    case 'w': flags = O_CREAT | O_TRUNC; break;
    case 'a': flags = O_CREAT | O_APPEND; break;
    case 'r': flags = 0; break;
    default: errno = EINVAL; return nullptr;
    }
    // "ab" becomes O_CREAT | O_APPEND | O_WRONLY, and "w+" becomes O_CREAT | O_TRUNC | O_RDWR.
    flags |= strchr(mode, '+') ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY;
    if (strchr(mode, 'x')) flags |= O_EXCL;
    int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat st;
    if (fd < 0) {
        // stat below may overwrite errno. A failure on something that isn't a regular file is
        // reported as such; any other keeps the error from open.
        int e = errno;
        if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
            refuse_special(path);
        } else {
            errno = e;
        }
        return nullptr;
    }
    char fmode[8];
    // open has already applied "x", and "b" means nothing on POSIX, so "wbx+" is passed on as
    // "w+".
    snprintf(fmode, sizeof fmode, "%c%s", mode[0], strchr(mode, '+') ? "+" : "");
    return regular_stream(fd, fmode, path);
}

// Reading modes without "+" take the read-only path and all others the writing path. When the disk
// open fails for whatever reason, a mode starting with "r" is tried on the vdisk.
vorn_file *vorn_fopen(const char *path, const char *mode) {
    if (!path || !mode) return nullptr;
    bool reading = mode[0] == 'r' && !strchr(mode, '+');
    FILE *fp = reading ? vorn_fopen_regular(path, mode) : vorn_fopen_write_regular(path, mode);
    if (!fp) {
        if (mode[0] == 'r') return vorn_fopen_vdisk(path, mode);
        return nullptr;
    }
    vorn_file *f = new_record(VORN_FILE_DISK);
    if (!f) {
        fclose(fp);
        return nullptr;
    }
    f->handle = fp;
    return f;
}

// The block remains the caller's: capacity stays 0, so vorn_fclose frees only the record and
// vorn_fwrite cannot grow the data.
vorn_file *vorn_fopen_memory(void *data, int length) {
    vorn_file *f = new_record(VORN_FILE_MEMORY);
    if (!f) return nullptr;
    f->data = (uint8_t *)data;
    f->length = length < 0 ? 0 : length;
    return f;
}

void vorn_fclose(vorn_file *f) {
    // A record that vdisk_file_owned claims is left untouched.
    if (!f || vdisk_file_owned(f)) return;
    if (f->kind == VORN_FILE_DISK) {
        if (f->handle) fclose(f->handle);
    } else if (f->kind == VORN_FILE_MEMORY) {
        // Only a block with a capacity belongs to the record.
        if (f->capacity) vorn_free(f->data);
    }
    vorn_free(f);
}

cbuffer *vorn_create_buffer(int capacity) {
    // The minimum also keeps capacity above 0, without which the block would count as borrowed.
    if (capacity < 4) capacity = 4;
    cbuffer *b = new_record(VORN_FILE_MEMORY);
    if (!b) return nullptr;
    b->data = (uint8_t *)vorn_malloc((size_t)capacity);
    if (!b->data) {
        vorn_free(b);
        return nullptr;
    }
    memset(b->data, 0, (size_t)capacity);
    b->capacity = capacity;
    return b;
}

void vorn_destroy_buffer(cbuffer *b) { vorn_fclose(b); }

// Returns 1 only when growing fails. A 0 also comes back for null, disk and borrowed records, so
// it doesn't prove there is room. Growth may move the block and leave earlier pointers into it
// dangling.
int vorn_allocate_buffer_size(cbuffer *b, int n) {
    if (!b || b->kind != VORN_FILE_MEMORY || b->capacity == 0) return 0;
    if (b->capacity >= n) return 0;
    // Half as much again is reserved: a need of 100 bytes gives 150. The product is 64-bit and
    // held to the int32 range.
    int64_t cap = (int64_t)n * 3 / 2;
    if (cap > INT32_MAX) cap = INT32_MAX;
    if (cap < n) return 1;
    uint8_t *d = (uint8_t *)vorn_realloc(b->data, (size_t)cap);
    if (!d) return 1;
    // Bytes past the old capacity start as zero, as in a fresh buffer.
    memset(d + b->capacity, 0, (size_t)(cap - b->capacity));
    b->data = d;
    b->capacity = (int32_t)cap;
    return 0;
}

// The result counts elements on disk but bytes in memory: three 4-byte values give 3 or 12. With
// size 1 both agree. A null src writes zeros into an owned buffer and nothing elsewhere.
int vorn_fwrite(const void *src, int size, int count, vorn_file *f) {
    if (!f || size < 0 || count < 0) return 0;
    if (f->kind == VORN_FILE_DISK) {
        if (!src || !f->handle) return 0;
        return (int)fwrite(src, (size_t)size, (size_t)count, f->handle);
    }
    if (f->kind != VORN_FILE_MEMORY) return 0;
    // 64-bit arithmetic keeps size times count, and the end position, from overflowing.
    int64_t bytes = (int64_t)size * count;
    int64_t end = (int64_t)f->pos + bytes;
    if (end > INT32_MAX || f->pos < 0) return 0;
    if (f->capacity) {
        if (vorn_allocate_buffer_size(f, (int)end)) return 0;
    } else {
        // A borrowed block cannot grow: write only what fits.
        if (!src) return 0;
        // With length 10 and pos 8, a write of 4 bytes stores 2 and returns 2.
        if (end > f->length) {
            bytes = f->length - f->pos;
            if (bytes <= 0) return 0;
            end = f->pos + bytes;
        }
    }
    if (bytes > 0) {
        if (src)
            memmove(f->data + f->pos, src, (size_t)bytes);
        else
            memset(f->data + f->pos, 0, (size_t)bytes);
    }
    f->pos = (int32_t)end;
    // Overwriting in the middle leaves the length alone; only passing the end extends it.
    if (f->length < f->pos) f->length = f->pos;
    return (int)bytes;
}

// As in vorn_fwrite, the result counts elements on disk and bytes in memory. A memory read near
// the end may stop inside an element, and a null dest there just moves the position.
int vorn_fread(void *dest, int size, int count, vorn_file *f) {
    if (!f || size < 0 || count < 0) return 0;
    if (f->kind == VORN_FILE_DISK) {
        if (!f->handle) return 0;
        return (int)fread(dest, (size_t)size, (size_t)count, f->handle);
    }
    if (f->kind != VORN_FILE_MEMORY) return 0;
    int64_t want = (int64_t)size * count;
    int64_t left = (int64_t)f->length - f->pos;
    if (left < 0) left = 0;
    if (want > left) want = left;
    if (want > 0 && dest) memcpy(dest, f->data + f->pos, (size_t)want);
    f->pos += (int32_t)want;
    return (int)want;
}

// At the end a disk file gives -1 but a memory record gives 0, the same as a zero byte, so memory
// readers need vorn_feof to tell them apart.
int vorn_fgetc(vorn_file *f) {
    if (!f) return 0;
    if (f->kind == VORN_FILE_DISK) return f->handle ? fgetc(f->handle) : -1;
    if (f->kind != VORN_FILE_MEMORY) return 0;
    if (f->pos < 0 || f->pos >= f->length) return 0;
    return f->data[f->pos++];
}

// A disk file reports the end only after a read has run into it, a memory record as soon as pos
// reaches length.
int vorn_feof(vorn_file *f) {
    if (!f) return 0;
    if (f->kind == VORN_FILE_DISK) return f->handle ? feof(f->handle) : 1;
    if (f->kind != VORN_FILE_MEMORY) return 0;
    return f->pos >= f->length;
}

// Only relative moves are carried out; with another whence the position stays and the result is 0.
int vorn_fseek(vorn_file *f, int offset, int whence) {
    if (!f || whence != SEEK_CUR) return 0;
    if (f->kind == VORN_FILE_DISK) return f->handle ? fseek(f->handle, offset, SEEK_CUR) : 0;
    if (f->kind != VORN_FILE_MEMORY) return 0;
    // Held inside the data so that later reads and writes stay in bounds.
    int64_t p = (int64_t)f->pos + offset;
    if (p < 0) p = 0;
    if (p > f->length) p = f->length;
    f->pos = (int32_t)p;
    return 0;
}

// Returns 1 when the source cannot be opened and 2 for any later failure. The destination is
// replaced only after a full copy.
int vorn_copy_file(const char *src_path, const char *dest_path) {
    FILE *in = vorn_fopen_regular(src_path, "rb");
    if (!in) return 1;
    char tmp[1100];
    vorn_file *out = vorn_fopen_beside(dest_path, "wb", tmp, sizeof tmp);
    if (!out) {
        fclose(in);
        return 2;
    }
    static const size_t block = 65536;
    uint8_t *buf = (uint8_t *)malloc(block);
    bool ok = buf != nullptr;
    size_t n;
    while (ok && (n = fread(buf, 1, block, in)) > 0) ok = fwrite(buf, 1, n, out->handle) == n;
    // fread returns 0 both at the end and on an error, so ferror decides whether the copy is
    // complete.
    ok = ok && !ferror(in);
    free(buf);
    fclose(in);
    return vorn_fclose_beside(out, tmp, dest_path, ok) ? 2 : 0;
}

// The temporary file is path plus ".tmp", in the same directory, so the later rename stays within
// one file system. The caller passes the same tmp to vorn_fclose_beside.
vorn_file *vorn_fopen_beside(const char *path, const char *mode, char *tmp, size_t tmp_size) {
    if (!path || !tmp || tmp_size == 0) return nullptr;
    // What stands in the file's place must be a file to replace.
    struct stat st;
    // A path that doesn't exist yet passes, since stat then fails.
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        tmp[0] = 0;
        refuse_special(path);
        return nullptr;
    }
    int n = snprintf(tmp, tmp_size, "%s.tmp", path);
    // snprintf returns the length it needed, so a value of tmp_size or more means the name was
    // cut. A 1,100-byte tmp takes paths of up to 1,095 characters.
    if (n < 0 || (size_t)n >= tmp_size) {
        tmp[0] = 0;
        return nullptr;
    }
    vorn_file *f = vorn_fopen(tmp, mode);  // a write mode never reaches the vdisk
    if (f && f->kind != VORN_FILE_DISK) {
        vorn_fclose(f);
        return nullptr;
    }
    return f;
}

// Takes the caller's own verdict in ok, and uses up the record whether or not the file is kept.
// Returns 0 only once the new file stands under path.
int vorn_fclose_beside(vorn_file *f, const char *tmp, const char *path, int ok) {
    if (!f) return 1;
    // fsync covers only what has left the stdio buffer, so the flush must come first.
    if (fflush(f->handle) != 0 || ferror(f->handle)) ok = 0;
    // On the disk before the rename: after a power loss the name then holds
    // the old file or the new one, never a new name over missing data.
    if (ok && fsync(fileno(f->handle)) != 0) ok = 0;
    if (fclose(f->handle) != 0) ok = 0;
    // Cleared so that vorn_fclose frees the record without closing the handle again.
    f->handle = nullptr;
    vorn_fclose(f);
    // After any failure the temporary file goes and path keeps its old content.
    if (!ok || rename(tmp, path) != 0) {
        remove(tmp);
        return 1;
    }
    return 0;
}

int vorn_write_file_beside(const char *path, const void *data, size_t size) {
    char tmp[1100];
    vorn_file *f = vorn_fopen_beside(path, "wb", tmp, sizeof tmp);
    if (!f) return 1;
    // An empty file needs no data pointer.
    bool ok = size == 0 || fwrite(data, 1, size, f->handle) == size;
    return vorn_fclose_beside(f, tmp, path, ok);
}

// ---- lines ----------------------------------------------------------------
// Reads one byte: -1 at the end of the data.
static int next_byte(vorn_file *f) {
    if (f->kind == VORN_FILE_DISK) return fgetc(f->handle);
    if (f->pos >= f->length) return -1;
    return f->data[f->pos++];
}

// Takes back only the byte next_byte has just returned; in memory that is one step of pos.
static void unread_byte(vorn_file *f, int c) {
    if (f->kind == VORN_FILE_DISK)
        ungetc(c, f->handle);
    else
        f->pos--;
}

// Ends a line at CR, LF or CR LF and drops the ending. A longer line is split: with size 4,
// "abcdef" and a newline give "abc", "def" and then an empty line for the newline left over.
char *vorn_fgets_sensitive(char *buf, int size, vorn_file *f) {
    if (!f || !buf || size < 2) return nullptr;
    if (f->kind == VORN_FILE_DISK) {
        if (!f->handle || feof(f->handle)) return nullptr;
    } else if (f->kind == VORN_FILE_MEMORY) {
        if (f->pos >= f->length) return nullptr;
    } else {
        return nullptr;
    }
    int n = 0, c = -1;
    while (n < size - 1) {
        c = next_byte(f);
        if (c < 0 || c == '\r' || c == '\n') break;
        buf[n++] = (char)c;
    }
    buf[n] = 0;
    if (c == '\r') {
        // A lone CR is a full line ending, so a following byte other than LF goes back for the
        // next line.
        int d = next_byte(f);
        if (d >= 0 && d != '\n') unread_byte(f, d);
    }
    return buf;
}

// feof turns true only after a failed read, so a disk file ending in a newline would yield one
// more empty line. Reading a byte ahead and putting it back prevents that.
char *vorn_fgets_line(char *buf, int size, vorn_file *f) {
    if (f && f->kind == VORN_FILE_DISK && f->handle) {
        int c = fgetc(f->handle);
        if (c < 0) return nullptr;
        ungetc(c, f->handle);
    }
    return vorn_fgets_sensitive(buf, size, f);
}

// Disk lines keep their newline, as with fgets; memory lines lose it.
char *vorn_fgets(char *buf, int size, vorn_file *f) {
    if (!f) return nullptr;
    if (f->kind == VORN_FILE_DISK) return f->handle ? fgets(buf, size, f->handle) : nullptr;
    if (f->kind == VORN_FILE_MEMORY) return vorn_fgets_sensitive(buf, size, f);
    return nullptr;
}

// ---- typed values ---------------------------------------------------------
#define WRITER(name, type) \
    int name(type v, vorn_file *f) { return vorn_fwrite(&v, sizeof v, 1, f); }
// The value is zeroed first and read byte by byte, so at the end of the data the result is 0 and a
// short read leaves the missing bytes zero. Bytes are taken in the machine's own order.
#define READER(name, type)              \
    type name(vorn_file *f) {           \
        type v;                         \
        memset(&v, 0, sizeof v);        \
        vorn_fread(&v, 1, sizeof v, f); \
        return v;                       \
    }
// On success a writer returns 1 for a disk file but the size of the value for memory:
// vorn_fwrite_int32 gives 1 or 4.
WRITER(vorn_fwrite_uint8, uint8_t)
WRITER(vorn_fwrite_int8, int8_t)
WRITER(vorn_fwrite_uint16, uint16_t)
WRITER(vorn_fwrite_int16, int16_t)
WRITER(vorn_fwrite_uint32, uint32_t)
WRITER(vorn_fwrite_int32, int32_t)
WRITER(vorn_fwrite_float, float)
READER(vorn_fread_uint8, uint8_t)
READER(vorn_fread_int8, int8_t)
READER(vorn_fread_uint16, uint16_t)
READER(vorn_fread_int16, int16_t)
READER(vorn_fread_uint32, uint32_t)
READER(vorn_fread_int32, int32_t)
READER(vorn_fread_float, float)

int vorn_fwrite_int16s(const int16_t *v, int count, vorn_file *f) { return vorn_fwrite(v, 2, count, f); }
int vorn_fwrite_int32s(const int32_t *v, int count, vorn_file *f) { return vorn_fwrite(v, 4, count, f); }
int vorn_fread_int16s(int16_t *v, int count, vorn_file *f) {
    // Elements that a short read doesn't reach are left at 0.
    if (count > 0) memset(v, 0, (size_t)count * 2);
    return vorn_fread(v, 2, count, f);
}
int vorn_fread_int32s(int32_t *v, int count, vorn_file *f) {
    if (count > 0) memset(v, 0, (size_t)count * 4);
    return vorn_fread(v, 4, count, f);
}

// ---- formatted text -------------------------------------------------------
static int write_formatted(vorn_file *f, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Returns 0 whether or not the write succeeded.
static int write_formatted(vorn_file *f, const char *fmt, ...) {
    char buf[1024];
    memset(buf, 0, sizeof buf);
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);  // a longer text is cut at 1,023
    va_end(ap);
    vorn_fwrite(buf, 1, (int)strlen(buf), f);
    return 0;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
// The format warnings are off here, so the caller must make sure that fmt takes exactly one int;
// the two below need one string and four ints.
int vorn_fprintf_1d(vorn_file *f, const char *fmt, int v) { return write_formatted(f, fmt, v); }
int vorn_fprintf_1s(vorn_file *f, const char *fmt, const char *s) { return write_formatted(f, fmt, s); }
int vorn_fprintf_4x(vorn_file *f, const char *fmt, int a, int b, int c, int d) {
    return write_formatted(f, fmt, a, b, c, d);
}
#pragma GCC diagnostic pop

// ---- LZ4 ------------------------------------------------------------------
int vorn_fwrite_lz4(const void *src, int size, vorn_file *f) {
    if (size < 0) return 0;
    // The bound is 0 for a size LZ4 cannot take; packed then stays 0.
    int bound = LZ4_compressBound(size);
    uint8_t *scratch = bound > 0 ? (uint8_t *)vorn_malloc((size_t)bound) : nullptr;
    int packed = scratch ? LZ4_compress_HC((const char *)src, (char *)scratch, size, bound, LZ4HC_CLEVEL_DEFAULT) : 0;
    // The packed length precedes the data, and a failure is stored as 0, which vorn_fread_lz4
    // answers with -1. The unpacked size isn't stored, so the reader must supply a large enough
    // capacity.
    vorn_fwrite_uint32((uint32_t)packed, f);
    if (packed > 0) vorn_fwrite(scratch, 1, packed, f);
    vorn_free(scratch);
    return packed;
}

int vorn_fread_lz4(void *dest, int capacity, vorn_file *f) {
    uint32_t packed = vorn_fread_uint32(f);
    // Checked before the allocation, since the length comes from the stream.
    if (packed == 0 || packed > (uint32_t)LZ4_MAX_INPUT_SIZE) return -1;
    uint8_t *scratch = (uint8_t *)vorn_malloc(packed);
    if (!scratch) return -1;
    int got = vorn_fread(scratch, 1, (int)packed, f);
    // Decodes just the bytes that arrived and never writes beyond capacity; the result is the
    // unpacked size, or negative for malformed data.
    int r = LZ4_decompress_safe((const char *)scratch, (char *)dest, got, capacity);
    vorn_free(scratch);
    return r;
}

// ---- cbuffer --------------------------------------------------------------
uint8_t *cbuffer_add_uint8(cbuffer *b, uint8_t byte) {
    if (!b || b->kind != VORN_FILE_MEMORY || b->capacity == 0) return nullptr;
    if (b->pos + 1 > b->capacity) {
        // Grows by half like vorn_allocate_buffer_size: a full buffer of 4 bytes becomes 7.
        int64_t cap = ((int64_t)b->pos + 1) * 3 / 2;
        if (cap > INT32_MAX) return nullptr;
        uint8_t *d = (uint8_t *)vorn_realloc(b->data, (size_t)cap);
        if (!d) return nullptr;
        memset(d + b->capacity, 0, (size_t)(cap - b->capacity));
        b->data = d;
        b->capacity = (int32_t)cap;
    }
    uint8_t *p = b->data + b->pos;
    *p = byte;
    b->pos++;
    if (b->length < b->pos) b->length = b->pos;
    // The pointer holds only until the buffer next grows.
    return p;
}

// Appends at pos and returns where the data landed. The offset is noted before the write moves
// pos, and the address is formed afterwards because growth may move the block.
void *cbuffer_add_data(cbuffer *b, const void *data, int n) {
    if (!b) return nullptr;
    int at = b->pos;
    if (vorn_fwrite(data, 1, n, b) != n) return nullptr;
    return b->data + at;
}

char *cbuffer_add_string(cbuffer *b, const char *text) {
    if (!text) text = "";
    // The terminator is stored too: "ab" takes 3 bytes, and null takes 1.
    return (char *)cbuffer_add_data(b, text, (int)strlen(text) + 1);
}

uint8_t cbuffer_get_uint8(cbuffer *b) {
    // 0 stands for the end as well as for a zero byte.
    if (!b || b->kind != VORN_FILE_MEMORY || b->pos < 0 || b->pos >= b->length) return 0;
    return b->data[b->pos++];
}

// ---- file names -----------------------------------------------------------
static void set_empty(char *s) {
    if (s) s[0] = 0;
}

// "a/b.c.txt" gives dir "a/", name "b.c" and ext ".txt". Any output may be null; the others should
// hold 1,024 bytes, because the path is cut at 1,023 characters.
void vorn_split_filename(const char *path, char *dir, char *name, char *ext) {
    set_empty(dir);
    set_empty(name);
    set_empty(ext);
    if (!path) return;
    char copy[1024];
    size_t len = strnlen(path, sizeof copy - 1);
    memcpy(copy, path, len);
    copy[len] = 0;
    for (size_t i = len; i-- > 0;) {
        // A dot in a directory name is no extension, so the scan stops at the last slash.
        if (copy[i] == '/') break;
        if (copy[i] == '.') {
            // The count includes the terminator.
            if (ext) memcpy(ext, copy + i, len - i + 1);
            copy[i] = 0;
            len = i;
            break;
        }
    }
    char *slash = strrchr(copy, '/');
    const char *base = slash ? slash + 1 : copy;
    if (name) strcpy(name, base);
    if (slash && dir) {
        size_t dl = (size_t)(slash - copy) + 1;
        memcpy(dir, copy, dl);
        dir[dl] = 0;
    }
}

// The extension comes without its dot, unlike in vorn_split_filename. Without a dot the result is
// null, and for an empty path it is path itself. out needs 1,024 bytes.
char *vorn_get_filename_extension(const char *path, char *out) {
    out[0] = 0;
    if (!path[0]) return (char *)path;
    const char *dot = strrchr(path, '.');
    if (!dot) return nullptr;
    size_t n = strnlen(dot + 1, 1023);
    memcpy(out, dot + 1, n);
    out[n] = 0;
    return out;
}

// Works on the text alone, one segment at a time, and turns backslash separators into "/".
// "a/./b/../c" grows as "a/", "a/b/", back to "a/", then "a/c". out must hold 1,024 bytes; a
// longer result empties it and returns null.
char *vorn_resolve_filename(const char *path, char *out) {
    const size_t cap = 1024;
    size_t len = 0;
    out[0] = 0;
    if (!path) return out;
    const char *p = path;
    int first = 1;
    for (;;) {
        const char *e = p;
        while (*e && *e != '/' && *e != '\\') e++;
        size_t seg = (size_t)(e - p);
        int last = (*e == 0);
        if (seg == 0) {
            // An empty first segment means a leading separator, so the path is absolute; later
            // empty segments add nothing.
            if (first && !last) {
                out[0] = '/';
                out[1] = 0;
                len = 1;
            }
        } else if (seg == 1 && p[0] == '.') {
        } else if (seg == 2 && p[0] == '.' && p[1] == '.') {
            // A lone "/" is kept, so ".." cannot climb above the root.
            if (len > 1) {
                // drop the last segment and the separator after it
                size_t i = len;
                if (out[i - 1] == '/') i--;
                while (i > 0 && out[i - 1] != '/' && out[i - 1] != '\\' && out[i - 1] != ':') i--;
                len = i;
                out[len] = 0;
            }
        } else if (seg == 1 && p[0] == '~') {
            // The home directory replaces whatever has been built so far; without HOME the segment
            // is dropped.
            const char *home = getenv("HOME");
            if (home) {
                size_t hl = strlen(home);
                if (hl + 2 > cap) goto too_long;
                memcpy(out, home, hl);
                out[hl] = '/';
                len = hl + 1;
                out[len] = 0;
            }
        } else {
            // The 2 leaves room for a separator and the terminator.
            if (len + seg + 2 > cap) goto too_long;
            memcpy(out + len, p, seg);
            len += seg;
            if (!last) out[len++] = '/';
            out[len] = 0;
        }
        first = 0;
        if (last) break;
        p = e + 1;
    }
    return out;
too_long:
    out[0] = 0;
    return nullptr;
}

// Resolves the path and appends a slash, but returns the length without it: "a/b" becomes "a/b/"
// and gives 3. A path that is too long gives 0.
int vorn_unroll_filename(const char *path, char *out) {
    if (!vorn_resolve_filename(path, out)) return 0;
    size_t n = strlen(out);
    if (n + 2 <= 1024) {
        out[n] = '/';
        out[n + 1] = 0;
    }
    return (int)n;
}

void vorn_fix_backslashes(char *path) {
    for (; path && *path; path++)
        if (*path == '\\') *path = '/';
}

static int is_blank(char c) { return (signed char)c <= 32; }

char *vorn_trim(const char *text) {
    // The result lives until the next call; copied first, so the text may be
    // the previous result.
    static char *last = nullptr;
    if (!text) text = "";
    while (*text && is_blank(*text)) text++;
    size_t n = strlen(text);
    while (n > 0 && is_blank(text[n - 1])) n--;
    char *copy = (char *)malloc(n + 1);
    // The earlier result stays valid in this case. The caller must not free what this function
    // returns.
    if (!copy) return (char *)"";
    memcpy(copy, text, n);
    copy[n] = 0;
    free(last);
    last = copy;
    return copy;
}

// ---- other helpers --------------------------------------------------------
uint32_t vorn_fix_uint32(uint32_t v) { return v; }
int32_t vorn_fix_int32(int32_t v) { return v; }
uint32_t vorn_fix_uint16(uint16_t v) { return v; }
// Widening keeps the sign: -1 stays -1, while the unsigned form above gives 65535 for the same
// bits.
int32_t vorn_fix_int16(int16_t v) { return v; }

// A character's position is its code: "." is 0, "A" 1, "0" 27, "_" 32, "a" 33 and "9" 63.
// Reordering would change the meaning of stored codes.
static const char int6_chars[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZ01234_abcdefghijklmnopqrstuvwxyz56789";

int vorn_int6_to_ascii(int code) {
    if (code < 0 || code > 63) return 0;
    return (unsigned char)int6_chars[code];
}

int vorn_ascii_to_int6(int c) {
    if (c < 0 || c > 127) return 0;
    // Zero is kept out because strchr would find the terminator, at 64. Characters outside the set
    // give 0, the same as ".".
    const char *p = c ? strchr(int6_chars, c) : nullptr;
    return p ? (int)(p - int6_chars) : 0;
}

static unsigned zlib_window = 512;

// Applies to all later vorn_compress calls. lodepng wants a power of two up to 32768.
void vorn_set_zlib_window_size(int size) { zlib_window = (unsigned)size; }

// Returns 0 or lodepng's error code. lodepng allocates the output, which then belongs to the
// caller.
int vorn_compress(const uint8_t *in, size_t size, uint8_t **out, size_t *out_size) {
    LodePNGCompressSettings s;
    lodepng_compress_settings_init(&s);
    // Type 2 selects deflate blocks with dynamic Huffman trees.
    s.btype = 2;
    s.use_lz77 = 1;
    s.windowsize = zlib_window;
    return (int)lodepng_zlib_compress(out, out_size, in, size, &s);
}

// Expects a zlib stream as vorn_compress makes it, with the same result codes.
int vorn_decompress(const uint8_t *in, size_t size, uint8_t **out, size_t *out_size) {
    LodePNGDecompressSettings s;
    lodepng_decompress_settings_init(&s);
    return (int)lodepng_zlib_decompress(out, out_size, in, size, &s);
}
