// SPDX-License-Identifier: Apache-2.0
// Fuzzes the request reader: the request line and the header block as a
// client sends them, the handler they name, then Basic authentication
// against a handler that asks for it. Oracles: a request is let in only
// with the exact credentials of the handler, and a header block is read
// only when its body's end is clear (not both Transfer-Encoding and
// Content-Length, no folded line, no blank before a colon).
#include "base/text.h"
#include "fuzz_support.h"
#include "http/auth.h"
#include "modules/module.h"
#include "request_scope.h"
#include "server/handler.h"

#include <crypt.h>
#include <string_view>
#include <strings.h>
#include <vector>

static const char user[] = "admin";
static const char password[] = "s3cret";
static std::string password_hash;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quiet_process();
    // The fewest rounds SHA-256 crypt allows: a hash costs little per run.
    struct crypt_data work = {};
    const char *hashed = crypt_r(password, "$5$rounds=1000$fuzzsalt", &work);
    if (hashed == nullptr || hashed[0] != '$')
        abort();
    password_hash = hashed;
    return 0;
}

// Standard Base64 of what the client offered, trailing "=" ignored;
// false when it is not Base64.
static bool decode(const char *text, std::string &out)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    unsigned value = 0;
    int bits = 0;
    size_t length = strlen(text);
    while (length > 0 && text[length - 1] == '=')
        length--;
    for (size_t i = 0; i < length; i++) {
        const char *at = strchr(alphabet, text[i]);
        if (text[i] == '\0' || at == nullptr)
            return false;
        value = (value << 6) | (unsigned)(at - alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += (char)((value >> bits) & 0xff);
        }
    }
    return true;
}

static Settings configured(bool hashed)
{
    Settings settings = fuzz::fresh_settings(fuzz::scratch_directory());
    settings.add_handler("h", "mod_static");
    settings.add_module_setting("H", "AuthType", "Basic");
    settings.add_module_setting("H", "AuthUsername", user);
    settings.add_module_setting("H", "AuthPassword", hashed ? password_hash : password);
    settings.add_module_setting("H", "extraHeaders", "X-One, Origin ,X-Two");
    return settings;
}

static void check_access(RequestContext &context)
{
    const Request &request = context.request;
    if (!check_credentials(context).ok() || !equal_nocase(request.handler, "h"))
        return;
    const char *offered = request.authorization.c_str();
    std::string pair;
    if (strncasecmp(offered, "Basic ", 6) != 0 || !decode(offered + 6, pair) ||
        pair != std::string(user) + ":" + password) {
        fprintf(stderr, "let in with Authorization \"%s\"\n", offered);
        abort();
    }
}

// The header block as sent: the lines after the request line, up to the
// first empty one.
static std::vector<std::string> header_lines(std::string_view input)
{
    std::vector<std::string> lines;
    size_t start = input.find('\n');
    while (start != std::string_view::npos) {
        size_t end = input.find('\n', start + 1);
        std::string line(input.substr(start + 1, end == std::string_view::npos ? end : end - start - 1));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || end == std::string_view::npos)
            break;
        lines.push_back(line.substr(0, line.find('\0')));
        start = end;
    }
    return lines;
}

static bool starts_with_name(const std::string &line, const char *name)
{
    return strncasecmp(line.c_str(), name, strlen(name)) == 0 && line[strlen(name)] == ':';
}

static void check_framing(std::string_view input)
{
    bool length = false, coding = false;
    for (const std::string &line : header_lines(input)) {
        size_t colon = line.find(':');
        if (line[0] == ' ' || line[0] == '\t' ||
            (colon != std::string::npos && colon > 0 && (line[colon - 1] == ' ' || line[colon - 1] == '\t'))) {
            fprintf(stderr, "read a header block with the line \"%s\"\n", line.c_str());
            abort();
        }
        length = length || starts_with_name(line, "Content-Length");
        coding = coding || starts_with_name(line, "Transfer-Encoding");
    }
    if (length && coding) {
        fprintf(stderr, "read a header block with Transfer-Encoding and Content-Length\n");
        abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ProcessLogOracle log_oracle;
    if (size < 1)
        return 0;
    Settings settings = configured((data[0] & 7) == 0);
    int input = fuzz::memory_descriptor(data + 1, size - 1);
    ClientStream client(input, 1);
    RequestScope scope(settings, client);
    Request &request = scope.request;
    if (read_request_line(client, request).ok()) {
        derive_handler_and_resource(settings, request);
        if (read_request_headers(client, request, header_limits(settings),
                                 extra_header_names(settings, request.handler))
                .ok()) {
            check_framing(std::string_view((const char *)data + 1, size - 1));
            check_access(scope.context);
        }
    }
    close(input);
    return 0;
}
