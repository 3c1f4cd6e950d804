// SPDX-License-Identifier: Apache-2.0
// The end of a log, read within a bound: at most the last
// max_log_window_bytes of the log and, when the window reaches back past
// the log's start, of its rotated predecessor `<log>.1`. The lines are
// kept whole and in file order; a line that the window's start cuts in
// two is left out rather than shown half. The tail says how much it left
// out, so that a page can say how far back it reaches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The most of a log (its rotated file included) that one reading takes in.
constexpr size_t max_log_window_bytes = size_t{32} << 20;

class LogTail {
public:
    // Reads the end of the log at `path` (and `path`.1). A log that is
    // missing or cannot be read gives no lines; `max_bytes` is the bound
    // (tests pass a small one).
    static LogTail read(const std::string &path, size_t max_bytes = max_log_window_bytes);

    size_t size() const { return lines_.size(); }
    bool empty() const { return lines_.empty(); }
    // The `n`th line counted from the newest (0 is the last line).
    std::string_view newest(size_t n) const { return line(lines_.size() - 1 - n); }
    // Up to `count` lines from the `first`th newest on, newest first.
    std::vector<std::string_view> range(size_t first, size_t count) const;

    // Whether older lines were left out by the bound, how many bytes of
    // the logs lie before the window, and the oldest line the window holds
    // (its time stamp tells how far back it reaches).
    bool cut() const { return bytes_left_out_ > 0; }
    uint64_t bytes_left_out() const { return bytes_left_out_; }
    std::string_view oldest() const { return lines_.empty() ? std::string_view() : line(0); }

private:
    struct Span {
        size_t start;
        size_t length;
    };
    std::string_view line(size_t n) const { return std::string_view(text_).substr(lines_[n].start, lines_[n].length); }

    std::string text_;        // the window's bytes
    std::vector<Span> lines_; // into text_ (offsets survive a move), oldest first, without line feeds
    uint64_t bytes_left_out_ = 0;
};
