// SPDX-License-Identifier: Apache-2.0
// The server's own decisions: the handler and resource a path names, the
// handler's extra headers and Basic credentials, and the module registry.
#include "config/config_loader.h"
#include "connection.h"
#include "fresh_state.h"
#include "http/auth.h"
#include "modules/module.h"
#include "modules/module_names.h"
#include "request_fixture.h"
#include "server/handler.h"
#include "server/module_registry.h"

#include <string>

// The entry routine's steps, with a request context at hand.
using Handler = RequestFixture;

// The same cases as the reader test, but reading the line and deriving handler and resource are
// separate calls on a Request. The truncation to 31 and 63 characters holds for these string
// fields too.
TEST_F(Handler, HandlerAndResourceFromThePath)
{
    struct Case {
        std::string target;
        const char *handler, *resource, *path, *query;
    } cases[] = {
        {"/", "dflt", "G", "/", ""},
        {"/h", "h", "R", "/h", ""},
        {"/h/", "h", "R", "/h/", ""},
        {"/h/r", "h", "r", "/h/r", ""},
        {"/h/r/s/t", "h", "r", "/h/r/s/t", ""},
        {"//r", "dflt", "r", "//r", ""},
        {"r", "dflt", "r", "r", ""},
        {"/h/a%2Fb?x=1?y=2", "h", "a%2Fb", "/h/a%2Fb", "x=1"},
        {"/" + std::string(40, 'h') + "/" + std::string(70, 'r'), nullptr, nullptr, nullptr, ""},
    };
    for (const Case &c : cases) {
        reset();
        settings.default_handler = "dflt";
        settings.default_resource = "G";
        settings.add_handler("h", "mod_static");
        settings.add_module_setting("h", "DefaultResource", "R");
        Connection client;
        client.send("GET " + c.target + " HTTP/1.1\r\n");
        Request request;
        // The line is read first; derive_handler_and_resource works on what it stored and on
        // settings.
        ASSERT_TRUE(read_request_line(client.stream, request).ok()) << c.target;
        derive_handler_and_resource(settings, request);
        EXPECT_EQ(request.handler, c.handler ? c.handler : std::string(31, 'h')) << c.target;
        EXPECT_EQ(request.resource, c.resource ? c.resource : std::string(63, 'r')) << c.target;
        EXPECT_EQ(request.path, c.path ? c.path : c.target);
        EXPECT_EQ(request.query_string, c.query);
        EXPECT_EQ(request.protocol, "HTTP/1.1");
    }
}

// Names are trimmed around each comma and rejoined without spaces. The handler lookup ignores case
// ("H" finds "h"), and an unknown handler gives an empty list.
TEST_F(Handler, ExtraHeaderNamesLoseTheirSpaces)
{
    settings.add_handler("h", "mod_cxconnector");
    settings.add_module_setting("h", "extraHeaders", " X-One, X-Two ,X-Three");
    EXPECT_EQ(extra_header_names(settings, "H"), "X-One,X-Two,X-Three");
    EXPECT_EQ(extra_header_names(settings, "other"), "");
    // The section name is accepted in upper case, and MaxHeaderBytes keeps its default while only
    // MaxHeaderLines is set.
    settings.apply_entry("MaxHeaderLines", "7", "BEHAVIOR");
    EXPECT_EQ(header_limits(settings).max_lines, 7);
    EXPECT_EQ(header_limits(settings).max_bytes, default_max_header_bytes);
}

// check builds Settings from scratch and starts a new request each call, so no setting or response
// flag carries over between cases.
class Auth : public RequestFixture {
protected:
    // check_credentials with these settings (null: absent) and this
    // Authorization value.
    Outcome check(const char *type, const char *user, const char *password, const std::string &header)
    {
        // Assigning fresh Settings drops every handler added by an earlier call.
        settings = Settings{};
        settings.add_handler("admin", "mod_config");
        if (type)
            settings.add_module_setting("admin", "AuthType", type);
        if (user)
            settings.add_module_setting("admin", "AuthUsername", user);
        if (password)
            settings.add_module_setting("admin", "AuthPassword", password);
        next_request();
        request().handler = "admin";
        request().authorization = header;
        return check_credentials(context());
    }

