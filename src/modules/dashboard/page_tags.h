// SPDX-License-Identifier: Apache-2.0
// Dashboard pages: the compiled-in page templates, the tags that a tab
// fills, and writing a template with its tags replaced. Also the common
// pieces that go into tags: escaped values, page fragments read from
// disk, the success and error panels and the results window.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ClientStream;

struct PageTemplate {
    std::string name;
    std::string type;      // always "html"
    std::string_view text; // compiled in, alive for the whole process
};

// The compiled-in templates, in the order the build lists them.
const std::vector<PageTemplate> &page_templates();
// The template of that name (ignoring letter case), or null.
const PageTemplate *find_page_template(const std::vector<PageTemplate> &table, std::string_view name);
// Called by the generated source: one add_page_template per file.
void add_page_templates();
void add_page_template(const char *name, const char *type, int size, const unsigned char *bytes);

// Text from outside the server made safe for a page, in text and in
// attribute values alike: the markup characters and both quotes become
// character references, and so does "[", so that no outside value is
// ever taken for a tag.
std::string html_escape(std::string_view text);

// A page fragment of the installation: the file's text up to its first
// NUL byte; none when it is missing, empty or unreadable.
std::optional<std::string> read_page_fragment(const std::string &path);

// The values of a page's tags. A tag is written with its brackets
// ("[PASSFAIL]").
class PageTags {
public:
    void add(std::string_view tag, std::string_view value);
    // The value HTML-escaped (see html_escape).
    void add_escaped(std::string_view tag, std::string_view value);
    // A blank: the tag disappears from the page.
    void add_blank(std::string_view tag) { add(tag, " "); }
    // The file "directory/file_name" as the tag's value (true), else the
    // default text, or a blank when there is none (false). Files are the
    // installation's own page fragments: templates whose tags `write`
    // fills.
    bool add_fragment_file(std::string_view tag, const std::string &directory, std::string_view file_name,
                           std::string_view default_text);

    // Writes `text` with every tag replaced by the first value added for
    // it, in one pass: a value goes into the page as it is, whatever tags
    // it holds. Only a page fragment is a template in its turn: its tags
    // are replaced by the values added after it, so a fragment can hold
    // the tags of later fields. A tag without a value stays as written.
    void write(ClientStream &client, std::string_view text) const;

private:
    struct Tag {
        std::string tag;
        std::string value;
        bool fragment = false; // a page fragment: a template whose own tags are filled
    };
    class Writer;
    void write_replaced(Writer &out, std::string_view text, size_t first) const;

    std::vector<Tag> tags_;
};

// The panels of "[PASSFAIL]": `message` is markup; `error_text` is plain
// text and escaped here.
std::string success_panel(std::string_view message);
std::string error_panel(std::string_view error_text);

// A form field that failed a check: the field's name in the form (empty
// when the form has none), its label (markup) and the message (plain text).
struct FieldError {
    std::string field;
    std::string label;
    std::string message;
};
// The error panel of a form's every failed field, in the order given: each
// message beside the field's label. The page's script marks the fields.
std::string field_errors_panel(const std::vector<FieldError> &errors);

// The text of a results window: commands and the lines they print. An
// addition is made whole or not at all, and only while the text stays
// below max_results_bytes.
constexpr size_t max_results_bytes = 8000;
struct ResultsText {
    std::string text;

    // Adds `prefix`, the escaped `value` and `suffix` (markup) when they
    // fit; false when they do not.
    bool add(std::string_view prefix, std::string_view value, std::string_view suffix);
};

// "[RESULTS_DIV]": the results window, or a blank when there are no
// results. An `outcome` (markup) stands above the log, so that how it
// ended is seen first.
void add_results_tag(PageTags &tags, const ResultsText &results, std::string_view outcome = {});
