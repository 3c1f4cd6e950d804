// SPDX-License-Identifier: Apache-2.0
// Starting a program with its standard output on a spool file, and
// reading its headers back from that file once it has ended.
#include "program_run.h"

#include "account.h"
#include "program_log.h"

#include "base/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

static const size_t max_header_length = 65536;

static int open_parameter_input(const std::string &parameters, std::string &error)
{
    int fd = open_work_file(error);
    if (fd >= 0 && (!write_all(fd, parameters) || lseek(fd, 0, SEEK_SET) != 0)) {
        int saved = errno;
        error = "cannot spool the parameters: " + std::string(strerror(saved));
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// A start that failed for want of room may succeed a little later.
static WdbFailure start_failure(int error_number)
{
    return lack_of_room(error_number) ? WdbFailure::no_room : WdbFailure::not_started;
}

// Started by posix_spawn, which shares this process's memory with the
// child until its exec instead of copying the page tables as fork does:
// the cheaper start for a program that every request runs.
// Its standard error goes to `errors`, a spool file that is copied into
// the program log once it has ended.
static pid_t start_program(const std::string &path, const std::vector<std::string> &env, int input, int output,
                           int errors, int &spawn_error)
{
    std::vector<char *> envp;
    envp.reserve(env.size() + 1);
    for (const std::string &entry : env)
        envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);
    char *argv[] = {const_cast<char *>(path.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    posix_spawn_file_actions_adddup2(&actions, errors, 2);
    posix_spawn_file_actions_addchdir_np(&actions, account_root.c_str());
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    fflush(stdout);
    pid_t child = -1;
    spawn_error = posix_spawn(&child, path.c_str(), &actions, nullptr, argv, envp.data());
    if (spawn_error != 0)
        child = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// One header line, without its line end, into `output`; false with a
// reason when the program's output is not a header block.
static bool take_header(const std::string &line, ProgramOutput &output, std::string &error)
{
    size_t colon = line.find(':');
    bool token = colon != std::string::npos && colon > 0;
    for (size_t i = 0; token && i < colon; i++)
        token = line[i] > ' ' && line[i] < 0x7f;
    for (unsigned char c : line)
        token = token && (c >= ' ' || c == '\t') && c != 0x7f;
    if (!token) {
        error = "printed a malformed header line";
        return false;
    }
    std::string name = line.substr(0, colon);
    size_t value_start = line.find_first_not_of(" \t", colon + 1);
    std::string value = value_start == std::string::npos ? "" : line.substr(value_start);
    if (strcasecmp(name.c_str(), "Status") == 0) {
        char *end = nullptr;
        long status = strtol(value.c_str(), &end, 10);
        if (end == value.c_str() || status < 1 || status > 999 || (*end != '\0' && *end != ' ')) {
            error = "printed an invalid Status header";
            return false;
        }
        output.status = (int)status;
    } else if (strcasecmp(name.c_str(), "Content-type") == 0) {
        if (!output.content_type.empty()) {
            error = "printed two Content-type headers";
            return false;
        }
        output.content_type = value;
    } else
        output.headers.push_back(line);
    return true;
}

// Reads the header block at the start of the spool file, taking each
// header line, and leaves the file positioned at the body. Only as much
// of the file is read as the header limit allows.
static bool read_headers(int spool, ProgramOutput &output, std::string &error)
{
    std::string head(max_header_length + 4096, '\0');
    ssize_t got = pread(spool, head.data(), head.size(), 0);
    head.resize(got > 0 ? (size_t)got : 0);
    bool cut_off = head.size() == max_header_length + 4096;
    size_t line_start = 0, total = 0;
    bool any = false;
    while (line_start < head.size()) {
        size_t newline = head.find('\n', line_start);
        if (newline == std::string::npos && cut_off) {
            error = "printed more than 64 KiB of headers";
            return false;
        }
        size_t line_end = newline == std::string::npos ? head.size() : newline + 1;
        std::string_view text(head.data() + line_start, line_end - line_start);
        any = true;
        total += text.size();
        line_start = line_end;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.remove_suffix(1);
        if (text.empty())
            break;
        if (total > max_header_length) {
            error = "printed more than 64 KiB of headers";
            return false;
        }
        if (!take_header(std::string(text), output, error))
            return false;
    }
    if (!any)
        error = "printed nothing";
    else if (output.content_type.empty())
        error = "printed no Content-type header";
    else if (lseek(spool, (off_t)line_start, SEEK_SET) != (off_t)line_start) {
        error = "cannot read its output back: " + std::string(strerror(errno));
        return false;
    }
    return any && !output.content_type.empty();
}

static std::string exit_problem(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status) == 0 ? "" : "failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    return "failed (signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0) + ")";
}

// The program writes its answer straight into a spool file, which is
// read once it has ended: the answer is complete before any of it is
// passed on, and a large one is copied no more often than it must be.
std::optional<WdbFailure> run_account_program(const std::string &name, const std::string &path,
                                              const std::string &parameters, const std::vector<std::string> &env,
                                              ProgramOutput &output, std::string &error)
{
    if (!work_has_room(error))
        return WdbFailure::no_room;
    int input = open_parameter_input(parameters, error);
    output.body_fd = input < 0 ? -1 : open_work_file(error);
    if (output.body_fd < 0) {
        int saved = errno;
        if (input >= 0)
            close(input);
        return start_failure(saved);
    }
    std::string no_spool;
    int errors = open_work_file(no_spool);
    if (errors < 0)
        errors = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int spawn_error = 0;
    pid_t child = start_program(path, env, input, output.body_fd, errors, spawn_error);
    close(input);
    if (child < 0) {
        close(errors);
        error = "cannot start program '" + name + "': " + strerror(spawn_error);
        // Only a want of processes or memory may pass; a program that
        // cannot be executed stays so.
        return spawn_error == EAGAIN || spawn_error == ENOMEM ? WdbFailure::no_room : WdbFailure::refused;
    }
    int status = 0;
    bool ended = waitpid(child, &status, 0) == child;
    copy_program_log(errors, name, reference_in(env));
    close(errors);
    if (!ended) {
        error = "cannot wait for program '" + name + "'";
        return WdbFailure::after_start;
    }
    std::string problem = exit_problem(status);
    error = "Program '" + name + "' ";
    if (file_system_full(output.body_fd)) {
        error += "may have lost part of its answer: work/ is full";
        return WdbFailure::full_after_start;
    }
    if (!problem.empty()) {
        error += problem;
        return WdbFailure::after_start;
    }
    if (read_headers(output.body_fd, output, problem))
        return std::nullopt;
    error += problem;
    return problem.starts_with("cannot read") ? WdbFailure::after_start : WdbFailure::refused;
}
