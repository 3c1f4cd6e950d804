// SPDX-License-Identifier: Apache-2.0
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

struct Platform : ::testing::Test {
    PlatformRecord record;
    void SetUp() override
    {
        record = PlatformRecord{};
        record.platform_name = "UV";
        record.binary = "/opt/uv/bin/uv";
        record.username = "dbuser";
    }
    // Runs only the optional-group pass. The package comes from `package` (empty when null) and
    // the command line is "CMD", so the tests see which braces survive while every tag stays
    // unfilled.
    std::string groups(const char *text, const char *package = nullptr)
    {
        InstallValues install;
        install.package = package != nullptr ? package : "";
        return apply_optional_groups(text, record, {.install = &install, .command_line = "CMD"});
    }
};

// Wraps the map as the lookup that read_platform_settings expects: a key that is absent from the
// map gives nullopt, so the reader falls back to its own default for that key. The reader's bool
// result is passed straight through.
bool read_from(PlatformRecord &record, const std::map<std::string, std::string> &settings)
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
    // Each row holds the settings offered to the reader and the numbers the record must hold after
    // reading them.
    struct Case {
        std::map<std::string, std::string> settings;
        int max_request, fails;
        bool ctype_is_start;
        int port, timeout;
    };
    // Worked values: with only dbType set, the record gets 1024, 3, port 8088 and timeout 300.
    // maxRequest 50 and "abc" are raised to 128, and 9000 is lowered to 8192. dbFails 0 and -2
    // become 1. cTypeIsStart is set by "True" but not by "1". dbPortNum "x" gives port 0.
    // dbTimeout 0 falls back to 300, while 7 is kept.
    const Case cases[] = {
        {{{"dbType", "UV"}}, 1024, 3, false, 8088, 300},
        {{{"dbType", "UV"}, {"maxRequest", "50"}, {"dbFails", "0"}, {"cTypeIsStart", "True"}}, 128, 1, true, 8088, 300},
        {{{"dbType", "UV"}, {"maxRequest", "9000"}, {"dbFails", "-2"}, {"cTypeIsStart", "1"}},
         8192,
         1,
         false,
         8088,
         300},
        {{{"dbType", "UV"}, {"maxRequest", "abc"}, {"dbPortNum", "x"}, {"dbTimeout", "7"}}, 128, 3, false, 0, 7},
        {{{"dbType", "UV"}, {"dbTimeout", "0"}, {"dbFails", "5"}}, 1024, 5, false, 8088, 300},
    };
    for (const Case &c : cases) {
        // Each row starts from an empty record, so a value left by an earlier row cannot pass for
        // a default.
        record = PlatformRecord{};
        ASSERT_TRUE(read_from(record, c.settings));
        EXPECT_EQ(record.max_request, c.max_request);
        EXPECT_EQ(record.fails, c.fails);
        EXPECT_EQ(record.ctype_is_start, c.ctype_is_start);
        EXPECT_EQ(record.port, c.port);
        EXPECT_EQ(record.timeout_seconds, c.timeout);
    }
    record = PlatformRecord{};
    // A read with no dbType fails.
    EXPECT_FALSE(read_from(record, {{"dbBinary", "x"}}));
    EXPECT_TRUE(read_from(record, {{"dbType", "D3"}, {"d3Account", "acct"}}));
    EXPECT_EQ(record.account, "acct");
    // When both keys are given, dbAccount takes precedence over d3Account. d3Account fills the
    // account only when dbAccount is absent.
    EXPECT_TRUE(read_from(record, {{"dbType", "D3"}, {"dbAccount", "main"}, {"d3Account", "acct"}}));
    EXPECT_EQ(record.account, "main");
    // A value enters the record up to its first NUL, cut to the field's length.
    EXPECT_TRUE(read_from(record, {{"dbType", std::string(2000, 'n')}, {"dbVME", std::string("v\0w", 3)}}));
    EXPECT_EQ(record.platform_name, std::string(max_platform_text_bytes, 'n'));
    EXPECT_EQ(record.vme, "v");
}

