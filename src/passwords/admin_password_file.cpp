// Hashing the administrator's password and writing the file the server's
// configuration includes for the dashboard's handler "config".
#include "passwords/admin_password_file.h"

#include <cerrno>
#include <crypt.h>
#include <cstdio>
#include <cstring>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

static bool fill_random(void *buffer, size_t size)
{
    unsigned char *out = (unsigned char *)buffer;
    while (size > 0) {
        ssize_t n = getrandom(out, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        size -= (size_t)n;
    }
    return true;
}

std::string hash_password(const char *password, std::string &error)
{
    unsigned char entropy[16];
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!fill_random(entropy, sizeof entropy)) {
        error = std::string("no random bytes: ") + strerror(errno);
        return "";
    }
    if (crypt_gensalt_rn(nullptr, 0, (const char *)entropy, sizeof entropy, salt, sizeof salt) == nullptr) {
        error = std::string("crypt_gensalt_rn failed: ") + strerror(errno);
        return "";
    }
    static struct crypt_data work;
    const char *hashed = crypt_rn(password, salt, &work, sizeof work);
    std::string result = hashed != nullptr && hashed[0] != '*' ? hashed : "";
    if (result.empty())
        error = std::string("crypt_rn failed: ") + strerror(errno);
    explicit_bzero(&work, sizeof work);
    return result;
}

static bool write_all(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

// The same lines the dashboard's Security tab writes.
static std::string file_text(const std::string &hash)
{
    return "; configured by mod_config\n"
           "[config]\n"
           "  AuthUsername = \"admin\"\n"
           "  AuthPassword = \"" + hash + "\"\n"
           "\n";
}

// A complete file under a temporary name in config/, owned by config/'s
// owner when root writes it; "" on failure.
static std::string write_temporary(const std::string &config_dir, const std::string &hash, std::string &error)
{
    struct stat dir_status;
    if (stat(config_dir.c_str(), &dir_status) != 0) {
        error = config_dir + ": " + strerror(errno);
        return "";
    }
    std::string temporary = config_dir + "/.admin_password.XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0) {
        error = config_dir + ": " + strerror(errno);
        return "";
    }
    bool ok = fchmod(fd, 0600) == 0 && write_all(fd, file_text(hash)) && fsync(fd) == 0;
    if (ok && geteuid() == 0)
        ok = fchown(fd, dir_status.st_uid, dir_status.st_gid) == 0;
    if (!ok)
        error = temporary + ": " + strerror(errno);
    if (close(fd) != 0 && ok) {
        error = temporary + ": " + strerror(errno);
        ok = false;
    }
    if (!ok) {
        unlink(temporary.c_str());
        return "";
    }
    return temporary;
}

static std::string config_dir_of(const std::string &install_path)
{
    return install_path + (install_path.ends_with('/') ? "" : "/") + "config";
}

std::string admin_password_path(const std::string &install_path)
{
    return config_dir_of(install_path) + "/admin_password.conf";
}

PasswordFileResult write_admin_password(const std::string &install_path, const std::string &hash, bool keep,
                                        std::string &error)
{
    std::string config_dir = config_dir_of(install_path);
    if (mkdir(config_dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = config_dir + ": " + strerror(errno);
        return PasswordFileResult::failed;
    }
    std::string target = admin_password_path(install_path);
    std::string temporary = write_temporary(config_dir, hash, error);
    if (temporary.empty())
        return PasswordFileResult::failed;
    // link() refuses an existing target, so a concurrent first install
    // cannot replace a password that has just been printed.
    int status = keep ? link(temporary.c_str(), target.c_str()) : rename(temporary.c_str(), target.c_str());
    int saved = errno;
    if (keep)
        unlink(temporary.c_str());
    if (status == 0)
        return PasswordFileResult::written;
    if (keep && saved == EEXIST)
        return PasswordFileResult::kept;
    unlink(temporary.c_str());
    error = target + ": " + strerror(saved);
    return PasswordFileResult::failed;
}
