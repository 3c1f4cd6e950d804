// SPDX-License-Identifier: Apache-2.0
// The apps tab end to end, through the real program, its readpkg and
// unarchive sub-modes and the LOCAL platform's cxlocaldb: installing a
// package (files, handler file, configuration lines, the new handler on
// the next request), every failure with its message, names and paths
// from a package that must not reach outside their place or replace the
// dashboard's files, paths too long for the archive tools, the POST-only
// rule, the application table, the escaping of package text and the
// database password kept out of the page.
#include "dashboard_site.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

const char hello_program[] = "#!/bin/sh\nprintf 'Content-type: text/html\\n\\n<p>Hello from the shop</p>\\n'\n";
const char shop_conf[] = "[handlers]\nshop = mod_cxconnector\nshopfiles = mod_static\n"
                         "[shop]\n%import dbc\n"
                         "[shopfiles]\nDirectory = shop\nDefaultMime = text/plain\n";

// The files of a package for the handler shop, by path inside the
// archive; a test changes or removes entries before it packs them.
std::map<std::string, std::string> shop_package()
{
    return {
        // The last line has no line feed: it must count all the same.
        {"shop/.pkginfo", "TITLE: \"Order <List> & Co\"\nVERSION: 1.2\nHANDLER-NAME: shop\n"
                          "INSTALL-HANDLER-FILE: shop.conf"},
        {"shop/CX-PACKAGE/manifest", "NAME: Order <List> & Co\nVERSION: 1.2\nHANDLER: shop\n"},
        {"shop/CX-PACKAGE/programs/HELLO", hello_program},
        {"shop/shop.conf", shop_conf},
        {"shop/index.html", "<p>static page</p>\n"},
    };
}

std::string form_encode(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        char escaped[4];
        snprintf(escaped, sizeof escaped, "%%%02X", c);
        out += isalnum(c) ? std::string(1, (char)c) : std::string(escaped);
    }
    return out;
}

// A dashboard whose database is a set-up LOCAL account, with the program
// in the installation's bin/ as the dashboard expects it.
class AppsSite : public DashboardSite {
public:
    AppsSite()
    {
        fs::create_directories(install.path("bin"));
        fs::create_directories(install.path("docroot"));
        fs::create_symlink(program_path(), install.path("bin/cxvoduzo"));
        account = install.path("localdb");
        configure_local(CXLOCALDB_BINARY);
        run_binary(CXLOCALDB_BINARY, {"-a", account, "CXAPPS.SETUP"});
    }

    // The LOCAL account as the database, reached through `binary`, with
    // `command_prefix` before the command and `extra` settings.
    void configure_local(const std::string &binary, const std::string &command_prefix = "",
                         const std::string &extra = "") const
    {
        configure("dbType = LOCAL\ndbBinary = \"" + binary + "\"\ndbAcctPath = \"" + account +
                  "\"\n"
                  "dbCommand = '" +
                  command_prefix +
                  "\"[DBBINARY]\" -a \"[DBACCTPATH]\" \"[DBCMDLINE]\"'\n"
                  "dbRequired = dbBinary,dbAcctPath\ncTypeIsStart = true\n" +
                  extra);
    }

    // Packs `files` (all under shop/) as a ustar archive, directories first
    // and each directory's entries by name.
    std::string pack(const std::string &name, const std::map<std::string, std::string> &files) const
    {
        std::string stage = "stage/" + name;
        for (const auto &[path, content] : files)
            install.write(stage + "/" + path, content, path.find("programs/") != std::string::npos ? 0755 : 0644);
        std::string archive = install.path(name + ".pkg");
        run_binary("/bin/tar", {"--format=ustar", "--sort=name", "-cf", archive, "-C", install.path(stage), "shop"});
        return archive;
    }

    Response install_package(const std::string &package, const std::string &origin = "Origin: http://dash\r\n",
                             const ServeOptions &options = {}) const
    {
        return post("tab=apps", "submit_form=true&tab=apps&package=" + form_encode(package), origin, options);
    }

    std::string config() const { return install.read("cx_voduzo.conf"); }

    std::string account;
};

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

