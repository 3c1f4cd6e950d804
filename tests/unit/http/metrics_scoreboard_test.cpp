// SPDX-License-Identifier: Apache-2.0
// The metrics scoreboard: exact counts from processes adding at once, the
// file rebuilt when it is missing, short or damaged, the slots running out
// into "other", and the exposition text (checked by promtool where it is
// installed).
#include "base/files.h"
#include "http/metrics_scoreboard.h"
#include "http/metrics_text.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Each test gets its own directory from mkdtemp and a scoreboard path inside it, and TearDown
// removes the whole directory, so no test sees another's file.
class ScoreboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the six trailing X's in place, so the template must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/cxvoduzo-scoreboard-XXXXXX";
        // A fatal failure in SetUp keeps the test body from running, so no test works without a
        // directory.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        path = dir + "/metrics.scoreboard";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value; a
    // failed open marks the test failed with the open's message and returns null.
    std::unique_ptr<Scoreboard> open_board()
    {
        std::string error;
        std::unique_ptr<Scoreboard> board = Scoreboard::open(path, error);
        EXPECT_TRUE(board) << error;
        return board;
    }

    std::string dir, path;
};

// Names are compared byte for byte, so "shop" and "SHOP" are different here; the pointer is into
// the snapshot and is only good while the snapshot lives.
const HandlerCounters *find(const ScoreboardSnapshot &snapshot, std::string_view handler)
{
    for (const HandlerCounters &counters : snapshot.handlers)
        if (counters.handler == handler)
            return &counters;
    return nullptr;
}

// A code that was never counted reads as 0, so an absent code and a zero count look the same to
// callers.
uint64_t requests(const HandlerCounters &counters, int status)
{
    for (const auto &[code, count] : counters.requests)
        if (code == status)
            return count;
    return 0;
}

} // namespace

// Processes that start at once on a missing file, each adding the same
// requests: every count is exact.
TEST_F(ScoreboardTest, ConcurrentProcessesCountExactly)
{
    // 6 processes of 3000 requests each: every total below is 18000, or a fraction of it.
    constexpr int processes = 6;
    constexpr int each = 3000;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; p++) {
        // Each child opens the scoreboard itself, so the missing file is created by several
        // processes at once; _exit skips the test framework's exit handlers in the child, and exit
        // code 2 marks an open that failed.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string error;
            std::unique_ptr<Scoreboard> board = Scoreboard::open(path, error);
            if (!board)
                _exit(2);
            for (int n = 0; n < each; n++) {
                // Handlers named in another order in each process, so that
                // they race for the slots.
                const char *handler = (n + p) % 3 == 0 ? "shop" : (n + p) % 3 == 1 ? "SHOP" : "api";
                // Status alternates 200 and 503 by parity; durations cycle through 0, 30000, 60000
                // and 90000 microseconds; every request adds 10 response bytes.
                board->count_request(handler, n % 2 == 0 ? 200 : 503, 10, (uint64_t)(n % 4) * 30000);
                // The outcome cycles through the first three DatabaseOutcome values by n % 3.
                board->count_database_attempt(handler, (DatabaseOutcome)(n % 3));
            }
            _exit(0);
        }
        children.push_back(child);
    }
    // A child exits with 0 only when its open succeeded and its whole loop ran.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Read through a fresh board after every child is gone, so the counts come from the file
    // alone.
    const ScoreboardSnapshot snapshot = open_board()->snapshot();
    // The test finds "shop" below holding two thirds of the requests, so "shop" and "SHOP" share
    // one slot under the name "shop".
    ASSERT_EQ(snapshot.handlers.size(), 3u); // other, and one slot each for shop and api
    uint64_t total = 0, attempts = 0, bytes = 0, in_buckets = 0;
    for (const HandlerCounters &counters : snapshot.handlers) {
        total += requests(counters, 200) + requests(counters, 503);
        bytes += counters.response_bytes;
        for (uint64_t count : counters.duration_buckets)
            in_buckets += count;
        for (uint64_t count : counters.database_attempts)
            attempts += count;
    }
    // Each of the 18000 requests is counted exactly once, once in a status count and once in a
    // duration bucket, with no add lost between processes.
    EXPECT_EQ(total, (uint64_t)processes * each);
    EXPECT_EQ(in_buckets, (uint64_t)processes * each);
    EXPECT_EQ(attempts, (uint64_t)processes * each);
    // 18000 requests of 10 bytes each: 180000 bytes.
    EXPECT_EQ(bytes, (uint64_t)processes * each * 10);
    const HandlerCounters *shop = find(snapshot, "shop");
    ASSERT_NE(shop, nullptr);
    // Residues 0 and 1 of (n + p) % 3 name "shop" or "SHOP"; 3000 is a multiple of 3, so each
    // process gives 2000 of them, 12000 in all.
    EXPECT_EQ(requests(*shop, 200) + requests(*shop, 503), (uint64_t)processes * each * 2 / 3);
    // 0, 30, 60 and 90 ms, a quarter each: buckets 5 ms, 50 ms, 100 ms, 100 ms.
    EXPECT_EQ(shop->duration_buckets[0] + shop->duration_buckets[3] + shop->duration_buckets[4],
              (uint64_t)processes * each * 2 / 3);
    // n % 4 and n % 3 repeat together every 12 requests, and in each 12, 2 of the 3 requests with
    // a given duration are "shop": 3000 requests per duration, and 3000 × 180000 µs = 540000000
    // µs.
    EXPECT_EQ(shop->duration_sum_us, (uint64_t)processes * each * 2 / 3 / 4 * (0 + 30000 + 60000 + 90000));
    struct stat status;
    // The mask keeps the permission bits and drops the file type, so the file must be created as
    // exactly 0640.
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

