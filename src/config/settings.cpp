// SPDX-License-Identifier: Apache-2.0
// Settings: filing key = value entries by section, and the first-match
// look-ups that the rest of the server reads settings with.
//
// The handler, MIME type, content type and module setting lists began as
// lists with an empty record at their end once anything was appended; a
// look-up of the empty name found that record. Requests see the
// difference (an empty handler finds the empty module), so the look-ups
// keep it.
#include "config/settings.h"

#include "base/log.h"
#include "base/text.h"

#include <algorithm>
#include <cstdlib>

// Appends `sub_path` to install_path, adding a "/" only when the path is empty or lacks a trailing
// one: "/opt/x" with "conf" gives "/opt/x/conf", and "/opt/x/" gives the same.
std::string Settings::install_file(std::string_view sub_path) const
{
    std::string path = install_path;
    if (path.empty() || path.back() != '/')
        path += '/';
    return path.append(sub_path);
}

// The empty tail record, when the name is empty and the list has one.
template <typename Record>
static const Record *empty_tail(const std::vector<Record> &list, bool name_empty)
{
    // One default-constructed record per record type, shared by every list of that type and living
    // for the whole process, so the returned pointer never dangles and all its fields are empty.
    static const Record tail{};
    return name_empty && !list.empty() ? &tail : nullptr;
}

// The first record whose name matches, else the empty tail record.
template <typename Record, typename Matches>
static const Record *first_match(const std::vector<Record> &list, bool name_empty, Matches matches)
{
    // Scans in filing order, so of two records that both match, the earlier one wins.
    for (const Record &record : list)
        if (matches(record))
            return &record;
    return empty_tail(list, name_empty);
}

void Settings::add_handler(std::string_view name, std::string_view module)
{
    // The handler name is cut to max_handler_bytes before it is indexed, so two names that differ
    // only past byte 31 share one index entry.
    handlers_.push_back({cut(name, max_handler_bytes), cut(module, max_module_name_bytes)});
    // The record must be pushed before add, because the index reads the name back through
    // handlers_[at]. On a duplicate name the entry keeps its first position, which is what
    // find_handler answers.
    handler_index_.add(handlers_.size() - 1, [this](size_t at) -> std::string_view { return handlers_[at].handler; });
    // Kept apart from handlers_ so handler_names() shows the longer name as written.
    handler_names_.push_back(cut(name, max_setting_bytes));
}

void Settings::add_mime_type(std::string_view extension, std::string_view type)
{
    mime_types_.push_back({cut(extension, max_extension_bytes), cut(type, max_mime_type_bytes)});
}

void Settings::add_content_type_class(std::string_view pattern, std::string_view class_word)
{
    content_types_.push_back({cut(pattern, max_content_pattern_bytes), cut(class_word, max_class_word_bytes)});
}

void Settings::add_module_setting(std::string_view section, std::string_view key, std::string_view value)
{
    // Unlike handlers, module settings are never deduplicated; each entry gets its own position.
    module_settings_.push_back(
        {cut(section, max_setting_bytes), cut(key, max_setting_bytes), cut(value, max_setting_bytes)});
    const size_t position = module_settings_.size() - 1;
    // Pushed before linking so next_in_section_ stays parallel to module_settings_ and the new
    // setting ends its section's chain.
    next_in_section_.push_back(NameIndex::none);
    size_t previous =
        section_index_.add(position, [this](size_t at) -> std::string_view { return module_settings_[at].section; });
    // Links the previous last setting of the section to this one. With settings at 0 (section A),
    // 1 (B) and 2 (A), adding 2 returns 0, so next_in_section_[0] becomes 2 and the chain for A is
    // 0 → 2.
    if (previous != NameIndex::none)
        next_in_section_[previous] = position;
}

void Settings::add_platform_choice(std::string_view name, std::string_view description)
{
    platform_choices_.push_back({cut(name, max_platform_name_bytes), cut(description, max_platform_description_bytes)});
}

void Settings::add_platform_default(std::string_view key, std::string_view value)
{
    platform_defaults_.push_back({cut(key, max_platform_key_bytes), cut(value, max_setting_bytes)});
}

void Settings::clear_platform_defaults()
{
    platform_defaults_.clear();
}

const HandlerMapping *Settings::find_handler(std::string_view handler) const
{
    const NameIndex::Entry *found =
        handler_index_.find(handler, [this](size_t at) -> std::string_view { return handlers_[at].handler; });
    // With no indexed name, only the empty name can still succeed, through the shared tail record
    // once any handler was filed.
    return found ? &handlers_[found->first] : empty_tail(handlers_, handler.empty());
}

size_t Settings::first_in_section(std::string_view section) const
{
    const NameIndex::Entry *found =
        section_index_.find(section, [this](size_t at) -> std::string_view { return module_settings_[at].section; });
    return found ? found->first : NameIndex::none;
}

