// SPDX-License-Identifier: Apache-2.0
// Fuzzes the dashboard's request variables and page building: a query
// string and a form body (percent-encoded or raw fields, a tab chosen)
// through the module's init and execute, with the page captured. The
// form always comes from a foreign Origin, so no run changes a file or
// starts a command. Oracle: markup in a value never reaches the page
// unescaped: "<x-fuzz>" set into values never appears in the answer.
#include "base/log.h"
#include "config/settings.h"
#include "fuzz_support.h"
#include "http/client_stream.h"
#include "http/request.h"
#include "modules/dashboard/dashboard_module.h"
#include "modules/dashboard/request_variables.h"
#include "modules/dashboard/tab_page.h"
#include "request_scope.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static const std::string markup = "<x-fuzz>";
static std::string install;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    set_log_path(fuzz::process_log_path());
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/cx-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        abort();
    // Removed at exit; the name outlives every destructor that runs then.
    static const std::string *scratch = new std::string(pattern);
    atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(*scratch, ignored);
    });
    install = pattern + "/install";
    mkdir(install.c_str(), 0700);
    mkdir((install + "/config").c_str(), 0700);
    return 0;
}

static std::string percent_encoded(const std::string &text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c)) {
            out += (char)c;
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

static std::string fields(FuzzedDataProvider &input)
{
    static const char *const names[] = {"tab", "package", "dbtype", "feature", "submit_form", "pass1", "pass2", ""};
    static const char *const tabs[] = {"status", "security", "docs", "database", "apps"};
    std::string text;
    int count = input.ConsumeIntegralInRange(0, 8);
    for (int n = 0; n < count; n++) {
        std::string name = input.ConsumeBool() ? names[input.ConsumeIntegralInRange<size_t>(0, std::size(names) - 1)]
                                               : input.ConsumeRandomLengthString(16);
        std::string value = name == "tab" && input.ConsumeBool()
                                ? tabs[input.ConsumeIntegralInRange<size_t>(0, std::size(tabs) - 1)]
                                : input.ConsumeRandomLengthString(200);
        if (input.ConsumeBool())
            value.insert(input.ConsumeIntegralInRange<size_t>(0, value.size()), markup);
        if (!text.empty())
            text += '&';
        text += name + "=" + (input.ConsumeBool() ? percent_encoded(value) : value);
    }
    return text;
}

// An in-memory file holding `data`, positioned at its start. Regular file
// contents poll as ready at once, so no read waits.
static int memory_file(const std::string &data)
{
    int descriptor = memfd_create("cx-fuzz", MFD_CLOEXEC);
    if (descriptor < 0 || write(descriptor, data.data(), data.size()) != (ssize_t)data.size())
        abort();
    lseek(descriptor, 0, SEEK_SET);
    return descriptor;
}

static std::string file_text(int descriptor)
{
    off_t size = lseek(descriptor, 0, SEEK_END);
    std::string out(size > 0 ? (size_t)size : 0, '\0');
    if (!out.empty() && pread(descriptor, out.data(), out.size(), 0) != (ssize_t)out.size())
        abort();
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ProcessLogOracle log_oracle;
    FuzzedDataProvider input(data, size);
    Settings settings;
    settings.install_path = install;
    settings.add_handler("config", "mod_config");
    Request request;
    request.handler = "config";
    request.method = input.ConsumeBool() ? "POST" : "GET";
    request.query_string = fields(input).substr(0, max_uri_bytes);
    std::string body = fields(input) + input.ConsumeRemainingBytesAsString();
    request.content_length = (int)body.size();
    request.content_type = "application/x-www-form-urlencoded";
    request.origin = "http://elsewhere.invalid";

    int body_file = memory_file(body);
    int page_file = memory_file("");
    {
        ClientStream client(body_file, page_file);
        RequestScope scope(settings, client);
        scope.request = request;
        std::unique_ptr<Module> module = make_dashboard_module();
        if (module->init(scope.context).ok())
            module->execute(scope.context);
    }
    std::string page = file_text(page_file);
    close(body_file);
    close(page_file);
    size_t at = page.find(markup);
    if (at != std::string::npos) {
        fprintf(stderr, "unescaped markup at offset %zu of the page:\n%s\n", at,
                page.substr(at > 300 ? at - 300 : 0, 600).c_str());
        abort();
    }
    return 0;
}
