// SPDX-License-Identifier: Apache-2.0
// The WDB protocol lines cxlocaldb prints on its standard output.
#include "wdb_output.h"

#include "base/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

bool lack_of_room(int error_number)
{
    return error_number == EAGAIN || error_number == ENOMEM || error_number == ENOSPC || error_number == EDQUOT;
}

int emit_wdb_error(const std::string &message, WdbFailure kind)
{
    std::string line = message;
    for (char &c : line)
        if ((unsigned char)c < 0x20 || c == 0x7f)
            c = ' ';
    if (kind == WdbFailure::no_room || kind == WdbFailure::full_after_start)
        fputs("X-CXDB-STATUS: 503\n", stdout);
    if (kind == WdbFailure::refused)
        fputs("X-CXDB-FAILURE: refused\n", stdout);
    else if (kind == WdbFailure::not_started || kind == WdbFailure::no_room)
        fputs("X-CXDB-FAILURE: not-started\n", stdout);
    else if (kind == WdbFailure::full_after_start)
        fputs("X-CXDB-FAILURE: after-start\n", stdout);
    printf("500 ERROR %s\n", line.c_str());
    return 1;
}

void emit_wdb_end()
{
    fputs("800 WDB-COMPLETE\n", stdout);
}

namespace {

constexpr size_t relay_piece_size = 1023;
// No longer piece can be a protocol line: a piece is held back only
// while it is this short.
constexpr size_t longest_protocol_line = 18;

constexpr std::string_view protocol_lines[] = {"700 WDB-START\n", "700 WDB-START\r\n", "800 WDB-COMPLETE\n",
                                               "800 WDB-COMPLETE\r\n"};

bool protocol_line(std::string_view piece)
{
    for (std::string_view line : protocol_lines)
        if (piece == line)
            return true;
    return false;
}

// Whether `text` begins with a whole protocol line.
bool protocol_line_at(std::string_view text)
{
    for (std::string_view line : protocol_lines)
        if (text.starts_with(line))
            return true;
    return false;
}

// The connector reads the answer in pieces: a line, or the next 1023 bytes
// of a longer one, NUL bytes dropped and not counted. A piece that reads
// as the start or end line would end the answer there and make the
// connector obey the lines after it (a file to send, a status), so such a
// piece of the program's text gets a space before its line end.
class AnswerWriter {
public:
    void put(const char *data, size_t size)
    {
        while (size > 0) {
            const char *nul = (const char *)memchr(data, '\0', size);
            size_t clean = nul != nullptr ? (size_t)(nul - data) : size;
            put_clean(data, clean);
            if (nul == nullptr)
                break;
            data += clean + 1;
            size -= clean + 1;
        }
    }
    void put(std::string_view text) { put(text.data(), text.size()); }
    // A last line without a line feed gets one: the connector relays whole
    // lines only. Everything goes to standard output.
    void finish()
    {
        if (piece_length_ > 0 || !line_ended_)
            put("\n", 1);
        fwrite(out_.data(), 1, out_.size(), stdout);
        out_.clear();
    }

private:
    static constexpr size_t output_block = 65536;

    std::string out_;
    std::string held_;        // the current piece, while it may be a protocol line
    size_t piece_length_ = 0; // bytes of the current piece so far
    bool line_ended_ = true;

    void emit(std::string_view text)
    {
        out_.append(text);
        if (out_.size() >= output_block) {
            fwrite(out_.data(), 1, out_.size(), stdout);
            out_.clear();
        }
    }
    void emit_held()
    {
        size_t at = protocol_line(held_) ? held_.find_first_of("\r\n") : held_.size();
        emit(std::string_view(held_).substr(0, at));
        if (at < held_.size()) {
            emit(" ");
            emit(std::string_view(held_).substr(at));
        }
        held_.clear();
    }
    // A span without NUL bytes, a piece's part at a time.
    void put_clean(const char *data, size_t size)
    {
        while (size > 0) {
            size_t length = std::min(size, relay_piece_size - piece_length_);
            const char *newline = (const char *)memchr(data, '\n', length);
            size_t part = newline != nullptr ? (size_t)(newline - data) + 1 : length;
            bool ends = newline != nullptr || piece_length_ + part == relay_piece_size;
            if (held_.size() == piece_length_ && piece_length_ + part <= longest_protocol_line)
                held_.append(data, part);
            else {
                if (!held_.empty())
                    emit_held();
                emit(std::string_view(data, part));
            }
            piece_length_ += part;
            if (ends) {
                if (!held_.empty())
                    emit_held();
                line_ended_ = newline != nullptr;
                piece_length_ = 0;
            }
            data += part;
            size -= part;
        }
    }
};

} // namespace

