// Configuration lists: filing key = value entries by section, and the
// first-match look-ups that the rest of the server reads settings with.
#include "config/config_lists.h"

#include "base/log.h"
#include "http/response.h"
#include "config/server_config.h"
#include "base/string_helpers.h"

#include <cstdlib>
#include <cstring>

ConfigLists config_lists;

void reset_config_lists()
{
    config_lists = ConfigLists{};
}

// Empty-tail append: the last record (the empty tail, or the empty head
// created now) receives the data, and a new empty record follows it.
template <typename Record>
static Record &append_empty_tail(std::vector<Record> &list)
{
    if (list.empty())
        list.emplace_back();
    list.emplace_back();
    return list[list.size() - 2];
}

static std::string cut(const char *text, size_t capacity)
{
    size_t length = strnlen(text, capacity - 1);
    return std::string(text, length);
}

static void add_to_handler_list_text(const char *name)
{
    char *text = server_config.handler_list_text;
    const int capacity = sizeof server_config.handler_list_text;
    if (is_blank(text)) {
        copy_bounded(text, name, capacity);
        return;
    }
    if ((int)(strlen(text) + strlen(name) + 4) >= capacity - 1)
        return;
    char probe[64];
    format_bounded(probe, sizeof probe, "%s<", name);
    if (find_string(text, probe, 1) >= 0)
        return;
    append_bounded(text, "<br>", capacity);
    append_bounded(text, name, capacity);
}

void add_handler(const char *name, const char *module)
{
    if (name == nullptr || module == nullptr)
        return;
    HandlerMapping &record = append_empty_tail(config_lists.handlers);
    copy_bounded(record.handler, name, sizeof record.handler);
    copy_bounded(record.module, module, sizeof record.module);
    add_to_handler_list_text(name);
}

void add_mime_type(const char *extension, const char *type)
{
    if (extension == nullptr || type == nullptr)
        return;
    MimeMapping &record = append_empty_tail(config_lists.mime_types);
    copy_bounded(record.extension, extension, sizeof record.extension);
    copy_bounded(record.mime_type, type, sizeof record.mime_type);
}

void add_content_type_class(const char *pattern, const char *class_word)
{
    if (pattern == nullptr || class_word == nullptr)
        return;
    ContentTypeClass &record = append_empty_tail(config_lists.content_types);
    copy_bounded(record.pattern, pattern, sizeof record.pattern);
    copy_bounded(record.class_word, class_word, sizeof record.class_word);
}

void add_module_setting(const char *section, const char *key, const char *value)
{
    if (section == nullptr || key == nullptr || value == nullptr)
        return;
    ModuleSetting &record = append_empty_tail(config_lists.module_settings);
    record.key = cut(key, 1024);
    record.value = cut(value, 1024);
    record.section = cut(section, 1024);
}

void add_platform_choice(const char *name, const char *description)
{
    if (name == nullptr || description == nullptr)
        return;
    PlatformChoice record{};
    copy_bounded(record.name, name, sizeof record.name);
    copy_bounded(record.description, description, sizeof record.description);
    config_lists.platform_choices.push_back(record);
}

void add_platform_default(const char *key, const char *value)
{
    if (key == nullptr || value == nullptr)
        return;
    PlatformDefault record{};
    copy_bounded(record.key, key, sizeof record.key);
    copy_bounded(record.value, value, sizeof record.value);
    config_lists.platform_defaults.push_back(record);
}

static int found(char *out, const char *value, int capacity)
{
    copy_bounded(out, value, capacity);
    return 1;
}

int get_handler_module(const char *handler, char *out, int capacity)
{
    if (handler == nullptr || out == nullptr || capacity < 1)
        return 0;
    for (const HandlerMapping &record : config_lists.handlers)
        if (equal_nocase(record.handler, handler))
            return found(out, record.module, capacity);
    return 0;
}

int get_mime_type(const char *extension, char *out, int capacity)
{
    if (extension == nullptr || out == nullptr || capacity < 1)
        return 0;
    for (const MimeMapping &record : config_lists.mime_types)
        if (equal_nocase(record.extension, extension))
            return found(out, record.mime_type, capacity);
    return 0;
}