// A file that is not a whole scoreboard is started again from zero; a
// whole one keeps its counts.
TEST_F(ScoreboardTest, DamagedFilesRebuilt)
{
    // One counted request is written, then damage is applied, then the board is reopened;
    // keeps_counts says whether that one count must survive.
    struct Case {
        const char *what;
        std::function<void()> damage;
        bool keeps_counts;
    };
    // The length of a freshly created board, measured once; the board from open_board is destroyed
    // at once, so only the file is left.
    auto board_size = [this] {
        open_board();
        return std::filesystem::file_size(path);
    }();
    const Case cases[] = {
        {"untouched", [] {}, true},
        {"missing", [this] { std::filesystem::remove(path); }, false},
        {"empty", [this] { std::filesystem::resize_file(path, 0); }, false},
        {"short", [&] { std::filesystem::resize_file(path, board_size / 2); }, false},
        {"long", [&] { std::filesystem::resize_file(path, board_size + 4096); }, false},
        {"magic overwritten",
         [this] {
             // in | out opens the existing file without truncating it, so only the first four
             // bytes change and the length stays whole.
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             file.write("XXXX", 4);
         },
         false},
        {"layout of another size",
         [this] {
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             // Four bytes at offset 16 are overwritten and the length stays the same, so only the
             // file's contents tell this board apart from a whole one.
             file.seekp(16);
             file.write("\x01\x00\x00\x00", 4);
         },
         false},
    };
    for (const Case &c : cases) {
        // Every case starts from no file, and the temporary board that counts the request is
        // destroyed before the damage is applied.
        std::filesystem::remove(path);
        open_board()->count_request("shop", 200, 5, 1);
        c.damage();
        // Reopening must succeed whatever the damage; a file that is not a whole board is started
        // again and not refused.
        std::unique_ptr<Scoreboard> board = open_board();
        ASSERT_TRUE(board) << c.what;
        const ScoreboardSnapshot snapshot = board->snapshot();
        const HandlerCounters *shop = find(snapshot, "shop");
        EXPECT_EQ(shop != nullptr && requests(*shop, 200) == 1, c.keeps_counts) << c.what;
        // A rebuilt file comes back at exactly the size of a fresh board, also when it was damaged
        // to be longer.
        EXPECT_EQ(std::filesystem::file_size(path), board_size) << c.what;
        // "other" is present on every reopened board, including rebuilt ones where nothing was
        // counted under it.
        ASSERT_NE(find(snapshot, "other"), nullptr) << c.what;
        board->count_request("shop", 200, 5, 1); // still counts
        // A rebuilt board starts at zero, so the new request is its first (1); a kept board adds
        // it to the old one (2).
        EXPECT_EQ(requests(*find(board->snapshot(), "shop"), 200), c.keeps_counts ? 2u : 1u) << c.what;
    }
}

