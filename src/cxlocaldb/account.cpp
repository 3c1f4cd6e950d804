// The LOCAL account's layout, name checks, atomic files and set-up.
#include "account.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string account_root;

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
    if (name.empty() || name.size() > 64 || name[0] == '.')
        return false;
    for (unsigned char c : name)
        if (!(isalnum(c) || c == '.' || c == '_' || c == '-'))
            return false;
    return true;
}

bool write_all(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= (size_t)n;
    }
    return true;
}

bool replace_file(const std::string &path, int mode, const std::function<bool(int)> &fill, std::string &error)
{
    std::string directory = path.substr(0, path.rfind('/'));
    std::string temporary = directory + "/.tmp-XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot create a file in " + directory + ": " + strerror(errno);
        return false;
    }
    bool written = fill(fd) && fchmod(fd, (mode_t)mode) == 0;
    int saved = errno;
    if (close(fd) != 0 && written) {
        written = false;
        saved = errno;
    }
    if (written && rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    if (written)
        saved = errno;
    unlink(temporary.c_str());
    error = "cannot write " + path + ": " + strerror(saved);
    return false;
}

bool write_file_atomic(const std::string &path, const std::string &content, int mode, std::string &error)
{
    return replace_file(path, mode, [&](int fd) { return write_all(fd, content.data(), content.size()); }, error);
}

int open_work_file(std::string &error)
{
    std::string name = account_path("work/spool-XXXXXX");
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = errno == ENOENT ? "account " + account_root + " is not set up"
                                : "cannot create a work file: " + std::string(strerror(errno));
        return -1;
    }
    unlink(name.c_str());
    return fd;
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
    bool ok = make_directories(account_root, 0755, error);
    for (const auto &part : parts)
        ok = ok && make_directories(account_path(part.name), part.mode, error);
    ok = ok && write_file_atomic(account_path("VERSION"), CXLOCALDB_VERSION "\n", 0644, error);
    if (!ok) {
        printf("ERROR: %s\n", error.c_str());
        return 1;
    }
    printf("LOCAL account %s is set up (installer version %s)\n", account_root.c_str(), CXLOCALDB_VERSION);
    return 0;
}
