// SPDX-License-Identifier: Apache-2.0
// The request cycle end to end: handler choice, error documents and their
// formats, start-up failures, options, HEAD, the log, and a client whose
// body nobody reads.
#include "harness.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <regex>
#include <set>

// Two handlers: misspelt names mod_statik, and mixed names Mod_CxConnector1. Any other first path
// segment, such as x, is an unsupported handler.
static const char base_config[] = "[handlers]\n"
                                  "misspelt = mod_statik\n"
                                  "mixed = Mod_CxConnector1\n";

// Status line and the header block of an error answer, without its end.
static std::string head(int status, const std::string &reason, const std::string &protocol = "HTTP/1.1")
{
    // The code appears twice, in the status line and in the Status header. head(404, "Not Found")
    // starts with "HTTP/1.1 404 Not Found\r\nStatus: 404". No blank line ends the block, so
    // callers append the content type.
    std::string code = std::to_string(status);
    return protocol + " " + code + " " + reason + "\r\nStatus: " + code +
           "\r\nConnection: close\r\nServer: CXAppServer\r\n";
}

// The expected problem document without its reference member, which tests strip with
// without_reference. Lines end in CRLF, and the title is inserted exactly as the caller escaped
// it.
static std::string json_document(int status, const std::string &escaped_title)
{
    return "Content-type: application/problem+json\r\n\r\n{\r\n\"status\": " + std::to_string(status) +
           ",\r\n\"title\": \"" + escaped_title + "\"\r\n}\r\n";
}

// The XML counterpart of json_document, with the same line endings and the title inserted as
// given.
static std::string xml_document(int status, const std::string &escaped_title)
{
    return "Content-type: application/problem+xml\r\n\r\n"
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<problem xmlns=\"urn:ietf:rfc:7807\">\r\n<status>" +
           std::to_string(status) + "</status>\r\n<title>" + escaped_title + "</title>\r\n</problem>\r\n";
}

// The one error page for people: the dashboard's style sheet, a phone's
// width, the reference; a 4xx shows its title, a 5xx only that the server
// failed.
static void expect_html_page(const Response &r, const std::string &escaped_title)
{
    EXPECT_EQ(r.header("Content-type"), "text/html");
    // rfind with position 0 tests only whether the body starts with this doctype.
    EXPECT_EQ(r.body.rfind("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\"", 0), 0u);
    EXPECT_NE(r.body.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />"),
              std::string::npos);
    EXPECT_NE(r.body.find("href=\"/embedded/screen.css\""), std::string::npos);
    // The title element ends with the response's status code in parentheses.
    EXPECT_NE(r.body.find("(" + std::to_string(r.status) + ")</title>\n"), std::string::npos) << r.body;
    EXPECT_NE(error_reference(r.body), "") << r.body;
    // The escaped title, with its trailing space, must appear as a heading exactly when the status
    // is below 500.
    const bool shown = r.body.find("        <h2>" + escaped_title + " </h2>\n") != std::string::npos;
    EXPECT_EQ(shown, r.status < 500) << r.body;
    if (r.status >= 500) {
        EXPECT_NE(r.body.find("The server failed"), std::string::npos) << r.body;
    }
    for (const char *old_words : {"unrecoverable error", "Configure your server", "database licenses"})
        EXPECT_EQ(r.body.find(old_words), std::string::npos) << old_words;
    // The page must end with the closing html tag and a single line feed.
    EXPECT_EQ(r.body.substr(r.body.size() - 8), "</html>\n");
}

// JSON-escaped title for handler x; the quotes reach the document as backslash-quote.
static const std::string not_found_x = "Unsupported handler \\\"x\\\"";

