// SPDX-License-Identifier: Apache-2.0
// HTML escaping and the page frame.
#include "html.h"

#include "demo_request.h"

#include <cstdio>

// Escapes the five HTML special characters, and each byte below 0x20 or equal to 0x7f as a decimal
// reference (a tab, 9, becomes "&#9;"). This makes the text fit for element content and for
// attribute values in either kind of quotes. Bytes of 0x80 and up, such as UTF-8 sequences, pass
// unchanged because each byte is read as unsigned char.
std::string html(const std::string &text)
{
    std::string out;
    // Reserving the input size is a lower bound: every byte yields at least one output byte.
    out.reserve(text.size());
    for (unsigned char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            if (c < 0x20 || c == 0x7f)
                out += "&#" + std::to_string(c) + ";";
            else
                out += (char)c;
        }
    }
    return out;
}

void print(const std::string &text)
{
    // fputs stops at the first NUL byte, so any text after a NUL in `text` is not printed.
    fputs(text.c_str(), stdout);
}

static void print_tab(const std::string &page, const std::string &label, const std::string &active_tab)
{
    // The link's href is escaped. The tab gets class "active" only when `page` equals `active_tab`
    // exactly.
    print("<li><a href=\"" + html(handler_path() + page) + "\"" + (page == active_tab ? " class=\"active\"" : "") +
          "><span>" + label + "</span></a></li>");
}

void begin_page(const std::string &status, const std::string &title, const std::string &active_tab,
                const std::string &headers)
{
    // "Status:" comes before every other header line. A status string that is empty prints no
    // Status line at all.
    if (!status.empty())
        print("Status: " + status + "\n");
    // The caller's header lines are printed as given, before Content-type, so each must carry its
    // own "\n"; an empty string adds nothing.
    print(headers);
    print("Content-type: text/html; charset=utf-8\n"
          "Cache-Control: no-store\n"
          "\n"
          "<!DOCTYPE html>\n"
          "<html lang=\"en\">\n"
          "<head>\n"
          "<meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
          "<title>" +
          html(title) +
          " - Demo Order List</title>\n"
          "<link rel=\"icon\" type=\"image/png\" href=\"/embedded/cx-logo.png\">\n"
          "<link rel=\"stylesheet\" href=\"/embedded/screen.css\">\n"
          "<style>\n"
          "  form.search { display: flex; gap: 8px; margin: 0 0 16px; }\n"
          "  form.search input[type=text] { flex: 0 1 24em; min-width: 0; }\n"
          "  .table_scroll { overflow-x: auto; margin: 0 0 14px; }\n"
          "  .table_scroll table.data_table { margin: 0; }\n"
          "  table.data_table td { overflow-wrap: anywhere; }\n"
          "  table.data_table td:not(.number) { min-width: 7em; }\n"
          "  table.data_table .number { text-align: right; font-variant-numeric: tabular-nums; }\n"
          "  .form_row input[type=text] { min-width: 0; max-width: 100%; box-sizing: border-box; }\n"
          "  .form_row .error { color: #b3261e; }\n"
          "  @media (max-width: 600px) {\n"
          "    body { padding: 8px 8px 0; }\n"
          "    #header { padding: 14px 14px 0; }\n"
          "    #server_info { position: static; margin: 0 0 12px; }\n"
          "    #content { padding: 16px 14px 20px; }\n"
          "    .form_row label { flex-basis: 100%; }\n"
          "    .form_row input[type=text] { flex: 1 1 100%; }\n"
          "  }\n"
          "</style>\n"
          "</head>\n"
          "<body>\n"
          "<div id=\"wrapper\">\n"
          "<div id=\"header\">\n"
          "<div id=\"logo\"><a href=\"/\"><img src=\"/embedded/cx-logo.png\" alt=\"CX\"></a></div>\n"
          "<div id=\"server_info\">Demo application on the LOCAL platform<span class=\"pipe\"></span>"
          "<a href=\"/config\">Dashboard</a></div>\n"
          "<ul id=\"nav\">");
    // To mark a tab, active_tab must be "ORDERS" or "NEW"; any other value leaves both tabs plain.
    print_tab("ORDERS", "Orders", active_tab);
    print_tab("NEW", "New order", active_tab);
    print("</ul>\n"
          "</div>\n"
          "<div id=\"content\">\n");
}

void end_page()
{
    // Closes the content and wrapper divs, body and html that begin_page opened, so it belongs
    // once after begin_page.
    print("</div>\n"
          "<div id=\"footer\">Orders are kept in an SQLite database in the LOCAL account; every value reaches "
          "it as a bound parameter.</div>\n"
          "</div>\n"
          "</body>\n"
          "</html>\n");
}

void print_panel(bool good, const std::string &escaped_message)
{
    // The message goes out as given, so callers pass text already run through html(); `good` picks
    // the "green" or "red" class.
    print(std::string("<div class=\"status ") + (good ? "green" : "red") + "\"> <p>" + escaped_message +
          "</p></div>\n");
}
