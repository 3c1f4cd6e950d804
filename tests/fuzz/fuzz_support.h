// SPDX-License-Identifier: Apache-2.0
// Shared pieces of the libFuzzer harnesses: a quiet process (the log in a
// scratch file that the log oracle reads, no program output on the
// terminal), fresh settings, input on descriptor
// 0 or on a descriptor of its own, the client output captured from
// descriptor 1, scratch directories, and the shell-text oracle that says
// which bytes of a command the shell takes literally.
#pragma once

#include "base/log.h"
#include "config/settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace fuzz {

inline const std::string &scratch_directory();

// The process log of the harness, read and emptied after every input.
inline const std::string &process_log_path()
{
    static const std::string *path = new std::string(scratch_directory() + "/process.log");
    return *path;
}

// The log goes to process_log_path(); the program's own output (what the
// server would send to its client on descriptor 1) is dropped unless
// captured.
inline void quiet_process()
{
    set_log_path(process_log_path());
    set_log_debugging(false);
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        dup2(null_fd, 1);
        close(null_fd);
    }
}

// Settings as at the start of a process, installed in `install_path`.
inline Settings fresh_settings(const std::string &install_path)
{
    Settings settings;
    settings.log_path = "/dev/null";
    settings.install_path = install_path;
    return settings;
}

// A scratch directory for the whole fuzzing process (under $TMPDIR when
// set), removed at exit
// (the name outlives every destructor that runs at exit).
inline const std::string &scratch_directory()
{
    static const std::string *path = [] {
        const char *base = getenv("TMPDIR");
        std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/cx-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            abort();
        const std::string *made = new std::string(pattern);
        atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch_directory(), ignored);
        });
        return made;
    }();
    return *path;
}

// The oracle every harness shares: text from outside reaches the process
// log escaped, so no byte from 0x7f up (C1 controls drive terminals) and
// no control byte but the line feed ending each line is in it raw.
inline void check_process_log()
{
    int fd = open(process_log_path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        for (ssize_t i = 0; i < n; i++) {
            unsigned char c = (unsigned char)buffer[i];
            if (c >= 0x7f || (c < 0x20 && c != '\n')) {
                fprintf(stderr, "unescaped byte 0x%02x in the process log\n", c);
                abort();
            }
        }
    if (ftruncate(fd, 0) != 0)
        abort();
    close(fd);
}

// Checks the process log when an input has been handled, whatever way
// the harness returns.
struct ProcessLogOracle {
    ProcessLogOracle() = default;
    ProcessLogOracle(const ProcessLogOracle &) = delete;
    ProcessLogOracle &operator=(const ProcessLogOracle &) = delete;
    ~ProcessLogOracle() { check_process_log(); }
};

inline void write_file(const std::string &path, const std::string &content)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        abort();
    fwrite(content.data(), 1, content.size(), file);
    fclose(file);
}

// Descriptor 1 goes to an in-memory file while this lives; text() is
// what was written to it so far.
class CapturedOutput {
public:
    CapturedOutput()
    {
        fflush(stdout);
        saved = dup(1);
        memory = memfd_create("cx-fuzz-output", MFD_CLOEXEC);
        if (saved < 0 || memory < 0)
            abort();
        dup2(memory, 1);
    }
    ~CapturedOutput()
    {
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
        close(memory);
    }
    std::string text() const
    {
        fflush(stdout);
        off_t size = lseek(memory, 0, SEEK_END);
        std::string out(size > 0 ? (size_t)size : 0, '\0');
        if (!out.empty() && pread(memory, out.data(), out.size(), 0) != (ssize_t)out.size())
            abort();
        return out;
    }

private:
    int saved;
    int memory;
};

