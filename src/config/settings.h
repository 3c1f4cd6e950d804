// SPDX-License-Identifier: Apache-2.0
// The settings of this process: the command line's paths, the [behavior]
// section, and the lists filed from the other sections of the
// configuration, with the first-match look-ups that the rest of the
// server reads them with. Look-ups compare names ignoring letter case.
//
// Every list that has had an entry appended answers a look-up of the
// empty name with an empty value (the tail record of the original
// lists); the platform lists do not.
//
// The handlers and the module settings are indexed by name as they are
// filed, so that filing a configuration costs in proportion to its size:
// every entry of a handler's section looks its handler up, and every
// request looks up a few of its handler's settings.
#pragma once

#include "base/build_info.h"
#include "base/ip_address.h"
#include "base/outcome.h"
#include "config/name_index.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What one request may cost, each with its [behavior] setting, held
// within its bounds where it is read.
// RequestTimeout: request line and headers, from the process start; as
// short as a proxy's wait for a request head, since a slow client holds a
// process of the super-server's pool meanwhile.
constexpr int default_request_timeout_seconds = 10;
constexpr int max_request_timeout_seconds = 300;
constexpr int default_body_timeout_seconds = 60; // BodyTimeout: the body, from the end of the headers
constexpr int max_body_timeout_seconds = 3600;
constexpr int default_send_timeout_seconds = 60; // SendTimeout: a write of the answer without progress
constexpr int max_send_timeout_seconds = 3600;
constexpr int default_answer_timeout_seconds = 3600; // AnswerTimeout: the whole answer, from its first byte
constexpr int max_answer_timeout_seconds = 86400;
// KeepAliveRequests: the most requests answered on one connection.
constexpr int default_keep_alive_requests = 100;
constexpr int max_keep_alive_requests = 100000;
// KeepAliveTimeout: the wait for the next request on a kept connection,
// which holds one process of the super-server's pool meanwhile.
constexpr int default_keep_alive_timeout_seconds = 5;
constexpr int max_keep_alive_timeout_seconds = 300;
constexpr int default_max_header_lines = 100; // MaxHeaderLines
constexpr int max_max_header_lines = 10000;
constexpr int default_max_header_bytes = 64 * 1024; // MaxHeaderBytes: line ends included
constexpr int max_max_header_bytes = 1024 * 1024;
constexpr size_t max_trusted_proxies = 64;   // TrustedProxies: entries read
constexpr size_t max_dashboard_clients = 64; // DashboardClients: entries read

// Longest kept names and values; longer ones are cut where they are filed.
constexpr size_t max_setting_bytes = 1023; // keys, values, sections
constexpr size_t max_handler_bytes = 31;   // a handler's name; also DefaultHandler
constexpr size_t max_module_name_bytes = 63;
constexpr size_t max_default_resource_bytes = 63;
constexpr size_t max_extension_bytes = 15;
constexpr size_t max_mime_type_bytes = 31;
constexpr size_t max_content_pattern_bytes = 23;
constexpr size_t max_class_word_bytes = 7;
constexpr size_t max_platform_name_bytes = 31;
constexpr size_t max_platform_description_bytes = 63;
constexpr size_t max_platform_key_bytes = 31;
constexpr size_t max_path_bytes = 511; // the -b, -c and -l paths

struct HandlerMapping {
    std::string handler;
    std::string module;
};
struct MimeMapping {
    std::string extension;
    std::string mime_type;
};
struct ContentTypeClass {
    std::string pattern; // a trailing "*" matches any rest
    std::string class_word;
};
struct ModuleSetting {
    std::string section;
    std::string key;
    std::string value;
};
// A key of a handler's section that no module of the handler reads.
struct UnknownSetting {
    std::string section;
    std::string key;
    std::string module;
};
// "unknown setting "<key>" in section [<section>]: module <module> does
// not read it", as the log and the dashboard show it.
std::string unknown_setting_text(const UnknownSetting &unknown);
// Whether the handlers of `module` read `key` in their sections.
using KnownSetting = bool (*)(std::string_view module, std::string_view key);
// The most unknown settings kept for the dashboard; every one is logged.
constexpr size_t max_unknown_settings = 32;

struct PlatformChoice {
    std::string name;
    std::string description;
};
struct PlatformDefault {
    std::string key;
    std::string value;
};

// The access log's line: the Combined Log Format, or that followed by the
// time taken in microseconds and the request's reference.
enum class AccessLogFormat { combined, extended };

// A configuration file as the loader found it (or found it missing):
// the settings are stale once one of them is found otherwise.
struct ConfigFileStamp {
    std::string path;
    bool present = false;
    unsigned long long device = 0, inode = 0;
    long long modified_ns = 0, size = 0;
    bool operator==(const ConfigFileStamp &) const = default;
};

