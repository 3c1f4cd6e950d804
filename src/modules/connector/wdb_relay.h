// The WDB output protocol: what a database program prints, and the part
// of it that goes to the client.
#pragma once

#include "platform/platform.h"

#include <cstdio>

// Relays one run's output; 1 when the run completed. `final` is set for
// the last or only run of a request. A reason for a failure goes into
// `error_text`.
int relay_wdb_output(const PlatformRecord *record, int final, FILE *stream, char *error_text, int error_size);

// Writes text to the client after the status line and standard headers.
void emit_output(const char *text);

// Copies a file to the client; 0 with "cannot open '%s'" in `error_text`.
int send_content_file(const char *path, char *error_text, int error_size);
