// SPDX-License-Identifier: Apache-2.0
// Copying a run's standard error into log/programs.log, line by line.
#include "program_log.h"

#include "account.h"

#include "base/files.h"
#include "base/log.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

static const char variable[] = "CXDB_REQUEST_ID=";

// Decimal digits, as the server makes them; anything else is not taken
// into the log's lines.
static bool reference_text(std::string_view text)
{
    if (text.empty() || text.size() > 63)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::string program_reference(const WdbRequest &request)
{
    const char *given = getenv("CXDB_REQUEST_ID");
    return given != nullptr && reference_text(given) ? std::string(given) : request.id;
}

std::string reference_in(const std::vector<std::string> &env)
{
    for (const std::string &entry : env)
        if (entry.starts_with(variable))
            return entry.substr(sizeof variable - 1);
    return "";
}

void copy_program_log(int spool, const std::string &program, const std::string &reference)
{
    // Most runs write nothing to standard error: only what the spool holds
    // is read, one byte past the bound at most (to know it was passed).
    struct stat status;
    if (fstat(spool, &status) != 0 || status.st_size <= 0)
        return;
    std::string text(std::min((size_t)status.st_size, max_program_log_bytes + 1), '\0');
    ssize_t got = pread(spool, text.data(), text.size(), 0);
    text.resize(got > 0 ? (size_t)got : 0);
    if (text.empty())
        return;
    const bool cut_off = text.size() > max_program_log_bytes;
    text.resize(std::min(text.size(), max_program_log_bytes));
    std::string head = log_stamp(time(nullptr));
    head.append(" Ref(").append(reference_text(reference) ? reference : "-").append(") ");
    append_log_escaped(head, program);
    head.append(" - ");
    std::string lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        std::string_view line(text.data() + start, end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.append(head);
        append_log_escaped(lines, line);
        lines += '\n';
        start = end + 1;
    }
    if (cut_off)
        lines.append(head).append("(more than " + std::to_string(max_program_log_bytes) +
                                  " bytes of standard error; the rest left out)\n");
    append_line(account_path("log/programs.log"), lines, 0600);
}
