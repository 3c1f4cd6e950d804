// SPDX-License-Identifier: Apache-2.0
// popen2 and the line readers: large inputs, what a child inherits, time-outs.
#include "base/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

static std::string read_all(FILE *stream)
{
    std::string output;
    char block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, stream)) > 0)
        output.append(block, n);
    return output;
}

TEST(Popen2, RefusesAnEmptyCommand)
{
    EXPECT_EQ(popen2(nullptr, "x"), nullptr);
    EXPECT_EQ(popen2("", nullptr), nullptr);
}

TEST(Popen2, InputsOfAnySizeArriveWhileOutputIsRead)
{
    for (size_t size : {0ul, 10ul, 65536ul, 3000000ul}) {
        std::string input(size, 'x');
        for (size_t i = 0; i < size; i += 97)
            input[i] = '\n';
        FILE *stream = popen2("cat", input.c_str());
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(read_all(stream), input) << size;
        pclose2(stream);
    }
}

TEST(Popen2, CommandThatIgnoresItsInputStillAnswers)
{
    // The command waits until popen2 has filled the pipe and returned: a
    // command that is already gone when its input is written counts as
    // failed. (It gives up after a minute.)
    char dir[] = "/tmp/cxvoduzo-popen2-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string go = std::string(dir) + "/go";
    std::string command = "i=0; while [ ! -e " + go + " ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done; echo hi";
    std::string input(2000000, 'x');
    FILE *stream = popen2(command.c_str(), input.c_str());
    close(open(go.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_NE(stream, nullptr);
    if (stream != nullptr) {
        EXPECT_EQ(read_all(stream), "hi\n");
        pclose2(stream);
    }
    unlink(go.c_str());
    rmdir(dir);
}

TEST(PopenProgram, ArgumentsReachTheProgramAsTheyAre)
{
    const char *argv[] = {"printf", "%s|%s|", "$(echo no); x", "'\"*", nullptr};
    FILE *stream = popen_program("/usr/bin/printf", argv, nullptr);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(read_all(stream), "$(echo no); x|'\"*|");
    pclose2(stream);
    const char *input_argv[] = {"cat", nullptr};
    stream = popen_program("/bin/cat", input_argv, "fed");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(read_all(stream), "fed");
    pclose2(stream);
    EXPECT_EQ(popen_program("", input_argv, nullptr), nullptr);
    const char *no_args[] = {nullptr};
    EXPECT_EQ(popen_program("/bin/cat", no_args, nullptr), nullptr);
}

TEST(Popen2, ChildHasOnlyItsPipesAndDefaultSignals)
{
    int extra = open("/dev/null", O_RDONLY); // not close-on-exec
    ASSERT_GE(extra, 3);
    struct sigaction ignore = {}, previous;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR1, &ignore, &previous);
    // ls lists its own descriptors: the three standard ones and its directory.
    FILE *stream = popen2("ls /proc/self/fd | tr '\\n' ' '; readlink /proc/$$/fd/0 /proc/$$/fd/1 | cut -c1-5;"
                          "grep SigIgn /proc/self/status",
                          nullptr);
    sigaction(SIGUSR1, &previous, nullptr);
    close(extra);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(read_all(stream), "0 1 2 3 pipe:\npipe:\nSigIgn:\t0000000000000000\n");
    pclose2(stream);
}

TEST(ReadLineTimed, LinesAreCutToTheBufferAndNulBytesDropped)
{
    std::string line(2000, 'a');
    FILE *stream = popen2(("printf 'x\\000y\\n" + line + "\\n'").c_str(), nullptr);
    ASSERT_NE(stream, nullptr);
    char buffer[1024];
    ASSERT_NE(read_line_timed(buffer, sizeof buffer, stream, 5), nullptr);
    EXPECT_STREQ(buffer, "xy\n");
    ASSERT_NE(read_line_timed(buffer, sizeof buffer, stream, 5), nullptr);
    EXPECT_EQ(std::string(buffer), line.substr(0, 1023));
    ASSERT_NE(read_line_timed(buffer, sizeof buffer, stream, 5), nullptr);
    EXPECT_EQ(std::string(buffer), line.substr(1023) + "\n");
    EXPECT_EQ(read_line_timed(buffer, sizeof buffer, stream, 5), nullptr);
    pclose2(stream);
}

TEST(ReadLineTimed, TimeOutCoversTheWholeLine)
{
    // Bytes trickle in every 0.4 s: each wait is short, the line is late.
    FILE *stream = popen2("for i in 1 2 3 4 5 6; do printf a; sleep 0.4; done; echo", nullptr);
    ASSERT_NE(stream, nullptr);
    char buffer[64];
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(read_line_timed(buffer, sizeof buffer, stream, 1), nullptr);
    auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_GE(spent, std::chrono::milliseconds(900));
    pclose2(stream);
}

TEST(RecvLine, ReadsLinesUntilThePeerCloses)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const char data[] = "ab\0c\nrest";
    ASSERT_EQ(write(pair[1], data, sizeof data - 1), (ssize_t)sizeof data - 1);
    close(pair[1]);
    char buffer[64];
    EXPECT_EQ(recv_line(buffer, sizeof buffer, pair[0]), 4);
    EXPECT_STREQ(buffer, "abc\n");
    EXPECT_EQ(recv_line(buffer, sizeof buffer, pair[0]), -1);
    close(pair[0]);
}