std::string error_panel(const std::string &message)
{
    return "<div class=\"status red\"> <p>An error has occurred, please contact your administrator.<br><b>(" + message +
           ")</b></p></div>";
}

const char no_apps[] = "<tr><td align=\"center\" colspan=\"3\"><br><b>No Applications Installed</b><br><br></tr></tr>";

TEST(AppsTab, InstallsAPackageAndServesItsHandlerRightAway)
{
    AppsSite site;
    std::string package = site.pack("shop", shop_package());
    EXPECT_TRUE(contains(site.get("tab=apps").body, no_apps));
    std::string before = site.config();

    Response r = site.install_package(package);
    EXPECT_TRUE(contains(r.body, "<div class=\"status green\"> <p>Thank you, your package was successfully installed."
                                 "<br><b>(Package: \"Order &lt;List&gt; &amp; Co\", Version: \"1.2\")</b></p></div>"))
        << r.body;
    EXPECT_TRUE(contains(r.body, "<b>Package Installation is Complete!</b>"));
    EXPECT_TRUE(contains(r.body, "Application Install Complete<br>"));
    EXPECT_TRUE(contains(r.body, "<tr><td>Order &lt;List&gt; &amp; Co</td><td align=center>1.2</td>"
                                 "<td align=center>shop</td></tr>"));
    EXPECT_FALSE(contains(r.body, no_apps));
    EXPECT_FALSE(contains(r.body, "<List>"));

    EXPECT_EQ(site.install.read("docroot/shop/index.html"), "<p>static page</p>\n");
    EXPECT_TRUE(site.install.exists("docroot/shop/CX-PACKAGE/manifest"));
    EXPECT_EQ(site.install.read("config/shop.conf"), shop_conf);
    EXPECT_EQ(site.config(), before + "\n; Order <List> & Co\n%include_config \"shop.conf\"\n");

    Response hello = serve(site.install, "GET /shop/HELLO HTTP/1.1\r\nHost: dash\r\n\r\n");
    EXPECT_EQ(hello.status, 200);
    EXPECT_TRUE(contains(hello.body, "<p>Hello from the shop</p>")) << hello.raw;
    Response page = serve(site.install, "GET /shopfiles/index.html HTTP/1.1\r\nHost: dash\r\n\r\n");
    EXPECT_EQ(page.body, "<p>static page</p>\n");
}

// A package installed again replaces its files but is included once: the
// configuration is left as the first installation made it. The outcome
// line stands above the log of the results window.
TEST(AppsTab, AReinstallIncludesTheHandlerFileOnce)
{
    AppsSite site;
    std::string package = site.pack("shop", shop_package());
    std::string before = site.config();
    const std::string included = before + "\n; Order <List> & Co\n%include_config \"shop.conf\"\n";
    const std::string outcome = "<div class=\"results\"><h3>Results</h3><p class=\"outcome green\">The package was "
                                "installed: Order &lt;List&gt; &amp; Co, version 1.2</p><div class=code_wrapper>";
    for (const char *round : {"first", "second"}) {
        SCOPED_TRACE(round);
        Response r = site.install_package(package);
        EXPECT_TRUE(contains(r.body, "Thank you, your package was successfully installed.")) << r.body;
        EXPECT_TRUE(contains(r.body, outcome)) << r.body;
        EXPECT_EQ(site.config(), included);
    }
    // Written by hand, with blanks around it, the line counts as well.
    site.install.write("cx_voduzo.conf", before + "  %include_config   \"shop.conf\"  \n");
    EXPECT_TRUE(contains(site.install_package(package).body, "already includes"));
    EXPECT_EQ(site.config(), before + "  %include_config   \"shop.conf\"  \n");
}

