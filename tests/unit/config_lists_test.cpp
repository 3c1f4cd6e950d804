// Filing of configuration entries and the first-match look-ups, with the
// visible effects of the empty tail record.
#include "config/config_lists.h"
#include "server/module_table.h"
#include "http/response.h"
#include "fresh_state.h"

#include <cstring>
#include <string>
#include <vector>

using Lists = FreshState;

// Before any handler is filed, looking up the empty name finds nothing, returns 0 and leaves the
// buffer as it was. After one add_handler the same look-up returns 1 and writes an empty module,
// which is the empty record now following the filed one.
TEST_F(Lists, EmptyTailRecordAnswersAnEmptyName)
{
    char module[64] = "untouched";
    EXPECT_EQ(get_handler_module("", module, sizeof module), 0);
    EXPECT_STREQ(module, "untouched");

    add_handler("static", "mod_static");
    EXPECT_EQ(get_handler_module("", module, sizeof module), 1);
    EXPECT_STREQ(module, "");
    // Handler names compare without regard to case, so "STATIC" finds the record filed as
    // "static".
    EXPECT_EQ(get_handler_module("STATIC", module, sizeof module), 1);
    EXPECT_STREQ(module, "mod_static");

    char value[16] = "untouched";
    // A setting that is not there returns 0 and leaves the caller's buffer unchanged, as the
    // handler look-up does.
    EXPECT_EQ(get_module_setting("static", "missing", value, sizeof value), 0);
    EXPECT_STREQ(value, "untouched");
}

TEST_F(Lists, FirstHandlerWinsAndListTextSkipsRepeats)
{
    // `names` are filed in order, and `text` is the handler_list_text expected afterwards: the
    // names joined by "<br>", with any repeat the list recognises left out.
    struct Case {
        std::vector<const char *> names;
        const char *text;
    } cases[] = {
        {{"a", "b", "a"}, "a<br>b"},
        {{"a", "b", "b"}, "a<br>b<br>b"}, // the last name is added again
        {{"xa", "b", "a"}, "xa<br>b"},    // "a<" already occurs inside "xa<br>"
        {{"a", "b", "xa"}, "a<br>b<br>xa"},
    };
    // Each case starts from reset(). Only the first name is filed with "mod_first", so getting
    // "mod_first" back for names[0] shows that a later record with the same name never replaces
    // the first.
    for (const Case &c : cases) {
        reset();
        for (size_t i = 0; i < c.names.size(); i++)
            add_handler(c.names[i], i == 0 ? "mod_first" : "mod_other");
        EXPECT_STREQ(server_config.handler_list_text, c.text);
        char module[64];
        ASSERT_EQ(get_handler_module(c.names[0], module, sizeof module), 1);
        EXPECT_STREQ(module, "mod_first");
    }

    // Names of 31 characters: the first, then 28 more with "<br>" before
    // each, until the next one would bring the text to 1023 characters.
    reset();
    // Each of the 58 names from 'A' to 'z' is 30 'n's plus one distinct last character, 31
    // characters in all. The first name adds 31 characters and each later one adds 4 + 31 = 35, so
    // after 29 names the text is 31 + 28 × 35 = 1011 characters. A 30th name would make 1046, so
    // it and all later names are left out of the text.
    std::string name(30, 'n');
    for (char last = 'A'; last <= 'z'; last++)
        add_handler((name + last).c_str(), "mod_static");
    EXPECT_EQ(strlen(server_config.handler_list_text), 31u + 28 * 35);
}

TEST_F(Lists, BehaviorSectionSetsServerFields)
{
    // `debug` is the value server_config.debug must hold after the single entry is applied.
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
        // Each case is accepted, including the non-numeric "yes", which leaves debug at 0. The
        // cases show that the key "debugLevel" also sets debug, the value "2x" reads as 2, and the
        // section "BEHAVIOR_OLD" is treated as BEHAVIOR.
        EXPECT_EQ(apply_config_entry(c.key, c.value, c.section), 1);
        EXPECT_EQ(server_config.debug, c.debug) << c.key << " = " << c.value;
    }
    reset();
    // The 40-character handler name is kept as its first 31 characters, and the key
    // "defaultresource" matches without regard to case.
    apply_config_entry("DefaultHandler", std::string(40, 'h').c_str(), "BEHAVIOR");
    apply_config_entry("defaultresource", "index", "BEHAVIOR");
    EXPECT_EQ(server_config.default_handler, std::string(31, 'h'));
    EXPECT_STREQ(server_config.default_resource, "index");
}

