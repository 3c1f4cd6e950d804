// SPDX-License-Identifier: Apache-2.0
// The output carried in an OpenInsight execute reply. start_of_text opens text,
// which runs to 0xFF (a segment) or to a line feed (a line); only its
// printable bytes count. Output starts with a "Content-type: " segment and
// stops at an "800 WDB-COMPLETE" segment; what lies outside is dropped.
#include "modules/connector/openinsight.h"

#include "base/log.h"
#include "base/text.h"

namespace {

// A text longer than this goes out in pieces of this size.
constexpr size_t max_engine_line_bytes = 1023;

struct OutputParse {
    explicit OutputParse(ClientAnswer &to) : answer(to) {}
    ClientAnswer &answer;
    bool text = false;
    bool output = false;
    std::string line;
};

} // namespace

static constexpr unsigned char start_of_text = 0x02;
static constexpr unsigned char segment_end = 0xFF;

// The line and its line feed in one write.
static void emit_line(OutputParse &parse)
{
    parse.answer.emit(parse.line + "\n");
}

static void log_relayed(const OutputParse &parse)
{
    log_debug("Sending char string from OI:");
    log_debug(parse.line);
}

static void end_segment(OutputParse &parse)
{
    if (parse.output && parse.line.starts_with("800 WDB-COMPLETE")) {
        parse.output = false;
        log_debug("Received End Block from OI server.");
    } else if (parse.output) {
        log_relayed(parse);
        emit_line(parse);
    } else if (starts_with_nocase(parse.line, "Content-type: ")) {
        emit_line(parse);
        parse.output = true;
        log_debug("Received START Block from OI server.");
    }
    parse.line.clear();
}

static void end_line(OutputParse &parse)
{
    if (parse.output) {
        emit_line(parse);
        // Page content can hold personal data and session tokens: it goes
        // to the log only when debugging, like the rest of the relay.
        log_relayed(parse);
    }
    parse.line.clear();
}

void relay_engine_output(std::string_view body, ClientAnswer &answer)
{
    OutputParse parse(answer);
    for (char byte : body) {
        unsigned char c = (unsigned char)byte;
        if (parse.text) {
            if (c == segment_end)
                end_segment(parse);
            else if (c >= 0x20 && c <= 0x7E)
                parse.line += byte;
            else if (c == '\n')
                parse.text = false;
        }
        if (c == start_of_text)
            parse.text = true;
        else if (c == segment_end)
            parse.text = false;
        else if (c == '\n')
            end_line(parse);
        // A full line goes out as it is (while output is on) and the
        // line goes on in a fresh one.
        if (parse.line.size() == max_engine_line_bytes) {
            if (parse.output)
                parse.answer.emit(parse.line);
            parse.line.clear();
        }
    }
    answer.flush(); // before the next exchange waits on the engine
}
