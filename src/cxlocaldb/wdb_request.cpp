// SPDX-License-Identifier: Apache-2.0
// Parsing of the WDB.INIT command line and the program look-up.
#include "wdb_request.h"

#include "account.h"
#include "base/program_name.h"

#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

// What an error line may quote of a name that came from a request.
static std::string quoted(const std::string &text)
{
    // Only the first 100 bytes of the name are quoted, so a long name from a request cannot make
    // the error line longer than that.
    return "'" + text.substr(0, 100) + "'";
}

// At most six decimal digits, so the value is at most 999999 and std::stol cannot overflow or
// throw; signs, spaces and empty text are refused, while leading zeros pass ("007" gives 7).
static bool parse_count(const std::string &text, long &value)
{
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stol(text);
    return true;
}

// The counter is split at its last two hyphens. For example, "ab12-3-10" gives id "ab12", seq 3
// and cnt 10.
static bool parse_counter(const std::string &counter, WdbRequest &request)
{
    size_t last = counter.rfind('-');
    // A hyphen at position 0 is refused here, because the search below starts at last - 1 and
    // would wrap around.
    if (last == std::string::npos || last == 0)
        return false;
    size_t middle = counter.rfind('-', last - 1);
    if (middle == std::string::npos)
        return false;
    request.id = counter.substr(0, middle);
    if (request.id.empty() || request.id.size() > 63)
        return false;
    for (unsigned char c : request.id)
        if (!isalnum(c))
            return false;
    // The chunk number must lie from 1 to cnt, and cnt may not pass max_chunk_count, so "ab-0-1"
    // and "ab-4-3" are refused.
    return parse_count(counter.substr(middle + 1, last - middle - 1), request.seq) &&
           parse_count(counter.substr(last + 1), request.cnt) && request.seq >= 1 && request.seq <= request.cnt &&
           request.cnt <= max_chunk_count;
}

bool parse_wdb_request(const std::string &arguments, WdbRequest &request, std::string &error)
{
    size_t first = arguments.find(' ');
    request.program = arguments.substr(0, first);
    if (!valid_program_name(request.program)) {
        error = "Invalid program name " + quoted(request.program);
        return false;
    }
    // Without a first space, second stays npos and the counter is empty, which parse_counter
    // refuses.
    size_t second = first == std::string::npos ? first : arguments.find(' ', first + 1);
    std::string counter = first == std::string::npos ? "" : arguments.substr(first + 1, second - first - 1);
    if (!parse_counter(counter, request)) {
        error = "Invalid request identifier " + quoted(counter);
        return false;
    }
    // Everything after the second space is the chunk, further spaces included; with no second
    // space it is empty.
    request.chunk = second == std::string::npos ? "" : arguments.substr(second + 1);
    return true;
}

// The subdirectory of programs/ whose name equals `handler` ignoring case.
static std::string handler_directory(const std::string &handler)
{
    // The exact name is tried first with stat, whatever kind of entry it is. If programs/ cannot
    // be opened or nothing matches, the exact path is returned, and find_program then reports the
    // program as missing.
    std::string exact = account_path("programs/" + handler);
    struct stat status;
    if (stat(exact.c_str(), &status) == 0)
        return exact;
    DIR *programs = opendir(account_path("programs").c_str());
    if (programs == nullptr)
        return exact;
    std::string found = exact;
    // The first entry in readdir order that matches ignoring case, and that plain_name accepts,
    // wins.
    while (dirent *entry = readdir(programs))
        if (strcasecmp(entry->d_name, handler.c_str()) == 0 && plain_name(entry->d_name)) {
            found = account_path("programs/" + std::string(entry->d_name));
            break;
        }
    closedir(programs);
    return found;
}

ProgramLookup find_program(const std::string &name, std::string &path, std::string &error)
{
    size_t slash = name.find('/');
    if (slash == std::string::npos)
        path = account_path("programs/" + name);
    else
        path = handler_directory(name.substr(0, slash)) + "/" + name.substr(slash + 1);
    struct stat status;
    // A missing path and a path that is not a regular file both count as missing.
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        error = "Program " + quoted(name) + " not found";
        return ProgramLookup::missing;
    }
    // An existing regular file that access denies execute permission for is reported as refused
    // rather than missing.
    if (access(path.c_str(), X_OK) != 0) {
        error = "Program " + quoted(name) + " is not executable";
        return ProgramLookup::refused;
    }
    return ProgramLookup::found;
}
