// SPDX-License-Identifier: Apache-2.0
// The dashboard's request variables (query string decoding, first name
// wins, forms only from the same site) and its page writer (tag order,
// first value wins, tags inside values, escaping).
#include "http/client_stream.h"
#include "modules/dashboard/request_variables.h"
#include "modules/dashboard/tab_page.h"
#include "request_fixture.h"

#include <cstdio>
#include <unistd.h>

namespace {

class DashboardPage : public RequestFixture {
protected:
    // Reads the variables of the request `sent` with `body` as the
    // client's input.
    Outcome read_variables(const Request &sent, const std::string &body = "")
    {
        next_request();
        request() = sent;
        client().send(body);
        variables = RequestVariables{};
        return read_request_variables(context(), variables);
    }

    void use_query(const char *query)
    {
        Request request;
        request.method = "GET";
        request.query_string = query;
        ASSERT_TRUE(read_variables(request).ok());
    }

    std::string var(const char *name) { return variables.query_value(name).value_or("(none)"); }

    // What PageTags::write puts out for the template "PAGE.HTML" of `text`.
    std::string render(const std::string &text)
    {
        std::vector<PageTemplate> table{{"page.html", "html", text}};
        const PageTemplate *page = find_page_template(table, "PAGE.HTML");
        if (page == nullptr)
            return "(not written)";
        FILE *capture = tmpfile();
        {
            ClientStream client(STDIN_FILENO, fileno(capture));
            tags.write(client, page->text);
        }
        std::string out;
        rewind(capture);
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, capture)) > 0)
            out.append(buffer, n);
        fclose(capture);
        return out;
    }

    RequestVariables variables;
    PageTags tags;
};

