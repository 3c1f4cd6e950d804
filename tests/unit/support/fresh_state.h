// SPDX-License-Identifier: Apache-2.0
// Unit-test fixture: fresh settings whose installation directory is a
// temporary directory that also holds the log file.
#pragma once

#include "base/log.h"
#include "config/settings.h"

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

    // Default settings again, with the installation and the log in the
    // directory.
    void reset(const std::string &install_suffix = "")
    {
        settings = Settings{};
        settings.install_path = dir + install_suffix;
        settings.log_path = dir + "/test.log";
        set_log_path(settings.log_path);
        set_log_debugging(false);
    }

    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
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

    Settings settings;
    std::string dir;
};
