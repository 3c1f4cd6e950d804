// SPDX-License-Identifier: Apache-2.0
// The HTML error page for people: the look of the administration
// dashboard (its built-in style sheet under /embedded/), fitting a phone,
// with words for the status. A 4xx says what went wrong with the request
// and what the visitor can do; a 5xx says that the server failed and no
// more: its detail is for the process log, which has it under the
// request's reference that the page shows. The server and the LOCAL
// platform's database program both answer with it.
#pragma once

#include <string>
#include <string_view>

// The whole page. `detail` (the failure's own text, escaped here) is shown
// for a 4xx only; `reference` is shown when not empty.
std::string error_page_html(int status, std::string_view detail, std::string_view reference);
