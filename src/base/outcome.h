// SPDX-License-Identifier: Apache-2.0
// The one result convention of the server: an operation is done, or it
// failed with the HTTP status its failure deserves, a message for the
// error document and, where the log should say more than a visitor may
// read (a path on disk), a log detail. Whoever receives a failure decides
// what becomes of it; only the entry routine turns one into an error
// document.
#pragma once

#include <string>
#include <utility>

// The longest message that an error document shows and the longest log
// detail; a failure cuts both here, so no maker of one needs to.
constexpr size_t max_error_message_bytes = 1023;

struct Outcome {
    int status = 0; // 0: done
    std::string message;
    std::string log_detail; // empty: the log says what the page says

    static Outcome done() { return {}; }
    static Outcome fail(int status, std::string message, std::string log_detail = {})
    {
        if (message.size() > max_error_message_bytes)
            message.resize(max_error_message_bytes);
        if (log_detail.size() > max_error_message_bytes)
            log_detail.resize(max_error_message_bytes);
        return {status, std::move(message), std::move(log_detail)};
    }
    bool ok() const { return status == 0; }
    // What the log says of the failure.
    const std::string &log_text() const { return log_detail.empty() ? message : log_detail; }
};
