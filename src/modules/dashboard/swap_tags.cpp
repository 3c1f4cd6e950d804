// The page templates, the swap-tag list and the page writer, with the
// escaping, fragment, panel and results-window helpers that fill tags.
#include "modules/dashboard/swap_tags.h"

#include "http/response.h"
#include "base/string_helpers.h"
#include "base/tag_fill.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

// The tag is held in a fixed 64-byte array filled by copy_bounded; the value is a string of any
// length.
struct SwapTag {
    char tag[64];
    std::string value;
    bool fragment = false; // a page fragment: a template whose own tags are filled
};

// Collects the page in pieces and sends it in blocks, so a large page is
// neither held whole nor sent in many small writes.
class PageWriter {
public:
    // The page is sent through client_write rather than a stored stream, and the last block goes
    // out when render_template's writer leaves scope.
    ~PageWriter() { flush(); }
    void put(const char *data, size_t length)
    {
        // Pending bytes are sent before the new piece to keep the page's order; a piece of 8192
        // bytes or more skips the block.
        if (used + length > sizeof block)
            flush();
        if (length >= sizeof block) {
            client_write(data, length);
            return;
        }
        memcpy(block + used, data, length);
        used += length;
    }
    void flush()
    {
        if (used > 0)
            client_write(block, used);
        used = 0;
    }

private:
    char block[8192];
    size_t used = 0;
};

} // namespace

// Both tables are shared by every function in this file. swap_tags grows with each add until
// clear_swap_tags runs, and since the first value added for a tag wins, tags left from an earlier
// page would take precedence over new ones.
static std::vector<TemplateEntry> template_table;
static std::vector<SwapTag> swap_tags;

// --- templates -------------------------------------------------------------------

void add_page_template(const char *name, const char *type, int size, const unsigned char *bytes)
{
    // Name and type are copied into fixed arrays; the text is kept as a pointer to the compiled-in
    // bytes, not copied.
    TemplateEntry entry = {};
    copy_bounded(entry.type, type, sizeof entry.type);
    copy_bounded(entry.name, name, sizeof entry.name);
    entry.length = (unsigned)size;
    entry.text = bytes;
    template_table.push_back(entry);
}

const std::vector<TemplateEntry> &build_template_table()
{
    // Clearing first keeps repeated calls from adding every template again.
    template_table.clear();
    add_page_templates();
    return template_table;
}

// --- swap tags -------------------------------------------------------------------

void clear_swap_tags()
{
    swap_tags.clear();
}

int add_swap_tag(const char *tag, const char *value, int length)
{
    // A null tag or value stores nothing; the function returns 1 in every case.
    if (tag == nullptr || value == nullptr)
        return 1;
    SwapTag entry;
    copy_bounded(entry.tag, tag, sizeof entry.tag);
    size_t size = strlen(value);
    // The value ends at its first NUL. A length of -1, or one at least the value's size, takes all
    // of it: for "abcdef", 3 gives "abc" and 10 gives "abcdef".
    entry.value.assign(value, length >= 0 && (size_t)length < size ? (size_t)length : size);
    swap_tags.push_back(std::move(entry));
    return 1;
}

int add_escaped_swap_tag(const char *tag, const char *value)
{
    // The escaped temporary lives until the end of the full expression, so its c_str stays valid
    // while add_swap_tag copies it.
    return add_swap_tag(tag, html_escape(value).c_str(), -1);
}

// The first tag from `first` on that stands at the start of `rest`.
static TagHit tag_at(std::string_view rest, size_t first)
{
    // Tags are tried in the order added, from `first` on; the index goes into `id` so the writer
    // can look up the fragment flag.
    for (size_t n = first; n < swap_tags.size(); n++) {
        TagHit hit = token_at(rest, swap_tags[n].tag, swap_tags[n].value);
        if (!hit.tag.empty()) {
            hit.id = (int)n;
            return hit;
        }
    }
    return {};
}

