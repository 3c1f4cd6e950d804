// SPDX-License-Identifier: Apache-2.0
// ChildProcess and the line readers: starts through the shell and from an
// argument vector, inputs of any size, what a child inherits, exit
// statuses, line deadlines, groups stopped whole, no child left unreaped.
#include "base/child_process.h"
#include "base/log.h"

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
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

static std::string read_all(const ChildProcess &child)
{
    std::string output;
    EXPECT_TRUE(read_file(child.output(), output));
    return output;
}

// The processes whose parent this test process is, running or not yet
// reaped.
static std::set<pid_t> own_children()
{
    std::set<pid_t> children;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream list(task.path() / "children");
        for (pid_t pid; list >> pid;)
            children.insert(pid);
    }
    return children;
}

// A scratch directory with a file the test creates to let a child go on.
class Gate {
public:
    Gate()
    {
        char pattern[] = "/tmp/cxvoduzo-child-XXXXXX";
        EXPECT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    ~Gate() { std::filesystem::remove_all(dir_); }
    // Shell text that waits until open() was called (a minute at most).
    std::string wait() const
    {
        return "i=0; while [ ! -e " + go() + " ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done; ";
    }
    void open() const { std::ofstream(go()) << ""; }
    const std::string &dir() const { return dir_; }

private:
    std::string go() const { return dir_ + "/go"; }
    std::string dir_;
};

TEST(ChildProcess, RefusesAnEmptyCommandOrProgram)
{
    EXPECT_FALSE(ChildProcess::shell("", "x").started());
    EXPECT_FALSE(ChildProcess::program({}).started());
    EXPECT_FALSE(ChildProcess::program({""}).started());
    EXPECT_EQ(ChildProcess::program({}).start_error(), EINVAL);
    EXPECT_EQ(ChildProcess::shell("").pid(), 0);
}

namespace {

enum class Start { shell, program, words };

struct StartCase {
    const char *what;
    Start start;
    std::vector<std::string> argv; // the shell's command alone for Start::shell
    std::string command;           // for Start::words
    std::string input;
    std::string output;
    int exit_code; // -1: ended by signal `signal`
    int signal;
};

ChildProcess start(const StartCase &c)
{
    switch (c.start) {
    case Start::shell: return ChildProcess::shell(c.argv[0], c.input);
    case Start::program: return ChildProcess::program(c.argv, c.input);
    case Start::words: return ChildProcess::words(c.argv, c.command, c.input);
    }
    return ChildProcess();
}

} // namespace

// What runs, with what input, and how it ended: the shell reads its
// command, an argument vector reaches the program as it is.
TEST(ChildProcess, StartsFromTheShellOrAnArgumentVectorAndReportsTheExit)
{
    const StartCase cases[] = {
        {"shell expands", Start::shell, {"printf '%s|' \"$(echo yes)\" '*'"}, "", "", "yes|*|", 0, 0},
        {"vector kept as it is",
         Start::program,
         {"/usr/bin/printf", "%s|%s|", "$(echo no); x", "'\"*"},
         "",
         "",
         "$(echo no); x|'\"*|",
         0,
         0},
        {"shell input", Start::shell, {"tr a b; exit 3"}, "", "aaa\n", "bbb\n", 3, 0},
        {"vector input", Start::program, {"/bin/cat"}, "", "fed", "fed", 0, 0},
        {"words", Start::words, {"/usr/bin/printf", "<%s>", "a b"}, "/usr/bin/printf '<%s>' 'a b'", "", "<a b>", 0, 0},
        {"vector exit status", Start::program, {"/bin/sh", "-c", "exit 4"}, "", "", "", 4, 0},
        {"missing program", Start::program, {"/nonexistent/program"}, "", "", "", 127, 0},
        {"killed by a signal", Start::shell, {"echo before; kill -9 $$"}, "", "", "before\n", -1, SIGKILL},
    };
    for (const StartCase &c : cases) {
        ChildProcess child = start(c);
        ASSERT_TRUE(child.started()) << c.what;
        EXPECT_EQ(read_all(child), c.output) << c.what;
        int status = child.close();
        if (c.exit_code >= 0) {
            EXPECT_TRUE(WIFEXITED(status)) << c.what;
            EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << c.what;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status)) << c.what;
            EXPECT_EQ(WTERMSIG(status), c.signal) << c.what;
        }
        EXPECT_EQ(child.pid(), 0) << c.what;
    }
}

