// SPDX-License-Identifier: Apache-2.0
// The demo order list end to end: its package installed into a real
// installation the way the dashboard installs packages, its pages served
// by the real server through the connector, cxlocaldb and cxdemo with
// SQLite, and scripts/demo.sh laying out and serving a demo installation.
#include "harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Reads a file of the source tree whole and in binary mode, so tests can compare it byte for byte
// with what the installation or the server produced.
std::string source_text(const std::string &relative)
{
    std::ifstream in(source_path(relative), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The database settings the dashboard writes when LOCAL is chosen for an
// installation in `prefix`.
std::string local_database_settings(const std::string &prefix)
{
    // Tests compare this text exactly with the file the demo script writes, so it must match that
    // file byte for byte. The prefix goes into two settings: with prefix /tmp/i, dbBinary becomes
    // /tmp/i/bin/cxlocaldb and dbAcctPath becomes /tmp/i/localdb. The second is the same directory
    // the fixture uses as its account.
    return "; configured by mod_config\n"
           "[dbc]\n"
           "  dbType       = \"LOCAL\"\n"
           "  dbCommand    = \"\"[DBBINARY]\" -a \"[DBACCTPATH]\" \"[DBCMDLINE]\"\"\n"
           "  dbBinary     = \"" +
           prefix +
           "/bin/cxlocaldb\"\n"
           "  dbAcctPath   = \"" +
           prefix +
           "/localdb\"\n"
           "  dbRequired   = \"dbBinary,dbAcctPath\"\n"
           "  cTypeIsStart = \"true\"\n"
           "\n";
}

// Appended to cx_voduzo.conf only after a package installs completely. The script test expects the
// main configuration to be the shipped file followed by exactly these bytes, and to hold the
// include only once.
const char include_lines[] = "\n; Demo Order List\n%include_config \"demo.conf\"\n";

// Counts matches that do not overlap, because each search resumes after the previous match: "aaaa"
// with "aa" gives 2. `part` must not be empty, since the search moves forward by its length.
int count_of(const std::string &text, const std::string &part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        count++;
    return count;
}

// An installation of this build with the LOCAL platform configured and its
// account set up, as the dashboard's Database tab leaves it.
class LocalInstallation : public ::testing::Test {
protected:
    // Declared before `account`, because members are initialised in declaration order and
    // `account` is computed from this installation.
    Installation install;
    // The account directory that local_database_settings names as dbAcctPath, so cxlocaldb and the
    // server both use this one account.
    std::string account = install.path("localdb");

    void SetUp() override
    {
        // Installs this build into the fresh directory with cmake --install. Every later step runs
        // the installed binaries, not the build tree.
        RunResult installed = run_binary(CX_CMAKE_COMMAND, {"--install", CX_BUILD_DIR, "--prefix", install.dir()});
        ASSERT_EQ(installed.exit_status, 0) << installed.output;
        // Written after the install so these LOCAL settings are what the installation holds. Mode
        // 0600 keeps the file readable only by its owner.
        install.write("config/dbc_database.conf", local_database_settings(install.dir()), 0600);
        // Creates the account. Every later local() command and the installer depend on it, so a
        // failure here stops the test.
        ASSERT_EQ(local("CXAPPS.SETUP").exit_status, 0);
    }

    // Runs one cxlocaldb command against the account, for example local("CXAPPS.STATUS"). Its
    // output and exit status come back in a RunResult.
    RunResult local(const std::string &command) const
    {
        return run_binary(install.path("bin/cxlocaldb"), {"-a", account, command});
    }

    // Keeps the output of the three steps that print something, so tests can check each one. The
    // config copy and the include line leave no result.
    struct PackageSteps {
        RunResult description, extraction, installer;
    };

    // The Applications tab's steps for a package: read its description,
    // extract it into docroot/, run the database's installer on its
    // CX-PACKAGE, copy the handler file into config/ and include it.
    PackageSteps install_package(const std::string &package) const
    {
        PackageSteps steps;
        // readpkg prints the package description; the handler name and handler file below are
        // taken from this output.
        steps.description = run_binary(install.path("bin/cxvoduzo"), {"readpkg", package});
        std::smatch handler, handler_file;
        // With the demo's description the match gives "demo" for the handler. `[\w.]` in the next
        // pattern also accepts the dot in "demo.conf". If there is no match, the captured group is
        // empty, and the paths built below lose their handler directory.
        std::regex_search(steps.description.output, handler, std::regex("(^|\n)HANDLER-NAME: (\\w+)\n"));
        std::regex_search(steps.description.output, handler_file,
                          std::regex("(^|\n)INSTALL-HANDLER-FILE: ([\\w.]+)\n"));
        // Extracts the archive under docroot/. For the demo this produces docroot/demo/, which
        // holds .pkginfo, demo.conf and CX-PACKAGE/.
        steps.extraction =
            run_binary(install.path("bin/cxvoduzo"), {"unarchive", "-i", package, "-p", install.path("docroot")});
        // The installer reads the package's CX-PACKAGE directory and installs its programs into
        // the account.
        steps.installer = local("CXAPPS.INSTALLER " + install.path("docroot/" + handler[2].str() + "/CX-PACKAGE"));
        // The config copy and the include happen only when the installer reports completion. A
        // failed install therefore leaves cx_voduzo.conf as it was.
        if (steps.installer.output.find("\nApplication Install Complete\n") != std::string::npos) {
            // copy_file with default options fails if the target already exists and throws. So
            // this helper can complete only one install per installation.
            fs::copy_file(install.path("docroot/" + handler[2].str() + "/" + handler_file[2].str()),
                          install.path("config/" + handler_file[2].str()));
            // Opens in append mode so the shipped configuration stays intact and the include goes
            // at its end. The temporary stream is flushed and closed at the end of the statement.
            std::ofstream(install.path("cx_voduzo.conf"), std::ios::app) << include_lines;
        }
        return steps;
    }

    Response get(const std::string &target) const
    {
        return serve(install, "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    }
};

} // namespace

TEST_F(LocalInstallation, SamplePackageInstallsTheWayTheDashboardInstallsIt)
{
    std::string package = install.path("packages/cxdemo.pkg");
    // The package ships inside the installation, under packages/.
    ASSERT_TRUE(fs::is_regular_file(package));
    // The handler comes only from the include line, so before the package is installed /demo/ is
    // unknown.
    EXPECT_EQ(get("/demo/").status, 404) << "no demo handler before the installation";

    PackageSteps steps = install_package(package);
    // readpkg echoes the package's .pkginfo unchanged.
    EXPECT_EQ(steps.description.output, source_text("packages/demo/.pkginfo"));
    EXPECT_EQ(steps.description.output,
              "TITLE: Demo Order List\nVERSION: 1.0\nHANDLER-NAME: demo\nINSTALL-HANDLER-FILE: demo.conf\n");
    EXPECT_NE(steps.extraction.output.find("\nArchive file was extracted successfully\n"), std::string::npos)
        << steps.extraction.output;
    for (const char *file : {".pkginfo", "demo.conf", "CX-PACKAGE/manifest", "CX-PACKAGE/programs/ORDERS",
                             "CX-PACKAGE/programs/NEW", "CX-PACKAGE/programs/ADD"})
        EXPECT_EQ(install.read(std::string("docroot/demo/") + file), source_text(std::string("packages/demo/") + file))
            << file;
    // The programs are reported in ASCII order, with uppercase names before "cxdemo".
    EXPECT_EQ(steps.installer.output, "Installing Demo Order List version 1.0 for handler demo\n"
                                      "Installed program demo/ADD\nInstalled program demo/NEW\n"
                                      "Installed program demo/ORDERS\nInstalled program demo/cxdemo\n"
                                      "Application Install Complete\n");
    // Each installed program must be executable under the account's programs/demo/ directory.
    for (const char *program : {"ORDERS", "NEW", "ADD", "cxdemo"})
        EXPECT_EQ(access((account + "/programs/demo/" + program).c_str(), X_OK), 0) << program;
    EXPECT_EQ(local("CXAPPS.STATUS").output, "INSTALLER-VERSION: 1.0\nAPP: Demo Order List,1.0,demo\n");

    // The handler takes the database settings the dashboard saved, so the
    // next request already runs the application.
    Response list = get("/demo/");
    // On failure the server log is printed too, because a bad configuration shows up there.
    EXPECT_EQ(list.status, 200) << list.raw << install.log();
    EXPECT_NE(list.body.find("<td>Ada Lovelace</td>"), std::string::npos) << list.body;
    // The database file exists once the first request has run the application.
    EXPECT_TRUE(fs::is_regular_file(account + "/data/demo/orders.db"));
}

namespace {

// URL-encodes one form value. ASCII letters, digits and "-_." pass unchanged, a space becomes "+",
// and every other byte becomes %XX with uppercase hex from its two nibbles. Examples: "a b" gives
// "a+b", "o'brien" gives "o%27brien", and UTF-8 "é" (C3 A9) gives "%C3%A9". Iterating as unsigned
// char keeps bytes at or above 0x80 non-negative for isalnum and for the shift.
std::string form_encode(const std::string &text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.')
            out += (char)c;
        else if (c == ' ')
            out += '+';
        else
            out += {'%', hex[c >> 4], hex[c & 15]};
    }
    return out;
}

// Returns an empty string when `times` is zero or negative.
std::string repeated(const std::string &text, int times)
{
    std::string out;
    for (int i = 0; i < times; i++)
        out += text;
    return out;
}

// All three fields are strings, so tests can post quantities that are not numbers, such as "2 OR
// 1=1".
struct OrderFields {
    std::string customer, item, quantity;
};

// Builds the form body in a fixed field order: {"Ann","Kettle","1"} gives
// "customer=Ann&item=Kettle&quantity=1".
std::string order_form(const OrderFields &order)
{
    return "customer=" + form_encode(order.customer) + "&item=" + form_encode(order.item) +
           "&quantity=" + form_encode(order.quantity);
}

// The demo installed from its package into a fresh installation.
class DemoApplication : public LocalInstallation {
protected:
    void SetUp() override
    {
        // A fatal assertion in the base SetUp only returns from that function, so it is checked
        // here before going on.
        LocalInstallation::SetUp();
        if (HasFatalFailure())
            return;
        // Every DemoApplication test starts with the shipped package installed and included. The
        // database does not exist until the first request.
        PackageSteps steps = install_package(install.path("packages/cxdemo.pkg"));
        ASSERT_NE(steps.installer.output.find("Application Install Complete"), std::string::npos)
            << steps.installer.output;
    }

    // `headers`: further header lines, each ending in CR LF.
    Response post(const std::string &target, const std::string &body, const std::string &headers = "") const
    {
        // Extra header lines go between Host and Content-Type. Content-Length is the body's size
        // in bytes: the body "customer=Ann&item=Kettle&quantity=1" gives "Content-Length: 35".
        return serve(install, "POST " + target + " HTTP/1.1\r\nHost: x\r\n" + headers +
                                  "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    // Puts the encoded term in q: "o'brien" becomes /demo/ORDERS?q=o%27brien.
    Response search(const std::string &term) const { return get("/demo/ORDERS?q=" + form_encode(term)); }

    // The customer cells of a list page, in order.
    static std::vector<std::string> customers(const Response &page)
    {
        std::vector<std::string> names;
        // Matches only rows whose first cell is a number and captures the second cell as the page
        // sends it, still HTML-escaped. The "No orders match" row has no number cell, so a page
        // with no results yields an empty list.
        std::regex row("<tr><td class=\"number\">\\d+</td><td>([^<]*)</td>");
        for (std::sregex_iterator it(page.body.begin(), page.body.end(), row), end; it != end; ++it)
            names.push_back((*it)[1]);
        return names;
    }
};

// The five sample orders in the order the list page shows them, escaped as the page writes them,
// so they compare directly with customers().
const std::vector<std::string> sample_customers = {"Alan Turing", "Margaret Hamilton", "O&#39;Brien &amp; Sons",
                                                   "Grace Hopper", "Ada Lovelace"};

} // namespace

TEST_F(DemoApplication, ListsTheOrdersNewestFirstWithASearchForm)
{
    // The third target uses uppercase, so the handler and program names are matched without regard
    // to case.
    for (const char *target : {"/demo/", "/demo/ORDERS", "/DEMO/ORDERS"}) {
        Response list = get(target);
        EXPECT_EQ(list.status, 200) << target << "\n" << list.raw;
        EXPECT_EQ(list.header("Content-type"), "text/html; charset=utf-8") << target;
        EXPECT_EQ(customers(list), sample_customers) << target;
        EXPECT_NE(list.body.find("<link rel=\"stylesheet\" href=\"/embedded/screen.css\">"), std::string::npos);
        // The page must end with its closing tag, which shows the whole answer reached the client.
        EXPECT_EQ(list.body.substr(list.body.size() - 8), "</html>\n") << target;
    }
    // Whatever letter case the request used, one database serves the handler.
    std::vector<std::string> data;
    // All three spellings above created or used a single data directory, named after the handler
    // in lowercase.
    for (const auto &entry : fs::directory_iterator(account + "/data"))
        data.push_back(entry.path().filename());
    EXPECT_EQ(data, std::vector<std::string>{"demo"});
    Response list = get("/demo/");
    EXPECT_NE(list.body.find("<form class=\"search\" method=\"get\" action=\"/demo/ORDERS\">"), std::string::npos);
    // With no search, the term field is shown empty.
    EXPECT_NE(list.body.find("<input type=\"text\" name=\"q\" value=\"\""), std::string::npos);
    EXPECT_NE(list.body.find("<a href=\"/demo/NEW\">"), std::string::npos);
}

// Terms that would change the statement if they were SQL text, and LIKE's
// own wildcards, find exactly the orders holding them.
TEST_F(DemoApplication, SearchTermsAreOnlyData)
{
    // "e" lists all five orders although "Alan Turing" contains no "e", so the search looks at
    // more than the customer cell. "GRACE" finding "Grace Hopper" shows case is ignored. The
    // quoted terms would change a statement if used as SQL text, and "%", "_" and "\" would be
    // wildcards or escapes if used as patterns; each must match nothing in the sample data.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"o'brien", {"O&#39;Brien &amp; Sons"}},
        {"GRACE", {"Grace Hopper"}},
        {"e", {"Alan Turing", "Margaret Hamilton", "O&#39;Brien &amp; Sons", "Grace Hopper", "Ada Lovelace"}},
        {"' OR '1'='1", {}},
        {"x' OR 1=1 --", {}},
        {"'); DROP TABLE orders; --", {}},
        {"\" OR \"\"=\"", {}},
        {"%", {}},
        {"_", {}},
        {"\\", {}},
        {", 20 m", {"O&#39;Brien &amp; Sons"}},
    };
    for (const auto &[term, expected] : cases) {
        Response found = search(term);
        EXPECT_EQ(found.status, 200) << term << "\n" << found.raw;
        EXPECT_EQ(customers(found), expected) << term;
        // The empty-result row spans the list's five columns.
        if (expected.empty()) {
            EXPECT_NE(found.body.find("<td colspan=\"5\">No orders match"), std::string::npos) << term;
        }
    }
    // The term is echoed into the form with each quote written as &#39;.
    EXPECT_NE(search("' OR '1'='1").body.find("name=\"q\" value=\"&#39; OR &#39;1&#39;=&#39;1\""), std::string::npos);

    // Wildcards are matched as themselves once an order holds them.
    EXPECT_EQ(post("/demo/ADD", order_form({"100% Cotton_Co", "Shirts \\ socks", "2"})).status, 303);
    EXPECT_EQ(customers(search("%")), std::vector<std::string>{"100% Cotton_Co"});
    // "n_C" matches only the literal "n_C" inside "Cotton_Co", so "_" counts as itself.
    EXPECT_EQ(customers(search("n_C")), std::vector<std::string>{"100% Cotton_Co"});
    // The backslash appears only in the item, so this also shows the item column is searched.
    EXPECT_EQ(customers(search("\\")), std::vector<std::string>{"100% Cotton_Co"});
    // One order was added, giving the five samples plus one.
    EXPECT_EQ(customers(get("/demo/")).size(), sample_customers.size() + 1);
}

TEST_F(DemoApplication, AddsAPostedOrderAndShowsItInTheList)
{
    Response form = get("/demo/NEW");
    EXPECT_EQ(form.status, 200);
    EXPECT_NE(form.body.find("<form class=\"form\" method=\"post\" action=\"/demo/ADD\">"), std::string::npos);
    for (const char *field : {"customer", "item", "quantity"})
        EXPECT_NE(form.body.find(std::string("name=\"") + field + "\""), std::string::npos) << field;

    Response added = post("/demo/ADD", order_form({"  Hedy Lamarr ", "Frequency-hopping radio", "4"}));
    EXPECT_EQ(added.status, 303) << added.raw;
    // The sample data holds orders 1 to 5, so the first added order is number 6.
    EXPECT_EQ(added.header("Location"), "/demo/ORDERS?added=6");

    Response list = get(added.header("Location"));
    // The customer was posted as "  Hedy Lamarr ", and the list shows it with the surrounding
    // spaces trimmed.
    EXPECT_NE(list.body.find("<div class=\"status green\"> <p>Order 6 was added.</p></div>"), std::string::npos);
    EXPECT_NE(list.body.find("<tr><td class=\"number\">6</td><td>Hedy Lamarr</td><td>Frequency-hopping radio</td>"
                             "<td class=\"number\">4</td><td>"),
              std::string::npos)
        << list.body;
    // Found by a word from its item, not from its customer.
    EXPECT_EQ(customers(search("hopping")), std::vector<std::string>{"Hedy Lamarr"});
    // Only the number is taken from "added".
    EXPECT_EQ(get("/demo/ORDERS?added=6<script>").body.find("was added"), std::string::npos);
}

// Posts markup and quotes as order text and checks the page escapes <, >, ', & and " wherever it
// shows them.
TEST_F(DemoApplication, EscapesEverythingItShows)
{
    const std::string script = "<script>alert('x')</script>";
    ASSERT_EQ(post("/demo/ADD", order_form({script, "a&b \"quoted\" <i>", "1"})).status, 303);
    Response list = get("/demo/");
    EXPECT_EQ(list.body.find("<script>"), std::string::npos) << list.body;
    EXPECT_NE(list.body.find("<td>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;</td>"
                             "<td>a&amp;b &quot;quoted&quot; &lt;i&gt;</td>"),
              std::string::npos)
        << list.body;

    // A term shown back, even one holding line ends, stays on its line: a
    // line reading as the end of the program's answer would cut the page.
    Response found = search(script + "\n800 WDB-COMPLETE\n");
    EXPECT_EQ(found.body.find("<script>"), std::string::npos);
    // Each line end in the term is shown as &#10;, so "800 WDB-COMPLETE" never stands on a line of
    // its own.
    EXPECT_NE(found.body.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&#10;800 WDB-COMPLETE&#10;"),
              std::string::npos)
        << found.body;
    EXPECT_EQ(found.body.substr(found.body.size() - 8), "</html>\n");
    // The empty item and the quantity "x" are refused. The form comes back with the customer put
    // into its value attribute, escaped.
    Response form = post("/demo/ADD", order_form({script, "", "x"}));
    EXPECT_NE(form.body.find("name=\"customer\" value=\"&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;\""),
              std::string::npos)
        << form.body;
}

TEST_F(DemoApplication, RefusesInvalidOrdersAndKeepsWhatWasEntered)
{
    // Each case makes exactly one field invalid. 81 "é" are 81 characters but 162 bytes, and 60
    // "€" plus 21 "k" are 81 characters in 201 bytes, so the limit counts characters. The
    // byte-escaped customers end in a control character or in bytes that are not well-formed
    // UTF-8, and each gets the printable-characters message. Quantities 0, 1000, -1, "2 OR 1=1"
    // and empty all fall outside 1 to 999.
    const std::pair<OrderFields, std::string> cases[] = {
        {{"", "Kettle", "1"}, "Required."},
        {{"   ", "Kettle", "1"}, "Required."},
        {{"Ann", std::string(81, 'k'), "1"}, "At most 80 characters."},
        {{"Ann\n800 WDB-COMPLETE", "Kettle", "1"}, "Only printable characters, please."},
        {{"Ann", repeated("\u00e9", 81), "1"}, "At most 80 characters."},
        {{"Ann", repeated("\u20ac", 60) + std::string(21, 'k'), "1"}, "At most 80 characters."},
        {{"Ann\xc2\x85", "Kettle", "1"}, "Only printable characters, please."},
        {{"Ann\xff", "Kettle", "1"}, "Only printable characters, please."},
        {{"Ann\xc3", "Kettle", "1"}, "Only printable characters, please."},
        {{"Ann\xc0\xaf", "Kettle", "1"}, "Only printable characters, please."},
        {{"Ann\xed\xa0\x80", "Kettle", "1"}, "Only printable characters, please."},
        {{"Ann\xf4\x90\x80\x80", "Kettle", "1"}, "Only printable characters, please."},
        {{"Ann", "Kettle", "0"}, "A whole number from 1 to 999."},
        {{"Ann", "Kettle", "1000"}, "A whole number from 1 to 999."},
        {{"Ann", "Kettle", "-1"}, "A whole number from 1 to 999."},
        {{"Ann", "Kettle", "2 OR 1=1"}, "A whole number from 1 to 999."},
        {{"Ann", "Kettle", ""}, "A whole number from 1 to 999."},
    };
    for (const auto &[order, message] : cases) {
        Response refused = post("/demo/ADD", order_form(order));
        EXPECT_EQ(refused.status, 400) << order.customer << "/" << order.quantity;
        EXPECT_NE(refused.body.find("<span class=\"error\">" + message + "</span>"), std::string::npos)
            << order.customer << "/" << order.quantity;
        // The item is compared raw, which works because no item in these cases holds a character
        // the page would escape.
        EXPECT_NE(refused.body.find("name=\"item\" value=\"" + order.item + "\""), std::string::npos);
    }
    EXPECT_EQ(customers(get("/demo/")), sample_customers);

    // ADD accepts only POST, so a GET carrying valid fields adds nothing.
    Response by_get = get("/demo/ADD?customer=Ann&item=Kettle&quantity=1");
    EXPECT_EQ(by_get.status, 405);
    EXPECT_EQ(by_get.header("Allow"), "POST");
    EXPECT_EQ(customers(get("/demo/")), sample_customers);
    // cxdemo is installed as a program but is not served as a page.
    EXPECT_EQ(get("/demo/cxdemo").status, 404);
}

// Limits count characters, whatever their length in UTF-8.
TEST_F(DemoApplication, TakesTextsOfUpTo80CharactersInAnyScript)
{
    // The first order is 50 and 80 two-byte characters. The second is 80 three-byte and 80
    // four-byte characters, which is 320 bytes in its item, and both are accepted.
    const OrderFields orders[] = {
        {repeated("\u00e9", 50), repeated("\u0436", 80), "1"},
        {repeated("\u20ac", 80), repeated("\U0001F375", 80), "2"},
    };
    for (const OrderFields &order : orders) {
        Response added = post("/demo/ADD", order_form(order));
        EXPECT_EQ(added.status, 303) << order.customer << "\n" << added.body;
    }
    std::vector<std::string> listed = customers(get("/demo/"));
    ASSERT_EQ(listed.size(), sample_customers.size() + 2);
    // The list is newest first, so the second order posted comes first.
    EXPECT_EQ(listed[0], orders[1].customer);
    EXPECT_EQ(listed[1], orders[0].customer);
}

// Search ignores letter case in every script, and only letter case.
TEST_F(DemoApplication, SearchIgnoresCaseBeyondAscii)
{
    // Customers and items in Latin with diacritics, in Greek and in Cyrillic.
    const OrderFields orders[] = {
        {"Zo\u00eb \u00c5ngstr\u00f6m", "Cr\u00e8me br\u00fbl\u00e9e", "1"},
        {"\u039d\u03af\u03ba\u03bf\u03c2", "\u0416\u0401\u041b\u0422\u042b\u0419 \u0427\u0410\u0419", "2"},
    };
    for (const OrderFields &order : orders)
        ASSERT_EQ(post("/demo/ADD", order_form(order)).status, 303);
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"ZO\u00cb", {orders[0].customer}},
        {"\u00e5NGSTR\u00d6M", {orders[0].customer}},
        {"CR\u00c8ME BR\u00dbL\u00c9E", {orders[0].customer}},
        {"\u039d\u038a\u039a\u039f\u03a3", {orders[1].customer}},
        {"\u03bd\u03af\u03ba\u03bf\u03c3", {orders[1].customer}},
        {"\u0436\u0451\u043b\u0442\u044b\u0439 \u0447\u0430\u0439", {orders[1].customer}},
        {"zoe", {}},
        {"\u043a", {}},
        {"\xc3", {}},
    };
    for (const auto &[term, expected] : cases) {
        Response found = search(term);
        EXPECT_EQ(found.status, 200) << term;
        EXPECT_EQ(customers(found), expected) << term;
    }
}

// A form posted from another site's page adds nothing: an Origin or
// Referer, when sent, names this server's Host. The server's own header
// pairs count, never a field of the same name.
TEST_F(DemoApplication, RefusesOrdersPostedFromAnotherSite)
{
    // The same valid order is used in every case, so refusal depends only on the headers and the
    // forged fields.
    const std::string fields = order_form({"Mallory", "Gift cards", "9"});
    const struct {
        const char *what;
        std::string target, body, headers;
    } refused[] = {
        {"foreign Origin", "/demo/ADD", fields, "Origin: http://evil\r\n"},
        {"Origin null", "/demo/ADD", fields, "Origin: null\r\n"},
        {"foreign Referer", "/demo/ADD", fields, "Referer: http://evil/demo/NEW\r\n"},
        {"same Origin, foreign Referer", "/demo/ADD", fields, "Origin: http://x\r\nReferer: http://x.evil/\r\n"},
        {"Origin forged in the URL", "/demo/ADD?HTTP_ORIGIN=http%3A%2F%2Fx", fields, "Origin: http://evil\r\n"},
        {"Origin forged as a field", "/demo/ADD", "HTTP_ORIGIN=http%3A%2F%2Fx&" + fields, "Origin: http://evil\r\n"},
    };
    for (const auto &c : refused) {
        Response answer = post(c.target, c.body, c.headers);
        EXPECT_EQ(answer.status, 403) << c.what << "\n" << answer.raw;
        EXPECT_NE(answer.body.find("<div class=\"status red\">"), std::string::npos) << c.what;
        EXPECT_EQ(answer.body.find("Mallory"), std::string::npos) << c.what;
    }
    EXPECT_EQ(customers(get("/demo/")), sample_customers);
    EXPECT_EQ(
        count_of(install.read("localdb/log/programs.log"),
                 "cxdemo Refused a form sent from another site (Origin \"http://evil\", Referer \"\", Host \"x\")"),
        3);

    const std::pair<const char *, std::string> accepted[] = {
        {"no Origin or Referer", ""},
        {"same Origin", "Origin: http://X\r\n"},
        {"same Referer", "Referer: http://x/demo/NEW\r\n"},
        {"both the same", "Origin: http://x\r\nReferer: http://x/demo/NEW\r\n"},
    };
    for (const auto &[what, headers] : accepted)
        EXPECT_EQ(post("/demo/ADD", fields, headers).status, 303) << what;
    EXPECT_EQ(customers(get("/demo/")).size(), sample_customers.size() + std::size(accepted));
}

// Each request is its own process: orders posted at once, on a database
// that does not exist yet, all arrive.
TEST_F(DemoApplication, ConcurrentOrdersAllArrive)
{
    // Each thread writes only its own slot of `statuses`, and all threads are joined before the
    // slots are read. Nothing has requested a page yet, so the six posts race to create the
    // database.
    const int clients = 6;
    std::vector<int> statuses(clients);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; i++)
        threads.emplace_back([&, i] {
            statuses[i] = post("/demo/ADD", order_form({"Client " + std::to_string(i), "Tea", "1"})).status;
        });
    for (auto &thread : threads)
        thread.join();
    for (int i = 0; i < clients; i++)
        EXPECT_EQ(statuses[i], 303) << i;
    // "Client " matches all six new orders and none of the samples.
    std::vector<std::string> listed = customers(search("Client "));
    EXPECT_EQ(listed.size(), (size_t)clients);
    EXPECT_EQ(customers(get("/demo/")).size(), sample_customers.size() + clients);
}

