// The security tab: a new password for the dashboard's user "admin",
// stored as a crypt(3) hash in config/admin_password.conf, the [config]
// section that the dashboard handler's Basic authentication reads.
#include "modules/dashboard/mod_config.h"

#include "modules/dashboard/config_files.h"
#include "passwords/admin_password_file.h"
#include "config/server_config.h"
#include "base/string_helpers.h"
#include "modules/dashboard/swap_tags.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

// The file must exist already: the main configuration includes it, and a
// dashboard that cannot find it is not the one that the server protects.
static bool store_password(const char *password, char *error, int error_size)
{
    std::string path = admin_password_path(server_config.install_path);
    struct stat status;
    if (file_status(path.c_str(), &status) != 0) {
        format_bounded(error, error_size, "System Error: %s,%s", path.c_str(), strerror(errno));
        return false;
    }
    std::string reason;
    std::string hashed = hash_password(password, reason);
    if (!hashed.empty() && write_admin_password(server_config.install_path, hashed, false, reason) ==
                               PasswordFileResult::written)
        return true;
    format_bounded(error, error_size, "System Error: %s,%s", path.c_str(), reason.c_str());
    return false;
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
