// SPDX-License-Identifier: Apache-2.0
// UTF-8 decoding and case folding. SQLite's own lower() and LIKE fold only
// ASCII letters, so the search folds with the C library's case mappings of
// the C.UTF-8 locale (part of the C library's own package on Debian, so
// present wherever it is installed); the locale is opened by name, leaving
// the program's own locale alone.
#include "text.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

// The code point that starts at `at` and its length in `length`, or -1
// when no well-formed sequence starts there.
static long decode(const std::string &text, size_t at, size_t &length)
{
    static const struct {
        unsigned char mask, lead;
        long smallest;
    } forms[] = {{0xe0, 0xc0, 0x80}, {0xf0, 0xe0, 0x800}, {0xf8, 0xf0, 0x10000}};
    unsigned char first = (unsigned char)text[at];
    length = 1;
    if (first < 0x80)
        return first;
    for (size_t form = 0; form < std::size(forms); form++) {
        if ((first & forms[form].mask) != forms[form].lead)
            continue;
        size_t size = form + 2;
        if (at + size > text.size())
            return -1;
        long value = first & (0x3f >> (form + 1));
        for (size_t i = 1; i < size; i++) {
            unsigned char next = (unsigned char)text[at + i];
            if ((next & 0xc0) != 0x80)
                return -1;
            value = (value << 6) | (next & 0x3f);
        }
        if (value < forms[form].smallest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return -1;
        length = size;
        return value;
    }
    return -1;
}

static void encode(char32_t c, std::string &out)
{
    if (c < 0x80) {
        out += (char)c;
    } else if (c < 0x800) {
        out += (char)(0xc0 | (c >> 6));
        out += (char)(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += (char)(0xe0 | (c >> 12));
        out += (char)(0x80 | ((c >> 6) & 0x3f));
        out += (char)(0x80 | (c & 0x3f));
    } else {
        out += (char)(0xf0 | (c >> 18));
        out += (char)(0x80 | ((c >> 12) & 0x3f));
        out += (char)(0x80 | ((c >> 6) & 0x3f));
        out += (char)(0x80 | (c & 0x3f));
    }
}

std::optional<std::u32string> code_points(const std::string &text)
{
    std::u32string points;
    size_t length = 0;
    for (size_t at = 0; at < text.size(); at += length) {
        long c = decode(text, at, length);
        if (c < 0)
            return std::nullopt;
        points += (char32_t)c;
    }
    return points;
}

static locale_t unicode_locale = nullptr;

bool prepare_case_folding(std::string &error)
{
    if (unicode_locale == nullptr)
        unicode_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (unicode_locale == nullptr)
        error = "the C.UTF-8 locale is not installed";
    return unicode_locale != nullptr;
}

std::string case_folded(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    size_t length = 0;
    for (size_t at = 0; at < text.size(); at += length) {
        long c = decode(text, at, length);
        if (c < 0) {
            out += text[at];
        } else if (c < 0x80 || unicode_locale == nullptr) {
            out += (char)(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        } else {
            // Through the upper case first, so that letters with two lower
            // forms (final sigma, long s) fold alike.
            wint_t folded = towlower_l(towupper_l((wint_t)c, unicode_locale), unicode_locale);
            encode((char32_t)folded, out);
        }
    }
    return out;
}
