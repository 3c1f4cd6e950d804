// SPDX-License-Identifier: Apache-2.0
// Text helpers on std::string and string_view.
#include "base/text.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

// ASCII only, byte for byte (a NUL included): the C locale's case and
// white space, without a library call. Names are compared this way for
// every configuration line, so it counts at start-up.
static bool same_nocase(const char *a, const char *b, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        if (a[i] == b[i])
            continue;
        // Letters differ from their other case in the 0x20 bit alone.
        char lower = (char)(a[i] | 0x20);
        if (lower != (char)(b[i] | 0x20) || lower < 'a' || lower > 'z')
            return false;
    }
    return true;
}

static bool is_white_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool equal_nocase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && same_nocase(a.data(), b.data(), a.size());
}

bool starts_with_nocase(std::string_view text, std::string_view word)
{
    return text.size() >= word.size() && same_nocase(text.data(), word.data(), word.size());
}

std::string cut(std::string_view text, size_t max_bytes)
{
    return std::string(text.substr(0, max_bytes));
}

std::string_view up_to_nul(std::string_view text)
{
    return text.substr(0, text.find('\0'));
}

std::string_view without_line_end(std::string_view line)
{
    size_t end = line.find_last_not_of("\r\n");
    return line.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

std::string_view trim_view(std::string_view text)
{
    size_t lead = 0;
    while (lead < text.size() && is_white_space(text[lead]))
        lead++;
    size_t end = text.size();
    while (end > lead && is_white_space(text[end - 1]))
        end--;
    return text.substr(lead, end - lead);
}

std::string_view unquote_view(std::string_view text)
{
    // A lone quote is a pair of its own: it leaves nothing.
    if (!text.empty() && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        return text.size() < 2 ? std::string_view() : text.substr(1, text.size() - 2);
    return text;
}

std::string clean_text(std::string_view text)
{
    return std::string(trim_view(unquote_view(trim_view(text))));
}

std::string upper_copy(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = (char)toupper((unsigned char)c);
    return out;
}

std::string_view field_view(std::string_view text, char separator, int n)
{
    for (int i = 1; i < n; i++) {
        size_t at = text.find(separator);
        if (at == std::string_view::npos)
            return {};
        text.remove_prefix(at + 1);
    }
    return text.substr(0, text.find(separator));
}

std::string format_text(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length <= 0)
        return {};
    std::string out((size_t)length + 1, '\0');
    va_start(args, format);
    vsnprintf(out.data(), out.size(), format, args);
    va_end(args);
    out.resize((size_t)length);
    return out;
}

std::string markup_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}