TEST(RequestCycle, ErrorDocumentFollowsTheFirstAcceptedType)
{
    Installation install;
    install.write("cx_voduzo.conf", base_config);
    // Only the first listed media type counts, compared ignoring case and parameters. Because
    // application/problem+json is not taken as JSON, it gets the HTML page.
    struct Case {
        const char *accept; // nullptr: no Accept header
        const char *format;
    } cases[] = {
        {"application/json, text/html", "json"},
        {"*/JSON", "json"},
        {"text/xml;q=0.9", "xml"},
        {"application/xml", "xml"},
        {"text/html, application/json", "html"},
        {"application/problem+json", "html"},
        {nullptr, "html"},
    };
    for (const Case &c : cases) {
        std::string request = "GET /x/y HTTP/1.1\r\n";
        if (c.accept)
            request += std::string("Accept: ") + c.accept + "\r\n";
        Response r = serve(install, request + "\r\n");
        SCOPED_TRACE(c.accept ? c.accept : "no Accept");
        // JSON and XML answers are compared whole once the reference is removed; HTML is checked
        // by its head and by expect_html_page.
        if (std::string(c.format) == "json") {
            EXPECT_EQ(without_reference(r.raw), head(404, "Not Found") + json_document(404, not_found_x));
        } else if (std::string(c.format) == "xml") {
            EXPECT_EQ(without_reference(r.raw),
                      head(404, "Not Found") + xml_document(404, "Unsupported handler &quot;x&quot;"));
        } else {
            EXPECT_EQ(r.head, head(404, "Not Found") + "Content-type: text/html");
            expect_html_page(r, "Unsupported handler &quot;x&quot;");
        }
    }
    // The log line carries the title unescaped.
    EXPECT_NE(install.log().find(" - Unsupported handler \"x\"\n"), std::string::npos);
}

TEST(RequestCycle, TitleIsEscapedForItsFormat)
{
    Installation install;
    install.write("cx_voduzo.conf", base_config);
    // The literal is split after \x01 so that c is not read as another hex digit of the escape.
    const std::string target = "/a\"<b&'\x01"
                               "c";

    Response json = serve(install, "GET " + target + " HTTP/1.1\r\nAccept: application/json\r\n\r\n");
    EXPECT_EQ(without_reference(json.raw),
              head(404, "Not Found") + json_document(404, "Unsupported handler \\\"a\\\"<b&'\\u0001c\\\""));
    // XML and HTML escape the quote, <, & and the apostrophe as entities, but keep the 0x01 byte
    // raw.
    std::string markup = "Unsupported handler &quot;a&quot;&lt;b&amp;&#39;\x01"
                         "c&quot;";
    Response xml = serve(install, "GET " + target + " HTTP/1.1\r\nAccept: text/xml\r\n\r\n");
    EXPECT_EQ(without_reference(xml.raw), head(404, "Not Found") + xml_document(404, markup));
    expect_html_page(serve(install, "GET " + target + " HTTP/1.1\r\n\r\n"), markup);
}

// A visitor of a missing page is told what to do and given the
// reference that the log line of the request carries; an API client gets
// the same reference as a member of its problem document.
TEST(RequestCycle, ErrorDocumentsCarryTheReferenceOfTheLogLine)
{
    Installation install;
    install.write("cx_voduzo.conf", base_config);
    Response page = serve(install, "GET /x HTTP/1.1\r\n\r\n");
    ASSERT_EQ(page.status, 404);
    expect_html_page(page, "Unsupported handler &quot;x&quot;");
    EXPECT_NE(page.body.find("Check the address"), std::string::npos) << page.body;
    Response json = serve(install, "GET /x HTTP/1.1\r\nAccept: application/json\r\n\r\n");
    Response xml = serve(install, "GET /x HTTP/1.1\r\nAccept: application/xml\r\n\r\n");
    // Three requests give three references; the set size would drop if any two were the same.
    std::set<std::string> references;
    for (const Response *r : {&page, &json, &xml}) {
        const std::string reference = error_reference(r->body);
        EXPECT_NE(reference, "") << r->body;
        references.insert(reference);
        // Each reference must appear in the request's log line as Ref(...), followed by the
        // unescaped title.
        EXPECT_NE(install.log().find(" Ref(" + reference + ") - Unsupported handler \"x\"\n"), std::string::npos)
            << install.log();
    }
    EXPECT_EQ(references.size(), 3u); // one per request
    // In JSON the reference is the last member, after the title.
    EXPECT_NE(json.body.find(",\r\n\"reference\": \"" + error_reference(json.body) + "\"\r\n}"), std::string::npos);
}

