// SPDX-License-Identifier: Apache-2.0
// The parameter string: pairs and their percent-encoding.
#include "modules/connector/connector_parameters.h"

#include "base/log.h"

// Each class leaves out the first characters of its mode's set. A set
// that holds the blank encodes it as "+"; otherwise it stays a blank.
static std::string_view encoding_filter(ValueClass value_class, ParameterMode mode)
{
    static constexpr std::string_view command_line_set = "%&=+!\"'#$\\`;<>@|()~{} ";
    static constexpr std::string_view variable_set = "%&=+";
    std::string_view set = mode == ParameterMode::variable ? variable_set : command_line_set;
    switch (value_class) {
    case ValueClass::request_property: return set.substr(1);
    case ValueClass::query_encoded: return set.substr(4);
    case ValueClass::fixed: break;
    }
    return set;
}

// Control bytes, bytes above 126 and the filter's characters become %xx.
static void append_encoded(std::string &out, std::string_view value, std::string_view filter)
{
    static const char hex[] = "0123456789abcdef";
    bool blank_as_plus = filter.find(' ') != std::string_view::npos;
    for (char byte : value) {
        unsigned char c = (unsigned char)byte;
        if (c == ' ') {
            out += blank_as_plus ? '+' : ' ';
        } else if (c < 32 || c >= 127 || filter.find(byte) != std::string_view::npos) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += byte;
        }
    }
}

// A value up to its first NUL byte.
static std::string_view c_text(std::string_view value)
{
    return value.substr(0, value.find('\0'));
}

void ParameterString::append(std::string_view name, std::string_view value, ValueClass value_class)
{
    log_debug_format("Appending '%.*s' to the query string", (int)name.size(), name.data());
    value = c_text(value);
    if (!text_.empty())
        text_ += '&';
    if (!name.empty()) {
        text_ += name;
        text_ += '=';
    }
    append_encoded(text_, value, encoding_filter(value_class, mode_));
}

void ParameterString::append_when_set(std::string_view name, std::string_view value, ValueClass value_class)
{
    if (!c_text(value).empty())
        append(name, value, value_class);
}

std::string ParameterString::for_log() const
{
    std::string text = text_;
    static constexpr std::string_view pair = "HTTP_COOKIE=";
    for (size_t at = text.find(pair); at != std::string::npos; at = text.find(pair, at + 1)) {
        if (at > 0 && text[at - 1] != '&')
            continue;
        for (size_t n = at + pair.size(); n < text.size() && text[n] != '&'; n++)
            text[n] = '*';
    }
    return text;
}
