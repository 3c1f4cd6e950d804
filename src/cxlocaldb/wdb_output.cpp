// The WDB protocol lines cxlocaldb prints on its standard output.
#include "wdb_output.h"

#include <cstdio>
#include <initializer_list>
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
        for (size_t i = 0; i < size; i++) {
            if (data[i] == '\0')
                continue;
            piece_ += data[i];
            if (data[i] == '\n' || piece_.size() == relay_piece_size)
                flush();
        }
    }
    void put(const std::string &text) { put(text.data(), text.size()); }
    // A last line without a line feed gets one: the connector relays whole lines only.
    void finish()
    {
        if (!piece_.empty() || !line_ended_)
            put("\n", 1);
    }

private:
    static constexpr size_t relay_piece_size = 1023;
    std::string piece_;
    bool line_ended_ = true;

    static bool protocol_line(const std::string &piece)
    {
        for (const char *marker : {"700 WDB-START", "800 WDB-COMPLETE"})
            for (const char *end : {"\n", "\r\n"})
                if (piece == std::string(marker) + end)
                    return true;
        return false;
    }
    void flush()
    {
        if (protocol_line(piece_))
            piece_.insert(piece_.find_first_of("\r\n"), " ");
        fwrite(piece_.data(), 1, piece_.size(), stdout);
        line_ended_ = piece_.back() == '\n';
        piece_.clear();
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
    answer.put("\r\n", 2);
    char buffer[65536];
    ssize_t n;
    while ((n = read(output.body_fd, buffer, sizeof buffer)) > 0)
        answer.put(buffer, (size_t)n);
    answer.finish();
    emit_wdb_end();
}