TEST(RequestCycle, StartupFailuresAnswerAfterReadingTheRequest)
{
    Installation install;
    // write returns the path of the file it made, used here as the -c argument.
    std::string other = install.write("other/cx_voduzo.conf", base_config);
    // In every case below, the logged path is the configuration file in the installation
    // directory, including when -b has a trailing slash and when -c names another file.
    std::string missing = "Cannot open configuration file " + install.dir() + "/cx_voduzo.conf";
    // The page names no path on disk; the log does.
    struct Case {
        std::vector<std::string> args;
        const char *config; // nullptr: no configuration file
        std::string title;
        std::string logged;
    } cases[] = {
        {{}, nullptr, "Cannot open configuration file", missing},
        {{"-b", install.dir() + "/"}, nullptr, "Cannot open configuration file", missing},
        {{"-c", other}, nullptr, "Cannot open configuration file", missing},
        {{},
         "[later]\nk = v\n[handlers]\nlater = mod_statik\n",
         "Undefined module/section: LATER",
         "Undefined module/section: LATER"},
    };
    // Order matters: the first three cases need the configuration file to be absent, and only the
    // last one writes it.
    for (const Case &c : cases) {
        if (c.config)
            install.write("cx_voduzo.conf", c.config);
        ServeOptions options;
        options.args = c.args;
        Response r = serve(install, "GET /later HTTP/1.1\r\nAccept: application/json\r\n\r\n", options);
        EXPECT_EQ(without_reference(r.raw), head(500, "Internal Server Error") + json_document(500, c.title));
        EXPECT_NE(install.log().find(" - " + c.logged + "\n"), std::string::npos) << c.logged;
    }
}

TEST(RequestCycle, BadRequestLines)
{
    Installation install;
    install.write("cx_voduzo.conf", base_config);
    struct Case {
        std::string line;
        const char *protocol; // the status line's
        const char *title;
        bool logged;
        // Most refused lines are answered 500; only a target without a path is a 400.
        int status = 500;
        const char *reason = "Internal Server Error";
    } cases[] = {
        {"get /x HTTP/1.1", "HTTP/1.1", "Unsupported Request Method: get", true},
        // A target without a path is the client's mistake.
        {"GET  /x HTTP/1.1", "HTTP/1.1", "Invalid request URI (Null PATH_INFO)", true, 400, "Bad Request"},
        {"GET ?a=1 HTTP/1.1", "HTTP/1.1", "Invalid request URI (Null PATH_INFO)", true, 400, "Bad Request"},
        {"", "HTTP/1.1", "", false},
    };
    for (const Case &c : cases) {
        // A whole request line that is refused is still followed by its
        // headers, so the answer takes the form they ask for; a line without
        // a protocol has none, and is answered with the page.
        Response r = serve(install, c.line + "\r\nAccept: application/json\r\nUser-Agent: probe/1\r\n\r\n");
        // The empty request line is the case with an empty title. Having no protocol, its headers
        // are not read, so it is answered with the page and nothing is logged.
        if (c.title[0] == '\0') {
            EXPECT_EQ(r.head, head(500, "Internal Server Error", c.protocol) + "Content-type: text/html") << c.line;
            expect_html_page(r, c.title);
        } else {
            EXPECT_EQ(without_reference(r.raw), head(c.status, c.reason, c.protocol) + json_document(c.status, c.title))
                << c.line;
        }
        // An empty line leaves no " - " message line in the log.
        EXPECT_EQ(install.log().find(std::string(" - ") + c.title + "\n") != std::string::npos, c.logged) << c.line;
    }
}

TEST(RequestCycle, ModuleNameSelectsItsEntry)
{
    Installation install;
    install.write("cx_voduzo.conf", base_config);
    // A misspelt module name matches no entry; Mod_CxConnector1 selects the
    // connector's entry (letter case and a suffix do not matter), whose own
    // set-up then complains about the missing platform.
    struct Case {
        const char *handler;
        const char *title;
    } cases[] = {
        {"misspelt", "Cannot locate a valid initialization routine for handler: mod_statik"},
        {"mixed", "mod_cxconnector.c \\\"dbType\\\" element is missing in module configuration."},
    };
    for (const Case &c : cases) {
        // The handler name is the first segment of the path.
        Response r = serve(install, std::string("GET /") + c.handler + " HTTP/1.1\r\nAccept: application/json\r\n\r\n");
        EXPECT_EQ(without_reference(r.raw), head(500, "Internal Server Error") + json_document(500, c.title))
            << c.handler;
    }
    EXPECT_NE(install.log().find(" - Cannot locate a valid initialization routine for handler: mod_statik\n"),
              std::string::npos);
}

