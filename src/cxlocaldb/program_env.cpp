// SPDX-License-Identifier: Apache-2.0
// Building a program's environment from the parameter string.
#include "program_env.h"

#include "account.h"
#include "program_log.h"

#include <cstring>
#include <string_view>
#include <strings.h>
#include <unordered_set>

extern char **environ;

// Beyond this total the rest of the request's variables are left out, so
// that the program can still be started.
static const size_t max_environment_length = 1u << 20;

namespace {

// Views into the parameter string, which outlives the environment's making.
struct Pair {
    std::string_view name;
    std::string_view value;
    size_t start; // offset of the pair in the parameter string
};

// The request's variables in the order they are added: the first of a name
// wins, and a value too long to keep does not take the name.
struct Environment {
    std::vector<std::string> &entries;
    std::unordered_set<std::string> names;
    size_t length = 0;

    void add(std::string_view name, std::string_view value)
    {
        if (value.size() > max_variable_length || length + name.size() + value.size() > max_environment_length)
            return;
        if (!names.emplace(name).second)
            return;
        std::string entry;
        entry.reserve(name.size() + value.size() + 1);
        entry.append(name).append(1, '=').append(value);
        entries.push_back(std::move(entry));
        length += name.size() + value.size() + 2;
    }
};

} // namespace

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = (char)tolower((unsigned char)c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

static std::string url_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        bool escape =
            text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0;
        if (escape) {
            out += (char)(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else
            out += text[i] == '+' ? ' ' : text[i];
    }
    return out;
}

static std::vector<Pair> split_pairs(std::string_view parameters)
{
    std::vector<Pair> pairs;
    size_t start = 0;
    while (start <= parameters.size()) {
        size_t end = parameters.find('&', start);
        if (end == std::string_view::npos)
            end = parameters.size();
        std::string_view pair = parameters.substr(start, end - start);
        size_t equals = pair.find('=');
        if (!pair.empty())
            pairs.push_back(
                {pair.substr(0, equals), equals == std::string_view::npos ? "" : pair.substr(equals + 1), start});
        start = end + 1;
    }
    return pairs;
}

static bool variable_name(std::string_view name)
{
    if (name.empty() || isdigit((unsigned char)name[0]))
        return false;
    for (unsigned char c : name)
        if (!(isalnum(c) || c == '_'))
            return false;
    return true;
}

// Variables a request sets, or that a program could take for request data:
// these are never inherited, and only these are set from the server's pairs.
static bool request_variable(std::string_view name)
{
    static constexpr std::string_view names[] = {"REMOTE_ADDR",      "REMOTE_HOST", "REMOTE_USER",  "REQUEST_METHOD",
                                                 "PROTOCOL_VERSION", "PATH_INFO",   "CONTENT_TYPE", "SERVER_PORT",
                                                 "INSTALL_PATH",     "QUERY_STRING"};
    if (name.starts_with("HTTP_"))
        return name != "HTTP_PROXY";
    if (name.starts_with("CX_") || name.starts_with("RUZEZAZOD_") || name == "CXDB_REQUEST_ID")
        return true;
    for (std::string_view known : names)
        if (name == known)
            return true;
    return false;
}

static void add_inherited(Environment &env)
{
    for (char **entry = environ; *entry != nullptr; entry++) {
        const char *equals = strchr(*entry, '=');
        if (equals != nullptr && !request_variable(std::string_view(*entry, (size_t)(equals - *entry))))
            env.entries.push_back(*entry);
    }
}

static bool form_content_type(const Pair &pair)
{
    return pair.name == "CONTENT_TYPE" &&
           strncasecmp(url_decode(pair.value).c_str(), "application/x-www-form-urlencoded", 33) == 0;
}

// The end of the server's own pairs that begin at `anchor`: up to its
// INSTALL_PATH pair, then the handler's extra header pairs. A form body's
// fields come right after those and may be named HTTP_ too, so with a form
// body a header pair cannot be told from a field and none is taken.
static size_t server_pairs_end(const std::vector<Pair> &pairs, size_t anchor)
{
    size_t last = anchor;
    bool form = false;
    for (; last < pairs.size() && pairs[last].name != "INSTALL_PATH"; last++)
        form = form || form_content_type(pairs[last]);
    if (last < pairs.size())
        last++;
    while (!form && last < pairs.size() && pairs[last].name.starts_with("HTTP_"))
        last++;
    return last;
}

// The index of the server's RUZEZAZOD_MODULE pair (pairs.size() when there
// is none); false when there are several.
static bool find_anchor(const std::vector<Pair> &pairs, size_t &anchor)
{
    anchor = pairs.size();
    for (size_t i = 0; i < pairs.size(); i++)
        if (pairs[i].name == "RUZEZAZOD_MODULE") {
            if (anchor != pairs.size())
                return false;
            anchor = i;
        }
    return true;
}

static void add_server_pairs(Environment &env, std::string_view parameters, const std::vector<Pair> &pairs,
                             size_t anchor)
{
    if (anchor == pairs.size()) {
        env.add("QUERY_STRING", parameters);
        return;
    }
    env.add("QUERY_STRING", parameters.substr(0, pairs[anchor].start > 0 ? pairs[anchor].start - 1 : 0));
    size_t end = server_pairs_end(pairs, anchor);
    for (size_t i = anchor; i < end; i++) {
        std::string_view name = pairs[i].name;
        if (variable_name(name) && request_variable(name) && !name.starts_with("CX_"))
            env.add(name, url_decode(pairs[i].value));
    }
}

static void add_decoded_pairs(Environment &env, const std::vector<Pair> &pairs)
{
    for (const Pair &pair : pairs) {
        std::string name = url_decode(pair.name);
        if (name.empty() || name.size() > 128)
            continue;
        for (char &c : name)
            if (!(isalnum((unsigned char)c) || c == '_'))
                c = '_';
        env.add("CX_PARAM_" + name, url_decode(pair.value));
    }
}

bool program_environment(const WdbRequest &request, const std::string &parameters, std::vector<std::string> &entries,
                         std::string &error)
{
    std::vector<Pair> pairs = split_pairs(parameters);
    size_t anchor;
    if (!find_anchor(pairs, anchor)) {
        error = "Request " + request.id + " carries the server's RUZEZAZOD_MODULE pair more than once";
        return false;
    }
    Environment env{entries, {}, 0};
    add_inherited(env);
    env.add("CX_ACCOUNT", account_root);
    env.add("CX_PROGRAM", request.program);
    env.add("CX_REQUEST_ID", request.id);
    env.add("CXDB_REQUEST_ID", program_reference(request));
    env.add("CX_PARAMS", parameters);
    add_server_pairs(env, parameters, pairs, anchor);
    add_decoded_pairs(env, pairs);
    return true;
}
