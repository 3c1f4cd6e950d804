// SPDX-License-Identifier: Apache-2.0
// The connector's reading of a request: its handler's settings, and the
// parameter string handed to the database program. The URL's query
// string, the request's properties and chosen headers, and the body
// become one "&"-joined text.
#include "modules/connector/connector_request.h"

#include "base/log.h"
#include "base/text.h"
#include "http/peer.h"
#include "http/request_body.h"
#include "modules/module.h"
#include "modules/module_names.h"

#include <algorithm>
#include <cstdlib>
#include <new>

// A number setting is read from its first 63 bytes; the name that
// REMOTE_USER carries is cut to 63 bytes; the name of an extra header's
// pair to 1023.
constexpr size_t max_number_text_bytes = 63;
// The same 63-byte bound applies to both sources of REMOTE_USER: the trusted header is cut to it,
// and AuthUsername is read with it as its limit.
constexpr size_t max_remote_user_bytes = 63;
constexpr size_t max_pair_name_bytes = 1023;

// The handler's settings: the platform record's (read by
// read_platform_settings, which cuts texts and numbers itself) and the
// connector's own.
constexpr SettingKey trust_remote_user_key{"trustRemoteUser"};
// Only a case-insensitive prefix of trustRemoteUser and AuthType is tested, so "TRUE" or "Basic
// realm" still count, while an absent key reads as empty text and counts as off.
constexpr SettingKey auth_type_key{"AuthType"};
constexpr SettingKey auth_username_key{"AuthUsername", SettingNeed::optional, max_remote_user_bytes};
// The text is converted with atoi, so "64k" gives 64 and text without leading digits gives 0,
// which makes any announced length above zero too large.
constexpr SettingKey max_content_length_key{"maxContentLength", SettingNeed::optional, max_number_text_bytes};
// One array serves both the handler lookup and connector_setting_keys, so the keys that are
// advertised and the keys that are read stay the same list.
constexpr SettingKey connector_keys[] = {
    {"dbType"},     {"dbBinary"},      {"dbAppName"},
    {"dbHostName"}, {"dbWorkingDir"},  {"dbAcctPath"},
    {"dbUsername"}, {"dbPassword"},    {"dbVME"},
    {"dbCommand"},  {"dbRequired"},    {"dbEnvVars"},
    {"dbAccount"},  {"d3Account"},     {"maxRequest"},
    {"dbPortNum"},  {"cTypeIsStart"},  {"dbFails"},
    {"dbVarMode"},  {"dbTimeout"},     trust_remote_user_key,
    auth_type_key,  auth_username_key, max_content_length_key,
    {"cFilter"}, // read by older versions; accepted without effect
};

SettingKeys connector_setting_keys()
{
    return connector_keys;
}

Outcome read_connector_settings(const RequestContext &context, ConnectorSettings &settings)
{
    HandlerSettings values;
    // A failed read returns its outcome unchanged and leaves settings as they were.
    Outcome read = context.read_handler_settings(connector_keys, connector_module_name, values);
    if (!read.ok())
        return read;
    // platform_named is whatever read_platform_settings reports; execute turns false into the
    // missing "dbType" failure. The lambda gives it each key's optional value from this same read.
    settings.platform_named =
        read_platform_settings(settings.platform, [&values](std::string_view key) { return values.value(key); });
    settings.trust_remote_user = starts_with_nocase(values.text(trust_remote_user_key), "true");
    settings.basic_authentication = starts_with_nocase(values.text(auth_type_key), "Basic");
    settings.auth_username = values.text(auth_username_key);
    // Only an explicit maxContentLength replaces the 131072 default that ConnectorSettings starts
    // with.
    if (std::optional<std::string> length = values.value(max_content_length_key))
        settings.max_content_length = atoi(length->c_str());
    return Outcome::done();
}

