// SPDX-License-Identifier: Apache-2.0
// The page templates, the tag values and the page writer, with the
// escaping, fragment, panel and results-window helpers that fill tags.
#include "modules/dashboard/page_tags.h"

#include "base/tag_fill.h"
#include "base/text.h"
#include "http/client_stream.h"

#include <cstring>
#include <fstream>
#include <optional>
#include <sys/stat.h>

// --- templates -------------------------------------------------------------------

static std::vector<PageTemplate> &registered_templates()
{
    // The table is a function-local static, so it exists at its first use whatever order other
    // files' statics start in; it is reached only through add_page_template and page_templates.
    static std::vector<PageTemplate> table;
    return table;
}

// Name and type are copied into strings, but the text is a view over the compiled-in bytes, which
// are not copied and must stay alive as long as the table.
void add_page_template(const char *name, const char *type, int size, const unsigned char *bytes)
{
    registered_templates().push_back({name, type, std::string_view((const char *)bytes, (size_t)size)});
}

const std::vector<PageTemplate> &page_templates()
{
    // The lambda runs add_page_templates once, on the first call, and C++ makes that start
    // thread-safe; every later call returns the same filled table.
    static const bool registered = [] {
        add_page_templates();
        return true;
    }();
    (void)registered;
    return registered_templates();
}

// A linear scan in table order, so when two names differ only in letter case, the one added first
// is returned.
const PageTemplate *find_page_template(const std::vector<PageTemplate> &table, std::string_view name)
{
    for (const PageTemplate &entry : table)
        if (equal_nocase(entry.name, name))
            return &entry;
    return nullptr;
}

std::string html_escape(std::string_view text)
{
    std::string escaped = markup_escape(text);
    // Most values hold no "[", so the second pass is skipped. Otherwise "a[b" becomes "a&#91;b",
    // and the reference holds no "[" of its own to be replaced again.
    if (escaped.find('[') == std::string::npos)
        return escaped;
    return replace_every(escaped, "[", "&#91;");
}

// --- tags ------------------------------------------------------------------------

// Collects the page in pieces and sends it in blocks, so a large page is
// neither held whole nor sent in many small writes.
class PageTags::Writer {
public:
    // The writer keeps a reference to the stream, so it must not outlive it; the destructor sends
    // whatever is still in the block.
    explicit Writer(ClientStream &client) : client_(client) {}
    ~Writer() { flush(); }
    void put(std::string_view data)
    {
        // Buffered bytes go out before the new piece so the page keeps its order. With 8000 bytes
        // used, a 300-byte piece flushes those 8000 and is then copied; a piece of 8192 bytes or
        // more is written straight to the stream.
        if (used_ + data.size() > sizeof block_)
            flush();
        if (data.size() >= sizeof block_) {
            client_.write(data);
            return;
        }
        memcpy(block_ + used_, data.data(), data.size());
        used_ += data.size();
    }
    void flush()
    {
        if (used_ > 0)
            client_.write(std::string_view(block_, used_));
        used_ = 0;
    }

private:
    ClientStream &client_;
    char block_[8192];
    size_t used_ = 0;
};

void PageTags::add(std::string_view tag, std::string_view value)
{
    // Duplicates are kept: write uses the first value added for a tag, so a later add of the same
    // tag has no effect.
    tags_.push_back({std::string(tag), std::string(value)});
}

void PageTags::add_escaped(std::string_view tag, std::string_view value)
{
    add(tag, html_escape(value));
}

std::optional<std::string> read_page_fragment(const std::string &path)
{
    struct stat status;
    // The size from stat sets the buffer. A size of zero counts as no fragment, and
    // add_fragment_file then uses its default.
    if (stat(path.c_str(), &status) != 0 || status.st_size == 0)
        return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string text((size_t)status.st_size, '\0');
    file.read(text.data(), (std::streamsize)text.size());
    // gcount shrinks the text when the file yields fewer bytes than stat reported; strnlen then
    // cuts it at the first NUL.
    text.resize((size_t)file.gcount());
    text.resize(strnlen(text.c_str(), text.size()));
    return text;
}

