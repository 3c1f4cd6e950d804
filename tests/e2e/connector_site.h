// SPDX-License-Identifier: Apache-2.0
// An installation with a connector handler "shop" whose database program
// is a fake: a shell script that records its arguments, its input and its
// open descriptors per run, then prints the reply (or runs the script)
// that the test wrote for that run.
#pragma once

#include "harness.h"

#include <map>
#include <string>
#include <vector>

using Settings = std::map<std::string, std::string>;

class ConnectorSite {
public:
    // `settings` override or extend the handler's defaults; `config` is
    // appended to the configuration file as it is.
    explicit ConnectorSite(const Settings &settings = {}, const std::string &config = "")
    {
        db_ = install.path("db");
        Settings all = {
            {"dbType", "UV"},           {"dbBinary", db_ + "/fake.sh"}, {"dbCommand", "[DBBINARY] [DBCMDLINE]"},
            {"dbRequired", "dbBinary"}, {"dbWorkingDir", db_},          {"cTypeIsStart", "true"},
        };
        for (const auto &[key, value] : settings)
            all[key] = value;
        std::string text = "[behavior]\nDefaultHandler = static\n[handlers]\nstatic = mod_static\n"
                           "shop = mod_cxconnector\n[content_types]\ntext/* = text\n[shop]\n";
        for (const auto &[key, value] : all)
            if (!value.empty())
                text += key + " = " + value + "\n";
        install.write("cx_voduzo.conf", text + config);
        install.write("db/fake.sh",
                      "#!/bin/sh\n"
                      "dir='" +
                          db_ +
                          "'\n"
                          "n=$(( $(cat \"$dir/count\" 2>/dev/null || echo 0) + 1 ))\n"
                          "echo \"$n\" > \"$dir/count\"\n"
                          "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$dir/args.$n\"\n"
                          "cat > \"$dir/input.$n\"\n"
                          "ls -l /proc/$$/fd/ 2>/dev/null | cat > \"$dir/fds.$n\"\n"
                          "if [ -f \"$dir/script\" ]; then . \"$dir/script\"\n"
                          "elif [ -f \"$dir/reply.$n\" ]; then cat \"$dir/reply.$n\"\n"
                          "else cat \"$dir/reply\"; fi\n",
                      0755);
        reply("700 WDB-START\nContent-type: text/html\n\nhello\n800 WDB-COMPLETE\n");
    }

    void reply(const std::string &text, int run = 0) const
    {
        install.write(run ? "db/reply." + std::to_string(run) : "db/reply", text);
    }
    // Shell text run by the fake in place of printing a reply.
    void script(const std::string &text) const { install.write("db/script", text); }

    Response request(const std::string &raw, const ServeOptions &options = {}) const
    {
        return serve(install, raw, options);
    }
    Response get(const std::string &target, const std::string &headers = "") const
    {
        return request("GET " + target + " HTTP/1.1\r\nHost: example\r\n" + headers + "\r\n");
    }

    int runs() const { return install.exists("db/count") ? std::stoi(install.read("db/count")) : 0; }
    std::vector<std::string> args(int run) const
    {
        std::vector<std::string> list;
        std::string text = install.read("db/args." + std::to_string(run));
        for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
            list.push_back(text.substr(start, end - start));
        return list;
    }
    std::string input(int run) const { return install.read("db/input." + std::to_string(run)); }
    std::string descriptors(int run) const { return install.read("db/fds." + std::to_string(run)); }
    const std::string &db() const { return db_; }

    Installation install;

private:
    std::string db_;
};

// The answer of a successful run of the default reply.
inline const char default_answer[] = "HTTP/1.1 200 OK\r\nStatus: 200\r\nConnection: close\r\nServer: CXAppServer\r\n"
                                     "Content-type: text/html\n\nhello\n";