TEST_F(Platform, OptionalGroupsStayWhenTheirFirstTagHasAValue)
{
    const char *text = "[DBBINARY] -u [DBUSERNAME] {-p [DBPASSWORD]} [DBCMDLINE]";
    // The password is empty, so its group goes, braces and all. The blanks on each side stay,
    // which leaves two spaces.
    EXPECT_EQ(groups(text), "[DBBINARY] -u [DBUSERNAME]  [DBCMDLINE]");
    record.password = "pw";
    EXPECT_EQ(groups(text), "[DBBINARY] -u [DBUSERNAME] -p [DBPASSWORD] [DBCMDLINE]");
    // A group that holds no tag at all is dropped here.
    EXPECT_EQ(groups("a {no tag} b"), "a  b");
    // Each group is judged by its first tag: both VME groups go because vme is empty, and the
    // binary group stays but loses its braces.
    EXPECT_EQ(groups("{x [DBVME]} {x [DBVME]} {y [DBBINARY]}"), "  y [DBBINARY]");
    // [DBCMDLINE] comes first and is "CMD", so the group stays even though the VME tag after it is
    // empty.
    EXPECT_EQ(groups("{[DBCMDLINE] [DBVME]}"), "[DBCMDLINE] [DBVME]");
    EXPECT_EQ(groups("{-p [dbpassword]}"), "-p [dbpassword]"); // kept ignoring case
    // With a package set, the [DB_PACKAGE] group stays, yet a group led by [PACKAGE_FOLDER] is
    // dropped.
    EXPECT_EQ(groups("{[DB_PACKAGE]}{[PACKAGE_FOLDER]}", "/pkg"), "[DB_PACKAGE]");
    // A closing brace that comes before any opening one is left as text, and the group after it is
    // then left untouched too.
    EXPECT_EQ(groups("} {[DBBINARY]}"), "} {[DBBINARY]}");
}

TEST_F(Platform, PlainSubstitutionReplacesPackageTagsOnlyWithAPackage)
{
    const char *text = "[DBBINARY] [DBUSERNAME] [DBPASSWORD]/[DB_PACKAGE]/[DM_USERNAME] [DBCMDLINE]";
    EXPECT_EQ(substitute_platform_tags(text, record, {.command_line = "LINE"}),
              "/opt/uv/bin/uv dbuser /[DB_PACKAGE]/[DM_USERNAME] LINE");
    InstallValues install;
    install.package = "/pkg";
    install.dm_username = "dm";
    // With install values, [DB_PACKAGE] and [PACKAGE_FOLDER] both give the package, and the unset
    // DM password gives empty text.
    EXPECT_EQ(substitute_platform_tags("[DB_PACKAGE] [PACKAGE_FOLDER] [DM_USERNAME][DM_PASSWORD]", record,
                                       {.install = &install}),
              "/pkg /pkg dm");
}

TEST_F(Platform, CommandsAreBuiltFromTheTemplateWithLiteralValues)
{
    // A record with no command template gives no command.
    EXPECT_EQ(build_platform_command(record, "WDB.INIT x"), std::nullopt);
    record.command = "[DBBINARY] -u \"[DBUSERNAME]\" {-p '[DBPASSWORD]'} [DBCMDLINE]";
    // Values in unquoted positions are single-quoted, and a tag inside the template's double
    // quotes is filled as bare text. The command line is split into words, each quoted on its own.
    EXPECT_EQ(build_platform_command(record, "WDB.INIT shop/X 1-1-1 a=1"),
              "'/opt/uv/bin/uv' -u \"dbuser\"  'WDB.INIT' 'shop/X' '1-1-1' 'a=1'");
    record.password = "it's";
    // Inside the template's single quotes, the apostrophe of "it's" is written as '\''. An empty
    // command line leaves only the trailing blank.
    EXPECT_EQ(build_platform_command(record, ""), "'/opt/uv/bin/uv' -u \"dbuser\" -p 'it'\\''s' ");
    // A tag inside backquotes makes the build refuse the whole template.
    record.command = "echo `[DBCMDLINE]`";
    EXPECT_EQ(build_platform_command(record, "x"), std::nullopt);
    // A command is refused, not cut, beyond max_platform_command_bytes.
    record.command = "echo [DBCMDLINE]";
    // "echo " takes 5 bytes and the two quotes take 2, so this line makes a command of exactly
    // max_platform_command_bytes, which is accepted. One more byte is refused. build_platform_text
    // adds no quotes, so a line two bytes longer still fits exactly, while a line of the full
    // limit is refused.
    std::string line(max_platform_command_bytes - 7, 'x');
    EXPECT_EQ(build_platform_command(record, line), "echo '" + line + "'");
    EXPECT_EQ(build_platform_command(record, line + "x"), std::nullopt);
    EXPECT_EQ(build_platform_text(record, line + "xx"), "echo " + line + "xx");
    EXPECT_EQ(build_platform_text(record, std::string(max_platform_command_bytes, 'x')), std::nullopt);
}

