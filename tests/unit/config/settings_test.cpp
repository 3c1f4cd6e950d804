// SPDX-License-Identifier: Apache-2.0
// Filing of configuration entries and the first-match look-ups, with the
// visible effects of the empty tail record.
#include "fresh_state.h"

#include <string>
#include <vector>

using Lists = FreshState;

// Each list that has a tail record gets it only with its first record, so an empty name finds
// nothing on an empty list and, once a record is filed, finds the tail's empty value.
TEST_F(Lists, EmptyTailRecordAnswersAnEmptyName)
{
    EXPECT_EQ(settings.handler_module(""), std::nullopt);
    EXPECT_EQ(settings.mime_type(""), std::nullopt);

    settings.add_handler("static", "mod_static");
    EXPECT_EQ(settings.handler_module(""), "");
    // Names match whole and ignoring case, so "STATIC" finds "static" but the prefix "stat" does
    // not.
    EXPECT_EQ(settings.handler_module("STATIC"), "mod_static");
    EXPECT_EQ(settings.handler_module("stat"), std::nullopt);

    EXPECT_EQ(settings.module_setting("static", "missing"), std::nullopt);
    EXPECT_EQ(settings.module_setting("", ""), std::nullopt);
    settings.add_module_setting("static", "k", "v");
    // The tail's section and key are both empty, so only "" with "" reaches it; "" with "k" and
    // "static" with "" both miss.
    EXPECT_EQ(settings.module_setting("", ""), "");
    EXPECT_EQ(settings.module_setting("", "k"), std::nullopt);
    EXPECT_EQ(settings.module_setting("static", ""), std::nullopt);

    settings.add_mime_type("txt", "text/plain");
    EXPECT_EQ(settings.mime_type(""), "");

    // The platform lists have no tail record.
    settings.add_platform_default("dbType", "UNIX");
    // Even with one default filed, "" still answers nullopt.
    EXPECT_EQ(settings.platform_default(""), std::nullopt);
}

// handler_module answers the first record filed under a name, while handler_names lists every
// filed name in file order, duplicates included.
TEST_F(Lists, FirstHandlerWinsAndNamesKeepFileOrder)
{
    const std::vector<const char *> names = {"a", "b", "a"};
    for (size_t i = 0; i < names.size(); i++)
        settings.add_handler(names[i], i == 0 ? "mod_first" : "mod_other");
    EXPECT_EQ(settings.handler_module("a"), "mod_first");
    EXPECT_EQ(settings.handler_names(), std::vector<std::string>({"a", "b", "a"}));

    // Records keep 31 and 63 characters; the names for the dashboard's
    // list the whole name.
    reset();
    // A 40-byte name and a 70-byte module are cut to 31 and 63 bytes in the record, but
    // handler_names keeps all 40 bytes.
    settings.add_handler(std::string(40, 'h'), std::string(70, 'm'));
    EXPECT_EQ(settings.handlers()[0].handler, std::string(31, 'h'));
    EXPECT_EQ(settings.handlers()[0].module, std::string(63, 'm'));
    EXPECT_EQ(settings.handler_names(), std::vector<std::string>({std::string(40, 'h')}));
}

