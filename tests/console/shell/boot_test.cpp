// Boot animation, the head cart from the data pod, the reset glitch and the
// screen turned into the displayed picture.
#include "console/carts/image32k.h"
#include "console/carts/cart_files.h"
#include "console/carts/cstore.h"
#include "console/machine/memory_map.h"
#include "framework/random.h"
#include "sound/sound.h"
#include "tests/console/shell/shell_fixture.h"

using namespace shell_test;

namespace {

// Runs the boot animation frame by frame and checks what it draws, prints, plays and queues, along
// with the draw modes, the mounting of embedded carts and the reset glitch. The observer copies
// printed text into one file-wide list; the fixture empties that list and installs the observer
// before each test and removes it afterwards. run_boot_frames stands in for the update pass: it
// calls move_boot and then advances the frame counter that the animation is timed by. Tests that
// skip the animation call boot_embedded_cart, apply_draw_mode or update_reset_glitch directly.
std::vector<std::string> printed;
void observe(const char *text, int) { printed.push_back(text); }

class Boot : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        printed.clear();
        zento_set_print_observer(observe);
    }
    void TearDown() override {
        // The observer is one global hook, so it comes out here; left in, it would go on filling
        // the list after this fixture is gone.
        zento_set_print_observer(nullptr);
        vorn_stop_all_sounds();
        ShellTest::TearDown();
    }
    // Runs the boot animation's frames as the update pass does.
    void run_boot_frames(int frames) {
        // The loop also ends when the boot mode is left, so a caller may ask for more frames than
        // remain and the counter stops one past the frame that ended the boot.
        for (int i = 0; i < frames && pstate.machine_mode == ZENTO_MODE_BOOT; i++) {
            move_boot();
            pstate.frame_counter++;
        }
    }
    bool was_printed(const std::string &s) {
        for (auto &p : printed)
            if (p == s) return true;
        return false;
    }
};

// Both factors are odd, so stepping along a row or a column meets all 16 colours before repeating,
// and a small shift or stretch shows up. For example (1,0) is 7, (0,1) is 13 and (3,0) is 21 & 15
// = 5.
void pattern(vorn_bitmap *b) {
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) b->rows[y][x] = (uint8_t)((x * 7 + y * 13) & 15);
}

TEST_F(Boot, ScreenModesStretchAndMirror) {
    vorn_bitmap *src = vorn_create_bitmap(128, 128, 8);
    vorn_bitmap *d = vorn_create_bitmap(128, 128, 8);
    pattern(src);
    struct {
        int mode;
        // Each pair maps a destination coordinate back to the source coordinate it shows: mode 1
        // takes x = 101 from 50, mode 5 takes x = 100 from 27.
        int (*sx)(int x), (*sy)(int y);
    } cases[] = {
        {0, [](int x) { return x; }, [](int y) { return y; }},
        {4, [](int x) { return x; }, [](int y) { return y; }},
        {1, [](int x) { return x / 2; }, [](int y) { return y; }},
        {2, [](int x) { return x; }, [](int y) { return y / 2; }},
        {3, [](int x) { return x / 2; }, [](int y) { return y / 2; }},
        {5, [](int x) { return x < 64 ? x : 127 - x; }, [](int y) { return y; }},
        {6, [](int x) { return x; }, [](int y) { return y < 64 ? y : 127 - y; }},
        {7, [](int x) { return x < 64 ? x : 127 - x; }, [](int y) { return y < 64 ? y : 127 - y; }},
    };
    for (auto &c : cases) {
        // apply_draw_mode changes the bitmap in place, so each case starts from a fresh copy;
        // otherwise one mode would be applied on top of the last.
        vorn_blit(src, d, 0, 0, 0, 0, 128, 128);
        apply_draw_mode(d, c.mode);
        int bad = 0;
        // Mismatches are summed so that a broken mode gives one failure with a count, not up to
        // 16384 of them.
        for (int y = 0; y < 128; y++)
            for (int x = 0; x < 128; x++) bad += d->rows[y][x] != src->rows[c.sy(y)][c.sx(x)];
        EXPECT_EQ(bad, 0) << "mode " << c.mode;
    }
    vorn_destroy_bitmap(src);
    vorn_destroy_bitmap(d);
}