class Settings {
public:
    std::string log_path; // -l; empty: default_log_file of the installation
    std::string config_path = std::string(default_install_path) + "/cx_voduzo.conf";
    std::string install_path = default_install_path;
    // AccessLog: empty for no access log; a relative path is taken in the
    // installation directory.
    std::string access_log_path;
    AccessLogFormat access_log_format = AccessLogFormat::combined; // AccessLogFormat
    std::string default_handler;
    std::string default_resource;
    int debug = 0;
    int request_timeout = default_request_timeout_seconds;
    int body_timeout = default_body_timeout_seconds;
    int send_timeout = default_send_timeout_seconds;
    int answer_timeout = default_answer_timeout_seconds;
    int max_header_lines = default_max_header_lines;
    // KeepAlive: off unless set, so a configuration without it answers
    // one request per connection.
    bool keep_alive = false;
    int keep_alive_requests = default_keep_alive_requests;
    int keep_alive_timeout = default_keep_alive_timeout_seconds;
    int max_header_bytes = default_max_header_bytes;
    // TrustedProxies: the peers whose X-Forwarded-For names the client.
    std::vector<AddressBlock> trusted_proxies;
    // DashboardClients: the clients the dashboard answers; absent, every
    // client. A setting without one valid entry leaves none.
    std::optional<std::vector<AddressBlock>> dashboard_clients;
    // The files the loader read or looked for, in order.
    std::vector<ConfigFileStamp> config_files;

    // Set, apply_entry records every key of a handler's section that the
    // handler's module does not read (the file is accepted all the same).
    KnownSetting known_setting = nullptr;

    // "sub_path" under the installation directory, one "/" between.
    std::string install_file(std::string_view sub_path) const;

    // Files one `key = value` entry of `section` (upper case); fails with
    // "Undefined module/section: <section>" for a section that is neither
    // reserved nor a handler's. A key that known_setting denies is filed
    // and counted in unknown_setting_count() (kept up to max_unknown_settings).
    Outcome apply_entry(std::string_view key, std::string_view value, std::string_view section);

    void add_handler(std::string_view name, std::string_view module);
    void add_mime_type(std::string_view extension, std::string_view type);
    void add_content_type_class(std::string_view pattern, std::string_view class_word);
    void add_module_setting(std::string_view section, std::string_view key, std::string_view value);
    void add_platform_choice(std::string_view name, std::string_view description);
    void add_platform_default(std::string_view key, std::string_view value);
    void clear_platform_defaults();

    std::optional<std::string> handler_module(std::string_view handler) const;
    std::optional<std::string> mime_type(std::string_view extension) const;
    std::optional<std::string> module_setting(std::string_view section, std::string_view key) const;
    std::optional<std::string> platform_default(std::string_view key) const;
    // The class word of the first pattern that the content type (up to
    // its first space or ";") matches.
    std::optional<std::string> content_type_class(std::string_view content_type) const;

    const std::vector<HandlerMapping> &handlers() const { return handlers_; }
    // The handlers' names in file order as the configuration wrote them:
    // cut to max_setting_bytes only, where the records keep max_handler_bytes.
    const std::vector<std::string> &handler_names() const { return handler_names_; }
    const std::vector<MimeMapping> &mime_types() const { return mime_types_; }
    const std::vector<ContentTypeClass> &content_type_classes() const { return content_types_; }
    const std::vector<ModuleSetting> &module_settings() const { return module_settings_; }
    // Where in module_settings() the settings of `section` are, in filing
    // order.
    std::vector<size_t> section_positions(std::string_view section) const;
    const std::vector<PlatformChoice> &platform_choices() const { return platform_choices_; }
    const std::vector<PlatformDefault> &platform_defaults() const { return platform_defaults_; }
    const std::vector<UnknownSetting> &unknown_settings() const { return unknown_settings_; }
    size_t unknown_setting_count() const { return unknown_setting_count_; }

private:
    void set_behavior(std::string_view key, std::string_view value);
    void check_known(const HandlerMapping &handler, std::string_view section, std::string_view key);
    const HandlerMapping *find_handler(std::string_view handler) const;
    size_t first_in_section(std::string_view section) const; // NameIndex::none: no setting

    std::vector<HandlerMapping> handlers_;
    std::vector<std::string> handler_names_;
    std::vector<MimeMapping> mime_types_;
    std::vector<ContentTypeClass> content_types_;
    std::vector<ModuleSetting> module_settings_;
    std::vector<PlatformChoice> platform_choices_;
    std::vector<PlatformDefault> platform_defaults_;
    std::vector<UnknownSetting> unknown_settings_;
    size_t unknown_setting_count_ = 0;
    NameIndex handler_index_; // by name
    NameIndex section_index_; // module settings by section
    // For each module setting, the position of the next one of its
    // section (NameIndex::none for the last).
    std::vector<size_t> next_in_section_;
};
