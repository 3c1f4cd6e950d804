// SPDX-License-Identifier: Apache-2.0
// The unarchive, readpkg and archive sub-modes run as the real program on
// archives built here, byte by byte or with GNU tar.
#include "harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every unarchive run ends its output with one of these trailers: listing (-l) and stdout (-s)
// runs end with listed_ok, and extraction runs end with extracted_ok or extracted_bad.
const char *const extracted_ok = "\nArchive file was extracted successfully\n\n";
const char *const listed_ok = "\nArchive file was listed successfully\n\n";
const char *const extracted_bad = "\nArchive file was extracted with errors\n\n";

// One archive entry as header() writes it. The defaults give a regular file ('0') with mode 0644,
// a fixed mtime and no prefix. owner is set after construction and is written into both the user
// and group fields.
struct Member {
    Member(std::string name, std::string data, char type = '0', unsigned mode = 0644, long mtime = 1000000000,
           std::string prefix = "")
        : name(name), data(data), type(type), mode(mode), mtime(mtime), prefix(prefix)
    {
    }
    std::string name;
    std::string data;
    char type;
    unsigned mode;
    long mtime;
    std::string prefix; // the ustar prefix field
    unsigned owner = 0; // user and group number
};

// Writes value as width-1 zero-padded octal digits at offset, so the field's last byte keeps the
// NUL the block was filled with. For example, mode 0644 with width 8 becomes the seven digits
// "0000644" at bytes 100..106, and byte 107 stays '\0'. The NUL that snprintf puts in
// text[width-1] is not copied.
void put_octal(std::string &block, int offset, int width, unsigned long value)
{
    char text[32];
    snprintf(text, sizeof text, "%0*lo", width - 1, value);
    memcpy(&block[offset], text, width - 1);
}

// Builds one 512-byte ustar header. The name goes at 0 cut to 100 bytes, the numeric fields go
// through put_octal, and the prefix goes at 345 cut to 155 bytes.
std::string header(const Member &m)
{
    std::string block(512, '\0');
    memcpy(&block[0], m.name.data(), std::min<size_t>(m.name.size(), 100));
    put_octal(block, 100, 8, m.mode);
    put_octal(block, 108, 8, m.owner);
    put_octal(block, 116, 8, m.owner);
    put_octal(block, 124, 12, m.data.size());
    put_octal(block, 136, 12, (unsigned long)m.mtime);
    // The typeflag byte: '0' regular file, '5' directory, and '\0' the old form of a regular file
    // that ExtractsContentModesAndTimes relies on.
    block[156] = m.type;
    // Eight bytes at 257: the magic "ustar" with its NUL, then the version "00".
    memcpy(&block[257],
           "ustar\0"
           "00",
           8);
    memcpy(&block[345], m.prefix.data(), std::min<size_t>(m.prefix.size(), 155));
    // The checksum is summed over the whole block with its own eight bytes counted as spaces, as
    // ustar defines it. Only then is it written as six octal digits plus NUL; snprintf's size of 8
    // leaves byte 155 as a space.
    memset(&block[148], ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : block)
        sum += c;
    snprintf(&block[148], 8, "%06o", sum);
    return block;
}

// Concatenates header, data and zero padding up to the next 512 boundary for each member. A
// 1025-byte member gets (512 - 1)%512 = 511 bytes of padding, and a 1024-byte one gets (512 -
// 0)%512 = 0. end_blocks=false leaves out the two zero blocks, so tests can build truncated
// archives.
std::string archive(const std::vector<Member> &members, bool end_blocks = true)
{
    std::string bytes;
    for (const Member &m : members) {
        bytes += header(m);
        bytes += m.data;
        bytes.append((512 - m.data.size() % 512) % 512, '\0');
    }
    if (end_blocks)
        bytes.append(1024, '\0');
    return bytes;
}

