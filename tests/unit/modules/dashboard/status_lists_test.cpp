// SPDX-License-Identifier: Apache-2.0
// The Status tab's lists: the handlers' names as the configuration filed
// them, each once unless it was the last one listed, and the modules.
#include "config/settings.h"
#include "modules/dashboard/status_lists.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

TEST(StatusLists, HandlerListSkipsRepeats)
{
    struct Case {
        std::vector<const char *> names;
        const char *text;
    } cases[] = {
        {{"a", "b", "a"}, "a<br>b"},
        {{"a", "b", "b"}, "a<br>b<br>b"}, // the last name is added again
        {{"xa", "b", "a"}, "xa<br>b"},    // "a<" already occurs inside "xa<br>"
        {{"a", "b", "xa"}, "a<br>b<br>xa"},
    };
    for (const Case &c : cases) {
        Settings settings;
        for (const char *name : c.names)
            settings.add_handler(name, "mod_static");
        EXPECT_EQ(handler_list_text(settings.handler_names()), c.text);
    }

    // Names of 31 characters: the first, then 28 more with "<br>" before
    // each, until the next one would bring the text to 1023 characters.
    Settings settings;
    std::string name(30, 'n');
    for (char last = 'A'; last <= 'z'; last++)
        settings.add_handler(name + last, "mod_static");
    EXPECT_EQ(handler_list_text(settings.handler_names()).size(), 31u + 28 * 35);

    // The list has the whole name, where the handler's record keeps 31.
    Settings long_name;
    long_name.add_handler(std::string(40, 'h'), "mod_static");
    EXPECT_EQ(handler_list_text(long_name.handler_names()), std::string(40, 'h'));
}

TEST(StatusLists, ModuleList)
{
    std::string gap(27, ' ');
    EXPECT_EQ(module_list_text(),
              "mod_static<br>" + gap + "mod_config<br>" + gap + "mod_cxconnector<br>" + gap + "mod_embedded");
}
