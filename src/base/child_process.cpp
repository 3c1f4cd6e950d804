// SPDX-License-Identifier: Apache-2.0
// ChildProcess: starting a child through the shell or from its argument
// vector, its input, its output lines, and its end and its group's; the
// line reader for sockets.
#include "base/child_process.h"

#include "base/clock.h"
#include "base/line_collector.h"
#include "base/log.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

// How often end_process_group looks whether a group has ended, and how
// long it waits for one after SIGKILL, which cannot be ignored.
static const int group_poll_ms = 10;
static const int kill_wait_ms = 2000;

// A started program expects default signal handling; ignored signals and
// the blocked mask would otherwise survive exec.
static void reset_signals()
{
    for (int sig = 1; sig < NSIG; sig++)
        if (sig != SIGKILL && sig != SIGSTOP)
            signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

static void close_range_fallback(int first, int last)
{
    if (first > last)
        return;
    if (close_range((unsigned)first, (unsigned)last, 0) == 0)
        return;
    long max = sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536)
        max = 65536;
    for (long fd = first; fd <= last && fd < max; fd++)
        close((int)fd);
}

// Everything from descriptor 3 up except `keep` (-1 for none).
static void close_descriptors_above_std(int keep)
{
    if (keep < 3) {
        close_range_fallback(3, 0x7fffffff);
        return;
    }
    close_range_fallback(3, keep - 1);
    close_range_fallback(keep + 1, 0x7fffffff);
}

static void null_descriptor(int target)
{
    int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != target) {
        dup2(null, target);
        close(null);
    }
}

// What a child runs: `path` with `argv` and `envp` (environ when null);
// when that cannot be executed and `shell_command` is given, that command
// through the shell instead, in the environment as it is.
struct ChildProgram {
    const char *path;
    char *const *argv;
    char *const *envp = nullptr;
    const char *shell_command = nullptr;
};

// Why a child could not run its program, for the parent to log: the child
// shares the parent's memory until it executes or exits, and must not log
// itself (it could find the log's lock taken by a stopped parent).
struct ChildFailure {
    const char *volatile step = nullptr; // "dup2 of fd1", "dup2 of fd2", "execl"
    volatile int error = 0;
};

[[noreturn]] static void fail_child(ChildFailure &failure, const char *step, int status)
{
    failure.error = errno;
    failure.step = step;
    _exit(status);
}

// Runs in the child between vfork and exec, so only system calls: the
// pipes become standard input and output, and the standard error stays
// the server's own unless it is the client connection or one of these
// pipes.
[[noreturn]] static void exec_child(const ChildProgram &program, const int to_child[2], const int from_child[2],
                                    bool own_group, ChildFailure &failure)
{
    reset_signals();
    if (own_group)
        setpgid(0, 0);
    bool error_is_pipe = to_child[0] == 2 || to_child[1] == 2 || from_child[0] == 2 || from_child[1] == 2;
    int in = fcntl(to_child[0], F_DUPFD_CLOEXEC, 3);
    int out = fcntl(from_child[1], F_DUPFD_CLOEXEC, 3);
    if (in < 0 || dup2(in, 0) != 0)
        fail_child(failure, "dup2 of fd1", 1);
    if (out < 0 || dup2(out, 1) != 1)
        fail_child(failure, "dup2 of fd2", 1);
    struct stat status;
    if (error_is_pipe || fstat(2, &status) != 0 || S_ISSOCK(status.st_mode))
        null_descriptor(2);
    close_descriptors_above_std(-1);
    execve(program.path, program.argv, program.envp != nullptr ? program.envp : environ);
    if (program.shell_command != nullptr) {
        const char *shell[] = {"sh", "-c", program.shell_command, nullptr};
        execv("/bin/sh", const_cast<char *const *>(shell));
    }
    fail_child(failure, "execl", 127);
}

