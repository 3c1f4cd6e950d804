// SPDX-License-Identifier: Apache-2.0
// The retry policy: which failed attempts run again, for which methods.
#include "modules/connector/attempt_outcome.h"

#include <gtest/gtest.h>

#include <string>

// The method test is case-sensitive: "get" and an empty method count as non-idempotent.
// not_started and busy are retried for any method. failed, timed_out and cut_off are retried only
// for GET and HEAD. completed, refused, answer_started and client_gone are never retried.
TEST(AttemptPolicy, RetriesOnlyWhatARetryCanChangeWithoutRepeatingWork)
{
    using O = AttemptOutcome;
    struct Case {
        AttemptOutcome outcome;
        bool idempotent; // GET, HEAD
        bool other;      // POST, PUT, DELETE, PATCH, OPTIONS, get
    };
    const Case cases[] = {
        {O::completed, false, false}, {O::not_started, true, true},      {O::busy, true, true},
        {O::refused, false, false},   {O::failed, true, false},          {O::timed_out, true, false},
        {O::cut_off, true, false},    {O::answer_started, false, false}, {O::client_gone, false, false},
    };
    for (const Case &c : cases) {
        for (const char *method : {"GET", "HEAD"})
            EXPECT_EQ(retry_attempt(c.outcome, method), c.idempotent) << outcome_text(c.outcome) << " " << method;
        for (const char *method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "get", ""})
            EXPECT_EQ(retry_attempt(c.outcome, method), c.other) << outcome_text(c.outcome) << " " << method;
    }
}
