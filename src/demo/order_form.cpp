// SPDX-License-Identifier: Apache-2.0
// NEW and ADD: the form for a new order, and its POSTed fields checked and
// stored. A stored order answers with a redirect to the list (so that
// reloading the list never posts the form again); a rejected one shows the
// form again with what was entered and what is wrong.
#include "demo_request.h"
#include "html.h"
#include "order_store.h"
#include "pages.h"
#include "text.h"

static const size_t max_text_length = 80;
static const int max_quantity = 999;

namespace {

struct OrderForm {
    std::string customer, item, quantity;
    std::string customer_error, item_error, quantity_error;
};

} // namespace

static std::string trimmed(const std::string &text)
{
    size_t start = text.find_first_not_of(" \t");
    size_t end = text.find_last_not_of(" \t");
    return start == std::string::npos ? "" : text.substr(start, end - start + 1);
}

// Lengths are counted in characters (code points), not bytes; a text that
// is not UTF-8 cannot be counted, and is refused like the control
// characters (C0, DEL and C1).
static std::string text_problem(const std::string &text)
{
    if (text.empty())
        return "Required.";
    std::optional<std::u32string> characters = code_points(text);
    if (characters && characters->size() > max_text_length)
        return "At most " + std::to_string(max_text_length) + " characters.";
    if (!characters)
        return "Only printable characters, please.";
    for (char32_t c : *characters)
        if (c < 0x20 || (c >= 0x7f && c < 0xa0))
            return "Only printable characters, please.";
    return "";
}

static int quantity_value(const std::string &text)
{
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoi(text);
}

static bool check_form(OrderForm &form)
{
    form.customer_error = text_problem(form.customer);
    form.item_error = text_problem(form.item);
    int quantity = quantity_value(form.quantity);
    if (quantity < 1 || quantity > max_quantity)
        form.quantity_error = "A whole number from 1 to " + std::to_string(max_quantity) + ".";
    return form.customer_error.empty() && form.item_error.empty() && form.quantity_error.empty();
}

static void print_field(const char *name, const char *label, const std::string &value, const std::string &error,
                        const char *attributes)
{
    print(std::string("<div class=\"form_row\"><label for=\"") + name + "\">" + label + "</label>" +
          "<input type=\"text\" id=\"" + name + "\" name=\"" + name + "\" value=\"" + html(value) + "\" " + attributes +
          ">");
    if (!error.empty())
        print(" <span class=\"error\">" + html(error) + "</span>");
    print("</div>\n");
}

// `problem`: why the order was not added (escaped), or "".
static void print_form_page(const std::string &status, const OrderForm &form, const std::string &problem)
{
    begin_page(status, "New order", "NEW");
    print("<h1 class=\"main_heading\">New <strong>Order</strong></h1>\n");
    if (!problem.empty())
        print_panel(false, problem);
    std::string length = std::to_string(max_text_length);
    print("<form class=\"form\" method=\"post\" action=\"" + html(handler_path() + "ADD") + "\">\n");
    print_field("customer", "Customer", form.customer, form.customer_error,
                ("maxlength=\"" + length + "\" required").c_str());
    print_field("item", "Item", form.item, form.item_error, ("maxlength=\"" + length + "\" required").c_str());
    print_field("quantity", "Quantity", form.quantity, form.quantity_error,
                "inputmode=\"numeric\" pattern=\"[0-9]{1,3}\" maxlength=\"3\" required");
    print("<div class=\"form_actions\"><input type=\"submit\" value=\"Add order\"> "
          "<a class=\"button secondary\" href=\"" +
          html(handler_path() + "ORDERS") +
          "\">Cancel</a></div>\n"
          "</form>\n");
    end_page();
}

void new_order_page()
{
    OrderForm form;
    form.quantity = "1";
    print_form_page("", form, "");
}

static void print_redirect(long long id)
{
    std::string list = handler_path() + "ORDERS?added=" + std::to_string(id);
    begin_page("303 See Other", "Order added", "NEW", "Location: " + list + "\n");
    print_panel(true,
                "Order " + std::to_string(id) + " was added. <a href=\"" + html(list) + "\">Back to the orders</a>");
    end_page();
}

void add_order_page()
{
    if (request_method() != "POST") {
        begin_page("405 Method Not Allowed", "New order", "NEW", "Allow: POST\n");
        print_panel(false,
                    "Orders are added with the <a href=\"" + html(handler_path() + "NEW") + "\">order form</a>.");
        end_page();
        return;
    }
    OrderForm form;
    // A foreign page's fields are neither stored nor shown.
    if (!sent_from_own_site()) {
        form.quantity = "1";
        print_form_page("403 Forbidden", form, "The order was not added: the form was sent from another site.");
        return;
    }
    form.customer = trimmed(request_field("customer"));
    form.item = trimmed(request_field("item"));
    form.quantity = trimmed(request_field("quantity"));
    if (!check_form(form)) {
        print_form_page("400 Bad Request", form, "The order was not added: please correct the fields marked below.");
        return;
    }
    long long id = 0;
    std::string error;
    if (!add_order({0, form.customer, form.item, quantity_value(form.quantity), ""}, id, error)) {
        begin_page("500 Internal Server Error", "New order", "NEW");
        print_panel(false, "The order could not be stored: " + html(error));
        end_page();
        return;
    }
    print_redirect(id);
}