    static std::string basic(const std::string &pair) { return "Basic " + base64_encode(pair); }
};

TEST_F(Auth, HandlersWithoutBasicAreNotChecked)
{
    // With no AuthType, or one that does not begin with "basic", no credentials are checked: an
    // empty header passes and no challenge is requested.
    for (const char *type : {(const char *)nullptr, "Digest", "Bas"}) {
        EXPECT_TRUE(check(type, "admin", "secret", "").ok());
        EXPECT_FALSE(response().ask_for_credentials);
    }
}

// The type only has to begin with "basic" ignoring case, so "Basically" counts. Once Basic
// applies, the challenge flag is set on success and refusal alike, and a refusal is a 401 with the
// fixed message.
TEST_F(Auth, HandlerSettingsAreCheckedAndARefusalAsks)
{
    struct Case {
        const char *type;
        std::string user, header;
        bool allowed;
    } cases[] = {
        {"Basic", "admin", basic("admin:secret"), true},
        {"basic", "admin", basic("admin:secret"), true},
        {"Basically", "admin", basic("admin:secret"), true},
        {"Basic", "admin", basic("admin:wrong"), false},
        {"Basic", "admin", "", false},
        // The user name counts with 63 characters.
        {"Basic", std::string(70, 'u'), basic(std::string(63, 'u') + ":secret"), true},
    };
    for (const Case &c : cases) {
        Outcome outcome = check(c.type, c.user.c_str(), "secret", c.header);
        EXPECT_EQ(outcome.ok(), c.allowed) << c.header;
        EXPECT_TRUE(response().ask_for_credentials);
        if (!c.allowed) {
            EXPECT_EQ(outcome.status, 401);
            EXPECT_EQ(outcome.message, "You are not authorized to make this request.\n");
        }
    }
}

// With debug logging on, the log records only the outcome: neither encoded header nor the password
// appears in it.
TEST_F(Auth, DebugLogNamesNoCredentials)
{
    set_log_debugging(true);
    std::string good = basic("admin:secret");
    EXPECT_TRUE(check("Basic", "admin", "secret", good).ok());
    EXPECT_FALSE(check("Basic", "admin", "secret", basic("admin:guess")).ok());
    std::string text = log();
    EXPECT_NE(text.find("Authorization succeeded."), std::string::npos);
    EXPECT_NE(text.find("Authorization failed: the credentials do not match."), std::string::npos);
    // substr(6) skips "Basic " so the check looks for the encoded credentials alone.
    EXPECT_EQ(text.find(good.substr(6)), std::string::npos);
    EXPECT_EQ(text.find(basic("admin:guess").substr(6)), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);
}

TEST_F(Handler, ModuleTableWithoutAMatchingEntry)
{
    RequestContext &context = this->context();
    // An unknown module name gives no instance. Init and execute report 500 with a message naming
    // the module, even when passed a null module.
    EXPECT_EQ(create_module("mod_statik"), nullptr);
    Outcome init = init_module(nullptr, "mod_statik", context);
    EXPECT_EQ(init.status, 500);
    EXPECT_EQ(init.message, "Cannot locate a valid initialization routine for handler: mod_statik");
    Outcome execute = execute_module(nullptr, "mod_none", context);
    EXPECT_EQ(execute.status, 500);
    EXPECT_EQ(execute.message, "Cannot locate a valid execute routine for handler: mod_none");

    // The first entry that the name begins with, ignoring case.
    struct Case {
        const char *module;
        std::string_view entry;
    } cases[] = {
        {"MOD_STATIC", static_module_name},
        {"mod_static_extra", static_module_name},
        {"mod_delvoconnector", old_connector_module_name},
        {"mod_cxconnector", connector_module_name},
        {"mod_config", dashboard_module_name},
        {"mod_embedded", embedded_module_name},
        {"", ""},
        {"mod_stati", ""},
    };
    for (const Case &c : cases) {
        const ModuleEntry *entry = find_module_entry(c.module);
        EXPECT_EQ(entry ? entry->name : "", c.entry) << c.module;
    }
}

