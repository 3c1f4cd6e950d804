// The tag language of platform templates: optional groups, plain text
// substitution, shell commands filled through fill_shell_template, and
// the plain-text fill of a command that no shell reads.
#include "platform.h"

#include "frontend/log.h"
#include "frontend/string_helpers.h"
#include "shell_quote.h"

#include <cstring>
#include <vector>

namespace {

// The values a caller passes per call, borrowed for the call and possibly null.
struct CallerValues {
    const char *package;
    const char *dm_username;
    const char *dm_password;
    const char *dm_acct_name;
    const char *dm_acct_pass;
    const char *command_line;
};

struct TagSet {
    // Sixteen slots match platform_tags at its largest: nine record tags, five package tags, the
    // folder tag and the command line.
    ShellValue values[16];
    int count = 0;
    void add(const char *tag, const char *value) { values[count++] = {tag, value}; }
};

} // namespace

// The tags in substitution order. The package tags are left out when
// `with_package` is false; "[PACKAGE_FOLDER]" is not a group tag.
static TagSet platform_tags(const PlatformRecord *record, const CallerValues &caller, bool with_package,
                            bool with_folder)
{
    // substitute_platform_tags replaces in this order, so a value that holds a later tag's text,
    // such as "[DBCMDLINE]" inside the username, is replaced again.
    TagSet tags;
    tags.add("[DBBINARY]", record->binary);
    tags.add("[DBWORKINGDIR]", record->working_dir);
    tags.add("[DBACCTPATH]", record->acct_path);
    tags.add("[DBUSERNAME]", record->username);
    tags.add("[DBACCOUNT]", record->account);
    tags.add("[DBPASSWORD]", record->password);
    tags.add("[DBVME]", record->vme);
    tags.add("[DBAPPNAME]", record->app_name);
    tags.add("[DBHOSTNAME]", record->host_name);
    if (with_package) {
        tags.add("[DM_USERNAME]", caller.dm_username);
        tags.add("[DM_PASSWORD]", caller.dm_password);
        tags.add("[DM_ACCT_NAME]", caller.dm_acct_name);
        tags.add("[DM_ACCT_PASS]", caller.dm_acct_pass);
        tags.add("[DB_PACKAGE]", caller.package);
        // The folder tag takes the same package value as "[DB_PACKAGE]".
        if (with_folder)
            tags.add("[PACKAGE_FOLDER]", caller.package);
    }
    tags.add("[DBCMDLINE]", caller.command_line);
    return tags;
}

// Only the first tag of a group decides, compared ignoring case.
static bool group_stays(const char *group, const TagSet &tags)
{
    const char *open = strchr(group, '[');
    const char *close = strchr(group, ']');
    // A group with no tag in it is dropped.
    if (open == nullptr || close == nullptr || close < open)
        return false;
    char token[1024];
    // The bounds include both brackets: group "{-u [DBUSERNAME]}" gives token "[DBUSERNAME]".
    substring(group, (int)(open - group), (int)(close - group), token, sizeof token);
    for (int n = 0; n < tags.count; n++)
        if (equal_nocase(token, tags.values[n].tag))
            return !is_blank(tags.values[n].value);
    return false;
}