// The key is matched ignoring case, and "debugLevel" sets debug as well. Only leading digits of
// the value count: "2x" gives 2 and "yes" gives 0. BEHAVIOR_OLD files into the same fields.
TEST_F(Lists, BehaviorSectionSetsServerFields)
{
    struct Case {
        const char *section, *key, *value;
        int debug;
    } cases[] = {
        {"BEHAVIOR", "debug", "3", 3},
        {"BEHAVIOR", "DEBUG", "yes", 0},
        {"BEHAVIOR", "debugLevel", "2x", 2},
        {"BEHAVIOR_OLD", "debug", "4", 4},
    };
    for (const Case &c : cases) {
        reset();
        EXPECT_TRUE(settings.apply_entry(c.key, c.value, c.section).ok());
        EXPECT_EQ(settings.debug, c.debug) << c.key << " = " << c.value;
    }
    reset();
    // DefaultHandler is cut to 31 bytes like a handler name, and the key "defaultresource" matches
    // whatever its case.
    settings.apply_entry("DefaultHandler", std::string(40, 'h'), "BEHAVIOR");
    settings.apply_entry("defaultresource", "index", "BEHAVIOR");
    EXPECT_EQ(settings.default_handler, std::string(31, 'h'));
    EXPECT_EQ(settings.default_resource, "index");

    // A pointer to the member lets one loop check each clamped field. Out-of-range values are
    // pulled to the edge (RequestTimeout 0 becomes 1, 301 becomes 300), a leading space and a
    // trailing unit are read past, and a non-number leaves the default.
    struct Limit {
        const char *key, *value;
        int Settings::*field;
        int expected;
    } limits[] = {
        {"RequestTimeout", "0", &Settings::request_timeout, 1},
        {"RequestTimeout", "301", &Settings::request_timeout, 300},
        {"BodyTimeout", " 90s", &Settings::body_timeout, 90},
        {"BodyTimeout", "soon", &Settings::body_timeout, default_body_timeout_seconds},
        {"MaxHeaderBytes", "99999999999", &Settings::max_header_bytes, max_max_header_bytes},
        {"SendTimeout", "5", &Settings::send_timeout, 5},
        {"SendTimeout", "3601", &Settings::send_timeout, max_send_timeout_seconds},
        {"AnswerTimeout", "0", &Settings::answer_timeout, 1},
        {"AnswerTimeout", "never", &Settings::answer_timeout, default_answer_timeout_seconds},
    };
    for (const Limit &limit : limits) {
        // Each case starts from fresh settings, so the expected value cannot come from an earlier
        // case.
        reset();
        settings.apply_entry(limit.key, limit.value, "BEHAVIOR");
        EXPECT_EQ(settings.*limit.field, limit.expected) << limit.key << " = " << limit.value;
    }
}

TEST_F(Lists, SectionsFileIntoTheirLists)
{
    EXPECT_TRUE(settings.apply_entry("html", "text/html", "MIME_TYPES").ok());
    EXPECT_TRUE(settings.apply_entry("unix", "UNIX systems", "DB_PLATFORMS").ok());
    EXPECT_TRUE(settings.apply_entry("dbType", "UNIX", "DB_PLATFORM").ok());
    // A section is known only once HANDLERS names it, so the same "k = v" fails before the shop
    // handler is filed and succeeds after.
    Outcome undefined = settings.apply_entry("k", "v", "SHOP");
    EXPECT_EQ(undefined.status, 500);
    EXPECT_EQ(undefined.message, "Undefined module/section: SHOP");
    EXPECT_TRUE(settings.apply_entry("shop", "mod_cxconnector", "HANDLERS").ok());
    EXPECT_TRUE(settings.apply_entry("k", "v", "SHOP").ok());

    EXPECT_EQ(settings.mime_type("HTML"), "text/html");
    EXPECT_EQ(settings.module_setting("shop", "K"), "v");
    EXPECT_EQ(settings.platform_default("DBTYPE"), "UNIX");
    EXPECT_EQ(settings.platform_choices().size(), 1u);
    EXPECT_EQ(settings.platform_defaults().size(), 1u);

    // Clearing the defaults leaves the choices alone and makes every default look-up answer
    // nullopt.
    settings.clear_platform_defaults();
    EXPECT_EQ(settings.platform_default("dbType"), std::nullopt);
}

TEST_F(Lists, ClassifyContentType)
{
    settings.add_content_type_class("text/*", "text");
    settings.add_content_type_class("*", "star");
    // The class word is cut to 7 bytes, so "jsonwordcut" comes back as "jsonwor". The type is
    // compared only up to its first ';' or space, which lets "application/json charset" match the
    // case-differing pattern.
    settings.add_content_type_class("application/JSON", "jsonwordcut");
    struct Case {
        const char *type;
        std::optional<std::string> class_word;
    } cases[] = {
        {"text/plain; charset=UTF-8", "text"},
        {"TEXT/HTML", "text"},
        {"text/", "text"},
        {"*", "star"},
        {"image/png", std::nullopt},
        {"application/json charset", "jsonwor"},
        {" text/plain", std::nullopt}, // a leading space cuts nothing
        {"", ""},                      // the empty tail record
    };
    for (const Case &c : cases)
        EXPECT_EQ(settings.content_type_class(c.type), c.class_word) << c.type;
}