// Each fill is one pass over the template: a value that holds a tag, its
// own included, goes in as it is and is never scanned again.
TEST_F(Platform, InsertedValuesAreNeverScannedAgain)
{
    record.password = "secret";
    record.vme = "[DBPASSWORD]";
    record.working_dir = "[DBWORKINGDIR]";
    record.command = "RUN [DBVME] {-d [DBWORKINGDIR]} [DBCMDLINE]";
    // The command line is full of tags and braces, to show that the appended line is taken neither
    // as tags nor as groups.
    const std::string line = "WDB.INIT shop/x 1-1-1 a=[DBCMDLINE]&b=[DBPASSWORD]&c={[DBPASSWORD]}";
    // vme is inserted as the text "[DBPASSWORD]", not as "secret". The working-directory group
    // stays because its tag's value is non-empty.
    EXPECT_EQ(build_platform_text(record, line), "RUN [DBPASSWORD] -d [DBWORKINGDIR] " + line);
    EXPECT_EQ(build_platform_command(record, line), "RUN '[DBPASSWORD]' -d '[DBWORKINGDIR]' 'WDB.INIT' 'shop/x' "
                                                    "'1-1-1' 'a=[DBCMDLINE]&b=[DBPASSWORD]&c={[DBPASSWORD]}'");
    InstallValues install;
    install.package = "/pkg";
    // The same single pass holds in plain substitution with install values.
    EXPECT_EQ(substitute_platform_tags("[DBWORKINGDIR]/[DBVME]", record, {.install = &install}),
              "[DBWORKINGDIR]/[DBPASSWORD]");
    // A password equal to the eight-asterisk mask is replaced by itself, so the text comes back
    // unchanged and no inserted mask is masked again.
    record.password = "********";
    EXPECT_EQ(mask_password("-p ******** ********", record), "-p ******** ********");
}

TEST_F(Platform, SubstitutionThatDoesNotFitChangesNothing)
{
    // "/opt/uv/bin/uv" is 14 bytes: 73 of them and a "/" fill the 1023.
    std::string text = "/";
    for (int n = 0; n < 73; n++)
        text += "[DBBINARY]";
    // 73 × 14 + 1 = 1023 bytes is accepted exactly. With the extra "x" the result is nullopt, not
    // text cut short.
    EXPECT_EQ(substitute_platform_tags(text, record, {})->size(), max_platform_text_bytes);
    EXPECT_EQ(substitute_platform_tags(text + "x", record, {}), std::nullopt);
    // Masking never leaves the password in the text.
    record.password = "pw";
    // Each occurrence becomes eight asterisks, including both halves of "pwpw", so the 12-byte
    // text grows to 36.
    EXPECT_EQ(mask_password("a pw pw pwpw", record), "a ******** ******** ****************");
}

TEST_F(Platform, RequiredParametersNameTheFirstMissingKey)
{
    struct Case {
        const char *required;
        int port;
        // Rows cover several cases: port 0 counts as missing; blanks around commas are trimmed; an
        // unknown key such as dbNothing is never reported; an empty list gives an empty message
        // rather than nullopt.
        std::optional<std::string> message; // none: every one is present
    };
    const Case cases[] = {
        {"dbBinary, dbPortNum", 0, "Required parameter dbPortNum for platform UV is missing."},
        {"dbBinary, dbPortNum", 8088, std::nullopt},
        {" dbUsername ,dbPassword", 8088, "Required parameter dbPassword for platform UV is missing."},
        {"dbNothing", 8088, std::nullopt},
        {"", 8088, ""},
    };
    for (const Case &c : cases) {
        record.required = c.required;
        record.port = c.port;
        EXPECT_EQ(missing_required_parameter(record), c.message) << c.required;
    }
}

TEST_F(Platform, RequiredParametersListEveryMissingKey)
{
    // The list mixes keys with empty values, set keys and an unknown key.
    record.required = "dbUsername, dbBinary,dbNothing, dbPortNum, dbPassword";
    record.username.clear();
    record.binary.clear();
    record.port = 0;
    record.password = "pw";
    std::vector<std::string> keys, messages;
    for (const ParameterProblem &missing : missing_required_parameters(record)) {
        keys.emplace_back(missing.key);
        messages.push_back(missing.message);
    }
    // Missing keys come back in list order. The unknown dbNothing and the set password are left
    // out.
    EXPECT_EQ(keys, (std::vector<std::string>{"dbUsername", "dbBinary", "dbPortNum"}));
    EXPECT_EQ(messages.back(), "Required parameter dbPortNum for platform UV is missing.");
}

