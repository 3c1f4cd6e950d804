// SPDX-License-Identifier: Apache-2.0
// The configuration reader: sections, entries, comments, includes, imports
// and the way a load stops.
#include "config/config_loader.h"
#include "fresh_state.h"

#include <string>

class Loader : public FreshState {
protected:
    // The setting's value, or "(none)" when the look-up fails.
    std::string setting(const char *section, const char *key) const
    {
        return settings.module_setting(section, key).value_or("(none)");
    }

    std::string handler(const char *name) const { return settings.handler_module(name).value_or("(none)"); }

    bool load(const std::string &path = "") { return load_config(settings, path).ok(); }

    int settings_with_key(const char *key) const
    {
        int count = 0;
        for (const ModuleSetting &record : settings.module_settings())
            count += record.key == key;
        return count;
    }
};

TEST_F(Loader, EntriesLoseQuotesButNotInlineComments)
{
    std::string path = write("main.conf", "; a comment = ignored\r\n"
                                          "[handlers]\n"
                                          "h = mod_static\n"
                                          "[h]\n"
                                          "# hidden = yes\n"
                                          "  double = \"quoted value\"  \n"
                                          "single = '\"kept\"'\n"
                                          "\"quoted key\" = x\n"
                                          "tail = v ; not a comment\n"
                                          "equals = a=b=c\n"
                                          "bare\n"
                                          " = no key\n"
                                          "[]\n");
    ASSERT_TRUE(load(path));
    EXPECT_EQ(setting("h", "double"), "quoted value");
    EXPECT_EQ(setting("H", "SINGLE"), "\"kept\"");
    EXPECT_EQ(setting("h", "quoted key"), "x");
    EXPECT_EQ(setting("h", "tail"), "v ; not a comment");
    EXPECT_EQ(setting("h", "equals"), "a=b=c");
    EXPECT_EQ(setting("h", "bare"), "bare");
    EXPECT_EQ(setting("h", "# hidden"), "(none)");
    EXPECT_EQ(setting("h", ""), "(none)"); // the entry without a key was dropped
    EXPECT_EQ(setting("", "a comment"), "(none)");
}

TEST_F(Loader, UndefinedSectionStopsTheLoad)
{
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        // Spaces inside the brackets are kept, so this is not "behavior".
        {"[handlers]\nh = mod_static\n[ behavior ]\ndebug = 1\n[handlers]\nafter = mod_static\n",
         "Undefined module/section:  BEHAVIOR "},
        // A handler section is known only once its handler is listed.
        {"[later]\nk = v\n[handlers]\nlater = mod_static\nafter = mod_static\n", "Undefined module/section: LATER"},
    };
    for (const Case &c : cases) {
        reset();
        std::string path = write("main.conf", c.text);
        Outcome loaded = load_config(settings, path);
        EXPECT_EQ(loaded.status, 500);
        EXPECT_EQ(loaded.message, c.message);
        EXPECT_NE(log().find(std::string(" - ") + c.message + "\n"), std::string::npos);
        EXPECT_EQ(handler("after"), "(none)"); // the rest of the file is not read
        EXPECT_EQ(settings.debug, 0);
    }
}

TEST_F(Loader, MissingFileIsReported)
{
    settings.config_path = dir + "/absent.conf";
    Outcome loaded = load_config(settings);
    std::string message = "Cannot open configuration file " + dir + "/absent.conf";
    EXPECT_EQ(loaded.status, 500);
    EXPECT_EQ(loaded.message, "Cannot open configuration file"); // the path is for the log alone
    EXPECT_EQ(loaded.log_detail, message);
    EXPECT_NE(log().find(message + "\n"), std::string::npos);
}

