// SPDX-License-Identifier: Apache-2.0
// Replacing files: the old content stays until the new one is complete,
// an existing file can be kept, the mode is applied, failures name their
// step, and no temporary file is left behind either way; reading whole
// files up to a cap.
#include "base/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Fixture that gives each test a fresh private directory under /tmp and one target path inside it,
// with helpers to write, read, stat and list that target; TearDown removes the whole directory
// whatever the test left in it.
class ReplaceFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/cxvoduzo-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        path = dir + "/target.conf";
    }
    void TearDown() override
    {
        // The error_code overload of remove_all does not throw, so a cleanup that fails never
        // raises an exception out of TearDown.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // The temporary stream truncates the file and is flushed and closed at the end of the full
    // expression, so the file is complete before the call under test runs.
    void put(const std::string &content) const { std::ofstream(path, std::ios::binary) << content; }
    std::string read() const
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        // Copying the whole buffer keeps every byte, NULs included; a file that cannot be opened
        // gives an empty string.
        text << in.rdbuf();
        return text.str();
    }
    mode_t mode() const
    {
        struct stat status = {};
        // EXPECT is used rather than ASSERT because ASSERT cannot be used in a function that
        // returns a value; if stat fails, the zeroed status gives mode 0.
        EXPECT_EQ(stat(path.c_str(), &status), 0);
        // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the
        // file-type bits, so a regular file written with 0640 compares equal to 0640.
        return status.st_mode & 07777;
    }
    // The names in the directory: the target alone once a replacement is over.
    std::set<std::string> names() const
    {
        std::set<std::string> found;
        // directory_iterator skips . and .., so any name other than target.conf is a temporary
        // file left behind.
        for (const fs::directory_entry &entry : fs::directory_iterator(dir))
            found.insert(entry.path().filename().string());
        return found;
    }

    std::string dir, path;
};

const std::set<std::string> target_alone = {"target.conf"};

TEST_F(ReplaceFile, WritesTheContentWithItsModeOverTheOldFile)
{
    // The second and third rounds start from a file left at the previous round's mode, so each
    // mode must come from the call and not from the file being replaced.
    for (mode_t wanted : {0600, 0640, 0755}) {
        SCOPED_TRACE(wanted);
        // The old content is longer than any new one, so rewriting the existing file without
        // truncating it would leave an old tail that read() would show.
        put("old content, longer than the new");
        std::string error;
        // This overload reports a failure as a message string, which is printed only when the
        // assertion fails.
        ASSERT_TRUE(replace_file(path, "new " + std::to_string(wanted), wanted, error)) << error;
        EXPECT_EQ(read(), "new " + std::to_string(wanted));
        EXPECT_EQ(mode(), wanted);
        EXPECT_EQ(names(), target_alone);
    }
}