// One pass over `text` with the tags from `first` on. A value goes out as
// it is, never scanned again; only a page fragment is filled in its turn,
// with the tags added after it.
static void write_replaced(PageWriter &out, std::string_view text, size_t first)
{
    fill_tags(
        text, '[', [first](std::string_view rest) { return tag_at(rest, first); },
        [&out](std::string_view piece, const TagHit *hit) {
            // A fragment's tags are filled only from the tags after it, so it cannot fill itself
            // and the recursion ends.
            if (hit != nullptr && swap_tags[(size_t)hit->id].fragment)
                write_replaced(out, hit->value, (size_t)hit->id + 1);
            else
                out.put(hit != nullptr ? hit->value.data() : piece.data(),
                        hit != nullptr ? hit->value.size() : piece.size());
        });
}

int render_template(const char *template_name, const std::vector<TemplateEntry> &table)
{
    for (const TemplateEntry &entry : table) {
        // The name is matched ignoring case and the first match is rendered; an unknown name
        // writes nothing and returns 0.
        if (equal_nocase(entry.name, template_name)) {
            PageWriter out;
            write_replaced(out, std::string_view((const char *)entry.text, entry.length), 0);
            return 1;
        }
    }
    return 0;
}

std::string html_escape(const char *text)
{
    std::string out;
    // A null text is treated as empty. After markup escaping, each "[" becomes "&#91;".
    for (char c : markup_escape(text ? text : "")) {
        if (c == '[')
            out += "&#91;";
        else
            out += c;
    }
    return out;
}

// --- fragments -------------------------------------------------------------------

char *read_text_file(const char *directory, const char *file_name)
{
    char path[1024];
    // The path is built in a 1024-byte buffer by format_bounded.
    format_bounded(path, sizeof path, "%s/%s", directory, file_name);
    struct stat status;
    if (file_status(path, &status) != 0 || status.st_size == 0)
        return nullptr;
    FILE *file = fopen(path, "rb");
    if (file == nullptr)
        return nullptr;
    size_t size = (size_t)status.st_size;
    // One extra byte holds the terminating NUL. It is placed after the bytes actually read, so a
    // short read still ends the text; the caller releases the buffer with free.
    char *text = (char *)malloc(size + 1);
    if (text == nullptr) {
        fclose(file);
        return nullptr;
    }
    size_t got = fread(text, 1, size, file);
    text[got] = '\0';
    fclose(file);
    return text;
}

int add_swap_tag_from_file(const char *tag, const char *directory, const char *file_name, const char *default_text)
{
    char *text = read_text_file(directory, file_name);
    if (text != nullptr) {
        add_swap_tag(tag, text, -1);
        // The file's text is marked as a fragment, so render_template fills its tags with those
        // added after it.
        swap_tags.back().fragment = true;
        // add_swap_tag copied the text into its value, so the buffer can be freed here.
        free(text);
        return 1;
    }
    // When is_blank judges the default blank, a single space is stored so the tag disappears from
    // the page.
    if (is_blank(default_text))
        add_swap_tag(tag, " ", 1);
    else
        add_swap_tag(tag, default_text, -1);
    return 0;
}

// --- panels and results --------------------------------------------------------------

std::string success_panel(const char *message)
{
    // The message is inserted as markup, unescaped.
    return std::string("<div class=\"status green\"> <p>") + message + "</p></div>";
}

std::string error_panel(const char *error_text)
{
    return "<div class=\"status red\"> <p>An error has occurred, please contact your administrator.<br><b>(" +
           html_escape(error_text) + ")</b></p></div>";
}

bool add_result(ResultsText &results, const char *prefix, const char *value, const char *suffix)
{
    std::string piece = prefix + html_escape(value) + suffix;
    // The value is escaped before the size check, and `>=` keeps the text below 8000 bytes: 7990
    // held plus a 10-byte piece is refused.
    if (results.text.size() + piece.size() >= 8000)
        return false;
    results.text += piece;
    return true;
}

void add_results_tag(const ResultsText &results)
{
    if (results.text.empty()) {
        // With no results the tag gets a single space, which removes it from the page.
        add_swap_tag("[RESULTS_DIV]", " ", 1);
        return;
    }
    std::string window = "<div class=\"results\"><h3>Results</h3><div class=code_wrapper><code>" + results.text +
                         "</code></div></div>";
    // The window is stored whole (length -1), and add_swap_tag copies it before the local string
    // is destroyed.
    add_swap_tag("[RESULTS_DIV]", window.c_str(), -1);
}
