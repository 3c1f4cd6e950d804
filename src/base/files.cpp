// SPDX-License-Identifier: Apache-2.0
// Descriptor owners, writing whole buffers and replacing files atomically.
#include "base/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

OwnedDescriptor &OwnedDescriptor::operator=(OwnedDescriptor &&other) noexcept
{
    if (this != &other) {
        close();
        descriptor_ = other.release();
    }
    return *this;
}

int OwnedDescriptor::release()
{
    int descriptor = descriptor_;
    descriptor_ = -1;
    return descriptor;
}

bool OwnedDescriptor::close()
{
    int descriptor = release();
    return descriptor < 0 || ::close(descriptor) == 0;
}

bool write_all(int descriptor, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = write(descriptor, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix((size_t)n);
    }
    return true;
}

bool read_file(int descriptor, std::string &content, size_t max_bytes)
{
    content.clear();
    struct stat status;
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
        content.reserve(std::min((size_t)status.st_size, max_bytes));
    char block[65536];
    for (;;) {
        // One byte past the cap is asked for, so that a file of exactly
        // max_bytes is told from a longer one.
        size_t room = max_bytes - content.size();
        ssize_t n = read(descriptor, block, room < sizeof block ? room + 1 : sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if ((size_t)n > room) {
            content.append(block, room);
            errno = EFBIG;
            return false;
        }
        content.append(block, (size_t)n);
    }
}

bool read_file(const std::string &path, std::string &content, size_t max_bytes)
{
    content.clear();
    OwnedDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return false;
    return read_file(file.get(), content, max_bytes);
}

// Whether the file ends in a line that lacks its line feed (false when
// it cannot be read: a file opened for writing only is not healed).
static bool ends_in_cut_line(int fd)
{
    struct stat status;
    char last = '\n';
    return fstat(fd, &status) == 0 && status.st_size > 0 && pread(fd, &last, 1, status.st_size - 1) == 1 &&
           last != '\n';
}

bool append_line(const std::string &path, std::string_view line, mode_t mode)
{
    int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0 && errno == EACCES)
        fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Another process's line may be half copied into the file while its
    // size already counts it, so the look at the last byte and the write
    // go under one lock: then only a short write (a full disk) leaves a
    // line without its line feed. Without the lock nothing is healed.
    int locked;
    do {
        locked = flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    std::string healed;
    if (locked == 0 && ends_in_cut_line(fd)) {
        healed.reserve(line.size() + 1);
        healed.append("\n").append(line);
        line = healed;
    }
    ssize_t n = write(fd, line.data(), line.size());
    int saved = n < 0 ? errno : ENOSPC; // a short write: the disk is full
    close(fd);
    if (n == (ssize_t)line.size())
        return true;
    errno = saved;
    return false;
}

std::string ReplaceFailure::text() const
{
    return file + ": " + strerror(error_number);
}

static std::string directory_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

static void note_failure(ReplaceFailure &failure, ReplaceFailure::Step step, const std::string &file, int error_number)
{
    failure = {step, file, error_number};
}

// The complete file under a temporary name beside `path`; "" on failure.
static std::string write_temporary(const std::string &path, const std::function<bool(int)> &write_content,
                                   const ReplaceOptions &options, ReplaceFailure &failure)
{
    using Step = ReplaceFailure::Step;
    std::string directory = directory_of(path);
    struct stat directory_status = {};
    if (options.owner_of_directory && stat(directory.c_str(), &directory_status) != 0) {
        note_failure(failure, Step::examine_directory, directory, errno);
        return "";
    }
    std::string temporary = directory + "/.tmp-XXXXXX";
    OwnedDescriptor file(mkostemp(temporary.data(), O_CLOEXEC));
    if (!file.valid()) {
        note_failure(failure, Step::create_temporary, directory, errno);
        return "";
    }
    bool ok = fchmod(file.get(), options.mode) == 0 && write_content(file.get()) &&
              (!options.durable || fsync(file.get()) == 0);
    if (ok && options.owner_of_directory && geteuid() == 0)
        ok = fchown(file.get(), directory_status.st_uid, directory_status.st_gid) == 0;
    int saved = errno;
    if (!file.close() && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        note_failure(failure, Step::write_temporary, temporary, saved);
        unlink(temporary.c_str());
        return "";
    }
    return temporary;
}

ReplaceResult replace_file(const std::string &path, const std::function<bool(int descriptor)> &write_content,
                           const ReplaceOptions &options, ReplaceFailure &failure)
{
    std::string temporary = write_temporary(path, write_content, options, failure);
    if (temporary.empty())
        return ReplaceResult::failed;
    // link() refuses an existing target where rename() would replace it.
    int status =
        options.keep_existing ? link(temporary.c_str(), path.c_str()) : rename(temporary.c_str(), path.c_str());
    int saved = errno;
    if (status == 0 && !options.keep_existing)
        return ReplaceResult::written;
    unlink(temporary.c_str());
    if (status == 0)
        return ReplaceResult::written;
    if (options.keep_existing && saved == EEXIST)
        return ReplaceResult::kept;
    note_failure(failure, ReplaceFailure::Step::put_in_place, path, saved);
    return ReplaceResult::failed;
}

ReplaceResult replace_file(const std::string &path, const std::function<bool(int descriptor)> &write_content,
                           const ReplaceOptions &options, std::string &error)
{
    ReplaceFailure failure;
    ReplaceResult result = replace_file(path, write_content, options, failure);
    if (result == ReplaceResult::failed)
        error = failure.text();
    return result;
}

bool replace_file(const std::string &path, std::string_view content, mode_t mode, std::string &error)
{
    ReplaceOptions options;
    options.mode = mode;
    return replace_file(
               path, [&](int descriptor) { return write_all(descriptor, content); }, options, error) ==
           ReplaceResult::written;
}