// A program that cannot be executed is reported by the server itself
// (its process id on the line): the child, which borrows the server's
// memory until it executes, writes nothing of its own.
TEST(ChildProcess, ProgramThatCannotBeExecutedIsLoggedByTheServer)
{
    Gate scratch;
    const std::string log_file = scratch.dir() + "/test.log";
    set_log_path(log_file);
    ChildProcess child = ChildProcess::program({"/nonexistent/program"});
    ASSERT_TRUE(child.started());
    EXPECT_EQ(WEXITSTATUS(child.close()), 127);
    set_log_path("/dev/null");
    std::ifstream file(log_file);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("Inst(" + std::to_string(getpid()) + ") - popen2: error 2 in execl\n"), std::string::npos)
        << text.str();
}

TEST(ChildProcess, InputsOfAnySizeArriveWhileOutputIsRead)
{
    for (size_t size : {0ul, 10ul, 65536ul, 3000000ul}) {
        std::string input(size, 'x');
        for (size_t i = 0; i < size; i += 97)
            input[i] = '\n';
        ChildProcess child = ChildProcess::shell("cat", input);
        ASSERT_TRUE(child.started());
        EXPECT_EQ(read_all(child), input) << size;
        EXPECT_EQ(child.close(), 0) << size;
    }
}

TEST(ChildProcess, CommandThatIgnoresItsInputStillAnswers)
{
    // The command waits until the start has filled the pipe and returned:
    // a command that is already gone when its input is written counts as
    // failed.
    Gate gate;
    ChildProcess child = ChildProcess::shell(gate.wait() + "echo hi", std::string(2000000, 'x'));
    gate.open();
    ASSERT_TRUE(child.started());
    EXPECT_EQ(read_all(child), "hi\n");
}

TEST(ChildProcess, ChildHasOnlyItsPipesAndDefaultSignals)
{
    int extra = open("/dev/null", O_RDONLY); // not close-on-exec
    ASSERT_GE(extra, 3);
    struct sigaction ignore = {}, previous;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR1, &ignore, &previous);
    // ls lists its own descriptors: the three standard ones and its directory.
    ChildProcess child = ChildProcess::shell("ls /proc/self/fd | tr '\\n' ' '; readlink /proc/$$/fd/0 /proc/$$/fd/1 | "
                                             "cut -c1-5; grep SigIgn /proc/self/status");
    sigaction(SIGUSR1, &previous, nullptr);
    close(extra);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(read_all(child), "0 1 2 3 pipe:\npipe:\nSigIgn:\t0000000000000000\n");
}

TEST(ChildProcessReadLine, LinesAreCutToTheLimitAndNulBytesDropped)
{
    std::string line(2000, 'a');
    ChildProcess child = ChildProcess::shell("printf 'x\\000y\\n" + line + "\\nlast'");
    ASSERT_TRUE(child.started());
    std::string got;
    ASSERT_EQ(child.read_line(got, 1023, 5), ChildProcess::Read::line);
    EXPECT_EQ(got, "xy\n");
    ASSERT_EQ(child.read_line(got, 1023, 5), ChildProcess::Read::line);
    EXPECT_EQ(got, line.substr(0, 1023));
    ASSERT_EQ(child.read_line(got, 1023, 5), ChildProcess::Read::line);
    EXPECT_EQ(got, line.substr(1023) + "\n");
    // A last line without its line feed is told from a whole one.
    ASSERT_EQ(child.read_line(got, 1023), ChildProcess::Read::last_line);
    EXPECT_EQ(got, "last");
    EXPECT_EQ(child.read_line(got, 1023), ChildProcess::Read::ended);
    EXPECT_EQ(got, "");
}

TEST(ChildProcessReadLine, ALineThatMissesItsDeadlineIsLateAndLaterLinesStillCome)
{
    Gate gate;
    ChildProcess child = ChildProcess::shell("printf 'cut '; " + gate.wait() + "echo off; echo next");
    ASSERT_TRUE(child.started());
    std::string got;
    EXPECT_EQ(child.read_line(got, 100, 1), ChildProcess::Read::late);
    EXPECT_EQ(got, "");
    gate.open();
    EXPECT_EQ(child.read_line(got, 100), ChildProcess::Read::line);
    EXPECT_EQ(got, "off\n"); // the late line's first part is gone
    EXPECT_EQ(child.read_line(got, 100, 5), ChildProcess::Read::line);
    EXPECT_EQ(got, "next\n");
}

TEST(ChildProcessReadLine, TimeOutCoversTheWholeLine)
{
    // Bytes trickle in every 0.4 s: each wait is short, the line is late.
    ChildProcess child = ChildProcess::shell("for i in 1 2 3 4 5 6; do printf a; sleep 0.4; done; echo");
    ASSERT_TRUE(child.started());
    std::string got;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(child.read_line(got, 63, 1), ChildProcess::Read::late);
    auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_GE(spent, std::chrono::milliseconds(900));
}

