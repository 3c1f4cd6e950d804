// SPDX-License-Identifier: Apache-2.0
// The WDB output protocol: what a database program prints, and the part
// of it that goes to the client.
#pragma once

#include "modules/connector/attempt_outcome.h"
#include "platform/platform.h"

#include <cstdio>
#include <string>
#include <string_view>

class ClientStream;
class Response;

// The longest reason a failed run gives; the longest line read from a
// database program.
constexpr size_t max_error_text_bytes = 1023;
constexpr size_t max_output_line_bytes = 1023;

// Where relayed output goes: the status line and the open header block
// first (each once), then the text. The text is gathered and written in
// pieces of about answer_piece_bytes, so a large answer takes a few large
// writes instead of one per line; whoever is about to wait, or to write
// to the client past the answer, flushes first (at the latest, going out
// of scope does).
constexpr size_t answer_piece_bytes = 65536;

struct ClientAnswer {
    Response &response;
    ClientStream &client;
    std::string pending = {};

    ~ClientAnswer() { flush(); }

    void emit(std::string_view text);
    void flush();
};

// Whether a run is the last (or only) run of its request.
enum class RunOrder { earlier, last };

// Relays one run's output, read from the descriptor `output`, and tells what became of the run: completed,
// or the kind of failure the output showed (never answer_started, which
// the caller judges). A reason for a failure goes into `error_text`.
AttemptOutcome relay_wdb_output(const PlatformRecord &record, RunOrder order, int output, ClientAnswer &answer,
                                std::string &error_text);

// Copies a file to the client; false with "cannot open '<path>'" in
// `error_text`.
bool send_content_file(const std::string &path, ClientAnswer &answer, std::string &error_text);
