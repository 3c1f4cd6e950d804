// SPDX-License-Identifier: Apache-2.0
// Where a static request leads on disk, and the messages that say why a
// path is not served: the handler's document root, the walk down the
// request path below it, and the directory's default file.
#pragma once

#include "base/outcome.h"

#include "modules/module_names.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

class Settings;

// Every step that composes the file path cuts it to this length, and a
// path component is cut to it where it is taken from the request.
constexpr size_t max_file_path_bytes = 1023;
constexpr size_t max_path_component_bytes = 1023;

// "mod_static.c" followed by the parts, cut to an error text's length.
std::string static_message(std::initializer_list<std::string_view> parts);

// Why the file at a path is not served.
enum class Refusal { cannot_locate, begins_with_dot, not_a_directory, is_a_directory, not_a_regular_file };
std::string refusal_message(Refusal refusal, std::string_view path);

// "Directory" itself when it begins with "/", else under the
// installation's docroot/.
std::string document_root(const Settings &settings, std::string_view directory);
bool is_readable_dir(const std::string &path);

// Appends to `path` (which holds the root) the components that follow
// the handler name in `request_path`. On a refusal `path` holds what was
// built up to the refused component.
std::optional<Refusal> walk_request_path(std::string_view request_path, std::string &path);

// When `path` names a directory, appends the handler's default resource
// (if the whole still fits the path's length).
void add_default_resource(std::string &path, std::string_view default_resource);
