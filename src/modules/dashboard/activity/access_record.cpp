// SPDX-License-Identifier: Apache-2.0
// Reading the access log's lines, field by field from the left.
#include "modules/dashboard/activity/access_record.h"

#include "http/access_log.h"
#include "http/request.h"
#include "modules/dashboard/activity/log_clock.h"

#include <charconv>

namespace {

// The line left to read.
class Cursor {
public:
    // The cursor only moves forward and never copies: every field it hands out is a view into the
    // line it was given, so that line must outlive the parse.
    explicit Cursor(std::string_view text) : text_(text) {}
    bool done() const { return text_.empty(); }
    // Takes `c` only when it is the very next byte; on false the cursor is left unchanged, which
    // is why each field read is followed by a take of its separator.
    bool take(char c)
    {
        if (text_.empty() || text_.front() != c)
            return false;
        text_.remove_prefix(1);
        return true;
    }
    // The text up to `end` (not taken), or nullopt where `end` never comes.
    std::optional<std::string_view> until(char end)
    {
        size_t at = text_.find(end);
        if (at == std::string_view::npos)
            return std::nullopt;
        std::string_view part = text_.substr(0, at);
        // The separator itself stays in the text, so the caller still has to take it; until(' ')
        // on "a b" gives "a" and leaves " b".
        text_.remove_prefix(at);
        return part;
    }
    // Hands out everything left and empties the cursor, so done() is true afterwards.
    std::string_view rest()
    {
        std::string_view part = text_;
        text_ = {};
        return part;
    }
    // A quoted field's inside, its escapes still in it: up to the first
    // quote that no backslash escapes.
    std::optional<std::string_view> quoted()
    {
        if (!take('"'))
            return std::nullopt;
        for (size_t at = 0; at < text_.size(); at++) {
            // A backslash skips the byte after it, so an escaped quote never closes the field; for
            // the inside a\"b the quote at index 2 is skipped and the one at index 4 closes it. A
            // backslash as the last byte steps past the end, and the field is refused.
            if (text_[at] == '\\') {
                at++;
            } else if (text_[at] == '"') {
                std::string_view inside = text_.substr(0, at);
                text_.remove_prefix(at + 1);
                return inside;
            }
        }
        return std::nullopt;
    }

private:
    std::string_view text_;
};

// Only lower-case hex digits count: "\x4A" gives -1 for 'A', so unescape_field refuses it.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The writer's escapes undone: \" \\ and \xHH (lower-case hex digits).
// "-" alone is the writer's empty field. nullopt for an escape it never
// writes or a field longer than it writes.
std::optional<std::string> unescape_field(std::string_view text)
{
    // The check is on the raw text, so only a bare "-" is empty; "\x2d" decodes to a one-byte "-".
    if (text == "-")
        return std::string();
    std::string bytes;
    for (size_t at = 0; at < text.size(); at++) {
        if (text[at] != '\\') {
            bytes += text[at];
            continue;
        }
        // A quote or backslash after a backslash is taken literally; ++at steps over the escaped
        // byte so the loop does not read it again.
        if (at + 1 < text.size() && (text[at + 1] == '"' || text[at + 1] == '\\')) {
            bytes += text[++at];
        } else if (at + 3 < text.size() && text[at + 1] == 'x' && hex_digit(text[at + 2]) >= 0 &&
                   hex_digit(text[at + 3]) >= 0) {
            // For "\x41" at 0: 4*16+1 = 65, the byte 'A'; at += 3 plus the loop's step moves past
            // all four bytes.
            bytes += (char)(hex_digit(text[at + 2]) * 16 + hex_digit(text[at + 3]));
            at += 3;
        } else {
            return std::nullopt;
        }
    }
    // The bound is checked on the decoded bytes, not on the escaped text.
    if (bytes.size() > max_access_field_bytes)
        return std::nullopt;
    return bytes;
}

std::optional<std::string> unquoted_field(Cursor &cursor)
{
    std::optional<std::string_view> text = cursor.until(' ');
    // An unquoted field must be non-empty and be followed by a space, which is taken here.
    if (!text || text->empty() || !cursor.take(' '))
        return std::nullopt;
    return unescape_field(*text);
}

std::optional<std::string> quoted_field(Cursor &cursor)
{
    std::optional<std::string_view> text = cursor.quoted();
    if (!text)
        return std::nullopt;
    return unescape_field(*text);
}

// Digits, or "-" for `dash`.
template <typename Number>
bool number_field(std::string_view text, Number &number, Number dash)
{
    // The writer's "-" stands for the value `dash` (0 at every call here).
    if (text == "-") {
        number = dash;
        return true;
    }
    // At most 18 digits keeps the value below 10^18, within long long; for an int field from_chars
    // itself reports a value out of range, and the field is refused.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    return std::from_chars(text.data(), text.data() + text.size(), number).ec == std::errc();
}

void split_request_line(AccessRecord &record)
{
    std::string_view line = record.request_line;
    size_t space = line.find(' ');
    // Without a space the whole line is the method and path and handler stay empty.
    record.method = line.substr(0, space);
    if (space == std::string_view::npos)
        return;
    std::string_view target = line.substr(space + 1);
    // The target ends at the next space, dropping the protocol word, and the path ends before any
    // query.
    target = target.substr(0, target.find(' '));
    record.path = target.substr(0, target.find('?'));
    if (record.path.starts_with('/')) {
        std::string_view segment = std::string_view(record.path).substr(1);
        // "GET /wdb/run?x=1 HTTP/1.1" gives method "GET", path "/wdb/run" and handler "wdb"; the
        // segment is cut at max_handler_name_bytes.
        record.handler = segment.substr(0, std::min(segment.find('/'), max_handler_name_bytes));
    }
}

bool parse_fields(Cursor &cursor, AccessRecord &record)
{
    std::optional<std::string> client = unquoted_field(cursor);
    std::optional<std::string_view> ident = cursor.until(' ');
    // The identity field is accepted only as "-".
    if (!client || !ident || *ident != "-" || !cursor.take(' '))
        return false;
    std::optional<std::string> user = unquoted_field(cursor);
    // The time is read up to the ']', with its '[' included; the ']' is added back below because
    // parse_access_time wants the whole 28-byte bracketed form.
    std::optional<std::string_view> time = cursor.until(']');
    if (!user || !time || !cursor.take(']') || !cursor.take(' '))
        return false;
    if (!parse_access_time(std::string(*time) + "]", record.time, record.utc_offset_seconds))
        return false;
    std::optional<std::string> request_line = quoted_field(cursor);
    if (!request_line || !cursor.take(' '))
        return false;
    std::optional<std::string_view> status = cursor.until(' ');
    // "-" and "0" both give 0, a request with no status line; any other status must lie from 100
    // to 999.
    if (!status || !cursor.take(' ') || !number_field(*status, record.status, 0) ||
        (record.status != 0 && (record.status < 100 || record.status > 999)))
        return false;
    std::optional<std::string_view> bytes = cursor.until(' ');
    if (!bytes || !cursor.take(' ') || !number_field(*bytes, record.body_bytes, 0LL))
        return false;
    std::optional<std::string> referer = quoted_field(cursor);
    if (!referer || !cursor.take(' '))
        return false;
    std::optional<std::string> user_agent = quoted_field(cursor);
    if (!user_agent)
        return false;
    // The record's texts are set only once every field has been read, so a refused line leaves
    // them empty.
    record.client = std::move(*client);
    record.user = std::move(*user);
    record.request_line = std::move(*request_line);
    record.referer = std::move(*referer);
    record.user_agent = std::move(*user_agent);
    return true;
}

bool parse_extension(Cursor &cursor, AccessRecord &record)
{
    // Nothing after the user agent: a plain Combined line, and `extended` stays false.
    if (cursor.done())
        return true;
    if (!cursor.take(' '))
        return false;
    std::optional<std::string_view> microseconds = cursor.until(' ');
    if (!cursor.take(' ') || !microseconds || *microseconds == "-" ||
        !number_field(*microseconds, record.microseconds, 0LL))
        return false;
    // An unquoted field: the writer escapes its spaces.
    const std::string_view rest = cursor.rest();
    std::optional<std::string> reference = unescape_field(rest);
    // The empty check is needed because unescape_field gives "" for "" as well; a reference of "-"
    // decodes to "".
    if (!reference || rest.empty() || rest.find(' ') != std::string_view::npos)
        return false;
    // Both extended fields must be present; a line with only the time taken is refused.
    record.extended = true;
    record.reference = std::move(*reference);
    return true;
}

} // namespace