int get_module_setting(const char *section, const char *key, char *out, int capacity)
{
    if (section == nullptr || key == nullptr || out == nullptr || capacity < 1)
        return 0;
    for (const ModuleSetting &record : config_lists.module_settings)
        if (equal_nocase(record.key.c_str(), key) && equal_nocase(record.section.c_str(), section))
            return found(out, record.value.c_str(), capacity);
    return 0;
}

int get_platform_default(const char *key, char *out, int capacity)
{
    if (key == nullptr || out == nullptr || capacity < 1)
        return 0;
    for (const PlatformDefault &record : config_lists.platform_defaults)
        if (equal_nocase(record.key, key))
            return found(out, record.value, capacity);
    return 0;
}

int classify_content_type(const char *content_type, char *out, int capacity)
{
    if (content_type == nullptr)
        return 0;
    char type[1024];
    copy_bounded(type, content_type, sizeof type);
    size_t cut_at = strcspn(type, " ;");
    if (cut_at > 0)
        type[cut_at] = '\0';
    for (const ContentTypeClass &record : config_lists.content_types) {
        size_t length = strlen(record.pattern);
        bool matches = length > 1 && record.pattern[length - 1] == '*'
                           ? prefix_equal(type, record.pattern, (int)length - 1)
                           : equal_nocase(type, record.pattern);
        if (matches)
            return found(out, record.class_word, capacity);
    }
    return 0;
}

void clear_platform_defaults()
{
    config_lists.platform_defaults.clear();
}

int build_platform_options(const char *selected, char *out, int capacity)
{
    if (out == nullptr || capacity < 1)
        return 0;
    out[0] = '\0';
    if (is_blank(selected))
        append_bounded(out, "<option value=\"\" selected>(select a platform)</option>\n", capacity);
    int count = 0;
    for (const PlatformChoice &choice : config_lists.platform_choices) {
        bool marked = !is_blank(selected) && equal_nocase(selected, choice.name);
        char option[100];
        format_bounded(option, sizeof option, "<option value=\"%s\"%s>%s</option>\n", choice.name,
                       marked ? " selected" : "", choice.description);
        append_bounded(out, option, capacity);
        count++;
    }
    return count;
}

// A limit's setting: a number, held between 1 and `maximum`; text that is
// not a number leaves the limit as it was.
static void set_limit(int *limit, const char *value, int maximum)
{
    char *end = nullptr;
    long number = strtol(value, &end, 10);
    if (end == value)
        return;
    *limit = number < 1 ? 1 : number > maximum ? maximum : (int)number;
}

static void set_behavior(const char *key, const char *value)
{
    if (prefix_equal(key, "RequestTimeout", 14))
        set_limit(&server_config.request_timeout, value, max_request_timeout_seconds);
    else if (prefix_equal(key, "BodyTimeout", 11))
        set_limit(&server_config.body_timeout, value, max_body_timeout_seconds);
    else if (prefix_equal(key, "MaxHeaderLines", 14))
        set_limit(&server_config.max_header_lines, value, max_max_header_lines);
    else if (prefix_equal(key, "MaxHeaderBytes", 14))
        set_limit(&server_config.max_header_bytes, value, max_max_header_bytes);
    else if (prefix_equal(key, "DefaultHandler", 14))
        copy_bounded(server_config.default_handler, value, sizeof server_config.default_handler);
    else if (prefix_equal(key, "DefaultResource", 15))
        copy_bounded(server_config.default_resource, value, sizeof server_config.default_resource);
    else if (prefix_equal(key, "debug", 5))
        server_config.debug = atoi(value);
}

int apply_config_entry(const char *key, const char *value, const char *section)
{
    if (prefix_equal(section, "behavior", 8)) {
        set_behavior(key, value);
    } else if (prefix_equal(section, "handlers", 8)) {
        add_handler(key, value);
    } else if (prefix_equal(section, "mime_types", 10)) {
        add_mime_type(key, value);
    } else if (prefix_equal(section, "content_types", 13)) {
        add_content_type_class(key, value);
    } else if (prefix_equal(section, "db_platforms", 12)) {
        add_platform_choice(key, value);
    } else if (prefix_equal(section, "db_platform", 11)) {
        add_platform_default(key, value);
    } else {
        char module[64];
        if (!get_handler_module(section, module, sizeof module)) {
            format_bounded(response_info.error_message, sizeof response_info.error_message,
                           "Undefined module/section: %s", section);
            log_message(response_info.error_message);
            return 0;
        }
        add_module_setting(section, key, value);
    }
    return 1;
}
