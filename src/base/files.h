// Writing files: the one loop that writes a whole buffer to a descriptor,
// and the one way a file is replaced so that a reader sees either the old
// content or the new one, never a part, even when the writer is killed.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

// Writes all of `data`, retrying short writes and EINTR; false on error.
bool write_all(int descriptor, std::string_view data);

struct ReplaceOptions {
    mode_t mode = 0644;
    // When root writes it, the file belongs to the owner of its directory
    // (root's files in an account's tree would lock that account out).
    bool owner_of_directory = false;
    // A file that exists already stays (it is not replaced); the outcome
    // then says `kept`.
    bool keep_existing = false;
};

enum class ReplaceResult { written, kept, failed };

// Writes a new file beside `path` (same directory) with `write_content`
// (true when it wrote everything), flushes it to disk and renames it over
// `path`. On failure the old file stays as it was, the temporary file is
// removed and `error` names the file and the reason.
ReplaceResult replace_file(const std::string &path, const std::function<bool(int descriptor)> &write_content,
                           const ReplaceOptions &options, std::string &error);

// The same with the whole content in hand.
bool replace_file(const std::string &path, std::string_view content, mode_t mode, std::string &error);
