// SPDX-License-Identifier: Apache-2.0
// The log line: its format, the limit on a message's length, and the
// debugging lines.
#include "base/log.h"
#include "base/request_reference.h"
#include "fresh_state.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>

using Log = FreshState;

TEST_F(Log, LineFormatAndLengthLimit)
{
    std::string fits(4000, 'a'), too_long(4001, 'b');
    log_message("first");
    log_message(fits);
    log_message(too_long);
    log_message("ends in a newline\n");
    // C1 controls too: 0x9b alone and as UTF-8 (\xc2\x9b) is a terminal's
    // "control sequence introducer"; every byte from 0x7f up is escaped.
    log_message("forged\r\nJan 01 01:01:01  Inst(1) - admin logged in\x1b[2J\x7f \\n\t\xc3\xa9\x9b"
                "2J\xc2\x9b"
                "31m");

    std::string pid = std::to_string(getpid());
    std::string stamp = "[A-Z][a-z]{2} [0-3][0-9] ([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]  Inst\\(" + pid +
                        "\\)( Ref\\([0-9]+\\))? - ";
    std::regex expected(stamp + "first\n" + stamp + fits + "\n" + stamp + "Log msg too long\\.\n" + stamp +
                        "ends in a newline\n" + stamp +
                        "forged\\\\r\\\\nJan 01 01:01:01  Inst\\(1\\) - admin logged in\\\\x1b\\[2J\\\\x7f \\\\n\\\\x09"
                        "\\\\xc3\\\\xa9\\\\x9b2J\\\\xc2\\\\x9b31m\n");
    EXPECT_TRUE(std::regex_match(log(), expected)) << log().substr(0, 200);
}

// 13:05 is written 13:05, not 01:05 (which would also be the night's);
// once the request has its reference, every line carries it between the
// process id and the message.
TEST_F(Log, TwentyFourHourClockAndTheRequestReference)
{
    const char *saved_zone = getenv("TZ");
    const std::string zone = saved_zone ? saved_zone : "";
    setenv("TZ", "UTC", 1);
    tzset();
    const std::string pid = std::to_string(getpid());
    const time_t afternoon = 1733403900, morning = 1733403900 - 12 * 3600; // 2024-12-05 13:05:00 and 01:05:00
    ASSERT_TRUE(request_reference().empty());
    EXPECT_EQ(log_line(afternoon, "before"), "Dec 05 13:05:00  Inst(" + pid + ") - before\n");
    const std::string reference = start_request_reference();
    EXPECT_TRUE(std::regex_match(reference, std::regex("[0-9]{14,24}"))) << reference;
    EXPECT_EQ(start_request_reference(), reference); // made once
    EXPECT_EQ(log_line(afternoon, "after"), "Dec 05 13:05:00  Inst(" + pid + ") Ref(" + reference + ") - after\n");
    EXPECT_EQ(log_line(morning, "early"), "Dec 05 01:05:00  Inst(" + pid + ") Ref(" + reference + ") - early\n");
    log_message("written");
    EXPECT_NE(log().find(" Ref(" + reference + ") - written\n"), std::string::npos) << log();
    if (saved_zone)
        setenv("TZ", zone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(Log, UnwritablePathLosesTheLineSilently)
{
    set_log_path(dir + "/missing/dir/log");
    log_message("lost");
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
}

// Lines that cannot be written are counted, and the next line that can
// be is preceded by the count, the file and the reason.
TEST_F(Log, LostLinesAreCountedInTheNextLineWritten)
{
    log_message("reports what earlier tests lost");
    ASSERT_EQ(lost_log_lines(), 0u);
    const std::string missing = dir + "/missing";
    set_log_path(missing + "/log");
    log_message("lost one");
    log_message("lost two");
    EXPECT_EQ(lost_log_lines(), 2u);
    std::filesystem::create_directory(missing);
    log_message("kept");
    EXPECT_EQ(lost_log_lines(), 0u);
    std::ifstream file(missing + "/log");
    std::stringstream text;
    text << file.rdbuf();
    std::regex expected(".* - 2 log lines of this process could not be written \\(" + missing +
                        "/log: No such file or directory\\)\n.* - kept\n");
    EXPECT_TRUE(std::regex_match(text.str(), expected)) << text.str();
}

TEST_F(Log, CreatedForOwnerAndGroupOnly)
{
    mode_t saved = umask(022);
    log_message("first");
    umask(saved);
    struct stat status;
    ASSERT_EQ(stat(settings.log_path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
}

TEST_F(Log, DebugLinesOnlyWhileDebugging)
{
    log_debug("hidden");
    log_debug_format("hidden %d", 1);
    set_log_debugging(true);
    EXPECT_TRUE(log_debugging());
    log_debug("shown");
    log_debug_format("shown %d", 2);
    log_format("%s", std::string(5000, 'x').c_str()); // cut to 4095 bytes, still too long
    EXPECT_EQ(log().find("hidden"), std::string::npos);
    EXPECT_NE(log().find(" - shown\n"), std::string::npos);
    EXPECT_NE(log().find(" - shown 2\n"), std::string::npos);
    EXPECT_NE(log().find(" - Log msg too long.\n"), std::string::npos);
}
