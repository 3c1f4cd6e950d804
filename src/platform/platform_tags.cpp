// SPDX-License-Identifier: Apache-2.0
// The tag language of platform templates: optional groups, plain text
// substitution (one pass through fill_tags), shell commands and
// environment values filled through fill_shell_template, and the
// plain-text fill of a command that no shell reads.
#include "platform/platform.h"

#include "base/log.h"
#include "base/tag_fill.h"
#include "base/text.h"

#include <algorithm>
#include <span>
#include <string>

namespace {

// A fixed set of at most 16 tag and value pairs; platform_tags adds at most 16 (nine record tags,
// five installation tags, [PACKAGE_FOLDER] and [DBCMDLINE]), and add does not check count. Each
// value is cut at its first NUL.
struct TagSet {
    ShellValue list[16];
    size_t count = 0;

    void add(std::string_view tag, std::string_view value) { list[count++] = {tag, up_to_nul(value)}; }
    std::span<const ShellValue> values() const { return {list, count}; }
};

// without leaves out every installation tag; with_folder adds them and [PACKAGE_FOLDER];
// without_folder adds them but not [PACKAGE_FOLDER].
enum class PackageTags { without, with_folder, without_folder };

} // namespace

// The tags in substitution order. "[PACKAGE_FOLDER]" is not a group tag.
static TagSet platform_tags(const PlatformRecord &record, const TemplateValues &values, PackageTags package)
{
    TagSet tags;
    tags.add("[DBBINARY]", record.binary);
    tags.add("[DBWORKINGDIR]", record.working_dir);
    tags.add("[DBACCTPATH]", record.acct_path);
    tags.add("[DBUSERNAME]", record.username);
    tags.add("[DBACCOUNT]", record.account);
    tags.add("[DBPASSWORD]", record.password);
    tags.add("[DBVME]", record.vme);
    tags.add("[DBAPPNAME]", record.app_name);
    tags.add("[DBHOSTNAME]", record.host_name);
    if (package != PackageTags::without) {
        const InstallValues none;
        const InstallValues &install = values.install != nullptr ? *values.install : none;
        tags.add("[DM_USERNAME]", install.dm_username);
        tags.add("[DM_PASSWORD]", install.dm_password);
        tags.add("[DM_ACCT_NAME]", install.dm_acct_name);
        tags.add("[DM_ACCT_PASS]", install.dm_acct_pass);
        tags.add("[DB_PACKAGE]", install.package);
        if (package == PackageTags::with_folder)
            tags.add("[PACKAGE_FOLDER]", install.package);
    }
    // [DBCMDLINE] is added last, and is empty unless the caller gives a command line.
    tags.add("[DBCMDLINE]", values.command_line);
    return tags;
}

// The package tags of a fill: only with the installation's values.
static PackageTags fill_package_tags(const TemplateValues &values)
{
    // Plain and shell fills leave the installation tags unknown, and so as written, unless
    // installation values are given.
    return values.install != nullptr ? PackageTags::with_folder : PackageTags::without;
}

// Only the first tag of a group decides, compared ignoring case.
static bool group_stays(std::string_view group, const TagSet &tags)
{
    // The group's first "[" and first "]" bound its token: "{-u [DBUSERNAME] x}" is decided by
    // [DBUSERNAME]. No token, or one that is no known tag, removes the group.
    size_t open = group.find('[');
    size_t close = group.find(']');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return false;
    std::string_view token = group.substr(open, close - open + 1);
    for (const ShellValue &tag : tags.values())
        if (equal_nocase(token, tag.tag))
            return !tag.value.empty();
    return false;
}

std::string apply_optional_groups(std::string_view text, const PlatformRecord &record, const TemplateValues &values)
{
    // The values of the installation, empty without them, decide too.
    TagSet tags = platform_tags(record, values, PackageTags::without_folder);
    std::string buffer(up_to_nul(text));
    // Each pass drops at least the opening "{" of its group, so the count of "{" at the start
    // bounds the passes.
    size_t passes = (size_t)std::count(buffer.begin(), buffer.end(), '{');
    for (size_t pass = 0; pass < passes; pass++) {
        // Each pass takes the first "{" and the first "}" of the whole buffer, so nested braces do
        // not pair up: "{a{b}c}" takes "{a{b}" as its group. A "}" before the first "{" ends all
        // passes.
        size_t open = buffer.find('{');
        size_t close = buffer.find('}');
        if (open == std::string::npos || close == std::string::npos || close < open)
            break;
        std::string group = buffer.substr(open, close - open + 1);
        std::string_view inner = std::string_view(group).substr(1, group.size() - 2);
        // Every identical copy of the group is resolved at once. Example: "x {-p [DBPASSWORD]} y"
        // with an empty password gives "x  y".
        buffer = replace_every(buffer, group, group_stays(group, tags) ? inner : "");
    }
    return buffer;
}