void apply_optional_groups(char *buffer, int size, const PlatformRecord *record, const char *package,
                           const char *dm_username, const char *dm_password, const char *dm_acct_name,
                           const char *dm_acct_pass, const char *command_line)
{
    if (buffer == nullptr || size < 1 || record == nullptr)
        return;
    CallerValues caller{package, dm_username, dm_password, dm_acct_name, dm_acct_pass, command_line};
    // The folder tag is left out here, so a group led by "[PACKAGE_FOLDER]" is always removed.
    TagSet tags = platform_tags(record, caller, true, false);
    // Each pass removes at least one group, so the number of "{" bounds the loop even when text is
    // dropped.
    int passes = count_char(buffer, '{');
    for (int pass = 0; pass < passes; pass++) {
        const char *open = strchr(buffer, '{');
        const char *close = strchr(buffer, '}');
        // A "}" before the first "{" ends the work and leaves every remaining group as it stands.
        if (open == nullptr || close == nullptr || close < open)
            return;
        char group[1024], inner[1024];
        substring(buffer, (int)(open - buffer), (int)(close - buffer), group, sizeof group);
        // The inner text drops the braces: "{-p [DBPASSWORD]}" gives "-p [DBPASSWORD]".
        substring(group, 1, (int)strlen(group) - 2, inner, sizeof inner);
        // replace_all removes every copy of an identical group in one pass; later passes then stop
        // at the null search above.
        replace_all(buffer, group, group_stays(group, tags) ? inner : "", size);
    }
}

int substitute_platform_tags(char *buffer, int size, const PlatformRecord *record, const char *package,
                             const char *dm_username, const char *dm_password, const char *dm_acct_name,
                             const char *dm_acct_pass, const char *command_line)
{
    if (buffer == nullptr || size < 1 || record == nullptr)
        return 0;
    CallerValues caller{package, dm_username, dm_password, dm_acct_name, dm_acct_pass, command_line};
    // Without a package the package tags are not in the set, so "[DM_USERNAME]" and the like stay
    // in the text as written.
    TagSet tags = platform_tags(record, caller, package != nullptr, true);
    for (int n = 0; n < tags.count; n++)
        replace_all(buffer, tags.values[n].tag, tags.values[n].value, size);
    return 1;
}

int build_platform_shell_command(char *out, int size, const char *command_template, const PlatformRecord *record,
                                 const char *package, const char *dm_username, const char *dm_password,
                                 const char *dm_acct_name, const char *dm_acct_pass, const char *command_line)
{
    if (out == nullptr || size < 1 || record == nullptr || is_blank(command_template))
        return 0;
    // The working copy has the size of `out`, so the template, the kept groups and the filled
    // result share one limit.
    std::vector<char> text(size);
    copy_bounded(text.data(), command_template, size);
    // Groups are resolved on the copy before the tags are filled, so fill_shell_template sees only
    // the text of the groups that stay.
    apply_optional_groups(text.data(), size, record, package, dm_username, dm_password, dm_acct_name, dm_acct_pass,
                          command_line);
    CallerValues caller{package, dm_username, dm_password, dm_acct_name, dm_acct_pass, command_line};
    TagSet tags = platform_tags(record, caller, package != nullptr, true);
    char problem[256];
    if (fill_shell_template(text.data(), tags.values, tags.count, out, size, problem, sizeof problem))
        return 1;
    // On failure the platform and the reason go to the log and 0 is returned.
    log_format("Cannot build the command of platform %s: %s", record->platform_name, problem);
    return 0;
}

int build_platform_command(char *out, int size, const PlatformRecord *record, const char *command_line)
{
    if (record == nullptr)
        return 0;
    // The platform's own command is filled with no package values, so every package tag is left
    // out.
    return build_platform_shell_command(out, size, record->command, record, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, command_line);
}

int build_platform_text(char *out, int size, const PlatformRecord *record, const char *command_line)
{
    if (out == nullptr || size < 1 || record == nullptr || is_blank(record->command))
        return 0;
    // The plain-text fill resolves groups, then replaces tags as they are, with no shell filling.
    copy_bounded(out, record->command, size);
    apply_optional_groups(out, size, record, nullptr, nullptr, nullptr, nullptr, nullptr, command_line);
    substitute_platform_tags(out, size, record, nullptr, nullptr, nullptr, nullptr, nullptr, command_line);
    return 1;
}

void mask_password(char *text, int size, const PlatformRecord *record)
{
    // `record` must not be null; every copy of a non-blank password becomes eight asterisks, and a
    // blank one leaves the text as it is.
    if (!is_blank(record->password))
        replace_all(text, record->password, "********", size);
}
