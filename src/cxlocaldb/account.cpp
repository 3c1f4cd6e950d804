// SPDX-License-Identifier: Apache-2.0
// The LOCAL account's layout, name checks, the messages of its file
// replacement, and set-up.
#include "account.h"

#include "base/files.h"
#include "base/program_name.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

std::string account_root;

// A relative path, the empty one included, is joined to the working directory, and stays relative
// if getcwd fails. Trailing slashes are then dropped except a lone "/": with cwd /srv, "acct/"
// becomes "/srv/acct" and "" becomes "/srv".
void set_account_root(const char *path)
{
    std::string root = path;
    if (root.empty() || root[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) != nullptr)
            root = std::string(cwd) + "/" + root;
    }
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    account_root = root;
}

std::string account_path(const std::string &sub_path)
{
    return account_root + "/" + sub_path;
}

bool plain_name(const std::string &name)
{
    return plain_name_part(name);
}

bool replace_account_file(const std::string &path, mode_t mode, const std::function<bool(int descriptor)> &fill,
                          std::string &error, Lifetime lifetime)
{
    ReplaceOptions options;
    options.mode = mode;
    options.durable = lifetime == Lifetime::lasting;
    ReplaceFailure failure;
    if (replace_file(path, fill, options, failure) == ReplaceResult::written)
        return true;
    // errno is set last, after strerror and the string building, so the caller still sees the
    // failed step's number.
    std::string reason = strerror(failure.error_number);
    if (failure.step == ReplaceFailure::Step::create_temporary)
        error = "cannot create a file in " + failure.file + ": " + reason;
    else
        error = "cannot write " + path + ": " + reason;
    errno = failure.error_number;
    return false;
}

bool write_account_file(const std::string &path, std::string_view content, mode_t mode, std::string &error,
                        Lifetime lifetime)
{
    return replace_account_file(
        path, mode, [content](int descriptor) { return write_all(descriptor, content); }, error, lifetime);
}

int open_work_file(std::string &error)
{
    // mkostemp rewrites the six X's in place, hence name.data(). O_CLOEXEC keeps the descriptor
    // out of any program this process execs.
    std::string name = account_path("work/spool-XXXXXX");
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        int saved = errno;
        // ENOENT means work/ itself is missing, and set-up is what creates it.
        error = saved == ENOENT ? "account " + account_root + " is not set up"
                                : "cannot create a work file: " + std::string(strerror(saved));
        errno = saved;
        return -1;
    }
    // Once unlinked, the file is reachable only through fd, so its space is freed when the
    // descriptor closes, even if the process dies first. A failed unlink is not reported.
    unlink(name.c_str());
    return fd;
}

bool work_has_room(std::string &error)
{
    struct statvfs status;
    if (statvfs(account_path("work").c_str(), &status) != 0)
        return true; // open_work_file tells what is wrong with it
    // The cast comes before the multiply so the product gets the wider type. For example, 10 free
    // blocks of 4096 bytes give 40960, below 65536, and the message reads "40 KiB free".
    unsigned long long room = (unsigned long long)status.f_bavail * status.f_frsize;
    // A file system without a count of inodes reports none at all.
    bool inodes = status.f_files == 0 || status.f_favail > 0;
    if (room >= min_work_room_bytes && inodes)
        return true;
    error =
        "work/ is full (" + std::to_string(room / 1024) + " KiB free, " + std::to_string(status.f_favail) + " inodes)";
    errno = ENOSPC;
    return false;
}

bool file_system_full(int descriptor)
{
    struct statvfs status;
    // A failed fstatvfs counts as not full, and only zero available blocks counts as full.
    return fstatvfs(descriptor, &status) == 0 && status.f_bavail == 0;
}

std::string first_line(const std::string &path)
{
    char line[512] = "";
    FILE *file = fopen(path.c_str(), "r");
    if (file == nullptr)
        return "";
    if (fgets(line, sizeof line, file) == nullptr)
        line[0] = '\0';
    fclose(file);
    // At most 511 bytes are read. strcspn cuts at the first CR or LF, so "1.0\r\n" gives "1.0",
    // and an empty file gives "".
    line[strcspn(line, "\r\n")] = '\0';
    return line;
}

std::string installer_version()
{
    return first_line(account_path("VERSION"));
}

// mkdir -p; an existing directory is fine.
static bool make_directories(const std::string &path, int mode, std::string &error)
{
    size_t slash = 0;
    // Each pass creates one more prefix. For "/a/b" the search starts past the leading slash and
    // gives "/a", then npos gives the whole "/a/b" and ends the loop. EEXIST passes for any kind
    // of entry, hence the final stat.
    do {
        slash = path.find('/', slash + 1);
        std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), (mode_t)mode) != 0 && errno != EEXIST) {
            error = "cannot create directory " + part + ": " + strerror(errno);
            return false;
        }
    } while (slash != std::string::npos);
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        error = path + " is not a directory";
        return false;
    }
    return true;
}

int run_account_setup()
{
    // Request data and the programs' own files may hold secrets: only the
    // server's user reads work/, data/ and log/.
    static const struct {
        const char *name;
        int mode;
    } parts[] = {{"programs", 0755}, {"apps", 0755}, {"data", 0700}, {"work", 0700}, {"log", 0700}};
    std::string error;
    // VERSION is written only after the root and every part exist, and && stops at the first
    // failure, whose message stays in error. Directories that already exist keep their mode.
    bool ok = make_directories(account_root, 0755, error);
    for (const auto &part : parts)
        ok = ok && make_directories(account_path(part.name), part.mode, error);
    ok = ok && write_account_file(account_path("VERSION"), CXLOCALDB_VERSION "\n", 0644, error);
    if (!ok) {
        printf("ERROR: %s\n", error.c_str());
        return 1;
    }
    printf("LOCAL account %s is set up (installer version %s)\n", account_root.c_str(), CXLOCALDB_VERSION);
    return 0;
}
