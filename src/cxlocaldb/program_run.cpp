// Starting a program, reading its headers and spooling its body.
#include "program_run.h"

#include "account.h"

#include "base/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

static const size_t max_header_length = 65536;

static int open_parameter_input(const std::string &parameters, std::string &error)
{
    int fd = open_work_file(error);
    if (fd >= 0 && (!write_all(fd, parameters) || lseek(fd, 0, SEEK_SET) != 0)) {
        error = "cannot spool the parameters: " + std::string(strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

static pid_t start_program(const std::string &path, const std::vector<std::string> &env, int input, int output)
{
    int log = open(account_path("log/programs.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (log < 0)
        log = open("/dev/null", O_WRONLY | O_CLOEXEC);
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        std::vector<char *> envp;
        envp.reserve(env.size() + 1);
        for (const std::string &entry : env)
            envp.push_back(const_cast<char *>(entry.c_str()));
        envp.push_back(nullptr);
        char *argv[] = {const_cast<char *>(path.c_str()), nullptr};
        if (dup2(input, 0) < 0 || dup2(output, 1) < 0 || dup2(log, 2) < 0 || chdir(account_root.c_str()) != 0)
            _exit(127);
        close_range(3, ~0u, 0);
        execve(path.c_str(), argv, envp.data());
        _exit(127);
    }
    close(log);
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

// Reads the header block from `stream`; the body follows in the stream.
static bool read_headers(FILE *stream, ProgramOutput &output, std::string &error)
{
    char *line = nullptr;
    size_t capacity = 0;
    size_t total = 0;
    ssize_t length;
    bool ok = true, any = false;
    while (ok && (length = getline(&line, &capacity, stream)) > 0) {
        any = true;
        std::string text(line, (size_t)length);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        total += (size_t)length;
        if (text.empty())
            break;
        ok = total <= max_header_length ? take_header(text, output, error)
                                        : (error = "printed more than 64 KiB of headers", false);
    }
    free(line);
    if (ok && !any)
        error = "printed nothing";
    else if (ok && output.content_type.empty())
        error = "printed no Content-type header";
    return ok && any && !output.content_type.empty();
}

static bool spool_body(FILE *stream, int spool)
{
    char buffer[65536];
    size_t n;
    bool ok = true;
    while ((n = fread(buffer, 1, sizeof buffer, stream)) > 0)
        ok = ok && write_all(spool, std::string_view(buffer, n));
    return ok && lseek(spool, 0, SEEK_SET) == 0;
}

static std::string exit_problem(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status) == 0 ? "" : "failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    return "failed (signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0) + ")";
}

bool run_account_program(const std::string &name, const std::string &path, const std::string &parameters,
                         const std::vector<std::string> &env, ProgramOutput &output, std::string &error)
{
    int input = open_parameter_input(parameters, error);
    output.body_fd = input < 0 ? -1 : open_work_file(error);
    int pipe_ends[2];
    if (output.body_fd < 0 || pipe2(pipe_ends, O_CLOEXEC) != 0) {
        if (error.empty())
            error = "cannot create a pipe: " + std::string(strerror(errno));
        return false;
    }
    pid_t child = start_program(path, env, input, pipe_ends[1]);
    close(pipe_ends[1]);
    close(input);
    FILE *stream = fdopen(pipe_ends[0], "r");
    std::string problem;
    bool complete = child > 0 && read_headers(stream, output, problem);
    // The rest is read even after bad headers, so the program can finish.
    bool spooled = spool_body(stream, complete ? output.body_fd : -1) && complete;
    fclose(stream);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        error = "cannot start program '" + name + "'";
        return false;
    }
    if (!exit_problem(status).empty())
        problem = exit_problem(status);
    else if (complete && !spooled)
        problem = "cannot spool its output";
    if (problem.empty())
        return true;
    error = "Program '" + name + "' " + problem;
    return false;
}
