// Lister requests, list images, cart addresses and downloads (from a
// loopback web server the test starts, and from file:// addresses).
#include "console/carts/cart_types.h"
#include "tests/console/browser/browser_fixture.h"
#include "tests/console/memory_bound.h"
#include "tests/tools_required.h"

using namespace browser_test;

namespace {

class KurioLister : public BrowserTest {};

TEST_F(KurioLister, RequestAndCartAddresses) {
    EXPECT_STREQ(get_lister_url("cat=7&sub=2", 0),
                 "https://carts.zento.example/bbs/cpost_lister3.php?max=32&start_index=0&cat=7&sub=2&version=000111dx");
    EXPECT_STREQ(
        get_lister_url("cat=7&sub=3", 32),
        "https://carts.zento.example/bbs/cpost_lister3.php?max=32&start_index=32&cat=7&sub=3&version=000111dx");
    EXPECT_STREQ(get_bbs_cart_url("1234567"), "https://carts.zento.example/bbs/cposts/123/1234567.zn.png");
    EXPECT_STREQ(get_bbs_cart_url("abc_1"), "https://carts.zento.example/bbs/cposts/ab/abc_1.zn.png");
    EXPECT_STREQ(get_bbs_thread_url("abc_1"), "https://carts.zento.example/bbs/?pid=abc_1");
    EXPECT_EQ(std::string(get_bbs_cart_filename("1234567")), home("bbs/123/1234567.zn.png"));
    EXPECT_EQ(std::string(get_bbs_cart_filename("abc_1")), home("bbs/carts/abc_1.zn.png"));
    EXPECT_TRUE(file_exists(home("bbs/123")));
    EXPECT_TRUE(file_exists(home("bbs/carts")));
}

TEST_F(KurioLister, ServerAddressIsASetting) {
    EXPECT_EQ(kurio_load_config_line("kurio_server http://127.0.0.1:8000/"), 1);
    EXPECT_STREQ(kurio_server, "http://127.0.0.1:8000");
    EXPECT_STREQ(get_bbs_cart_url("ab"), "http://127.0.0.1:8000/bbs/cposts/ab/ab.zn.png");
    // Values that are not a plain http(s) address are read and ignored.
    for (const char *bad : {"kurio_server file:///etc", "kurio_server -o/tmp/x", "kurio_server http://a b",
                            "kurio_server https://x/?q=1&y", "kurio_server "}) {
        EXPECT_EQ(kurio_load_config_line(bad), 1) << bad;
        EXPECT_STREQ(kurio_server, "http://127.0.0.1:8000") << bad;
    }
    EXPECT_EQ(kurio_load_config_line("kurio_serverx http://a"), 0);
    EXPECT_EQ(kurio_load_config_line("root_path /x"), 0);

    cbuffer *out = vorn_create_buffer(64);
    kurio_save_config(out);
    std::string text((const char *)out->data, (size_t)out->length);
    vorn_destroy_buffer(out);
    EXPECT_NE(text.find("\nkurio_server http://127.0.0.1:8000\n"), std::string::npos) << text;
}

TEST_F(KurioLister, HostileIdsNameNoAddressAndNoFile) {
    for (const char *id :
         {"", "a", "..", "../x", "a/b", "ab/../../x", "AB", "a b", "%2e%2e", "ab\\cd", "-oab",
          "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "1234567890123456789012"}) {
        EXPECT_STREQ(get_bbs_cart_url(id), "") << id;
        EXPECT_STREQ(get_bbs_cart_filename(id), "") << id;
        EXPECT_STREQ(get_bbs_thread_url(id), "") << id;
        char label[1024];
        get_label_filename(id, label, sizeof label);
        EXPECT_STREQ(label, "") << id;
        download_bbs_cart(id);
        EXPECT_EQ(app.download_state, ZENTO_DL_IDLE) << id;
        EXPECT_STREQ(app.message_text, "download failed") << id;
        app.message_text[0] = 0;
    }
    download_bbs_cart(nullptr);
    EXPECT_STREQ(app.message_text, "download failed");
}

TEST_F(KurioLister, FullPageGetsHeaderAndLoadMore) {
    kurio_init();
    kurio_list_state *l = find_kurio_list("new");
    ASSERT_NE(l, nullptr);
    std::string page = dir + "/page.png";
    auto slots = numbered_slots(32);
    slots[3] = {"103 0 9", "  Spaced|Title  ", "Big Name!", "", "0"};  // lid from the id, mid "0"
    ASSERT_TRUE(write_list_image(page, slots));
    ASSERT_EQ(populate_kurio_list_from_png_file(l, page.c_str(), 0), 0);
    ASSERT_EQ(l->count, 34);
    EXPECT_STREQ(l->items[0].title, "[update]");
    EXPECT_EQ(l->items[0].kind, KURIO_KIND_UPDATE);
    EXPECT_EQ(l->default_cursor, 1);
    EXPECT_STREQ(l->items[1].title, "cart 100");
    EXPECT_STREQ(l->items[1].author, "maker");
    EXPECT_STREQ(l->items[1].lid, "cart_100");
    EXPECT_STREQ(l->items[1].mid, "5100");  // empty mid: the second number
    EXPECT_EQ(l->items[1].catsub, 2);
    EXPECT_EQ(l->items[1].kind, KURIO_KIND_CART);
    EXPECT_STREQ(l->items[4].title, "  spaced_title");
    EXPECT_STREQ(l->items[4].author, "big_name_");
    EXPECT_STREQ(l->items[4].lid, "103");
    EXPECT_EQ(l->items[4].catsub, 9);
    EXPECT_STREQ(l->items[33].title, "[load more]");
    EXPECT_EQ(l->items[33].kind, KURIO_KIND_MORE);
    // Each label is its slot's picture through the palette.
    for (int i : {1, 2, 9, 32}) {
        ASSERT_NE(l->items[i].label, nullptr);
        EXPECT_EQ(l->items[i].label->rows[64][64], (i - 1) % 15 + 1) << i;
    }

    // A further page replaces "[load more]" and, short of 32, ends the list.
    std::string more = dir + "/more.png";
    ASSERT_TRUE(write_list_image(more, numbered_slots(5, 200)));
    ASSERT_EQ(populate_kurio_list_from_png_file(l, more.c_str(), 1), 0);
    ASSERT_EQ(l->count, 38);
    EXPECT_STREQ(l->items[33].title, "cart 200");
    EXPECT_STREQ(l->items[37].title, "cart 204");
}

TEST_F(KurioLister, GapsShortPagesAndBadImages) {
    kurio_init();
    kurio_list_state *l = find_kurio_list("top");
    std::string page = dir + "/page.png";
    auto slots = numbered_slots(32);
    slots[5].head = "0 0 0";  // empty slot; slot 6 is still read
    ASSERT_TRUE(write_list_image(page, slots));
    ASSERT_EQ(populate_kurio_list_from_png_file(l, page.c_str(), 0), 0);
    ASSERT_EQ(l->count, 32);  // header + 31, no "[load more]"
    EXPECT_STREQ(l->items[6].title, "cart 106");
    EXPECT_NE(l->items[31].kind, KURIO_KIND_MORE);

    // Unreadable: a list with entries keeps them.
    write_text(dir + "/junk.png", "not a png");
    EXPECT_EQ(populate_kurio_list_from_png_file(l, (dir + "/junk.png").c_str(), 0), 1);
    EXPECT_EQ(l->count, 32);
    EXPECT_EQ(populate_kurio_list_from_png_file(l, (dir + "/missing.png").c_str(), 0), 1);
    EXPECT_EQ(l->count, 32);

    // Wrong size: a first page leaves the header alone.
    std::string small = dir + "/small.png";
    ASSERT_TRUE(write_list_image(small, {}, 1024, 543));
    EXPECT_EQ(populate_kurio_list_from_png_file(l, small.c_str(), 0), 2);
    ASSERT_EQ(l->count, 1);
    EXPECT_STREQ(l->items[0].title, "[update]");

    // The search list's header is "[search]".
    kurio_list_state *s = find_kurio_list("search");
    EXPECT_EQ(populate_kurio_list_from_png_file(s, small.c_str(), 0), 2);
    ASSERT_EQ(s->count, 1);
    EXPECT_STREQ(s->items[0].title, "[search]");
    EXPECT_EQ(s->items[0].kind, KURIO_KIND_SEARCH);
}

// A list picture, a cached cart and a label file that claim 8192 x 8192
// pixels (256 MiB once decoded) are judged by their headers, within a 16 MiB
// bound: the list is left with its header, the download check and the label
// refuse them.
TEST_F(KurioLister, HugePicturesAreRefusedWithoutDecoding) {
    kurio_init();
    std::string list = dir + "/huge.pip.png", cart = dir + "/huge.zn.png";
    ASSERT_TRUE(write_huge_png(list, 8192, 8192));
    ASSERT_TRUE(write_huge_png(cart, 8192, 8192));
    kurio_list_state *l = find_kurio_list("new");
    EXPECT_TRUE(within_memory_bound(
        16 << 20, [&] { return populate_kurio_list_from_png_file(l, list.c_str(), 0) == 2 && l->count == 1; }));
    for (const std::string &p : {list, cart})
        EXPECT_TRUE(within_memory_bound(16 << 20, [&] { return check_bbs_file_ok(p.c_str()) == 0; })) << p;
    EXPECT_TRUE(within_memory_bound(16 << 20, [&] { return create_label_from_file(cart.c_str()) == nullptr; }));
}

// A download must decode as a picture: a header of a small size followed by
// junk is no finished download. A small picture that decodes passes, of
// whatever size; its reader judges the size.
TEST_F(KurioLister, DownloadCheckDecodesThePicture) {
    unsigned char *png = nullptr;
    size_t size = 0;
    std::vector<unsigned char> rgba(64 * 64 * 4, 0x80);
    ASSERT_EQ(lodepng_encode32(&png, &size, rgba.data(), 64, 64), 0u);
    std::string header((const char *)png, 33);  // the signature and the 64 x 64 header
    free(png);
    for (const char *name : {"broken.pip.png", "broken.zn.png"}) {
        std::string p = dir + "/" + name;
        write_text(p, header + std::string(4000, 'j'));
        EXPECT_EQ(check_bbs_file_ok(p.c_str()), 0) << name;
    }
    for (const char *name : {"small.pip.png", "small.zn.png"}) {
        std::string p = dir + "/" + name;
        ASSERT_EQ(lodepng_encode32_file(p.c_str(), rgba.data(), 64, 64), 0u);
        EXPECT_EQ(check_bbs_file_ok(p.c_str()), 1) << name;
    }
    std::string page = dir + "/page.pip.png";
    ASSERT_TRUE(write_list_image(page, numbered_slots(2)));
    EXPECT_EQ(check_bbs_file_ok(page.c_str()), 1);
}

// Pictures whose data inflates to 1 GiB, put in the download cache: the
// check refuses a fresh one, and a start of the browser, which reads every
// cached list page, stays within a small bound and leaves each list with its
// header alone.
TEST_F(KurioLister, PictureBombsInTheCacheCostLittle) {
    mkdir(home("bbs").c_str(), 0755);
    const char *lists[] = {"new", "top", "wip", "collab", "jam", "search"};
    for (const char *name : lists) {
        char rel[64];
        snprintf(rel, sizeof rel, "bbs/%s.pip.png", name);
        ASSERT_TRUE(write_inflate_bomb_png(home(rel), 1024, 544, 1ull << 30)) << name;
    }
    std::string cart = get_bbs_cart_filename("bomb_1");
    ASSERT_TRUE(write_inflate_bomb_png(cart, 160, 205, 1ull << 30));
    EXPECT_TRUE(
        within_memory_bound(150 << 20, [&] { return check_bbs_file_ok(home("bbs/new.pip.png").c_str()) == 0; }));
    EXPECT_TRUE(within_memory_bound(150 << 20, [&] { return check_bbs_file_ok(cart.c_str()) == 0; }));
    EXPECT_TRUE(within_memory_bound(150 << 20, [&] { return create_label_from_cart_lid("bomb_1") == nullptr; }));
    EXPECT_TRUE(within_memory_bound(150 << 20, [&] {
        kurio_init();
        for (int i = 2; i < kurio_lists; i++)
            if (kurio_list[i].count > 1) return false;
        return true;
    }));
}

TEST_F(KurioLister, TextLinesStopAt128Pixels) {
    uint32_t px[200];
    for (int i = 0; i < 200; i++) px[i] = (uint32_t)'q' << 8;
    char out[300];
    get_string_from_rgb(px, out, sizeof out);
    EXPECT_EQ(strlen(out), 128u);
    char small[8];
    get_string_from_rgb(px, small, sizeof small);
    EXPECT_STREQ(small, "qqqqqqq");
}

TEST_F(KurioLister, TimeoutAndBusyTransfers) {
    // A transfer that never answers: the poll gives up after the timeout.
    app.download_state = ZENTO_DL_RUNNING;
    app.download_start_ms = (int)fake_now;
    snprintf(app.download_url, sizeof app.download_url, "%s", "http://x/keep");
    download_list("new", "cat=7&sub=2", 0);  // busy: does nothing
    download_bbs_cart("abc_1");
    EXPECT_STREQ(app.download_url, "http://x/keep");
    fake_now += cconfig.timeout * 1000 + 1;
    update_kurio_download();
    EXPECT_EQ(app.download_state, ZENTO_DL_IDLE);
    EXPECT_STREQ(app.message_text, "timeout");
}

TEST_F(KurioLister, FileAddressDownloadFillsTheListAndTheCache) {
    kurio_init();
    list_index = 2;
    std::string served = dir + "/served";
    mkdir(served.c_str(), 0755);
    mkdir((served + "/bbs").c_str(), 0755);
    // curl drops the query of a file:// address: the lister "script" is the image.
    ASSERT_TRUE(write_list_image(served + "/bbs/cpost_lister3.php", numbered_slots(3)));
    snprintf(kurio_server, sizeof kurio_server, "file://%s", served.c_str());
    download_list("new", kurio_list[2].request, 0);
    ASSERT_EQ(app.download_state, ZENTO_DL_RUNNING);
    ASSERT_TRUE(wait_for_worker());
    update_kurio_download();  // too early: nothing is taken yet
    EXPECT_NE(app.download_state, ZENTO_DL_IDLE);
    poll_after_wait();
    EXPECT_EQ(app.download_state, ZENTO_DL_IDLE);
    ASSERT_EQ(kurio_list[2].count, 4) << app.message_text;
    EXPECT_STREQ(kurio_list[2].items[3].title, "cart 102");
    EXPECT_EQ(kurio_list[2].cursor, 1);
    EXPECT_TRUE(file_exists(home("bbs/new.pip.png")));

    // The cached first page is what the next start reads.
    kurio_free_lists();
    kurio_init();
    EXPECT_EQ(kurio_list[2].count, 4);
}

class KurioDownloads : public BrowserTest {
  protected:
    loopback_server server;
    std::string served;

    void SetUp() override {
        BrowserTest::SetUp();
        if (!loopback_server::have_python()) ZN_MISSING_TOOL("python3 is not installed");
        served = dir + "/served";
        mkdir(served.c_str(), 0755);
        for (const char *d : {"/bbs", "/bbs/cposts", "/bbs/cposts/ab", "/bbs/cposts/0"})
            mkdir((served + d).c_str(), 0755);
        if (!server.start(served)) ZN_MISSING_TOOL("the loopback server did not start");
        snprintf(kurio_server, sizeof kurio_server, "%s", server.address().c_str());
        kurio_init();
    }
    void TearDown() override {
        server.stop();
        BrowserTest::TearDown();
    }
};

TEST_F(KurioDownloads, ListerPageOverHttp) {
    ASSERT_TRUE(write_list_image(served + "/bbs/cpost_lister3.php", numbered_slots(32)));
    list_index = 4;
    download_list("wip", kurio_list[4].request, 0);
    ASSERT_TRUE(wait_for_worker());
    poll_after_wait();
    ASSERT_EQ(kurio_list[4].count, 34) << app.message_text;

    // "[load more]" asks for the next page and appends it.
    ASSERT_TRUE(write_list_image(served + "/bbs/cpost_lister3.php", numbered_slots(2, 500)));
    kurio_list[4].cursor = 33;
    action_current_kurio_item();
    EXPECT_NE(std::string(app.download_url).find("start_index=32&cat=7&sub=3&"), std::string::npos) << app.download_url;
    EXPECT_EQ(std::string(app.download_path), home("bbs/temp_wip__.pip.png"));
    ASSERT_TRUE(wait_for_worker());
    poll_after_wait();
    ASSERT_EQ(kurio_list[4].count, 35);
    EXPECT_STREQ(kurio_list[4].items[34].title, "cart 501");
}

TEST_F(KurioDownloads, CartDownloadGoesThroughTheCartLoader) {
    require_pod();  // the PNG cart picture comes from the system graphics
    zento_cart *c = vorn_load_zento_cart((std::string(ZN_SOURCE_DIR) + "/tests/carts/returns.zn").c_str());
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(save_zento_cart_png(c, (served + "/bbs/cposts/ab/abc_1.zn.png").c_str()), 0);
    std::string code = c->code ? c->code : "";
    vorn_destroy_zento_cart(c);

    download_bbs_cart("abc_1");
    ASSERT_TRUE(wait_for_worker());
    poll_after_wait();
    EXPECT_EQ(cart_launch_t, 1) << app.message_text;
    ASSERT_NE(pitem, nullptr);
    EXPECT_STREQ(pitem->code, code.c_str());
    EXPECT_TRUE(file_exists(get_bbs_cart_filename("abc_1")));
}

TEST_F(KurioDownloads, FailedDownloadsLeaveNoFile) {
    // Missing on the server (404).
    download_bbs_cart("zz_missing");
    ASSERT_TRUE(wait_for_worker());
    EXPECT_EQ(app.download_state, ZENTO_DL_FAILED);
    poll_after_wait();
    EXPECT_STREQ(app.message_text, "could not connect to bbs.");
    EXPECT_FALSE(file_exists(get_bbs_cart_filename("zz_missing")));

    // Served, but not a PNG: refused by the worker and removed.
    write_text(served + "/bbs/cposts/ab/ab_junk.zn.png", "<html>not a cart</html>");
    download_bbs_cart("ab_junk");
    ASSERT_TRUE(wait_for_worker());
    EXPECT_EQ(app.download_state, ZENTO_DL_FAILED);
    poll_after_wait();
    EXPECT_FALSE(file_exists(get_bbs_cart_filename("ab_junk")));
    EXPECT_EQ(cart_launch_t, 0);

    // A PNG that is not a cart: downloaded, then refused by the cart loader.
    ASSERT_TRUE(write_list_image(served + "/bbs/cposts/0/1234.zn.png", {}, 1024, 544));
    download_bbs_cart("1234");
    ASSERT_TRUE(wait_for_worker());
    poll_after_wait();
    EXPECT_EQ(cart_launch_t, 0);
    EXPECT_STREQ(app.message_text, "could not load");

    // An old cached list survives a failed refresh.
    ASSERT_TRUE(write_list_image(home("bbs/jam.pip.png"), numbered_slots(2)));
    download_list("jam", "cat=7&sub=8", 0);  // no lister on this server
    ASSERT_TRUE(wait_for_worker());
    poll_after_wait();
    EXPECT_TRUE(file_exists(home("bbs/jam.pip.png")));
    EXPECT_FALSE(file_exists(home("bbs/temp_jam.pip.png")));
}

TEST_F(KurioDownloads, CancelledTransferIsNeverTaken) {
    ASSERT_TRUE(write_list_image(served + "/bbs/cpost_lister3.php", numbered_slots(3)));
    kurio_list_state *l = find_kurio_list("collab");
    int before = l->count;
    download_list("collab", l->request, 0);
    cancel_download("download cancelled");
    EXPECT_EQ(app.download_state, ZENTO_DL_IDLE);
    EXPECT_STREQ(app.message_text, "download cancelled");
    // The stale worker finishes on its own and must not hand over a result.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(app.download_state, ZENTO_DL_IDLE);
    poll_after_wait();
    EXPECT_EQ(l->count, before);
}

}  // namespace
