// Installs of the demo carts and the preloaded games from the data pod.
#include "tests/console/shell/shell_fixture.h"

using namespace shell_test;

namespace {

class Installs : public ShellTest {};

TEST_F(Installs, DemosLandInTheCartFolderAsTheirSources) {
    require_pod();
    install_demo_carts();
    for (const char *name : {"bounce.zn", "tones.zn", "paint.zn"}) {
        std::string got = read_file(dir + "/carts/demos/" + name);
        EXPECT_EQ(got, read_file(std::string(ZN_SOURCE_DIR) + "/data/demos/" + name)) << name;
        zento_cart *c = vorn_load_zento_cart((dir + "/carts/demos/" + name).c_str());
        EXPECT_NE(c, nullptr) << name;
        vorn_destroy_zento_cart(c);
    }
}

TEST_F(Installs, GamesTwiceAppendTheFavouritesBlockTwice) {
    require_pod();
    std::string block = read_file(std::string(ZN_SOURCE_DIR) + "/data/preload/favourites.txt");
    ASSERT_FALSE(block.empty());
    install_games();
    std::string fav = dir + "/home/favourites.txt";
    EXPECT_EQ(read_file(fav), block);
    install_games();
    EXPECT_EQ(read_file(fav), block + block);
    // Every favourite line has the six fields.
    std::istringstream lines(block);
    std::string line;
    int favourites = 0;
    while (std::getline(lines, line))
        if (!line.empty() && line[0] == '|') {
            favourites++;
            EXPECT_EQ(std::count(line.begin(), line.end(), '|'), 6) << line;
        }
    EXPECT_EQ(favourites, 2);
}

TEST_F(Installs, MissingPodItemsInstallNothing) {
    require_pod();
    cpod_delete_item(pstate.data_pod, 5);
    cpod_delete_item(pstate.data_pod, 6);
    install_demo_carts();
    install_games();
    EXPECT_FALSE(file_exists(dir + "/carts/demos"));
    EXPECT_FALSE(file_exists(dir + "/home/favourites.txt"));
}

}  // namespace
