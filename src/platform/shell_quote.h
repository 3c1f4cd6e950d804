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

struct ShellValue {
    const char *tag;   // for example "[DBBINARY]"
    const char *value; // null counts as empty
};

// 1 with the command in `out`; 0 with the reason in `problem` when a tag
// cannot be placed or the command would not fit into `size` bytes.
int fill_shell_template(const char *text, const ShellValue *values, int count, char *out, int size,
                        char *problem, int problem_size);
