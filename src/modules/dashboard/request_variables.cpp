// SPDX-License-Identifier: Apache-2.0
// The dashboard's request variables: the query string and the form body
// decoded into name/value records, and the check that a form may change
// the server.
#include "modules/dashboard/request_variables.h"

#include "base/log.h"
#include "base/text.h"
#include "http/client_stream.h"
#include "http/request_body.h"
#include "modules/module.h"
#include "modules/module_names.h"

#include <cctype>

// A larger body is refused before anything of it is read.
constexpr int max_form_body_bytes = 64 * 1024;
// How long the body may pause before the form is taken as incomplete.
constexpr int form_body_wait_ms = 30000;

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = (char)tolower((unsigned char)c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// "%" and the (up to) two characters after it are one byte: the hex
// digits before the first other character. With no digit at all the byte
// is 0, which ends the text. A "+" is a blank in a form body only.
static std::string url_decode(std::string_view text, VariableSource source)
{
    std::string out;
    for (size_t at = 0; at < text.size(); at++) {
        char c = text[at];
        if (c == '%') {
            int value = 0;
            bool digits = true;
            for (int taken = 0; taken < 2 && at + 1 < text.size(); taken++) {
                int digit = hex_digit(text[++at]);
                digits = digits && digit >= 0;
                if (digits)
                    value = value * 16 + digit;
            }
            c = (char)value;
            if (c == '\0')
                break;
        } else if (c == '+' && source == VariableSource::form_body) {
            c = ' ';
        }
        out += c;
    }
    return out;
}

// Each piece between "&"s is a variable: the name before its first "=",
// the value up to its second "=". An empty piece of a body names nothing.
void RequestVariables::add_pieces(std::string_view text, VariableSource source)
{
    for (;;) {
        size_t amp = text.find('&');
        std::string_view piece = text.substr(0, amp);
        if (!(source == VariableSource::form_body && piece.empty())) {
            piece = up_to_nul(piece.substr(0, max_variable_piece_bytes));
            variables_.push_back(
                {url_decode(field_view(piece, '=', 1), source), url_decode(field_view(piece, '=', 2), source), source});
        }
        if (amp == std::string_view::npos)
            return;
        text.remove_prefix(amp + 1);
    }
}

void RequestVariables::add_query(std::string_view query)
{
    add_pieces(up_to_nul(query), VariableSource::query_string);
}

void RequestVariables::add_form_body(std::string_view body)
{
    add_pieces(body, VariableSource::form_body);
}

std::optional<std::string> RequestVariables::query_value(std::string_view name) const
{
    for (const Variable &variable : variables_)
        if (equal_nocase(variable.name, name))
            return variable.value;
    return std::nullopt;
}

std::optional<std::string> RequestVariables::form_value(std::string_view name) const
{
    if (form_accepted_)
        for (const Variable &variable : variables_)
            if (variable.source == VariableSource::form_body && equal_nocase(variable.name, name))
                return variable.value;
    return std::nullopt;
}

// --- the form body ---------------------------------------------------------------------

// The host that an Origin or Referer value names: its text between "://"
// and the path.
static std::string_view url_authority(std::string_view url)
{
    size_t start = url.find("://");
    if (start == std::string_view::npos)
        return {};
    url.remove_prefix(start + 3);
    return url.substr(0, url.find_first_of("/?#"));
}

static bool names_own_host(const std::optional<std::string> &header, const std::optional<std::string> &host)
{
    if (!header)
        return true;
    return host && !host->empty() && equal_nocase(url_authority(*header), *host);
}

static bool same_origin(const Request &request)
{
    if (names_own_host(request.origin, request.host) && names_own_host(request.referer, request.host))
        return true;
    log_format("%s Refused a form sent from another site (Origin \"%s\", Referer \"%s\", Host \"%s\")",
               module_text(dashboard_module_name).c_str(), request.origin.value_or("").c_str(),
               request.referer.value_or("").c_str(), request.host.value_or("").c_str());
    return false;
}

// The whole body, or none when the client stopped sending before its end.
static std::optional<std::string> read_body(ClientStream &client, size_t length)
{
    std::string body(length, '\0');
    size_t got = 0;
    while (got < body.size() && client.input_ready(form_body_wait_ms)) {
        long n = client.read(body.data() + got, body.size() - got);
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    if (got == body.size())
        return body;
    log_format("%s Incomplete form ignored: %zu of %zu bytes arrived", module_text(dashboard_module_name).c_str(), got,
               body.size());
    return std::nullopt;
}

static void accept_form_from(const Request &request, RequestVariables &variables, const std::string &body)
{
    variables.add_form_body(body);
    if (same_origin(request))
        variables.accept_form();
}

static Outcome read_chunked_form(RequestContext &context, RequestVariables &variables)
{
    std::string body;
    switch (read_chunked_body(context.client, (size_t)max_form_body_bytes, body)) {
    case ChunkedRead::complete: accept_form_from(context.request, variables, body); return Outcome::done();
    case ChunkedRead::too_large:
        return Outcome::fail(413, format_text("%s Request body refused: forms are limited to %i bytes",
                                              module_text(dashboard_module_name).c_str(), max_form_body_bytes));
    case ChunkedRead::malformed: return Outcome::fail(400, "Malformed chunked request body.");
    case ChunkedRead::incomplete: break;
    }
    log_format("%s Incomplete form ignored: the chunked body ended early", module_text(dashboard_module_name).c_str());
    return Outcome::done();
}

// The form fields of a POST body. Only a complete form-encoded body from
// this server's own pages may change anything.
static Outcome read_form_body(RequestContext &context, RequestVariables &variables)
{
    const Request &request = context.request;
    if (request.method != "POST" || !request.has_body())
        return Outcome::done();
    if (request.chunked)
        return read_chunked_form(context, variables);
    if (request.content_length > max_form_body_bytes)
        return Outcome::fail(413, format_text("%s Request body of %i bytes refused: forms are limited to %i bytes",
                                              module_text(dashboard_module_name).c_str(), request.content_length,
                                              max_form_body_bytes));
    if (!starts_with_nocase(request.content_type.value_or(""), "application/x-www-form-urlencoded"))
        return Outcome::done();
    std::optional<std::string> body = read_body(context.client, (size_t)request.content_length);
    if (body)
        accept_form_from(request, variables, *body);
    return Outcome::done();
}

Outcome read_request_variables(RequestContext &context, RequestVariables &variables)
{
    variables.add_query(context.request.query_string);
    return read_form_body(context, variables);
}