namespace {

// scripts/demo.sh run by a test: on this build, into a test installation.
std::vector<std::string> demo_script_args(const Installation &install, const std::vector<std::string> &more)
{
    // The script path comes first because /bin/sh runs it. `more` is added at the end, as with
    // {"--no-serve"}.
    std::vector<std::string> args = {source_path("scripts/demo.sh"), "--build-dir", CX_BUILD_DIR, "--prefix",
                                     install.dir()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Runs the script in a process group of its own, its output going to
// `output_path`.
pid_t start_script(std::vector<std::string> args, const std::string &output_path)
{
    // Runs /bin/sh with the script in a child process that leads its own process group. That way
    // one signal to the negative pid reaches the script and anything it starts.
    pid_t script = fork();
    if (script == 0) {
        // The child and the parent both set the group, so it exists whichever runs first.
        // Otherwise a kill(-pid) from the parent could come before the group is set.
        setpgid(0, 0);
        // Stdout and stderr both go to a new, truncated file readable only by its owner, so each
        // run starts with an empty output file.
        int output = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(output, 1);
        dup2(output, 2);
        std::vector<char *> argv = {(char *)"/bin/sh"};
        for (auto &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        // args is taken by value so data() gives the non-const char pointers execv needs. If exec
        // fails, _exit(127) ends the child without running the test process's exit handlers.
        execv("/bin/sh", argv.data());
        _exit(127);
    }
    setpgid(script, script);
    return script;
}

// The script's output once it shows `line` or the script has ended (then
// `script` becomes -1), or after a bound wait.
std::string wait_for_output(pid_t &script, const Installation &install, const std::string &file,
                            const std::string &line)
{
    // Polls every 100 ms, at most 3000 times, which is 300 seconds. If waitpid reaps the script,
    // the file is read once more so output written just before exit is included. On timeout,
    // `script` stays set and the last output read is returned.
    std::string output;
    for (int i = 0; i < 3000 && output.find(line) == std::string::npos; i++) {
        usleep(100000);
        output = install.read(file);
        if (waitpid(script, nullptr, WNOHANG) == script) {
            script = -1;
            return install.read(file);
        }
    }
    return output;
}

// Returns the 16 letters and digits after the admin password line, or an empty string when there
// is no such line, which tests compare with "".
std::string printed_password(const std::string &output)
{
    std::smatch match;
    return std::regex_search(output, match, std::regex("\n +user: admin  password: ([A-Za-z0-9]{16})\n"))
               ? match[1].str()
               : "";
}

} // namespace

TEST(DemoScript, LaysOutTheDemoThenServesItUntilInterrupted)
{
    Installation install;
    // With --no-serve the script only lays out the installation and exits.
    RunResult laid_out = run_binary("/bin/sh", demo_script_args(install, {"--no-serve"}));
    // The skip applies only when the run failed and printed this message.
    if (laid_out.exit_status != 0 && laid_out.output.find("missing packages; as root run") != std::string::npos)
        GTEST_SKIP() << "the demo needs packages that only root can install:\n" << laid_out.output;
    ASSERT_EQ(laid_out.exit_status, 0) << laid_out.output;
    std::string first_password = printed_password(laid_out.output);
    EXPECT_NE(first_password, "") << laid_out.output;
    // Without --port the summary names port 8080.
    EXPECT_NE(laid_out.output.find("  Demo order list:  http://127.0.0.1:8080/demo/\n"), std::string::npos);

    EXPECT_EQ(install.read("config/dbc_database.conf"), local_database_settings(install.dir()));
    EXPECT_EQ(install.read("config/demo.conf"), source_text("packages/demo/demo.conf"));
    std::string main_config = install.read("cx_voduzo.conf");
    // The shipped configuration as it is: its access log lies in the
    // installation already.
    EXPECT_EQ(main_config, source_text("install/cx_voduzo.conf") + include_lines);
    // serve works without a port, so this checks the laid-out installation before any super-server
    // runs.
    Response list = serve(install, "GET /demo/ HTTP/1.0\r\n\r\n");
    EXPECT_EQ(list.status, 200) << list.raw << install.log();
    EXPECT_NE(list.body.find("<td>Grace Hopper</td>"), std::string::npos);

    // Run again, serving: the super-server runs in the foreground until
    // Ctrl-C (SIGINT to the script's process group).
    if (geteuid() == 0 && access("/usr/sbin/xinetd", X_OK) != 0)
        GTEST_SKIP() << "xinetd is not installed (scripts/run-tests.sh installs it)";
    std::string output_path = install.path("demo-output.txt");
    // -1 means nothing runs, so stopping before the first start does nothing.
    pid_t script = -1;
    // Whatever the test's outcome, the script and its super-server end with it.
    struct Stopper {
        // A reference to `script`, so the stopper sees every restart and every reset to -1.
        pid_t &group;
        void stop()
        {
            // Sends SIGTERM to the whole group and reaps the leader only if kill succeeded. An
            // already-gone group is skipped.
            if (group > 0 && kill(-group, SIGTERM) == 0)
                waitpid(group, nullptr, 0);
            group = -1;
        }
        ~Stopper() { stop(); }
    } stopper{script};
    // The port may be taken between its choice and the super-server's
    // bind (or another listener there may answer the script's check): then
    // the script runs again on another.
    int port = 0;
    std::string output;
    // At most five ports are tried. The loop stops when the script is ready and the port has a
    // listener, or when the script failed for a reason other than the port. Only a port-taken
    // failure, or a ready script without a listener, stops the script and tries again.
    for (int attempt = 0; attempt < 5; attempt++) {
        port = free_port();
        script = start_script(demo_script_args(install, {"--port", std::to_string(port)}), output_path);
        output = wait_for_output(script, install, "demo-output.txt", "Ctrl-C stops it.");
        bool ready = output.find("Ctrl-C stops it.") != std::string::npos;
        if (ready && wait_for_listener(script, port))
            break;
        if (!ready && output.find("is port " + std::to_string(port) + " taken?") == std::string::npos)
            break;
        stopper.stop();
    }
    // wait_for_output sets `script` to -1 only when the script has ended.
    if (script < 0 && output.find("missing packages; as root run") != std::string::npos)
        GTEST_SKIP() << "no super-server to serve the demo with:\n" << output;
    ASSERT_NE(output.find("Ctrl-C stops it."), std::string::npos) << output;
    std::string password = printed_password(output);
    EXPECT_NE(password, "") << output;
    // Each run prints a new password.
    EXPECT_NE(password, first_password);
    EXPECT_NE(output.find("  Demo order list:  http://127.0.0.1:" + std::to_string(port) + "/demo/\n"),
              std::string::npos)
        << output;
    // The second run kept the single include line and added no other.
    EXPECT_EQ(count_of(install.read("cx_voduzo.conf"), "%include_config \"demo.conf\""), 1);

    Response served = send_request(port, "GET /demo/ORDERS?q=hopper HTTP/1.0\r\n\r\n");
    EXPECT_EQ(served.status, 200) << served.raw;
    EXPECT_NE(served.body.find("<td>Grace Hopper</td>"), std::string::npos);
    // The root path serves the shipped static index page unchanged.
    EXPECT_EQ(send_request(port, "GET / HTTP/1.0\r\n\r\n").body, source_text("install/docroot/static/index.html"));
    // The summary names the access log, where these requests went.
    std::smatch access_log;
    ASSERT_TRUE(std::regex_search(output, access_log, std::regex("\n  Access log: +(/[^\n]+)\n"))) << output;
    const std::string served_line = "\"GET /demo/ORDERS?q=hopper HTTP/1.0\" 200 ";
    std::string lines; // the server logs the request once it has answered: a bounded wait
    for (int wait = 0; wait < 50 && lines.find(served_line) == std::string::npos; wait++) {
        // The log is opened afresh on each try to see lines appended since.
        std::ifstream logged(access_log[1].str());
        lines.assign(std::istreambuf_iterator<char>(logged), std::istreambuf_iterator<char>());
        if (lines.find(served_line) == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(lines.find(served_line), std::string::npos) << access_log[1] << lines;

    // Sends SIGINT to the whole group, as Ctrl-C does in a terminal.
    kill(-script, SIGINT);
    int status = -1;
    waitpid(script, &status, 0);
    // Reset after reaping so the stopper sends no further signal.
    script = -1;
    // An interrupt is a normal stop for the script: it exits with status 0 and prints "Stopped.".
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(install.read("demo-output.txt").find("Stopped."), std::string::npos);
    // The super-server went with it.
    wait_for_no_listener(port);
    // Status 0 is taken as no answer on the port.
    EXPECT_EQ(send_request(port, "GET / HTTP/1.0\r\n\r\n", 2000).status, 0);
}