TEST_F(Lists, SectionsFileIntoTheirLists)
{
    EXPECT_EQ(apply_config_entry("html", "text/html", "MIME_TYPES"), 1);
    EXPECT_EQ(apply_config_entry("unix", "UNIX systems", "DB_PLATFORMS"), 1);
    EXPECT_EQ(apply_config_entry("dbType", "UNIX", "DB_PLATFORM"), 1);
    // SHOP is refused with an error message until a HANDLERS entry names the module "shop". After
    // that, entries in a SHOP section are filed as settings of that module.
    EXPECT_EQ(apply_config_entry("k", "v", "SHOP"), 0);
    EXPECT_STREQ(response_info.error_message, "Undefined module/section: SHOP");
    EXPECT_EQ(apply_config_entry("shop", "mod_cxconnector", "HANDLERS"), 1);
    EXPECT_EQ(apply_config_entry("k", "v", "SHOP"), 1);

    char out[64];
    ASSERT_EQ(get_mime_type("HTML", out, sizeof out), 1);
    EXPECT_STREQ(out, "text/html");
    // Both the module name and the setting key are looked up without regard to case.
    ASSERT_EQ(get_module_setting("shop", "K", out, sizeof out), 1);
    EXPECT_STREQ(out, "v");
    ASSERT_EQ(get_platform_default("DBTYPE", out, sizeof out), 1);
    EXPECT_STREQ(out, "UNIX");
    // DB_PLATFORMS and DB_PLATFORM feed two separate lists, and each of them holds the one entry
    // given.
    EXPECT_EQ(config_lists.platform_choices.size(), 1u); // filled records only
    EXPECT_EQ(config_lists.platform_defaults.size(), 1u);

    // After clearing, the platform default filed above no longer matches.
    clear_platform_defaults();
    EXPECT_EQ(get_platform_default("dbType", out, sizeof out), 0);
}

TEST_F(Lists, ClassifyContentType)
{
    // Patterns are tried in the order they are added.
    add_content_type_class("text/*", "text");
    add_content_type_class("*", "star");
    // The class word "jsonwordcut" comes back as its first 7 characters, "jsonwor".
    add_content_type_class("application/JSON", "jsonwordcut");
    struct Case {
        const char *type;
        int found;
        const char *class_word;
    } cases[] = {
        {"text/plain; charset=UTF-8", 1, "text"},
        {"TEXT/HTML", 1, "text"},
        {"text/", 1, "text"},
        {"*", 1, "star"},
        {"image/png", 0, ""},
        {"application/json charset", 1, "jsonwor"},
        {"", 1, ""}, // the empty tail record
    };
    for (const Case &c : cases) {
        // `out` starts empty, so a case that finds nothing must also leave it empty.
        char out[16] = "";
        EXPECT_EQ(classify_content_type(c.type, out, sizeof out), c.found) << c.type;
        EXPECT_STREQ(out, c.class_word) << c.type;
    }
}

TEST_F(Lists, PlatformOptions)
{
    char out[1024] = "junk";
    // With no choices filed, the output is only the placeholder option, and the count is 0.
    EXPECT_EQ(build_platform_options("", out, sizeof out), 0);
    EXPECT_STREQ(out, "<option value=\"\" selected>(select a platform)</option>\n");

    add_platform_choice("universe", "UniVerse");
    add_platform_choice("long", std::string(80, 'd').c_str());
    // 2 is the number of options written. "UNIVERSE" matches "universe" without regard to case, so
    // that option is the selected one. The 80-character description comes out as 63 characters,
    // and no placeholder option is written once choices exist.
    EXPECT_EQ(build_platform_options("UNIVERSE", out, sizeof out), 2);
    std::string option = "<option value=\"long\">" + std::string(63, 'd') + "</option>\n";
    EXPECT_EQ(std::string(out), "<option value=\"universe\" selected>UniVerse</option>\n" + option);

    // The description field keeps 63 characters; a longer name cuts the line.
    reset();
    // The full line would be 15 + 31 + 2 + 63 + 10 = 121 characters, and only its first 99 appear.
    add_platform_choice(std::string(31, 'n').c_str(), std::string(63, 'd').c_str());
    EXPECT_EQ(build_platform_options("x", out, sizeof out), 1);
    EXPECT_EQ(std::string(out),
              ("<option value=\"" + std::string(31, 'n') + "\">" + std::string(63, 'd') + "</option>\n").substr(0, 99));

    // A 10-byte buffer holds 9 characters plus the terminator. The count of options is still 1.
    char small[10];
    EXPECT_EQ(build_platform_options("", small, sizeof small), 1);
    EXPECT_STREQ(small, "<option v");
}

TEST_F(Lists, ModuleTableWithoutAMatchingEntry)
{
    // A name that only resembles a table entry matches nothing. The failed init returns 0, sets
    // the message and sets the status to 500.
    EXPECT_EQ(init_module("mod_statik"), 0);
    EXPECT_STREQ(response_info.error_message, "Cannot locate a valid initialization routine for handler: mod_statik");
    EXPECT_EQ(response_info.status, 500);

    // Unlike init, a failed execute leaves the status as it was, here 404.
    response_info.status = 404;
    EXPECT_EQ(execute_module("mod_none", "r"), 0);
    EXPECT_STREQ(response_info.error_message, "Cannot locate a valid execute routine for handler: mod_none");
    EXPECT_EQ(response_info.status, 404);

    char text[256];
    // The module names are listed in table order, and each "<br>" is followed by 27 spaces.
    EXPECT_EQ(module_list_text(text, sizeof text), 1);
    std::string gap(27, ' ');
    EXPECT_EQ(std::string(text),
              "mod_static<br>" + gap + "mod_config<br>" + gap + "mod_cxconnector<br>" + gap + "mod_embedded");
}
