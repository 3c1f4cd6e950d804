// The dashboard module's routines: the request's variables (query string
// and form body), the check that a form may change the server, and the
// choice of the tab that answers.
#include "modules/dashboard/mod_config.h"

#include "http/client_input.h"
#include "base/log.h"
#include "http/request.h"
#include "http/response.h"
#include "config/server_config.h"
#include "base/string_helpers.h"
#include "modules/dashboard/swap_tags.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct QueryVar {
    std::string name;
    std::string value;
    bool from_body;
};

} // namespace

static std::vector<QueryVar> query_vars;
static bool form_accepted = false; // the body is a form this server's pages sent

// A larger body is refused before anything of it is read.
static const int max_form_body = 64 * 1024;

void add_query_var(const char *name, const char *value)
{
    if (name == nullptr || value == nullptr)
        return;
    query_vars.push_back({std::string(name, strnlen(name, 1023)), std::string(value, strnlen(value, 1023)), false});
}

static int copy_var(const QueryVar *var, char *buffer, int size)
{
    if (var == nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    copy_bounded(buffer, var->value.c_str(), size);
    return 1;
}

int get_query_var(const char *name, char *buffer, int size)
{
    if (name == nullptr || buffer == nullptr || size < 1)
        return 0;
    for (const QueryVar &var : query_vars)
        if (equal_nocase(var.name.c_str(), name))
            return copy_var(&var, buffer, size);
    return copy_var(nullptr, buffer, size);
}

int get_form_var(const char *name, char *buffer, int size)
{
    if (name == nullptr || buffer == nullptr || size < 1)
        return 0;
    if (form_accepted)
        for (const QueryVar &var : query_vars)
            if (var.from_body && equal_nocase(var.name.c_str(), name))
                return copy_var(&var, buffer, size);
    return copy_var(nullptr, buffer, size);
}

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = (char)tolower((unsigned char)c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// "%" and the (up to) two characters after it are one byte: the hex
// digits before the first other character. With no digit at all the byte
// is 0, which ends the text.
void url_decode(const char *text, char *out, int capacity, bool plus_is_blank)
{
    if (out == nullptr || capacity < 1)
        return;
    int used = 0;
    for (const char *p = text ? text : ""; *p && used < capacity - 1; p++) {
        char c = *p;
        if (c == '%') {
            int value = 0, taken = 0;
            bool digits = true;
            while (taken < 2 && p[1] != '\0') {
                int digit = hex_digit(p[1]);
                digits = digits && digit >= 0;
                if (digits)
                    value = value * 16 + digit;
                p++;
                taken++;
            }
            c = (char)value;
            if (c == '\0')
                break;
        } else if (c == '+' && plus_is_blank) {
            c = ' ';
        }
        out[used++] = c;
    }
    out[used] = '\0';
}

// One piece of a query string or body: the name before its first "=",
// the value up to its second "=".
static void add_piece(const char *piece, size_t length, bool from_body)
{
    char text[1024], name[1024], value[1024], decoded_name[1024], decoded_value[1024];
    size_t n = length < sizeof text - 1 ? length : sizeof text - 1;
    memcpy(text, piece, n);
    text[n] = '\0';
    get_field(text, '=', 1, name, sizeof name);
    get_field(text, '=', 2, value, sizeof value);
    url_decode(name, decoded_name, sizeof decoded_name, from_body);
    url_decode(value, decoded_value, sizeof decoded_value, from_body);
    add_query_var(decoded_name, decoded_value);
    query_vars.back().from_body = from_body;
}

static void add_pieces(const char *text, size_t length, bool from_body)
{
    size_t start = 0;
    for (;;) {
        const char *amp = (const char *)memchr(text + start, '&', length - start);
        size_t end = amp ? (size_t)(amp - text) : length;
        if (!(from_body && end == start)) // an empty piece of a body names nothing
            add_piece(text + start, end - start, from_body);
        if (amp == nullptr)
            return;
        start = end + 1;
    }
}

// The host that an Origin or Referer value names: its text between "://"
// and the path.
static std::string url_authority(const char *url)
{
    const char *start = strstr(url, "://");
    if (start == nullptr)
        return "";
    start += 3;
    return std::string(start, strcspn(start, "/?#"));
}

static bool names_own_host(const HeaderText &header)
{
    if (!header.present)
        return true;
    const HeaderText &host = request_info.host;
    return host.present && !is_blank(host.value) && equal_nocase(url_authority(header.value).c_str(), host.value);
}

static bool same_origin()
{
    if (names_own_host(request_info.origin) && names_own_host(request_info.referer))
        return true;
    log_format("mod_config.c Refused a form sent from another site (Origin \"%s\", Referer \"%s\", Host \"%s\")",
               request_info.origin.value, request_info.referer.value, request_info.host.value);
    return false;
}

// The form fields of a POST body. Only a complete form-encoded body from
// this server's own pages may change anything.
static int read_form_body()
{
    RequestInfo &r = request_info;
    if (strcmp(r.method, "POST") != 0 || r.content_length < 1)
        return 1;
    if (r.content_length > max_form_body) {
        response_info.status = 413;
        format_bounded(response_info.error_message, sizeof response_info.error_message,
                       "mod_config.c Request body of %i bytes refused: forms are limited to %i bytes",
                       r.content_length, max_form_body);
        log_message(response_info.error_message);
        return 0;
    }
    if (!prefix_equal(r.content_type.value, "application/x-www-form-urlencoded", 33))
        return 1;
    std::string body((size_t)r.content_length, '\0');
    size_t got = 0;
    while (got < body.size() && input_ready(30000)) {
        long n = read_input(body.data() + got, body.size() - got);
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    if (got < body.size()) {
        log_format("mod_config.c Incomplete form ignored: %zu of %zu bytes arrived", got, body.size());
        return 1;
    }
    add_pieces(body.data(), body.size(), true);
    form_accepted = same_origin();
    return 1;
}

int config_init()
{
    query_vars.clear();
    form_accepted = false;
    if (request_info.query_string == nullptr)
        return 1;
    const char *query = request_info.query_string;
    add_pieces(query, strnlen(query, 2047), false);
    return read_form_body();
}

namespace {

struct TabChoice {
    const char *value;
    int (*handler)();
    const char *template_name;
};

} // namespace

// Compared exactly; anything else shows the status tab.
static const TabChoice tab_choices[] = {
    {"security", modconf_tab_security, "security.html"},
    {"docs", modconf_tab_docs, "documentation.html"},
    {"database", modconf_tab_database, "database.html"},
    {"apps", modconf_tab_apps, "apps.html"},
};

static const char *run_tab(const char *tab)
{
    for (const TabChoice &choice : tab_choices) {
        if (strcmp(tab, choice.value) == 0) {
            choice.handler();
            return choice.template_name;
        }
    }
    modconf_tab_status();
    return "status.html";
}

int config_execute()
{
    clear_swap_tags();
    const std::vector<TemplateEntry> &table = build_template_table();
    char tab[1024] = "";
    get_query_var("tab", tab, sizeof tab);
    const char *template_name = run_tab(tab);
    if (server_config.debug)
        log_message("Sending the HTTP response.");
    ResponseInfo &out = response_info;
    copy_bounded(out.pragma, "no-cache", sizeof out.pragma);
    copy_bounded(out.cache_control, "post-check=0, pre-check=0", sizeof out.cache_control);
    copy_bounded(out.expires, "Mon, 26 Jul 1997 05:00:00 GMT", sizeof out.expires);
    copy_bounded(out.content_type, "text/html; charset=UTF-8", sizeof out.content_type);
    write_status_line();
    write_response_headers(1);
    render_template(template_name, table);
    if (server_config.debug)
        log_message("mod_config.c - module execution complete.");
    return 1;
}