TEST_F(Boot, DisplayGoesThroughTheScreenPaletteAndMode) {
    pattern(pstate.screen);
    pstate.machine_mode = ZENTO_MODE_RUNNING;
    pstate.cart_program_running = 1;
    zento_poke(&pstate, pstate.live_cart, 0x5F10, 0x8C);  // colour 0 shows 12, asks for bank 2
    zento_poke(&pstate, pstate.live_cart, 0x5F2C, 3);
    blit_zento_back_page_to_zento_screen();
    // The blit writes the cleaned value back to memory: 0x8C loses bit 7 and reads 0x0C, which is
    // 12.
    EXPECT_EQ(zento_peek(&pstate, pstate.live_cart, 0x5F10), 12) << "without the access code bit 7 goes";
    // Mode 3: the top-left quarter fills the picture.
    for (int y = 0; y < 128; y += 5)
        for (int x = 0; x < 128; x += 3) {
            // Display pixel (99,95) comes from screen pixel (49,47). Only colour 0 was remapped,
            // so the other colours pass unchanged. The odd loop steps reach both even and odd
            // coordinates.
            int p = pstate.screen->rows[y / 2][x / 2];
            ASSERT_EQ(pstate.display->rows[y][x], p == 0 ? 12 : p) << x << "," << y;
        }
    // With the access code the second bank stays.
    for (int i = 0; i < 4; i++) zento_poke(&pstate, pstate.live_cart, 0x5F60 + i, zento_hidden_display_code[i]);
    zento_poke(&pstate, pstate.live_cart, 0x5F11, 0x8C);
    // Mode 0 lines screen and display up pixel for pixel, which the count below relies on.
    zento_poke(&pstate, pstate.live_cart, 0x5F2C, 0);
    blit_zento_back_page_to_zento_screen();
    EXPECT_EQ(zento_peek(&pstate, pstate.live_cart, 0x5F11), 0x8C);
    EXPECT_EQ(pstate.draw_state.hidden_display, 1);
    int seen = 0;
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++)
            if (pstate.screen->rows[y][x] == 1) seen += pstate.display->rows[y][x] == 140;
    // The pattern does hold colour 1, for instance at (7,0) where 49 & 15 = 1. With bit 7 kept,
    // that colour shows as 128 + 12 = 140.
    EXPECT_GT(seen, 0);
    // Outside a running cart the mode is not applied.
    pstate.machine_mode = ZENTO_MODE_CONSOLE;
    zento_poke(&pstate, pstate.live_cart, 0x5F2C, 3);
    blit_zento_back_page_to_zento_screen();
    // The pixel is picked to tell the two cases apart: (100,100) holds colour 0, while mode 3
    // would have taken (50,50), which holds colour 8.
    EXPECT_EQ(pstate.display->rows[100][100], pstate.draw_state.screen_pal[pstate.screen->rows[100][100]]);
}