// A peer listed in TrustedProxies is replaced by the last address in the last X-Forwarded-For
// line. An IPv4-mapped peer matches a plain IPv4 entry, and IPv6 results come back in lower case.
// A last value that is empty, not an address, carries a port or is too long leaves the peer and is
// logged. A missing header, an unlisted peer or an empty list change nothing, silently.
TEST_F(Handler, TrustedProxyNamesTheClient)
{
    struct Case {
        const char *trusted, *peer;
        std::string headers;
        const char *client; // null: the peer stays
        bool logged;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", "X-Forwarded-For: 203.0.113.7\r\n", "203.0.113.7", false},
        {"127.0.0.1", "::ffff:127.0.0.1", "X-Forwarded-For: 203.0.113.7\r\n", "203.0.113.7", false},
        {"10.0.0.0/8 127.0.0.1", "127.0.0.1", "x-forwarded-for: 6.6.6.6, 203.0.113.7\r\n", "203.0.113.7", false},
        {"127.0.0.1", "127.0.0.1", "X-Forwarded-For: 6.6.6.6\r\nX-Forwarded-For: 9.9.9.9, 2001:DB8::1\r\n",
         "2001:db8::1", false},
        {"127.0.0.1", "127.0.0.1", "X-Forwarded-For: 203.0.113.7\r\nX-Forwarded-For:\r\n", nullptr, true},
        {"127.0.0.1", "127.0.0.1", "X-Forwarded-For: 203.0.113.7, evil\r\n", nullptr, true},
        {"127.0.0.1", "127.0.0.1", "X-Forwarded-For: 203.0.113.7:443\r\n", nullptr, true},
        {"127.0.0.1", "127.0.0.1", "X-Forwarded-For: " + std::string(200, '1') + "\r\n", nullptr, true},
        {"127.0.0.1", "127.0.0.1", "", nullptr, false},
        {"10.0.0.0/8", "127.0.0.1", "X-Forwarded-For: 203.0.113.7\r\n", nullptr, false},
        {"", "127.0.0.1", "X-Forwarded-For: 203.0.113.7\r\n", nullptr, false},
    };
    for (const Case &c : cases) {
        reset();
        // Removing the log file limits the log check to this case's lines.
        std::filesystem::remove(dir + "/test.log");
        settings.apply_entry("TrustedProxies", c.trusted, "BEHAVIOR");
        Connection client;
        client.send(c.headers + "\r\n");
        Request request;
        request.peer_address = request.peer_host = c.peer;
        // The header block needs only its blank line here; the request line is not read.
        ASSERT_TRUE(read_request_headers(client.stream, request, header_limits(settings), "").ok()) << c.headers;
        take_forwarded_client(settings, request);
        const std::string expected = c.client ? c.client : c.peer;
        EXPECT_EQ(request.peer_address, expected) << c.headers;
        EXPECT_EQ(request.peer_host, expected) << c.headers;
        EXPECT_EQ(log().find("X-Forwarded-For from ") != std::string::npos, c.logged) << c.headers;
    }
}

