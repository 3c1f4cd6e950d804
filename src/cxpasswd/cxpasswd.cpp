// SPDX-License-Identifier: Apache-2.0
// cxpasswd: sets the password of the dashboard's user "admin". Either reads
// it from standard input or makes a random one and prints it once; only
// its crypt(3) hash is stored. The installation runs it with -k, so that a
// first install gets a password of its own and a reinstall keeps the one
// in place.
#include "base/build_info.h"
#include "passwords/admin_password_file.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <sys/random.h>
#include <unistd.h>

namespace {

enum class PasswordSource { random, standard_input };

struct Options {
    std::string install_path = default_install_path;
    PasswordSource source = PasswordSource::random;
    ExistingPassword existing = ExistingPassword::replace;
};

// The exit status of a wrong command line.
constexpr int usage_status = 2;

void print_usage()
{
    printf("Usage: cxpasswd [-b <install_path>] [-s] [-k]\n"
           "Sets the password of the dashboard's user \"admin\": writes a crypt(3) hash\n"
           "of it to config/admin_password.conf in the installation directory.\n"
           "\n"
           "-b <install_path>\tinstallation directory (default %s)\n",
           default_install_path);
    fputs("-s\t\t\tread the password (at least 12 characters) from the first\n"
          "\t\t\tline of standard input\n"
          "\t\t\t(default: make a random one and print it once)\n"
          "-k\t\t\tkeep an existing password file unchanged\n",
          stdout);
}

// nullopt when the command line is wrong.
std::optional<Options> read_options(int argc, char **argv)
{
    Options options;
    int option;
    while ((option = getopt(argc, argv, "b:sk")) != -1) {
        switch (option) {
        case 'b': options.install_path = optarg; break;
        case 's': options.source = PasswordSource::standard_input; break;
        case 'k': options.existing = ExistingPassword::keep; break;
        default: return std::nullopt;
        }
    }
    if (optind != argc)
        return std::nullopt;
    return options;
}

// 16 characters of 62 possible ones: about 95 bits. Bytes from 248 up are
// drawn again, so that every character is equally likely.
std::optional<std::string> random_password()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string password;
    while (password.size() < 16) {
        unsigned char byte;
        if (getrandom(&byte, 1, 0) != 1)
            return std::nullopt;
        if (byte < 248)
            password += alphabet[byte % 62];
    }
    return password;
}

// The first line of standard input (at most 1023 bytes with its line end),
// without its line end; nullopt when there is none or it is empty.
std::optional<std::string> read_password()
{
    char line[1024];
    if (fgets(line, sizeof line, stdin) == nullptr)
        return std::nullopt;
    line[strcspn(line, "\r\n")] = '\0';
    std::string password = line;
    explicit_bzero(line, sizeof line);
    if (password.empty())
        return std::nullopt;
    return password;
}

int fail(const std::string &message)
{
    fprintf(stderr, "cxpasswd: %s\n", message.c_str());
    return 1;
}

void report_kept(const std::string &target)
{
    printf("Keeping the administrator password in %s\n", target.c_str());
}

int store_password(const Options &options, const std::string &password)
{
    std::string error;
    std::optional<std::string> hash = hash_password(password, error);
    if (!hash)
        return fail(error);
    std::string target = admin_password_path(options.install_path);
    switch (write_admin_password(options.install_path, *hash, options.existing, error)) {
    case PasswordFileResult::failed: return fail(error);
    case PasswordFileResult::kept: report_kept(target); break;
    case PasswordFileResult::written:
        printf("Administrator password set in %s\n", target.c_str());
        if (options.source == PasswordSource::random)
            printf("Dashboard (/config) user: admin  password: %s\n"
                   "The password is shown only this once.\n",
                   password.c_str());
        break;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::optional<Options> options = read_options(argc, argv);
    if (!options) {
        print_usage();
        return usage_status;
    }
    std::string target = admin_password_path(options->install_path);
    if (std::optional<std::string> problem = unusable_password_file(target))
        return fail(*problem + ": the dashboard stays locked; remove it and run cxpasswd again");
    if (options->existing == ExistingPassword::keep && access(target.c_str(), F_OK) == 0) {
        report_kept(target);
        return 0;
    }
    bool from_input = options->source == PasswordSource::standard_input;
    std::optional<std::string> password = from_input ? read_password() : random_password();
    if (!password)
        return fail(from_input ? "no password on standard input" : "no random bytes for a password");
    if (!long_enough_password(*password)) {
        explicit_bzero(password->data(), password->size());
        return fail("the password must be at least " + std::to_string(min_admin_password_chars) + " characters long");
    }
    if (!short_enough_password(*password)) {
        explicit_bzero(password->data(), password->size());
        return fail("the password must be at most " + std::to_string(max_admin_password_bytes) + " bytes long");
    }
    int status = store_password(*options, *password);
    explicit_bzero(password->data(), password->size());
    return status;
}