TEST_F(Boot, AnimationEndsInTheHeadCartWithTheBootSound) {
    require_pod();
    boot_init();
    EXPECT_EQ(pstate.machine_mode, ZENTO_MODE_BOOT);
    // The counter rises by one a frame, so the nth move_boot sees n - 16, and the animation step
    // is the counter less 10: step 30 at counter 40, step 80 at counter 90.
    EXPECT_EQ(pstate.frame_counter, -15);
    EXPECT_EQ(pitem->gfx->rows[2][2], 7) << "the x in the loaded cart's sprite sheet";
    EXPECT_EQ(pitem->gfx->rows[5][2], 7);

    // Step 30 (frame counter 40, the 56th frame) plays the boot cart's sound
    // effect 0.
    run_boot_frames(55);
    EXPECT_FALSE(vorn_sfx_is_playing(&pstate.boot_cart->sfx[0]));
    run_boot_frames(1);
    ASSERT_NE(pstate.boot_cart, nullptr);
    EXPECT_TRUE(vorn_sfx_is_playing(&pstate.boot_cart->sfx[0]));
    vorn_bitmap *logo = (vorn_bitmap *)cpod_get_item(pstate.gfx_pod, 2, CPOD_BITMAP);
    ASSERT_NE(logo, nullptr);
    int same = 0;
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 40; x++) same += pstate.screen->rows[1 + y][1 + x] == logo->rows[y][x];
    EXPECT_EQ(same, 400) << "the logo at (1,1)";

    // A hundred is only an upper bound. The counter stands at 41 here, so 50 more frames reach 90,
    // the mode changes and the loop stops with 91.
    run_boot_frames(100);
    EXPECT_TRUE(was_printed("zento " ZENTO_VERSION_TEXT));
    EXPECT_TRUE(was_printed("booting cartridge.."));
    EXPECT_EQ(pstate.machine_mode, ZENTO_MODE_CONSOLE);
    // The boot does not run the cart itself; it leaves a run command pending.
    EXPECT_EQ(pstate.pending_command, ZENTO_CMD_RUN);
    EXPECT_EQ(pstate.frame_counter, 91) << "the head cart is started on step 80 (frame counter 90)";

    // The loaded cart is the head cart as its text source reads.
    zento_cart *src = vorn_load_zento_cart((std::string(ZN_SOURCE_DIR) + "/data/carts/head.zn").c_str());
    ASSERT_NE(src, nullptr);
    EXPECT_STREQ(pitem->code, src->code);
    int diff = 0;
    for (int a = 0; a < 0x4300; a++) {
        int d = zento_peek(nullptr, pitem, a) != zento_peek(nullptr, src, a);
        diff += d;
    }
    EXPECT_EQ(diff, 0) << "the pod's 32 KB image holds the text cart's memory";
    EXPECT_EQ(pitem->version, 14);
    vorn_destroy_zento_cart(src);
    EXPECT_NE(get_embedded_cart_hash_for_filename("head.zn"), nullptr) << "mounted as an embedded cart";
    // Mounted carts are looked up by name alone, in a list shared by the whole program, so it is
    // emptied before other tests run.
    clear_embedded_carts();
}

TEST_F(Boot, MissingHeadCartLeavesTheBootScreen) {
    require_pod();
    // Slot 3 is where the head cart lies in the data pod.
    cpod_delete_item(pstate.data_pod, 3);
    boot_init();
    // The head cart would start on the 106th frame, so 200 frames go well past that point and the
    // mode still has to be the boot mode.
    run_boot_frames(200);
    EXPECT_TRUE(was_printed("head cart not found\n"));
    EXPECT_EQ(pstate.machine_mode, ZENTO_MODE_BOOT);
    EXPECT_EQ(pstate.pending_command, ZENTO_CMD_NONE);
}

// Only items that are 32 KB cart images are mounted: the demo and preload
// pods (items named "manifest.txt") are no carts, and a cart that loads such
// a name must not run pod bytes as code.
TEST_F(Boot, OnlyCartImagesAreMountedAsEmbeddedCarts) {
    require_pod();
    boot_embedded_cart();
    cpod *pod = pstate.data_pod;
    int pods = 0;
    // The scan starts at the head cart's own slot; it does not load as a pod and so drops out
    // below.
    for (int slot = 3; slot < pod->capacity; slot++) {
        vorn_file *f = (vorn_file *)cpod_get_item(pod, slot, CPOD_FILE);
        if (!f || !f->name[0]) continue;
        // Reading starts at the item's current position, which earlier use may have moved.
        f->pos = 0;
        cpod *inner = vorn_load_pod_from_file_item(f);
        if (!inner) continue;
        // The inner pod was loaded only to classify the item. The item itself stays with the data
        // pod, so its name can still be used.
        vorn_destroy_pod(inner);
        pods++;
        EXPECT_EQ(get_embedded_cart_hash_for_filename(f->name), nullptr) << "item " << slot << ": " << f->name;
    }
    // Without this the loop could find no pods at all and the test would pass having checked
    // nothing.
    EXPECT_GE(pods, 2) << "the demo and preload pods";
    EXPECT_EQ(get_embedded_cart_hash_for_filename("manifest.txt"), nullptr);
    EXPECT_EQ(vorn_fopen_vdisk("manifest.txt", "rb"), nullptr);
    // The head cart is on the in-memory files, whatever the working folder
    // holds (a file named head.zn there would load by that name instead).
    vorn_file *head = vorn_fopen_vdisk("head.zn", "rb");
    ASSERT_NE(head, nullptr) << "the head cart is mounted";
    EXPECT_NE(get_embedded_cart_hash_for_filename("head.zn"), nullptr);
    zento_cart *cart = vorn_load_zento_cart_from_file(head);
    ASSERT_NE(cart, nullptr);
    EXPECT_NE(std::string(cart->code).find("the head cart"), std::string::npos);
    vorn_destroy_zento_cart(cart);
    EXPECT_EQ(load_working_cart("manifest.txt"), 1);
    clear_embedded_carts();
}

