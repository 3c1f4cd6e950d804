// SPDX-License-Identifier: Apache-2.0
// Command templates filled with hostile values, run through the real
// shell: every value arrives literally and nothing it holds is executed.
#include "base/child_process.h"
#include "base/files.h"
#include "platform/shell_quote.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Each test gets its own temporary directory. Commands run inside it, and a file named marker
// appearing there shows that a value was executed.
class ShellTemplate : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/cx-shell-XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, so pattern then holds the created path.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        marker = dir + "/marker";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Fills the template with [X] = value; "" with `problem` set on refusal.
    std::string fill(const std::string &text, const std::string &value)
    {
        // [X] takes the tested value and [Y] a fixed "y". The filled command may take at most 4095
        // bytes.
        ShellValue values[] = {{"[X]", value}, {"[Y]", "y"}};
        FilledText filled = fill_shell_template(text, values, 4095);
        problem = filled.problem;
        // On refusal the text is empty and problem says why; the tests require problem to be empty
        // on success.
        return filled.text.value_or("");
    }

    // Runs a command in the test directory and returns its whole output.
    std::string run(const std::string &command)
    {
        // The "cd" makes relative names such as marker and "out file" fall inside the test
        // directory.
        ChildProcess child = ChildProcess::shell("cd " + dir + " && " + command);
        if (!child.started())
            return "<no stream>";
        std::string output;
        if (!read_file(child.output(), output))
            return "<read failed>";
        return output;
    }

    std::string dir, marker, problem;
};

} // namespace

TEST_F(ShellTemplate, ValuesArriveLiterallyInEveryQuotingContext)
{
    struct Case {
        std::string value;
        // The printf of the unquoted tag prints each word the shell made as <word>, so a split
        // shows up as several items.
        std::string words; // what the unquoted tag gives, as <word> items
    };
    const std::string touch = "touch marker";
    const Case cases[] = {
        {"plain", "<plain>"},
        {"a b\tc", "<a><b><c>"},
        {"  lead and trail  ", "<lead><and><trail>"},
        {"", "<>"}, // no word at all: printf runs its format once
        {"$(" + touch + ")", "<$(touch><marker)>"},
        {"`" + touch + "`", "<`touch><marker`>"},
        {"x;" + touch, "<x;touch><marker>"},
        {"x|" + touch + "|x", "<x|touch><marker|x>"},
        {"x&" + touch + "&", "<x&touch><marker&>"},
        {"it's", "<it's>"},
        {"say \"hi\"", "<say><\"hi\">"},
        {"back\\slash\\", "<back\\slash\\>"},
        {"line\n" + touch, "<line><touch><marker>"},
        {"*", "<*>"},
        {"~root", "<~root>"},
        {"$HOME${HOME}", "<$HOME${HOME}>"},
        {">marker", "<>marker>"},
        {"'\"$(" + touch + ")\"'", "<'\"$(touch><marker)\"'>"},
        {"#comment", "<#comment>"},
    };
    for (const Case &c : cases) {
        // The same value is placed unquoted, in double quotes and in single quotes. Both quoted
        // forms must print the value whole.
        std::string command = fill("printf '<%s>' [X]; printf '|<%s>' \"[X]\"; printf '|<%s>' '[X]'", c.value);
        ASSERT_TRUE(problem.empty()) << problem;
        // For "a b\tc" this is "<a><b><c>|<a b\tc>|<a b\tc>".
        std::string expected = c.words + "|<" + c.value + ">|<" + c.value + ">";
        EXPECT_EQ(run(command), expected) << command;
        if (std::filesystem::exists("/bin/bash")) { // where /bin/sh is bash
            // The filled command becomes itself the value inside bash -c "...", so its quoting
            // must survive a second parse.
            EXPECT_EQ(run(fill("/bin/bash -c \"[X]\"", command)), expected) << command;
        }
        EXPECT_FALSE(std::filesystem::exists(marker)) << command;
    }
}

TEST_F(ShellTemplate, TagJoinsTheWordsAroundItAsLiteralTextWould)
{
    // Blanks at both ends of the value split it from "-u" and "end". Without them, the first word
    // joins "-u" and the last joins "end".
    EXPECT_EQ(run(fill("printf '<%s>' -u[X]end", " a b ")), "<-u><a><b><end>");
    EXPECT_EQ(run(fill("printf '<%s>' -u[X]end", "a b")), "<-ua><bend>");
    // A double-quoted tag keeps $x and backquotes as text, and a single-quoted one keeps the
    // value's apostrophe.
    EXPECT_EQ(run(fill("printf '<%s>' \"pre [X] post\"", "$x `y`")), "<pre $x `y` post>");
    EXPECT_EQ(run(fill("printf '<%s>' 'pre [X] post'", "a'b")), "<pre a'b post>");
    // A value ending in a blank before a "#" starts a comment, as in the template itself.
    EXPECT_EQ(run(fill("printf '<%s>' [X]#rest", "a ")), "<a>");
}