TEST_F(ReplaceFile, FailingWriterKeepsTheOldContent)
{
    // Each writer is handed the temporary file's descriptor and returns false: before writing,
    // after writing part of the content, or because a write to an invalid descriptor fails.
    struct Case {
        const char *what;
        std::function<bool(int)> writer;
    } cases[] = {
        {"nothing written", [](int) { return false; }},
        {"part written", [](int descriptor) { return write_all(descriptor, "half of the new") && false; }},
        {"bad descriptor", [](int) { return write_all(-1, "x"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        put("old");
        ReplaceFailure failure;
        EXPECT_EQ(replace_file(path, c.writer, ReplaceOptions{}, failure), ReplaceResult::failed);
        EXPECT_EQ(failure.step, ReplaceFailure::Step::write_temporary);
        // Only the directory is checked: the reported file must lie beside the target, whatever
        // the temporary file's own name is.
        EXPECT_TRUE(failure.file.starts_with(dir + "/")) << failure.file;
        EXPECT_EQ(read(), "old");
        // The failed temporary file must have been removed, leaving the target alone.
        EXPECT_EQ(names(), target_alone);
    }
}

TEST_F(ReplaceFile, KeepExistingLeavesAnExistingFile)
{
    // The kept file and a newly written one differ in both content and mode, because 0600 is not
    // the existing 0644.
    ReplaceOptions keep;
    keep.keep_existing = true;
    keep.mode = 0600;
    auto write_new = [](int descriptor) { return write_all(descriptor, "new"); };
    std::string error;

    put("old");
    // Setting 0644 explicitly keeps the expected mode independent of the umask.
    chmod(path.c_str(), 0644);
    EXPECT_EQ(replace_file(path, write_new, keep, error), ReplaceResult::kept);
    EXPECT_EQ(read(), "old");
    EXPECT_EQ(mode(), 0644u);
    EXPECT_EQ(names(), target_alone);

    // With the target gone, the same options must create it with mode 0600 and report written
    // instead of kept.
    fs::remove(path);
    EXPECT_EQ(replace_file(path, write_new, keep, error), ReplaceResult::written) << error;
    EXPECT_EQ(read(), "new");
    EXPECT_EQ(mode(), 0600u);
    EXPECT_EQ(names(), target_alone);
}

TEST_F(ReplaceFile, FailuresNameTheirStepAndFile)
{
    auto write_new = [](int descriptor) { return write_all(descriptor, "new"); };
    ReplaceOptions plain, owned;
    // With owner_of_directory set, a missing directory fails at examine_directory instead of
    // create_temporary, as the first two cases expect.
    owned.owner_of_directory = true;
    // A non-empty directory in the target's place cannot be renamed over.
    fs::create_directories(path + "/inside");
    struct Case {
        std::string target;
        ReplaceOptions options;
        ReplaceFailure::Step step;
        std::string file;
    } cases[] = {
        {dir + "/none/target.conf", plain, ReplaceFailure::Step::create_temporary, dir + "/none"},
        {dir + "/none/target.conf", owned, ReplaceFailure::Step::examine_directory, dir + "/none"},
        {path, plain, ReplaceFailure::Step::put_in_place, path},
    };
    // Each case runs twice: once through the ReplaceFailure overload, and once through the string
    // overload, whose message must be the failing file, a colon and a space, and the strerror text
    // for the recorded errno.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        ReplaceFailure failure;
        EXPECT_EQ(replace_file(c.target, write_new, c.options, failure), ReplaceResult::failed);
        EXPECT_EQ(failure.step, c.step);
        EXPECT_EQ(failure.file, c.file);
        EXPECT_NE(failure.error_number, 0);
        std::string error;
        EXPECT_EQ(replace_file(c.target, write_new, c.options, error), ReplaceResult::failed);
        EXPECT_EQ(error, c.file + ": " + strerror(failure.error_number));
        // target.conf here is the directory created above, so no case may leave a temporary file
        // next to it.
        EXPECT_EQ(names(), target_alone);
    }
}

TEST(OwnedDescriptor, ClosesWhatItHoldsOnce)
{
    int held = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    {
        OwnedDescriptor first(held);
        // The move hands the descriptor over and leaves first invalid, so only second closes it
        // when the scope ends.
        OwnedDescriptor second(std::move(first));
        EXPECT_FALSE(first.valid());
        EXPECT_EQ(second.get(), held);
        // The descriptor is still open inside the scope, which shows the move did not close it.
        EXPECT_NE(fcntl(held, F_GETFD), -1);
    }
    // errno is cleared so that the EBADF checked next can only come from this fcntl call.
    errno = 0;
    EXPECT_EQ(fcntl(held, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);

    int released = open("/dev/null", O_RDONLY | O_CLOEXEC);
    {
        OwnedDescriptor owner(released);
        // release gives up ownership without closing, so the destructor leaves the descriptor open
        // and the test closes it itself.
        EXPECT_EQ(owner.release(), released);
    }
    EXPECT_NE(fcntl(released, F_GETFD), -1);
    close(released);
}

} // namespace

// Processes append to one log at once: every line arrives whole, on a
// line of its own, however its write and another's meet (a line longer
// than a page is copied into the file in more than one step).
TEST(AppendLine, ConcurrentProcessesWriteWholeLines)
{
    char pattern[] = "/tmp/cx-append-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/log";
    // Child w writes lines of 5000 + w copies of the letter 'a' + w, so a line's letter and length
    // identify its writer: writer 2 writes 5002 'c's.
    const int writers = 6, lines_each = 400;
    std::vector<pid_t> children;
    for (int w = 0; w < writers; w++) {
        // Each child leaves through _exit, which skips the exit handlers and stream flushing it
        // inherited from the parent.
        pid_t child = fork();
        if (child == 0) {
            std::string line(5000 + w, (char)('a' + w));
            line += '\n';
            for (int i = 0; i < lines_each; i++)
                if (!append_line(path, line, 0600))
                    _exit(1);
            _exit(0);
        }
        children.push_back(child);
    }
    // A nonzero exit status from a child means that one of its append_line calls returned false.
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::ifstream in(path);
    std::string line;
    int count = 0;
    // An interleaved or torn write would show up as a line that mixes letters or has the wrong
    // length for its letter.
    while (std::getline(in, line)) {
        count++;
        ASSERT_FALSE(line.empty()) << "an empty line at " << count;
        int w = line[0] - 'a';
        ASSERT_TRUE(w >= 0 && w < writers && line == std::string(5000 + w, line[0])) << "a broken line at " << count;
    }
    // A count of 2400 shows that no line was lost or split in two.
    EXPECT_EQ(count, writers * lines_each);
    std::filesystem::remove_all(pattern);
}

namespace {

// One read_file case: how many bytes to write, the cap, and the expected return value and errno.
struct ReadCase {
    const char *what;
    size_t file_bytes; // SIZE_MAX: no file there
    size_t max_bytes;
    bool read;
    int error;
};

} // namespace

// A file is read whole or the read fails with errno saying why; a file
// over the cap is never taken for the whole.
TEST(ReadFile, ReadsWholeFilesUpToTheCap)
{
    const ReadCase cases[] = {
        {"empty", 0, 10, true, 0},
        {"under the cap, more than one block", 200000, 300000, true, 0},
        {"exactly the cap", 100, 100, true, 0},
        {"one byte over the cap", 101, 100, false, EFBIG},
        {"far over the cap", 200000, 70000, false, EFBIG},
        {"no cap", 150000, SIZE_MAX, true, 0},
        {"missing", SIZE_MAX, 100, false, ENOENT},
    };
    char pattern[] = "/tmp/cxvoduzo-read-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/file";
    for (const ReadCase &c : cases) {
        std::string content;
        // This clears the previous case's file; for the missing case nothing is created
        // afterwards.
        fs::remove(path);
        if (c.file_bytes != SIZE_MAX) {
            // Because 7 is odd, every 256 consecutive bytes cover all byte values.
            for (size_t i = 0; i < c.file_bytes; i++)
                content += (char)(i * 7 % 256); // NUL and line feeds among them
            std::ofstream(path, std::ios::binary) << content;
        }
        // The text is preset so the test can see whether read_file overwrites it or clears it.
        std::string text = "left over";
        errno = 0;
        EXPECT_EQ(read_file(path, text, c.max_bytes), c.read) << c.what;
        int error = errno;
        // For one byte over the cap, 101 bytes are written against a cap of 100, so text must hold
        // the first 100 bytes even though the call fails; for no cap, substr with SIZE_MAX is the
        // whole content.
        std::string expected = c.read || c.error == EFBIG ? content.substr(0, c.max_bytes) : "";
        EXPECT_EQ(text, expected) << c.what;
        if (!c.read) { // errno is unspecified after a success
            EXPECT_EQ(error, c.error) << c.what;
        }
    }
    fs::remove_all(pattern);
}

TEST(ReadFile, ReadsADescriptorToItsEndAndReportsAFailedRead)
{
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    ASSERT_TRUE(write_all(pipe_ends[1], "from a pipe\n"));
    // Closing the write end lets the read see end of file; while it stays open, the read would
    // block.
    close(pipe_ends[1]);
    std::string text;
    EXPECT_TRUE(read_file(pipe_ends[0], text));
    EXPECT_EQ(text, "from a pipe\n");
    close(pipe_ends[0]);
    // A directory opens but cannot be read.
    errno = 0;
    // Wrapping the name in std::string selects the path overload, as in the test above, rather
    // than the descriptor one.
    EXPECT_FALSE(read_file(std::string("/tmp"), text));
    EXPECT_EQ(errno, EISDIR);
}
