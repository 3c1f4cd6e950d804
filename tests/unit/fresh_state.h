// Unit-test fixture: fresh process-wide records, and a temporary
// installation directory that also holds the log file.
#pragma once

#include "config/server_config.h"
#include "base/string_helpers.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

class FreshState : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/cxvoduzo-unit-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        reset();
    }

    // Defaults again, with the installation and the log in the directory.
    void reset(const std::string &install_suffix = "")
    {
        set_defaults();
        copy_bounded(server_config.install_path, (dir + install_suffix).c_str(), sizeof server_config.install_path);
        copy_bounded(server_config.log_path, (dir + "/test.log").c_str(), sizeof server_config.log_path);
    }

    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        set_defaults();
    }

    // Writes `content` to `relative` under the directory; returns the full path.
    std::string write(const std::string &relative, const std::string &content) const
    {
        std::filesystem::path full = dir + "/" + relative;
        std::filesystem::create_directories(full.parent_path());
        std::ofstream(full, std::ios::binary) << content;
        return full.string();
    }

    std::string log() const
    {
        std::ifstream in(dir + "/test.log", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string dir;
};
