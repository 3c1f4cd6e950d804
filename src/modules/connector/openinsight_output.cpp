// The output carried in an OpenInsight execute reply. STX opens text,
// which runs to 0xFF (a segment) or to a line feed (a line); only its
// printable bytes count. Output starts with a "Content-type: " segment and
// stops at an "800 WDB-COMPLETE" segment; what lies outside is dropped.
#include "modules/connector/openinsight.h"

#include "modules/connector/wdb_relay.h"

#include "base/log.h"
#include "config/server_config.h"
#include "base/string_helpers.h"

#include <cstring>

namespace {

struct OutputParse {
    bool text = false;
    bool output = false;
    char line[1024] = "";
    int used = 0;
};

} // namespace

static const unsigned char STX = 0x02;
static const unsigned char SEGMENT_END = 0xFF;

// The line and its line feed in one write.
static void emit_line(const char *line)
{
    char text[1026];
    format_bounded(text, sizeof text, "%s\n", line);
    emit_output(text);
}

static void clear_line(OutputParse &parse)
{
    parse.line[0] = '\0';
    parse.used = 0;
}

static void add_byte(OutputParse &parse, char c)
{
    parse.line[parse.used++] = c;
    parse.line[parse.used] = '\0';
}

static void end_segment(OutputParse &parse)
{
    if (parse.output && strncmp(parse.line, "800 WDB-COMPLETE", 16) == 0) {
        parse.output = false;
        if (server_config.debug)
            log_message("Received End Block from OI server.");
    } else if (parse.output) {
        if (server_config.debug) {
            log_message("Sending char string from OI:");
            log_message(parse.line);
        }
        emit_line(parse.line);
    } else if (prefix_equal(parse.line, "Content-type: ", 14)) {
        emit_line(parse.line);
        parse.output = true;
        if (server_config.debug)
            log_message("Received START Block from OI server.");
    }
    clear_line(parse);
}

static void end_line(OutputParse &parse)
{
    if (parse.output) {
        emit_line(parse.line);
        // Page content can hold personal data and session tokens: it goes
        // to the log only when debugging, like the rest of the relay.
        if (server_config.debug) {
            log_message("Sending char string from OI:");
            log_message(parse.line);
        }
    }
    clear_line(parse);
}

void oi_relay_output(const char *body, long length)
{
    static OutputParse parse;
    parse = OutputParse{};
    for (long n = 0; n < length; n++) {
        unsigned char c = (unsigned char)body[n];
        if (parse.text) {
            if (c == SEGMENT_END)
                end_segment(parse);
            else if (c >= 0x20 && c <= 0x7E)
                add_byte(parse, (char)c);
            else if (c == '\n')
                parse.text = false;
        }
        if (c == STX)
            parse.text = true;
        else if (c == SEGMENT_END)
            parse.text = false;
        else if (c == '\n')
            end_line(parse);
        // A full buffer goes out as it is (while output is on) and the
        // line goes on in a fresh one.
        if (parse.used == (int)sizeof parse.line - 1) {
            if (parse.output)
                emit_output(parse.line);
            clear_line(parse);
        }
    }
}