TEST_F(Loader, IncludesFindTheirFilesAndKeepSectionsApart)
{
    std::string absolute = write("elsewhere/abs.conf", "[h]\nabsolute = yes\n");
    write("sub/relative.conf", "[h]\nrelative = yes\n");
    // Entries before the first header belong to the empty section.
    write("config/quoted name.conf", "first = empty section\n[handlers]\nh2 = mod_config\n");
    write("config/broken.conf", "[nowhere]\nk = v\n");
    std::string main = write("cx_voduzo.conf", "[handlers]\n"
                                               "h = mod_static\n"
                                               "[h]\n"
                                               "%include_file sub/relative.conf\n"
                                               "%include_file " +
                                                   absolute +
                                                   "\n"
                                                   "%include_config \"quoted name.conf\"\n"
                                                   "%include_config missing.conf\n"
                                                   "%include_config broken.conf\n"
                                                   "%unknown directive\n"
                                                   "after = still h\n");
    ASSERT_TRUE(load(main));
    EXPECT_EQ(setting("h", "relative"), "yes");
    EXPECT_EQ(setting("h", "absolute"), "yes");
    EXPECT_EQ(setting("", "first"), "empty section");
    EXPECT_EQ(setting("h", "first"), "(none)");
    EXPECT_EQ(handler("h2"), "mod_config");
    EXPECT_EQ(setting("h", "after"), "still h");
    EXPECT_NE(log().find("Cannot open configuration file " + dir + "/config/missing.conf\n"), std::string::npos);
    EXPECT_NE(log().find("Undefined module/section: NOWHERE\n"), std::string::npos);

    // With a trailing "/" on the installation path the files are the same.
    reset("/");
    ASSERT_TRUE(load(main));
    EXPECT_EQ(handler("h2"), "mod_config");
    EXPECT_EQ(setting("h", "relative"), "yes");
}

TEST_F(Loader, IncludeCycleAndDepthEndWithALoggedMessage)
{
    // A cycle through two files, one of them named by another spelling.
    write("config/b.conf", "%include_config ../config/a.conf\n");
    std::string path = write("config/a.conf", "[handlers]\nh = mod_static\n%include_config b.conf\n");
    EXPECT_TRUE(load(path));
    EXPECT_NE(log().find("is already being read"), std::string::npos);
    EXPECT_EQ(settings.handlers().size(), 1u); // h once

    // A chain of distinct files deeper than the limit.
    for (int n = 0; n < 20; n++)
        write("config/chain" + std::to_string(n) + ".conf", "[handlers]\nh" + std::to_string(n) +
                                                                " = mod_static\n%include_config chain" +
                                                                std::to_string(n + 1) + ".conf\n");
    reset();
    EXPECT_TRUE(load(dir + "/config/chain0.conf"));
    EXPECT_NE(log().find("Configuration include depth limit (16) reached; not reading " + dir + "/config/chain17.conf"),
              std::string::npos);
    EXPECT_EQ(handler("h16"), "mod_static");
    EXPECT_EQ(handler("h17"), "(none)");
}

TEST_F(Loader, ImportCopiesTheSettingsPresentNow)
{
    std::string path = write("main.conf", "[handlers]\n"
                                          "base = mod_static\n"
                                          "copy = mod_static\n"
                                          "[base]\n"
                                          "a = 1\n"
                                          "b = 2\n"
                                          "%import base\n"
                                          "[copy]\n"
                                          "b = own\n"
                                          "%import 'base'\n"
                                          "[base]\n"
                                          "c = 3\n");
    ASSERT_TRUE(load(path));
    EXPECT_EQ(setting("copy", "a"), "1");
    EXPECT_EQ(setting("copy", "b"), "own");
    EXPECT_EQ(setting("copy", "c"), "(none)");
    int in_base = 0;
    for (const ModuleSetting &record : settings.module_settings())
        in_base += record.section == "BASE";
    EXPECT_EQ(in_base, 5); // a, b, their one copy each, and c
}

// A section imported into itself doubles; the copies of one load are
// bounded, so repeated imports cannot multiply without end.
TEST_F(Loader, ImportsAreBounded)
{
    std::string imports;
    for (int n = 0; n < 40; n++)
        imports += "%import h\n";
    std::string path = write("main.conf", "[handlers]\nh = mod_static\n[h]\nk = v\n" + imports + "last = yes\n");
    ASSERT_TRUE(load(path));
    EXPECT_EQ(setting("h", "last"), "yes");
    EXPECT_EQ(settings.module_settings().size(), (size_t)max_imported_settings + 2); // and k and last
    std::string limit = "Configuration import limit (" + std::to_string(max_imported_settings) + " settings) reached";
    size_t at = log().find(limit);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(log().find(limit, at + 1), std::string::npos); // logged once

    ASSERT_TRUE(load(path)); // the next load has its own count
    EXPECT_EQ(settings.module_settings().size(), 2 * ((size_t)max_imported_settings + 2));
}

