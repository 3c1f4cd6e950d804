// Reading from the client connection (standard input). The request line,
// the headers and the body are all read through this buffer, so the
// request is read in large pieces while line reads still consume nothing
// beyond what they return to their caller.
#pragma once

#include <cstddef>

// From now on every read waits at most until `start_ms` + `seconds`. When
// that passes, the request ends: one log line naming `part`, a 408 answer
// unless some of the answer is out already, and the process exits. No
// deadline applies until one is set.
void set_input_deadline(const char *part, long long start_ms, int seconds);

// Like fgets with a buffer of max_bytes + 1: at most max_bytes bytes, up
// to and including a line feed. Returns the count read, 0 at end of input.
int read_input_line(char *buffer, int max_bytes);

// Up to `length` bytes; returns the count, 0 at end of input, -1 on error.
long read_input(void *buffer, size_t length);

// Waits up to `milliseconds` (and no later than the deadline) for input;
// 1 when some is ready.
int input_ready(int milliseconds);

// Reads and drops what the client still sends, up to `max_bytes` and for
// at most `max_milliseconds`, after the answer is out; no deadline applies.
void discard_input(long max_bytes, int max_milliseconds);
