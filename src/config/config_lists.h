// The lists built from the configuration and their look-ups. Look-ups
// compare names ignoring letter case and return the first match in file
// order.
//
// Two append disciplines exist and both are visible to look-ups. An
// "empty tail" list gets an empty record on its first append and always
// ends in exactly one all-empty record afterwards, so looking up an empty
// name finds it. A "filled record" list holds data records only.
#pragma once

#include <string>
#include <vector>

struct HandlerMapping {
    char handler[32];
    char module[64];
};

struct MimeMapping {
    char extension[16];
    char mime_type[32];
};

struct ContentTypeClass {
    char pattern[24];
    char class_word[8];
};

// Values are cut to the same 1023 characters as the fixed 1024-byte fields
// they stand for; strings keep the many settings of a large configuration
// cheap to file.
struct ModuleSetting {
    std::string key;
    std::string value;
    std::string section;
};

struct PlatformChoice {
    char name[32];
    char description[64];
};

struct PlatformDefault {
    char key[32];
    char value[1024];
};

struct ConfigLists {
    std::vector<HandlerMapping> handlers;          // empty tail
    std::vector<MimeMapping> mime_types;           // empty tail
    std::vector<ContentTypeClass> content_types;   // empty tail
    std::vector<ModuleSetting> module_settings;    // empty tail
    std::vector<PlatformChoice> platform_choices;  // filled records
    std::vector<PlatformDefault> platform_defaults; // filled records
};

extern ConfigLists config_lists;

void reset_config_lists();

int apply_config_entry(const char *key, const char *value, const char *section);

void add_handler(const char *name, const char *module);
void add_mime_type(const char *extension, const char *type);
void add_content_type_class(const char *pattern, const char *class_word);
void add_module_setting(const char *section, const char *key, const char *value);
void add_platform_choice(const char *name, const char *description);
void add_platform_default(const char *key, const char *value);

int get_handler_module(const char *handler, char *out, int capacity);
int get_mime_type(const char *extension, char *out, int capacity);
int get_module_setting(const char *section, const char *key, char *out, int capacity);
int get_platform_default(const char *key, char *out, int capacity);
int classify_content_type(const char *content_type, char *out, int capacity);

void clear_platform_defaults();
int build_platform_options(const char *selected, char *out, int capacity);
