// SPDX-License-Identifier: Apache-2.0
// A site whose connector handlers "shop" and "orders" run programs of a
// LOCAL account, for the tests of the LOCAL platform served through the
// server: the command template shipped in install/core/LOCAL/platform.conf,
// the built cxlocaldb and an account of shell-script programs.
#pragma once

#include "harness.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>

using SiteSettings = std::map<std::string, std::string>;

// A key's value in the shipped platform definition, as the file writes it
// (quotes included), so that the configuration loader reads it as it
// would read the file.
inline std::string shipped_setting(const std::string &key)
{
    std::ifstream file(source_path("install/core/LOCAL/platform.conf"));
    for (std::string line; std::getline(file, line);) {
        size_t equals = line.find('=');
        if (line.rfind(key, 0) == 0 && equals != std::string::npos && line.find_first_not_of(' ', key.size()) == equals)
            return line.substr(line.find_first_not_of(' ', equals + 1));
    }
    ADD_FAILURE() << key << " is missing from the LOCAL platform definition";
    return "";
}

// An installation whose handlers "shop" and "orders" are connector
// handlers of the LOCAL platform, served from the account "localdb".
class LocalSite {
public:
    explicit LocalSite(const SiteSettings &settings = {}, bool set_up = true)
    {
        SiteSettings all = {
            {"dbType", "LOCAL"},
            {"dbCommand", shipped_setting("dbCommand")},
            {"dbRequired", shipped_setting("dbRequired")},
            {"dbBinary", std::string("\"") + CXLOCALDB_BINARY + "\""},
            {"dbAcctPath", "\"" + account + "\""},
            {"dbWorkingDir", install.dir()},
        };
        for (const auto &[key, value] : settings)
            all[key] = value;
        std::string handler_settings;
        for (const auto &[key, value] : all)
            handler_settings += key + " = " + value + "\n";
        install.write("cx_voduzo.conf", "[behavior]\nDefaultHandler = static\n[handlers]\nstatic = mod_static\n"
                                        "shop = mod_cxconnector\norders = mod_cxconnector\n[content_types]\n"
                                        "text/* = text\n[shop]\n" +
                                            handler_settings + "[orders]\n" + handler_settings);
        if (set_up) {
            EXPECT_EQ(local("CXAPPS.SETUP").exit_status, 0);
        }
    }

    RunResult local(const std::string &command_line) const
    {
        return run_binary(CXLOCALDB_BINARY, {"-a", account, command_line});
    }
    void program(const std::string &name, const std::string &script) const
    {
        install.write("localdb/programs/" + name, "#!/bin/sh\n" + script, 0755);
    }
    Response get(const std::string &target, const std::string &headers = "", const ServeOptions &options = {}) const
    {
        return serve(install, "GET " + target + " HTTP/1.1\r\nHost: example\r\n" + headers + "\r\n", options);
    }
    bool work_is_empty() const { return std::filesystem::is_empty(account + "/work"); }

    Installation install;
    std::string account = install.path("localdb");
};
