// PNG carts: the 32 KB image read from a cartridge picture's low colour bits, and the picture written.
#include "console/carts/png_cart.h"

#include <stdio.h>
#include <string.h>

#include "console/browser/kurio.h"
#include "console/carts/cart_types.h"
#include "console/carts/image32k.h"
#include "console/machine/machine.h"
#include "console/shell/shell.h"
#include "framework/graphics/draw.h"
#include "framework/graphics/font.h"
#include "framework/image.h"
#include "framework/memory.h"
#include "framework/pod.h"

// Stores a cart inside a cartridge picture, one byte per pixel, spread over the two lowest bits of
// the four colour channels. Saving packs the cart into its 32 KB block, adds a short trailer with
// the version, draws the picture and hides the bytes in it last. Loading checks the picture's
// size, collects the bytes, checks the version and unpacks the block. The loader reports its
// outcome through app.png_cart_error as well as by returning null.
int get_platform_char(void) { return 'x'; }

// The picture must have 32-bit rows of PNG_CART_WIDTH pixels, and count must not exceed its pixel
// total; neither is checked here.
void png_cart_read_bytes(const vorn_bitmap *picture, unsigned char *data, int count) {
    for (int i = 0; i < count; i++) {
        uint32_t p = ((const uint32_t *)picture->rows[i / PNG_CART_WIDTH])[i % PNG_CART_WIDTH];
        uint32_t a = p >> 24 & 3, r = p >> 16 & 3, g = p >> 8 & 3, b = p & 3;
        // Alpha holds the top pair and blue the lowest. Low bits of 1, 2, 3 and 0 in alpha, red,
        // green and blue give 64 + 32 + 12 + 0 = 108.
        data[i] = (unsigned char)(a << 6 | r << 4 | g << 2 | b);
    }
}

zento_cart *load_zento_cart_png_from_file(vorn_file *file) {
    app.png_cart_error = 0;
    if (!file) {
        app.png_cart_error = 2;
        return nullptr;
    }
    // the size comes from the header: a picture of another size is never decoded
    int error = 1;
    vorn_bitmap *picture = vorn_load_png_from_file_sized(file, PNG_CART_WIDTH, PNG_CART_HEIGHT, &error);
    if (!picture) {
        app.png_cart_error = error == 2 ? 2 : 1;
        return nullptr;
    }
    // The reader indexes by the fixed width and 32-bit pixels, so the shape is confirmed before
    // any pixel is touched.
    if (picture->width != PNG_CART_WIDTH || picture->height != PNG_CART_HEIGHT || picture->depth != 32) {
        vorn_destroy_bitmap(picture);
        app.png_cart_error = 2;
        return nullptr;
    }
    uint8_t *data = (uint8_t *)vorn_malloc(PNG_CART_DATA_SIZE);
    zento_cart *cart = data ? vorn_create_zento_cart() : nullptr;
    // Running out of memory returns null with the error still 0, so a caller cannot rely on the
    // error code alone.
    if (!cart) {
        vorn_free(data);
        vorn_destroy_bitmap(picture);
        return nullptr;
    }
    png_cart_read_bytes(picture, data, PNG_CART_DATA_SIZE);
    vorn_destroy_bitmap(picture);
    // The version is the first byte after the 32 KB block. It is judged before the block is
    // unpacked, so a newer format is never interpreted.
    cart->version = data[CART_32K_SIZE];
    if (cart->version >= 15) {
        char msg[64];
        snprintf(msg, sizeof msg, "future_version: %d", cart->version);
        zento_print(msg);
        app.png_cart_error = 3;
        vorn_destroy_zento_cart(cart);
        vorn_free(data);
        return nullptr;
    }
    load_zento_cart_32k(cart, data);
    vorn_free(data);
    app.png_cart_error = 0;
    return cart;
}

zento_cart *load_zento_cart_png(const char *path) {
    vorn_file *f = vorn_fopen(path, "rb");
    if (!f) return nullptr;
    zento_cart *cart = load_zento_cart_png_from_file(f);
    vorn_fclose(f);
    // The label is made from the path, not from the decoded picture, which is already destroyed.
    if (cart && !cart->label) cart->label = create_label_from_file(path);
    return cart;
}