// Each test gets a fresh Installation, with an empty out directory made inside it before the test
// body runs.
class Unarchive : public ::testing::Test {
protected:
    Installation dir;
    std::string out;
    void SetUp() override
    {
        out = dir.path("out");
        mkdir(out.c_str(), 0755);
    }
    std::string run(const std::vector<std::string> &args) { return run_program(args).output; }
    // Rewrites a.tar on each call, so one test can extract several archives into the same out
    // tree. The trailing slash on -p is accepted like a bare directory.
    std::string extract(const std::vector<Member> &members)
    {
        return run({"unarchive", "-i", dir.write("a.tar", archive(members)), "-p", out + "/"});
    }
    // Stats a path under out and follows links. A missing path records a test failure instead of
    // aborting, and the zero-filled struct is then returned.
    struct stat status(const std::string &relative)
    {
        struct stat s = {};
        EXPECT_EQ(stat(dir.path("out/" + relative).c_str(), &s), 0) << relative;
        return s;
    }
    // Uses lstat, so a symbolic link, even one to a regular file, is not counted as plain. The
    // path is relative to the installation, not to out.
    bool is_plain_file(const std::string &relative)
    {
        struct stat s = {};
        return lstat(dir.path(relative).c_str(), &s) == 0 && S_ISREG(s.st_mode);
    }
};

// The size texts show the rule: up to 1024 bytes are shown in bytes, and above that whole
// kibibytes rounded down, so 1025 gives "1k" and 5000/1024 = 4.88 gives "4k". The -p directory is
// given, yet listing must create nothing in it.
TEST_F(Unarchive, ListsMembersWithSizeTextsAndCreatesNothing)
{
    std::string tar = dir.write("a.tar", archive({{"app/", "", '5', 0755},
                                                  {"app/exact", std::string(1024, 'a')},
                                                  {"app/over", std::string(1025, 'b')},
                                                  {"app/five", std::string(5000, 'c')},
                                                  {"small", "xyz"}}));
    EXPECT_EQ(run({"unarchive", "-l", "-i", tar, "-p", out}),
              std::string("d app/\nf app/exact (1024)\nf app/over (1k)\nf app/five (4k)\nf small (3)\n") + listed_ok);
    EXPECT_FALSE(dir.exists("out/app"));
    EXPECT_FALSE(dir.exists("out/small"));
}

// The leading slash of "/abs/top.txt" is dropped, and type '\0' extracts as a regular file. The
// tools/ member comes after the file inside it, yet its mode 0750 and mtime must still hold
// afterwards.
TEST_F(Unarchive, ExtractsContentModesAndTimes)
{
    std::string output = extract({{"/abs/top.txt", "top", '0', 0600, 1200000000},
                                  {"app/data/x.txt", "hello\n", '0', 0644, 1300000000},
                                  {"tools/run.sh", "#!/bin/sh\n", '\0', 0755, 1400000000},
                                  {"tools/", "", '5', 0750, 1100000000}});
    EXPECT_EQ(output,
              std::string("f abs/top.txt (3)\nf app/data/x.txt (6)\nf tools/run.sh (10)\nd tools/\n") + extracted_ok);
    EXPECT_EQ(dir.read("out/abs/top.txt"), "top");
    EXPECT_EQ(dir.read("out/app/data/x.txt"), "hello\n");
    EXPECT_EQ(dir.read("out/tools/run.sh"), "#!/bin/sh\n");
    EXPECT_EQ(status("abs/top.txt").st_mode & 07777, 0600u);
    EXPECT_EQ(status("abs/top.txt").st_mtime, 1200000000);
    EXPECT_EQ(status("app/data/x.txt").st_mtime, 1300000000);
    EXPECT_EQ(status("tools/run.sh").st_mode & 07777, 0755u);
    EXPECT_EQ(status("tools/run.sh").st_mtime, 1400000000);
    EXPECT_EQ(status("tools").st_mode & 07777, 0750u);
    EXPECT_EQ(status("tools").st_mtime, 1100000000);
    // Directories made on the way take the file's mode, searchable where readable.
    EXPECT_EQ(status("app").st_mode & 07777, 0755u);
    EXPECT_EQ(status("app/data").st_mode & 07777, 0755u);
    // abs is made on the way for a 0600 file and gets 0700: an execute bit is added wherever the
    // read bit is set, as 0644 becomes 0755 above.
    EXPECT_EQ(status("abs").st_mode & 07777, 0700u);
}