TEST_F(Handler, TrustedProxiesLogInvalidEntriesAndKeepAtMostTheirNumber)
{
    // Entries may be split by commas or spaces. A host name, or a prefix past 32 bits, is logged
    // and dropped, leaving one entry.
    settings.apply_entry("TrustedProxies", "127.0.0.1, proxy.example 10.0.0.0/33", "BEHAVIOR");
    EXPECT_EQ(settings.trusted_proxies.size(), 1u);
    EXPECT_NE(log().find("TrustedProxies: \"proxy.example\" is no IP address or address block; ignored"),
              std::string::npos);
    EXPECT_NE(log().find("TrustedProxies: \"10.0.0.0/33\" is no IP address or address block; ignored"),
              std::string::npos);
    std::string many;
    // The loop adds max_trusted_proxies + 1 entries, one past the cap. The logged text names 64,
    // so the check only holds while the cap is 64.
    for (size_t i = 0; i <= max_trusted_proxies; i++)
        many += "10.0.0." + std::to_string(i) + " ";
    settings.apply_entry("TrustedProxies", many, "BEHAVIOR");
    EXPECT_EQ(settings.trusted_proxies.size(), max_trusted_proxies);
    EXPECT_NE(log().find("TrustedProxies: more than 64 entries; the rest ignored"), std::string::npos);
}

// DashboardClients guards the dashboard's module alone, for the client
// that take_forwarded_client leaves; an absent setting lets every client
// through, one without a valid entry none.
TEST_F(Handler, DashboardClientsGuardTheDashboardOnly)
{
    // A null setting means DashboardClients is absent, which admits every client. An empty list,
    // or one with no valid entry, admits none. Only the dashboard module, matched ignoring case,
    // is guarded. The address checked is the one left after take_forwarded_client, so an untrusted
    // peer's header changes nothing.
    struct Case {
        const char *setting; // null: absent
        const char *trusted, *peer;
        std::string headers;
        const char *module;
        bool allowed;
    } cases[] = {
        {"127.0.0.1", "", "127.0.0.1", "", "mod_config", true},
        {"127.0.0.0/8, ::1", "", "127.3.4.5", "", "mod_config", true},
        {"127.0.0.0/8 ::1", "", "::ffff:127.0.0.1", "", "MOD_CONFIG", true},
        {"127.0.0.0/8 ::1", "", "::1", "", "mod_config", true},
        {"127.0.0.0/8 ::1", "", "192.0.2.1", "", "mod_config", false},
        {"127.0.0.0/8 ::1", "", "2001:db8::1", "", "mod_config", false},
        {"2001:db8::/32", "", "2001:db8:5::1", "", "mod_config", true},
        {"127.0.0.0/8", "", "192.0.2.1", "", "mod_static", true},
        {"127.0.0.0/8", "", "192.0.2.1", "", "mod_cxconnector", true},
        {"127.0.0.0/8", "", "192.0.2.1", "", "mod_embedded", true},
        // Behind a trusted proxy the forwarded client counts, not the proxy.
        {"127.0.0.0/8", "127.0.0.1", "127.0.0.1", "X-Forwarded-For: 192.0.2.1\r\n", "mod_config", false},
        {"192.0.2.0/24", "127.0.0.1", "127.0.0.1", "X-Forwarded-For: 192.0.2.1\r\n", "mod_config", true},
        // From an untrusted peer the header is only text.
        {"192.0.2.0/24", "", "198.51.100.1", "X-Forwarded-For: 192.0.2.1\r\n", "mod_config", false},
        {nullptr, "", "192.0.2.1", "", "mod_config", true},
        {"", "", "127.0.0.1", "", "mod_config", false},
        {"localhost", "", "127.0.0.1", "", "mod_config", false},
        {"127.0.0.0/8", "", "not an address", "", "mod_config", false},
    };
    for (const Case &c : cases) {
        reset();
        std::filesystem::remove(dir + "/test.log");
        const std::string label = std::string(c.setting ? c.setting : "(absent)") + " " + c.peer + " " + c.module;
        if (c.setting)
            settings.apply_entry("DashboardClients", c.setting, "BEHAVIOR");
        settings.apply_entry("TrustedProxies", c.trusted, "BEHAVIOR");
        Connection client;
        client.send(c.headers + "\r\n");
        Request request;
        request.peer_address = request.peer_host = c.peer;
        ASSERT_TRUE(read_request_headers(client.stream, request, header_limits(settings), "").ok()) << label;
        take_forwarded_client(settings, request);
        // The check runs after forwarding is applied, in the same order as a real request.
        Outcome outcome = check_dashboard_client(settings, request, c.module);
        EXPECT_EQ(outcome.ok(), c.allowed) << label;
        // The refusal log names peer_host, the client as forwarding left it.
        const bool logged = log().find("Dashboard request from " + request.peer_host +
                                       " refused: the address is not in DashboardClients") != std::string::npos;
        EXPECT_EQ(logged, !c.allowed) << label << "\n" << log();
        if (c.allowed)
            continue;
        // A refusal is 403, and its message points to the setting and to TLS in front of the
        // server.
        EXPECT_EQ(outcome.status, 403) << label;
        EXPECT_NE(outcome.message.find("DashboardClients in the [behavior] section of cx_voduzo.conf"),
                  std::string::npos)
            << outcome.message;
        EXPECT_NE(outcome.message.find("TLS in front of the server (docs/tls.md)"), std::string::npos)
            << outcome.message;
    }
}