TEST(RequestCycle, HeadAnswersCarryNoBody)
{
    Installation install;
    // Without a configuration file the 500 answer is still HTML, and for HEAD the blank line ends
    // it with no body.
    Response failed = serve(install, "HEAD /x HTTP/1.1\r\n\r\n");
    EXPECT_EQ(failed.raw, head(500, "Internal Server Error") + "Content-type: text/html\r\n\r\n");

    install.write("cx_voduzo.conf", base_config);
    Response r = serve(install, "HEAD /x HTTP/1.0\r\nAccept: application/json\r\n\r\n");
    // The status line repeats the request's HTTP/1.0, and the JSON content type is kept without
    // the document.
    EXPECT_EQ(r.raw, head(404, "Not Found", "HTTP/1.0") + "Content-type: application/problem+json\r\n\r\n");
}

TEST(RequestCycle, LongRequestLineIsRefused)
{
    Installation install;
    install.write("cx_voduzo.conf", base_config);
    // Nothing of the line is read as a header: the answer is HTML.
    for (const std::string &line :
         {"GET /x HTTP/1.1 " + std::string(2100, 'j'), "GET /x/" + std::string(2100, 'r') + " HTTP/1.1"}) {
        Response r = serve(install, line + "\r\nAccept: application/json\r\n\r\n");
        // Both the overlong protocol part and the overlong target are refused with 414, even
        // though the Accept header asks for JSON.
        EXPECT_EQ(r.head, head(414, "Request-URI Too Large") + "Content-type: text/html");
        expect_html_page(r, "Request line longer than 2047 bytes refused");
    }
    EXPECT_NE(install.log().find(" - Request line longer than 2047 bytes refused\n"), std::string::npos);
}

TEST(RequestCycle, UsageBeforeAnyConfiguration)
{
    Installation install;
    std::string log = install.log_path();
    for (std::vector<std::string> args : {std::vector<std::string>{"-v"}, {"-?"}, {"-x"}, {"-b"}}) {
        // Prepended options; the -b in the case list therefore comes last, with no path after it.
        args.insert(args.begin(), {"-l", log, "-b", install.dir() + "/none"});
        RunResult run = run_program(args);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.output.rfind("Corvex VozOzadur v1.6.3.8071\n", 0), 0u) << run.output;
        std::string options = "\n\n\n-v/-?\t\t\tDisplay Version and Usage Information\n"
                              "-d\t\t\tEnable debugging code.  [extra logging]\n"
                              "-l <logfile>\t\tSpecify the path to the log file.\n"
                              "-b <install_path>\tSpecify the alternate installation path.\n\n";
        ASSERT_GT(run.output.size(), options.size());
        EXPECT_EQ(run.output.substr(run.output.size() - options.size()), options);
        // The whole output is nine lines: a version line, blank lines and the four option lines.
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 9);
        // Printing usage creates no log file even though -l names one.
        EXPECT_FALSE(install.exists("server.log"));
    }
}

TEST(RequestCycle, WithoutPeerOnlyDebugOneServes)
{
    Installation install;
    install.write("cx_voduzo.conf", base_config);
    std::vector<std::string> args = {"-b", install.dir(), "-l", install.log_path()};
    std::string request = "GET /x HTTP/1.1\r\nAccept: application/json\r\n\r\n";
    std::string no_peer = "This program must be executed from inetd/xinetd.";

    RunResult run = run_program(args, request);
    // Without -d, a process not started with a network peer refuses with a 500 that names
    // inetd/xinetd.
    EXPECT_EQ(without_reference(run.output), head(500, "Internal Server Error") + json_document(500, no_peer));
    EXPECT_NE(install.log().find(" - " + no_peer + "\n"), std::string::npos);

    std::vector<std::string> debug_args = args;
    debug_args.push_back("-d");
    run = run_program(debug_args, request);
    EXPECT_EQ(without_reference(run.output), head(404, "Not Found") + json_document(404, not_found_x));
    EXPECT_NE(install.log().find(" - Gathering information about the remote peer.\n"), std::string::npos);

    // With -d and no input at all, the request line cannot be read, so the page is HTML and its
    // title keeps its trailing line feed.
    run = run_program(debug_args, "");
    Response empty = parse_response(run.output);
    EXPECT_EQ(empty.head, head(500, "Internal Server Error") + "Content-type: text/html");
    expect_html_page(empty, "Error reading the request line from remote peer\n");

    // A debug level set in the configuration does not lift the peer check; only -d does.
    install.write("cx_voduzo.conf", std::string(base_config) + "[behavior]\ndebug = 2\n");
    run = run_program(args, request);
    EXPECT_EQ(without_reference(run.output), head(500, "Internal Server Error") + json_document(500, no_peer));
}