// 40000 bytes are listed as 39k (40000/1024 = 39.06). The data ends 64 bytes into its last block,
// so "after" is read correctly only if the 448 padding bytes are passed over.
TEST_F(Unarchive, LargeMemberCrossesTheCopyBuffer)
{
    std::string data;
    for (int i = 0; i < 40000; i++)
        data += (char)('a' + i % 26);
    std::string output = extract({{"big", data}, {"after", "tail"}});
    EXPECT_EQ(output, std::string("f big (39k)\nf after (4)\n") + extracted_ok);
    EXPECT_EQ(dir.read("out/big"), data);
    EXPECT_EQ(dir.read("out/after"), "tail");
}

TEST_F(Unarchive, TruncatedArchiveEndsWithErrorsKeepingEarlierMembers)
{
    std::string bytes = archive({{"first", "one"}, {"second", std::string(3000, 'z')}}, false);
    // 2560 bytes: first's header and its one data block, second's header, and only 1024 of
    // second's 3000 data bytes. The listing line for second is printed before the error.
    bytes.resize(512 + 512 + 512 + 1024);
    std::string output = run({"unarchive", "-i", dir.write("a.tar", bytes), "-p", out});
    EXPECT_EQ(output.substr(0, output.find("ERROR: ")), "f first (3)\nf second (2k)\n");
    EXPECT_NE(output.find("ERROR: Incorrect End of File, Aborting with '"), std::string::npos) << output;
    EXPECT_TRUE(output.ends_with(extracted_bad)) << output;
    EXPECT_EQ(dir.read("out/first"), "one");
}

TEST_F(Unarchive, UnsupportedTypesAreReportedAndSkipped)
{
    // The symbolic link has no data; the pax headers' data would not pass as
    // a header and must be passed over.
    std::string pax = "30 path=some/very/long/name.txt\n";
    // The unsupported type is reported as the decimal code of its typeflag: '2' is 50, 'x' is 120
    // and 'g' is 103. The 700 bytes of the global header take two data blocks that must be
    // skipped.
    std::string output = extract({{"link", "", '2'},
                                  {"PaxHeaders/x", pax, 'x'},
                                  {"GlobalHead", std::string(700, 'g'), 'g'},
                                  {"kept.txt", "kept"}});
    EXPECT_EQ(output, std::string("? link\nUnsupported file type: 50\n"
                                  "? PaxHeaders/x\nUnsupported file type: 120\n"
                                  "? GlobalHead\nUnsupported file type: 103\n"
                                  "f kept.txt (4)\n") +
                          extracted_ok);
    EXPECT_EQ(dir.read("out/kept.txt"), "kept");
    EXPECT_FALSE(dir.exists("out/link"));
}

// GNU tar puts an extended header before every member of a pax archive,
// and splits long paths of a ustar archive into prefix and name.
TEST_F(Unarchive, ArchivesOfGnuTar)
{
    // 4 + 60 + 1 + 50 = 115 characters, so with "/file.txt" the path is 124 bytes. That is over
    // the 100-byte name field, and GNU tar's ustar format must split it into prefix and name. The
    // pax archive holds only short.txt.
    std::string long_dir = "src/" + std::string(60, 'd') + "/" + std::string(50, 'e');
    dir.write("tree/" + long_dir + "/file.txt", "deep");
    dir.write("tree/short.txt", "short");
    for (std::string format : {"pax", "ustar"}) {
        SCOPED_TRACE(format);
        std::string tar = dir.path(format + ".tar");
        std::string members = format == "pax" ? " short.txt" : " src short.txt";
        std::string command = "tar --format=" + format + " -cf " + tar + " -C " + dir.path("tree") + members;
        // Needs GNU tar on the PATH; the ASSERT ends the test if the command fails.
        ASSERT_EQ(system(command.c_str()), 0);
        std::string output = run({"unarchive", "-i", tar, "-p", out});
        EXPECT_TRUE(output.ends_with(extracted_ok)) << output;
        EXPECT_EQ(dir.read("out/short.txt"), "short");
        if (format == "pax")
            EXPECT_NE(output.find("Unsupported file type: 120\nf short.txt (5)\n"), std::string::npos) << output;
        else
            EXPECT_EQ(dir.read("out/" + long_dir + "/file.txt"), "deep");
    }
}

