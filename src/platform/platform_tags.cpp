// The tag language of platform templates: optional groups, plain text
// substitution (one pass through fill_tags), shell commands and
// environment values filled through fill_shell_template, and the
// plain-text fill of a command that no shell reads.
#include "platform/platform.h"

#include "base/log.h"
#include "base/string_helpers.h"
#include "base/tag_fill.h"
#include "platform/shell_quote.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

struct CallerValues {
    const char *package;
    const char *dm_username;
    const char *dm_password;
    const char *dm_acct_name;
    const char *dm_acct_pass;
    const char *command_line;
};

struct TagSet {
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
    if (open == nullptr || close == nullptr || close < open)
        return false;
    char token[1024];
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
    TagSet tags = platform_tags(record, caller, true, false);
    int passes = count_char(buffer, '{');
    for (int pass = 0; pass < passes; pass++) {
        const char *open = strchr(buffer, '{');
        const char *close = strchr(buffer, '}');
        if (open == nullptr || close == nullptr || close < open)
            return;
        char group[1024], inner[1024];
        substring(buffer, (int)(open - buffer), (int)(close - buffer), group, sizeof group);
        substring(group, 1, (int)strlen(group) - 2, inner, sizeof inner);
        replace_all(buffer, group, group_stays(group, tags) ? inner : "", size);
    }
}

// One pass (fill_tags): a value is never searched for tags, so a value
// that holds one, its own included, goes in as it is.
static std::string fill_plain(std::string_view text, const TagSet &tags)
{
    std::string result;
    fill_tags(
        text, '[',
        [&tags](std::string_view rest) {
            for (int n = 0; n < tags.count; n++) {
                const ShellValue &tag = tags.values[n];
                TagHit hit = token_at(rest, tag.tag, tag.value != nullptr ? tag.value : "");
                if (!hit.tag.empty())
                    return hit;
            }
            return TagHit{};
        },
        [&result](std::string_view piece, const TagHit *hit) { result += hit != nullptr ? hit->value : piece; });
    return result;
}

int substitute_platform_tags(char *buffer, int size, const PlatformRecord *record, const char *package,
                             const char *dm_username, const char *dm_password, const char *dm_acct_name,
                             const char *dm_acct_pass, const char *command_line)
{
    if (buffer == nullptr || size < 1 || record == nullptr)
        return 0;
    CallerValues caller{package, dm_username, dm_password, dm_acct_name, dm_acct_pass, command_line};
    TagSet tags = platform_tags(record, caller, package != nullptr, true);
    std::string filled = fill_plain(std::string_view(buffer, strnlen(buffer, (size_t)size - 1)), tags);
    if (filled.size() > (size_t)size - 1)
        return 0;
    copy_bounded(buffer, filled.c_str(), size);
    return 1;
}

int build_platform_shell_command(char *out, int size, const char *command_template, const PlatformRecord *record,
                                 const char *package, const char *dm_username, const char *dm_password,
                                 const char *dm_acct_name, const char *dm_acct_pass, const char *command_line)
{
    if (out == nullptr || size < 1 || record == nullptr || is_blank(command_template))
        return 0;
    std::vector<char> text(size);
    copy_bounded(text.data(), command_template, size);
    apply_optional_groups(text.data(), size, record, package, dm_username, dm_password, dm_acct_name, dm_acct_pass,
                          command_line);
    CallerValues caller{package, dm_username, dm_password, dm_acct_name, dm_acct_pass, command_line};
    TagSet tags = platform_tags(record, caller, package != nullptr, true);
    char problem[256];
    if (fill_shell_template(text.data(), tags.values, tags.count, out, size, problem, sizeof problem))
        return 1;
    log_format("Cannot build the command of platform %s: %s", record->platform_name, problem);
    return 0;
}

int build_platform_command(char *out, int size, const PlatformRecord *record, const char *command_line)
{
    if (record == nullptr)
        return 0;
    return build_platform_shell_command(out, size, record->command, record, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, command_line);
}

int build_platform_text(char *out, int size, const PlatformRecord *record, const char *command_line)
{
    if (out == nullptr || size < 1 || record == nullptr || is_blank(record->command))
        return 0;
    std::vector<char> text(size);
    copy_bounded(text.data(), record->command, size);
    apply_optional_groups(text.data(), size, record, nullptr, nullptr, nullptr, nullptr, nullptr, command_line);
    if (substitute_platform_tags(text.data(), size, record, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 command_line)) {
        copy_bounded(out, text.data(), size);
        return 1;
    }
    log_format("Cannot build the command of platform %s: the command would be longer than %d bytes",
               record->platform_name, size - 1);
    copy_bounded(out, "", size);
    return 0;
}

int fill_environment_value(char *out, int size, const char *value_template, const PlatformRecord *record,
                           char *problem, int problem_size)
{
    // As the value of an assignment word, each tag's value stays one word.
    std::string assignment = std::string("V=") + (value_template ? value_template : "");
    std::vector<char> filled((size_t)size + 2);
    CallerValues caller{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    TagSet tags = platform_tags(record, caller, false, false);
    if (!fill_shell_template(assignment.c_str(), tags.values, tags.count, filled.data(), size + 2, problem,
                             problem_size))
        return 0;
    copy_bounded(out, filled.data() + 2, size);
    return 1;
}

// Cut rather than left unmasked when the masked text does not fit.
void mask_password(char *text, int size, const PlatformRecord *record)
{
    if (text == nullptr || size < 1 || record == nullptr || is_blank(record->password))
        return;
    std::string masked = replace_every(std::string_view(text, strnlen(text, (size_t)size - 1)), record->password,
                                       "********");
    copy_bounded(text, masked.c_str(), size);
}
