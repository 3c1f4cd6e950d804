// Platform records and the template language: settings and their limits,
// optional groups, substitution, required parameters, the environment.
#include "base/child_process.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

// The record has fixed-size text fields, filled through set_platform_text after
// reset_platform_record.
struct Platform : ::testing::Test {
    PlatformRecord record;
    void SetUp() override
    {
        reset_platform_record(&record);
        set_platform_text(record.platform_name, "UV");
        set_platform_text(record.binary, "/opt/uv/bin/uv");
        set_platform_text(record.username, "dbuser");
    }
    // The text is copied into a 1024-byte buffer and the group pass edits it in place, with
    // `package` and "CMD". The other pointer arguments are null.
    std::string groups(const char *text, const char *package = nullptr)
    {
        char buffer[1024];
        set_platform_text(buffer, text);
        apply_optional_groups(buffer, sizeof buffer, &record, package, nullptr, nullptr, nullptr, nullptr, "CMD");
        return buffer;
    }
};

// Passes on read_platform_settings's int, which the tests expect to be 1 on success and 0 on
// failure.
int read_from(PlatformRecord *record, const std::map<std::string, std::string> &settings)
{
    return read_platform_settings(record, [&](std::string_view key) -> std::optional<std::string> {
        auto found = settings.find(std::string(key));
        if (found == settings.end())
            return std::nullopt;
        return found->second;
    });
}

} // namespace

TEST_F(Platform, SettingsAreReadWithTheirLimits)
{
    struct Case {
        std::map<std::string, std::string> settings;
        int max_request, fails, ctype_is_start, port, timeout;
    };
    // The same limits as the record-type reader: 50 and "abc" become 128, 9000 becomes 8192, fails
    // is at least 1, only "True" sets ctype_is_start, and a timeout of 0 falls back to 300.
    const Case cases[] = {
        {{{"dbType", "UV"}}, 1024, 3, 0, 8088, 300},
        {{{"dbType", "UV"}, {"maxRequest", "50"}, {"dbFails", "0"}, {"cTypeIsStart", "True"}}, 128, 1, 1, 8088, 300},
        {{{"dbType", "UV"}, {"maxRequest", "9000"}, {"dbFails", "-2"}, {"cTypeIsStart", "1"}}, 8192, 1, 0, 8088, 300},
        {{{"dbType", "UV"}, {"maxRequest", "abc"}, {"dbPortNum", "x"}, {"dbTimeout", "7"}}, 128, 3, 0, 0, 7},
        {{{"dbType", "UV"}, {"dbTimeout", "0"}, {"dbFails", "5"}}, 1024, 5, 0, 8088, 300},
    };
    for (const Case &c : cases) {
        // Each row starts from an empty record, so an earlier row's values cannot pass for
        // defaults.
        reset_platform_record(&record);
        ASSERT_EQ(read_from(&record, c.settings), 1);
        EXPECT_EQ(record.max_request, c.max_request);
        EXPECT_EQ(record.fails, c.fails);
        EXPECT_EQ(record.ctype_is_start, c.ctype_is_start);
        EXPECT_EQ(record.port, c.port);
        EXPECT_EQ(record.timeout_seconds, c.timeout);
    }
    reset_platform_record(&record);
    // Without dbType the reader returns 0.
    EXPECT_EQ(read_from(&record, {{"dbBinary", "x"}}), 0);
    EXPECT_EQ(read_from(&record, {{"dbType", "D3"}, {"d3Account", "acct"}}), 1);
    EXPECT_STREQ(record.account, "acct");
    // When both are given, dbAccount takes precedence over d3Account.
    EXPECT_EQ(read_from(&record, {{"dbType", "D3"}, {"dbAccount", "main"}, {"d3Account", "acct"}}), 1);
    EXPECT_STREQ(record.account, "main");
}