TEST_F(ScoreboardTest, UnusableFileIsAnError)
{
    std::string error;
    // A directory at the path cannot be used as the board, and the error message must name the
    // path.
    std::filesystem::create_directory(path);
    EXPECT_EQ(Scoreboard::open(path, error), nullptr);
    EXPECT_NE(error.find(path), std::string::npos);
    std::filesystem::remove(path);
    // The link points to a file that does not exist; open must fail and must not create that file
    // through the link.
    std::filesystem::create_symlink(dir + "/elsewhere", path);
    EXPECT_EQ(Scoreboard::open(path, error), nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir + "/elsewhere"));
}

// Names beyond the slots, too long, empty or with odd bytes go to "other".
TEST_F(ScoreboardTest, SlotsOverflowToOther)
{
    std::unique_ptr<Scoreboard> board = open_board();
    // Slot 0 holds "other", so only h0 up to h(slots − 2) get slots of their own; the remaining 11
    // names are counted under "other".
    for (size_t n = 0; n < scoreboard_slots + 10; n++)
        board->count_request("h" + std::to_string(n), 200, 1, 1);
    // Empty, one byte too long, a blank, non-ASCII bytes, a double quote, and "OTHER": each is
    // counted with 404, so these requests can be told apart from the overflowed 200s.
    const std::string odd[] = {"",     std::string(max_scoreboard_handler_bytes + 1, 'a'), "a b", "caf\xc3\xa9", "x\"y",
                               "OTHER"};
    for (const std::string &name : odd)
        board->count_request(name, 404, 1, 1);
    // A name of exactly the maximum length is allowed, but no slot is free by now, so this 200
    // also lands in "other": the + 1 below.
    board->count_request(std::string(max_scoreboard_handler_bytes, 'a'), 200, 1, 1);
    // h0 already has a slot; a status outside the known codes is counted there under code 0.
    board->count_request("h0", 999, 1, 1);
    // A database attempt for a name with no slot, once the slots are full, is counted under
    // "other" as well.
    board->count_database_attempt("not-yet-seen", DatabaseOutcome::timed_out);

    const ScoreboardSnapshot snapshot = board->snapshot();
    ASSERT_EQ(snapshot.handlers.size(), scoreboard_slots);
    // Slots after "other" are handed out in order of first use, so h0 is in slot 1, h1 in slot 2,
    // and so on.
    for (size_t n = 0; n + 1 < scoreboard_slots; n++)
        EXPECT_EQ(snapshot.handlers[n + 1].handler, "h" + std::to_string(n));
    const HandlerCounters &other = snapshot.handlers[0];
    EXPECT_EQ(other.handler, "other");
    EXPECT_EQ(requests(other, 200), 11u + 1); // h31 .. h41 and the 31 a's
    EXPECT_EQ(requests(other, 404), std::size(odd));
    EXPECT_EQ(other.database_attempts[(size_t)DatabaseOutcome::timed_out], 1u);
    EXPECT_EQ(requests(snapshot.handlers[1], 0), 1u); // status 999: the code "other"
}

TEST(MetricsTextTest, LabelValuesEscaped)
{
    // Backslash, double quote and newline each become a two-character backslash sequence, as the
    // exposition format requires; the last case has all three in a row, each escaped on its own.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"}, {"a\"b", "a\\\"b"}, {"a\\b", "a\\\\b"}, {"a\nb", "a\\nb"}, {"\\\"\n", "\\\\\\\"\\n"},
    };
    for (const auto &[text, escaped] : cases)
        EXPECT_EQ(metrics_label_value(text), escaped) << text;
}

