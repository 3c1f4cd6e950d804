// SPDX-License-Identifier: Apache-2.0
// Reading the request from the environment that cxlocaldb builds.
#include "demo_request.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <strings.h>

static std::string environment(const char *name)
{
    const char *value = getenv(name);
    return value == nullptr ? "" : value;
}

std::string request_field(const char *name)
{
    return environment(("CX_PARAM_" + std::string(name)).c_str());
}

std::string request_method()
{
    return environment("REQUEST_METHOD");
}

bool request_complete()
{
    return getenv("CX_PARAMS") != nullptr;
}

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
        return (c | 0x20) - 'a' + 10;
    return -1;
}

static std::string url_decoded(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
            out += (char)(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

// The Origin header as the server passed it: the first HTTP_ORIGIN pair
// after the server's RUZEZAZOD_MODULE pair (of which there is only one).
// The URL's query comes before that pair, and a form's fields come after
// the header's pair, so a client's field of that name is taken only when
// no Origin was sent; then it can only refuse the client's own form.
static std::optional<std::string> origin_header()
{
    const std::string parameters = environment("CX_PARAMS");
    bool servers_pairs = false;
    for (size_t start = 0; start <= parameters.size();) {
        size_t end = parameters.find('&', start);
        if (end == std::string::npos)
            end = parameters.size();
        std::string pair = parameters.substr(start, end - start);
        start = end + 1;
        if (pair.rfind("RUZEZAZOD_MODULE=", 0) == 0)
            servers_pairs = true;
        else if (servers_pairs && pair.rfind("HTTP_ORIGIN=", 0) == 0)
            return url_decoded(pair.substr(pair.find('=') + 1));
    }
    return std::nullopt;
}

static std::optional<std::string> header(const char *variable)
{
    const char *value = getenv(variable);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// The host that an Origin or Referer value names: its text between "://"
// and the path.
static std::string url_authority(const std::string &url)
{
    size_t start = url.find("://");
    if (start == std::string::npos)
        return "";
    std::string rest = url.substr(start + 3);
    return rest.substr(0, rest.find_first_of("/?#"));
}

static bool names_own_host(const std::optional<std::string> &value, const std::optional<std::string> &host)
{
    if (!value)
        return true;
    return host && !host->empty() && strcasecmp(url_authority(*value).c_str(), host->c_str()) == 0;
}

// A header value made fit for one line of the log.
static std::string log_text(std::string text)
{
    for (char &c : text)
        if ((unsigned char)c < 0x20 || c == 0x7f)
            c = ' ';
    return text;
}

bool sent_from_own_site()
{
    std::optional<std::string> origin = origin_header(), referer = header("HTTP_REFERER"), host = header("HTTP_HOST");
    if (names_own_host(origin, host) && names_own_host(referer, host))
        return true;
    fprintf(stderr, "cxdemo Refused a form sent from another site (Origin \"%s\", Referer \"%s\", Host \"%s\")\n",
            log_text(origin.value_or("")).c_str(), log_text(referer.value_or("")).c_str(),
            log_text(host.value_or("")).c_str());
    return false;
}

std::string handler_path()
{
    std::string handler = environment("RUZEZAZOD_HANDLER");
    return "/" + (handler.empty() ? std::string("demo") : handler) + "/";
}

// The program runs as <account>/programs/<handler>/<program>: the
// directory's own name (whatever letter case the request used) keeps one
// database per installed application.
std::string data_directory(const std::string &program_path)
{
    std::string account = environment("CX_ACCOUNT");
    if (account.empty())
        account = ".";
    size_t end = program_path.rfind('/');
    std::string handler;
    if (end == std::string::npos) {
        handler = environment("CX_PROGRAM");
        handler = handler.substr(0, handler.find('/'));
    } else {
        std::string directory = program_path.substr(0, end);
        handler = directory.substr(directory.rfind('/') + 1);
    }
    return account + "/data/" + handler;
}
