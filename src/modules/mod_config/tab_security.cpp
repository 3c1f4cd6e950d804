// The security tab: a new password for the dashboard's user "admin",
// stored as a crypt(3) hash in config/admin_password.conf, the [config]
// section that the dashboard handler's Basic authentication reads.
#include "mod_config.h"

#include "config_files.h"
#include "frontend/string_helpers.h"
#include "swap_tags.h"

#include <cerrno>
#include <crypt.h>
#include <cstring>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>

// The hash of `password` by libcrypt's preferred method with a fresh
// random salt; empty when hashing fails.
static std::string hash_password(const char *password)
{
    unsigned char random[16];
    if (getrandom(random, sizeof random, 0) != (ssize_t)sizeof random)
        return "";
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn(nullptr, 0, (const char *)random, sizeof random, setting, sizeof setting) == nullptr)
        return "";
    static struct crypt_data work;
    memset(&work, 0, sizeof work);
    const char *hashed = crypt_r(password, setting, &work);
    if (hashed == nullptr || hashed[0] == '*')
        return "";
    return hashed;
}

// The file must exist already: the main configuration includes it, and a
// dashboard that cannot find it is not the one that the server protects.
static bool store_password(const char *password, char *error, int error_size)
{
    char path[512];
    install_file_path(path, sizeof path, "config/admin_password.conf");
    struct stat status;
    if (file_status(path, &status) != 0) {
        format_bounded(error, error_size, "System Error: %s,%s", path, strerror(errno));
        return false;
    }
    std::string hashed = hash_password(password);
    if (hashed.empty()) {
        format_bounded(error, error_size, "System Error: %s,%s", path, "the password could not be hashed");
        return false;
    }
    std::string content = "; configured by mod_config\n[config]\n  AuthUsername = \"admin\"\n  AuthPassword = \"" +
                          hashed + "\"\n\n";
    if (!replace_file(path, content, 0600)) {
        format_bounded(error, error_size, "System Error: %s,%s", path, strerror(errno));
        return false;
    }
    return true;
}

int modconf_tab_security()
{
    char pass1[1024] = "", pass2[1024] = "";
    get_form_var("pass1", pass1, sizeof pass1);
    get_form_var("pass2", pass2, sizeof pass2);
    if (is_blank(pass1) || is_blank(pass2)) {
        add_swap_tag("[PASSFAIL]", " ", 1);
        return 1;
    }
    char error[512] = "Unknown Error";
    bool saved = false;
    if (strcmp(pass1, pass2) != 0)
        copy_bounded(error, "Passwords do not match", sizeof error);
    else if (holds_line_break(pass1))
        copy_bounded(error, "Invalid entry for \"Admin Password\", line breaks are not allowed.", sizeof error);
    else
        saved = store_password(pass1, error, sizeof error);
    if (saved)
        add_swap_tag("[PASSFAIL]", success_panel("Thank you, your password has been updated.").c_str(), -1);
    else
        add_swap_tag("[PASSFAIL]", error_panel(error).c_str(), -1);
    return 1;
}