TEST_F(Boot, ShortItemIsNoHeadCart) {
    require_pod();
    vorn_file *head = (vorn_file *)cpod_get_item(pstate.data_pod, 3, CPOD_FILE);
    ASSERT_NE(head, nullptr);
    ASSERT_EQ(head->length, 0x8000);
    // Only the recorded length changes; the bytes stay where they are. The assertion above makes
    // sure that the value put back at the end is the one that was there.
    head->length = 100;  // never read past an item's end
    boot_embedded_cart();
    EXPECT_TRUE(was_printed("head cart not found\n"));
    head->length = 0x8000;
}

TEST_F(Boot, ResetGlitchCorruptsAtOnceAndRerunsThreeFramesLater) {
    // A fixed seed makes the glitch hit the same places on each run.
    vorn_srand(1234);
    for (int a = 0; a < 0x8000; a++) zento_poke(&pstate, pstate.live_cart, a, 0);
    zento_poke(&pstate, pstate.live_cart, 0x5F2E, 0x55);
    snprintf(pstate.run_param, sizeof pstate.run_param, "level=3");
    std::vector<int> before(0x8000);
    // The snapshot is read back from memory, not assumed to be zero, so a poke that stores
    // something else is not counted as glitch damage.
    for (int a = 0; a < 0x8000; a++) before[a] = zento_peek(&pstate, pstate.live_cart, a);

    update_reset_glitch();
    EXPECT_EQ(pstate.reset_glitch_step, 0) << "step 0 does nothing";
    // Starting from step 1 it takes four calls: the first corrupts memory, the next two leave the
    // command alone, and the fourth queues the run and returns the step to 0.
    pstate.reset_glitch_step = 1;
    update_reset_glitch();
    int changed = 0;
    for (int a = 0; a < 0x8000; a++) changed += zento_peek(&pstate, pstate.live_cart, a) != before[a];
    EXPECT_GT(changed, 0);
    EXPECT_EQ(zento_peek(&pstate, pstate.live_cart, 0x5F2E), 0x55) << "0x5F2E is put back";
    EXPECT_EQ(pstate.pending_command, ZENTO_CMD_NONE);
    update_reset_glitch();
    update_reset_glitch();
    EXPECT_EQ(pstate.pending_command, ZENTO_CMD_NONE);
    update_reset_glitch();
    EXPECT_EQ(pstate.pending_command, ZENTO_CMD_RUN);
    EXPECT_EQ(pstate.reset_glitch_step, 0);
    // The run parameter is carried over, so the cart restarts with the same one.
    EXPECT_STREQ(pstate.next_run_param, "level=3");
}

TEST_F(Boot, GlitchLeavesSaveDataAndErrorsAlone) {
    pstate.save_data[3] = 0x1234;
    pstate.reset_glitch_step = 1;
    app.glitch_test_counter = 1;
    app.glitch_count = 200;  // n = 400: thousands of writes everywhere
    vorn_srand(99);
    // One call only corrupts; the queued rerun comes three calls later and so cannot be the source
    // of a pending command here.
    update_reset_glitch();
    EXPECT_EQ(pstate.save_data[3], 0x1234);
    EXPECT_EQ(pstate.pending_command, ZENTO_CMD_NONE) << "out-of-range copies raise no error";
}

}  // namespace
