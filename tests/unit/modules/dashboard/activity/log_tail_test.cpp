// SPDX-License-Identifier: Apache-2.0
// The bounded reading of a log's end: the rotated file, the line the
// bound cuts, missing and empty logs.
#include "modules/dashboard/activity/log_tail.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

class LogTailTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/cxvoduzo-tail-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        log = dir + "/access.log";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    static void write(const std::string &path, const std::string &text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }

    std::string dir, log;
};

std::vector<std::string> newest_first(const LogTail &tail)
{
    std::vector<std::string> lines;
    for (size_t n = 0; n < tail.size(); n++)
        lines.emplace_back(tail.newest(n));
    return lines;
}

} // namespace

// Each case: the log, its rotated file (absent when nullopt), the bound,
// and what the tail holds newest first, with the bytes it left out.
TEST_F(LogTailTest, WindowAcrossRotationAndCutLines)
{
    struct Case {
        const char *what;
        std::optional<std::string> current, rotated;
        size_t bound;
        std::vector<std::string> lines;
        uint64_t left_out;
    };
    const Case cases[] = {
        {"missing log", std::nullopt, std::nullopt, 100, {}, 0},
        {"empty log", "", std::nullopt, 100, {}, 0},
        {"empty log and rotated", "", "", 100, {}, 0},
        {"all fits", "a\nbb\nccc\n", std::nullopt, 100, {"ccc", "bb", "a"}, 0},
        {"bound at a line start", "a\nbb\nccc\n", std::nullopt, 7, {"ccc", "bb"}, 2},
        {"bound cuts a line", "a\nbb\nccc\n", std::nullopt, 6, {"ccc"}, 5},
        {"bound inside the last line", "a\nbb\nccc\n", std::nullopt, 3, {}, 9},
        {"rotated read when the window reaches it", "c\nd\n", "a\nb\n", 100, {"d", "c", "b", "a"}, 0},
        {"rotated cut at a line", "c\nd\n", "a\nb\n", 6, {"d", "c", "b"}, 2},
        {"rotated cut inside a line", "c\nd\n", "aa\nb\n", 6, {"d", "c", "b"}, 3},
        {"rotated left out when the log fills the window", "c\nd\n", "a\nb\n", 4, {"d", "c"}, 4},
        {"log cut, rotated left out", "cc\nd\n", "a\nb\n", 4, {"d"}, 7},
        {"rotated whose last line has no line feed", "c\n", "a\nb", 100, {"c", "b", "a"}, 0},
        {"rotated alone", std::nullopt, "a\nb\n", 100, {"b", "a"}, 0},
        {"last line without line feed kept", "a\nb", std::nullopt, 100, {"b", "a"}, 0},
        {"empty lines kept", "a\n\nb\n", std::nullopt, 100, {"b", "", "a"}, 0},
    };
    for (const Case &c : cases) {
        std::filesystem::remove(log);
        std::filesystem::remove(log + ".1");
        if (c.current)
            write(log, *c.current);
        if (c.rotated)
            write(log + ".1", *c.rotated);
        LogTail tail = LogTail::read(log, c.bound);
        EXPECT_EQ(newest_first(tail), c.lines) << c.what;
        EXPECT_EQ(tail.bytes_left_out(), c.left_out) << c.what;
        EXPECT_EQ(tail.cut(), c.left_out > 0) << c.what;
        EXPECT_EQ(tail.oldest(), c.lines.empty() ? "" : c.lines.back()) << c.what;
    }
}

TEST_F(LogTailTest, RangeCountsFromTheNewest)
{
    write(log, "1\n2\n3\n4\n5\n");
    const LogTail tail = LogTail::read(log);
    EXPECT_EQ(tail.range(0, 2), (std::vector<std::string_view>{"5", "4"}));
    EXPECT_EQ(tail.range(3, 10), (std::vector<std::string_view>{"2", "1"}));
    EXPECT_TRUE(tail.range(5, 1).empty());
}

// Short lines live in the string's own buffer; the lines must still be
// found after the tail has been moved.
TEST_F(LogTailTest, LinesSurviveAMove)
{
    write(log, "x\ny\n");
    std::vector<LogTail> tails;
    tails.push_back(LogTail::read(log));
    tails.push_back(LogTail::read(log));
    EXPECT_EQ(tails[0].newest(0), "y");
    EXPECT_EQ(tails[0].oldest(), "x");
}

// A directory where the log should be is no log.
TEST_F(LogTailTest, DirectoryIsNoLog)
{
    std::filesystem::create_directory(log);
    EXPECT_TRUE(LogTail::read(log).empty());
}
