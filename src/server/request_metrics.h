// SPDX-License-Identifier: Apache-2.0
// A request's figures in the installation's metrics scoreboard, counted
// once at its end: its handler, the status sent, the body bytes that went
// out and the time it took.
#pragma once

struct RequestContext;

// `microseconds` is the time from the request's arrival to its end. Only
// a handler of the configuration gets a counter of its own: any other
// first path segment a client makes up is counted under "other", so that
// clients cannot take the scoreboard's slots.
void count_request_metrics(const RequestContext &context, long long microseconds);
