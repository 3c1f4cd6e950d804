// SPDX-License-Identifier: Apache-2.0
// Configuration includes end to end: a file that includes itself and a
// file that fans out into many includes each cost a bounded number of
// loads per request, and the request is served.
#include "harness.h"

#include <gtest/gtest.h>

namespace {

size_t count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

} // namespace

TEST(ConfigInclude, FanOutCostsABoundedNumberOfLoads)
{
    // Every load of a file below files an entry in an undefined section,
    // which the log reports once per load.
    const std::string counted = "[nowhere]\nk = v\n";
    struct Case {
        const char *name;
        std::string files;
        size_t most_loads;
        const char *logged;
    } cases[] = {
        {"self", "%include_config self.conf\n%include_config self.conf\n", 1, "is already being read"},
        {"chain", "", 256, "Configuration include limit (256 files) reached"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Installation install;
        install.write("docroot/site/index.html", "<p>hello</p>");
        std::string main = "[behavior]\nDefaultHandler = site\n[handlers]\nsite = mod_static\n[mime_types]\n"
                           "html = text/html\n[site]\nDirectory = site\nDefaultMime = text/plain\n";
        if (std::string(c.name) == "self") {
            install.write("config/self.conf", c.files + counted);
            main += "%include_config self.conf\n";
        } else {
            // Sixteen levels, each including the next twice: 2^16 loads unbounded.
            for (int level = 0; level < 16; level++) {
                std::string next = "%include_config level" + std::to_string(level + 1) + ".conf\n";
                install.write("config/level" + std::to_string(level) + ".conf", next + next + counted);
            }
            install.write("config/level16.conf", counted);
            main += "%include_config level0.conf\n";
        }
        install.write("cx_voduzo.conf", main);
        Response r = serve(install, "GET /site/index.html HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "<p>hello</p>");
        std::string log = install.log();
        size_t loads = count(log, "Undefined module/section: NOWHERE");
        EXPECT_GE(loads, 1u);
        EXPECT_LE(loads, c.most_loads);
        EXPECT_NE(log.find(c.logged), std::string::npos);
    }
}