TEST_F(Handler, DashboardClientsLogInvalidEntries)
{
    settings.apply_entry("DashboardClients", "127.0.0.1 admin.example ::1/129", "BEHAVIOR");
    // has_value tells a present list from an absent setting; only the valid address remains after
    // the host name and the out-of-range IPv6 prefix are dropped.
    ASSERT_TRUE(settings.dashboard_clients.has_value());
    EXPECT_EQ(settings.dashboard_clients->size(), 1u);
    EXPECT_NE(log().find("DashboardClients: \"admin.example\" is no IP address or address block; ignored"),
              std::string::npos);
    EXPECT_NE(log().find("DashboardClients: \"::1/129\" is no IP address or address block; ignored"),
              std::string::npos);
}

// The keys a handler's section may hold: the entry routine's for every
// handler, and each module's own table.
TEST(ModuleKeys, KnownByTheEntryRoutineOrTheModule)
{
    // Keys match ignoring case, and keys such as AuthType, AuthPassword and extraHeaders are known
    // for every module. A module with no table of its own, like mod_nothing, accepts any key.
    struct Case {
        const char *module, *key;
        bool known;
    } cases[] = {
        {"mod_static", "Directory", true},         {"mod_static", "directory", true},
        {"mod_static", "Directroy", false},        {"mod_static", "404Redirect", true},
        {"mod_static", "dbType", false},           {"mod_embedded", "Directory", false},
        {"mod_embedded", "AuthType", true},        {"mod_config", "AuthPassword", true},
        {"mod_config", "extraHeaders", true},      {"mod_config", "dbType", false},
        {"mod_cxconnector", "dbTimeout", true},    {"mod_delvoconnector", "d3Account", true},
        {"mod_cxconnector", "cFilter", true},      {"mod_cxconnector", "maxContentLength", true},
        {"mod_cxconnector", "DefaultMime", false}, {"mod_nothing", "anything", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(handler_setting_known(c.module, c.key), c.known) << c.module << " " << c.key;
}

// The shipped configuration and the demo's handler file hold no key that
// their modules do not read.
TEST_F(Handler, ShippedConfigurationHasNoUnknownKeys)
{
    // CX_SOURCE_DIR points at the source tree, so the shipped files are read in place.
    settings.install_path = std::string(CX_SOURCE_DIR) + "/install";
    // The hook is set before loading so every key is checked as it is read, and unknown ones are
    // counted.
    settings.known_setting = handler_setting_known;
    ASSERT_TRUE(load_config(settings, std::string(CX_SOURCE_DIR) + "/install/cx_voduzo.conf").ok());
    ASSERT_TRUE(load_config(settings, std::string(CX_SOURCE_DIR) + "/packages/demo/demo.conf").ok());
    // Both files load into one Settings; the section checks show each file was really read before
    // the count is trusted.
    EXPECT_FALSE(settings.section_positions("static").empty());
    EXPECT_FALSE(settings.section_positions("demo").empty());
    EXPECT_EQ(settings.unknown_setting_count(), 0u) << log();
}
