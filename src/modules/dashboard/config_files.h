// The files the dashboard writes into the installation, and the checks
// of the values that go into them or into paths.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>

// Replaces the file at `path` with `content` and `mode`: a temporary file
// in the same directory, then a rename, so a reader sees the old file or
// the new one and never a part. 0 with errno set when it fails; the old
// file then stays as it was.
int replace_file(const char *path, const std::string &content, mode_t mode);
// The same with the content written by `write_content` into the open
// temporary file (false when that fails, with errno set).
int replace_file_by(const char *path, mode_t mode, const std::function<bool(int descriptor)> &write_content);
// All of `data`, retrying short writes; false with errno set.
bool write_all(int descriptor, const char *data, size_t length);

// A carriage return or line feed would start a new line in a file.
bool holds_line_break(const char *value);

// A name that becomes one part of a path (a platform's directory under
// core/, a package's handler or handler file): not empty, no "/", not "."
// or "..", and no control bytes.
bool plain_name(const char *name);

// The directory of platform `name` under the installation's core/.
void platform_directory(char *out, int capacity, const char *name);
