// SPDX-License-Identifier: Apache-2.0
// OpenInsight platforms end to end: the real program talks to a scripted
// engine on a loopback port, which records every framed record it gets
// and answers with the replies the test chooses.
#include "connector_site.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// One framed record as the program sent it: the eight-character length field exactly as received,
// so its zero padding can be checked, and the body of the length it announced.
struct Record {
    std::string length_field;
    std::string body;
};

// What the scripted engine does in answer to one record; a reply built from bytes alone neither
// closes nor goes silent.
struct EngineReply {
    std::string bytes;       // sent as they are
    bool then_close = false; // the engine hangs up after sending them
    bool silent = false;     // from now on nothing is answered
};

// Builds a well-formed reply: the body's size as eight zero-padded decimal digits, then the body.
// For example, the body "0ok" gives "00000003" followed by "0ok".
EngineReply framed(const std::string &body)
{
    char head[16];
    snprintf(head, sizeof head, "%08zu", body.size());
    // The char array converts to a pointer and is prefixed to the std::string body; then_close and
    // silent keep their false defaults.
    return {head + body};
}

// Answers each record; gets every record so far, the newest last.
using Answer = std::function<EngineReply(const std::vector<Record> &seen)>;

// The replies in order; after them every record gets a plain success.
Answer in_order(std::vector<EngineReply> replies)
{
    // The engine calls this only after storing the newest record, so seen.size() is at least 1 and
    // the n-th record gets replies[n-1]. With three replies, the fourth and later records each get
    // framed("0.").
    return [replies](const std::vector<Record> &seen) {
        return seen.size() <= replies.size() ? replies[seen.size() - 1] : framed("0.");
    };
}

// Fills out with exactly length bytes and returns false on a 20-second silence, on the peer
// closing (recv returns 0) or on a receive error. Short reads are appended until the count is
// reached.
bool read_exactly(int fd, std::string &out, size_t length)
{
    out.clear();
    while (out.size() < length) {
        struct pollfd entry = {fd, POLLIN, 0};
        if (poll(&entry, 1, 20000) <= 0)
            return false;
        char block[8192];
        // Each receive is capped at the bytes still missing, so the start of the next record stays
        // in the socket for the next call.
        ssize_t n = recv(fd, block, std::min(sizeof block, length - out.size()), 0);
        if (n <= 0)
            return false;
        out.append(block, (size_t)n);
    }
    return true;
}

// Accepts one connection and serves it until the server goes.
class TestEngine {
public:
    // Binds to port zero on loopback so the kernel picks a free port, which getsockname reads
    // back. Listening starts before the site is built, so the program finds the port open when it
    // connects.
    explicit TestEngine(Answer answer) : answer_(std::move(answer))
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(listener_, (struct sockaddr *)&address, size) != 0 || listen(listener_, 4) != 0 ||
            getsockname(listener_, (struct sockaddr *)&address, &size) != 0)
            throw std::runtime_error("engine cannot listen");
        port_ = ntohs(address.sin_port);
        // The serving thread starts last, after answer_, listener_ and port_ are set, because
        // serve reads them.
        thread_ = std::thread([this] { serve(); });
    }
    // Joins the serving thread before closing the listener, so serve never polls a descriptor that
    // is already closed.
    ~TestEngine()
    {
        finish();
        close(listener_);
    }

    int port() const { return port_; }
    // What the server sent, once it has gone.
    const std::vector<Record> &records()
    {
        // Joins first, so records_ is read only after the serving thread stops writing it. This
        // blocks until the program closes its connection, a reply asks to close, or a 20-second
        // wait runs out.
        finish();
        return records_;
    }

private:
    // Joins only while the thread is joinable, so records() and the destructor can both call this
    // in either order.
    void finish()
    {
        if (thread_.joinable())
            thread_.join();
    }
    // Waits up to 20 seconds for a single connection. It then reads records (an 8-byte length
    // field, then that many body bytes) and answers each through answer_, until a read fails or a
    // reply asks to close.
    void serve()
    {
        struct pollfd entry = {listener_, POLLIN, 0};
        if (poll(&entry, 1, 20000) <= 0)
            return;
        int fd = accept(listener_, nullptr, nullptr);
        Record record;
        bool silent = false;
        while (read_exactly(fd, record.length_field, 8) &&
               read_exactly(fd, record.body, std::stoul(record.length_field))) {
            // A record is stored even after the engine has gone silent, so tests can count what
            // the program sent into the silence.
            records_.push_back(record);
            if (silent)
                continue;
            // Once a reply has silent set, answer_ is never called again and later records get no
            // bytes back.
            EngineReply reply = answer_(records_);
            silent = reply.silent;
            // MSG_NOSIGNAL stops a send to a peer that has already closed from raising SIGPIPE and
            // killing the test process.
            send(fd, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
            if (reply.then_close)
                break;
        }
        close(fd);
    }

    Answer answer_;
    int listener_ = -1;
    int port_ = 0;
    // Written only by the serving thread; tests read it only through records(), which joins that
    // thread first.
    std::vector<Record> records_;
    std::thread thread_;
};

