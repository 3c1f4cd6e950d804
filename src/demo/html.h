// SPDX-License-Identifier: Apache-2.0
// The demo's HTML output: escaping, and the page frame around every page
// (the CGI header block, the dashboard's style sheet and logo, the tabs).
#pragma once

#include <string>

// Text made safe for element content and quoted attribute values. Control
// bytes become character references too, so no output line can ever read
// as one of the WDB protocol's own lines.
std::string html(const std::string &text);

// `status` is e.g. "400 Bad Request", or "" for 200; `active_tab` is
// "ORDERS" or "NEW"; `headers` are further header lines, each ending in
// a line feed.
void begin_page(const std::string &status, const std::string &title, const std::string &active_tab,
                const std::string &headers = "");
void end_page();

void print(const std::string &text);

// A green or red message panel.
void print_panel(bool good, const std::string &escaped_message);
