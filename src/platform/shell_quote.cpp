// SPDX-License-Identifier: Apache-2.0
// fill_shell_template: a small lexer follows the quoting of the template
// as the shell will read it, and each tag's value is written in the form
// that keeps it literal in the quoting the lexer is in at that tag.
#include "platform/shell_quote.h"

#include "base/text.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Places in shell text. From Kind::command on, a value cannot be quoted safely.
enum class Kind { top, single_quoted, double_quoted, command, backquote, parameter, arithmetic, ansi };

struct Frame {
    Kind kind;
    int depth; // open round brackets of a command substitution or arithmetic
};

// Where the current word of the top level stands: an assignment word
// (NAME=...) or the target of a redirection takes a value as one word.
enum class NameState { undecided, assignment, not_assignment };

struct Word {
    bool open = false;          // the top level is inside a word
    bool redirect_next = false; // the next word is a redirection target
    bool redirect_target = false;
    NameState name = NameState::undecided;
    int name_length = 0;

    bool one_word() const { return redirect_target || name == NameState::assignment; }
};

struct Lexer {
    std::vector<Frame> stack{{Kind::top, 0}};
    int nested = 0;
    bool here_document = false;
    bool lost = false;         // a case pattern's ")" inside $( ) cannot be told from its end
    bool after_dollar = false; // the previous character was a lone "$"
    Word word;

    Kind top() const { return stack.back().kind; }
    void push(Kind kind, int depth)
    {
        stack.push_back({kind, depth});
        nested += kind >= Kind::command;
    }
    void pop()
    {
        if (stack.size() < 2)
            return;
        nested -= stack.back().kind >= Kind::command;
        stack.pop_back();
    }
    bool tag_allowed() const { return nested == 0 && !here_document && !lost && !after_dollar; }
};

struct Output {
    std::string text;
    size_t max_bytes;
    bool overflow = false;

    void put(char c)
    {
        if (text.size() >= max_bytes) {
            overflow = true;
            return;
        }
        text += c;
    }
    void put(std::string_view data)
    {
        for (char c : data)
            put(c);
    }
    char last() const { return text.empty() ? '\0' : text.back(); }
};

} // namespace