// The exact login body expected for EngineSite's defaults. It carries dbUsername, dbPassword and
// dbAppName, with each field ended by a 0x01 byte.
const char login_record[] = "1\x01webuser\x01pw\x01SHOP APP\x01"
                            "2\x01\x01REVCMD_LISTENER\x01\x01\x01\x01";
// The status and header lines the program puts before the relayed output when a request succeeds
// through the engine.
const char headers[] = "HTTP/1.1 200 OK\r\nStatus: 200\r\nConnection: close\r\nServer: CXAppServer\r\n";

// A reply body: "0" (success), STX "Content-type: text/html" 0xFF, STX a
// line and a line feed, STX "800 WDB-COMPLETE" 0xFF, and a last byte.
const std::string example_reply = "0\x02"
                                  "Content-type: text/html\xff\x02<p>hello</p>\n\x02"
                                  "800 WDB-COMPLETE\xff"
                                  "x";
// What the client gets from example_reply: the content-type segment and the page line, each ending
// in a line feed. The leading 0, the STX and 0xFF markers, the completion segment and the last
// byte are all left out.
const std::string example_output = "Content-type: text/html\n<p>hello</p>\n";

class EngineSite : public ConnectorSite {
public:
    // Every site built here talks to the loopback port of a TestEngine created beforehand.
    explicit EngineSite(int port, const Settings &settings = {}) : ConnectorSite(engine_settings(port, settings)) {}

private:
    static Settings engine_settings(int port, const Settings &settings)
    {
        Settings all = {
            {"dbType", "OI10"},
            {"dbHostName", "localhost"},
            {"dbPortNum", std::to_string(port)},
            {"dbUsername", "webuser"},
            {"dbPassword", "pw"},
            {"dbAppName", "SHOP APP"},
            {"dbCommand", "RUN_WDB [DBAPPNAME] [DBCMDLINE]"},
            {"dbRequired", "dbHostName,dbPortNum"},
        };
        // Caller settings replace defaults with the same key or add new ones. For example,
        // {{"dbPassword", "s3cret"}} replaces "pw", and {{"dbTimeout", "1"}} adds a key.
        for (const auto &[key, value] : settings)
            all[key] = value;
        return all;
    }
};

// Extra header text for get; it asks for a JSON error document, so the failure messages appear as
// plain text in the body.
const char json[] = "Accept: application/json\r\n";

} // namespace

TEST(OpenInsight, ServesARequestThroughTheEngine)
{
    // Three replies cover the whole exchange: the login is accepted, the execute record gets
    // example_reply, and the disconnect is acknowledged.
    TestEngine engine(in_order({framed("0ok"), framed(example_reply), framed("0.")}));
    EngineSite site(engine.port());
    Response r = site.get("/shop/ORDERS?id=7");
    EXPECT_EQ(r.raw, headers + example_output);
    const std::vector<Record> &records = engine.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].body, login_record);
    // sizeof counts the terminating NUL, hence the -1. The six zeros assume the login body's
    // length has exactly two digits, that is, from 10 to 99 bytes.
    EXPECT_EQ(records[0].length_field, "000000" + std::to_string(sizeof login_record - 1));
    // The command goes as plain text: no shell quoting around its values.
    EXPECT_TRUE(std::regex_match(
        records[1].body, std::regex("3\x01RUN_WDB SHOP APP WDB\\.INIT shop/ORDERS [0-9]+-1-1 "
                                    "id=7&RUZEZAZOD_MODULE=mod_cxconnector&[^\x01 ]*INSTALL_PATH=[^\x01 ]*\x01")))
        << records[1].body;
    // The execute record's length field must use framed's format: eight zero-padded digits of the
    // body size.
    char length[16];
    snprintf(length, sizeof length, "%08zu", records[1].body.size());
    EXPECT_EQ(records[1].length_field, length);
    // The third record is the disconnect, a 2 followed by 0x01, sent after the output was relayed.
    EXPECT_EQ(records[2].body, "2\x01");
    EXPECT_EQ(site.runs(), 0);
}

