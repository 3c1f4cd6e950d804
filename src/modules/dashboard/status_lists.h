// SPDX-License-Identifier: Apache-2.0
// The lists among the Status tab's server facts: the configured handlers
// and the modules compiled into the program, as the page shows them.
#pragma once

#include <string>
#include <vector>

// The handlers' list text is at most this long.
constexpr size_t max_handler_list_text_bytes = 1023;

// The handlers' names in file order, "<br>" between (not escaped). A name
// is left out when the text would reach its limit, or when the text
// already holds it followed by "<" (so the last name listed may come
// again).
std::string handler_list_text(const std::vector<std::string> &names);

// The modules: "<br>" and 27 spaces between names.
std::string module_list_text();