// In an assignment word or a redirection target the shell splits nothing,
// so the value is one literal word there, blanks and all.
TEST_F(ShellTemplate, AssignmentsAndRedirectionTargetsTakeTheValueAsOneWord)
{
    struct Case {
        const char *text;
        const char *value;
        const char *output;
    } cases[] = {
        {"CX_V=[X] printenv CX_V", "alice echo INJECTED", "alice echo INJECTED\n"},
        {"CX_V=pre[X]/post printenv CX_V", " a  b ", "pre a  b /post\n"},
        {"CX_A=1 CX_V=[X] printenv CX_V", "it's $(touch marker)", "it's $(touch marker)\n"},
        {"export CX_V=[X]; printenv CX_V", "x CX_W=1", "x CX_W=1\n"},
        {"CX_V=[X]; echo \"$CX_V\"", "a;touch marker", "a;touch marker\n"},
        {"echo ok >[X]; cat 'out file'", "out file", "ok\n"},
        {"echo ok > [X]; cat 'out file'", "out file", "ok\n"},
        {"echo ok 2>&1 >>[X].log; cat 'out file.log'", "out file", "ok\n"},
        {"echo in > 'in file'; cat <[X]", "in file", "in\n"},
        {"echo ok >| [X]; cat ./*", "*", "ok\n"},
        // Not an assignment: the value splits as literal text would.
        {"printf '<%s>' --user=[X]", "a b", "<--user=a><b>"},
        {"printf '<%s>' 1X=[X]", "a b", "<1X=a><b>"},
        {"printf '<%s>' \"X\"=[X]", "a b", "<X=a><b>"},
    };
    for (const Case &c : cases) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        std::string command = fill(c.text, c.value);
        ASSERT_TRUE(problem.empty()) << problem;
        EXPECT_EQ(run(command), c.output) << command;
        EXPECT_FALSE(std::filesystem::exists(marker)) << command;
    }
}

TEST_F(ShellTemplate, TemplateTextRunsAsWritten)
{
    // Pipes, command substitution and redirections written in the template itself still run; only
    // the values are quoted.
    EXPECT_EQ(run(fill("echo [X] | tr a-z A-Z; echo \"$(echo done)\" 2>/dev/null", "abc")), "ABC\ndone\n");
    EXPECT_EQ(run(fill("X=1; echo \"$X\" [X] `echo bq`", "v")), "1 v bq\n");
    EXPECT_EQ(run(fill("# it's a comment\necho \"[X]\"", "$(touch marker)")), "$(touch marker)\n");
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(run(fill("echo \\[X] [Y]", "v")), "[X] y\n"); // an escaped bracket is not a tag
}

TEST_F(ShellTemplate, TagsWhereNoQuotingKeepsThemLiteralRefuseTheTemplate)
{
    // Each text has the tag inside a command substitution, parameter default, arithmetic, $[ ],
    // $'...', a here-document, or after a case pattern's ")" inside $(...). The fill must refuse
    // all of them.
    const char *refused[] = {
        "echo `echo [X]`",
        "echo $(echo [X])",
        "echo \"$(echo '[X]')\"",
        "echo ${HOME:-[X]}",
        "echo $(( [X] ))",
        "(( [X] ))",
        "echo $[X]",
        "echo \"$[X]\"",
        "echo $'[X]'",
        "cat <<EOF\n[X]\nEOF",
        "echo \"$(case a in a) echo x;; esac)\" [X]",
    };
    for (const char *text : refused) {
        EXPECT_EQ(fill(text, "v"), "") << text;
        // The problem names the tag that was refused.
        EXPECT_NE(problem.find("[X]"), std::string::npos) << text;
    }
    // The same constructs with no tag inside them are accepted and run.
    EXPECT_EQ(run(fill("echo $(echo a) `echo b` ${HOME:+c} [X]", "d")), "a b c d\n");
}