TEST_F(Unarchive, UstarPrefixJoinsTheName)
{
    // The prefix "lib/pkg" and the name are joined with a slash, both in the listing and in the
    // path written.
    std::string output = extract({{"name.txt", "in prefix", '0', 0644, 1000000000, "lib/pkg"}});
    EXPECT_EQ(output, std::string("f lib/pkg/name.txt (9)\n") + extracted_ok);
    EXPECT_EQ(dir.read("out/lib/pkg/name.txt"), "in prefix");
}

TEST_F(Unarchive, ParentReferencesAreRefused)
{
    // Covers a leading "..", one that climbs out through a subdirectory, a bare "..", and a
    // directory member that only returns to the top. before.txt comes first in each archive, so
    // the refusal happens mid-walk.
    for (const std::string name : {"../escape.txt", "app/../../escape.txt", "..", "up/../"}) {
        SCOPED_TRACE(name);
        // Names ending in a slash are built as directory members with no data.
        char type = name.ends_with("/") ? '5' : '0';
        std::string output = extract({{"before.txt", "b"}, {name, type == '5' ? "" : "evil", type}});
        EXPECT_NE(output.find("ERROR: Member leaves the parent directory, aborting extraction: '" + name + "'"),
                  std::string::npos)
            << output;
        EXPECT_TRUE(output.ends_with(extracted_bad)) << output;
        EXPECT_FALSE(dir.exists("escape.txt"));
        EXPECT_FALSE(dir.exists("out/up"));
    }
    // Listing alone reads names and writes nothing, so it still shows them.
    std::string tar = dir.write("l.tar", archive({{"../x", "e"}}));
    // No -p is given here: listing runs without a parent directory.
    EXPECT_EQ(run({"unarchive", "-l", "-i", tar}), std::string("f ../x (1)\n") + listed_ok);
}

// -i is checked before -p, so an empty command line reports -i. The -p path must exist and be a
// directory, and the archive path must exist.
TEST_F(Unarchive, OptionAndOpeningErrors)
{
    std::string tar = dir.write("a.tar", archive({{"f", "x"}}));
    std::string file = dir.write("plain", "x");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"unarchive", "-i", tar}, "-p is a required flag."},
        {{"unarchive"}, "-i is a required flag."},
        {{"unarchive", "-p", out}, "-i is a required flag."},
        {{"unarchive", "-i", tar, "-p", dir.path("none")}, "Cannot stat: '" + dir.path("none") + "'"},
        {{"unarchive", "-i", tar, "-p", file}, "'" + file + "' is not a directory."},
        {{"unarchive", "-i", dir.path("none.tar"), "-p", out}, "stat failed, cannot open archive file."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(run(c.args), "ERROR: " + c.message + "\n" + extracted_bad);
    }
    // A failed listing run ends with the "listed with errors" trailer instead of extracted_bad.
    EXPECT_EQ(run({"unarchive", "-l"}), "ERROR: -i is a required flag.\n\nArchive file was listed with errors\n\n");
}

TEST_F(Unarchive, BadChecksumAndEmptyArchive)
{
    std::string bytes = archive({{"good", "g"}, {"bad", "b"}});
    // Offset 1024 is where the second header starts: first's header plus its one padded data
    // block. Changing byte 10 alters the block's sum, so the stored checksum no longer matches.
    bytes[1024 + 10] = 'X'; // inside the second header's name
    EXPECT_EQ(run({"unarchive", "-i", dir.write("bad.tar", bytes), "-p", out}),
              std::string("f good (1)\nERROR: Invalid Header, aborting extraction.\n") + extracted_bad);
    // A zero-byte archive counts as a complete, empty one.
    EXPECT_EQ(run({"unarchive", "-i", dir.write("empty.tar", ""), "-p", out}), extracted_ok);
}

TEST_F(Unarchive, StdoutModeWritesListingAndContent)
{
    std::string tar = dir.write("a.tar", archive({{"d/", "", '5', 0755}, {"d/one", "first\n"}, {"two", "2nd"}}));
    // Each file's content follows its listing line as is, with no newline added: "2nd" runs
    // straight into listed_ok. Nothing is written to disk.
    EXPECT_EQ(run({"unarchive", "-s", "-i", tar}), std::string("d d/\nf d/one (6)\nfirst\nf two (3)\n2nd") + listed_ok);
    EXPECT_FALSE(dir.exists("d"));
}