TEST(OpenInsight, ExecuteRecordIsCutAt1023Characters)
{
    TestEngine engine(in_order({framed("0ok"), framed(example_reply)}));
    EngineSite site(engine.port());
    // The query alone is 1102 characters, so the execute record cannot hold all of it.
    std::string query = "q=" + std::string(1100, 'a');
    EXPECT_EQ(site.get("/shop/ORDERS?" + query).raw, headers + example_output);
    const std::string &sent = engine.records().at(1).body;
    EXPECT_EQ(engine.records()[1].length_field, "00001023");
    ASSERT_EQ(sent.size(), 1023u);
    // After cutting, the record still ends with its 0x01 terminator; the cut is taken from the
    // command text.
    EXPECT_EQ(sent.back(), '\x01');
    std::smatch start;
    ASSERT_TRUE(
        std::regex_search(sent, start, std::regex("^3\x01RUN_WDB SHOP APP WDB\\.INIT shop/ORDERS [0-9]+-1-2 ")));
    // The record is the prefix matched by start, then query text, then the 0x01 at index 1022. The
    // query part is therefore 1022 - start.length() characters.
    EXPECT_EQ(sent.substr(start.length(), 1022 - start.length()),
              query.substr(0, 1022 - start.length())); // the command's first 1020 characters
}

// Login once, one execute record per chunk (a failed one retried), and
// one disconnect after the last chunk.
TEST(OpenInsight, ChunksShareOneLoginAndOneDisconnect)
{
    // Records without a chunk tag (the login and the disconnect) get "0ok". Group 1 is the chunk's
    // index and group 2 the chunk count.
    TestEngine engine([](const std::vector<Record> &seen) {
        const std::string &last = seen.back().body;
        std::smatch chunk;
        if (!std::regex_search(last, chunk, std::regex(" [0-9]+-([0-9]+)-([0-9]+) ")))
            return framed("0ok");
        // Counts the records that carry chunk 2's tag so far, including the current one. The first
        // attempt at chunk 2 gets the failure "1busy", and the retry is answered normally.
        size_t tries = 0;
        for (const Record &record : seen)
            tries += record.body.find("-2-" + chunk[2].str() + " ") != std::string::npos;
        if (chunk[1] == "2" && tries == 1)
            return framed("1busy");
        // Only the last chunk, whose index equals the count, gets the page; earlier chunks get a
        // bare success.
        return framed(chunk[1] == chunk[2] ? example_reply : "0.");
    });
    // A maxRequest of 128 forces the 300-character query into several execute records.
    EngineSite site(engine.port(), {{"maxRequest", "128"}});
    EXPECT_EQ(site.get("/shop/ORDERS?q=" + std::string(300, 'b')).raw, headers + example_output);
    const std::vector<Record> &records = engine.records();
    // Six records is the least possible: the login, at least three chunks for 300 characters, one
    // retry of chunk 2, and the disconnect.
    ASSERT_GE(records.size(), 6u);
    EXPECT_EQ(records.front().body, login_record);
    EXPECT_EQ(records.back().body, "2\x01");
    std::vector<std::string> chunks;
    for (size_t n = 1; n + 1 < records.size(); n++) {
        std::smatch chunk;
        ASSERT_TRUE(std::regex_search(records[n].body, chunk, std::regex(" [0-9]+-([0-9]+-[0-9]+) "))) << n;
        chunks.push_back(chunk[1]);
    }
    // The retry adds one record, so there are chunks.size() - 1 chunks. Three chunks give the tags
    // 1-3, 2-3, 2-3, 3-3.
    std::string count = std::to_string(chunks.size() - 1);
    std::vector<std::string> expected = {"1-" + count, "2-" + count};
    for (size_t n = 2; n <= chunks.size() - 1; n++)
        expected.push_back(std::to_string(n) + "-" + count);
    EXPECT_EQ(chunks, expected);
}