// A child that runs `program`. vfork: the server's pages are not copied
// for a child that only sets up its descriptors and executes. Signals stay
// blocked while the child borrows this process's memory.
static pid_t start_child(const ChildProgram &program, const int to_child[2], const int from_child[2], bool own_group)
{
    // Outside the frame: what the child writes must be read back, though
    // the compiler sees no write on the parent's path.
    static thread_local ChildFailure failure;
    failure.step = nullptr;
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &before);
    pid_t pid = vfork();
    if (pid == 0)
        exec_child(program, to_child, from_child, own_group, failure);
    int error = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (pid > 0 && failure.step != nullptr)
        log_format("popen2: error %i in %s", failure.error, failure.step);
    errno = error;
    return pid;
}

// The rest of an input that did not fit into the pipe is written by a
// small child of its own, which holds nothing but the pipe, so the caller
// can read the command's output meanwhile. Its process id, or 0 when the
// fork failed.
static pid_t start_feeder(int fd, const char *data, size_t length)
{
    pid_t pid = fork();
    if (pid < 0) {
        log_format("popen2: error %i in fork", errno);
        return 0;
    }
    if (pid > 0)
        return pid;
    reset_signals(); // a command that stops reading ends the feeder by SIGPIPE
    int keep = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    for (int target = 0; target < 3; target++)
        null_descriptor(target);
    close_descriptors_above_std(keep);
    fcntl(keep, F_SETFL, fcntl(keep, F_GETFL) & ~O_NONBLOCK);
    while (length > 0) {
        ssize_t n = write(keep, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data += n;
        length -= (size_t)n;
    }
    _exit(0);
}

// Writes what the pipe takes now and leaves the rest to a feeder, whose
// process id goes to `feeder`. A command that ended before reading is a
// failure, without SIGPIPE.
static bool feed_input(int fd, std::string_view input, pid_t &feeder)
{
    size_t length = input.size();
    size_t done = 0;
    ssize_t last = 0;
    struct sigaction ignore = {}, previous;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    while (done < length) {
        last = write(fd, input.data() + done, length - done);
        if (last < 0 && errno == EINTR)
            continue;
        if (last < 0 && errno == EAGAIN) {
            feeder = start_feeder(fd, input.data() + done, length - done);
            last = feeder > 0 ? 1 : -1;
            break;
        }
        if (last < 1)
            break;
        done += (size_t)last;
    }
    int error = errno;
    sigaction(SIGPIPE, &previous, nullptr);
    if (feeder > 0 || done == length)
        return true;
    if (last < 0)
        log_format("popen2: error %i writing to pipe @ %i bytes", error, (int)done);
    log_format("popen2: failed writing %i bytes to pipe @ %i", (int)length, (int)done);
    return false;
}

ChildProcess::ChildProcess(ChildProcess &&other) noexcept
    : pid_(std::exchange(other.pid_, 0)), feeder_(std::exchange(other.feeder_, 0)), own_group_(other.own_group_),
      reaped_(other.reaped_), outlive_(other.outlive_), status_(other.status_), start_error_(other.start_error_),
      output_(std::move(other.output_)), buffer_(std::move(other.buffer_)),
      buffer_start_(std::exchange(other.buffer_start_, 0))
{
}

ChildProcess &ChildProcess::operator=(ChildProcess &&other) noexcept
{
    if (this != &other) {
        close();
        pid_ = std::exchange(other.pid_, 0);
        feeder_ = std::exchange(other.feeder_, 0);
        own_group_ = other.own_group_;
        reaped_ = other.reaped_;
        outlive_ = other.outlive_;
        status_ = other.status_;
        start_error_ = other.start_error_;
        output_ = std::move(other.output_);
        buffer_ = std::move(other.buffer_);
        buffer_start_ = std::exchange(other.buffer_start_, 0);
    }
    return *this;
}

ChildProcess ChildProcess::refused()
{
    ChildProcess none;
    none.start_error_ = EINVAL;
    return none;
}

static void close_pipe(const int ends[2])
{
    close(ends[0]);
    close(ends[1]);
}

// Children that outlived their owners, until they have ended.
static std::vector<pid_t> outliving;

static void reap_outliving()
{
    std::erase_if(outliving, [](pid_t pid) {
        pid_t reaped = waitpid(pid, nullptr, WNOHANG);
        return reaped == pid || (reaped < 0 && errno == ECHILD);
    });
}

ChildProcess ChildProcess::start(const ChildProgram &program, std::string_view input, ProcessGroup group)
{
    reap_outliving();
    ChildProcess child;
    child.own_group_ = group == ProcessGroup::own;
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0) {
        child.start_error_ = errno;
        log_format("popen2: error %i creating pipe fd1", child.start_error_);
        return child;
    }
    if (pipe2(from_child, O_CLOEXEC) != 0) {
        child.start_error_ = errno;
        log_format("popen2: error %i creating pipe fd2", child.start_error_);
        close_pipe(to_child);
        return child;
    }
    pid_t pid = start_child(program, to_child, from_child, child.own_group_);
    if (pid < 0) {
        child.start_error_ = errno;
        // A group's run is reported by its caller, with its attempts.
        if (!child.own_group_)
            log_format("popen2: error %i in fork", child.start_error_);
        close_pipe(to_child);
        close_pipe(from_child);
        return child;
    }
    if (child.own_group_)
        setpgid(pid, pid); // also here, so the group exists before anyone signals it
    child.pid_ = pid;
    ::close(to_child[0]);
    ::close(from_child[1]);
    OwnedDescriptor output(from_child[0]);
    bool fed = feed_input(to_child[1], input, child.feeder_);
    ::close(to_child[1]);
    if (fed)
        child.output_ = std::move(output);
    else
        child.start_error_ = EPIPE; // the command ended before it took its input
    return child;
}