bool parse_access_time(std::string_view text, time_t &time, long &utc_offset_seconds)
{
    // [dd/Mon/yyyy:HH:MM:SS +hhmm]
    if (text.size() != 28 || text[0] != '[' || text[3] != '/' || text[7] != '/' || text[12] != ':' || text[15] != ':' ||
        text[18] != ':' || text[21] != ' ' || (text[22] != '+' && text[22] != '-') || text[27] != ']')
        return false;
    LogClock clock;
    int year = 0, zone = 0;
    // Fixed offsets: day at 1, month at 4, year at 8, hour 13, minute 16, second 19 and the zone's
    // four digits at 23; zone minutes of 60 or more are refused.
    if (!parse_month(text.substr(4, 3), clock.month) || !number_field(text.substr(1, 2), clock.day, 0) ||
        !number_field(text.substr(8, 4), year, 0) || !number_field(text.substr(13, 2), clock.hour, 0) ||
        !number_field(text.substr(16, 2), clock.minute, 0) || !number_field(text.substr(19, 2), clock.second, 0) ||
        !number_field(text.substr(23, 4), zone, 0) || zone % 100 >= 60)
        return false;
    std::optional<time_t> local = clock_seconds(clock, year);
    if (!local)
        return false;
    // For "-0700" zone is 700: 7*3600 + 0*60 = 25200, negated to -25200, so a local 13:55:36
    // becomes 20:55:36 UTC.
    utc_offset_seconds = (zone / 100 * 3600 + zone % 100 * 60) * (text[22] == '-' ? -1 : 1);
    time = *local - utc_offset_seconds;
    return true;
}

std::optional<AccessRecord> parse_access_line(std::string_view line)
{
    // A single trailing line feed is allowed; any other control byte refuses the line below.
    if (line.ends_with('\n'))
        line.remove_suffix(1);
    if (!printable_log_text(line))
        return std::nullopt;
    AccessRecord record;
    Cursor cursor(line);
    if (!parse_fields(cursor, record) || !parse_extension(cursor, record))
        return std::nullopt;
    // Split after the fields so that the request line is already unescaped.
    split_request_line(record);
    return record;
}
