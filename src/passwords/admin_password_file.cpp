// SPDX-License-Identifier: Apache-2.0
// Hashing the administrator's password and writing the file the server's
// configuration includes for the dashboard's handler "config".
#include "passwords/admin_password_file.h"

#include <cerrno>
#include <crypt.h>
#include <cstring>
#include <sys/random.h>
#include <sys/stat.h>

// Loops because getrandom may hand back fewer bytes than asked; an interrupted call (EINTR) is
// retried, while any other error or a return of zero ends in false.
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

bool long_enough_password(std::string_view password)
{
    size_t characters = 0;
    // UTF-8 continuation bytes (10xxxxxx) are skipped, so each character is counted by its first
    // byte: "é" is the two bytes C3 A9 and counts once.
    for (unsigned char byte : password)
        if ((byte & 0xC0) != 0x80)
            ++characters;
    return characters >= min_admin_password_chars;
}

bool short_enough_password(std::string_view password)
{
    return password.size() <= max_admin_password_bytes;
}

std::optional<std::string> unusable_password_file(const std::string &path)
{
    struct stat link_status, file_status;
    // A failing lstat, as when nothing is at the path, counts as no obstacle.
    if (lstat(path.c_str(), &link_status) != 0)
        return std::nullopt;
    // lstat found an entry but stat cannot follow it: a symbolic link whose target is missing.
    if (stat(path.c_str(), &file_status) != 0)
        return path + " is a link to a file that does not exist (" + strerror(errno) + ")";
    // A directory, or a link to one, lands here.
    if (!S_ISREG(file_status.st_mode))
        return path + " is not a file";
    return std::nullopt;
}

static std::string failure(const char *what)
{
    return std::string(what) + ": " + strerror(errno);
}

std::optional<std::string> hash_password(const std::string &password, std::string &error)
{
    if (!short_enough_password(password)) {
        error = "the password is longer than " + std::to_string(max_admin_password_bytes) + " bytes";
        return std::nullopt;
    }
    unsigned char entropy[16];
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!fill_random(entropy, sizeof entropy)) {
        error = failure("no random bytes");
        return std::nullopt;
    }
    // A null prefix and a count of 0 let libcrypt choose its default method and cost; the 16
    // random bytes become the salt.
    if (crypt_gensalt_rn(nullptr, 0, (const char *)entropy, sizeof entropy, salt, sizeof salt) == nullptr) {
        error = failure("crypt_gensalt_rn failed");
        return std::nullopt;
    }
    // The work area is wiped after each use, since it holds state derived from the password.
    static struct crypt_data work;
    const char *hashed = crypt_rn(password.c_str(), salt, &work, sizeof work);
    std::optional<std::string> result;
    // A result beginning with "*" is treated as a failure, the same as a null one.
    if (hashed != nullptr && hashed[0] != '*')
        result = hashed;
    else
        error = failure("crypt_rn failed");
    explicit_bzero(&work, sizeof work);
    return result;
}

// The same lines the dashboard's Security tab writes.
static std::string file_text(const std::string &hash)
{
    return "; configured by mod_config\n"
           "[config]\n"
           "  AuthUsername = \"admin\"\n"
           "  AuthPassword = \"" +
           hash +
           "\"\n"
           "\n";
}

static std::string config_dir_of(const std::string &install_path)
{
    // "/srv/app/" and "/srv/app" both give "/srv/app/config".
    return install_path + (install_path.ends_with('/') ? "" : "/") + "config";
}

std::string admin_password_path(const std::string &install_path)
{
    return config_dir_of(install_path) + "/admin_password.conf";
}

PasswordFileResult write_admin_password(const std::string &install_path, const std::string &hash,
                                        ExistingPassword existing, std::string &error)
{
    std::string config_dir = config_dir_of(install_path);
    // An existing config directory is accepted, and its mode is left as it is.
    if (mkdir(config_dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = config_dir + ": " + strerror(errno);
        return PasswordFileResult::failed;
    }
    ReplaceOptions options;
    options.mode = 0600;
    options.owner_of_directory = true;
    // Kept by link(), which refuses an existing target, so that a
    // concurrent first install cannot replace a password that has just
    // been printed.
    options.keep_existing = existing == ExistingPassword::keep;
    std::string text = file_text(hash);
    return replace_file(
        admin_password_path(install_path), [&text](int descriptor) { return write_all(descriptor, text); }, options,
        error);
}
