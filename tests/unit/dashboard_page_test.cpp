// The dashboard's request variables (query string decoding, first name
// wins) and its page writer (tag order, first value wins, tags inside
// values, escaping).
#include "fresh_state.h"

#include "http/request.h"
#include "modules/dashboard/mod_config.h"
#include "modules/dashboard/swap_tags.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

class DashboardPage : public FreshState {
protected:
    void use_query(const char *query)
    {
        copy_bounded(request_info.method, "GET", sizeof request_info.method);
        request_info.query_capacity = 2048;
        request_info.query_string = (char *)calloc(2048, 1);
        copy_bounded(request_info.query_string, query, 2048);
        ASSERT_EQ(config_init(), 1);
    }

    std::string var(const char *name)
    {
        char value[1024];
        return get_query_var(name, value, sizeof value) ? value : "(none)";
    }

    // What render_template writes for `text` with the tags added so far.
    std::string render(const std::string &text)
    {
        std::vector<TemplateEntry> table(1);
        copy_bounded(table[0].name, "page.html", sizeof table[0].name);
        table[0].text = (const unsigned char *)text.data();
        table[0].length = (unsigned)text.size();
        FILE *capture = tmpfile();
        int saved = dup(1);
        dup2(fileno(capture), 1);
        int written = render_template("PAGE.HTML", table);
        dup2(saved, 1);
        close(saved);
        std::string out;
        rewind(capture);
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, capture)) > 0)
            out.append(buffer, n);
        fclose(capture);
        return written ? out : "(not written)";
    }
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
        {"cut", "\x04h"},  // both characters go; hex digits up to the first other one count
        {"stop", "ab"},    // no hex digit: the value ends there
        {"end", "x\x04"},  // a "%" near the end stops at the end
        {"missing", "(none)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(var(c.name), c.value) << c.name;
    char form[16] = "x";
    EXPECT_EQ(get_form_var("package", form, sizeof form), 0); // a query string is no form
    EXPECT_STREQ(form, "");
}

TEST_F(DashboardPage, EmptyQueryIsOneEmptyVariable)
{
    use_query("");
    EXPECT_EQ(var(""), "");
}

TEST_F(DashboardPage, TagsAreReplacedInTheOrderAdded)
{
    clear_swap_tags();
    add_swap_tag("[PASSFAIL]", "first", -1);
    write("fragment.html", "<p>[FIELD] [PASSFAIL] [FRAGMENT]</p>");
    add_swap_tag_from_file("[FRAGMENT]", dir.c_str(), "fragment.html", nullptr); // tags added after it count
    add_swap_tag("[FIELD]", "value", -1);
    add_swap_tag("[PASSFAIL]", "second", -1);
    add_swap_tag("[SHORT]", "abcdef", 3);
    add_escaped_swap_tag("[OUTSIDE]", "<a href=\"x\">'[FIELD]'&</a>");
    EXPECT_EQ(render("[PASSFAIL]|[FRAGMENT]|[FIELD]|[SHORT]|[UNKNOWN]|[OUTSIDE]|["),
              "first|<p>value second [FRAGMENT]</p>|value|abc|[UNKNOWN]|"
              "&lt;a href=&quot;x&quot;&gt;&#39;&#91;FIELD]&#39;&amp;&lt;/a&gt;|[");
    EXPECT_EQ(render(""), "");
}

// Only a page fragment is a template: every other value goes into the page
// as it is, whatever tags it holds, and nothing put in is scanned again.
TEST_F(DashboardPage, ValuesAreNeverScannedForTags)
{
    clear_swap_tags();
    add_swap_tag("[PASSFAIL]", "<b>[DBPASSWORD] [PASSFAIL]</b>", -1);
    write("fragment.html", "<form>[FIELD] [PASSWORD_FIELD]</form>");
    add_swap_tag_from_file("[DBCONFIG]", dir.c_str(), "fragment.html", nullptr);
    add_swap_tag("[FIELD]", "[PASSWORD_FIELD]", -1);
    add_swap_tag("[PASSWORD_FIELD]", "secret", -1);
    add_swap_tag("[DBPASSWORD]", "secret", -1);
    EXPECT_EQ(render("[PASSFAIL]|[DBCONFIG]|[FIELD]"),
              "<b>[DBPASSWORD] [PASSFAIL]</b>|<form>[PASSWORD_FIELD] secret</form>|[PASSWORD_FIELD]");
}

TEST_F(DashboardPage, LargePageIsWrittenWhole)
{
    clear_swap_tags();
    std::string value(100000, 'v');
    add_swap_tag("[BIG]", value.c_str(), -1);
    std::string text = std::string(9000, 't') + "[BIG][BIG]" + std::string(10, 'e');
    EXPECT_EQ(render(text), std::string(9000, 't') + value + value + std::string(10, 'e'));
}

TEST_F(DashboardPage, UnknownTemplateWritesNothing)
{
    std::vector<TemplateEntry> table;
    EXPECT_EQ(render_template("status.html", table), 0);
    const std::vector<TemplateEntry> &built = build_template_table();
    ASSERT_EQ(built.size(), 5u);
    const char *names[] = {"documentation.html", "status.html", "security.html", "database.html", "apps.html"};
    for (size_t i = 0; i < built.size(); i++) {
        EXPECT_STREQ(built[i].name, names[i]);
        EXPECT_STREQ(built[i].type, "html");
    }
}

} // namespace