TEST(AppsTab, SamplePackageInstallsAndItsPagesAreServed)
{
    AppsSite site;
    std::string before = site.config();
    Response r = site.install_package(CX_BUILD_DIR "/cxdemo.pkg");
    EXPECT_TRUE(contains(r.body, "<div class=\"status green\"> <p>Thank you, your package was successfully installed."
                                 "<br><b>(Package: \"Demo Order List\", Version: \"1.0\")</b></p></div>"))
        << r.body;
    EXPECT_TRUE(
        contains(r.body, "<tr><td>Demo Order List</td><td align=center>1.0</td><td align=center>demo</td></tr>"));
    EXPECT_EQ(site.install.read("config/demo.conf"), site.install.read("docroot/demo/demo.conf"));
    EXPECT_EQ(site.config(), before + "\n; Demo Order List\n%include_config \"demo.conf\"\n");

    Response list = serve(site.install, "GET /demo/ HTTP/1.1\r\nHost: dash\r\n\r\n");
    EXPECT_EQ(list.status, 200) << list.raw;
    EXPECT_TRUE(contains(list.body, "<td>Ada Lovelace</td>")) << list.body;
}

TEST(AppsTab, EachFailureIsReportedAndChangesNoConfiguration)
{
    AppsSite site;
    std::string before = site.config();
    auto with_file = [](const std::string &path, const std::string &content) {
        auto files = shop_package();
        files[path] = content;
        return files;
    };
    auto with_description = [&](const std::string &pkginfo) { return with_file("shop/.pkginfo", pkginfo); };
    // An archive that ends inside the data of a member after the description.
    auto big = with_description("TITLE: Cut\nVERSION: 1\nHANDLER-NAME: shop\n");
    big["shop/big.dat"] = std::string(20000, 'x');
    std::string cut = site.pack("cut", big);
    std::string archive = site.install.read("cut.pkg");
    fs::resize_file(cut, archive.find("shop/big.dat") + 512 + 1000);
    struct Case {
        const char *what;
        std::string package;
        std::string message;
        bool extracted;     // whether docroot/shop exists afterwards
        bool logged = true; // whether a step ran, so that the results window shows
    } cases[] = {
        // The tab runs with no directory of the administrator's: a package
        // is named by its full path on the server.
        {"empty package field", "",
         "Invalid package file &#39;&#39;: a full path on the server is needed (one starting with &quot;/&quot;).",
         false, false},
        {"relative path", "shop.pkg",
         "Invalid package file &#39;shop.pkg&#39;: a full path on the server is needed (one starting with "
         "&quot;/&quot;).",
         false, false},
        {"missing file", site.install.path("missing.pkg"), "Package Error: No such file or directory", false, false},
        {"a directory", site.install.path("docroot"),
         "Invalid package file &#39;" + site.install.path("docroot") + "&#39;.", false, false},
        {"no HANDLER-NAME", site.pack("nohandler", with_description("TITLE: T\nVERSION: 1\n")),
         "Incomplete package data file.", false},
        {"extraction fails", cut, "Unable to extract archive.  See results window for more information.", true},
        {"installer fails", site.pack("badmanifest", with_file("shop/CX-PACKAGE/manifest", "NAME: Broken\n")),
         "CX Package Install Error, See the results window for more information", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Response r = site.install_package(c.package);
        EXPECT_TRUE(contains(r.body, error_panel(c.message))) << r.body;
        EXPECT_EQ(contains(r.body, "<h3>Results</h3><p class=\"outcome red\">The package was not installed: " +
                                       c.message + "</p><div class=code_wrapper>"),
                  c.logged);
        EXPECT_FALSE(contains(r.body, "successfully installed"));
        EXPECT_TRUE(contains(r.body, no_apps));
        EXPECT_EQ(site.install.exists("docroot/shop"), c.extracted);
        EXPECT_FALSE(site.install.exists("config/shop.conf"));
        EXPECT_EQ(site.config(), before);
    }
}

TEST(AppsTab, NamesFromThePackageMustBePlain)
{
    AppsSite site;
    site.install.write("secret.conf", "[handlers]\nevil = mod_static\n");
    site.install.write("config/admin_password.conf", "[config]\nAuthPassword = kept\n", 0600);
    std::string before = site.config(), database = site.dbc_file();
    const std::string own_file = "Invalid INSTALL-HANDLER-FILE in package data file: a package cannot replace a "
                                 "file of the dashboard.";
    struct Case {
        std::string handler, handler_file, message;
    } cases[] = {
        {"..", "shop.conf", "Invalid HANDLER-NAME in package data file: it must be a plain name."},
        {".", "shop.conf", "Invalid HANDLER-NAME in package data file: it must be a plain name."},
        {"../shop", "shop.conf", "Invalid HANDLER-NAME in package data file: it must be a plain name."},
        {"sh\x01op", "shop.conf", "Invalid HANDLER-NAME in package data file: it must be a plain name."},
        {"shop", "../secret.conf", "Invalid INSTALL-HANDLER-FILE in package data file: it must be a plain name."},
        {"shop", "..", "Invalid INSTALL-HANDLER-FILE in package data file: it must be a plain name."},
        {"shop", "sub/shop.conf", "Invalid INSTALL-HANDLER-FILE in package data file: it must be a plain name."},
        {"shop", "shop\x1b.conf", "Invalid INSTALL-HANDLER-FILE in package data file: it must be a plain name."},
        // The dashboard's own files, in any letter case.
        {"shop", "admin_password.conf", own_file},
        {"shop", "DBC_Database.CONF", own_file},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.handler + " / " + c.handler_file);
        auto files = shop_package();
        files["shop/.pkginfo"] =
            "TITLE: T\nVERSION: 1\nHANDLER-NAME: " + c.handler + "\nINSTALL-HANDLER-FILE: " + c.handler_file + "\n";
        Response r = site.install_package(site.pack("unsafe" + std::to_string(n++), files));
        EXPECT_TRUE(contains(r.body, error_panel(c.message))) << r.body;
        EXPECT_FALSE(site.install.exists("docroot/shop"));
        EXPECT_FALSE(site.install.exists("config/shop.conf"));
        EXPECT_EQ(site.config(), before);
        EXPECT_EQ(site.dbc_file(), database);
        EXPECT_EQ(site.install.read("config/admin_password.conf"), "[config]\nAuthPassword = kept\n");
    }
}

