// cxpasswd: sets the password of the dashboard's user "admin". Either reads
// it from standard input or makes a random one and prints it once; only
// its crypt(3) hash is stored. The installation runs it with -k, so that a
// first install gets a password of its own and a reinstall keeps the one
// in place.
#include "passwords/admin_password_file.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/random.h>
#include <unistd.h>

static void print_usage()
{
    fputs("Usage: cxpasswd [-b <install_path>] [-s] [-k]\n"
          "Sets the password of the dashboard's user \"admin\": writes a crypt(3) hash\n"
          "of it to config/admin_password.conf in the installation directory.\n"
          "\n"
          "-b <install_path>\tinstallation directory (default /usr/local/cxvoduzo)\n"
          "-s\t\t\tread the password from the first line of standard input\n"
          "\t\t\t(default: make a random one and print it once)\n"
          "-k\t\t\tkeep an existing password file unchanged\n",
          stdout);
}

// 16 characters of 62 possible ones: about 95 bits. Bytes from 248 up are
// drawn again, so that every character is equally likely.
static bool random_password(std::string &out)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    out.clear();
    while (out.size() < 16) {
        unsigned char byte;
        if (getrandom(&byte, 1, 0) != 1)
            return false;
        if (byte < 248)
            out += alphabet[byte % 62];
    }
    return true;
}

static bool read_password(std::string &out)
{
    char line[1024];
    if (fgets(line, sizeof line, stdin) == nullptr)
        return false;
    line[strcspn(line, "\r\n")] = '\0';
    out = line;
    explicit_bzero(line, sizeof line);
    return !out.empty();
}

static int fail(const std::string &message)
{
    fprintf(stderr, "cxpasswd: %s\n", message.c_str());
    return 1;
}

int main(int argc, char **argv)
{
    std::string install_path = "/usr/local/cxvoduzo";
    bool from_input = false, keep = false;
    int option;
    while ((option = getopt(argc, argv, "b:sk")) != -1) {
        switch (option) {
        case 'b': install_path = optarg; break;
        case 's': from_input = true; break;
        case 'k': keep = true; break;
        default: print_usage(); return 2;
        }
    }
    if (optind != argc) {
        print_usage();
        return 2;
    }
    std::string target = admin_password_path(install_path);
    if (keep && access(target.c_str(), F_OK) == 0) {
        printf("Keeping the administrator password in %s\n", target.c_str());
        return 0;
    }

    std::string password, error;
    if (from_input ? !read_password(password) : !random_password(password))
        return fail(from_input ? "no password on standard input" : "no random bytes for a password");
    std::string hash = hash_password(password.c_str(), error);
    if (hash.empty())
        return fail(error);
    switch (write_admin_password(install_path, hash, keep, error)) {
    case PasswordFileResult::failed:
        return fail(error);
    case PasswordFileResult::kept:
        printf("Keeping the administrator password in %s\n", target.c_str());
        break;
    case PasswordFileResult::written:
        printf("Administrator password set in %s\n", target.c_str());
        if (!from_input)
            printf("Dashboard (/config) user: admin  password: %s\n"
                   "The password is shown only this once.\n",
                   password.c_str());
        break;
    }
    explicit_bzero(password.data(), password.size());
    return 0;
}