TEST(RequestCycle, LogLinesAndAnUnwritableLog)
{
    Installation install;
    install.write("cx_voduzo.conf", base_config);
    std::string method(1000, 'M');
    serve(install, method + " /x HTTP/1.1\r\n\r\n");
    // The message is cut to the 1023 characters of the error text.
    std::regex line("[A-Z][a-z]{2} [0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]  Inst\\([0-9]+\\) Ref\\([0-9]+\\) - "
                    "Unsupported Request Method: " +
                    method.substr(0, 1023 - 28) + "\n");
    // regex_match covers the whole log, so this request wrote exactly one line, in the
    // time-stamped format with Inst and Ref numbers.
    EXPECT_TRUE(std::regex_match(install.log(), line)) << install.log();

    ServeOptions options;
    // A log in a missing directory leaves the answer unchanged, and the directory is not created.
    options.args = {"-l", install.dir() + "/no/such/dir/log"};
    Response r = serve(install, "GET /x HTTP/1.1\r\nAccept: application/json\r\n\r\n", options);
    EXPECT_EQ(without_reference(r.raw), head(404, "Not Found") + json_document(404, not_found_x));
    EXPECT_FALSE(install.exists("no"));
}

// Request text reaches the process log through several messages; none
// may carry a byte from 0x7f up raw (C1 controls, 0x9b alone or in UTF-8,
// drive terminals).
TEST(RequestCycle, RequestTextReachesTheLogEscaped)
{
    Installation install;
    install.write("cx_voduzo.conf", std::string(base_config) + "[behavior]\nTrustedProxies = 127.0.0.1\n");
    // The literal is split after each \x9b so that 2 and 3 are not read as hex digits of the
    // escape.
    const std::string c1 = "\x9b"
                           "2J\xc2\x9b"
                           "31m";
    const std::string requests[] = {
        "GET /" + c1 + "/ HTTP/1.1\r\n\r\n",                         // no such handler
        "GET /x HTTP/1.1\r\nX-Forwarded-For: " + c1 + "\r\n\r\n",    // no address
        "G" + c1 + " /x HTTP/1.1\r\nUser-Agent: " + c1 + "\r\n\r\n", // no such method
    };
    for (const std::string &request : requests) {
        // The log is emptied before each request, so each check covers one request's messages.
        install.write("server.log", "");
        serve(install, request);
        std::string log = install.log();
        // Bytes from 0x7f up are written as \x followed by two lowercase hex digits.
        EXPECT_NE(log.find("\\x9b2J\\xc2\\x9b31m"), std::string::npos) << log;
        EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](char c) { return (unsigned char)c >= 0x7f; })) << log;
    }
}

TEST(RequestCycle, UnreadBodyDoesNotCostTheAnswer)
{
    Installation install;
    install.write("cx_voduzo.conf", base_config);
    // The client reads late, through a receive buffer smaller than the
    // answer: the process ends while part of the answer is still unsent.
    ServeOptions slow;
    slow.client_receive_buffer = 1024;
    slow.read_delay_ms = 300;
    // A 200 KiB body that the program never reads, since handler x does not exist.
    std::string body(200 * 1024, 'b');
    Response r =
        serve(install, "POST /x HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, slow);
    // Despite the unread body and the slow, small receive buffer, the client still gets the
    // complete 404 page.
    EXPECT_EQ(r.head, head(404, "Not Found") + "Content-type: text/html");
    expect_html_page(r, "Unsupported handler &quot;x&quot;");
}