// One pass (fill_tags): a value is never searched for tags, so a value
// that holds one, its own included, goes in as it is.
static std::string fill_plain(std::string_view text, const TagSet &tags)
{
    std::string result;
    fill_tags(
        text, '[',
        [&tags](std::string_view rest) {
            // The set's order decides which tag is tried first at each "["; with no hit the text
            // there is kept as it is.
            for (const ShellValue &tag : tags.values()) {
                TagHit hit = token_at(rest, tag.tag, tag.value);
                if (!hit.tag.empty())
                    return hit;
            }
            return TagHit{};
        },
        [&result](std::string_view piece, const TagHit *hit) { result += hit != nullptr ? hit->value : piece; });
    return result;
}

std::optional<std::string> substitute_platform_tags(std::string_view text, const PlatformRecord &record,
                                                    const TemplateValues &values)
{
    // The limit applies to the filled result, so a short template still fails when its values are
    // long.
    std::string filled = fill_plain(up_to_nul(text), platform_tags(record, values, fill_package_tags(values)));
    if (filled.size() > max_platform_text_bytes)
        return std::nullopt;
    return filled;
}

// The template as it is filled: its optional groups resolved.
static std::string grouped_template(std::string_view command_template, const PlatformRecord &record,
                                    const TemplateValues &values)
{
    // The template is cut at NUL and to 10239 bytes before its groups are resolved, so a group cut
    // off at the end has no "}" and stays as written.
    return apply_optional_groups(cut(up_to_nul(command_template), max_platform_command_bytes), record, values);
}

std::optional<std::string> build_platform_shell_command(std::string_view command_template, const PlatformRecord &record,
                                                        const TemplateValues &values)
{
    // An empty template gives none without a log entry; only a failed fill is logged.
    if (up_to_nul(command_template).empty())
        return std::nullopt;
    std::string text = grouped_template(command_template, record, values);
    // Groups were decided with the installation tags always known (empty without values), but this
    // fill knows them only when values.install is set.
    TagSet tags = platform_tags(record, values, fill_package_tags(values));
    FilledText filled = fill_shell_template(text, tags.values(), max_platform_command_bytes);
    if (!filled.text)
        log_format("Cannot build the command of platform %s: %s", record.platform_name.c_str(), filled.problem.c_str());
    return std::move(filled.text);
}

std::optional<std::string> build_platform_command(const PlatformRecord &record, std::string_view command_line)
{
    // No installation values are given, so package tags in dbCommand reach the lexer as ordinary
    // text.
    return build_platform_shell_command(record.command, record, {.command_line = command_line});
}

std::optional<std::string> build_platform_text(const PlatformRecord &record, std::string_view command_line)
{
    if (record.command.empty())
        return std::nullopt;
    TemplateValues values{.command_line = command_line};
    std::string text = grouped_template(record.command, record, values);
    // The values go in with no quoting at all, and the length is checked only after the fill.
    std::string filled = fill_plain(text, platform_tags(record, values, PackageTags::without));
    if (filled.size() <= max_platform_command_bytes)
        return filled;
    log_format("Cannot build the command of platform %s: the command would be longer than %zu bytes",
               record.platform_name.c_str(), max_platform_command_bytes);
    return std::nullopt;
}

FilledText fill_environment_value(std::string_view value_template, const PlatformRecord &record)
{
    // As the value of an assignment word, each tag's value stays one word.
    std::string assignment = "V=" + std::string(up_to_nul(value_template));
    TagSet tags = platform_tags(record, {}, PackageTags::without);
    // The limit counts the two bytes of "V=", removed again below, so the value itself may be
    // max_environment_value_bytes long.
    FilledText filled = fill_shell_template(assignment, tags.values(), max_environment_value_bytes + 2);
    if (filled.text)
        filled.text->erase(0, 2);
    return filled;
}

std::string mask_password(std::string_view text, const PlatformRecord &record)
{
    // An empty password would match everywhere, so the text is returned unchanged instead.
    if (record.password.empty())
        return std::string(text);
    return replace_every(text, record.password, "********");
}