std::optional<std::string> Settings::handler_module(std::string_view handler) const
{
    const HandlerMapping *found = find_handler(handler);
    // The module is copied out, so the answer outlives later changes to the list.
    return found ? std::optional<std::string>(found->module) : std::nullopt;
}

std::optional<std::string> Settings::mime_type(std::string_view extension) const
{
    auto found = first_match(mime_types_, extension.empty(),
                             [&](const MimeMapping &record) { return equal_nocase(record.extension, extension); });
    return found ? std::optional<std::string>(found->mime_type) : std::nullopt;
}

std::optional<std::string> Settings::module_setting(std::string_view section, std::string_view key) const
{
    // Walks only the section's own chain, in filing order, so the first setting of that key wins;
    // keys compare ignoring case.
    for (size_t at = first_in_section(section); at != NameIndex::none; at = next_in_section_[at])
        if (equal_nocase(module_settings_[at].key, key))
            return module_settings_[at].value;
    // The tail answers only when both section and key are empty, and its value is empty.
    const ModuleSetting *tail = empty_tail(module_settings_, section.empty() && key.empty());
    return tail ? std::optional<std::string>(tail->value) : std::nullopt;
}

std::vector<size_t> Settings::section_positions(std::string_view section) const
{
    std::vector<size_t> positions;
    // Follows the same chain as module_setting, so positions come out ascending.
    for (size_t at = first_in_section(section); at != NameIndex::none; at = next_in_section_[at])
        positions.push_back(at);
    return positions;
}

std::optional<std::string> Settings::platform_default(std::string_view key) const
{
    // A linear scan with no tail record: an empty key finds only a record whose key is empty.
    for (const PlatformDefault &record : platform_defaults_)
        if (equal_nocase(record.key, key))
            return record.value;
    return std::nullopt;
}

std::optional<std::string> Settings::content_type_class(std::string_view content_type) const
{
    std::string_view type = content_type.substr(0, max_setting_bytes);
    size_t end = type.find_first_of(" ;");
    // Cuts at the first space or ";" when there is one, so "text/html; charset=utf-8" is matched
    // as "text/html".
    if (end != 0)
        type = type.substr(0, end);
    auto found = first_match(content_types_, type.empty(), [&](const ContentTypeClass &record) {
        std::string_view pattern = record.pattern;
        if (pattern.size() > 1 && pattern.back() == '*')
            return starts_with_nocase(type, pattern.substr(0, pattern.size() - 1));
        return equal_nocase(type, pattern);
    });
    return found ? std::optional<std::string>(found->class_word) : std::nullopt;
}

// A limit's setting: a number, held between 1 and `maximum`; text that is
// not a number leaves the limit as it was.
static void set_limit(int &limit, std::string_view value, int maximum)
{
    std::string text(value);
    char *end = nullptr;
    // strtol reads a leading number and stops at the first other byte, so "12s" sets 12.
    long number = strtol(text.c_str(), &end, 10);
    // Nothing was read, as for "abc" or an empty value, so the limit keeps its earlier value.
    if (end == text.c_str())
        return;
    // Clamped before narrowing to int, so a huge value cannot overflow. With a maximum of 300, "0"
    // gives 1, "-5" gives 1 and "500" gives 300.
    limit = number < 1 ? 1 : number > maximum ? maximum : (int)number;
}

// An address list setting (TrustedProxies, DashboardClients). Read once
// per process, so each entry that is no address or block is logged once.
static std::vector<AddressBlock> address_blocks(const char *setting, std::string_view value, size_t max_entries)
{
    // Parses at most max_entries entries; the result's invalid entries and cut flag are reported
    // below.
    AddressBlockList list = parse_address_block_list(value, max_entries);
    for (const std::string &entry : list.invalid)
        log_format("%s: \"%s\" is no IP address or address block; ignored", setting, entry.c_str());
    if (list.cut)
        log_format("%s: more than %zu entries; the rest ignored", setting, max_entries);
    // The valid blocks replace the whole earlier list; a later setting does not add to it.
    return std::move(list.blocks);
}

// "combined" or "extended"; any other word is logged and leaves the
// format as it was.
static void set_access_log_format(AccessLogFormat &format, std::string_view value)
{
    // Compared ignoring case, so "Extended" also selects the extended format.
    if (equal_nocase(value, "combined"))
        format = AccessLogFormat::combined;
    else if (equal_nocase(value, "extended"))
        format = AccessLogFormat::extended;
    else
        log_format("AccessLogFormat: \"%.*s\" is neither combined nor extended; ignored",
                   (int)std::min(value.size(), max_setting_bytes), value.data());
}

// "on" or "off" (also yes/no, true/false, 1/0); any other word is logged
// and leaves the switch as it was.
static void set_switch(bool &value, const char *setting, std::string_view text)
{
    // Every word compares ignoring case, so "ON" and "Yes" switch on.
    for (std::string_view word : {"on", "yes", "true", "1"})
        if (equal_nocase(text, word)) {
            value = true;
            return;
        }
    for (std::string_view word : {"off", "no", "false", "0"})
        if (equal_nocase(text, word)) {
            value = false;
            return;
        }
    // The value is printed cut to max_setting_bytes.
    log_format("%s: \"%.*s\" is neither on nor off; ignored", setting, (int)std::min(text.size(), max_setting_bytes),
               text.data());
}

