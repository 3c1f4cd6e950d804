// SPDX-License-Identifier: Apache-2.0
// Storing, joining and cleaning up the pieces of chunked requests.
#include "pieces.h"

#include "account.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

static std::string piece_path(const WdbRequest &request, long seq)
{
    // Slashes become "+" so the program stays one file name. For example, id "abc", cnt 3, seq 1
    // and program "h/r" give work/abc-3-1-h+r.piece.
    std::string program = request.program;
    for (char &c : program)
        if (c == '/')
            c = '+';
    return account_path("work/" + request.id + "-" + std::to_string(request.cnt) + "-" + std::to_string(seq) + "-" +
                        program + ".piece");
}

bool piece_fits(const WdbRequest &request, std::string &error)
{
    // cnt must be above 1, or the divisor is zero. The cnt - 1 stored pieces share the limit
    // evenly: with cnt 5, each may hold a quarter of max_stored_request_bytes.
    if (request.chunk.size() > max_stored_request_bytes / (size_t)(request.cnt - 1)) {
        error =
            "Request " + request.id + ": parameters longer than " + std::to_string(max_stored_request_bytes) + " bytes";
        return false;
    }
    return true;
}

bool store_piece(const WdbRequest &request, std::string &error)
{
    // Checked first so that a missing or unwritable work/ reads as an account not set up.
    if (access(account_path("work").c_str(), W_OK) != 0) {
        error = "account " + account_root + " is not set up (work/: " + strerror(errno) + ")";
        return false;
    }
    return write_account_file(piece_path(request, request.seq), request.chunk, 0600, error, Lifetime::request);
}

static bool append_file(const std::string &path, std::string &text)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    char buffer[16384];
    size_t n;
    // Reading stops once text passes max_parameter_length, possibly one buffer over, and
    // join_pieces rejects that size. A read error ends the loop like end of file.
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() <= max_parameter_length)
        text.append(buffer, n);
    fclose(file);
    return true;
}

bool join_pieces(const WdbRequest &request, std::string &parameters, std::string &error)
{
    parameters.clear();
    // Pieces 1 to cnt - 1 come from files, and the current chunk goes last. For cnt 3 that is
    // files 1 and 2, then request.chunk.
    for (long seq = 1; seq < request.cnt; seq++)
        if (!append_file(piece_path(request, seq), parameters)) {
            error = "Request " + request.id + ": chunk " + std::to_string(seq) + " of " + std::to_string(request.cnt) +
                    " is missing";
            return false;
        }
    parameters += request.chunk;
    if (parameters.size() > max_parameter_length) {
        error = "Request " + request.id + ": parameters longer than " + std::to_string(max_parameter_length) + " bytes";
        return false;
    }
    return true;
}

void remove_pieces(const WdbRequest &request)
{
    for (long seq = 1; seq < request.cnt; seq++)
        unlink(piece_path(request, seq).c_str());
}

void remove_stale_work_files()
{
    std::string work = account_path("work");
    DIR *directory = opendir(work.c_str());
    if (directory == nullptr)
        return;
    // Any regular file in work/ with an mtime older than stale_work_seconds is removed, whatever
    // its name. lstat leaves links and directories alone.
    time_t limit = time(nullptr) - stale_work_seconds;
    while (dirent *entry = readdir(directory)) {
        std::string path = work + "/" + entry->d_name;
        struct stat status;
        if (lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_mtime < limit)
            unlink(path.c_str());
    }
    closedir(directory);
}