// One title line: only a line that begins with "--"; the hyphens and one blank
// are skipped and at most 31 characters shown.
static void title_line(vorn_bitmap *bitmap, const char *line, int x, int y) {
    if (!line || line[0] != '-' || line[1] != '-') return;
    line += 2;
    if (*line == ' ') line++;
    char text[32];
    int n = 0;
    // "-- my game" shows as "my game". The limit of 31 leaves the last byte of text for the
    // terminator.
    while (n < 31 && line[n] && line[n] != '\n') {
        text[n] = line[n];
        n++;
    }
    text[n] = 0;
    vorn_draw_text_ex(bitmap, text, (font_pod *)pstate.font_pod, x, y, VORN_TEXT_COL, 0xFFFFF8F0u);
}

void draw_cart_comment(vorn_bitmap *bitmap, const char *text, int x, int y) { title_line(bitmap, text, x, y); }

int save_zento_cart_png(zento_cart *cart, const char *path) {
    uint8_t *data = (uint8_t *)vorn_malloc(CART_32K_SIZE + 8);
    if (!data) return 1;
    memset(data, 0, CART_32K_SIZE + 8);
    // Code that does not fit even when packed ends the save here, before any file is written.
    if (save_zento_cart_32k(cart, data)) {
        vorn_free(data);
        return 1;
    }
    // The loader reads this byte back as the cart's version; it does not use the four that follow.
    data[CART_32K_SIZE] = PNG_CART_VERSION;
    data[CART_32K_SIZE + 1] = 0;
    data[CART_32K_SIZE + 2] = 1;
    data[CART_32K_SIZE + 3] = 17;
    data[CART_32K_SIZE + 4] = (uint8_t)get_platform_char();

    vorn_bitmap *picture = vorn_create_bitmap(PNG_CART_WIDTH, PNG_CART_HEIGHT, 32);
    if (!picture) {
        vorn_free(data);
        return 1;
    }
    // The template is optional: without it the rest is still drawn and the cart data is saved all
    // the same. It is not destroyed here, unlike picture.
    vorn_bitmap *tmpl = pstate.gfx_pod ? (vorn_bitmap *)cpod_get_item(pstate.gfx_pod, 145, CPOD_BITMAP) : nullptr;
    if (tmpl && tmpl->depth == 32) vorn_blit(tmpl, picture, 0, 0, 0, 0, PNG_CART_WIDTH, PNG_CART_HEIGHT);
    if (cart->label && cart->label->depth == 8 && vorn_palette) {
        // The label goes at column 16, row 24, cut to 128 by 128; a smaller one covers only its
        // own area.
        for (int y = 0; y < 128 && y < cart->label->height; y++) {
            uint32_t *dst = (uint32_t *)picture->rows[24 + y] + 16;
            for (int x = 0; x < 128 && x < cart->label->width; x++) {
                const uint8_t *c = vorn_palette + cart->label->rows[y][x] * 3;
                dst[x] = 0xFF000000u | c[0] << 16 | c[1] << 8 | c[2];
            }
        }
    }
    const char *code = cart->code ? cart->code : "";
    title_line(picture, code, 18, 167);
    const char *nl = strchr(code, '\n');
    if (nl) title_line(picture, nl + 1, 18, 175);
    vorn_draw_text_ex(picture, "zento cartridge", (font_pod *)pstate.font_pod, 18, 187, VORN_TEXT_COL, 0xFFA0A0A0u);

    // This must come after all drawing, since anything drawn later would overwrite the hidden
    // bits.
    for (int i = 0; i < PNG_CART_WIDTH * PNG_CART_HEIGHT; i++) {
        uint32_t *p = (uint32_t *)picture->rows[i / PNG_CART_WIDTH] + i % PNG_CART_WIDTH;
        // Clears the two low bits of each channel, also in pixels past the data. A channel changes
        // by at most 3 of 255, so the picture looks nearly the same.
        uint32_t v = *p & 0xFCFCFCFCu;
        if (i < PNG_CART_DATA_SIZE) {
            uint32_t d = data[i];
            // The reverse of png_cart_read_bytes: 108 splits into 1, 2, 3 and 0 for alpha, red,
            // green and blue. Both must keep the same order.
            v |= (d >> 6 & 3) << 24 | (d >> 4 & 3) << 16 | (d >> 2 & 3) << 8 | (d & 3);
        }
        *p = v;
    }
    int result = vorn_save_png(path, picture) ? 1 : 0;
    vorn_destroy_bitmap(picture);
    vorn_free(data);
    return result;
}