// A group of its own is stopped whole, also what its leader started in
// the background; without one, only the child is.
TEST(ChildProcess, OwnGroupIsStoppedWholeWhenItsLineIsLate)
{
    for (ProcessGroup group : {ProcessGroup::own, ProcessGroup::shared}) {
        ChildProcess child = ChildProcess::shell("sleep 30 & echo $!; exec sleep 30", {}, group);
        ASSERT_TRUE(child.started());
        std::string got;
        ASSERT_EQ(child.read_line(got, 100, 5), ChildProcess::Read::line);
        pid_t background = std::atoi(got.c_str());
        ASSERT_GT(background, 0);
        pid_t leader = child.pid();
        EXPECT_EQ(getpgid(leader) == leader, group == ProcessGroup::own);
        EXPECT_EQ(child.read_line(got, 100, 1), ChildProcess::Read::late);
        child.stop();
        int status = child.close();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        EXPECT_EQ(kill(leader, 0), -1);
        if (group == ProcessGroup::own) {
            EXPECT_EQ(kill(-leader, 0), -1);
            EXPECT_EQ(errno, ESRCH);
            EXPECT_EQ(kill(background, 0), -1);
        } else {
            EXPECT_EQ(kill(background, 0), 0); // not in a group of the child's own
            kill(background, SIGKILL);
            waitpid(background, nullptr, 0); // ours when an earlier start made this process their subreaper
        }
    }
}

// Whatever state the child is in when its owner goes, it is reaped: one
// that ended, one still running (stopped after the grace time), one whose
// large input a helper was still writing, one moved to another owner.
TEST(ChildProcess, NoChildIsLeftBehindByItsOwner)
{
    const std::set<pid_t> before = own_children();
    std::vector<pid_t> started;
    {
        ChildProcess ended = ChildProcess::shell("exit 0");
        ChildProcess running = ChildProcess::shell("exec sleep 30");
        ChildProcess fed = ChildProcess::shell("exec sleep 30", std::string(3000000, 'x'));
        ChildProcess moved = ChildProcess::program({"/bin/sleep", "30"});
        ChildProcess owner = std::move(moved);
        EXPECT_EQ(moved.pid(), 0);
        for (const ChildProcess *child : {&ended, &running, &fed, &owner}) {
            ASSERT_TRUE(child->started());
            started.push_back(child->pid());
        }
        EXPECT_GT(own_children().size(), before.size() + 4); // the feeder too
    }
    for (pid_t pid : started) {
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << pid;
        EXPECT_EQ(errno, ECHILD) << pid;
    }
    std::set<pid_t> after = own_children();
    for (pid_t pid : after)
        if (!before.contains(pid))
            ADD_FAILURE() << "left behind: " << pid << " "
                          << std::ifstream("/proc/" + std::to_string(pid) + "/cmdline").rdbuf();
    EXPECT_EQ(after, before);
}

// A child its owner lets outlive the close runs on, and is reaped after
// it has ended, at a later start.
TEST(ChildProcess, ChildLetOutliveItsOwnerRunsOnAndIsReapedLater)
{
    Gate gate;
    ChildProcess child = ChildProcess::shell(gate.wait() + "exit 0");
    ASSERT_TRUE(child.started());
    pid_t pid = child.pid();
    child.let_outlive();
    EXPECT_EQ(child.close(), -1);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0); // still running, still ours
    gate.open();
    bool reaped = false;
    for (int i = 0; i < 600 && !reaped; i++) {
        ChildProcess::shell("exit 0").close();
        reaped = !std::filesystem::exists("/proc/" + std::to_string(pid)); // not even a zombie
        usleep(100000);
    }
    EXPECT_TRUE(reaped);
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
    std::pair<std::string, std::string> both(const std::vector<std::string> &argv, const std::string &command)
    {
        ChildProcess direct_child = ChildProcess::words(argv, command);
        ChildProcess shell_child = ChildProcess::shell(command, {}, ProcessGroup::own);
        std::string direct = sorted_lines(direct_child);
        std::string shell = sorted_lines(shell_child);
        EXPECT_GT(direct_child.pid(), 0);
        direct_child.stop();
        shell_child.stop();
        return {direct, shell};
    }
    static std::string sorted_lines(const ChildProcess &child)
    {
        if (!child.started())
            return "<no stream>";
        std::string text = read_all(child);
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
    ChildProcess child =
        ChildProcess::words({"/bin/sh", "-c", "sleep 30 & sleep 30"}, "/bin/sh -c 'sleep 30 & sleep 30'");
    ASSERT_TRUE(child.started());
    pid_t group = child.pid();
    ASSERT_GT(group, 0);
    EXPECT_EQ(getpgid(group), group);
    end_process_group(group);
    EXPECT_EQ(kill(-group, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    // The leader was reaped by end_process_group: its status is unknown.
    EXPECT_EQ(child.close(), -1);
}
