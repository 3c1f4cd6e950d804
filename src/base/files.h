// SPDX-License-Identifier: Apache-2.0
// Files and descriptors: owners that close what they hold, the one loop
// that writes a whole buffer to a descriptor and the one that reads one to
// its end, and the one way a file is
// replaced so that a reader sees either the old content or the new one,
// never a part, even when the writer is killed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

// A descriptor that is closed when its owner goes.
class OwnedDescriptor {
public:
    OwnedDescriptor() = default;
    explicit OwnedDescriptor(int descriptor) : descriptor_(descriptor) {}
    OwnedDescriptor(OwnedDescriptor &&other) noexcept : descriptor_(other.release()) {}
    OwnedDescriptor &operator=(OwnedDescriptor &&other) noexcept;
    OwnedDescriptor(const OwnedDescriptor &) = delete;
    OwnedDescriptor &operator=(const OwnedDescriptor &) = delete;
    ~OwnedDescriptor() { close(); }

    int get() const { return descriptor_; }
    bool valid() const { return descriptor_ >= 0; }
    int release();
    // Closes it now, for a writer that must know whether the close
    // succeeded (the last data can fail there); true when nothing was open.
    bool close();

private:
    int descriptor_ = -1;
};

// A stdio stream that is closed when its owner goes.
struct StreamCloser {
    void operator()(FILE *stream) const { fclose(stream); }
};
using OwnedStream = std::unique_ptr<FILE, StreamCloser>;

// Writes all of `data`, retrying short writes and EINTR; false on error.
bool write_all(int descriptor, std::string_view data);

// Reads from `descriptor` until its end into `content` (replaced),
// retrying EINTR. False, with errno saying why, when a read fails or more
// than `max_bytes` are there (EFBIG; `content` then holds the first
// max_bytes): a caller never takes a part for the whole.
bool read_file(int descriptor, std::string &content, size_t max_bytes = SIZE_MAX);

// The same for the file at `path`, opened for reading only.
bool read_file(const std::string &path, std::string &content, size_t max_bytes = SIZE_MAX);

// Appends `line` to the file at `path` (made with `mode` when absent) in
// one O_APPEND write, so the lines of processes writing at once never
// interleave. A file whose last line a full disk cut short gets its line
// feed first, so that the cut line never runs into this one (the look and
// the write hold an exclusive flock, so a line another process is writing
// is never taken for a cut one). False, with
// errno saying why, when the line could not be written whole (the file
// cannot be opened, or the disk is full: then the file may end in the
// part that fitted).
bool append_line(const std::string &path, std::string_view line, mode_t mode);

struct ReplaceOptions {
    mode_t mode = 0644;
    // When root writes it, the file belongs to the owner of its directory
    // (root's files in an account's tree would lock that account out).
    bool owner_of_directory = false;
    // A file that exists already stays (it is not replaced); the outcome
    // then says `kept`.
    bool keep_existing = false;
    // Flushed to disk before the rename, so that a crash leaves the old
    // file or the new one. A file that lives for one request only (a
    // request's piece) need not pay for it.
    bool durable = true;
};

enum class ReplaceResult { written, kept, failed };

// Why a replacement failed: the step, the file that step was about and
// its errno, for callers whose messages name the step.
struct ReplaceFailure {
    enum class Step {
        examine_directory, // the directory: stat (for its owner)
        create_temporary,  // the directory: no file could be made in it
        write_temporary,   // the temporary file: mode, content, flush, owner or close
        put_in_place,      // the target: rename, or link when keeping
    };
    Step step = Step::examine_directory;
    std::string file;
    int error_number = 0;

    // "<file>: <reason>"
    std::string text() const;
};

// Writes a new file beside `path` (same directory) with `write_content`
// (true when it wrote everything), flushes it to disk and renames it over
// `path`. On failure the old file stays as it was, the temporary file is
// removed and `failure` tells where it went wrong.
ReplaceResult replace_file(const std::string &path, const std::function<bool(int descriptor)> &write_content,
                           const ReplaceOptions &options, ReplaceFailure &failure);

// The same with the failure as "<file>: <reason>".
ReplaceResult replace_file(const std::string &path, const std::function<bool(int descriptor)> &write_content,
                           const ReplaceOptions &options, std::string &error);

// The same with the whole content in hand.
bool replace_file(const std::string &path, std::string_view content, mode_t mode, std::string &error);
