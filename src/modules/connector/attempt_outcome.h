// SPDX-License-Identifier: Apache-2.0
// What became of one attempt at a database run, and whether another
// attempt may follow: a retry is made only where it can change the result
// and cannot repeat work the database may already have done.
#pragma once

#include <string_view>

// A request whose runs all failed with status 503 (no process, memory or
// disk space to run one, or a busy database) is answered 503 with this
// Retry-After (seconds): room is expected to come soon.
constexpr int retry_after_seconds = 5;

enum class AttemptOutcome {
    completed,      // the answer came whole
    not_started,    // no program was started, or the database says the request did not start
    busy,           // the database asks to be tried again (a user-limit text, X-CXDB-STATUS 503)
    refused,        // the database refused the request as it is: another attempt fails the same way
    failed,         // the database reported a failure after the request may have run
    timed_out,      // nothing came for dbTimeout seconds
    cut_off,        // the output ended without the end of the answer (the program exited or crashed)
    answer_started, // part of the answer reached the client already
    client_gone,    // nobody is left to answer
};

// GET and HEAD: running such a request again repeats no work.
bool idempotent_method(std::string_view method);

// Whether a failed attempt of a request with `method` is made again (while
// attempts are left).
bool retry_attempt(AttemptOutcome outcome, std::string_view method);

// A few words for the log: what happened, and why no retry follows.
std::string_view outcome_text(AttemptOutcome outcome);
std::string_view no_retry_reason(AttemptOutcome outcome, std::string_view method);
