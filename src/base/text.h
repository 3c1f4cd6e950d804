// SPDX-License-Identifier: Apache-2.0
// Text helpers shared by every layer, on std::string and string_view.
// Bytes are bytes: nothing here decodes UTF-8. A limit that the system
// shows on the outside (a cut length) is applied where the value enters,
// with `cut` and a named constant, never by the size of a buffer.
#pragma once

#include <string>
#include <string_view>

// ASCII case-insensitive comparisons, as header, section, key and module
// names are compared. `starts_with_nocase` is true when `text` begins
// with the whole of `word`.
bool equal_nocase(std::string_view a, std::string_view b);
bool starts_with_nocase(std::string_view text, std::string_view word);

// At most `max_bytes` bytes of `text`.
std::string cut(std::string_view text, size_t max_bytes);
// The text before its first NUL byte: what a reader of C strings sees.
std::string_view up_to_nul(std::string_view text);
// Without the line feeds and carriage returns that end it.
std::string_view without_line_end(std::string_view line);

// Without leading and trailing white space (space, \t, \n, \v, \f, \r).
std::string_view trim_view(std::string_view text);
// Without one pair of enclosing quotes ('...' or "...") when it has them.
std::string_view unquote_view(std::string_view text);
// Trimmed, unquoted and trimmed again: how configuration texts are read.
std::string clean_text(std::string_view text);

std::string upper_copy(std::string_view text);

// The `n`th (from 1) of the texts between `separator`s; empty when there
// are fewer.
std::string_view field_view(std::string_view text, char separator, int n);

// printf into a string of any length.
std::string format_text(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Text made safe for HTML and XML: & < > " and ' become references.
std::string markup_escape(std::string_view text);