// A line longer than the loader reads is skipped whole: its tail is never
// taken for a line of its own.
TEST_F(Loader, OverLongLineIsSkippedWhole)
{
    std::string fits = "fits=" + std::string(config_line_limit - 5, 'y');
    std::string over = "k=" + std::string(config_line_limit - 2, 'x') + "tail = 7";
    std::string path = write("main.conf", "[handlers]\nh = mod_static\n[h]\n" + over + "\n" + fits + "\r\n" +
                                              std::string(1500, 'z') + "\r\nafter = 1\n" + over);
    ASSERT_TRUE(load(path));
    EXPECT_EQ(setting("h", "fits"), std::string(config_line_limit - 5, 'y'));
    EXPECT_EQ(setting("h", "k"), "(none)");
    EXPECT_EQ(setting("h", "tail"), "(none)");
    EXPECT_EQ(setting("h", "after"), "1");
    for (int line : {4, 6, 8})
        EXPECT_NE(log().find("Configuration line " + std::to_string(line) + " of " + path +
                             " is longer than 1023 "
                             "bytes; skipped\n"),
                  std::string::npos)
            << line;
    EXPECT_EQ(log().find("line 5 "), std::string::npos);
}

// A file already being read is not read again, and one load with its
// includes reads at most max_config_loads files, however they fan out.
TEST_F(Loader, IncludesAreBoundedInFanOut)
{
    std::string self = write("config/self.conf", "[handlers]\nh = mod_static\n[h]\nk = v\n"
                                                 "%include_config self.conf\n%include_config self.conf\n");
    ASSERT_TRUE(load(self));
    EXPECT_EQ(setting("h", "k"), "v");
    EXPECT_EQ(settings.handlers().size(), 1u); // h once
    std::string refused = "Configuration file " + self + " is already being read; not reading it again\n";
    size_t first = log().find(refused);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(log().find(refused, first + 1), std::string::npos);

    reset();
    write("config/leaf.conf", "[h]\nk = v\n");
    std::string includes;
    for (int n = 0; n < 2 * max_config_loads; n++)
        includes += "%include_config leaf.conf\n";
    std::string path = write("main.conf", "[handlers]\nh = mod_static\n" + includes + "[h]\nlast = yes\n");
    ASSERT_TRUE(load(path));
    EXPECT_EQ(settings_with_key("k"), max_config_loads - 1); // the main file is one of the loads
    EXPECT_EQ(setting("h", "last"), "yes");
    std::string limit = "Configuration include limit (" + std::to_string(max_config_loads) + " files) reached";
    size_t at = log().find(limit);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(log().find(limit, at + 1), std::string::npos); // logged once

    // The limit belongs to one load: the next one reads its files again.
    ASSERT_TRUE(load(path));
    EXPECT_EQ(settings_with_key("k"), 2 * (max_config_loads - 1));
}

// Lines are the same wherever they fall in the reader's pieces; a line is
// read up to a NUL byte; a last line of one byte without its line end is
// an empty line, a longer one is read.
TEST_F(Loader, LinesWhereverTheyFall)
{
    std::string text = "[handlers]\nh = mod_static\n[h]\n";
    for (int n = 0; n < 400; n++)
        text += "key" + std::to_string(n) + " = " + std::string((size_t)n % 97, 'v') + "\r\n";
    text += std::string("nul = before\0after\n", 19) + "over = " + std::string(1100, 'o') + "\nlast = yes";
    ASSERT_TRUE(load(write("main.conf", text)));
    for (int n = 0; n < 400; n++)
        ASSERT_EQ(setting("h", ("key" + std::to_string(n)).c_str()), std::string((size_t)n % 97, 'v')) << n;
    EXPECT_EQ(setting("h", "nul"), "before");
    EXPECT_EQ(setting("h", "over"), "(none)");
    EXPECT_EQ(setting("h", "last"), "yes");

    reset();
    ASSERT_TRUE(load(write("one.conf", "[handlers]\nx")));
    EXPECT_EQ(handler("x"), "(none)");
}

TEST_F(Loader, SplitConfigLine)
{
    struct Case {
        const char *line;
        char separator;
        const char *left, *right;
    } cases[] = {
        {" key = 'value' ", '=', "key", "value"},    {"a=b=c", '=', "a", "b=c"}, {"\"bare\"", '=', "bare", "bare"},
        {"%import  'base'", ' ', "%import", "base"}, {"=", '=', "", ""},
    };
    for (const Case &c : cases) {
        auto [left, right] = split_config_line(c.line, c.separator);
        EXPECT_EQ(left, c.left) << c.line;
        EXPECT_EQ(right, c.right) << c.line;
    }
    auto [left, right] = split_config_line(std::string(1100, 'l') + ":" + std::string(1100, 'r'), ':');
    EXPECT_EQ(left, std::string(1023, 'l'));
    EXPECT_EQ(right, std::string(1023, 'r'));
}