static bool command_given(std::string_view command)
{
    if (!command.empty())
        return true;
    log_message("popen2: command is NULL!");
    return false;
}

ChildProcess ChildProcess::shell(const std::string &command, std::string_view input, ProcessGroup group)
{
    if (!command_given(command))
        return refused();
    // Processes of the group whose parent ends come to this process, so
    // that end_process_group can wait for every one of them.
    if (group == ProcessGroup::own)
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    const char *argv[] = {"sh", "-c", command.c_str(), nullptr};
    return start({"/bin/sh", const_cast<char *const *>(argv)}, input, group);
}

// The pointers of an argument vector, a null pointer last.
static std::vector<char *> argument_pointers(const std::vector<std::string> &argv)
{
    std::vector<char *> pointers;
    pointers.reserve(argv.size() + 1);
    for (const std::string &argument : argv)
        pointers.push_back(const_cast<char *>(argument.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

ChildProcess ChildProcess::program(const std::vector<std::string> &argv, std::string_view input, ProcessGroup group)
{
    if (argv.empty() || argv[0].empty()) {
        log_message("popen2: command is NULL!");
        return refused();
    }
    if (group == ProcessGroup::own)
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::vector<char *> pointers = argument_pointers(argv);
    return start({argv[0].c_str(), pointers.data()}, input, group);
}

// --- starting without the shell -------------------------------------------------

// Letters, digits and "_" as the shell knows them, whatever the locale.
static bool shell_variable_name(std::string_view name)
{
    if (name.empty() || (name[0] >= '0' && name[0] <= '9'))
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

// The shell takes over a valid PWD as it is and sets the physical
// directory otherwise.
static bool inherited_pwd_valid(const char *pwd)
{
    struct stat named, current;
    return pwd != nullptr && pwd[0] == '/' && stat(pwd, &named) == 0 && stat(".", &current) == 0 &&
           named.st_dev == current.st_dev && named.st_ino == current.st_ino;
}

// The environment the shell passes to a program it starts: ours, with
// PWD as the shell sets it (`pwd_entry` holds a new one). False when the
// shell would change more than that: it drops entries that are no
// variable names and all but one of a name, and sets IFS, OPTIND and
// PPID itself.
static bool shell_environment(std::vector<char *> &entries, std::string &pwd_entry)
{
    // Names by a hash of theirs, so that finding two alike is a sort of numbers.
    std::vector<std::pair<uint64_t, std::string_view>> names;
    names.reserve(64);
    for (char **entry = environ; *entry != nullptr; entry++) {
        const char *equals = strchr(*entry, '=');
        if (equals == nullptr)
            return false;
        std::string_view name(*entry, (size_t)(equals - *entry));
        if (!shell_variable_name(name) || name == "IFS" || name == "OPTIND" || name == "PPID")
            return false;
        uint64_t hash = 14695981039346656037ull;
        for (char c : name)
            hash = (hash ^ (unsigned char)c) * 1099511628211ull;
        names.emplace_back(hash, name);
    }
    std::sort(names.begin(), names.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (size_t i = 1; i < names.size(); i++)
        for (size_t j = i; j > 0 && names[j - 1].first == names[i].first; j--)
            if (names[j - 1].second == names[i].second)
                return false;
    entries.clear();
    if (inherited_pwd_valid(getenv("PWD")))
        return true; // environ as it is
    char directory[PATH_MAX];
    if (getcwd(directory, sizeof directory) == nullptr)
        return false;
    pwd_entry = std::string("PWD=") + directory;
    for (char **entry = environ; *entry != nullptr; entry++)
        if (strncmp(*entry, "PWD=", 4) != 0)
            entries.push_back(*entry);
    entries.push_back(pwd_entry.data());
    entries.push_back(nullptr);
    return true;
}

ChildProcess ChildProcess::words(const std::vector<std::string> &words, const std::string &command,
                                 std::string_view input, ProcessGroup group)
{
    std::vector<char *> entries;
    std::string pwd_entry;
    if (words.empty() || words[0].empty() || !shell_environment(entries, pwd_entry))
        return shell(command, input, group);
    if (!command_given(command))
        return refused();
    if (group == ProcessGroup::own)
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::vector<char *> argv = argument_pointers(words);
    ChildProgram program{words[0].c_str(), argv.data(), entries.empty() ? nullptr : entries.data(), command.c_str()};
    return start(program, input, group);
}

// --- reading ---------------------------------------------------------------------

// Codes of next_byte besides a byte.
constexpr int output_ended = -1;
constexpr int output_late = -2;

// The next byte of the output, read ahead in blocks; `deadline` on the
// monotonic clock, or negative for none.
int ChildProcess::next_byte(long long deadline)
{
    while (buffer_start_ >= buffer_.size()) {
        long long left = deadline < 0 ? -1 : std::max(deadline - monotonic_ms(), 0LL);
        struct pollfd entry = {output_.get(), POLLIN, 0};
        int ready = poll(&entry, 1, left > INT_MAX ? INT_MAX : (int)left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return output_late;
        if (ready < 0)
            return output_ended;
        char block[4096];
        ssize_t n = read(output_.get(), block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return output_ended;
        buffer_.assign(block, (size_t)n);
        buffer_start_ = 0;
    }
    return (unsigned char)buffer_[buffer_start_++];
}

ChildProcess::Read ChildProcess::read_line(std::string &line, size_t max_bytes, int seconds)
{
    line.clear();
    if (!started())
        return Read::ended;
    long long deadline = seconds < 0 ? -1 : monotonic_ms() + (long long)seconds * 1000;
    int result = collect_line(line, max_bytes, [&] { return next_byte(deadline); });
    if (result >= 0)
        return Read::line;
    if (result == output_late) {
        line.clear();
        return Read::late;
    }
    return line.empty() ? Read::ended : Read::last_line;
}

// --- the end of a child and of its group -------------------------------------------

// Reaps what of the group is this process's own, handing each to
// `reaped`; true once no process of the group is left.
template <typename Reaped>
static bool group_gone(pid_t group, Reaped reaped)
{
    int status;
    pid_t pid;
    while ((pid = waitpid(-group, &status, WNOHANG)) > 0)
        reaped(pid, status);
    return kill(-group, 0) != 0 && errno == ESRCH;
}

// Polls `gone` until it holds or `milliseconds` have passed.
template <typename Gone>
static bool wait_until(int milliseconds, Gone gone)
{
    long long deadline = monotonic_ms() + milliseconds;
    while (!gone()) {
        if (monotonic_ms() >= deadline)
            return false;
        usleep(group_poll_ms * 1000);
    }
    return true;
}

void end_process_group(pid_t group)
{
    if (group <= 0)
        return;
    auto gone = [group] { return group_gone(group, [](pid_t, int) {}); };
    kill(-group, SIGTERM);
    if (wait_until(terminate_grace_ms, gone))
        return;
    kill(-group, SIGKILL);
    if (!wait_until(kill_wait_ms, gone))
        log_format("popen2: process group %d is still there after SIGKILL", (int)group);
}

// Reaps the child when it has ended, keeping its status; one reaped by
// someone else (end_process_group) counts as ended.
bool ChildProcess::leader_ended()
{
    if (reaped_)
        return true;
    int status;
    pid_t pid = waitpid(pid_, &status, WNOHANG);
    if (pid == pid_)
        status_ = status;
    reaped_ = pid == pid_ || (pid < 0 && errno == ECHILD);
    return reaped_;
}

// Waits until the child, or with `whole_group` every process of its
// group, has ended.
bool ChildProcess::wait_ended(bool whole_group, int milliseconds)
{
    if (!whole_group)
        return wait_until(milliseconds, [this] { return leader_ended(); });
    return wait_until(milliseconds, [this] {
        bool gone = group_gone(pid_, [this](pid_t pid, int status) {
            if (pid == pid_) {
                status_ = status;
                reaped_ = true;
            }
        });
        return gone && leader_ended();
    });
}

void ChildProcess::stop()
{
    if (pid_ <= 0 || (reaped_ && !own_group_))
        return;
    pid_t target = own_group_ ? -pid_ : pid_;
    kill(target, SIGTERM);
    if (wait_ended(own_group_, terminate_grace_ms))
        return;
    kill(target, SIGKILL);
    if (!wait_ended(own_group_, kill_wait_ms))
        log_format("popen2: %s %d is still there after SIGKILL", own_group_ ? "process group" : "process", (int)pid_);
}

// The feeder has nothing left to do once the child has ended: a reader
// that outlived it is not waited for.
void ChildProcess::end_feeder()
{
    if (feeder_ <= 0)
        return;
    if (waitpid(feeder_, nullptr, WNOHANG) == 0) {
        kill(feeder_, SIGKILL);
        waitpid(feeder_, nullptr, 0);
    }
    feeder_ = 0;
}

int ChildProcess::close()
{
    output_.close();
    buffer_.clear();
    buffer_start_ = 0;
    reap_outliving();
    if (pid_ > 0 && outlive_ && !leader_ended()) {
        outliving.push_back(pid_);
        if (feeder_ > 0) // its input may still be wanted
            outliving.push_back(std::exchange(feeder_, 0));
        pid_ = 0;
    }
    if (pid_ > 0 && !wait_ended(false, terminate_grace_ms))
        stop();
    if (pid_ > 0 && own_group_) // what of its group has ended is reaped too
        group_gone(pid_, [](pid_t, int) {});
    end_feeder();
    pid_ = 0;
    reaped_ = false;
    outlive_ = false;
    return std::exchange(status_, -1);
}

int recv_line(char *buffer, int size, int socket)
{
    if (buffer == nullptr || size < 2)
        return -1;
    memset(buffer, 0, size);
    return collect_line(buffer, size, [socket] {
        unsigned char c;
        ssize_t n;
        while ((n = recv(socket, &c, 1, 0)) < 0 && errno == EINTR) {
        }
        return n == 1 ? (int)c : -1;
    });
}