TEST_F(ShellTemplate, CommandThatDoesNotFitIsRefusedNotCut)
{
    ShellValue values[] = {{"[X]", "0123456789"}};
    // "echo '0123456789'" is 5 + 12 = 17 bytes, which is exactly the limit and is accepted. The
    // double-quoted form with " x" needs at least 19 bytes and is refused whole.
    EXPECT_EQ(fill_shell_template("echo [X]", values, 17).text, "echo '0123456789'");
    FilledText refused = fill_shell_template("echo \"[X]\" x", values, 17);
    EXPECT_EQ(refused.text, std::nullopt);
    EXPECT_EQ(refused.problem, "the command would be longer than 17 bytes");
    // The template and the values end at their first NUL.
    ShellValue with_nul[] = {{"[X]", std::string_view("a\0b", 3)}};
    // The 16-byte template reads as "echo [X]" and the value as "a", so "; rm x" and "b" never
    // reach the command.
    EXPECT_EQ(fill_shell_template(std::string_view("echo [X]\0; rm x", 16), with_nul, 17).text, "echo 'a'");
}

// A filled template that is a plain sequence of words gives the words the
// shell makes of it; what it can only run itself gives none.
TEST_F(ShellTemplate, PlainCommandsGiveTheShellsWords)
{
    struct Case {
        std::string command;
        std::vector<std::string> words;
    };
    // The value holds quotes, $, backquotes, backslashes, a newline, glob and operator characters,
    // and non-ASCII bytes.
    const std::string hostile = "a b'c\"d$e`f\\g\\\\h\n*?[~#;&|<>(){}\x81\x88\xff";
    // plain_command_words must recover the value from this filled template intact in both of its
    // positions.
    const std::string local = fill("\"/bin/[X]\" -a \"[Y]\" \"[X]\"", hostile);
    const Case cases[] = {
        {"/usr/bin/env", {"/usr/bin/env"}},
        {"  ./run\t-a  b ", {"./run", "-a", "b"}},
        {"/bin/x --user=a,b:c@d%e+f.g", {"/bin/x", "--user=a,b:c@d%e+f.g"}},
        {"/bin/x '' \"\" a''b", {"/bin/x", "", "", "ab"}},
        {"/bin/x 'it'\\''s' \\$HOME \\*", {"/bin/x", "it's", "$HOME", "*"}},
        {"/bin/x \"a\\$b\\`c\\\"d\\\\e\\f\"", {"/bin/x", "a$b`c\"d\\e\\f"}},
        {"/bin/x 'a\nb' \"c\nd\"", {"/bin/x", "a\nb", "c\nd"}},
        {"\"/bin/x\" 'y'", {"/bin/x", "y"}},
        {"/bin/x V=1", {"/bin/x", "V=1"}},
        {local, {"/bin/" + hostile, "-a", "y", hostile}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(plain_command_words(c.command), c.words) << c.command;
        std::string shown;
        for (const std::string &word : c.words)
            shown += "<" + word + ">";
        // Each row is checked twice: against plain_command_words and against the words a real
        // shell hands to printf.
        EXPECT_EQ(run("printf '<%s>' " + c.command), shown) << c.command;
    }
    // These need the shell. They include empty text, a first word without "/", operators,
    // redirections, expansions, globs, tildes, comments, grouping, braces, "!", a leading
    // assignment, newlines, line continuations, unterminated quotes, a trailing backslash and
    // non-ASCII bytes.
    const char *shell_only[] = {
        "",
        "   ",
        "env",
        "echo x",
        "./x;y",
        "/bin/x | y",
        "/bin/x > f",
        "/bin/x 2>&1",
        "/bin/x &",
        "/bin/x $HOME",
        "/bin/x \"$HOME\"",
        "/bin/x `y`",
        "/bin/x \"`y`\"",
        "/bin/x *",
        "/bin/x a?",
        "/bin/x [ab]",
        "/bin/x ~",
        "/bin/x ~root",
        "/bin/x #c",
        "/bin/x (y)",
        "/bin/x {a,b}",
        "/bin/x !",
        "V=1 /bin/x",
        "/bin/x\ny",
        "/bin/x \\\ny",
        "/bin/x \"a\\\nb\"",
        "/bin/x 'open",
        "/bin/x \"open",
        "/bin/x \\",
        "/bin/x\x81",
        "A/B=1 x",
    };
    for (const char *command : shell_only)
        EXPECT_EQ(plain_command_words(command), std::nullopt) << command;
    // A NUL inside the text also gives nullopt.
    EXPECT_EQ(plain_command_words(std::string_view("/bin/x\0y", 8)), std::nullopt);
}
