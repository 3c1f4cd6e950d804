// SPDX-License-Identifier: Apache-2.0
// ORDERS: the newest orders, or those whose customer or item holds the
// search term; after an addition, a note naming the new order.
#include "demo_request.h"
#include "html.h"
#include "order_store.h"
#include "pages.h"

#include <cstdlib>

// Prints the order list page: the search form with its term kept in the box, a table filled row by
// row from the callback that search_orders calls for each match, and a closing line. The table
// head is printed before the search runs, so rows go out as they are read. The count gathered in
// the callback decides both the placeholder row and whether "(the newest shown)" is added, because
// search_orders stops at shown_orders rows.
static const int shown_orders = 100;

// The term is written back escaped, so the box keeps what was searched; "Show all" appears only
// when there is a term, and links to the list with no q at all.
static void print_search_form(const std::string &term)
{
    print("<form class=\"search\" method=\"get\" action=\"" + html(handler_path() + "ORDERS") +
          "\">\n"
          "<input type=\"text\" name=\"q\" value=\"" +
          html(term) +
          "\" placeholder=\"Customer or item\" aria-label=\"Search orders\">\n"
          "<input type=\"submit\" value=\"Search\">\n");
    if (!term.empty())
        print("<a class=\"button secondary\" href=\"" + html(handler_path() + "ORDERS") + "\">Show all</a>\n");
    print("</form>\n");
}

static void print_order_row(const Order &order)
{
    print("<tr><td class=\"number\">" + std::to_string(order.id) + "</td><td>" + html(order.customer) + "</td><td>" +
          html(order.item) + "</td><td class=\"number\">" + std::to_string(order.quantity) + "</td><td>" +
          html(order.placed) + "</td></tr>\n");
}

// The number in "added", when it is one.
static long long added_order()
{
    std::string added = request_field("added");
    // end stays null for an empty field, so the check below returns 0 then. "12" gives 12; "12x"
    // leaves end at 'x' and gives 0; "-3" and "0" fail id > 0 and give 0.
    char *end = nullptr;
    long long id = added.empty() ? 0 : strtoll(added.c_str(), &end, 10);
    return end != nullptr && *end == '\0' && id > 0 ? id : 0;
}

void orders_page()
{
    std::string term = request_field("q");
    begin_page("", "Orders", "ORDERS");
    print("<h1 class=\"main_heading\">Demo <strong>Order List</strong></h1>\n");
    // Zero means no valid "added" field, so no note is printed.
    if (long long id = added_order())
        print_panel(true, "Order " + std::to_string(id) + " was added.");
    print_search_form(term);
    // A table wider than the screen scrolls inside its card.
    print("<div class=\"table_scroll\"><table class=\"data_table\">\n<thead><tr><th "
          "class=\"number\">No.</th><th>Customer</th><th>Item</th>"
          "<th class=\"number\">Quantity</th><th>Placed (UTC)</th></tr></thead>\n<tbody>\n");
    int count = 0;
    std::string error;
    bool found = search_orders(
        term, shown_orders,
        [&count](const Order &order) {
            print_order_row(order);
            count++;
        },
        error);
    // Zero rows still needs a row so the table is not empty; the text depends on whether a term
    // was given.
    if (count == 0)
        print("<tr><td colspan=\"5\">" +
              std::string(term.empty() ? "No orders yet." : "No orders match \"" + html(term) + "\".") +
              "</td></tr>\n");
    print("</tbody>\n</table></div>\n");
    // The summary names the term only on success; a count equal to shown_orders may hide older
    // matches, e.g. 150 matches give 100 rows with the note.
    if (!found)
        print_panel(false, "The orders cannot be read: " + html(error));
    else if (!term.empty())
        print("<p class=\"muted\">" + std::to_string(count) + (count == 1 ? " order matches" : " orders match") +
              " \"" + html(term) + "\"" + (count == shown_orders ? " (the newest shown)" : "") + ".</p>\n");
    end_page();
}
