// String helpers: bounded copies, fields, trimming, searching, in-place
// substitution and percent-encoding over NUL-terminated byte buffers.
#include "base/string_helpers.h"

#include "base/tag_fill.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

// Each helper works on a caller's NUL-terminated buffer and writes at most capacity bytes,
// terminator included. Copies and appends return the length they wanted, so a result at or above
// capacity shows a cut. Searches count occurrences from 1 and give -1 when none is left;
// find_string is built on find_string_from. replace_all leaves the walk to fill_tags and decides
// only what each hit becomes. url_encode measures first and writes only when the whole result
// fits, and the status wrappers fold the system calls' results into 0 or -1.
int copy_bounded(char *dst, const char *src, int capacity)
{
    if (src == nullptr)
        return 0;
    int length = (int)strlen(src);
    // With no buffer to write into, the source length is still reported, so a caller can measure
    // first.
    if (dst == nullptr || capacity < 1)
        return length;
    // At most capacity-1 bytes are copied: "hello" into capacity 4 leaves "hel" and returns 5.
    int n = length < capacity - 1 ? length : capacity - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
    return length;
}

int append_bounded(char *dst, const char *src, int capacity)
{
    int add = src ? (int)strlen(src) : 0;
    if (dst == nullptr || capacity < 1)
        return add;
    // The existing text must end within capacity; with no NUL there nothing is written, and the
    // result, capacity plus the addition, is larger than any fit.
    const char *end = (const char *)memchr(dst, '\0', capacity);
    if (end == nullptr)
        return capacity + add;
    int used = (int)(end - dst);
    int room = capacity - 1 - used;
    // Room counts the bytes left before the terminator: capacity 8 holding "abcde" leaves room 2,
    // so appending "xyz" writes "xy" and returns 8.
    int n = add < room ? add : room;
    if (n > 0)
        memcpy(dst + used, src, n);
    dst[used + (n > 0 ? n : 0)] = '\0';
    return used + add;
}

int is_blank(const char *s)
{
    return s == nullptr || s[0] == '\0';
}

int count_char(const char *s, char c)
{
    if (s == nullptr)
        return 0;
    int count = 0;
    for (; *s; s++)
        count += (*s == c);
    return count;
}

int find_char(const char *s, char c, int n)
{
    if (s == nullptr || n < 1)
        return -1;
    // n picks the nth occurrence, counted from 1: in "a,b,c" with ',' and n 2 the result is 3.
    for (int i = 0; s[i]; i++)
        if (s[i] == c && --n == 0)
            return i;
    return -1;
}

// First occurrence of `needle` at or after `from`; the needle's length is
// limited as find_string documents.
static int find_string_from(const char *s, int length, const char *needle, int from)
{
    int size = (int)strlen(needle);
    // An empty needle or one longer than 127 bytes is never found.
    if (size == 0 || size > 127)
        return -1;
    for (int i = from < 0 ? 0 : from; i + size <= length; i++) {
        // memchr jumps to the next possible first byte, and its span ends at the last start where
        // the needle still fits, so memcmp never reads past length.
        const char *hit = (const char *)memchr(s + i, needle[0], length - size - i + 1);
        if (hit == nullptr)
            return -1;
        i = (int)(hit - s);
        if (memcmp(hit, needle, size) == 0)
            return i;
    }
    return -1;
}

int find_string(const char *s, const char *needle, int n)
{
    if (s == nullptr || needle == nullptr || n < 1)
        return -1;
    int length = (int)strlen(s);
    // Each search resumes one byte after the last hit, so overlapping occurrences count: "aaa"
    // holds "aa" at 0 and at 1.
    for (int at = find_string_from(s, length, needle, 0); at >= 0;
         at = find_string_from(s, length, needle, at + 1))
        if (--n == 0)
            return at;
    return -1;
}

