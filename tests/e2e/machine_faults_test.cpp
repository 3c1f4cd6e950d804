// SPDX-License-Identifier: Apache-2.0
// Faults of the machine, end to end: a full disk under the dashboard's
// files, the logs and LOCAL's work/, an unwritable log, and a process
// limit that keeps a database program from starting. The full disk is a
// small tmpfs mounted for the test (skipped where mounting is refused).
#include "dashboard_site.h"
#include "harness.h"
#include "local_site.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <sys/mount.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A tmpfs of `kib` KiB mounted on `directory` for as long as the object
// lives. fill() takes all its room but `spare_pages` pages (4 KiB each).
class SmallDisk {
public:
    SmallDisk(std::string directory, int kib) : directory_(std::move(directory))
    {
        fs::create_directories(directory_);
        std::string options = "size=" + std::to_string(kib) + "k,mode=0755";
        if (mount("tmpfs", directory_.c_str(), "tmpfs", 0, options.c_str()) == 0)
            mounted_ = true;
        else
            refusal_ = strerror(errno);
    }
    ~SmallDisk()
    {
        if (mounted_)
            umount2(directory_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return mounted_; }
    std::string skip_reason() const
    {
        return "a tmpfs cannot be mounted here (" + refusal_ + "): the faults of a full disk are not tested";
    }

    void fill(int spare_pages = 0) const
    {
        write_until_full(directory_ + "/.filler");
        if (spare_pages > 0) {
            // Small files of a page each, then freed: exactly that room is left.
            for (int page = 0; page < spare_pages; page++)
                write_until_full(directory_ + "/.spare" + std::to_string(page), 4096);
            for (int page = 0; page < spare_pages; page++)
                fs::remove(directory_ + "/.spare" + std::to_string(page));
        }
    }
    void free_room() const { fs::remove(directory_ + "/.filler"); }
    bool make_read_only() const
    {
        return mount(nullptr, directory_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    // The names in the directory but the filler's.
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(directory_))
            if (entry.path().filename() != ".filler")
                names.push_back(entry.path().filename().string());
        return names;
    }

private:
    static void write_until_full(const std::string &path, size_t most = SIZE_MAX)
    {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << path;
        char block[4096] = {};
        for (size_t written = 0; written < most;) {
            ssize_t n = write(fd, block, std::min(sizeof block, most - written));
            if (n <= 0)
                break;
            written += (size_t)n;
        }
        close(fd);
    }

    std::string directory_;
    bool mounted_ = false;
    std::string refusal_;
};

#define MOUNT_OR_SKIP(disk)                                                                                            \
    if (!(disk).mounted())                                                                                             \
    GTEST_SKIP() << (disk).skip_reason()

size_t count_of(const std::string &text, const std::string &part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

} // namespace

// A save that the disk cannot take keeps the saved settings and says so
// beside the form; nothing of the attempt is left in config/.
TEST(MachineFaults, FullDiskDuringADashboardSaveKeepsTheOldFile)
{
    DashboardSite site;
    site.fake_platform();
    SmallDisk disk(site.install.path("config"), 128);
    MOUNT_OR_SKIP(disk);
    const std::string old_settings = "[dbc]\ndbType = FAKE\n";
    site.install.write("config/dbc_database.conf", old_settings);
    disk.fill();

    Response r = site.post("tab=database", "feature=database_setup&submit_form=true&dbtype=FAKE&dbbinary=" +
                                               site.install.path("fakedb"));
    EXPECT_EQ(r.status, 200) << r.raw.substr(0, 300);
    EXPECT_NE(r.body.find("System Error fopen:No space left on device (config/dbc_database.conf was not changed)"),
              std::string::npos)
        << r.body;
    EXPECT_EQ(r.body.find("Thank you, your changes have been saved."), std::string::npos);
    EXPECT_EQ(site.dbc_file(), old_settings);
    EXPECT_EQ(disk.files(), std::vector<std::string>{"dbc_database.conf"});

    // With room again the same form is saved.
    disk.free_room();
    Response saved = site.post("tab=database", "feature=database_setup&submit_form=true&dbtype=FAKE&dbbinary=" +
                                                   site.install.path("fakedb"));
    EXPECT_NE(saved.body.find("Thank you, your changes have been saved."), std::string::npos);
}

// The answer goes out whatever becomes of its log lines. A line that a
// full disk cut short is ended before the next one, so no two lines ever
// run together; a log on a read-only file system loses its lines.
TEST(MachineFaults, AFullOrUnwritableLogNeverFailsARequest)
{
    for (bool read_only : {false, true}) {
        SCOPED_TRACE(read_only ? "read-only" : "full");
        Installation install;
        install.write("cx_voduzo.conf",
                      "[behavior]\nDefaultHandler = static\nAccessLog = logs/access.log\n"
                      "[handlers]\nstatic = mod_static\n[static]\nDirectory = site\nDefaultMime = text/plain\n");
        install.write("docroot/site/page.txt", "<p>page</p>\n");
        SmallDisk disk(install.path("logs"), 64);
        MOUNT_OR_SKIP(disk);
        // The process log ends a few bytes before a page's end, so the
        // next line is cut there when no new page can be had.
        const std::string earlier = std::string(4090, 'e') + "\n";
        install.write("logs/server.log", earlier);
        install.write("logs/access.log", earlier);
        ServeOptions options;
        options.args = {"-l", install.path("logs/server.log")};
        if (read_only)
            ASSERT_TRUE(disk.make_read_only()) << strerror(errno);
        else
            disk.fill();

        Response missing = serve(install, "GET /nohandler/x HTTP/1.1\r\nHost: h\r\n\r\n", options);
        EXPECT_EQ(missing.status, 404) << missing.raw.substr(0, 300);
        EXPECT_NE(missing.body.find("</html>"), std::string::npos);
        Response page = serve(install, "GET /static/page.txt HTTP/1.1\r\nHost: h\r\n\r\n", options);
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.body, "<p>page</p>\n");
        if (read_only) {
            EXPECT_EQ(install.read("logs/server.log"), earlier);
            EXPECT_EQ(install.read("logs/access.log"), earlier);
            continue;
        }

        disk.free_room();
        serve(install, "GET /nohandler/y HTTP/1.1\r\nHost: h\r\n\r\n", options);
        const std::regex process_line("[A-Z][a-z]{2} [0-3][0-9] [0-9:]{8}  Inst\\([0-9]+\\).*");
        const std::regex access_line("127\\.0\\.0\\.1 - - \\[.*");
        for (const auto &[file, whole] :
             {std::pair{"logs/server.log", process_line}, {"logs/access.log", access_line}}) {
            std::string text = install.read(file);
            ASSERT_EQ(text.substr(0, earlier.size()), earlier) << file;
            std::istringstream lines(text.substr(earlier.size()));
            int cut = 0;
            std::string last;
            for (std::string line; std::getline(lines, line); last = line)
                cut += std::regex_match(line, whole) ? 0 : 1;
            EXPECT_LE(cut, 1) << file << ": at most the line the disk cut is not whole\n"
                              << text.substr(earlier.size());
            EXPECT_TRUE(std::regex_match(last, whole)) << file << ": " << last;
            EXPECT_TRUE(text.ends_with("\n")) << file;
        }
        EXPECT_NE(install.read("logs/server.log").find("Unsupported handler \"nohandler\""), std::string::npos);
    }
}

