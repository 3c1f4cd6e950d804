// SPDX-License-Identifier: Apache-2.0
// The security tab: a new password for the dashboard's user "admin",
// stored as a crypt(3) hash in config/admin_password.conf, the [config]
// section that the dashboard handler's Basic authentication reads.
#include "modules/dashboard/tab_page.h"

#include "base/text.h"
#include "modules/dashboard/config_files.h"
#include "passwords/admin_password_file.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

// The file must exist already: the main configuration includes it, and a
// dashboard that cannot find it is not the one that the server protects.
// The reason when it cannot be stored.
static std::optional<std::string> store_password(const std::string &install_path, const std::string &password)
{
    std::string path = admin_password_path(install_path);
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return "System Error: " + path + "," + strerror(errno);
    std::string reason;
    std::optional<std::string> hashed = hash_password(password, reason);
    if (hashed &&
        write_admin_password(install_path, *hashed, ExistingPassword::replace, reason) == PasswordFileResult::written)
        return std::nullopt;
    return "System Error: " + path + "," + reason;
}

// The rule that the form states beside the password field, and the
// message when a password breaks it.
static std::string length_rule()
{
    return "at least " + std::to_string(min_admin_password_chars) + " characters long";
}

// The longest password still hashes whole and fits the one header line a
// browser sends it in.
static std::string most_bytes_rule()
{
    return "at most " + std::to_string(max_admin_password_bytes) + " bytes long";
}

// The form's fields that fail their checks, in the form's order; the
// panel puts each message after its field's label.
static std::vector<FieldError> refused_fields(const std::string &password, const std::string &repeated)
{
    std::vector<FieldError> refused;
    if (holds_line_break(password))
        refused.push_back({"pass1", "Admin Password", "Invalid entry, line breaks are not allowed."});
    else if (!long_enough_password(password))
        refused.push_back({"pass1", "Admin Password", "Invalid entry, the password must be " + length_rule() + "."});
    else if (!short_enough_password(password))
        refused.push_back(
            {"pass1", "Admin Password", "Invalid entry, the password must be " + most_bytes_rule() + "."});
    if (password != repeated)
        refused.push_back({"pass2", "Confirm Password", "Passwords do not match"});
    return refused;
}

void fill_security_tab(TabPage &page)
{
    page.tags.add("[PASSWORD_RULE]", "The password must be " + length_rule() + ", and " + most_bytes_rule() + ".");
    std::string password = page.variables.form_text("pass1");
    std::string repeated = page.variables.form_text("pass2");
    if (password.empty() || repeated.empty()) {
        page.tags.add_blank("[PASSFAIL]");
        return;
    }
    std::vector<FieldError> refused = refused_fields(password, repeated);
    if (!refused.empty()) {
        page.tags.add("[PASSFAIL]", field_errors_panel(refused));
        return;
    }
    std::optional<std::string> error = store_password(page.configuration().install_path, password);
    if (!error)
        page.tags.add("[PASSFAIL]", success_panel("Thank you, your password has been updated."));
    else
        page.tags.add("[PASSFAIL]", error_panel(cut(*error, max_error_text_bytes)));
}
