// SPDX-License-Identifier: Apache-2.0
// cxdemo: the demo order list's pages as one program. The LOCAL programs
// ORDERS, NEW and ADD of the application's handler directory start it with
// the page's name; it answers on standard output as a CGI script does.
#include "demo_request.h"
#include "html.h"
#include "order_store.h"
#include "pages.h"

#include <cstring>

static void error_page(const std::string &status, const std::string &escaped_message)
{
    begin_page(status, "Error", "");
    print_panel(false, escaped_message);
    end_page();
}

int main(int argc, char **argv)
{
    static const struct {
        const char *name;
        void (*show)();
        bool reads_orders;
    } pages[] = {{"ORDERS", orders_page, true}, {"NEW", new_order_page, false}, {"ADD", add_order_page, true}};
    const char *wanted = argc > 1 ? argv[1] : "";
    for (const auto &page : pages) {
        if (strcmp(wanted, page.name) != 0)
            continue;
        std::string error;
        if (!request_complete())
            error_page("413 Request Entity Too Large", "The request is too large for the demo.");
        else if (page.reads_orders && !open_order_store(data_directory(argv[0]), error))
            error_page("500 Internal Server Error", "The order database cannot be opened: " + html(error));
        else
            page.show();
        return 0;
    }
    error_page("404 Not Found", "There is no such page in the demo.");
    return 0;
}