int get_field(const char *s, char separator, int n, char *dst, int capacity)
{
    if (s == nullptr || dst == nullptr || capacity < 1)
        return 1;
    // The whole buffer is zeroed first, so the copied field needs no terminator of its own, and a
    // missing field leaves an empty string with result 0.
    memset(dst, 0, capacity);
    if (n < 1)
        return 0;
    const char *start = s;
    // n-1 separators are skipped: "a:b:c" with ':' and n 3 steps past two of them and copies "c".
    for (int field = 1; field < n; field++) {
        start = strchr(start, separator);
        if (start == nullptr || separator == '\0')
            return 0;
        start++;
    }
    const char *end = strchr(start, separator);
    int length = end ? (int)(end - start) : (int)strlen(start);
    if (length > capacity - 1)
        length = capacity - 1;
    memcpy(dst, start, length);
    return 0;
}

int substring(const char *s, int from, int to, char *dst, int capacity)
{
    if (s == nullptr || dst == nullptr || capacity < 1)
        return 1;
    memset(dst, 0, capacity);
    int length = (int)strlen(s);
    if (from < 0)
        from = 0;
    // from and to are inclusive indices clamped to the text: "hello" from 1 to 9 gives "ello".
    if (to > length - 1)
        to = length - 1;
    if (to < from)
        return 0;
    int n = to - from + 1;
    if (n > capacity - 1)
        n = capacity - 1;
    memcpy(dst, s + from, n);
    return 0;
}

int to_upper(char *s)
{
    for (; s && *s; s++)
        *s = (char)toupper((unsigned char)*s);
    return 0;
}

int trim(char *s)
{
    if (s == nullptr)
        return 1;
    size_t length = strlen(s);
    // The trailing white space is cut first, so the shift below moves only what remains,
    // terminator included.
    while (length > 0 && isspace((unsigned char)s[length - 1]))
        s[--length] = '\0';
    size_t lead = 0;
    while (lead < length && isspace((unsigned char)s[lead]))
        lead++;
    if (lead > 0)
        memmove(s, s + lead, length - lead + 1);
    return 0;
}

int strip_quotes(char *s)
{
    if (s == nullptr)
        return 1;
    size_t length = strlen(s);
    if (length == 0)
        return 0;
    // Quotes are overwritten with spaces, not removed, and only one pair is handled because the
    // ends are spaces afterwards. A one-byte quote becomes a single space.
    if (s[0] == '\'' && s[length - 1] == '\'')
        s[0] = s[length - 1] = ' ';
    if (s[0] == '"' && s[length - 1] == '"')
        s[0] = s[length - 1] = ' ';
    return 0;
}

int strip_newline(char *s)
{
    if (s == nullptr)
        return 1;
    size_t length = strlen(s);
    while (length > 0 && (s[length - 1] == '\r' || s[length - 1] == '\n'))
        s[--length] = '\0';
    return 0;
}

int replace_char(char *s, char from, char to)
{
    if (s == nullptr)
        return 1;
    for (; *s; s++)
        if (*s == from)
            *s = to;
    return 0;
}

int remove_char(char *s, char c)
{
    if (s == nullptr)
        return 0;
    // Kept bytes are compacted in place and the new length is returned: removing '-' from "a-b-c"
    // leaves "abc" and returns 3.
    char *out = s;
    for (const char *in = s; *in; in++)
        if (*in != c)
            *out++ = *in;
    *out = '\0';
    return (int)(out - s);
}

// One pass (fill_tags): a replacement is never searched again, so one that
// holds its token ends like any other. Occurrences are replaced from the
// left while the whole text still fits; from the first that would not,
// the rest stay as they are.
int replace_all(char *text, const char *token, const char *replacement, int capacity)
{
    if (text == nullptr || token == nullptr || capacity < 1)
        return 1;
    if (token[0] == '\0')
        return 0;
    // The text is read only up to capacity-1 bytes, so an unterminated buffer is not overrun.
    std::string_view original(text, strnlen(text, (size_t)capacity - 1));
    std::string_view wanted(token);
    std::string_view value(replacement != nullptr ? replacement : "");
    std::string result;
    bool stopped = false;
    fill_tags(
        original, token[0], [&](std::string_view rest) { return token_at(rest, wanted, value); },
        [&](std::string_view piece, const TagHit *hit) {
            if (hit != nullptr && !stopped) {
                // after counts the original bytes past this token, so a value is taken only if
                // everything that would follow still fits. For example, capacity 10, "xAx", token
                // "A" and value "12345678" give 1+8+1 = 10 > 9, so the text stays as it was and
                // the result is 1.
                size_t after = (size_t)(original.data() + original.size() - (piece.data() + piece.size()));
                if (result.size() + value.size() + after <= (size_t)capacity - 1) {
                    result += value;
                    return;
                }
                // From here on, every later hit copies its token unchanged.
                stopped = true;
            }
            result += piece;
        });
    // result is at most capacity-1 bytes, because the original was read within that bound and each
    // value taken was checked against it.
    memcpy(text, result.data(), result.size());
    text[result.size()] = '\0';
    return stopped ? 1 : 0;
}