// A read-only descriptor holding `data`, positioned at its start.
inline int memory_descriptor(const void *data, size_t size)
{
    int fd = memfd_create("cx-fuzz-input", MFD_CLOEXEC);
    if (fd < 0 || (size > 0 && write(fd, data, size) != (ssize_t)size))
        abort();
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// Descriptor 0 reads `data` and then its end while this lives. Regular
// file contents poll as ready at once, so no read waits.
class StandardInput {
public:
    StandardInput(const void *data, size_t size)
    {
        saved = dup(0);
        int fd = memory_descriptor(data, size);
        if (saved < 0)
            abort();
        dup2(fd, 0);
        close(fd);
    }
    ~StandardInput()
    {
        dup2(saved, 0);
        close(saved);
    }

private:
    int saved;
};

// --- which bytes of shell text are literal -------------------------------------

// For every byte of `text`, whether a POSIX shell takes it as plain text
// of a word: inside single quotes (or $'...'), escaped by a backslash,
// inside double quotes without being an expansion, or inside a comment.
// Everything in a command substitution, backquotes, a parameter or
// arithmetic expansion, and unquoted text, is not. A here-document makes
// the rest unknown: `known` is cut there.
struct LiteralMap {
    std::vector<bool> literal;
    size_t known;
};

inline LiteralMap literal_bytes(const std::string &text)
{
    enum Kind { TOP, SINGLE, DOUBLE, ANSI, COMMAND, BACKQUOTE, PARAMETER, ARITHMETIC };
    struct Frame {
        Kind kind;
        int depth;
    };
    std::vector<Frame> stack{{TOP, 0}};
    LiteralMap map{std::vector<bool>(text.size(), false), text.size()};
    auto word_start = [&](size_t i) { return i == 0 || strchr(" \t\n;&|()<>", text[i - 1]) != nullptr; };
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        char next = i + 1 < text.size() ? text[i + 1] : '\0';
        char after = i + 2 < text.size() ? text[i + 2] : '\0';
        Kind kind = stack.back().kind;
        if (kind == SINGLE) {
            if (c == '\'')
                stack.pop_back();
            else
                map.literal[i] = true;
            i++;
            continue;
        }
        if (kind == ANSI) {
            if (c == '\\' && i + 1 < text.size()) {
                map.literal[i] = map.literal[i + 1] = true;
                i += 2;
                continue;
            }
            if (c == '\'')
                stack.pop_back();
            else
                map.literal[i] = true;
            i++;
            continue;
        }
        if (c == '\\') {
            if (kind == DOUBLE && !strchr("$`\"\\\n", next)) {
                map.literal[i] = true;
                i++;
                continue;
            }
            if (i + 1 < text.size())
                map.literal[i + 1] = true;
            i += 2;
            continue;
        }
        if (c == '$') {
            if (next == '(' && after == '(') {
                stack.push_back({ARITHMETIC, 2});
                i += 3;
                continue;
            }
            if (next == '(') {
                stack.push_back({COMMAND, 1});
                i += 2;
                continue;
            }
            if (next == '{') {
                stack.push_back({PARAMETER, 0});
                i += 2;
                continue;
            }
            if (next == '\'' && kind != DOUBLE) {
                stack.push_back({ANSI, 0});
                i += 2;
                continue;
            }
            i++;
            continue;
        }
        if (c == '`') {
            if (kind == BACKQUOTE)
                stack.pop_back();
            else
                stack.push_back({BACKQUOTE, 0});
            i++;
            continue;
        }
        if (kind == DOUBLE) {
            if (c == '"')
                stack.pop_back();
            else
                map.literal[i] = true;
            i++;
            continue;
        }
        // Unquoted text at the top, in a substitution or an expansion.
        if (c == '\'') {
            stack.push_back({SINGLE, 0});
            i++;
            continue;
        }
        if (c == '"') {
            stack.push_back({DOUBLE, 0});
            i++;
            continue;
        }
        if (c == '#' && (kind == TOP || kind == COMMAND || kind == BACKQUOTE) && word_start(i)) {
            while (i < text.size() && text[i] != '\n')
                map.literal[i++] = true;
            continue;
        }
        if (c == '<' && next == '<' && kind != ARITHMETIC) {
            map.known = i;
            return map;
        }
        if (c == '}' && kind == PARAMETER) {
            stack.pop_back();
        } else if (c == '(' && (kind == COMMAND || kind == ARITHMETIC)) {
            stack.back().depth++;
        } else if (c == ')' && (kind == COMMAND || kind == ARITHMETIC)) {
            if (--stack.back().depth == 0)
                stack.pop_back();
        } else if (c == '(' && next == '(' && kind == TOP) {
            stack.push_back({ARITHMETIC, 2});
            i += 2;
            continue;
        }
        i++;
    }
    return map;
}

// The first place where `marker` stands in `text` with a byte the shell
// does not take literally, or npos.
inline size_t unquoted_marker(const std::string &text, const std::string &marker)
{
    LiteralMap map = literal_bytes(text);
    for (size_t at = text.find(marker); at != std::string::npos && at < map.known; at = text.find(marker, at + 1))
        for (size_t n = at; n < at + marker.size(); n++)
            if (!map.literal[n])
                return at;
    return std::string::npos;
}

// The marker word that values carry into shell text. It begins with a
// byte that template text is stripped of (strip_marker_byte), so that no
// rearrangement of the template (optional groups) can spell it.
inline const std::string shell_marker = "\x7f"
                                        "FUZZMARK";

inline void strip_marker_byte(std::string &text)
{
    text.erase(std::remove(text.begin(), text.end(), shell_marker[0]), text.end());
}

} // namespace fuzz
