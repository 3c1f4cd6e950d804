// SPDX-License-Identifier: Apache-2.0
// The parameter string handed to the database program: "&"-joined pairs,
// each value percent-encoded by the filter of its class and of the
// handler's mode.
#pragma once

#include <string>
#include <string_view>

// How values travel: on a shell command line every shell-special
// character is encoded; as standard input (dbVarMode) only the pair
// structure needs protecting.
enum class ParameterMode { command_line, variable };

// What a value is, from the strictest filter to the loosest.
enum class ValueClass {
    fixed,            // the server's own values and the body
    request_property, // request properties and headers: "%" passes
    query_encoded,    // text that is already query-encoded: "%&=+" pass
};

class ParameterString {
public:
    explicit ParameterString(ParameterMode mode) : mode_(mode) {}

    // Appends "name=value" ("value" alone for an empty name), "&" before
    // it when the string is not empty. A value ends at its first NUL
    // byte: the database programs read it as a C string.
    void append(std::string_view name, std::string_view value, ValueClass value_class);
    // The same, but nothing for an empty value.
    void append_when_set(std::string_view name, std::string_view value, ValueClass value_class);

    const std::string &text() const { return text_; }
    // The string as the log shows it: cookie values blanked out with
    // asterisks, lengths unchanged.
    std::string for_log() const;

private:
    ParameterMode mode_;
    std::string text_;
};