// A full work/ stores nothing: the program does not run (its data stays
// as it was), no spool file or piece of a chunked request is left, and
// the answer is 503 with Retry-After.
TEST(MachineFaults, FullWorkDirectoryAnswers503WithNothingHalfStored)
{
    LocalSite site(SiteSettings{{"maxRequest", "128"}});
    site.program("shop/page", "echo run >> data/runs\nprintf 'Content-type: text/plain\\n\\nran\\n'\n");
    SmallDisk disk(site.account + "/work", 128);
    MOUNT_OR_SKIP(disk);
    std::string long_q(400, 'q');
    // Whole: no room at all. Chunked: room for the first piece only.
    for (int spare_pages : {0, 1}) {
        SCOPED_TRACE(spare_pages == 0 ? "full" : "one page free");
        disk.fill(spare_pages);
        Response r = site.get(spare_pages == 0 ? "/shop/page" : "/shop/page?q=" + long_q);
        EXPECT_EQ(r.status, 503) << r.raw.substr(0, 400);
        EXPECT_EQ(r.header("Retry-After"), "5");
        EXPECT_FALSE(fs::exists(site.account + "/data/runs"));
        EXPECT_TRUE(disk.files().empty()) << disk.files().front();
        disk.free_room();
    }
    Response served = site.get("/shop/page?q=" + long_q);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, "ran\n");
    EXPECT_TRUE(disk.files().empty());
}

// With no process to spare, neither the server nor cxlocaldb can start
// the next program: 503 with Retry-After, one log line for all the
// attempts. RLIMIT_NPROC does not hold root, so the server runs as a user
// of its own that has no other process: a limit of 1 leaves the server
// no child, a limit of 2 leaves cxlocaldb none.
TEST(MachineFaults, NoProcessToSpareAnswers503WithRetryAfter)
{
    const int user = 61999;
    for (long limit : {1L, 2L}) {
        SCOPED_TRACE(limit == 1 ? "the server cannot start cxlocaldb" : "cxlocaldb cannot start the program");
        LocalSite site(SiteSettings{{"dbFails", "3"}});
        site.program("shop/page", "echo run >> data/runs\nprintf 'Content-type: text/plain\\n\\nran\\n'\n");
        // The user may not reach the build's directory: the programs run
        // from copies in the installation.
        const std::string server = site.install.path("bin/cxvoduzo"), localdb = site.install.path("bin/cxlocaldb");
        fs::create_directories(site.install.path("bin"));
        fs::copy_file(CXVODUZO_BINARY, server);
        fs::copy_file(CXLOCALDB_BINARY, localdb);
        std::string config = site.install.read("cx_voduzo.conf");
        config.replace(config.find(CXLOCALDB_BINARY), std::string_view(CXLOCALDB_BINARY).size(), localdb);
        site.install.write("cx_voduzo.conf", config);
        for (const auto &entry : fs::recursive_directory_iterator(site.install.dir()))
            ASSERT_EQ(lchown(entry.path().c_str(), user, user), 0);
        ASSERT_EQ(chown(site.install.dir().c_str(), user, user), 0);
        ServeOptions options;
        options.run_as_id = user;
        options.process_limit = limit;
        options.program = server;
        Response r = site.get("/shop/page", "", options);
        EXPECT_EQ(r.status, 503) << r.raw.substr(0, 400);
        EXPECT_EQ(r.header("Retry-After"), "5");
        EXPECT_FALSE(fs::exists(site.account + "/data/runs"));
        const std::string log = site.install.log();
        EXPECT_EQ(count_of(log, "Resource temporarily unavailable"), 1u) << log;
        EXPECT_NE(log.find("(3 attempts)"), std::string::npos) << log;

        Response served = site.get("/shop/page", "", {}); // as root, no limit
        EXPECT_EQ(served.status, 200);
    }
}