// A Remote-User header is believed only where the handler says that an
// authenticating proxy sets it; anyone can send one. Behind Basic
// authentication the user is the handler's own, the only one let through.
static std::string remote_user(const Request &request, const ConnectorSettings &settings)
{
    // An absent header counts as empty, and the value is cut to 63 bytes.
    if (settings.trust_remote_user)
        return cut(request.remote_user.value_or(""), max_remote_user_bytes);
    // With neither setting, REMOTE_USER is empty, and append_when_set then leaves that pair out.
    return settings.basic_authentication ? settings.auth_username : "";
}

static void append_request_properties(const Request &request, const ConnectorSettings &settings,
                                      ParameterString &parameters)
{
    // Held in a named local because the table below stores references, and a temporary would not
    // outlive the loop.
    const std::string user = remote_user(request, settings);
    // Gives absent headers something to bind the table's references to; its empty value is then
    // skipped.
    const std::string none;
    struct {
        std::string_view name;
        const std::string &value;
    } const properties[] = {
        {"REMOTE_ADDR", request.peer_address},
        {"REMOTE_HOST", request.peer_host},
        {"REMOTE_USER", user},
        {"REQUEST_METHOD", request.method},
        {"PROTOCOL_VERSION", request.protocol},
        {"HTTP_REFERER", request.referer ? *request.referer : none},
        {"HTTP_USER_AGENT", request.user_agent ? *request.user_agent : none},
        {"HTTP_HOST", request.host ? *request.host : none},
        {"HTTP_ACCEPT", request.accept ? *request.accept : none},
        {"HTTP_COOKIE", request.cookie ? *request.cookie : none},
        {"HTTP_CONNECTION", request.connection ? *request.connection : none},
    };
    // request_property leaves "%" unencoded, so an escape such as %20 in a header reaches the
    // program as it was sent.
    for (const auto &property : properties)
        parameters.append_when_set(property.name, property.value, ValueClass::request_property);
    // The handler uses the strictest class, so a "%" in it is encoded.
    parameters.append_when_set("RUZEZAZOD_HANDLER", request.handler, ValueClass::fixed);
    parameters.append_when_set("PATH_INFO", request.path, ValueClass::request_property);
    // An absent Content-Type becomes empty and is skipped.
    parameters.append_when_set("CONTENT_TYPE", request.content_type.value_or(""), ValueClass::request_property);
}

static void append_server_values(const RequestContext &context, ParameterString &parameters)
{
    // Appended unconditionally, unlike the request properties, so these pairs are present even
    // when empty.
    parameters.append("SERVER_PORT", std::to_string(service_port()), ValueClass::fixed);
    parameters.append("INSTALL_PATH", context.settings.install_file("bin/cxvoduzo"), ValueClass::fixed);
    for (const Header &header : context.request.extra_headers) {
        // Example: "X-Forwarded-For" becomes "HTTP_X_FORWARDED_FOR".
        std::string name = upper_copy(header.name);
        std::replace(name.begin(), name.end(), '-', '_');
        // The cut is applied after the prefix is added, so "HTTP_" counts toward the 1023 bytes.
        parameters.append(cut("HTTP_" + name, max_pair_name_bytes), header.value, ValueClass::fixed);
    }
}

