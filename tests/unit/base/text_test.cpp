// SPDX-License-Identifier: Apache-2.0
// The std::string helpers of base/text.h and the one-pass substitution of
// base/tag_fill.h.
#include "base/tag_fill.h"
#include "base/text.h"

#include <gtest/gtest.h>
#include <string>

TEST(Text, ComparisonsIgnoreCaseOverTheWholeWord)
{
    EXPECT_TRUE(equal_nocase("Content-Length", "content-LENGTH"));
    EXPECT_FALSE(equal_nocase("Host", "Hos"));
    EXPECT_FALSE(equal_nocase(std::string_view("a\0b", 3), "a"));
    EXPECT_TRUE(starts_with_nocase("BEHAVIOR_OLD", "behavior"));
    EXPECT_FALSE(starts_with_nocase("behav", "behavior"));
    EXPECT_TRUE(starts_with_nocase("x", ""));
    // ASCII letters only, and every byte counts, a NUL too.
    EXPECT_FALSE(equal_nocase("\xC4", "\xE4"));
    EXPECT_FALSE(equal_nocase(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
    EXPECT_FALSE(equal_nocase("[", "{"));
}

TEST(Text, CuttingTrimmingAndQuotes)
{
    EXPECT_EQ(cut("abcdef", 3), "abc");
    EXPECT_EQ(cut("ab", 3), "ab");
    EXPECT_EQ(trim_view(" \t a b \r\n"), "a b");
    EXPECT_EQ(trim_view("   "), "");
    EXPECT_EQ(trim_view("\v\fa\f\v"), "a");
    EXPECT_EQ(trim_view("\xA0"
                        "a\x85"),
              "\xA0"
              "a\x85");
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
    EXPECT_EQ(field_view("a/b//c", '/', 1), "a");
    EXPECT_EQ(field_view("a/b//c", '/', 3), "");
    EXPECT_EQ(field_view("a/b//c", '/', 4), "c");
    EXPECT_EQ(field_view("a/b//c", '/', 5), "");
    EXPECT_EQ(field_view("GET  /x HTTP/1.1", ' ', 2), "");
    EXPECT_EQ(field_view("GET  /x HTTP/1.1", ' ', 3), "/x");
    EXPECT_EQ(format_text("%s=%d", "n", 5), "n=5");
    EXPECT_EQ(format_text("%s", std::string(5000, 'x').c_str()).size(), 5000u);
    EXPECT_EQ(markup_escape("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

TEST(Text, NulAndLineEnds)
{
    EXPECT_EQ(up_to_nul(std::string_view("ab\0cd", 5)), "ab");
    EXPECT_EQ(up_to_nul("abc"), "abc");
    EXPECT_EQ(without_line_end("ab\r\n\r\n"), "ab");
    EXPECT_EQ(without_line_end("a\rb\n"), "a\rb");
    EXPECT_EQ(without_line_end("\r\n"), "");
}

TEST(Text, ReplaceEveryIsOnePass)
{
    struct Case {
        const char *text, *token, *value, *expected;
    } cases[] = {
        {"<[TAG]>[TAG]", "[TAG]", "1", "<1>1"},
        {"a-b-c", "-", "", "abc"},
        {"none", "[X]", "y", "none"},
        // Text put in is never scanned again: a value that holds its
        // token, or is its token, ends after one pass.
        {"a", "a", "aa", "aa"},
        {"x ******** y", "********", "********", "x ******** y"},
        {"[DBWORKINGDIR]/x", "[DBWORKINGDIR]", "[DBWORKINGDIR]", "[DBWORKINGDIR]/x"},
        // An occurrence formed where a value meets its neighbours is not
        // one: it was not in the text.
        {"aabb", "ab", "a", "aab"},
        {"ababcc", "abc", "c", "abcc"},
        // An empty token never occurs.
        {"x", "", "y", "x"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(replace_every(c.text, c.token, c.value), c.expected) << c.text;
}
