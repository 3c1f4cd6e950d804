// The platform definitions shipped under install/core: each loads, names
// its required keys, and gives a shell command for the database and for
// every installation command, with values that the shell must not
// interpret.
#include "fresh_state.h"

#include "config/config_lists.h"
#include "config/config_loader.h"
#include "platform/platform.h"

#include <filesystem>

namespace {

class ShippedPlatforms : public FreshState {};

TEST_F(ShippedPlatforms, EveryTemplateBuilds)
{
    std::filesystem::path core = std::filesystem::path(__FILE__).parent_path() / "../../install/core";
    for (const char *name : {"LOCAL", "UNIVERSE", "D3", "OI"}) {
        SCOPED_TRACE(name);
        reset();
        clear_platform_defaults();
        ASSERT_EQ(load_config((core / name / "platform.conf").c_str()), 1);
        PlatformRecord record;
        reset_platform_record(&record);
        add_platform_default("dbType", name);
        ASSERT_EQ(read_platform_settings(&record, get_platform_default), 1);
        EXPECT_FALSE(is_blank(record.required));
        const char *hostile = "a\"b'c $(rm -rf /) `x` \\ ;|&";
        copy_bounded(record.password, hostile, sizeof record.password);
        char command[4096];
        EXPECT_EQ(build_platform_command(command, sizeof command, &record, "CXAPPS.STATUS"), 1);
        for (int n = 1; n <= 9; n++) {
            char key[32], text[2049];
            format_bounded(key, sizeof key, "install_command%i", n);
            if (!get_platform_default(key, text, sizeof text))
                break;
            SCOPED_TRACE(key);
            EXPECT_EQ(build_platform_shell_command(command, sizeof command, text, &record, "/pkg", "dm", hostile,
                                                   "acct", hostile, nullptr),
                      1);
        }
    }
}

// An OpenInsight engine keeps 1020 characters of a command. In front of
// the chunk stand "WDB.INIT ", the program name (up to 31 + 1 + 63), the
// identifier (about 20 digits) and "-seq-cnt ": at most 140 characters.
TEST_F(ShippedPlatforms, OpenInsightSegmentsFitTheEnginesCommand)
{
    std::filesystem::path core = std::filesystem::path(__FILE__).parent_path() / "../../install/core";
    clear_platform_defaults();
    ASSERT_EQ(load_config((core / "OI" / "platform.conf").c_str()), 1);
    char segment[32] = "";
    ASSERT_EQ(get_platform_default("maxRequest", segment, sizeof segment), 1);
    EXPECT_GE(atoi(segment), 128);
    EXPECT_LE(atoi(segment) + 140, 1020);
}

} // namespace