TEST_F(Platform, OptionalGroupsStayWhenTheirFirstTagHasAValue)
{
    const char *text = "[DBBINARY] -u [DBUSERNAME] {-p [DBPASSWORD]} [DBCMDLINE]";
    EXPECT_EQ(groups(text), "[DBBINARY] -u [DBUSERNAME]  [DBCMDLINE]");
    set_platform_text(record.password, "pw");
    EXPECT_EQ(groups(text), "[DBBINARY] -u [DBUSERNAME] -p [DBPASSWORD] [DBCMDLINE]");
    EXPECT_EQ(groups("a {no tag} b"), "a  b");
    EXPECT_EQ(groups("{x [DBVME]} {x [DBVME]} {y [DBBINARY]}"), "  y [DBBINARY]");
    EXPECT_EQ(groups("{[DBCMDLINE] [DBVME]}"), "[DBCMDLINE] [DBVME]");
    EXPECT_EQ(groups("{-p [dbpassword]}"), "-p [dbpassword]"); // kept ignoring case
    EXPECT_EQ(groups("{[DB_PACKAGE]}{[PACKAGE_FOLDER]}", "/pkg"), "[DB_PACKAGE]");
    EXPECT_EQ(groups("} {[DBBINARY]}"), "} {[DBBINARY]}");
}

