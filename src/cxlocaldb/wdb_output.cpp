// The WDB protocol lines cxlocaldb prints on its standard output.
#include "wdb_output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <unistd.h>

int emit_wdb_error(const std::string &message)
{
    std::string line = message;
    for (char &c : line)
        if ((unsigned char)c < 0x20 || c == 0x7f)
            c = ' ';
    printf("500 ERROR %s\n", line.c_str());
    return 1;
}

void emit_wdb_end()
{
    fputs("800 WDB-COMPLETE\n", stdout);
}

namespace {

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
    static constexpr size_t relay_piece_size = 1023;
    // No longer piece can be a protocol line: a piece is held back only
    // while it is this short.
    static constexpr size_t longest_protocol_line = 18;
    static constexpr size_t output_block = 65536;

    std::string out_;
    std::string held_;        // the current piece, while it may be a protocol line
    size_t piece_length_ = 0; // bytes of the current piece so far
    bool line_ended_ = true;

    static bool protocol_line(std::string_view piece)
    {
        static constexpr std::string_view lines[] = {"700 WDB-START\n", "700 WDB-START\r\n", "800 WDB-COMPLETE\n",
                                                     "800 WDB-COMPLETE\r\n"};
        for (std::string_view line : lines)
            if (piece == line)
                return true;
        return false;
    }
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
    char buffer[65536];
    ssize_t n;
    while ((n = read(output.body_fd, buffer, sizeof buffer)) > 0)
        answer.put(buffer, (size_t)n);
    answer.finish();
    emit_wdb_end();
}