// AccessLogFormat is read before AccessLog, whose name is its prefix: it
// never becomes the log's path. Absent, the format stays combined.
TEST_F(Loader, AccessLogFormat)
{
    const struct {
        const char *lines;
        AccessLogFormat format;
        const char *path;
        bool logged;
    } cases[] = {
        {"AccessLog = /tmp/a.log\n", AccessLogFormat::combined, "/tmp/a.log", false},
        {"AccessLog = /tmp/a.log\nAccessLogFormat = extended\n", AccessLogFormat::extended, "/tmp/a.log", false},
        {"accesslogformat = EXTENDED\nAccessLog = /tmp/b.log\n", AccessLogFormat::extended, "/tmp/b.log", false},
        {"AccessLogFormat = extended\nAccessLogFormat = combined\n", AccessLogFormat::combined, "", false},
        {"AccessLogFormat = fancy\n", AccessLogFormat::combined, "", true},
    };
    for (const auto &c : cases) {
        reset();
        std::string path = write("main.conf", std::string("[behavior]\n") + c.lines);
        ASSERT_TRUE(load(path)) << c.lines;
        EXPECT_EQ(settings.access_log_format, c.format) << c.lines;
        EXPECT_EQ(settings.access_log_path, c.path) << c.lines;
        EXPECT_EQ(log().find("AccessLogFormat: \"fancy\" is neither combined nor extended") != std::string::npos,
                  c.logged)
            << c.lines;
    }
}

// A key of a handler's section that the handler's module does not read is
// filed all the same, logged with its place and kept for the dashboard;
// without a check (known_setting unset) nothing is reported.
TEST_F(Loader, UnknownHandlerKeyIsAWarningNotARefusal)
{
    settings.known_setting = [](std::string_view module, std::string_view key) {
        return module != "mod_static" || key == "Directory" || key == "DefaultMime";
    };
    std::string path = write("main.conf", "[handlers]\nstatic = mod_static\nother = mod_other\n[static]\n"
                                          "Directory = files\nDirectroy = typo\n[other]\nanything = 1\n"
                                          "[behavior]\nNoSuchBehavior = 1\n[static]\nDefaultMime = text/plain\n"
                                          "Odd\x01Key = 2\n");
    ASSERT_TRUE(load(path));
    EXPECT_EQ(setting("static", "Directroy"), "typo");
    EXPECT_EQ(setting("static", "DefaultMime"), "text/plain");
    ASSERT_EQ(settings.unknown_settings().size(), 2u);
    EXPECT_EQ(settings.unknown_setting_count(), 2u);
    EXPECT_EQ(unknown_setting_text(settings.unknown_settings()[0]),
              "unknown setting \"Directroy\" in section [STATIC]: module mod_static does not read it");
    EXPECT_NE(log().find("Configuration line 6 of " + path +
                         ": unknown setting \"Directroy\" in section [STATIC]: module mod_static does not read it\n"),
              std::string::npos);
    // The log escapes what the file holds.
    EXPECT_NE(log().find("line 13 of " + path + ": unknown setting \"Odd\\x01Key\""), std::string::npos);
    EXPECT_EQ(log().find("anything"), std::string::npos);
    EXPECT_EQ(log().find("NoSuchBehavior"), std::string::npos);

    reset();
    const size_t logged = log().size();
    ASSERT_TRUE(load(path));
    EXPECT_EQ(settings.unknown_setting_count(), 0u);
    EXPECT_EQ(log().find("unknown setting", logged), std::string::npos);
}

// Every unknown key is logged; the dashboard keeps the first few.
TEST_F(Loader, UnknownHandlerKeysKeptUpToTheirLimit)
{
    settings.known_setting = [](std::string_view, std::string_view) { return false; };
    std::string entries = "[handlers]\nh = mod_static\n[h]\n";
    for (size_t n = 0; n < max_unknown_settings + 3; n++)
        entries += "key" + std::to_string(n) + " = 1\n";
    ASSERT_TRUE(load(write("main.conf", entries)));
    EXPECT_EQ(settings.unknown_settings().size(), max_unknown_settings);
    EXPECT_EQ(settings.unknown_setting_count(), max_unknown_settings + 3);
    EXPECT_NE(log().find("\"key" + std::to_string(max_unknown_settings + 2) + "\""), std::string::npos);
}