// The archive tools keep 256 characters of a path and would work on
// another file with a longer one: such a path is refused before any
// tool runs.
TEST(AppsTab, PathsTooLongForTheArchiveToolsAreRefused)
{
    AppsSite site;
    std::string archive = site.pack("shop", shop_package());
    std::string before = site.config();
    auto package_of_length = [&](size_t length) {
        std::string path = site.install.path("long/");
        path += std::string(length - path.size() - 4, 'p') + ".pkg";
        fs::create_directories(site.install.path("long"));
        fs::copy_file(archive, path);
        return path;
    };
    // The same installation reached through a longer path, whose docroot
    // path is 256 characters long.
    std::string long_root = site.install.path(std::string(256 - 9 - site.install.dir().size(), 'd'));
    fs::create_directory_symlink(site.install.dir(), long_root);
    ServeOptions long_root_options;
    long_root_options.args = {"-b", long_root};

    std::string long_package = package_of_length(256);
    Response refused[] = {
        site.install_package(long_package),
        site.install_package(archive, "Origin: http://dash\r\n", long_root_options),
    };
    EXPECT_TRUE(contains(refused[0].body, error_panel("Invalid package file &#39;" + long_package + "&#39;.")))
        << refused[0].body;
    EXPECT_TRUE(contains(refused[1].body, error_panel("The document root &#39;" + long_root +
                                                      "/docroot&#39; is too "
                                                      "long to extract packages into (at most 255 characters).")))
        << refused[1].body;
    for (const Response &r : refused) {
        EXPECT_FALSE(contains(r.body, "readpkg"));
        EXPECT_FALSE(site.install.exists("docroot/shop"));
        EXPECT_EQ(site.config(), before);
    }

    Response installed = site.install_package(package_of_length(255));
    EXPECT_TRUE(contains(installed.body, "Thank you, your package was successfully installed.")) << installed.body;
}