TEST_F(Unarchive, UsageText)
{
    std::string output = run({"unarchive", "-v"});
    EXPECT_TRUE(output.starts_with("Corvex Dashboard VozOzadur by Orvane v1.6.3.8071\nArchive mode\n")) << output;
    EXPECT_NE(output.find("\n\n\n-v/-?\t\t\tDisplay Version and Usage Information\n"
                          "-p <dir>\t\tThe parent directory that the archive files will be extracted into.\n"
                          "-i <file>\t\tSystem path to the archive file.\n"
                          "-l\t\t\tOnly list the contents of the archive, do not extract them.\n\n"),
              std::string::npos)
        << output;
}

// Only the member named exactly ".pkginfo" is printed. The upper-case name and pkginfo.bak come
// earlier and are passed over. No trailer follows the content.
TEST_F(Unarchive, ReadpkgPrintsOnlyThePackageInfo)
{
    std::string info = "TITLE: \"Shop\"\nVERSION: 1.2\nHANDLER-NAME: shop\n";
    std::string tar = dir.write("p.tar", archive({{"shop/", "", '5', 0755},
                                                  {"shop/pkginfo.bak", "TITLE: old\n"},
                                                  {"shop/.PKGINFO", "TITLE: upper\n"},
                                                  {"shop/.pkginfo", info},
                                                  {"shop/index.html", "<html>"}}));
    // The path alone, as the dashboard gives it, or after the -i that the
    // error text asks for.
    struct Case {
        std::vector<std::string> args;
        std::string output;
    } cases[] = {
        {{"readpkg", tar}, info},
        {{"readpkgs", tar}, info},
        {{"readpkg", "-i", tar}, info},
        {{"readpkg"}, "ERROR: -i is a required flag.\n"},
        {{"readpkg", "-i"}, "ERROR: -i is a required flag.\n"},
        {{"readpkg", dir.path("none.tar")}, "ERROR: stat failed, cannot open archive file.\n"},
        {{"readpkg", "-i", dir.path("none.tar")}, "ERROR: stat failed, cannot open archive file.\n"},
    };
    // The cases carry no name, so the message shows the argument count and the last argument.
    for (const Case &c : cases)
        EXPECT_EQ(run(c.args), c.output) << c.args.size() << " arguments, last " << c.args.back();
    EXPECT_FALSE(dir.exists("shop"));

    // The cut file is the header plus the first 512 of the 600 data bytes. Those bytes are printed
    // before the end-of-file error.
    std::string cut = archive({{".pkginfo", std::string(600, 'T')}}, false).substr(0, 1024);
    std::string output = run({"readpkg", dir.write("cut.tar", cut)});
    EXPECT_TRUE(output.starts_with(std::string(512, 'T') + "ERROR: Incorrect End of File, Aborting with '")) << output;
}

// Packages are installed by root: an archive must not be able to plant a
// set-uid program, a world-writable file or a file owned by someone else.
TEST_F(Unarchive, SpecialBitsAndOwnersAreNotTakenFromTheArchive)
{
    // The archive asks for 06777, 03777 and 0666 with owner 4321. The checks expect 0755, 0755 and
    // 0644, with set-id, sticky and group/other write bits gone, and owner and group those of the
    // running user.
    Member program("bin/tool", "#!/bin/sh\n", '0', 06777);
    Member shared("shared/", "", '5', 03777);
    Member open("open.txt", "o", '0', 0666);
    for (Member *m : {&program, &shared, &open})
        m->owner = 4321;
    EXPECT_EQ(extract({program, shared, open}),
              std::string("f bin/tool (10)\nd shared/\nf open.txt (1)\n") + extracted_ok);
    EXPECT_EQ(status("bin/tool").st_mode & 07777, 0755u);
    EXPECT_EQ(status("bin").st_mode & 07777, 0755u);
    EXPECT_EQ(status("shared").st_mode & 07777, 0755u);
    EXPECT_EQ(status("open.txt").st_mode & 07777, 0644u);
    for (const char *path : {"bin/tool", "shared", "open.txt"}) {
        EXPECT_EQ(status(path).st_uid, getuid()) << path;
        EXPECT_EQ(status(path).st_gid, getgid()) << path;
    }
}

