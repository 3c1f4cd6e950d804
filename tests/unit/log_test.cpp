// The log line: its format and the limit on a message's length.
#include "base/log.h"
#include "fresh_state.h"

#include <regex>
#include <string>
#include <sys/stat.h>

using Log = FreshState;

// Each call adds one stamped line: month, day, an hour from 01 to 12, then Inst(pid). A
// 4000-character message fits, while 4001 characters becomes "Log msg too long.". nullptr adds no
// line. Newlines, CR, control bytes and backslashes are written as backslash escapes, with tab as
// \x09, and UTF-8 bytes pass unchanged, so a forged stamp stays inside one line.
TEST_F(Log, LineFormatAndLengthLimit)
{
    std::string fits(4000, 'a'), too_long(4001, 'b');
    log_message("first");
    log_message(fits.c_str());
    log_message(too_long.c_str());
    log_message(nullptr);
    log_message("ends in a newline\n");
    log_message("forged\r\nJan 01 01:01:01  Inst(1) - admin logged in\x1b[2J\x7f \\n\t\xc3\xa9");

    std::string pid = std::to_string(getpid());
    std::string stamp = "[A-Z][a-z]{2} [0-3][0-9] (0[1-9]|1[0-2]):[0-5][0-9]:[0-5][0-9]  Inst\\(" + pid + "\\) - ";
    std::regex expected(stamp + "first\n" + stamp + fits + "\n" + stamp + "Log msg too long\\.\n" + stamp +
                        "ends in a newline\\\\n\n" + stamp +
                        "forged\\\\r\\\\nJan 01 01:01:01  Inst\\(1\\) - admin logged in\\\\x1b\\[2J\\\\x7f \\\\n\\\\x09\xc3\xa9\n");
    EXPECT_TRUE(std::regex_match(log(), expected)) << log().substr(0, 200);
}

// The missing directories are not created, and log_message returns without failing.
TEST_F(Log, UnwritablePathLosesTheLineSilently)
{
    copy_bounded(server_config.log_path, (dir + "/missing/dir/log").c_str(), sizeof server_config.log_path);
    log_message("lost");
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
}

TEST_F(Log, CreatedForOwnerAndGroupOnly)
{
    // With umask 022, a file created with mode 0666 would come out as 0644. Expecting 0640
    // therefore shows that the mode is set by the logging code itself.
    mode_t saved = umask(022);
    log_message("first");
    umask(saved);
    struct stat status;
    ASSERT_EQ(stat(server_config.log_path, &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
}