int hex_to_int(const char *s)
{
    if (s == nullptr)
        return 0;
    // strtoul with base 16 reads up to the first byte that is not a hex digit; no digits give 0.
    return (int)strtoul(s, nullptr, 16);
}

int url_char_class(const char *extra, unsigned char c)
{
    // Class 1 is a space, class 3 is a byte to percent-escape (a control byte, 127 and above, or
    // one listed in extra), and 0 is a byte kept as is. A space stays class 1 even when extra
    // lists it.
    if (c == ' ')
        return 1;
    if (c < 32 || c >= 127)
        return 3;
    if (extra != nullptr && strchr(extra, c) != nullptr)
        return 3;
    return 0;
}

int url_encode(const char *extra, const char *src, char *dst, int capacity, int *needed)
{
    if (needed != nullptr)
        *needed = 0;
    if (src == nullptr)
        return 0;
    // A space in extra asks for spaces to become '+'; otherwise they pass through unchanged.
    bool plus_mode = extra != nullptr && strchr(extra, ' ') != nullptr;
    int special = 0, escaped = 0, length = 0;
    for (const unsigned char *p = (const unsigned char *)src; *p; p++, length++) {
        int k = url_char_class(extra, *p);
        special += (k != 0);
        escaped += (k == 3);
    }
    // Each escaped byte grows by two: "a b/" with extra "/ " has one escaped byte, so size 7 holds
    // "a+b%2f" and its terminator.
    int size = length + 2 * escaped + 1;
    if (needed != nullptr)
        *needed = size;
    // Nothing is written unless the whole result fits; a result of 0 with needed set tells the
    // size to ask for.
    if (dst == nullptr || size > capacity)
        return 0;
    if (special == 0) {
        copy_bounded(dst, src, capacity);
        return 1;
    }
    static const char hex[] = "0123456789abcdef";
    char *out = dst;
    for (const unsigned char *p = (const unsigned char *)src; *p; p++) {
        int k = url_char_class(extra, *p);
        if (k == 3) {
            *out++ = '%';
            *out++ = hex[*p >> 4];
            *out++ = hex[*p & 15];
        } else if (k == 1) {
            *out++ = plus_mode ? '+' : ' ';
        } else {
            *out++ = (char)*p;
        }
    }
    *out = '\0';
    return 1;
}

int file_status(const char *path, struct stat *status)
{
    return stat(path, status) == 0 ? 0 : -1;
}

int fd_status(int descriptor, struct stat *status)
{
    return fstat(descriptor, status) == 0 ? 0 : -1;
}

int link_status(const char *path, struct stat *status)
{
    // lstat reports on a symbolic link itself rather than its target.
    return lstat(path, status) == 0 ? 0 : -1;
}

int equal_nocase(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    return strcasecmp(a, b) == 0;
}

int prefix_equal(const char *text, const char *word, int length)
{
    if (text == nullptr || word == nullptr)
        return 0;
    // Only the first length bytes are compared, so a text that begins with word matches.
    return strncasecmp(text, word, length) == 0;
}

int format_bounded(char *dst, int capacity, const char *format, ...)
{
    if (dst == nullptr || capacity < 1)
        return 0;
    va_list args;
    va_start(args, format);
    // The result is the length the whole text would take, as vsnprintf gives it, so a value at or
    // above capacity shows that the output was cut.
    int length = vsnprintf(dst, capacity, format, args);
    va_end(args);
    return length;
}
