// Reading from the client connection (standard input). The request line,
// the headers and the body are all read through this buffer, so the
// request is read in large pieces while line reads still consume nothing
// beyond what they return to their caller.
#pragma once

#include <cstddef>

// How long a read waits for the client before it counts as the end of
// its input (60 seconds).
extern int client_input_timeout_ms;

// Like fgets with a buffer of max_bytes + 1: at most max_bytes bytes, up
// to and including a line feed. Returns the count read, 0 at end of input.
int read_input_line(char *buffer, int max_bytes);

// Up to `length` bytes; returns the count, 0 at end of input, -1 on error.
long read_input(void *buffer, size_t length);

// Waits up to `milliseconds` for input; 1 when some is ready.
int input_ready(int milliseconds);
