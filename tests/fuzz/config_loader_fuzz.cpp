// SPDX-License-Identifier: Apache-2.0
// Fuzzes the configuration loader: the input is two files (split at the
// first NUL byte), "main.conf" and "second.conf", in an installation
// directory where each may include itself or the other by either
// directive (%include_file main.conf, %include_config second.conf). The
// loaded lists are then looked up the way a request does, and every
// record must keep to its cut lengths.
#include "config/config_loader.h"
#include "fuzz_support.h"

#include <sys/stat.h>

static std::string install;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quiet_process();
    install = fuzz::scratch_directory() + "/install";
    mkdir(install.c_str(), 0700);
    mkdir((install + "/config").c_str(), 0700);
    return 0;
}

static void check_cut_lengths(const Settings &settings)
{
    bool kept = settings.default_handler.size() <= max_handler_bytes &&
                settings.default_resource.size() <= max_default_resource_bytes;
    for (const std::string &name : settings.handler_names())
        kept = kept && name.size() <= max_setting_bytes;
    for (const HandlerMapping &record : settings.handlers())
        kept = kept && record.handler.size() <= max_handler_bytes && record.module.size() <= max_module_name_bytes;
    for (const ModuleSetting &record : settings.module_settings())
        kept = kept && record.section.size() <= max_setting_bytes && record.key.size() <= max_setting_bytes &&
               record.value.size() <= max_setting_bytes && !record.key.empty();
    if (!kept)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ProcessLogOracle log_oracle;
    std::string text((const char *)data, size);
    size_t split = text.find('\0');
    std::string main_text = text.substr(0, split);
    std::string second_text = split == std::string::npos ? "" : text.substr(split + 1);

    Settings settings = fuzz::fresh_settings(install);
    std::string main_path = install + "/main.conf";
    fuzz::write_file(main_path, main_text);
    fuzz::write_file(install + "/second.conf", second_text);
    fuzz::write_file(install + "/config/main.conf", main_text);
    fuzz::write_file(install + "/config/second.conf", second_text);

    load_config(settings, main_path);

    settings.handler_module("config");
    settings.handler_module("");
    settings.mime_type("html");
    settings.module_setting("dbc", "dbType");
    settings.module_setting("", "");
    settings.platform_default("dbBinary");
    settings.content_type_class("text/html; charset=UTF-8");
    check_cut_lengths(settings);
    return 0;
}
