// Bounded copies, fields, trimming, searching, substitution and encoding,
// on char buffers and (base/text.h) on std::string.
#include "base/string_helpers.h"
#include "base/text.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>

// copy_bounded returns the source length rather than the count copied, so a result at or above the
// capacity shows a cut. "abcdef" into 4 keeps "abc" plus the terminator and returns 6. A capacity
// of 0 writes nothing, so the buffer still reads "untouched".
TEST(Strings, CopyBoundedCutsAndReportsSourceLength)
{
    struct Case {
        const char *src;
        int capacity;
        const char *expected; // buffer content afterwards
        int result;
    } cases[] = {
        {"abcdef", 4, "abc", 6},
        {"abcdef", 0, "untouched", 6},
        {"abc", 4, "abc", 3},
        {"", 1, "", 0},
    };
    for (const Case &c : cases) {
        char buffer[16] = "untouched";
        EXPECT_EQ(copy_bounded(buffer, c.src, c.capacity), c.result) << c.src << " " << c.capacity;
        EXPECT_STREQ(buffer, c.expected) << c.src << " " << c.capacity;
    }
}

TEST(Strings, AppendBoundedKeepsWhatFits)
{
    char buffer[8] = "ab";
    // The capacity of 4 covers the whole buffer, including the "ab" already there, so only one
    // more character and the terminator fit. The result 5 is the length the joined text would have
    // had: 2 + 3.
    EXPECT_EQ(append_bounded(buffer, "cde", 4), 5);
    EXPECT_STREQ(buffer, "abc");

    // No terminator within the capacity: nothing is written.
    char full[8] = {'w', 'x', 'y', 'z', '\0'};
    // With no terminator found, the existing length counts as the capacity, so the result is 3 + 2
    // = 5.
    EXPECT_EQ(append_bounded(full, "12", 3), 5);
    EXPECT_STREQ(full, "wxyz");
}

// Fields count from 1 and every separator ends a field, so two separators in a row make an empty
// field: the double space puts an empty field 2 before "/x". Field 0 and fields past the end give
// an empty string with result 0. Only a null text returns 1 and leaves the buffer as it was.
TEST(Strings, GetFieldSplitsOnEverySeparator)
{
    struct Case {
        const char *text;
        char separator;
        int n;
        int capacity;
        const char *expected;
    } cases[] = {
        {"a,,b", ',', 1, 16, "a"},
        {"a,,b", ',', 2, 16, ""},
        {"a,,b", ',', 3, 16, "b"},
        {"a,,b", ',', 4, 16, ""},
        {"a,,b", ',', 0, 16, ""},
        {",x", ',', 1, 16, ""},
        {"GET  /x HTTP/1.1", ' ', 2, 16, ""},
        {"GET  /x HTTP/1.1", ' ', 3, 16, "/x"},
        {"abcdef", ',', 1, 3, "ab"},
    };
    for (const Case &c : cases) {
        char field[16] = "junk";
        EXPECT_EQ(get_field(c.text, c.separator, c.n, field, c.capacity), 0);
        EXPECT_STREQ(field, c.expected) << c.text << " field " << c.n;
    }
    char field[8] = "kept";
    EXPECT_EQ(get_field(nullptr, ',', 1, field, sizeof field), 1);
    EXPECT_STREQ(field, "kept");
}

// From and to are zero-based and inclusive: -5..1 clamps to 0..1 and gives "ab", and a to past the
// end clamps to the last index. A reversed range or a start past the end gives an empty string,
// and a capacity of 3 cuts 0..4 to "ab".
TEST(Strings, SubstringClampsItsRange)
{
    struct Case {
        int from, to, capacity;
        const char *expected;
    } cases[] = {
        {1, 99999, 16, "bcde"}, {3, 1, 16, ""}, {-5, 1, 16, "ab"}, {0, 4, 3, "ab"}, {7, 9, 16, ""},
    };
    for (const Case &c : cases) {
        char out[16] = "junk";
        EXPECT_EQ(substring("abcde", c.from, c.to, out, c.capacity), 0);
        EXPECT_STREQ(out, c.expected) << c.from << ".." << c.to;
    }
}