namespace {

// A scratch directory that the test process works in, with PWD naming
// somewhere else, as a platform's working directory leaves it.
class WordsStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/cxvoduzo-words-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        const char *pwd = getenv("PWD");
        saved_pwd = pwd ? std::optional<std::string>(pwd) : std::nullopt;
        setenv("PWD", "/", 1);
    }
    void TearDown() override
    {
        if (saved_pwd)
            setenv("PWD", saved_pwd->c_str(), 1);
        else
            unsetenv("PWD");
        EXPECT_EQ(chdir(previous), 0);
        std::filesystem::remove_all(dir);
    }

    // The output of `argv` started directly and of `command` through the
    // shell, each with its lines sorted (an environment has no order).
    std::pair<std::string, std::string> both(const std::vector<const char *> &argv, const std::string &command)
    {
        std::vector<const char *> words = argv;
        words.push_back(nullptr);
        pid_t direct_group = 0, shell_group = 0;
        std::string direct = sorted_lines(popen_words_group(words.data(), command.c_str(), nullptr, &direct_group));
        std::string shell = sorted_lines(popen2_group(command.c_str(), nullptr, &shell_group));
        EXPECT_GT(direct_group, 0);
        end_process_group(direct_group);
        end_process_group(shell_group);
        return {direct, shell};
    }
    static std::string sorted_lines(FILE *stream)
    {
        if (stream == nullptr)
            return "<no stream>";
        std::string text = read_all(stream);
        pclose2(stream);
        std::vector<std::string> lines;
        for (size_t start = 0; start < text.size();) {
            size_t end = std::min(text.find('\n', start), text.size());
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        std::sort(lines.begin(), lines.end());
        std::string joined;
        for (const std::string &line : lines)
            joined += line + "\n";
        return joined;
    }

    std::string dir;
    char previous[4096];
    std::optional<std::string> saved_pwd;
};

} // namespace

// The program gets what the shell would have given it: its arguments, the
// environment with PWD as the shell sets it, the directory; when the
// environment holds what the shell changes (IFS here), the shell runs it.
TEST_F(WordsStart, ProgramStartsAsTheShellWouldStartIt)
{
    auto [direct, shell] = both({"/usr/bin/env"}, "/usr/bin/env");
    EXPECT_EQ(direct, shell);
    EXPECT_NE(direct.find("PWD=" + std::filesystem::canonical(dir).string() + "\n"), std::string::npos) << direct;
    setenv("PWD", dir.c_str(), 1); // a valid PWD is kept as it is
    std::tie(direct, shell) = both({"/usr/bin/env"}, "/usr/bin/env");
    EXPECT_EQ(direct, shell);
    setenv("IFS", "x", 1);
    std::tie(direct, shell) = both({"/usr/bin/env"}, "/usr/bin/env");
    unsetenv("IFS");
    EXPECT_EQ(direct, shell);
    EXPECT_NE(direct.find("IFS= \t\n"), std::string::npos);
    std::tie(direct, shell) =
        both({"/usr/bin/printf", "<%s>", "a b", "", "$x"}, "/usr/bin/printf '<%s>' 'a b' '' '$x'");
    EXPECT_EQ(direct, "<a b><><$x>\n");
    EXPECT_EQ(direct, shell);
}

// A program that cannot be executed is run through the shell, which
// reports it as ever; a script without "#!" is run by the shell.
TEST_F(WordsStart, ProgramThatCannotBeExecutedGoesThroughTheShell)
{
    std::ofstream(dir + "/script") << "echo from script \"$1\"\n";
    std::filesystem::permissions(dir + "/script", std::filesystem::perms::owner_all);
    auto [direct, shell] = both({"./script", "arg"}, "./script arg");
    EXPECT_EQ(direct, "from script arg\n");
    EXPECT_EQ(direct, shell);
    std::tie(direct, shell) = both({"./missing"}, "./missing 2>&1");
    EXPECT_NE(direct.find("not found"), std::string::npos) << direct;
    EXPECT_EQ(direct, shell);
}

TEST_F(WordsStart, ProgramLeadsAGroupThatEndsWithIt)
{
    const char *argv[] = {"/bin/sh", "-c", "sleep 30 & sleep 30", nullptr};
    pid_t group = 0;
    FILE *stream = popen_words_group(argv, "/bin/sh -c 'sleep 30 & sleep 30'", nullptr, &group);
    ASSERT_NE(stream, nullptr);
    ASSERT_GT(group, 0);
    EXPECT_EQ(getpgid(group), group);
    end_process_group(group);
    EXPECT_EQ(kill(-group, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    pclose2(stream);
}
