// The platform definitions shipped under install/core: each loads, names
// its required keys, and gives a shell command for the database and for
// every installation command, with values that the shell must not
// interpret.
#include "fresh_state.h"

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
        settings.clear_platform_defaults();
        ASSERT_TRUE(load_config(settings, core / name / "platform.conf").ok());
        PlatformRecord record;
        reset_platform_record(&record);
        settings.add_platform_default("dbType", name);
        ASSERT_EQ(read_platform_settings(&record, [this](std::string_view key) { return settings.platform_default(key); }),
                  1);
        EXPECT_NE(record.required[0], '\0');
        const char *hostile = "a\"b'c $(rm -rf /) `x` \\ ;|&";
        set_platform_text(record.password, hostile);
        char command[4096];
        EXPECT_EQ(build_platform_command(command, sizeof command, &record, "CXAPPS.STATUS"), 1);
        for (int n = 1; n <= 9; n++) {
            std::string key = "install_command" + std::to_string(n);
            std::optional<std::string> text = settings.platform_default(key);
            if (!text)
                break;
            SCOPED_TRACE(key);
            EXPECT_EQ(build_platform_shell_command(command, sizeof command, text->c_str(), &record, "/pkg", "dm",
                                                   hostile, "acct", hostile, nullptr),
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
    settings.clear_platform_defaults();
    ASSERT_TRUE(load_config(settings, core / "OI" / "platform.conf").ok());
    std::optional<std::string> segment = settings.platform_default("maxRequest");
    ASSERT_TRUE(segment.has_value());
    EXPECT_GE(atoi(segment->c_str()), 128);
    EXPECT_LE(atoi(segment->c_str()) + 140, 1020);
}

} // namespace
