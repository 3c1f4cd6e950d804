// SPDX-License-Identifier: Apache-2.0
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
    std::filesystem::path core = std::filesystem::path(CX_SOURCE_DIR) / "install/core";
    for (const char *name : {"LOCAL", "UNIVERSE", "D3", "OI"}) {
        SCOPED_TRACE(name);
        reset();
        settings.clear_platform_defaults();
        ASSERT_TRUE(load_config(settings, core / name / "platform.conf").ok());
        PlatformRecord record;
        settings.add_platform_default("dbType", name);
        ASSERT_TRUE(
            read_platform_settings(record, [this](std::string_view key) { return settings.platform_default(key); }));
        EXPECT_FALSE(record.required.empty());
        const char *hostile = "a\"b'c $(rm -rf /) `x` \\ ;|&";
        record.password = hostile;
        EXPECT_TRUE(build_platform_command(record, "CXAPPS.STATUS"));
        InstallValues install{"/pkg", "dm", hostile, "acct", hostile};
        for (int n = 1; n <= 9; n++) {
            std::string key = "install_command" + std::to_string(n);
            std::optional<std::string> text = settings.platform_default(key);
            if (!text)
                break;
            SCOPED_TRACE(key);
            EXPECT_TRUE(build_platform_shell_command(*text, record, {.install = &install}));
        }
    }
}

// An OpenInsight engine keeps 1020 characters of a command. In front of
// the chunk stand "WDB.INIT ", the program name (up to 31 + 1 + 63), the
// identifier (about 20 digits) and "-seq-cnt ": at most 140 characters.
TEST_F(ShippedPlatforms, OpenInsightSegmentsFitTheEnginesCommand)
{
    std::filesystem::path core = std::filesystem::path(CX_SOURCE_DIR) / "install/core";
    settings.clear_platform_defaults();
    ASSERT_TRUE(load_config(settings, core / "OI" / "platform.conf").ok());
    std::optional<std::string> segment = settings.platform_default("maxRequest");
    ASSERT_TRUE(segment.has_value());
    EXPECT_GE(atoi(segment->c_str()), 128);
    EXPECT_LE(atoi(segment->c_str()) + 140, 1020);
}

} // namespace