// GNU tar run on "." writes the directory itself as a member "./".
TEST_F(Unarchive, MembersNamingTheExtractionDirectoryLeaveItAlone)
{
    // status("") stats out itself.
    struct stat before = status("");
    for (const std::string name : {".", "./", "/./", ".//.", "./././"}) {
        SCOPED_TRACE(name);
        // Mode 07777, owner 4321 and mtime 1000 would all be visible on out if the member were
        // applied to it.
        Member itself(name, "", '5', 07777, 1000);
        itself.owner = 4321;
        // The listing drops a leading slash, as it does for ordinary members.
        std::string shown = name[0] == '/' ? name.substr(1) : name;
        EXPECT_EQ(extract({itself, {"./inside.txt", "in"}}), "d " + shown + "\nf ./inside.txt (2)\n" + extracted_ok);
        EXPECT_EQ(dir.read("out/inside.txt"), "in");
        struct stat after = status("");
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_NE(after.st_mtime, 1000);
    }
}

// Only a block of zeros ends an archive; a header whose name is empty
// once its leading slashes are gone names nothing to extract.
TEST_F(Unarchive, NamelessMembersAreSkippedAndTheWalkGoesOn)
{
    // "/" and "///" are empty once their slashes are stripped, and a lone backslash is expected to
    // behave the same. Each name appears twice, yet the message is printed once, after the last
    // member. The 600-byte nameless file's two data blocks must be skipped for "after" to be
    // found.
    for (const std::string name : {"/", "///", "\\"}) {
        SCOPED_TRACE(name);
        std::string output =
            extract({{"first", "1"}, {name, std::string(600, 'x'), '0'}, {name, "", '5', 0700}, {"after", "2"}});
        EXPECT_EQ(output,
                  std::string("f first (1)\nf after (1)\nERROR: Member without a name, skipped.\n") + extracted_bad);
        EXPECT_EQ(dir.read("out/after"), "2");
    }
    std::string info = "TITLE: T\nVERSION: 1\nHANDLER-NAME: t\n";
    std::string package = dir.write("p.tar", archive({{"/", "", '5'}, {"t/.pkginfo", info}}));
    // readpkg still prints the package info and adds the nameless-member message after it.
    EXPECT_EQ(run({"readpkg", package}), info + "ERROR: Member without a name, skipped.\n");
}

// A link planted in the tree between two extractions, or a second name
// of a file elsewhere, must be replaced, never written through.
TEST_F(Unarchive, ExistingNamesAreReplacedNotWrittenThrough)
{
    // Four existing names in out: a link to a file outside, a dangling link, a hard link sharing
    // other.txt's inode, and a plain file longer than its new content. An exact match with "new 4"
    // therefore also proves truncation.
    std::string outside = dir.write("outside.txt", "secret");
    std::string other = dir.write("other.txt", "secret too");
    ASSERT_EQ(symlink(outside.c_str(), (out + "/link.txt").c_str()), 0);
    ASSERT_EQ(symlink(dir.path("missing.txt").c_str(), (out + "/dangling.txt").c_str()), 0);
    ASSERT_EQ(link(other.c_str(), (out + "/hard.txt").c_str()), 0);
    dir.write("out/plain.txt", "old content, longer than the new");
    std::string output =
        extract({{"link.txt", "new 1"}, {"dangling.txt", "new 2"}, {"hard.txt", "new 3"}, {"plain.txt", "new 4"}});
    EXPECT_EQ(output,
              std::string("f link.txt (5)\nf dangling.txt (5)\nf hard.txt (5)\nf plain.txt (5)\n") + extracted_ok);
    EXPECT_EQ(dir.read("outside.txt"), "secret");
    EXPECT_EQ(dir.read("other.txt"), "secret too");
    EXPECT_FALSE(dir.exists("missing.txt"));
    // n follows the order of the names, matching "new 1" through "new 4".
    int n = 1;
    for (const char *name : {"link.txt", "dangling.txt", "hard.txt", "plain.txt"}) {
        EXPECT_TRUE(is_plain_file(std::string("out/") + name)) << name;
        EXPECT_EQ(dir.read(std::string("out/") + name), "new " + std::to_string(n++));
    }

    // A directory where the file belongs stays and fails the member.
    mkdir((out + "/taken").c_str(), 0755);
    output = extract({{"taken", "x"}});
    EXPECT_TRUE(output.starts_with("f taken (1)\nERROR: Cannot create output file: taken, (")) << output;
    EXPECT_TRUE(output.ends_with(extracted_bad)) << output;
}