// The choices that the dashboard offers keep 31 bytes of a name and 63 of
// a description; the defaults 31 of a key and 1023 of a value.
TEST_F(Lists, PlatformOptions)
{
    settings.add_platform_choice("universe", "UniVerse");
    settings.add_platform_choice(std::string(40, 'n'), std::string(80, 'd'));
    ASSERT_EQ(settings.platform_choices().size(), 2u);
    EXPECT_EQ(settings.platform_choices()[0].name, "universe");
    EXPECT_EQ(settings.platform_choices()[0].description, "UniVerse");
    EXPECT_EQ(settings.platform_choices()[1].name, std::string(31, 'n'));
    EXPECT_EQ(settings.platform_choices()[1].description, std::string(63, 'd'));

    // The key is stored cut to 31 bytes, so a 31-byte look-up finds it; the 1100-byte value comes
    // back cut to 1023.
    settings.add_platform_default(std::string(40, 'k'), std::string(1100, 'v'));
    EXPECT_EQ(settings.platform_default(std::string(31, 'k')), std::string(1023, 'v'));
}

TEST_F(Lists, InstallFileHasOneSlash)
{
    for (const char *install : {"/opt/cx", "/opt/cx/"}) {
        settings.install_path = install;
        // install_file joins with exactly one slash, whether or not the installation path ends
        // with one.
        EXPECT_EQ(settings.install_file("config/a.conf"), "/opt/cx/config/a.conf");
    }
}

// The look-ups by name keep the first-match rules on a long list: the
// first of equal names (ignoring case) wins, an empty name finds a record
// of that name before the empty tail, and a section's settings are found
// among many sections and imported in filing order.
TEST_F(Lists, LookUpsOnLongListsKeepFirstMatch)
{
    // 5000 handlers make the look-ups run over a long list, where the first-match rule must still
    // hold.
    const int count = 5000;
    for (int i = 0; i < count; i++)
        settings.add_handler("h" + std::to_string(i), "mod_" + std::to_string(i));
    settings.add_handler("H17", "mod_later"); // the first "h17" stays
    settings.add_handler(std::string(40, 'x'), "mod_cut");
    EXPECT_EQ(settings.handler_module("h17"), "mod_17");
    EXPECT_EQ(settings.handler_module("H4999"), "mod_4999");
    EXPECT_EQ(settings.handler_module("h5000"), std::nullopt);
    // The 40-byte name was stored cut to 31 bytes: a 31-byte name matches it ignoring case, and
    // the 40-byte name compared whole does not.
    EXPECT_EQ(settings.handler_module(std::string(31, 'X')), "mod_cut");
    EXPECT_EQ(settings.handler_module(std::string(40, 'x')), std::nullopt);
    EXPECT_EQ(settings.handler_module(""), ""); // the empty tail
    settings.add_handler("", "mod_empty");
    settings.add_handler("", "mod_empty_again");
    // Two records named "" now sit before the empty tail, and the first filed wins.
    EXPECT_EQ(settings.handler_module(""), "mod_empty");

    // Each section gets "Directory" and then "directory"; the first filed answers at 720.
    for (int i = 0; i < count; i++) {
        std::string section = "H" + std::to_string(i);
        ASSERT_TRUE(settings.apply_entry("Directory", "/d" + std::to_string(i), section).ok());
        ASSERT_TRUE(settings.apply_entry("directory", "/second", section).ok());
    }
    EXPECT_FALSE(settings.apply_entry("k", "v", "H5000").ok());
    EXPECT_FALSE(settings.apply_entry("k", "v", std::string(40, 'X')).ok()); // longer than any handler's name
    EXPECT_EQ(settings.module_setting("h123", "DIRECTORY"), "/d123");
    EXPECT_EQ(settings.module_setting("h123", "missing"), std::nullopt);
    EXPECT_EQ(settings.module_setting("h5000", "Directory"), std::nullopt);
    EXPECT_EQ(settings.module_setting("", ""), "");              // the empty tail
    // The section "" is accepted because a handler named "" was filed at 709.
    EXPECT_TRUE(settings.apply_entry("", "empty key", "").ok()); // "" is a handler now
    EXPECT_EQ(settings.module_setting("", ""), "empty key");
    // Sections h0 to h8 each filed two settings first, at positions 0 to 17, so h9's two settings
    // sit at 18 and 19.
    EXPECT_EQ(settings.section_positions("h9"), (std::vector<size_t>{18, 19}));
}
