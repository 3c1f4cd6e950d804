// SPDX-License-Identifier: Apache-2.0
// Reading a log's end: both files are opened first and then read with
// pread, so a rotation in between cannot make a line appear twice.
#include "modules/dashboard/activity/log_tail.h"

#include "base/files.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct OpenLog {
    OwnedDescriptor descriptor;
    uint64_t size = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

OpenLog open_log(const std::string &path)
{
    OpenLog log;
    log.descriptor = OwnedDescriptor(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status;
    if (!log.descriptor.valid() || fstat(log.descriptor.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        log.descriptor = OwnedDescriptor();
        return log;
    }
    log.size = (uint64_t)status.st_size;
    log.device = status.st_dev;
    log.inode = status.st_ino;
    return log;
}

// Appends the last `count` bytes of `log` to `text`, and returns whether
// the byte before them ends a line (or there is none). Fewer bytes than
// asked (a log cut while it is read) are taken as they come.
bool append_end(const OpenLog &log, uint64_t count, std::string &text)
{
    const uint64_t start = log.size - count;
    char before = '\n';
    if (start > 0 && pread(log.descriptor.get(), &before, 1, (off_t)(start - 1)) != 1)
        before = '\n';
    const size_t at = text.size();
    text.resize(at + count);
    size_t got = 0;
    while (got < count) {
        ssize_t n = pread(log.descriptor.get(), text.data() + at + got, count - got, (off_t)(start + got));
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    text.resize(at + got);
    return before == '\n';
}

} // namespace

LogTail LogTail::read(const std::string &path, size_t max_bytes)
{
    LogTail tail;
    OpenLog current = open_log(path);
    OpenLog rotated = open_log(path + ".1");
    // Rotated between the two opens: what was opened as the log is the
    // rotated file now, and the new log is opened again.
    if (current.descriptor.valid() && rotated.descriptor.valid() && current.device == rotated.device &&
        current.inode == rotated.inode)
        current = open_log(path);
    if (!current.descriptor.valid())
        current.size = 0;
    if (!rotated.descriptor.valid())
        rotated.size = 0;

    const uint64_t from_current = std::min<uint64_t>(current.size, max_bytes);
    const uint64_t from_rotated = std::min<uint64_t>(rotated.size, max_bytes - from_current);
    tail.bytes_left_out_ = current.size - from_current + rotated.size - from_rotated;
    tail.text_.reserve(from_current + from_rotated + 1);
    bool starts_whole = true;
    if (from_rotated > 0) {
        starts_whole = append_end(rotated, from_rotated, tail.text_);
        // The rotated file's last line ends there, even without its line feed.
        if (!tail.text_.empty() && tail.text_.back() != '\n')
            tail.text_ += '\n';
    }
    if (from_current > 0) {
        const bool whole = append_end(current, from_current, tail.text_);
        if (from_rotated == 0)
            starts_whole = whole;
    }

    size_t start = 0;
    if (!starts_whole) { // the window starts inside a line: that line is left out
        size_t end = tail.text_.find('\n');
        start = end == std::string::npos ? tail.text_.size() : end + 1;
        tail.bytes_left_out_ += start;
    }
    const std::string_view text(tail.text_);
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        tail.lines_.push_back(Span{start, end - start});
        start = end + 1;
    }
    return tail;
}

std::vector<std::string_view> LogTail::range(size_t first, size_t count) const
{
    std::vector<std::string_view> lines;
    for (size_t n = first; n < lines_.size() && lines.size() < count; n++)
        lines.push_back(newest(n));
    return lines;
}
