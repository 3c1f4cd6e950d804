// SPDX-License-Identifier: Apache-2.0
// The page a dashboard tab fills, and the tabs: what the dashboard reads
// of the configuration, what a tab works with, and the limits of what
// the tabs show.
#pragma once

#include "modules/dashboard/page_tags.h"
#include "modules/dashboard/request_variables.h"
#include "modules/module.h"

#include <string>
#include <string_view>

// The section of the database handler whose settings the dashboard keeps.
inline constexpr std::string_view database_section = "dbc";

// What the dashboard reads of the configuration once per request.
struct DashboardSettings {
    std::string database_platform; // [dbc] dbType: the configured platform, empty when none
    bool password_set = false;     // the handler's AuthPassword is not empty
};

// What a tab works with while it fills its page's tags.
struct TabPage {
    RequestContext &context;
    const DashboardSettings &settings;
    const RequestVariables &variables;
    PageTags tags;

    const Settings &configuration() const { return context.settings; }
};

void fill_status_tab(TabPage &page);
void fill_database_tab(TabPage &page);
void fill_security_tab(TabPage &page);
void fill_docs_tab(TabPage &page);
void fill_apps_tab(TabPage &page);
void fill_activity_tab(TabPage &page);

// An APP value of the database's report ("name,version,handler") as a row
// of an applications table, each field escaped, a missing one empty.
std::string app_table_row(std::string_view app);
// The longest list of applications that a page shows.
constexpr size_t max_app_table_bytes = 4095;

// An error text as the panels show it: at most this long.
constexpr size_t max_error_text_bytes = 511;
// The longest output line of a child that the results show, its
// passwords masked; a longer one is cut.
constexpr size_t max_output_line_bytes = 1023;
