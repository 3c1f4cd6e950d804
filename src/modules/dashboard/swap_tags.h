// Dashboard pages: the compiled-in page templates, the swap tags that a
// tab handler fills, and writing a template with its tags replaced. Also
// the common pieces that go into tags: escaped values, page fragments
// read from disk, the success and error panels and the results window.
#pragma once

#include <string>
#include <vector>

struct TemplateEntry {
    char type[16]; // always "html"
    char name[64];
    unsigned length;
    const unsigned char *text; // compiled in, alive for the whole process
};

// Empties the table and fills it with the compiled-in templates.
const std::vector<TemplateEntry> &build_template_table();
void add_page_template(const char *name, const char *type, int size, const unsigned char *bytes);
// Generated from the template files: one add_page_template per file.
void add_page_templates();

// A tag is written with its brackets ("[PASSFAIL]"). A length of -1
// takes the whole value, another length that many of its bytes.
void clear_swap_tags();
int add_swap_tag(const char *tag, const char *value, int length);
// The value HTML-escaped (see html_escape).
int add_escaped_swap_tag(const char *tag, const char *value);

// Writes the template with every tag replaced by the first value added
// for it, in one pass: a value goes into the page as it is, whatever tags
// it holds. Only a page fragment read by add_swap_tag_from_file is a
// template in its turn: its tags are replaced by the values added after
// it, so a fragment can hold the tags of later fields. A tag without a
// value stays as written. 0 for an unknown template.
int render_template(const char *template_name, const std::vector<TemplateEntry> &table);

// Text from outside the server made safe for a page, in text and in
// attribute values alike: the markup characters and both quotes become
// character references, and so does "[", so that no outside value is
// ever taken for a tag.
std::string html_escape(const char *text);

// The file "directory/file_name" as a new text (the caller frees it), or
// null when it is missing, empty or unreadable.
char *read_text_file(const char *directory, const char *file_name);
// The file's content as the tag's value (1), else the default text, or a
// blank when there is none (0). Files are the installation's own page
// fragments: templates whose tags render_template fills.
int add_swap_tag_from_file(const char *tag, const char *directory, const char *file_name, const char *default_text);

// The panels of "[PASSFAIL]": `message` is markup; `error_text` is plain
// text and escaped here.
std::string success_panel(const char *message);
std::string error_panel(const char *error_text);

// The text of a results window: commands and the lines they print. An
// addition is made whole or not at all, and only while the text stays
// below 8000 bytes.
struct ResultsText {
    std::string text;
};

// Adds `prefix`, the escaped `value` and `suffix` (markup) when they
// fit; false when they do not.
bool add_result(ResultsText &results, const char *prefix, const char *value, const char *suffix);
// "[RESULTS_DIV]": the results window, or a blank when there are no results.
void add_results_tag(const ResultsText &results);
