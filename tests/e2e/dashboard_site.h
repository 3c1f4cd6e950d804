// SPDX-License-Identifier: Apache-2.0
// An installation served by the real program with the dashboard at
// /config (no password asked unless a test sets one up) and a fake
// database platform FAKE: its database program is a shell script that
// answers CXAPPS.STATUS with the report the test wrote, and its
// platform.conf is written by the test.
#pragma once

#include "harness.h"

#include <string>

class DashboardSite {
public:
    explicit DashboardSite(const std::string &extra_config = "")
    {
        install.write("cx_voduzo.conf", "[behavior]\nDefaultHandler = static\nDefaultResource = index.html\n"
                                        "[handlers]\nconfig = mod_config\ndbc = mod_cxconnector\n"
                                        "static = mod_static\n"
                                        "[db_platforms]\nFAKE = Fake database\nLOCAL = Local programs\n" +
                                            extra_config + "%include_config \"dbc_database.conf\"\n");
        install.write("config/dbc_database.conf", "[dbc]\n");
        install.write("fakedb",
                      "#!/bin/sh\n"
                      "printf '%s\\n' \"$*\" >> '" +
                          install.path("fakedb.calls") +
                          "'\n"
                          "[ \"$1\" = CXAPPS.STATUS ] && cat '" +
                          install.path("report") +
                          "' 2>/dev/null\n"
                          "exit 0\n",
                      0755);
    }

    // The FAKE platform's platform.conf: `entries` follow the defaults
    // that every test shares.
    void fake_platform(const std::string &entries = "") const
    {
        install.write("core/FAKE/platform.conf", "[db_platform]\n"
                                                 "dbBinary = \"" +
                                                     install.path("fakedb") +
                                                     "\"\n"
                                                     "dbCommand = '\"[DBBINARY]\" \"[DBCMDLINE]\"'\n"
                                                     "dbRequired = \"dbBinary\"\n" +
                                                     entries);
    }

    // [dbc] settings as the dashboard would have saved them.
    void configure(const std::string &settings) const
    {
        install.write("config/dbc_database.conf", "[dbc]\n" + settings);
    }

    void report(const std::string &text) const { install.write("report", text); }

    Response get(const std::string &query, const std::string &headers = "") const
    {
        return serve(install, "GET /config" + (query.empty() ? "" : "?" + query) + " HTTP/1.1\r\nHost: dash\r\n" +
                                  headers + "\r\n");
    }

    // A form as the dashboard's pages send it: by POST, from the same site.
    Response post(const std::string &query, const std::string &body,
                  const std::string &origin_headers = "Origin: http://dash\r\n", const ServeOptions &options = {}) const
    {
        return serve(install,
                     "POST /config?" + query + " HTTP/1.1\r\nHost: dash\r\n" + origin_headers +
                         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body,
                     options);
    }

    std::string dbc_file() const { return install.read("config/dbc_database.conf"); }

    Installation install;
};

// An Authorization header with Base64 credentials.
inline std::string credentials(const char *encoded)
{
    return std::string("Authorization: Basic ") + encoded + "\r\n";
}

// The text of the page's title element.
inline std::string page_title(const Response &r)
{
    size_t start = r.body.find("<title>");
    size_t end = r.body.find("</title>");
    if (start == std::string::npos || end == std::string::npos)
        return "";
    return r.body.substr(start + 7, end - start - 7);
}
