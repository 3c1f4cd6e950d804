// The page templates, the swap-tag list and the page writer, with the
// escaping, fragment, panel and results-window helpers that fill tags.
#include "swap_tags.h"

#include "frontend/response.h"
#include "frontend/string_helpers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

// `tag` is the whole text to match, brackets included (as in "[RESULTS_DIV]"); `value` is the text
// that replaces it.
struct SwapTag {
    char tag[64];
    std::string value;
};

// Collects the page in pieces and sends it in blocks, so a large page is
// neither held whole nor sent in many small writes.
class PageWriter {
public:
    // Bytes still in the block are sent when the writer leaves scope, which is how the end of a
    // page reaches the client.
    ~PageWriter() { flush(); }
    void put(const char *data, size_t length)
    {
        // Buffered bytes go out before a piece that does not fit, so the page keeps its order.
        if (used + length > sizeof block)
            flush();
        // A piece of 8192 bytes or more is written directly; the block was just emptied above, so
        // nothing written earlier follows it.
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

// template_table is refilled by build_template_table; swap_tags grows with each add until
// clear_swap_tags, so tags from an earlier page stay unless it is called.
static std::vector<TemplateEntry> template_table;
static std::vector<SwapTag> swap_tags;

// --- templates -------------------------------------------------------------------

void add_page_template(const char *name, const char *type, int size, const unsigned char *bytes)
{
    TemplateEntry entry = {};
    copy_bounded(entry.type, type, sizeof entry.type);
    copy_bounded(entry.name, name, sizeof entry.name);
    // The bytes are not copied: `bytes` must stay valid for as long as the table is used.
    entry.length = (unsigned)size;
    entry.text = bytes;
    template_table.push_back(entry);
}

const std::vector<TemplateEntry> &build_template_table()
{
    // The table is emptied first so that a second call does not hold every template twice.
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
    // A null tag or value adds nothing, yet 1 is still returned, as on every path.
    if (tag == nullptr || value == nullptr)
        return 1;
    SwapTag entry;
    copy_bounded(entry.tag, tag, sizeof entry.tag);
    size_t size = strlen(value);
    // A negative length, or one past the string's end, takes the whole value: "abcdef" with 3
    // stores "abc", with -1 or 10 "abcdef".
    entry.value.assign(value, length >= 0 && (size_t)length < size ? (size_t)length : size);
    swap_tags.push_back(std::move(entry));
    return 1;
}

int add_escaped_swap_tag(const char *tag, const char *value)
{
    // The escape also turns "[" into "&#91;", so an escaped value can never hold a tag that
    // write_replaced would replace.
    return add_swap_tag(tag, html_escape(value).c_str(), -1);
}

// The first tag from `first` on that stands at `text`, or -1.
static int tag_at(const char *text, size_t length, size_t first)
{
    // The earliest added tag wins: if "[A]" is added twice only the first value is used, and an
    // earlier tag that is a prefix of a later one hides it.
    for (size_t n = first; n < swap_tags.size(); n++) {
        size_t size = strlen(swap_tags[n].tag);
        if (size > 0 && size <= length && memcmp(text, swap_tags[n].tag, size) == 0)
            return (int)n;
    }
    return -1;
}

// Tags from `first` on are replaced in `text`; a value goes out with the
// tags added after it replaced in turn.
static void write_replaced(PageWriter &out, const char *text, size_t length, size_t first)
{
    size_t done = 0;
    for (size_t at = 0; at < length; at++) {
        // Only "[" can open a tag, so a tag whose text starts with another character is never
        // replaced.
        if (text[at] != '[')
            continue;
        int n = tag_at(text + at, length - at, first);
        if (n < 0)
            continue;
        // The plain text since the last tag goes out before the tag's value.
        out.put(text + done, at - done);
        const std::string &value = swap_tags[n].value;
        // The value is searched only for tags added after this one: if "[A]" is added with value
        // "[B]" and "[B]" later, "[B]" is replaced inside it; if "[B]" came first it stays
        // literal, and no value can expand itself.
        write_replaced(out, value.data(), value.size(), (size_t)n + 1);
        // The loop's own increment then lands on the first character after the tag.
        at += strlen(swap_tags[n].tag) - 1;
        done = at + 1;
    }
    // Whatever follows the last tag is written last, and the whole text when no tag matched.
    out.put(text + done, length - done);
}

int render_template(const char *template_name, const std::vector<TemplateEntry> &table)
{
    for (const TemplateEntry &entry : table) {
        // The first template whose name matches ignoring case is written; 0 means none matched,
        // and then nothing is sent.
        if (equal_nocase(entry.name, template_name)) {
            PageWriter out;
            write_replaced(out, (const char *)entry.text, entry.length, 0);
            return 1;
        }
    }
    return 0;
}

std::string html_escape(const char *text)
{
    std::string out;
    // A null text escapes as empty; "[" is replaced after markup_escape so that no escaped text
    // can form a swap tag.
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
    format_bounded(path, sizeof path, "%s/%s", directory, file_name);
    struct stat status;
    // A missing file and an empty one both give nullptr, so the caller falls back to its default
    // for either.
    if (file_status(path, &status) != 0 || status.st_size == 0)
        return nullptr;
    FILE *file = fopen(path, "rb");
    if (file == nullptr)
        return nullptr;
    size_t size = (size_t)status.st_size;
    // The caller owns the text and frees it with free().
    char *text = (char *)malloc(size + 1);
    if (text == nullptr) {
        fclose(file);
        return nullptr;
    }
    size_t got = fread(text, 1, size, file);
    // The text ends where reading stopped, which may be before the size that stat gave.
    text[got] = '\0';
    fclose(file);
    return text;
}

int add_swap_tag_from_file(const char *tag, const char *directory, const char *file_name, const char *default_text)
{
    char *text = read_text_file(directory, file_name);
    if (text != nullptr) {
        add_swap_tag(tag, text, -1);
        free(text);
        return 1;
    }
    // A blank default stores a single space, so the tag is still replaced and does not show in the
    // page; 0 tells the caller the file was not used.
    if (is_blank(default_text))
        add_swap_tag(tag, " ", 1);
    else
        add_swap_tag(tag, default_text, -1);
    return 0;
}

// --- panels and results --------------------------------------------------------------

std::string success_panel(const char *message)
{
    // `message` goes into the markup as given, while error_panel escapes its text.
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
    // A piece that would bring the text to 8000 bytes or more is dropped whole: at 7990 bytes a
    // 10-byte piece gives 8000 and is refused.
    if (results.text.size() + piece.size() >= 8000)
        return false;
    results.text += piece;
    return true;
}

void add_results_tag(const ResultsText &results)
{
    // No results gives a single space, so the tag vanishes from the page without an empty window.
    if (results.text.empty()) {
        add_swap_tag("[RESULTS_DIV]", " ", 1);
        return;
    }
    std::string window = "<div class=\"results\"><h3>Results</h3><div class=code_wrapper><code>" + results.text +
                         "</code></div></div>";
    add_swap_tag("[RESULTS_DIV]", window.c_str(), -1);
}
