// SPDX-License-Identifier: Apache-2.0
// popen2 and pclose2, database programs in process groups of their own
// and their ending, and the timed line readers for child output and
// sockets.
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

// Runs in the child between fork and exec: the pipes become standard
// input and output, and the standard error stays the server's own unless
// it is the client connection or one of these pipes.
[[noreturn]] static void exec_child(const ChildProgram &program, const int to_child[2], const int from_child[2],
                                    bool own_group)
{
    reset_signals();
    if (own_group)
        setpgid(0, 0);
    bool error_is_pipe = to_child[0] == 2 || to_child[1] == 2 || from_child[0] == 2 || from_child[1] == 2;
    int in = fcntl(to_child[0], F_DUPFD_CLOEXEC, 3);
    int out = fcntl(from_child[1], F_DUPFD_CLOEXEC, 3);
    if (in < 0 || dup2(in, 0) != 0) {
        log_format("popen2: error %i in dup2 of fd1", errno);
        _exit(1);
    }
    if (out < 0 || dup2(out, 1) != 1) {
        log_format("popen2: error %i in dup2 of fd2", errno);
        _exit(1);
    }
    struct stat status;
    if (error_is_pipe || fstat(2, &status) != 0 || S_ISSOCK(status.st_mode))
        null_descriptor(2);
    close_descriptors_above_std(-1);
    execve(program.path, program.argv, program.envp != nullptr ? program.envp : environ);
    if (program.shell_command != nullptr) {
        const char *shell[] = {"sh", "-c", program.shell_command, nullptr};
        execv("/bin/sh", const_cast<char *const *>(shell));
    }
    log_format("popen2: error %i in execl", errno);
    _exit(127);
}

// The rest of an input that did not fit into the pipe is written by a
// small child of its own, which holds nothing but the pipe, so the caller
// can read the command's output meanwhile.
static bool start_feeder(int fd, const char *data, size_t length)
{
    pid_t pid = fork();
    if (pid < 0) {
        log_format("popen2: error %i in fork", errno);
        return false;
    }
    if (pid > 0)
        return true;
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

// Writes what the pipe takes now and leaves the rest to a feeder. A
// command that ended before reading is a failure, without SIGPIPE.
static bool feed_input(int fd, const char *input)
{
    size_t length = input ? strlen(input) : 0;
    size_t done = 0;
    ssize_t last = 0;
    struct sigaction ignore = {}, previous;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    bool handed_over = false;
    while (done < length) {
        last = write(fd, input + done, length - done);
        if (last < 0 && errno == EINTR)
            continue;
        if (last < 0 && errno == EAGAIN) {
            handed_over = start_feeder(fd, input + done, length - done);
            last = handed_over ? 1 : -1;
            break;
        }
        if (last < 1)
            break;
        done += (size_t)last;
    }
    int error = errno;
    sigaction(SIGPIPE, &previous, nullptr);
    if (handed_over || done == length)
        return true;
    if (last < 0)
        log_format("popen2: error %i writing to pipe @ %i bytes", error, (int)done);
    log_format("popen2: failed writing %i bytes to pipe @ %i", (int)length, (int)done);
    return false;
}

// `group`, when given, receives the process id of a child started as the
// leader of a process group of its own (0 when none was started), also
// when the stream could not be had.
static FILE *open_child(const ChildProgram &program, const char *input, pid_t *group)
{
    if (group != nullptr)
        *group = 0;
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0) {
        int error = errno;
        log_format("popen2: error %i creating pipe fd1", error);
        errno = error;
        return nullptr;
    }
    if (pipe2(from_child, O_CLOEXEC) != 0) {
        int error = errno;
        log_format("popen2: error %i creating pipe fd2", error);
        close(to_child[0]);
        close(to_child[1]);
        errno = error;
        return nullptr;
    }
    pid_t pid = fork();
    if (pid < 0) {
        int error = errno;
        // A group's run is reported by its caller, with its attempts.
        if (group == nullptr)
            log_format("popen2: error %i in fork", error);
        for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]})
            close(fd);
        errno = error;
        return nullptr;
    }
    if (pid == 0)
        exec_child(program, to_child, from_child, group != nullptr);
    if (group != nullptr) {
        setpgid(pid, pid); // also here, so the group exists before anyone signals it
        *group = pid;
    }
    close(to_child[0]);
    close(from_child[1]);
    bool fed = feed_input(to_child[1], input);
    close(to_child[1]);
    errno = EPIPE; // the command ended before it took its input
    FILE *stream = fed ? fdopen(from_child[0], "r") : nullptr;
    if (stream == nullptr) {
        int error = errno;
        close(from_child[0]);
        errno = error;
    }
    return stream;
}