TEST_F(Platform, InstallFilesMustExistAfterSubstitution)
{
    record.acct_path = "/proc/self";
    // [DBACCTPATH] makes "/proc/self/status", and the blank entry between commas is skipped.
    EXPECT_EQ(missing_install_file(record, "[DBACCTPATH]/status, ,/dev/null", "/pkg"), std::nullopt);
    // The name is reported as it reads after substitution.
    EXPECT_EQ(missing_install_file(record, "/dev/null,[DB_PACKAGE]/missing", "/nowhere"),
              "File required for software installation is missing or cannot be accessed: "
              "\"/nowhere/missing\"; error code 2.");
    // A name too long with its tags filled is reported unfilled.
    std::string pkg(1000, 'p');
    // Filled, the name would be 1000 + 1 + 1000 = 2001 bytes.
    EXPECT_EQ(missing_install_file(record, "[DB_PACKAGE]/[DB_PACKAGE]", pkg),
              "File required for software installation is missing or cannot be accessed: "
              "\"[DB_PACKAGE]/[DB_PACKAGE]\"; error code 36.");
}

TEST_F(Platform, EnvironmentEntriesAreExpandedWithoutCommandSubstitution)
{
    // CX_TEST_BASE is given a value and the other names are cleared, so any value they hold
    // afterwards came from this call.
    setenv("CX_TEST_BASE", "/base", 1);
    unsetenv("CX_TEST_TERM");
    unsetenv("CX_TEST_CMD");
    // Entries are split at commas with their blanks trimmed, and an entry without a name or
    // without "=" is skipped. An entry using $(...) is not set at all. A value of several words
    // keeps only the first. An empty value sets an empty variable.
    record.env_vars = "CX_TEST_PATH=$CX_TEST_BASE:[DBBINARY],   CX_TEST_TERM=vt100 ,=skip,noequals,"
                      "CX_TEST_CMD=$(echo bad), CX_TEST_WORDS=one two, CX_TEST_EMPTY=";
    set_platform_environment(record);
    EXPECT_STREQ(getenv("CX_TEST_PATH"), "/base:/opt/uv/bin/uv");
    EXPECT_STREQ(getenv("CX_TEST_TERM"), "vt100");
    EXPECT_EQ(getenv("CX_TEST_CMD"), nullptr);
    EXPECT_STREQ(getenv("CX_TEST_WORDS"), "one");
    EXPECT_STREQ(getenv("CX_TEST_EMPTY"), "");
    // "~" gives HOME, and backquotes make expand_word return nullopt.
    EXPECT_EQ(expand_word("~"), std::string(getenv("HOME")));
    EXPECT_EQ(expand_word("`id`"), std::nullopt);
}

// An entry's value is expanded as shell text, but a tag's value in it is
// one literal word: neither split, nor expanded, nor globbed.
TEST_F(Platform, EnvironmentTagValuesStayLiteral)
{
    unsetenv("CX_TEST_PASS");
    record.password = "a b*$HOME'~";
    record.env_vars = "CX_TEST_PASS=[DBPASSWORD], CX_TEST_JOIN=$CX_TEST_BASE/[DBUSERNAME] x";
    setenv("CX_TEST_BASE", "/base", 1);
    set_platform_environment(record);
    EXPECT_STREQ(getenv("CX_TEST_PASS"), "a b*$HOME'~");
    // The expanded variable and the literal tag value join into one word, and the trailing " x" is
    // dropped as a second word.
    EXPECT_STREQ(getenv("CX_TEST_JOIN"), "/base/dbuser");
}

TEST_F(Platform, StartedCommandsRunInTheWorkingDirectoryWithTheEnvironment)
{
    // Saved so the test can chdir back once the command has run.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // With username "tmp", the working directory becomes /tmp and CX_TEST_USER becomes "tmp", so
    // the one echoed line shows the directory, the environment and the appended command line
    // together.
    record.working_dir = "/[DBUSERNAME]";
    record.username = "tmp";
    record.env_vars = "CX_TEST_USER=[DBUSERNAME]";
    record.command = "echo \"$(pwd) $CX_TEST_USER\" [DBCMDLINE]";
    ChildProcess child = start_platform_command(record, "CXAPPS.STATUS");
    ASSERT_TRUE(child.started());
    std::string line;
    // One line of at most 255 bytes is read, with 5 as the time limit.
    ASSERT_EQ(child.read_line(line, 255, 5), ChildProcess::Read::line);
    EXPECT_EQ(line, "/tmp tmp CXAPPS.STATUS\n");
    child.close();
    ASSERT_EQ(chdir(cwd), 0);
}
