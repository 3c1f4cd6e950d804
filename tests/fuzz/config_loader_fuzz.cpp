// Fuzzes the configuration loader: the input is two files (split at the
// first NUL byte), "main.conf" and "second.conf", in an installation
// directory where each may include itself or the other by either
// directive (%include_file main.conf, %include_config second.conf). The
// loaded lists are then looked up the way a request does.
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    size_t split = text.find('\0');
    std::string main_text = text.substr(0, split);
    std::string second_text = split == std::string::npos ? "" : text.substr(split + 1);

    fuzz::fresh_records(install.c_str());
    std::string main_path = install + "/main.conf";
    fuzz::write_file(main_path, main_text);
    fuzz::write_file(install + "/second.conf", second_text);
    fuzz::write_file(install + "/config/main.conf", main_text);
    fuzz::write_file(install + "/config/second.conf", second_text);

    load_config(main_path.c_str());

    char out[1024];
    get_handler_module("config", out, sizeof out);
    get_handler_module("", out, sizeof out);
    get_mime_type("html", out, sizeof out);
    get_module_setting("dbc", "dbType", out, sizeof out);
    get_module_setting("", "", out, sizeof out);
    get_platform_default("dbBinary", out, sizeof out);
    classify_content_type("text/html; charset=UTF-8", out, sizeof out);
    char options[4096];
    build_platform_options("LOCAL", options, sizeof options);
    build_platform_options("", options, sizeof options);
    return 0;
}