// Keys compare as prefixes: "debugLevel" sets debug (a key is tested
// before any that is its prefix: "AccessLogFormat" before "AccessLog",
// "KeepAliveTimeout" before "KeepAlive").
void Settings::set_behavior(std::string_view key, std::string_view value)
{
    // A key that matches none of these prefixes falls through every branch and is ignored without
    // a log line.
    if (starts_with_nocase(key, "RequestTimeout"))
        set_limit(request_timeout, value, max_request_timeout_seconds);
    else if (starts_with_nocase(key, "BodyTimeout"))
        set_limit(body_timeout, value, max_body_timeout_seconds);
    else if (starts_with_nocase(key, "SendTimeout"))
        set_limit(send_timeout, value, max_send_timeout_seconds);
    else if (starts_with_nocase(key, "AnswerTimeout"))
        set_limit(answer_timeout, value, max_answer_timeout_seconds);
    else if (starts_with_nocase(key, "MaxHeaderLines"))
        set_limit(max_header_lines, value, max_max_header_lines);
    else if (starts_with_nocase(key, "MaxHeaderBytes"))
        set_limit(max_header_bytes, value, max_max_header_bytes);
    else if (starts_with_nocase(key, "KeepAliveRequests"))
        set_limit(keep_alive_requests, value, max_keep_alive_requests);
    else if (starts_with_nocase(key, "KeepAliveTimeout"))
        set_limit(keep_alive_timeout, value, max_keep_alive_timeout_seconds);
    else if (starts_with_nocase(key, "KeepAlive"))
        set_switch(keep_alive, "KeepAlive", value);
    else if (starts_with_nocase(key, "DefaultHandler"))
        default_handler = cut(value, max_handler_bytes);
    else if (starts_with_nocase(key, "DefaultResource"))
        default_resource = cut(value, max_default_resource_bytes);
    else if (starts_with_nocase(key, "AccessLogFormat"))
        set_access_log_format(access_log_format, value);
    else if (starts_with_nocase(key, "AccessLog"))
        access_log_path =
            cut(value.empty() || value.front() == '/' ? std::string(value) : install_file(value), max_path_bytes);
    else if (starts_with_nocase(key, "TrustedProxies"))
        trusted_proxies = address_blocks("TrustedProxies", value, max_trusted_proxies);
    else if (starts_with_nocase(key, "DashboardClients"))
        dashboard_clients = address_blocks("DashboardClients", value, max_dashboard_clients);
    else if (starts_with_nocase(key, "debug"))
        debug = atoi(std::string(value).c_str());
}

std::string unknown_setting_text(const UnknownSetting &unknown)
{
    return "unknown setting \"" + unknown.key + "\" in section [" + unknown.section + "]: module " + unknown.module +
           " does not read it";
}

void Settings::check_known(const HandlerMapping &handler, std::string_view section, std::string_view key)
{
    // With no known_setting function, every key counts as known.
    if (known_setting == nullptr || known_setting(handler.module, key))
        return;
    // Every unknown key is counted, but at most max_unknown_settings are kept, so the count can
    // exceed unknown_settings().size().
    unknown_setting_count_++;
    if (unknown_settings_.size() < max_unknown_settings)
        unknown_settings_.push_back({cut(section, max_setting_bytes), cut(key, max_setting_bytes), handler.module});
}

// Sections compare as prefixes too, in this order ("db_platforms" before
// "db_platform").
Outcome Settings::apply_entry(std::string_view key, std::string_view value, std::string_view section)
{
    // The reserved sections are tested first, so a handler named like one of them, such as
    // "behavior", never receives module settings.
    if (starts_with_nocase(section, "behavior"))
        set_behavior(key, value);
    else if (starts_with_nocase(section, "handlers"))
        add_handler(key, value);
    else if (starts_with_nocase(section, "mime_types"))
        add_mime_type(key, value);
    else if (starts_with_nocase(section, "content_types"))
        add_content_type_class(key, value);
    else if (starts_with_nocase(section, "db_platforms"))
        add_platform_choice(key, value);
    else if (starts_with_nocase(section, "db_platform"))
        add_platform_default(key, value);
    else if (const HandlerMapping *handler = find_handler(section)) {
        // The check only records the key; the entry is filed below whether or not the module reads
        // it.
        check_known(*handler, section, key);
        // An empty section reaches this branch too once any handler exists, because find_handler
        // gives it the tail record, whose module is empty.
        add_module_setting(section, key, value);
    } else
        return Outcome::fail(500, format_text("Undefined module/section: %.*s", (int)section.size(), section.data()));
    return Outcome::done();
}