TEST_F(Unarchive, LinkedDirectoriesAreNotEntered)
{
    std::string elsewhere = dir.path("elsewhere");
    mkdir(elsewhere.c_str(), 0700);
    // out/sub is a link to a 0700 directory outside out. Each member, whether file, subdirectory
    // or the directory itself, must fail when its path steps through sub.
    ASSERT_EQ(symlink(elsewhere.c_str(), (out + "/sub").c_str()), 0);
    for (Member m : std::vector<Member>{{"sub/x.txt", "evil"}, {"sub/deeper/", "", '5'}, {"sub/", "", '5', 0777}}) {
        SCOPED_TRACE(m.name);
        std::string output = extract({m});
        EXPECT_NE(output.find("ERROR: mkpath: '" + out + "/sub/': "), std::string::npos) << output;
        EXPECT_TRUE(output.ends_with(extracted_bad)) << output;
    }
    EXPECT_FALSE(dir.exists("elsewhere/x.txt"));
    EXPECT_FALSE(dir.exists("elsewhere/deeper"));
    struct stat s = {};
    ASSERT_EQ(stat(elsewhere.c_str(), &s), 0);
    // The "sub/" member asked for 0777; the link target must keep 0700.
    EXPECT_EQ(s.st_mode & 07777, 0700u);
}

// Members of one directory reuse the directories opened for the one
// before; a member elsewhere, deeper or higher must still land where its
// own name says.
TEST_F(Unarchive, TreesOfManyDirectoriesAndSiblings)
{
    // 45 "d/" make 90 characters, so "bottom" gives 96 and "next" or "last" 94, all within the
    // 100-byte name field.
    std::string deep;
    for (int i = 0; i < 45; i++)
        deep += "d/";
    std::vector<Member> members = {{deep + "bottom", "deep"}};
    for (int i = 0; i < 200; i++)
        members.push_back({"many/sibling" + std::to_string(i), std::to_string(i)});
    std::vector<Member> tail = {
        {"a/b/c/one", "1"},    {"x/two", "2"},          {"a/b/c/three", "3"}, {"a/four", "4"},
        {"a/b/c/five", "5"},   {"a/b/", "", '5', 0750}, {"a/b/c/six", "6"},   {"./a//b/./c/seven", "7"},
        {deep + "next", "d2"}, {"d/side", "s"},         {"top", "t"},         {"d/d/", "", '5', 0700},
        {deep + "last", "d3"},
    };
    members.insert(members.end(), tail.begin(), tail.end());
    std::string output = extract(members);
    EXPECT_TRUE(output.ends_with(extracted_ok)) << output;
    // Only type '0' members are read back; directory members are '5'.
    for (const Member &m : members) {
        if (m.type == '0') {
            EXPECT_EQ(dir.read("out/" + m.name), m.data) << m.name;
        }
    }
    // a/b and d/d take the modes of their later directory members, while a/b/c, made only on the
    // way, keeps 0755.
    EXPECT_EQ(status("a/b").st_mode & 07777, 0750u);
    EXPECT_EQ(status("d/d").st_mode & 07777, 0700u);
    EXPECT_EQ(status("a/b/c").st_mode & 07777, 0755u);
}