// The database password reaches the installer's command, but the page
// shows the command masked, and output that echoes it masked too.
TEST(AppsTab, TheDatabasePasswordIsNotShown)
{
    AppsSite site;
    const std::string secret = "Pw-4711-secret";
    std::string login = site.install.write("logindb",
                                           "#!/bin/sh\necho \"$DBPW\" > '" + site.install.path("seen") +
                                               "'\necho \"login as $DBPW\"\nexec '" CXLOCALDB_BINARY "' \"$@\"\n",
                                           0755);
    site.configure_local(login, "DBPW=\"[DBPASSWORD]\" ", "dbPassword = \"" + secret + "\"\n");
    Response r = site.install_package(site.pack("shop", shop_package()));
    EXPECT_TRUE(contains(r.body, "Thank you, your package was successfully installed.")) << r.body;
    EXPECT_TRUE(contains(r.body, "<br>DBPW=&quot;********&quot; &quot;" + login + "&quot; -a")) << r.body;
    EXPECT_TRUE(contains(r.body, "login as ********<br>"));
    EXPECT_FALSE(contains(r.body, secret));
    EXPECT_EQ(site.install.read("seen"), secret + "\n");
}

TEST(AppsTab, APackagePathIsOnlyAPath)
{
    AppsSite site;
    std::string marker = site.install.path("marker");
    // Quotes, a command substitution and a command separator, as one path
    // that holds a valid package.
    std::string name = "p$(touch " + marker + ")';\"x; touch " + marker + ".pkg";
    std::string package = site.install.path(name);
    fs::create_directories(fs::path(package).parent_path());
    fs::copy_file(site.pack("shop", shop_package()), package);

    Response r = site.install_package(package);
    EXPECT_TRUE(contains(r.body, "Thank you, your package was successfully installed.")) << r.body;
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(fs::exists(marker + ".pkg"));
    EXPECT_TRUE(contains(r.body, "value=\"" + site.install.path("p$(touch ")));
    EXPECT_TRUE(contains(r.body, "&#39;;&quot;x; touch "));
}

TEST(AppsTab, OnlyASameSitePostInstalls)
{
    AppsSite site;
    std::string package = site.pack("shop", shop_package());
    std::string before = site.config();
    Response get = site.get("tab=apps&submit_form=true&package=" + form_encode(package));
    Response foreign = site.install_package(package, "Origin: http://elsewhere.example\r\n");
    for (const Response &r : {get, foreign}) {
        EXPECT_EQ(r.status, 200);
        EXPECT_FALSE(contains(r.body, "status green"));
        EXPECT_TRUE(contains(r.body, no_apps));
    }
    EXPECT_TRUE(contains(get.body, "value=\"" + package + "\"")); // the form keeps what the link gave
    EXPECT_FALSE(site.install.exists("docroot/shop"));
    EXPECT_FALSE(site.install.exists("config/shop.conf"));
    EXPECT_EQ(site.config(), before);
}

TEST(AppsTab, PackageTextIsEscaped)
{
    AppsSite site;
    auto files = shop_package();
    files["shop/.pkginfo"] = "TITLE: <script>alert(1)</script>\nVERSION: [PASSFAIL]\nHANDLER-NAME: shop\n";
    files.erase("shop/CX-PACKAGE/manifest"); // the installer fails after the description is shown
    std::string package = site.pack("x<b>y", files);
    Response r = site.install_package(package);
    EXPECT_TRUE(contains(r.body, "TITLE: &lt;script&gt;alert(1)&lt;/script&gt;<br>")) << r.body;
    EXPECT_TRUE(contains(r.body, "VERSION: &#91;PASSFAIL]<br>"));
    EXPECT_TRUE(contains(r.body, "value=\"" + site.install.path("x&lt;b&gt;y.pkg") + "\""));
    EXPECT_FALSE(contains(r.body, "<script>alert"));
    EXPECT_FALSE(contains(r.body, "<b>y"));
}

TEST(AppsTab, DatabaseNotConfigured)
{
    AppsSite site;
    site.configure("");
    std::string package = site.pack("shop", shop_package());
    Response r = site.install_package(package);
    EXPECT_TRUE(contains(r.body, error_panel("Database has not been configured")));
    EXPECT_TRUE(contains(r.body, "<tr><td colspan=\"3\" align=\"center\"><b><br>Database not configured<br><br></b>"
                                 "</td></tr>"));
    EXPECT_FALSE(site.install.exists("docroot/shop"));
}

} // namespace
