// SPDX-License-Identifier: Apache-2.0
// The retry policy of the connector's attempts.
#include "modules/connector/attempt_outcome.h"

bool idempotent_method(std::string_view method)
{
    // Exact, case-sensitive comparison: "get" or "OPTIONS" count as not idempotent and are not
    // retried after a failure.
    return method == "GET" || method == "HEAD";
}

bool retry_attempt(AttemptOutcome outcome, std::string_view method)
{
    // For example, a POST that timed out gives false and a GET that timed out gives true; whether
    // attempts are left is checked by the caller.
    switch (outcome) {
    case AttemptOutcome::not_started:
    case AttemptOutcome::busy: return true; // the request did not run
    case AttemptOutcome::failed:
    case AttemptOutcome::timed_out:
    case AttemptOutcome::cut_off: return idempotent_method(method); // it may have done its work
    case AttemptOutcome::completed:
    case AttemptOutcome::refused:
    case AttemptOutcome::answer_started:
    case AttemptOutcome::client_gone: return false;
    }
    // Reached only for a value that is not one of the enumerators, which then gets no retry.
    return false;
}

std::string_view outcome_text(AttemptOutcome outcome)
{
    switch (outcome) {
    case AttemptOutcome::completed: return "completed";
    case AttemptOutcome::not_started: return "not started";
    case AttemptOutcome::busy: return "database busy";
    case AttemptOutcome::refused: return "refused";
    case AttemptOutcome::failed: return "failed";
    case AttemptOutcome::timed_out: return "timed out";
    case AttemptOutcome::cut_off: return "no complete answer";
    case AttemptOutcome::answer_started: return "failed after part of the answer was sent";
    case AttemptOutcome::client_gone: return "the client has gone";
    }
    // The same fallback as above, for a value that is not one of the enumerators.
    return "";
}

std::string_view no_retry_reason(AttemptOutcome outcome, std::string_view method)
{
    switch (outcome) {
    case AttemptOutcome::refused: return "another attempt would fail the same way";
    case AttemptOutcome::answer_started: return "the answer has begun";
    case AttemptOutcome::client_gone: return "nobody waits for the answer";
    default: break;
    }
    // Every other outcome falls back on retry_attempt; an empty result means another attempt is
    // allowed, as for busy or not_started.
    if (!retry_attempt(outcome, method))
        return "the request is not idempotent and may have done its work";
    return "";
}