static bool is_blank_char(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

static bool at_word_start(const Output &output)
{
    char c = output.last();
    return c == '\0' || strchr(" \t\n;&|()<>", c) != nullptr;
}

// --- values ----------------------------------------------------------------

static void put_single_quoted(Output &output, char c)
{
    if (c == '\'')
        output.put("'\\''");
    else
        output.put(c);
}

static void put_inside_single_quotes(Output &output, std::string_view value)
{
    for (char c : value)
        put_single_quoted(output, c);
}

static void put_inside_double_quotes(Output &output, std::string_view value)
{
    for (char c : value) {
        if (std::string_view("$`\"\\").find(c) != std::string_view::npos)
            output.put('\\');
        output.put(c);
    }
}

// Unquoted: blanks separate words as they would in the template itself;
// every word is single-quoted.
static void put_words(Output &output, std::string_view value)
{
    size_t i = 0;
    while (i < value.size()) {
        if (is_blank_char(value[i])) {
            output.put(' ');
            while (i < value.size() && is_blank_char(value[i]))
                i++;
            continue;
        }
        output.put('\'');
        for (; i < value.size() && !is_blank_char(value[i]); i++)
            put_single_quoted(output, value[i]);
        output.put('\'');
    }
}

// Whatever follows stays one literal word: the value single-quoted whole.
static void put_one_word(Output &output, std::string_view value)
{
    output.put('\'');
    put_inside_single_quotes(output, value);
    output.put('\'');
}

// --- words of the top level --------------------------------------------------

// Follows the words of the top level by the character at `text[i]`, which
// the lexer is about to read unquoted outside any substitution; `tag` is
// true when a tag stands there instead.
static void follow_word(Word &word, const char *text, size_t i, bool tag)
{
    char c = tag ? 'x' : text[i];
    if (!tag && (is_blank_char(c) || strchr(";&|()<>", c) != nullptr)) {
        word.open = false;
        if (c == '<' || c == '>')
            word.redirect_next = true;
        else if (!((c == '&' || c == '|') && i > 0 && (text[i - 1] == '<' || text[i - 1] == '>')) && !is_blank_char(c))
            word.redirect_next = false;
        return;
    }
    if (!word.open)
        word = Word{true, false, word.redirect_next, NameState::undecided, 0};
    if (word.name != NameState::undecided)
        return;
    unsigned char u = (unsigned char)c;
    bool name_char = !tag && (isalpha(u) || c == '_' || (isdigit(u) && word.name_length > 0));
    if (name_char)
        word.name_length++;
    else
        word.name = !tag && c == '=' && word.name_length > 0 ? NameState::assignment : NameState::not_assignment;
}

// --- template text ---------------------------------------------------------

static size_t copy_escaped(Output &output, const char *text, size_t i)
{
    output.put('\\');
    if (text[i + 1] == '\0')
        return i + 1;
    output.put(text[i + 1]);
    return i + 2;
}

static size_t step_dollar(Lexer &lexer, Output &output, const char *text, size_t i)
{
    if (text[i + 1] == '(' && text[i + 2] == '(') {
        lexer.push(Kind::arithmetic, 2);
        output.put("$((");
        return i + 3;
    }
    if (text[i + 1] == '(' || text[i + 1] == '{') {
        lexer.push(text[i + 1] == '(' ? Kind::command : Kind::parameter, 1);
        output.put(std::string_view(text + i, 2));
        return i + 2;
    }
    if (text[i + 1] == '\'' && lexer.top() != Kind::double_quoted) {
        lexer.push(Kind::ansi, 0);
        output.put("$'");
        return i + 2;
    }
    output.put('$');
    lexer.after_dollar = true;
    return i + 1;
}

static size_t step_unquoted(Lexer &lexer, Output &output, const char *text, size_t i)
{
    char c = text[i];
    Kind kind = lexer.top();
    int &depth = lexer.stack.back().depth;
    bool counts_brackets = kind == Kind::command || kind == Kind::arithmetic;
    if (c == '\\')
        return copy_escaped(output, text, i);
    if (c == '$')
        return step_dollar(lexer, output, text, i);
    if (c == '#' && at_word_start(output)) {
        size_t end = i;
        while (text[end] != '\0' && text[end] != '\n')
            end++;
        output.put(std::string_view(text + i, end - i));
        return end;
    }
    if (c == '(' && text[i + 1] == '(' && (kind == Kind::top || kind == Kind::command)) {
        lexer.push(Kind::arithmetic, 2);
        output.put("((");
        return i + 2;
    }
    if (c == 'c' && kind == Kind::command && at_word_start(output) && strncmp(text + i, "case", 4) == 0 &&
        is_blank_char(text[i + 4]))
        lexer.lost = true;
    output.put(c);
    if (c == '\'')
        lexer.push(Kind::single_quoted, 0);
    else if (c == '"')
        lexer.push(Kind::double_quoted, 0);
    else if (c == '`' && kind == Kind::backquote)
        lexer.pop();
    else if (c == '`')
        lexer.push(Kind::backquote, 0);
    else if (c == '}' && kind == Kind::parameter)
        lexer.pop();
    else if (c == '(' && counts_brackets)
        depth++;
    else if (c == ')' && counts_brackets && --depth == 0)
        lexer.pop();
    else if (c == '<' && text[i + 1] == '<' && kind != Kind::arithmetic)
        lexer.here_document = true;
    return i + 1;
}

static size_t step(Lexer &lexer, Output &output, const char *text, size_t i)
{
    char c = text[i];
    switch (lexer.top()) {
    case Kind::single_quoted:
    case Kind::ansi:
        if (c == '\\' && lexer.top() == Kind::ansi)
            return copy_escaped(output, text, i);
        output.put(c);
        if (c == '\'')
            lexer.pop();
        return i + 1;
    case Kind::double_quoted:
        if (c == '\\')
            return copy_escaped(output, text, i);
        if (c == '$')
            return step_dollar(lexer, output, text, i);
        output.put(c);
        if (c == '"')
            lexer.pop();
        else if (c == '`')
            lexer.push(Kind::backquote, 0);
        return i + 1;
    default: return step_unquoted(lexer, output, text, i);
    }
}

static const ShellValue *find_tag(const char *text, std::span<const ShellValue> values)
{
    for (const ShellValue &value : values)
        if (!value.tag.empty() && strncmp(text, value.tag.data(), value.tag.size()) == 0)
            return &value;
    return nullptr;
}

static void put_value(Output &output, const Lexer &lexer, std::string_view value)
{
    if (lexer.top() == Kind::single_quoted)
        put_inside_single_quotes(output, value);
    else if (lexer.top() == Kind::double_quoted)
        put_inside_double_quotes(output, value);
    else if (lexer.word.one_word())
        put_one_word(output, value);
    else
        put_words(output, value);
}

FilledText fill_shell_template(std::string_view template_text, std::span<const ShellValue> values, size_t max_bytes)
{
    // The lexer looks ahead over a NUL-terminated copy: the end reads as NUL.
    std::string owned(up_to_nul(template_text));
    const char *text = owned.c_str();
    Lexer lexer;
    Output output{{}, max_bytes};
    size_t i = 0;
    while (text[i] != '\0') {
        const ShellValue *tag = text[i] == '[' ? find_tag(text + i, values) : nullptr;
        if (lexer.stack.size() == 1)
            follow_word(lexer.word, text, i, tag != nullptr);
        if (tag == nullptr) {
            lexer.after_dollar = false;
            i = step(lexer, output, text, i);
            continue;
        }
        if (!lexer.tag_allowed())
            return {std::nullopt, format_text("%.*s stands where its value cannot be quoted (offset %d)",
                                              (int)tag->tag.size(), tag->tag.data(), (int)i)};
        put_value(output, lexer, up_to_nul(tag->value));
        i += tag->tag.size();
    }
    if (output.overflow)
        return {std::nullopt, format_text("the command would be longer than %zu bytes", max_bytes)};
    return {std::move(output.text), ""};
}

// --- plain commands ------------------------------------------------------------

// Unquoted characters that mean nothing to the shell anywhere in a word.
static bool plain_word_char(char c)
{
    unsigned char u = (unsigned char)c;
    return u < 0x80 && (isalnum(u) || strchr("-_./,:+@%=", c) != nullptr) && c != '\0';
}

namespace {

// One word of a plain command being read; false from a step means the
// command needs the shell.
struct PlainWords {
    std::string_view text;
    size_t i = 0;
    std::vector<std::string> words;

    bool single_quoted(std::string &word)
    {
        size_t end = text.find('\'', i + 1);
        if (end == std::string_view::npos)
            return false;
        word.append(text.substr(i + 1, end - i - 1));
        i = end + 1;
        return true;
    }
    bool double_quoted(std::string &word)
    {
        for (i++; i < text.size(); i++) {
            char c = text[i];
            if (c == '"') {
                i++;
                return true;
            }
            if (c == '$' || c == '`')
                return false;
            if (c == '\\' && i + 1 < text.size() && strchr("$`\"\\", text[i + 1]) != nullptr)
                c = text[++i];
            else if (c == '\\' && (i + 1 == text.size() || text[i + 1] == '\n'))
                return false;
            word += c;
        }
        return false;
    }
    bool escaped(std::string &word)
    {
        if (i + 1 >= text.size() || text[i + 1] == '\n')
            return false;
        word += text[i + 1];
        i += 2;
        return true;
    }
    // The first word names the program: a path, no assignment.
    bool word(bool first)
    {
        std::string word;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') {
            char c = text[i];
            bool ok = c == '\''                                    ? single_quoted(word)
                      : c == '"'                                   ? double_quoted(word)
                      : c == '\\'                                  ? escaped(word)
                      : plain_word_char(c) && !(first && c == '=') ? (word += c, i++, true)
                                                                   : false;
            if (!ok)
                return false;
        }
        if (first && word.find('/') == std::string::npos)
            return false;
        words.push_back(std::move(word));
        return true;
    }
};

} // namespace

std::optional<std::vector<std::string>> plain_command_words(std::string_view command)
{
    if (command.find('\0') != std::string_view::npos)
        return std::nullopt;
    PlainWords reader{command, 0, {}};
    for (;;) {
        while (reader.i < command.size() && (command[reader.i] == ' ' || command[reader.i] == '\t'))
            reader.i++;
        if (reader.i == command.size())
            break;
        if (!reader.word(reader.words.empty()))
            return std::nullopt;
    }
    if (reader.words.empty())
        return std::nullopt;
    return std::move(reader.words);
}
