// SPDX-License-Identifier: Apache-2.0
// The files the dashboard writes into the installation, and the checks
// of the values that go into them or into paths.
#pragma once

#include <string>
#include <string_view>

class Settings;

// A carriage return or line feed would start a new line in a file.
bool holds_line_break(std::string_view value);

// A name that becomes one part of a path (a platform's directory under
// core/, a package's handler or handler file): not empty, no "/", not "."
// or "..", and no control bytes.
bool plain_name(std::string_view name);

// The directory of platform `name` under the installation's core/.
std::string platform_directory(const Settings &settings, std::string_view name);

// Copies a file byte for byte into a new file of mode 0600 (handler files
// may hold database passwords); the target is replaced whole. False when
// either file cannot be opened or a read or write fails, and the target
// then stays as it was.
bool copy_file(const std::string &source_path, const std::string &target_path);