// The result is the index of the nth match, and each search restarts one past the previous match,
// so "aa" occurs at 0 and 1 in "aaa". An empty needle or a null text gives -1. A 127-character
// needle is found at index 2 of "x" plus 128 n's, but a 128-character needle is not found there.
TEST(Strings, FindStringCountsOverlappingOccurrences)
{
    std::string long_needle(127, 'n'), too_long(128, 'n');
    std::string haystack = "x" + too_long;
    struct Case {
        const char *text, *needle;
        int n, expected;
    } cases[] = {
        {"aaa", "aa", 1, 0},
        {"aaa", "aa", 2, 1},
        {"aaa", "aa", 3, -1},
        {"abc", "", 1, -1},
        {"ab", "abc", 1, -1},
        {haystack.c_str(), long_needle.c_str(), 2, 2},
        {haystack.c_str(), too_long.c_str(), 1, -1},
        {nullptr, "a", 1, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(find_string(c.text, c.needle, c.n), c.expected) << c.needle << " #" << c.n;
    // find_char also counts from 1: the second '/' in "a/b/c" is at index 3.
    EXPECT_EQ(find_char("a/b/c", '/', 2), 3);
    EXPECT_EQ(find_char("a/b/c", '/', 3), -1);
}

// strip_quotes turns one matching outer pair into spaces, so the length stays the same; a lone
// quote becomes a space and mismatched quotes stay. trim drops spaces, tabs, CR and LF at both
// ends, and strip_newline drops every trailing CR and LF.
TEST(Strings, InPlaceEditing)
{
    struct Case {
        int (*edit)(char *);
        const char *before, *after;
    } cases[] = {
        {strip_quotes, "'abc'", " abc "},
        {strip_quotes, "\"abc\"", " abc "},
        {strip_quotes, "'\"abc\"'", " \"abc\" "},
        {strip_quotes, "'", " "},
        {strip_quotes, "'abc\"", "'abc\""},
        {trim, " \t a b \r\n", "a b"},
        {trim, " \t ", ""},
        {trim, "", ""},
        {strip_newline, "ab\r\n\r\n", "ab"},
        {to_upper, "mixed-Case1", "MIXED-CASE1"},
    };
    for (const Case &c : cases) {
        char text[32];
        copy_bounded(text, c.before, sizeof text);
        EXPECT_EQ(c.edit(text), 0) << c.before;
        EXPECT_STREQ(text, c.after) << c.before;
    }
    char spaced[] = "a, b ,c";
    // The result is the new length: 7 characters less 2 spaces.
    EXPECT_EQ(remove_char(spaced, ' '), 5);
    EXPECT_STREQ(spaced, "a,b,c");
}

// A null replacement deletes the token. In the "xbxb" case, the first replacement needs 6 + 1 = 7
// bytes of the 8 available, but the second would need 9.
TEST(Strings, ReplaceAllIsOnePass)
{
    struct Case {
        const char *text, *token, *replacement;
        int capacity;
        const char *expected;
        int result;
    } cases[] = {
        {"<[TAG]>[TAG]", "[TAG]", "1", 32, "<1>1", 0},
        {"a-b-c", "-", nullptr, 32, "abc", 0},
        {"none", "[X]", "y", 32, "none", 0},
        // Text put in is never scanned again: a replacement that holds its
        // token, or is its token, ends after one pass.
        {"a", "a", "aa", 8, "aa", 0},
        {"x ******** y", "********", "********", 32, "x ******** y", 0},
        {"[DBWORKINGDIR]/x", "[DBWORKINGDIR]", "[DBWORKINGDIR]", 32, "[DBWORKINGDIR]/x", 0},
        // The first replacement would not fit: nothing changes.
        {"abc", "b", "bbbbbbbb", 5, "abc", 1},
        // Occurrences that fit are replaced from the left; the rest stay.
        {"xbxb", "b", "bbb", 8, "xbbbxb", 1},
        // An occurrence formed where a replacement meets its neighbours is
        // not one: it was not in the text.
        {"aabb", "ab", "a", 32, "aab", 0},
        {"ababcc", "abc", "c", 32, "abcc", 0},
    };
    for (const Case &c : cases) {
        char text[32];
        copy_bounded(text, c.text, sizeof text);
        EXPECT_EQ(replace_all(text, c.token, c.replacement, c.capacity), c.result) << c.text;
        EXPECT_STREQ(text, c.expected) << c.text;
    }
    char text[8] = "x";
    EXPECT_EQ(replace_all(nullptr, "x", "y", 8), 1);
    EXPECT_EQ(replace_all(text, "x", "y", 0), 1);
    EXPECT_EQ(replace_all(text, "", "y", 8), 0); // an empty token never occurs
    EXPECT_STREQ(text, "x");
}

// Leading whitespace and an optional 0x are skipped, and reading stops at the first non-hex
// character. No digits at all, or a null text, gives 0.
TEST(Strings, HexToIntReadsLikeScanf)
{
    struct Case {
        const char *text;
        int expected;
    } cases[] = {{"ff", 255}, {"0x1A", 26}, {"  7f\r\n", 127}, {"FFz", 255}, {"zz", 0}, {"", 0}, {nullptr, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(hex_to_int(c.text), c.expected) << (c.text ? c.text : "(null)");
}

// Control characters and bytes 0x7f and above are always escaped as lowercase %xx. Characters in
// extra are escaped too, except that a space listed there becomes '+'. needed is the encoded
// length plus the terminator.
TEST(Strings, UrlEncode)
{
    struct Case {
        const char *extra, *src, *expected;
    } cases[] = {
        {nullptr, "a b", "a b"},
        {" ", "a b", "a+b"},
        {nullptr, "a\tb", "a%09b"},
        {nullptr, "caf\xe9", "caf%e9"},
        {nullptr, "del\x7f", "del%7f"},
        {"&=", "k=v&w", "k%3dv%26w"},
        {"&=", "plain", "plain"},
    };
    for (const Case &c : cases) {
        char out[32] = "";
        int needed = -1;
        EXPECT_EQ(url_encode(c.extra, c.src, out, sizeof out, &needed), 1) << c.src;
        EXPECT_STREQ(out, c.expected);
        EXPECT_EQ(needed, (int)strlen(c.expected) + 1) << c.src;
    }

    // The size can be asked for first; a destination too small gets nothing.
    int needed = -1;
    EXPECT_EQ(url_encode(nullptr, "a\tb", nullptr, 0, &needed), 0);
    EXPECT_EQ(needed, 6);
    char small[5] = "kept";
    // "a%09b" needs 6 bytes, one more than small holds, so the call returns 0 and small keeps
    // "kept".
    EXPECT_EQ(url_encode(nullptr, "a\tb", small, sizeof small, &needed), 0);
    EXPECT_STREQ(small, "kept");
    EXPECT_EQ(url_encode(nullptr, nullptr, small, sizeof small, &needed), 0);
    EXPECT_EQ(needed, 0);
}

// --- the std::string helpers (base/text.h) ------------------------------

TEST(Text, ComparisonsIgnoreCaseOverTheWholeWord)
{
    // Lengths must match too, so a prefix or text past an embedded NUL makes the strings unequal.
    // An empty prefix always matches, and a text shorter than the prefix never does.
    EXPECT_TRUE(equal_nocase("Content-Length", "content-LENGTH"));
    EXPECT_FALSE(equal_nocase("Host", "Hos"));
    EXPECT_FALSE(equal_nocase(std::string_view("a\0b", 3), "a"));
    EXPECT_TRUE(starts_with_nocase("BEHAVIOR_OLD", "behavior"));
    EXPECT_FALSE(starts_with_nocase("behav", "behavior"));
    EXPECT_TRUE(starts_with_nocase("x", ""));
}

// clean_text trims, removes one matching outer quote pair rather than spacing it, and trims again:
// "\" a \"" gives "a". A lone quote gives "", and mismatched quotes stay.
TEST(Text, CuttingTrimmingAndQuotes)
{
    EXPECT_EQ(cut("abcdef", 3), "abc");
    EXPECT_EQ(cut("ab", 3), "ab");
    EXPECT_EQ(trim_view(" \t a b \r\n"), "a b");
    EXPECT_EQ(trim_view("   "), "");
    struct Case {
        const char *text, *cleaned;
    } cases[] = {
        {" 'a' ", "a"}, {"\" a \"", "a"}, {"'\"a\"'", "\"a\""}, {"'a\"", "'a\""}, {"'", ""}, {"\"\"", ""}, {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(clean_text(c.text), c.cleaned) << c.text;
    EXPECT_EQ(upper_copy("mime_types-1"), "MIME_TYPES-1");
}

TEST(Text, FieldsFormatsAndMarkup)
{
    // As with get_field, fields count from 1: the empty field between the two slashes is field 3,
    // and "c" is field 4.
    EXPECT_EQ(field_view("a/b//c", '/', 1), "a");
    EXPECT_EQ(field_view("a/b//c", '/', 3), "");
    EXPECT_EQ(field_view("a/b//c", '/', 4), "c");
    EXPECT_EQ(field_view("a/b//c", '/', 5), "");
    EXPECT_EQ(format_text("%s=%d", "n", 5), "n=5");
    // The output has no fixed limit: 5000 characters come back whole.
    EXPECT_EQ(format_text("%s", std::string(5000, 'x').c_str()).size(), 5000u);
    // All five characters become entities, including & itself, and the single quote becomes &#39;.
    EXPECT_EQ(markup_escape("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}
