// SPDX-License-Identifier: Apache-2.0
// The one result convention of the server: an operation is done, or it
// failed with the HTTP status its failure deserves and a message for the
// error document. Whoever receives a failure decides what becomes of it;
// only the entry routine turns one into an error document and logs it.
#pragma once

#include <string>
#include <utility>

// The longest message that an error document shows and its log line
// says; a longer one is cut where it is made.
constexpr size_t max_error_message_bytes = 1023;

struct Outcome {
    int status = 0; // 0: done
    std::string message;

    static Outcome done() { return {}; }
    static Outcome fail(int status, std::string message) { return {status, std::move(message)}; }
    bool ok() const { return status == 0; }
};