// A file member named like a directory made for an earlier member fails
// and leaves the directory and what is in it alone; nothing after it is
// extracted.
TEST_F(Unarchive, FileMemberNamingAMadeDirectoryFails)
{
    // All four names resolve to the directory a/b or a. Each is listed, then fails with EISDIR
    // followed by a blank line, and the walk stops before a/b/y.
    for (const std::string name : {"a/b", "a", "a//b/.", "./a/b"}) {
        SCOPED_TRACE(name);
        std::string output = extract({{"a/b/x", "1"}, {name, "evil"}, {"a/b/y", "2"}});
        EXPECT_EQ(output, "f a/b/x (1)\nf " + name + " (4)\nERROR: Cannot create output file: " + name + ", (" +
                              strerror(EISDIR) + ")\n\n" + extracted_bad);
        EXPECT_EQ(dir.read("out/a/b/x"), "1");
        EXPECT_FALSE(dir.exists("out/a/b/y"));
        EXPECT_TRUE(S_ISDIR(status("a/b").st_mode));
    }
}

// A directory member whose mode shuts its directory to its owner shuts it
// for the members after it, even for a directory opened for an earlier
// member. Root passes through any mode, so the run is made unprivileged.
TEST_F(Unarchive, DirectoryMemberModeHoldsForLaterMembers)
{
    struct Case {
        unsigned mode;
        std::string failed_path;
    } cases[] = {{0600, "d/a/"}, {0, "d/"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        std::string tar =
            dir.write("a.tar", archive({{"d/a/x", "1"}, {"d/", "", '5', c.mode}, {"d/a/y", "2"}, {"after", "3"}}));
        std::vector<std::string> args = {"unarchive", "-i", tar, "-p", out};
        RunResult result;
        // Under root, out is handed to user and group 65534, and setpriv runs the program as them
        // with no supplementary groups, so the permission checks apply.
        if (geteuid() == 0) {
            ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
            args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program_path()});
            result = run_binary("/usr/bin/setpriv", args);
        } else {
            result = run_program(args);
        }
        // The listing line for d/a/y is printed before the mkpath error, and the run stops there,
        // so "after" is never reached.
        EXPECT_EQ(result.output, "f d/a/x (1)\nd d/\nf d/a/y (1)\nERROR: mkpath: '" + out + "/" + c.failed_path +
                                     "': " + strerror(EACCES) + "\n\n" + extracted_bad);
        EXPECT_EQ(result.exit_status, 1);
        // Restores search permission before the reads below and the removal, which both need to
        // enter d.
        chmod((out + "/d").c_str(), 0700);
        EXPECT_EQ(dir.read("out/d/a/x"), "1");
        EXPECT_FALSE(dir.exists("out/d/a/y"));
        EXPECT_FALSE(dir.exists("out/after"));
        // Errors from remove_all are ignored; clearing d lets the next case start from an empty
        // out.
        std::error_code ignored;
        std::filesystem::remove_all(out + "/d", ignored);
    }
}

// Scripts and the dashboard see a failed run by its exit status too.
TEST_F(Unarchive, ExitStatusIsOneAfterAnError)
{
    // good.tar holds a .pkginfo, so readpkg succeeds on it. bad[10] lies in the only header's
    // name, which breaks its checksum.
    std::string good = dir.write("good.tar", archive({{".pkginfo", "TITLE: x\n"}}));
    std::string bad = archive({{"a", "1"}});
    bad[10] = 'X';
    std::string damaged = dir.write("bad.tar", bad);
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"unarchive", "-i", good, "-p", out}, 0},
        {{"unarchive", "-l", "-i", good}, 0},
        {{"unarchive", "-v"}, 0},
        {{"unarchive", "-i", good}, 1},
        {{"unarchive", "-i", damaged, "-p", out}, 1},
        {{"unarchive", "-l", "-i", damaged}, 1},
        {{"readpkg", good}, 0},
        {{"readpkg", "-i", good}, 0},
        {{"readpkg", damaged}, 1},
        {{"readpkg"}, 1},
        {{"archive", "-i", "x"}, 1},
    };
    for (const Case &c : cases) {
        RunResult result = run_program(c.args);
        EXPECT_EQ(result.exit_status, c.status) << c.args[0] << " " << c.args[1] << "\n" << result.output;
    }
}

TEST(ArchiveWord, OnlyAnswersThatCreationIsNotSupported)
{
    // The archive sub-mode prints this one line and no trailer.
    EXPECT_EQ(run_program({"archive", "-i", "x", "-p", "y"}).output, "ERROR: Archive creation is not supported.\n");
}

} // namespace