namespace {

// The body in the spool file, from the file's position to its end, mapped
// rather than read: the check below and the splice need no copy of it. A
// file that cannot be mapped is read into memory instead.
class SpoolMapping {
public:
    explicit SpoolMapping(int fd)
    {
        struct stat status;
        offset_ = lseek(fd, 0, SEEK_CUR);
        if (offset_ < 0 || fstat(fd, &status) != 0 || status.st_size <= offset_)
            return;
        size_ = (size_t)status.st_size;
        void *map = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (map != MAP_FAILED) {
            map_ = (const char *)map;
            text_ = std::string_view(map_ + offset_, size_ - (size_t)offset_);
            return;
        }
        char buffer[65536];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            copy_.append(buffer, (size_t)n);
        text_ = copy_;
    }
    ~SpoolMapping()
    {
        if (map_ != nullptr)
            munmap((void *)map_, size_);
    }
    SpoolMapping(const SpoolMapping &) = delete;
    SpoolMapping &operator=(const SpoolMapping &) = delete;

    std::string_view text() const { return text_; }
    off_t offset() const { return offset_; }
    bool mapped() const { return map_ != nullptr; }

private:
    const char *map_ = nullptr;
    size_t size_ = 0;
    off_t offset_ = 0;
    std::string copy_;
    std::string_view text_;
};

} // namespace

// Whether the body can go out exactly as the program wrote it: no NUL
// byte, and no piece that reads as the start or end line (AnswerWriter's
// pieces: up to a line feed, at most relay_piece_size bytes).
static bool passes_unchanged(std::string_view body)
{
    if (memchr(body.data(), '\0', body.size()) != nullptr)
        return false;
    size_t at = 0;
    while (at < body.size()) {
        if ((body[at] == '7' || body[at] == '8') && protocol_line_at(body.substr(at)))
            return false;
        size_t length = std::min(body.size() - at, relay_piece_size);
        const char *newline = (const char *)memchr(body.data() + at, '\n', length);
        at = newline != nullptr ? (size_t)(newline - body.data()) + 1 : at + length;
    }
    return true;
}

constexpr size_t default_pipe_size = 65536;
constexpr size_t largest_pipe_size = 1 << 20;

// The unchanged body from the spool file to standard output: spliced when
// the output is a pipe (the connector's case), so the kernel hands the
// file's pages on without a copy; written from the mapping otherwise.
static void send_unchanged(int spool, off_t offset, std::string_view body)
{
    fflush(stdout);
    // A pipe larger than the default 64 KiB takes a large body in fewer
    // turns between this process and the connector (where the system
    // allows it; the default size works too).
    if (body.size() > default_pipe_size)
        fcntl(1, F_SETPIPE_SZ, (int)std::min(body.size(), largest_pipe_size));
    size_t left = body.size();
    while (left > 0) {
        ssize_t n = splice(spool, &offset, 1, nullptr, left, SPLICE_F_MOVE | SPLICE_F_MORE);
        if (n > 0)
            left -= (size_t)n;
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            break;
    }
    if (left > 0)
        write_all(1, body.substr(body.size() - left));
}

void emit_wdb_response(const ProgramOutput &output)
{
    if (output.status != 0)
        printf("X-CXDB-STATUS: %d\n", output.status);
    fputs("700 WDB-START\n", stdout);
    AnswerWriter answer;
    answer.put("Content-type: " + output.content_type + "\r\n");
    for (const std::string &header : output.headers)
        answer.put(header + "\r\n");
    answer.put("\r\n");
    SpoolMapping body(output.body_fd);
    if (body.text().empty() || !body.mapped() || !passes_unchanged(body.text()))
        answer.put(body.text().data(), body.text().size());
    else {
        answer.finish();
        send_unchanged(output.body_fd, body.offset(), body.text());
        if (body.text().back() != '\n')
            fputs("\n", stdout);
    }
    answer.finish();
    emit_wdb_end();
}
