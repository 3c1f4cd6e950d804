// Fuzzes the dashboard's request variables and page building: a query
// string and a form body (percent-encoded or raw fields, a tab chosen)
// through config_init and config_execute, with the page captured. The
// form always comes from a foreign Origin, so no run changes a file or
// starts a command. Oracle: markup in a value never reaches the page
// unescaped: "<x-fuzz>" set into values never appears in the answer.
#include "fuzz_support.h"
#include "modules/dashboard/mod_config.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>

static const std::string markup = "<x-fuzz>";
static std::string install;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quiet_process();
    install = fuzz::scratch_directory() + "/install";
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    fuzz::fresh_records(install.c_str());
    add_handler("config", "mod_config");
    RequestInfo &r = request_info;
    copy_bounded(r.handler, "config", sizeof r.handler);
    bool post = input.ConsumeBool();
    copy_bounded(r.method, post ? "POST" : "GET", sizeof r.method);
    std::string query = fields(input);
    r.query_capacity = 2048;
    r.query_string = (char *)calloc(r.query_capacity, 1);
    copy_bounded(r.query_string, query.c_str(), r.query_capacity);
    std::string body = fields(input) + input.ConsumeRemainingBytesAsString();
    r.content_length = (int)body.size();
    r.content_type.present = true;
    copy_bounded(r.content_type.value, "application/x-www-form-urlencoded", sizeof r.content_type.value);
    r.origin.present = true;
    copy_bounded(r.origin.value, "http://elsewhere.invalid", sizeof r.origin.value);

    fuzz::StandardInput body_input(body.data(), body.size());
    fuzz::CapturedOutput client;
    if (config_init())
        config_execute();
    std::string page = client.text();
    size_t at = page.find(markup);
    if (at != std::string::npos) {
        fprintf(stderr, "unescaped markup at offset %zu of the page:\n%s\n", at,
                page.substr(at > 300 ? at - 300 : 0, 600).c_str());
        abort();
    }
    return 0;
}