TEST_F(DashboardPage, QueryVariables)
{
    use_query("package=/tmp/my+app.pkg&a=b=c&A=second&path=%2Fx%2fy&empty=&bare&cut=%4gh&stop=ab%zzcd&end=x%4");
    struct Case {
        const char *name;
        const char *value;
    } cases[] = {
        {"package", "/tmp/my+app.pkg"}, // "+" stays
        {"a", "b"},                     // text after a second "=" is dropped
        {"PATH", "/x/y"},               // names ignore case
        {"empty", ""},
        {"bare", ""},
        {"cut", "\x04h"}, // both characters go; hex digits up to the first other one count
        {"stop", "ab"},   // no hex digit: the value ends there
        {"end", "x\x04"}, // a "%" near the end stops at the end
        {"missing", "(none)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(var(c.name), c.value) << c.name;
    EXPECT_EQ(variables.form_value("package"), std::nullopt); // a query string is no form
}

TEST_F(DashboardPage, EmptyQueryIsOneEmptyVariable)
{
    use_query("");
    EXPECT_EQ(var(""), "");
}

// A body is a form only when it is complete, form-encoded and sent from
// this site's own pages; its "+" is a blank and its fields are cut.
TEST_F(DashboardPage, FormBodyFromTheSameSiteOnly)
{
    struct Case {
        const char *what;
        std::optional<std::string> origin, referer, host;
        const char *content_type;
        size_t missing_bytes; // declared but never sent
        bool accepted;
    } cases[] = {
        {"no Origin, no Referer", {}, {}, "dash", "application/x-www-form-urlencoded", 0, true},
        {"same Origin", "http://DASH", {}, "dash", "Application/X-WWW-Form-Urlencoded; charset=UTF-8", 0, true},
        {"same Referer", {}, "https://dash/config?tab=x", "dash", "application/x-www-form-urlencoded", 0, true},
        {"foreign Origin", "http://evil", {}, "dash", "application/x-www-form-urlencoded", 0, false},
        {"Origin null", "null", {}, "dash", "application/x-www-form-urlencoded", 0, false},
        {"foreign Referer", "http://dash", "http://dash.evil/", "dash", "application/x-www-form-urlencoded", 0, false},
        {"no Host", "http://dash", {}, {}, "application/x-www-form-urlencoded", 0, false},
        {"not a form", {}, {}, "dash", "text/plain", 0, false},
        {"incomplete", {}, {}, "dash", "application/x-www-form-urlencoded", 10, false},
    };
    const std::string body = "pass1=a+b%2B&&" + std::string(2000, 'x') + "=y";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Request request;
        request.method = "POST";
        request.query_string = "tab=security";
        request.origin = c.origin;
        request.referer = c.referer;
        request.host = c.host;
        request.content_type = c.content_type;
        request.content_length = (int)(body.size() + c.missing_bytes);
        ASSERT_TRUE(read_variables(request, body).ok());
        EXPECT_EQ(variables.form_value("pass1"), c.accepted ? std::optional<std::string>("a b+") : std::nullopt);
        EXPECT_EQ(variables.form_value("tab"), std::nullopt); // the query string is never a form
        EXPECT_EQ(var("tab"), "security");
        if (c.accepted) {
            EXPECT_EQ(variables.form_value(std::string(max_variable_piece_bytes, 'x')), std::optional<std::string>(""));
        }
    }
}

TEST_F(DashboardPage, FormBodyOver64KiBIsRefused)
{
    Request request;
    request.method = "POST";
    request.content_type = "application/x-www-form-urlencoded";
    request.content_length = 64 * 1024 + 1;
    Outcome outcome = read_variables(request);
    EXPECT_EQ(outcome.status, 413);
    EXPECT_EQ(outcome.message, "mod_config.c Request body of 65537 bytes refused: forms are limited to 65536 bytes");
}

TEST_F(DashboardPage, TagsAreReplacedInTheOrderAdded)
{
    tags.add("[PASSFAIL]", "first");
    write("fragment.html", "<p>[FIELD] [PASSFAIL] [FRAGMENT]</p>");
    tags.add_fragment_file("[FRAGMENT]", dir, "fragment.html", ""); // tags added after it count
    tags.add("[FIELD]", "value");
    tags.add("[PASSFAIL]", "second");
    tags.add("[SHORT]", std::string_view("abcdef", 3));
    tags.add_escaped("[OUTSIDE]", "<a href=\"x\">'[FIELD]'&</a>");
    EXPECT_EQ(render("[PASSFAIL]|[FRAGMENT]|[FIELD]|[SHORT]|[UNKNOWN]|[OUTSIDE]|["),
              "first|<p>value second [FRAGMENT]</p>|value|abc|[UNKNOWN]|"
              "&lt;a href=&quot;x&quot;&gt;&#39;&#91;FIELD]&#39;&amp;&lt;/a&gt;|[");
    EXPECT_EQ(render(""), "");
}

// Only a page fragment is a template: every other value goes into the page
// as it is, whatever tags it holds, and nothing put in is scanned again.
TEST_F(DashboardPage, ValuesAreNeverScannedForTags)
{
    tags.add("[PASSFAIL]", "<b>[DBPASSWORD] [PASSFAIL]</b>");
    write("fragment.html", "<form>[FIELD] [PASSWORD_FIELD]</form>");
    tags.add_fragment_file("[DBCONFIG]", dir, "fragment.html", "");
    tags.add("[FIELD]", "[PASSWORD_FIELD]");
    tags.add("[PASSWORD_FIELD]", "secret");
    tags.add("[DBPASSWORD]", "secret");
    EXPECT_EQ(render("[PASSFAIL]|[DBCONFIG]|[FIELD]"),
              "<b>[DBPASSWORD] [PASSFAIL]</b>|<form>[PASSWORD_FIELD] secret</form>|[PASSWORD_FIELD]");
}

// A missing or empty fragment gives the default text, or a blank.
TEST_F(DashboardPage, MissingFragmentGivesTheDefault)
{
    write("empty.html", "");
    EXPECT_FALSE(tags.add_fragment_file("[A]", dir, "missing.html", "default"));
    EXPECT_FALSE(tags.add_fragment_file("[B]", dir, "empty.html", ""));
    EXPECT_EQ(render("[A]|[B]"), "default| ");
}

TEST_F(DashboardPage, LargePageIsWrittenWhole)
{
    std::string value(100000, 'v');
    tags.add("[BIG]", value);
    std::string text = std::string(9000, 't') + "[BIG][BIG]" + std::string(10, 'e');
    EXPECT_EQ(render(text), std::string(9000, 't') + value + value + std::string(10, 'e'));
}

TEST_F(DashboardPage, UnknownTemplateWritesNothing)
{
    std::vector<PageTemplate> table;
    EXPECT_EQ(find_page_template(table, "status.html"), nullptr);
    const std::vector<PageTemplate> &built = page_templates();
    ASSERT_EQ(built.size(), 6u);
    const char *names[] = {"documentation.html", "status.html", "security.html",
                           "database.html",      "apps.html",   "activity.html"};
    for (size_t i = 0; i < built.size(); i++) {
        EXPECT_EQ(built[i].name, names[i]);
        EXPECT_EQ(built[i].type, "html");
        EXPECT_NE(built[i].text.find("</html>"), std::string_view::npos);
    }
}

} // namespace