TEST(MetricsTextTest, FamiliesAndHistogram)
{
    // A snapshot built by hand, with no scoreboard file behind it.
    ScoreboardSnapshot snapshot;
    snapshot.started = 1700000000;
    HandlerCounters shop;
    shop.handler = "shop";
    shop.requests = {{200, 3}, {503, 1}};
    shop.response_bytes = 4096;
    shop.duration_buckets[0] = 2;
    shop.duration_buckets[4] = 1;
    // The index one past the last bound is the overflow bucket, counted only in the "+Inf" line.
    shop.duration_buckets[duration_bounds_us.size()] = 1;
    shop.duration_sum_us = 12345678;
    shop.database_attempts = {3, 1, 0};
    // Both slots are named "shop" and are added together: code 200 gives 3 + 1 = 4, code 0 gives
    // "other" = 2, and the bytes give 2 × 4096 = 8192.
    HandlerCounters twice = shop; // a name in two slots counts once
    twice.requests = {{200, 1}, {0, 2}};
    snapshot.handlers = {shop, twice};
    const std::string text = metrics_text(snapshot, "1.6.3.8071");
    // Buckets are cumulative over both slots: 4 in the first, still 4 by 0.05, 6 once bucket 4 is
    // added, 8 at +Inf, which also equals the count; the sum is 2 × 12345678 µs = 24.691356 s.
    const std::string expected_lines[] = {
        "# TYPE cxvoduzo_requests_total counter\n",
        "cxvoduzo_requests_total{handler=\"shop\",code=\"200\"} 4\n",
        "cxvoduzo_requests_total{handler=\"shop\",code=\"503\"} 1\n",
        "cxvoduzo_requests_total{handler=\"shop\",code=\"other\"} 2\n",
        "cxvoduzo_response_bytes_total{handler=\"shop\"} 8192\n",
        "# TYPE cxvoduzo_request_duration_seconds histogram\n",
        "cxvoduzo_request_duration_seconds_bucket{handler=\"shop\",le=\"0.005\"} 4\n",
        "cxvoduzo_request_duration_seconds_bucket{handler=\"shop\",le=\"0.05\"} 4\n",
        "cxvoduzo_request_duration_seconds_bucket{handler=\"shop\",le=\"0.1\"} 6\n",
        "cxvoduzo_request_duration_seconds_bucket{handler=\"shop\",le=\"10\"} 6\n",
        "cxvoduzo_request_duration_seconds_bucket{handler=\"shop\",le=\"+Inf\"} 8\n",
        "cxvoduzo_request_duration_seconds_sum{handler=\"shop\"} 24.691356\n",
        "cxvoduzo_request_duration_seconds_count{handler=\"shop\"} 8\n",
        "cxvoduzo_database_attempts_total{handler=\"shop\",outcome=\"success\"} 6\n",
        "cxvoduzo_database_attempts_total{handler=\"shop\",outcome=\"failed\"} 2\n",
        "cxvoduzo_database_attempts_total{handler=\"shop\",outcome=\"timed_out\"} 0\n",
        "cxvoduzo_build_info{version=\"1.6.3.8071\"} 1\n",
        "process_start_time_seconds 1700000000\n",
    };
    // Each line is looked up anywhere in the text, so their order and any other lines are not
    // checked.
    for (const std::string &line : expected_lines)
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
}

// The text of a real scoreboard, hostile names included, passes promtool.
TEST_F(ScoreboardTest, PromtoolFindsNothing)
{
    // `command -v` exits non-zero when promtool is not on the PATH, and the test is then skipped
    // and not failed.
    if (system("command -v promtool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
    std::unique_ptr<Scoreboard> board = open_board();
    // Durations in microseconds of 1.2 ms, 2.5 s, 20 s and 7 µs; the 20 s one goes past the last
    // bound and is only in +Inf.
    board->count_request("shop", 200, 100, 1200);
    board->count_request("shop", 500, 0, 2500000);
    board->count_request("a\\b", 404, 0, 20000000);
    board->count_request("x{y}=z,", 301, 0, 7);
    board->count_database_attempt("shop", DatabaseOutcome::failed);
    // The label values and the version hold quotes, a backslash, braces, a comma, an equals sign
    // and a newline, and all of them must reach promtool escaped.
    const std::string text = metrics_text(board->snapshot(), "1.6.3.8071 \"x\"\n");
    const std::string file = dir + "/metrics.txt", output = dir + "/promtool.out";
    // The temporary stream is flushed and closed at the end of this statement, before promtool
    // reads the file.
    std::ofstream(file) << text;
    // promtool reads the text from standard input; its standard output and error both go to one
    // file.
    const int status = system(("promtool check metrics < " + file + " > " + output + " 2>&1").c_str());
    std::ifstream in(output);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << said << text;
    // Any output at all fails the test, so a warning with exit status 0 still counts.
    EXPECT_EQ(said, "") << text;
}