TEST(OpenInsight, ReplyOutputIsRelayedBetweenContentTypeAndEnd)
{
    struct Case {
        const char *name;
        std::string reply;
        std::string output;
    };
    // In the first case, carriage return and 0x07 bytes inside a line are dropped ("bo\rdy\x07"
    // comes out as "body"). In every case, nothing after the completion segment or the final byte
    // is relayed.
    const Case cases[] = {
        {"segments and lines before the content type are dropped",
         "0zz\x02X-Junk: 1\xff\x02"
         "early line\n\x02"
         "Content-type: text/plain\xff\x02\n\x02"
         "bo\rdy\x07\n"
         "\x02"
         "800 WDB-COMPLETE\xff\x02"
         "after\n.",
         "Content-type: text/plain\n\nbody\n"},
        {"a long line before the content type is dropped whole",
         "0\x02" + std::string(1100, 'c') +
             "\n\x02"
             "Content-type: text/plain\xff\x02"
             "ok\n.",
         "Content-type: text/plain\nok\n"},
        {"a long line goes out in pieces of 1023",
         "0\x02"
         "Content-type: text/plain\xff\x02" +
             std::string(1500, 'a') +
             "\n\x02"
             "800 WDB-COMPLETE\xff.",
         "Content-type: text/plain\n" + std::string(1500, 'a') + "\n"},
    };
    for (const Case &c : cases) {
        // Each case gets its own engine and site, since an engine serves one connection only.
        TestEngine engine(in_order({framed("0ok"), framed(c.reply)}));
        EngineSite site(engine.port());
        EXPECT_EQ(site.get("/shop/ORDERS").raw, headers + c.output) << c.name;
        // Without debugging no page content reaches the log.
        std::string log = site.install.log();
        EXPECT_EQ(log.find("Sending char string from OI"), std::string::npos) << c.name;
        // Sixty-four a's would appear only if part of the 1500-character line had been logged.
        EXPECT_EQ(log.find(std::string(64, 'a')), std::string::npos) << c.name;
    }
}

TEST(OpenInsight, FailedExecuteRepliesFailTheAttempt)
{
    struct Case {
        const char *name;
        std::string reply;
        // Output relayed before the failure stays at the front of the answer; the error document
        // follows it.
        std::string relayed; // what the client got before the error document
    };
    const Case cases[] = {
        {"not beginning with 0",
         framed("1\x02"
                "Content-type: text/html\xff\x02partial\nx")
             .bytes,
         std::string(headers) + "Content-type: text/html\npartial\n"},
    };
    for (const Case &c : cases) {
        // Braces build an EngineReply from the raw bytes, which are already framed.
        TestEngine engine(in_order({framed("0ok"), {c.reply}}));
        // With dbFails at 1 the engine sees exactly the login, one execute and the disconnect; the
        // assertions below check this.
        EngineSite site(engine.port(), {{"dbFails", "1"}});
        Response r = site.get("/shop/ORDERS", json);
        EXPECT_NE(r.raw.find("Database connection failure: mod_cxconnector.c: oe_exec failed!"), std::string::npos)
            << r.raw;
        EXPECT_EQ(r.raw.substr(0, c.relayed.size()), c.relayed) << c.name;
        // The connection stays in step: the disconnect still goes out.
        ASSERT_EQ(engine.records().size(), 3u) << c.name;
        EXPECT_EQ(engine.records()[2].body, "2\x01");
    }
}

// A reply whose length field is not a length above zero leaves the bytes
// after it unaccounted for: were they read as the reply to the next record,
// the exchange would run out of step. The connection is shut down instead,
// so the retry fails at once and nothing more is sent on it.
TEST(OpenInsight, MalformedReplyLengthShutsTheConnectionDown)
{
    // None of these fields is a decimal length above zero: zero, letters, a minus sign, a trailing
    // letter, and spaces only.
    for (const char *field : {"00000000", "garbage!", "-0000005", "0000011x", "        "}) {
        // A well-formed reply follows the bad field, ready to be taken for
        // the answer to the retried record.
        TestEngine engine(in_order({framed("0ok"), {field + framed(example_reply).bytes}, framed(example_reply)}));
        EngineSite site(engine.port(), {{"dbFails", "2"}});
        Response r = site.get("/shop/ORDERS", json);
        EXPECT_EQ(r.status, 500) << field;
        EXPECT_NE(r.body.find("Database connection failure: mod_cxconnector.c: oe_exec failed!"), std::string::npos)
            << field << r.raw;
        EXPECT_EQ(r.raw.find("<p>hello</p>"), std::string::npos) << field;
        // Only the login and the first execute reach the engine; the retry sends nothing on the
        // shut connection.
        EXPECT_EQ(engine.records().size(), 2u) << field;
    }
    // Leading spaces are part of a well-formed length field.
    std::string body = framed(example_reply).bytes.substr(8);
    char spaced[16];
    // "%8zu" pads with spaces instead of zeros; for example, a 45-byte body gives six spaces and
    // then 45.
    snprintf(spaced, sizeof spaced, "%8zu", body.size());
    TestEngine engine(in_order({framed("0ok"), {spaced + body}}));
    EngineSite site(engine.port());
    EXPECT_EQ(site.get("/shop/ORDERS").raw, headers + example_output);
}