TEST_F(Platform, PlainSubstitutionReplacesPackageTagsOnlyWithAPackage)
{
    char text[256] = "[DBBINARY] [DBUSERNAME] [DBPASSWORD]/[DB_PACKAGE]/[DM_USERNAME] [DBCMDLINE]";
    // No package is given, so [DB_PACKAGE] and [DM_USERNAME] stay literal even though "dm" is
    // passed.
    substitute_platform_tags(text, sizeof text, &record, nullptr, "dm", nullptr, nullptr, nullptr, "LINE");
    EXPECT_STREQ(text, "/opt/uv/bin/uv dbuser /[DB_PACKAGE]/[DM_USERNAME] LINE");
    char with_package[256] = "[DB_PACKAGE] [PACKAGE_FOLDER] [DM_USERNAME][DM_PASSWORD]";
    substitute_platform_tags(with_package, sizeof with_package, &record, "/pkg", "dm", nullptr, nullptr, nullptr,
                             nullptr);
    EXPECT_STREQ(with_package, "/pkg /pkg dm");
    // A null text returns 0.
    EXPECT_EQ(substitute_platform_tags(nullptr, 10, &record, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(Platform, CommandsAreBuiltFromTheTemplateWithLiteralValues)
{
    char out[512] = "untouched";
    // With no template the build returns 0 and leaves out as it was.
    EXPECT_EQ(build_platform_command(out, sizeof out, &record, "WDB.INIT x"), 0);
    EXPECT_STREQ(out, "untouched");
    set_platform_text(record.command, "[DBBINARY] -u \"[DBUSERNAME]\" {-p '[DBPASSWORD]'} [DBCMDLINE]");
    ASSERT_EQ(build_platform_command(out, sizeof out, &record, "WDB.INIT shop/X 1-1-1 a=1"), 1);
    EXPECT_STREQ(out, "'/opt/uv/bin/uv' -u \"dbuser\"  'WDB.INIT' 'shop/X' '1-1-1' 'a=1'");
    set_platform_text(record.password, "it's");
    ASSERT_EQ(build_platform_command(out, sizeof out, &record, ""), 1);
    EXPECT_STREQ(out, "'/opt/uv/bin/uv' -u \"dbuser\" -p 'it'\\''s' ");
    set_platform_text(record.command, "echo `[DBCMDLINE]`");
    // A backquoted tag is refused with 0, and this time out is cleared to an empty string.
    EXPECT_EQ(build_platform_command(out, sizeof out, &record, "x"), 0);
    EXPECT_STREQ(out, "");
}

// Each fill is one pass over the template: a value that holds a tag, its
// own included, goes in as it is and is never scanned again.
TEST_F(Platform, InsertedValuesAreNeverScannedAgain)
{
    set_platform_text(record.password, "secret");
    set_platform_text(record.vme, "[DBPASSWORD]");
    set_platform_text(record.working_dir, "[DBWORKINGDIR]");
    set_platform_text(record.command, "RUN [DBVME] {-d [DBWORKINGDIR]} [DBCMDLINE]");
    const char *line = "WDB.INIT shop/x 1-1-1 a=[DBCMDLINE]&b=[DBPASSWORD]&c={[DBPASSWORD]}";
    // The buffer is large enough that size plays no part here.
    char out[10240];
    ASSERT_EQ(build_platform_text(out, sizeof out, &record, line), 1);
    EXPECT_EQ(std::string(out), std::string("RUN [DBPASSWORD] -d [DBWORKINGDIR] ") + line);
    // The shell form quotes the inserted values but still does not scan them for tags.
    ASSERT_EQ(build_platform_command(out, sizeof out, &record, line), 1);
    EXPECT_EQ(std::string(out), "RUN '[DBPASSWORD]' -d '[DBWORKINGDIR]' 'WDB.INIT' 'shop/x' '1-1-1' "
                                "'a=[DBCMDLINE]&b=[DBPASSWORD]&c={[DBPASSWORD]}'");
    char text[64] = "[DBWORKINGDIR]/[DBVME]";
    ASSERT_EQ(substitute_platform_tags(text, sizeof text, &record, "/pkg", nullptr, nullptr, nullptr, nullptr, nullptr),
              1);
    EXPECT_STREQ(text, "[DBWORKINGDIR]/[DBPASSWORD]");
    set_platform_text(record.password, "********");
    char shown[64] = "-p ******** ********";
    // Masking rewrites the text in place. A password equal to the mask gives the same text back.
    mask_password(shown, sizeof shown, &record);
    EXPECT_STREQ(shown, "-p ******** ********");
}

TEST_F(Platform, SubstitutionThatDoesNotFitChangesNothing)
{
    char text[16] = "[DBBINARY]/x"; // "/opt/uv/bin/uv/x" needs 17 bytes
    // Refusal returns 0 and leaves the text exactly as it was.
    EXPECT_EQ(substitute_platform_tags(text, sizeof text, &record, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_STREQ(text, "[DBBINARY]/x");
    // Masking never leaves the password in a text it cannot fit into.
    set_platform_text(record.password, "pw");
    char shown[12] = "a pw pw pw";
    // Masked in full, "a pw pw pw" would need 28 bytes, more than 12. The test asks only that no
    // "pw" remains.
    mask_password(shown, sizeof shown, &record);
    EXPECT_EQ(std::string(shown).find("pw"), std::string::npos) << shown;
}

TEST_F(Platform, RequiredParametersNameTheFirstMissingKey)
{
    struct Case {
        const char *required;
        int port;
        int result;
        const char *message;
    };
    // Result 1 means no listed key is missing and leaves the message empty. An empty list returns
    // 0, also with no message.
    const Case cases[] = {
        {"dbBinary, dbPortNum", 0, 0, "Required parameter dbPortNum for platform UV is missing."},
        {"dbBinary, dbPortNum", 8088, 1, ""},
        {" dbUsername ,dbPassword", 8088, 0, "Required parameter dbPassword for platform UV is missing."},
        {"dbNothing", 8088, 1, ""},
        {"", 8088, 0, ""},
    };
    for (const Case &c : cases) {
        set_platform_text(record.required, c.required);
        record.port = c.port;
        // The message is reset for each row, so an earlier message cannot satisfy the check.
        char message[256] = "";
        EXPECT_EQ(check_required_parameters(&record, message, sizeof message), c.result) << c.required;
        EXPECT_STREQ(message, c.message);
    }
}

TEST_F(Platform, InstallFilesMustExistAfterSubstitution)
{
    char message[512] = "";
    set_platform_text(record.acct_path, "/proc/self");
    // Returns 1 when every listed file exists; the blank entry is skipped.
    EXPECT_EQ(check_install_files(&record, "[DBACCTPATH]/status, ,/dev/null", "/pkg", message, sizeof message), 1);
    // A missing file returns 0 and writes the name, filled with the package, into message.
    EXPECT_EQ(check_install_files(&record, "/dev/null,[DB_PACKAGE]/missing", "/nowhere", message, sizeof message), 0);
    EXPECT_STREQ(message, "File required for software installation is missing or cannot be accessed: "
                          "\"/nowhere/missing\"; error code 2.");
}

TEST_F(Platform, EnvironmentEntriesAreExpandedWithoutCommandSubstitution)
{
    setenv("CX_TEST_BASE", "/base", 1);
    unsetenv("CX_TEST_TERM");
    unsetenv("CX_TEST_CMD");
    set_platform_text(record.env_vars,
                      "CX_TEST_PATH=$CX_TEST_BASE:[DBBINARY],   CX_TEST_TERM=vt100 ,=skip,noequals,"
                      "CX_TEST_CMD=$(echo bad), CX_TEST_WORDS=one two, CX_TEST_EMPTY=");
    set_platform_environment(&record);
    EXPECT_STREQ(getenv("CX_TEST_PATH"), "/base:/opt/uv/bin/uv");
    EXPECT_STREQ(getenv("CX_TEST_TERM"), "vt100");
    EXPECT_EQ(getenv("CX_TEST_CMD"), nullptr);
    EXPECT_STREQ(getenv("CX_TEST_WORDS"), "one");
    EXPECT_STREQ(getenv("CX_TEST_EMPTY"), "");
    char word[64];
    // expand_word returns 1 and writes the expansion into word, or returns 0 for backquotes.
    EXPECT_EQ(expand_word("~", word, sizeof word), 1);
    EXPECT_STREQ(word, getenv("HOME"));
    EXPECT_EQ(expand_word("`id`", word, sizeof word), 0);
}

// An entry's value is expanded as shell text, but a tag's value in it is
// one literal word: neither split, nor expanded, nor globbed.
TEST_F(Platform, EnvironmentTagValuesStayLiteral)
{
    unsetenv("CX_TEST_PASS");
    set_platform_text(record.password, "a b*$HOME'~");
    // The tag value stays one literal word, while the trailing " x" is dropped as a second word.
    set_platform_text(record.env_vars, "CX_TEST_PASS=[DBPASSWORD], CX_TEST_JOIN=$CX_TEST_BASE/[DBUSERNAME] x");
    setenv("CX_TEST_BASE", "/base", 1);
    set_platform_environment(&record);
    EXPECT_STREQ(getenv("CX_TEST_PASS"), "a b*$HOME'~");
    EXPECT_STREQ(getenv("CX_TEST_JOIN"), "/base/dbuser");
}

TEST_F(Platform, StartedCommandsRunInTheWorkingDirectoryWithTheEnvironment)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    set_platform_text(record.working_dir, "/[DBUSERNAME]");
    set_platform_text(record.username, "tmp");
    set_platform_text(record.env_vars, "CX_TEST_USER=[DBUSERNAME]");
    set_platform_text(record.command, "echo \"$(pwd) $CX_TEST_USER\" [DBCMDLINE]");
    // Returns the command's output stream, or null if it could not start.
    FILE *stream = start_platform_command(&record, "CXAPPS.STATUS", nullptr);
    ASSERT_NE(stream, nullptr);
    char line[256];
    // Reads one line with 5 as the time limit. The echoed line shows the working directory /tmp,
    // the environment value and the appended command line.
    ASSERT_NE(read_line_timed(line, sizeof line, stream, 5), nullptr);
    EXPECT_STREQ(line, "/tmp tmp CXAPPS.STATUS\n");
    // The stream from start_platform_command is closed with pclose2.
    pclose2(stream);
    ASSERT_EQ(chdir(cwd), 0);
}
