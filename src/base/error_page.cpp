// SPDX-License-Identifier: Apache-2.0
// The HTML error page: the words for each status and the page around them.
#include "base/error_page.h"

#include "base/text.h"

namespace {

// A status's heading and its advice to the visitor; the fallback entries carry status 0 because
// they stand for a range of codes, not one.
struct StatusWords {
    int status;
    const char *heading;
    const char *advice; // what the visitor can do
};

// Searched from the front by words_for, so only an exact 4xx match counts, and a status listed
// twice would get its first entry.
const StatusWords client_words[] = {
    {400, "The request could not be understood",
     "Check the address in your browser's address bar, or go back and try again."},
    {401, "Sign-in needed", "This page asks for a user name and password. Reload the page to enter them again."},
    {403, "Access denied", "You may not open this page. If you think you should, ask the site's administrator."},
    {404, "Page not found", "Check the address for a typing mistake, or start again from the home page."},
    {405, "This page cannot be used that way", "Go back to the page that led here and try again from there."},
    {408, "The request took too long", "Your browser took too long to send the request. Please try again."},
    {413, "The request is too large", "What you sent is more than this page accepts: send less, and try again."},
    {414, "The address is too long", "Check the address, or start again from the home page."},
    {431, "The request is too large",
     "Your browser sent more headers than this site accepts; clearing this site's cookies may help."},
};
// Any 4xx without an entry of its own, such as 418 or 429.
const StatusWords other_client_words = {0, "The request could not be served",
                                        "Check the address, or go back and try again."};
// Every status outside 400–499 except 503: 500 and 502, but also a 2xx or 3xx passed in by
// mistake.
const StatusWords server_words = {
    0, "The server failed",
    "The server could not answer this request; nothing you did caused it. Please try again in a few minutes. "
    "If it keeps failing, give the site's administrator the reference below."};
// A database with no licence free is the usual reason for a 503.
const StatusWords busy_words = {
    503, "The server is busy",
    "The server cannot take this request right now. Please try again in a few minutes. For the administrator: "
    "check that your server has database licenses available."};

// The tables are static, so the reference returned stays valid for the whole run.
const StatusWords &words_for(int status)
{
    // This check must come before the range test: 503 lies outside 400–499 and would otherwise get
    // server_words.
    if (status == 503)
        return busy_words;
    if (status < 400 || status > 499)
        return server_words;
    // For example, 404 finds "Page not found" here, while 429 falls through to other_client_words.
    for (const StatusWords &words : client_words)
        if (words.status == status)
            return words;
    return other_client_words;
}

} // namespace

// Builds the whole page as one string. Heading and advice come from the fixed tables and go in as
// they are, while the caller's detail and reference are escaped first.
std::string error_page_html(int status, std::string_view detail, std::string_view reference)
{
    const StatusWords &words = words_for(status);
    // Decides the box colour and whether the detail is shown; 503 is not a client error, so it
    // gets the red box and no detail.
    const bool client_error = status >= 400 && status <= 499;
    std::string page = "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                       "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
                       "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">\n"
                       "<head>\n"
                       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\" />\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />\n";
    // The status number goes into the title next to the heading, so 429 and 400 give different
    // titles even though neither adds its own words.
    page.append(format_text("<title>%s (%d)</title>\n", words.heading, status));
    page.append("<link rel=\"icon\" type=\"image/png\" href=\"/embedded/favicon.png\" />\n"
                "<link rel=\"stylesheet\" type=\"text/css\" href=\"/embedded/screen.css\" media=\"screen\" />\n"
                "</head>\n"
                "<body>\n"
                "<div id=\"wrapper\" class=\"error_page\">\n"
                "    <div id=\"header\">\n"
                "        <div id=\"logo\"><a href=\"/\"><img src=\"/embedded/cx-logo.gif\" "
                "alt=\"Corvex Application Server\" /></a></div>\n");
    page.append(format_text("        <div id=\"server_info\">Error %d</div>\n", status));
    page.append("    </div>\n    <div id=\"content\">\n");
    page.append(format_text("        <h1 class=\"main_heading\">%s</h1>\n", words.heading));
    page.append(client_error ? "        <div class=\"status yellow\">" : "        <div class=\"status red\">");
    page.append("<p>").append(words.advice).append("</p></div>\n");
    // For 5xx and other non-4xx statuses the detail is left out, so the visitor sees only the
    // general advice and the reference.
    if (client_error && !detail.empty())
        page.append("        <h2>").append(markup_escape(detail)).append(" </h2>\n");
    // Unlike the detail, the reference appears for any status, because the server advice tells the
    // visitor to pass it on.
    if (!reference.empty())
        page.append("        <p class=\"reference\">Reference: <code>")
            .append(markup_escape(reference))
            .append("</code></p>\n");
    page.append("        <p><a href=\"/\">Go to the home page</a></p>\n"
                "    </div>\n"
                "    <div id=\"footer\">Corvex Application Server</div>\n"
                "</div>\n"
                "</body>\n"
                "</html>\n");
    return page;
}