TEST(OpenInsight, ConnectionAndLoginFailuresAreReported)
{
    ClosedPort closed;
    EngineSite refused(closed.port(), {{"dbHostName", "127.0.0.1"}});
    Response r = refused.get("/shop/ORDERS", json);
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find("mod_cxconnector.c OI Socket connection failed to 127.0.0.1"), std::string::npos) << r.raw;

    // A login answer that does not begin with 0 fails the login; the engine then receives no
    // execute and no disconnect.
    TestEngine engine(in_order({framed("1no such user")}));
    EngineSite site(engine.port());
    r = site.get("/shop/ORDERS", json);
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find("mod_cxconnector.c OI Server login failed to log in as 'webuser'."), std::string::npos)
        << r.raw;
    ASSERT_EQ(engine.records().size(), 1u);
    EXPECT_EQ(engine.records()[0].body, login_record);
}

// A missing or broken reply ends the attempt (after dbTimeout, or at once
// when the engine hangs up), and nothing more is sent on that connection.
TEST(OpenInsight, SilentOrVanishingEngineFailsInTime)
{
    struct Case {
        const char *name;
        std::vector<EngineReply> replies;
        const char *message;
        const char *logged;
    };
    // No bytes and no hang-up: the record goes unanswered and later ones are ignored.
    EngineReply silent{"", false, true};
    // The length field announces 100 bytes, but only 26 follow before the engine closes, so the
    // program sees the connection end mid-reply.
    EngineReply hang_up{"00000100"
                        "0\x02"
                        "Content-type: text/html\xff",
                        true};
    const Case cases[] = {
        {"silent at login",
         {silent},
         "mod_cxconnector.c OI Server login failed to log in as 'webuser'.",
         "OI engine sent no reply within 1 seconds (dbTimeout)."},
        {"silent at execute",
         {framed("0ok"), silent},
         "Database connection failure: mod_cxconnector.c: oe_exec failed!",
         "OI engine sent no reply within 1 seconds (dbTimeout)."},
        {"hangs up mid-reply",
         {framed("0ok"), hang_up},
         "Database connection failure: mod_cxconnector.c: oe_exec failed!",
         "Communication failure - Engine Server has disconnected"},
    };
    for (const Case &c : cases) {
        TestEngine engine(in_order(c.replies));
        // A dbTimeout of 1 keeps the silent cases short; the expected log text names that one
        // second.
        EngineSite site(engine.port(), {{"dbTimeout", "1"}});
        Response r = site.get("/shop/ORDERS", json);
        EXPECT_EQ(r.status, 500) << c.name;
        EXPECT_NE(r.body.find(c.message), std::string::npos) << c.name << r.raw;
        EXPECT_NE(site.install.log().find(c.logged), std::string::npos) << c.name;
        // The count equals the number of replies, so no record, not even a disconnect, follows the
        // one that failed.
        EXPECT_EQ(engine.records().size(), c.replies.size()) << c.name;
    }
}

TEST(OpenInsight, DebugLogMasksThePasswordAndCookies)
{
    TestEngine engine(in_order({framed("0ok"), framed(example_reply)}));
    // [DBPASSWORD] puts the password into the command text as well as into the login record.
    EngineSite site(engine.port(), {{"dbPassword", "s3cret"}, {"dbCommand", "RUN_WDB [DBPASSWORD] [DBCMDLINE]"}});
    ServeOptions debug;
    // -d turns on the debug log, which writes the command string sent to the engine.
    debug.args = {"-d"};
    Response r = site.request("GET /shop/ORDERS HTTP/1.1\r\nCookie: session=topsecret\r\n\r\n", debug);
    EXPECT_EQ(r.raw, headers + example_output);
    EXPECT_NE(engine.records()[0].body.find("\x01s3cret\x01"), std::string::npos);
    EXPECT_NE(engine.records()[1].body.find("RUN_WDB s3cret WDB.INIT"), std::string::npos);
    std::string log = site.install.log();
    EXPECT_NE(log.find("Sending OI Command String:"), std::string::npos);
    EXPECT_NE(log.find("HTTP_COOKIE=*****"), std::string::npos);
    // The password and the cookie value must appear nowhere in the log, even though the engine
    // received the password.
    for (const char *secret : {"s3cret", "topsecret"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}