static FILE *open_shell(const char *command, const char *input, pid_t *group)
{
    if (command == nullptr || command[0] == '\0') {
        log_message("popen2: command is NULL!");
        return nullptr;
    }
    const char *argv[] = {"sh", "-c", command, nullptr};
    return open_child({"/bin/sh", const_cast<char *const *>(argv)}, input, group);
}

FILE *popen2(const char *command, const char *input)
{
    return open_shell(command, input, nullptr);
}

FILE *popen2_group(const char *command, const char *input, pid_t *group)
{
    // Processes of the group whose parent ends come to this process, so
    // that end_process_group can wait for every one of them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    return open_shell(command, input, group);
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

FILE *popen_words_group(const char *const argv[], const char *command, const char *input, pid_t *group)
{
    std::vector<char *> entries;
    std::string pwd_entry;
    if (argv == nullptr || argv[0] == nullptr || argv[0][0] == '\0' || !shell_environment(entries, pwd_entry))
        return popen2_group(command, input, group);
    if (command == nullptr || command[0] == '\0') {
        log_message("popen2: command is NULL!");
        return nullptr;
    }
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    ChildProgram program{argv[0], const_cast<char *const *>(argv), entries.empty() ? nullptr : entries.data(), command};
    return open_child(program, input, group);
}

// Reaps what of the group is this process's own; true once no process of
// the group is left.
static bool group_gone(pid_t group)
{
    while (waitpid(-group, nullptr, WNOHANG) > 0) {
    }
    return kill(-group, 0) != 0 && errno == ESRCH;
}

static bool wait_group_gone(pid_t group, int milliseconds)
{
    long long deadline = monotonic_ms() + milliseconds;
    while (!group_gone(group)) {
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
    kill(-group, SIGTERM);
    if (wait_group_gone(group, terminate_grace_ms))
        return;
    kill(-group, SIGKILL);
    if (!wait_group_gone(group, kill_wait_ms))
        log_format("popen2: process group %d is still there after SIGKILL", (int)group);
}

FILE *popen_program(const char *program, const char *const argv[], const char *input)
{
    if (program == nullptr || program[0] == '\0' || argv == nullptr || argv[0] == nullptr) {
        log_message("popen2: command is NULL!");
        return nullptr;
    }
    return open_child({program, const_cast<char *const *>(argv)}, input, nullptr);
}

void pclose2(FILE *stream)
{
    if (stream != nullptr)
        fclose(stream);
}

char *read_line_timed(char *buffer, int size, FILE *stream, int seconds)
{
    if (buffer == nullptr || size < 2 || stream == nullptr)
        return nullptr;
    memset(buffer, 0, size);
    int fd = fileno(stream);
    long long deadline = monotonic_ms() + (long long)seconds * 1000;
    int count = collect_line(buffer, size, [&] {
        for (;;) {
            long long left = deadline - monotonic_ms();
            struct pollfd entry = {fd, POLLIN, 0};
            int ready = poll(&entry, 1, left > 0 ? (int)left : 0);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return -1;
            unsigned char c;
            ssize_t n = read(fd, &c, 1);
            if (n < 0 && errno == EINTR)
                continue;
            return n == 1 ? (int)c : -1;
        }
    });
    return count < 0 ? nullptr : buffer;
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