// Reads exactly the announced length, or what arrives before the client
// stops sending; the count read.
static size_t read_body(ClientStream &client, std::string &body)
{
    size_t got = 0;
    while (got < body.size()) {
        // A result of zero or less ends the loop. Example: 100 bytes announced, 60 sent, then the
        // client closes, so body shrinks to 60 and 60 is returned.
        long n = client.read(body.data() + got, body.size() - got);
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    body.resize(got);
    return got;
}

static void add_body(const RequestContext &context, std::string_view body, ParameterString &parameters)
{
    // Dereferenced without a check: gather_parameters returns before any body work when the
    // content type is absent.
    const std::string &type = *context.request.content_type;
    const bool form = starts_with_nocase(type, "application/x-www-form-urlencoded");
    // The raw form body joins the string as query_encoded, so "a=1&b=2" adds its own pairs next to
    // the URL's.
    if (form)
        parameters.append("", body, ValueClass::query_encoded);
    // A body whose type is classed text is also sent whole under __body__ with strict encoding, so
    // a form body classed text appears twice.
    if (equal_nocase(context.settings.content_type_class(type).value_or(""), "text")) {
        parameters.append("__body__", body, ValueClass::fixed);
        return;
    }
    if (form) // its fields reached the database: nothing is left out to warn about
        return;
    log_format("%s: request body not sent in qstring because %s not text (see content-types config setting)!",
               module_text(connector_module_name).c_str(), type.c_str());
}

static Outcome gather_request_body(RequestContext &context, ParameterString &parameters)
{
    long length = context.request.content_length;
    std::string body;
    try {
        // A length too large to allocate throws bad_alloc, which becomes a 500 rather than ending
        // the process.
        body.resize((size_t)length);
    } catch (const std::bad_alloc &) {
        return Outcome::fail(500, format_text("%s: out of memory allocating %li bytes for body data.",
                                              module_text(connector_module_name).c_str(), length + 1));
    }
    log_debug_format("%s: ready to gather %li bytes of body data.", module_text(connector_module_name).c_str(), length);
    long got = (long)read_body(context.client, body);
    if (got == length)
        log_debug_format("%s: succesfully gathered %li bytes from client.", module_text(connector_module_name).c_str(),
                         got);
    add_body(context, body, parameters);
    // Whatever arrived has already been added to the parameters before the short read is reported.
    if (got < length)
        return Outcome::fail(
            500, format_text("%s: failed to read all body data! Requested %li but received %li from client.",
                             module_text(connector_module_name).c_str(), length, got));
    return Outcome::done();
}

// A chunked body has no length to check first: the limit holds as it is
// decoded.
static Outcome gather_chunked_body(RequestContext &context, const ConnectorSettings &settings,
                                   ParameterString &parameters)
{
    std::string body;
    // The decoder is given the limit and enforces it while decoding. A malformed body is the
    // client's error (400), while a body that ends early is a 500.
    switch (read_chunked_body(context.client, (size_t)settings.max_content_length, body)) {
    case ChunkedRead::complete: break;
    case ChunkedRead::too_large:
        return Outcome::fail(413, format_text("Request body exceeds maximum length %i (maxContentLength).",
                                              settings.max_content_length));
    case ChunkedRead::malformed: return Outcome::fail(400, "Malformed chunked request body.");
    case ChunkedRead::incomplete:
        return Outcome::fail(500, format_text("%s: failed to read all body data! The chunked body ended early.",
                                              module_text(connector_module_name).c_str()));
    }
    add_body(context, body, parameters);
    return Outcome::done();
}

Outcome gather_parameters(RequestContext &context, const ConnectorSettings &settings, ParameterString &parameters)
{
    const Request &request = context.request;
    // Added first and as query_encoded, so its "&", "=", "+" and "%" stay as in the URL and its
    // pairs split exactly as the client wrote them.
    if (!request.query_string.empty())
        parameters.append("", request.query_string, ValueClass::query_encoded);
    parameters.append("RUZEZAZOD_MODULE", connector_module_name, ValueClass::fixed);
    append_request_properties(request, settings, parameters);
    append_server_values(context, parameters);
    // Without a body or a content type, only the pairs above are sent, and nothing is read from
    // the client.
    if (!request.has_body() || !request.content_type)
        return Outcome::done();
    // Tested before the length check, because a chunked request has no announced length to
    // compare.
    if (request.chunked)
        return gather_chunked_body(context, settings, parameters);
    // Refused before anything is allocated or read. Example: with the default of 131072, an
    // announced 200000 gives 413.
    if (request.content_length > settings.max_content_length)
        return Outcome::fail(413, format_text("Request content length %i exceeds maximum length %i (maxContentLength).",
                                              request.content_length, settings.max_content_length));
    return gather_request_body(context, parameters);
}
