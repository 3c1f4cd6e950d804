// SPDX-License-Identifier: Apache-2.0
// Filling a shell command template with values that the shell must take
// as plain text.
//
// The template is shell text written by the administrator and runs as
// written. Each tag in it is replaced by its value quoted for the place
// where the tag stands, so the shell reads the value literally: inside
// double or single quotes it stays part of that quoted word; unquoted it
// splits at blanks into words, as literal text would, and every word is
// taken as it is (no expansion, globbing, redirection or command
// separation). Unquoted in an assignment word (a word that begins with
// NAME=) or in the target of a redirection, where the shell splits
// nothing, it is one literal word, blanks and all. A tag in a place where
// no quoting can keep its value literal (inside a command substitution,
// backquotes, a parameter or arithmetic expansion, after "$", or after a
// here-document operator) refuses the whole template.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ShellValue {
    std::string_view tag; // for example "[DBBINARY]"
    std::string_view value;
};

// A filled template, or the reason why it could not be filled.
struct FilledText {
    std::optional<std::string> text;
    std::string problem;
};

// The command; the reason instead when a tag cannot be placed or the
// command would be longer than `max_bytes`. The template and the values
// end at their first NUL, as the shell would read them.
FilledText fill_shell_template(std::string_view text, std::span<const ShellValue> values, size_t max_bytes);

// The words the shell makes of `command` when it is a plain sequence of
// words that starts a program named by a path: blanks between words,
// single quotes, double quotes without "$" or "`", and backslashes that
// escape one character; the first word holds a "/" and no unquoted "=",
// so it is neither a builtin, a keyword nor an assignment. None for
// anything else (expansions, globs, redirections, separators, comments,
// a line continuation): such a command needs the shell.
std::optional<std::vector<std::string>> plain_command_words(std::string_view command);