bool PageTags::add_fragment_file(std::string_view tag, const std::string &directory, std::string_view file_name,
                                 std::string_view default_text)
{
    std::optional<std::string> text = read_page_fragment(directory + "/" + std::string(file_name));
    if (text) {
        // Only a value stored with the fragment flag has its own tags filled by write.
        tags_.push_back({std::string(tag), std::move(*text), true});
        return true;
    }
    // An empty default still stores a blank, so the tag vanishes from the page instead of staying
    // as written.
    if (default_text.empty())
        add_blank(tag);
    else
        add(tag, default_text);
    return false;
}

// One pass over `text` with the tags from `first` on. A value goes out as
// it is, never scanned again; only a page fragment is filled in its turn,
// with the tags added after it.
void PageTags::write_replaced(Writer &out, std::string_view text, size_t first) const
{
    // Tags are tried in the order they were added, starting at `first`. The matching index is
    // recorded in `id` so the writer can see whether the value is a fragment and where its own
    // tags begin.
    auto find = [this, first](std::string_view rest) {
        for (size_t n = first; n < tags_.size(); n++) {
            TagHit hit = token_at(rest, tags_[n].tag, tags_[n].value);
            if (!hit.tag.empty()) {
                hit.id = (int)n;
                return hit;
            }
        }
        return TagHit{};
    };
    fill_tags(text, '[', find, [&](std::string_view piece, const TagHit *hit) {
        if (hit == nullptr)
            out.put(piece);
        else if (tags_[(size_t)hit->id].fragment)
            write_replaced(out, hit->value, (size_t)hit->id + 1);
        else
            out.put(hit->value);
    });
}

void PageTags::write(ClientStream &client, std::string_view text) const
{
    // The writer is destroyed when write returns, which sends the last partial block.
    Writer out(client);
    write_replaced(out, text, 0);
}

// --- panels and results --------------------------------------------------------------

std::string success_panel(std::string_view message)
{
    // The message is inserted as markup, unescaped.
    return "<div class=\"status green\"> <p>" + std::string(message) + "</p></div>";
}

std::string error_panel(std::string_view error_text)
{
    return "<div class=\"status red\"> <p>An error has occurred, please contact your administrator.<br><b>(" +
           html_escape(error_text) + ")</b></p></div>";
}

std::string field_errors_panel(const std::vector<FieldError> &errors)
{
    std::string panel = "<div class=\"status red field_errors\"> <p>Please correct these entries:</p><ul>";
    for (const FieldError &error : errors)
        panel += "<li data-field=\"" + html_escape(error.field) + "\"><b>" + error.label + ":</b> (" +
                 html_escape(error.message) + ")</li>";
    return panel + "</ul></div>";
}

bool ResultsText::add(std::string_view prefix, std::string_view value, std::string_view suffix)
{
    std::string piece = std::string(prefix) + html_escape(value) + std::string(suffix);
    // The size is measured after escaping, and `>=` keeps the text below the limit: with 7990
    // bytes held, a 10-byte piece reaches 8000 and is refused, leaving the text unchanged.
    if (text.size() + piece.size() >= max_results_bytes)
        return false;
    text += piece;
    return true;
}

void add_results_tag(PageTags &tags, const ResultsText &results, std::string_view outcome)
{
    if (results.text.empty()) {
        tags.add_blank("[RESULTS_DIV]");
        return;
    }
    // The results text is inserted as it is, because add already escaped each value; the outcome
    // goes ahead of the log.
    tags.add("[RESULTS_DIV]", "<div class=\"results\"><h3>Results</h3>" + std::string(outcome) +
                                  "<div class=code_wrapper><code>" + results.text + "</code></div></div>");
}
