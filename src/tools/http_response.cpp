// SPDX-License-Identifier: Apache-2.0
// Reading the answer of the http_request sub-mode: the head line by line
// (copied out with -h), then the body, plain or chunked, relayed piece by
// piece to standard output or the output file with the progress line.
#include "tools/http_client.h"

#include "base/child_process.h"
#include "base/text.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>

// Lines of the head and chunk-size lines are read in pieces of at most
// this many bytes; a longer line is taken as several.
static constexpr int max_line_bytes = 1023;
// How much of a bad chunk-size line its error message shows.
static constexpr size_t max_shown_chunk_line_bytes = 64;
// The pieces the body is received in.
static constexpr size_t plain_piece_bytes = 32776;
static constexpr int chunk_piece_bytes = 4096;

namespace {

// A line as received; not `complete` when the connection closed or went
// quiet first, and then `text` holds what came before.
struct ReceivedLine {
    std::string text;
    bool complete;
    int error_number;
};

ReceivedLine receive_line(int connection)
{
    char buffer[max_line_bytes + 1];
    errno = 0;
    int count = recv_line(buffer, sizeof buffer, connection);
    int error_number = errno;
    return {buffer, count >= 0, error_number};
}

// The value of a header line: the text after the first ':' (up to a
// second one), trimmed.
std::string_view header_value(std::string_view line)
{
    return trim_view(field_view(line, ':', 2));
}

// The size at the start of a chunk-size line: hexadecimal digits, then
// nothing, or white space and a chunk extension. Nothing for anything
// else, or for a size beyond what a chunk may be here.
std::optional<int> chunk_size(std::string_view line)
{
    long long value = 0;
    size_t digits = 0;
    for (; digits < line.size() && isxdigit((unsigned char)line[digits]); digits++) {
        char digit = line[digits];
        int nibble = isdigit((unsigned char)digit) ? digit - '0' : tolower((unsigned char)digit) - 'a' + 10;
        value = value * 16 + nibble;
        if (value > INT_MAX)
            return std::nullopt;
    }
    std::string_view rest = line.substr(digits);
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    if (digits == 0 || (!rest.empty() && rest[0] != ';'))
        return std::nullopt;
    return (int)value;
}

} // namespace

void HttpClient::write_output(std::string_view bytes)
{
    FILE *out = output_ ? output_.get() : stdout;
    if (fwrite(bytes.data(), 1, bytes.size(), out) < bytes.size() && !failed())
        fail(format_text("Cannot write the output: %s", strerror(errno)));
}

void HttpClient::show_progress(long long total)
{
    if (!options_.show_progress || !output_)
        return;
    printf("\r");
    fflush(stdout);
    int length = content_length_;
    if (length >= 1)
        printf("Read %lldk of %ik - %.2f%% complete.", total / 1024, length / 1024, (double)total / length * 100);
    else
        printf("File Size Unknown. Read %lld bytes.", total);
    fflush(stdout);
}

// Header names are matched as prefixes of the line, ignoring case.
void HttpClient::take_header_line(std::string_view line)
{
    if (starts_with_nocase(line, "Transfer-Encoding"))
        chunked_ = starts_with_nocase(header_value(line), "chunked");
    else if (starts_with_nocase(line, "Content-Length"))
        content_length_ = atoi(std::string(header_value(line)).c_str());
}

// A read that failed because the server went quiet says so; any other
// failure is the connection closing early, told by the caller's text.
void HttpClient::report_failed_read(int error_number, const char *closed_text)
{
    if (error_number == EAGAIN || error_number == EWOULDBLOCK)
        fail(format_text("The server sent nothing for %d seconds.", options_.timeout_seconds));
    else
        fail(closed_text);
}

bool HttpClient::read_head()
{
    for (;;) {
        ReceivedLine line = receive_line(connection_.get());
        if (!line.complete) {
            report_failed_read(line.error_number, "Connection closed before the end of the response head.");
            return false;
        }
        if (options_.copy_head)
            write_output(line.text);
        bool last = line.text == "\r\n" || line.text == "\n";
        std::string_view text = line.text;
        while (text.ends_with('\r') || text.ends_with('\n'))
            text.remove_suffix(1);
        take_header_line(text);
        if (last)
            return true;
    }
}

void HttpClient::read_plain_body()
{
    char buffer[plain_piece_bytes];
    long long total = 0;
    while (!failed()) {
        ssize_t n = recv(connection_.get(), buffer, sizeof buffer, 0);
        int error_number = errno;
        if (n > 0)
            total += n;
        show_progress(total);
        if (n < 0)
            report_failed_read(error_number, "Connection failed in the middle of the body.");
        if (n <= 0)
            return;
        write_output(std::string_view(buffer, (size_t)n));
    }
}

// The data of one chunk; false when the connection ended within it.
bool HttpClient::read_chunk(int size, long long &total)
{
    char buffer[chunk_piece_bytes];
    for (int received = 0; received < size && !failed();) {
        int want = std::min(size - received, chunk_piece_bytes);
        errno = 0;
        ssize_t n = recv(connection_.get(), buffer, want, 0);
        if (n <= 0) {
            report_failed_read(errno, "Connection closed in the middle of a chunk.");
            return false;
        }
        write_output(std::string_view(buffer, (size_t)n));
        total += n;
        received += (int)n;
        show_progress(total);
    }
    return true;
}

// The line end after a chunk's data; the error shows the first two bytes
// found in its place (0 for none).
void HttpClient::check_chunk_terminator()
{
    ReceivedLine line = receive_line(connection_.get());
    auto byte_at = [&line](size_t i) { return i < line.text.size() ? (int)(signed char)line.text[i] : 0; };
    if (!failed() && line.text != "\r\n")
        fail(format_text("Protocol Error, expecting chunk terminator but received %i,%i", byte_at(0), byte_at(1)));
}

// A connection that closes before the last chunk has cut the body short.
void HttpClient::read_chunked_body()
{
    long long total = 0;
    while (!failed()) {
        ReceivedLine line = receive_line(connection_.get());
        if (!line.complete) {
            report_failed_read(line.error_number, "Connection closed before the last chunk.");
            return;
        }
        std::string_view size_line = trim_view(line.text);
        std::optional<int> size = chunk_size(size_line);
        if (!size) {
            fail(format_text("Protocol Error, invalid chunk size: '%s'",
                             cut(size_line, max_shown_chunk_line_bytes).c_str()));
            return;
        }
        if (*size == 0 || !read_chunk(*size, total))
            return;
        check_chunk_terminator();
    }
}

void HttpClient::read_response()
{
    if (!read_head())
        return;
    if (chunked_)
        read_chunked_body();
    else
        read_plain_body();
    if (output_ && fflush(output_.get()) != 0 && !failed())
        fail(format_text("Cannot write the output: %s", strerror(errno)));
}
