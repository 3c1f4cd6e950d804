// SPDX-License-Identifier: Apache-2.0
// The charts: well-formed XML whatever the figures and names, every text
// escaped, nothing from elsewhere, and the figures drawn to scale.
#include "modules/dashboard/activity/svg_chart.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace {

// A small well-formedness check: balanced tags, quoted attributes, one
// root, no raw '<' or stray '&' in text or attribute values, no control
// bytes. Returns "" when well-formed, else what is wrong.
class XmlCheck {
public:
    explicit XmlCheck(std::string_view text) : text_(text) {}

    std::string run()
    {
        size_t roots = 0;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            // Any byte below 0x20, including tab and line feed, fails the check. So the charts
            // must come out as one line, and non-ASCII text such as UTF-8 must reach the output
            // already escaped.
            if ((unsigned char)c < 0x20 || (unsigned char)c >= 0x7f)
                return fail("a control or non-ASCII byte");
            if (c == '&') {
                if (!reference())
                    return fail("a stray &");
            } else if (c == '<') {
                // Only an opening tag at depth zero starts a root. Two sibling elements such as
                // "<a/><b/>" count 2 and give "not one root".
                if (stack_.empty() && text_.compare(at_, 2, "</") != 0)
                    roots++;
                if (std::string problem = tag(); !problem.empty())
                    return problem;
            } else {
                // Whitespace between or after top-level tags also counts as text here. A line feed
                // after the closing root tag therefore fails the check.
                if (stack_.empty())
                    return fail("text outside the root");
                at_++;
            }
        }
        if (!stack_.empty())
            return "unclosed <" + stack_.back() + ">";
        return roots == 1 ? "" : "not one root";
    }

private:
    std::string fail(const std::string &what) const { return what + " at " + std::to_string(at_); }

    bool reference()
    {
        // The leading ^ anchors the match at at_, because the search range starts there. A bare
        // "&" or an unknown name such as "&nbsp;" fails.
        static const std::regex entity("^&(amp|lt|gt|quot|apos|#[0-9]+|#x[0-9a-fA-F]+);");
        std::cmatch match;
        if (!std::regex_search(text_.data() + at_, text_.data() + text_.size(), match, entity))
            return false;
        at_ += match.length(0);
        return true;
    }

    // Reads letters, digits, '-' and ':'. An empty result tells the caller there is no name at
    // at_.
    std::string name()
    {
        const size_t start = at_;
        while (at_ < text_.size() && (isalnum((unsigned char)text_[at_]) || text_[at_] == '-' || text_[at_] == ':'))
            at_++;
        return std::string(text_.substr(start, at_ - start));
    }

    // On success at_ is just past the '>'. A closing tag must be exactly "</name>" and match the
    // innermost open tag. A self-closing tag is never pushed onto stack_.
    std::string tag()
    {
        at_++; // <
        const bool closing = at_ < text_.size() && text_[at_] == '/';
        if (closing)
            at_++;
        const std::string tag_name = name();
        if (tag_name.empty())
            return fail("a '<' that starts no tag");
        if (closing) {
            if (stack_.empty() || stack_.back() != tag_name || at_ >= text_.size() || text_[at_] != '>')
                return fail("</" + tag_name + "> closes nothing open");
            stack_.pop_back();
            at_++;
            return "";
        }
        // Only plain spaces separate attributes. Any other byte is handed to attribute(), which
        // either advances past a whole name="value" or fails, so the loop cannot stall.
        while (at_ < text_.size()) {
            if (text_[at_] == ' ') {
                at_++;
            } else if (text_.compare(at_, 2, "/>") == 0) {
                at_ += 2;
                return "";
            } else if (text_[at_] == '>') {
                at_++;
                stack_.push_back(tag_name);
                return "";
            } else if (std::string problem = attribute(); !problem.empty()) {
                return problem;
            }
        }
        return fail("an unended tag");
    }

    // Accepts only name="value": no spaces around '=' and no single quotes. Inside the value, '<'
    // and control bytes fail, and every '&' must start a known reference.
    std::string attribute()
    {
        if (name().empty() || at_ + 1 >= text_.size() || text_[at_] != '=' || text_[at_ + 1] != '"')
            return fail("an attribute without a quoted value");
        at_ += 2;
        while (at_ < text_.size() && text_[at_] != '"') {
            if (text_[at_] == '<' || (unsigned char)text_[at_] < 0x20)
                return fail("a '<' or control byte in a value");
            if (text_[at_] == '&') {
                if (!reference())
                    return fail("a stray & in a value");
            } else {
                at_++;
            }
        }
        if (at_ >= text_.size())
            return fail("an unended value");
        at_++;
        return "";
    }

    std::string_view text_;
    size_t at_ = 0;
    std::vector<std::string> stack_;
};

// Byte values 1 to 255, 255 bytes in all. NUL is left out.
std::string every_byte()
{
    std::string bytes;
    for (int c = 1; c < 256; c++)
        bytes += (char)c;
    return bytes;
}

// The hostile text is appended to every label and to one category and series name. With the
// default "", labels keep a trailing blank, as in "Requests ". The third figure of the first
// series is missing.
ChartData sample(std::string hostile = "")
{
    ChartData data;
    data.title = "Requests " + hostile;
    data.x_label = "Minute " + hostile;
    data.y_label = "Requests " + hostile;
    data.categories = {"14:01", "14:02" + hostile, "14:03"};
    data.series = {{"2xx " + hostile, "#2ca02c", {3, 0, std::nullopt}}, {"5xx", "#d62728", {1, 2.5, 4}}};
    return data;
}

} // namespace

TEST(SvgChartTest, WellFormedWhateverTheTexts)
{
    // ChartData{} has no categories or series and must still give a well-formed chart.
    std::vector<ChartData> charts = {sample(), sample(every_byte()), sample("</svg><script>alert(1)</script>"),
                                     sample("&amp; &#0; ]]> <!-- \" '"), ChartData{}};
    ChartData long_axis = sample();
    for (int n = 0; n < 144; n++)
        long_axis.categories.push_back(std::to_string(n));
    charts.push_back(long_axis);
    ChartData odd_figures = sample();
    // A negative figure and a huge one must not break the output. The colour tries to close its
    // attribute quote and add a handler, so it must never be copied into the SVG as given.
    odd_figures.series[0].values = {-5, 1e300, std::nullopt};
    odd_figures.series[0].colour = "url(http://example.org/x)\" onload=\"alert(1)";
    charts.push_back(odd_figures);
    for (const ChartData &data : charts) {
        for (const std::string &svg : {stacked_bar_chart(data), line_chart(data)}) {
            EXPECT_EQ(XmlCheck(svg).run(), "") << svg;
            EXPECT_TRUE(svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\"")) << svg;
            // None of these may appear anywhere in the chart, whatever the inputs hold.
            for (const char *outside : {"<script", "href", "url(", "style", "onload", "http://example"})
                EXPECT_EQ(svg.find(outside), std::string::npos) << outside << " in " << svg;
        }
        // The table is held only to well-formedness and the absence of script. It need not start
        // with an svg element.
        const std::string table = figures_table(data);
        EXPECT_EQ(XmlCheck(table).run(), "") << table;
        EXPECT_EQ(table.find("<script"), std::string::npos);
    }
}

TEST(SvgChartTest, TextsEscaped)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},           {"<b>&\"'", "&lt;b&gt;&amp;&quot;&#39;"},
        {"a\nb\x01", "a\\x0ab\\x01"}, {"caf\xc3\xa9", "caf\\xc3\\xa9"},
        {"\\x41", "\\x41"},
    };
    for (const auto &[text, escaped] : cases) {
        // The five XML specials become entities, with the apostrophe as &#39;. Control and
        // non-ASCII bytes become \x and two lowercase hex digits, and a backslash passes
        // unchanged.
        EXPECT_EQ(chart_text(text), escaped) << text;
        ChartData data = sample();
        data.series[1].name = text;
        data.categories[2] = text;
        // The same escaped form must show up in every output, through both a series name and a
        // category.
        for (const std::string &out : {stacked_bar_chart(data), line_chart(data), figures_table(data)})
            EXPECT_NE(out.find(escaped), std::string::npos) << text << " in " << out;
    }
}

// The bars' heights are the figures to the axis' scale; the legend, axis
// labels and table carry every name and figure.
TEST(SvgChartTest, FiguresDrawnAndTabled)
{
    const ChartData data = sample();
    const std::string bars = stacked_bar_chart(data);
    // Largest stack 4 (first: 3 + 1; last: 4): steps of 1 up to 4.
    std::regex rect(
        "<rect x=\"[0-9.]+\" y=\"([0-9.]+)\" width=\"[0-9.]+\" height=\"([0-9.]+)\" fill=\"(#[0-9a-f]+)\">");
    std::vector<std::pair<std::string, double>> heights;
    for (auto it = std::sregex_iterator(bars.begin(), bars.end(), rect); it != std::sregex_iterator(); ++it)
        heights.emplace_back((*it)[3], std::stod((*it)[2]));
    // 3 (2xx), 1 and 2.5 and 4 (5xx); the 0 and the missing figure draw nothing.
    ASSERT_EQ(heights.size(), 4u) << bars;
    // The first bar is the 2xx figure 3, so one unit is a third of its height. The 5xx bars 1, 2.5
    // and 4 must then scale to within 0.2.
    const double unit = heights[0].second / 3;
    EXPECT_NEAR(heights[1].second, unit * 1, 0.2);
    EXPECT_NEAR(heights[2].second, unit * 2.5, 0.2);
    EXPECT_NEAR(heights[3].second, unit * 4, 0.2);
    EXPECT_EQ(heights[0].first, "#2ca02c");
    EXPECT_EQ(heights[3].first, "#d62728");
    // The axis runs from 0 to 4. The labels carry the blank left by sample's empty hostile text.
    for (const char *label : {">4</text>", ">0</text>", ">Minute </text>", ">Requests </text>", ">2xx </text>",
                              ">5xx</text>", ">14:01</text>"})
        EXPECT_NE(bars.find(label), std::string::npos) << label;

    const std::string lines = line_chart(data);
    // 2xx has two figures (one line of two points); 5xx three.
    EXPECT_NE(lines.find("<path d=\"M"), std::string::npos);
    size_t circles = 0;
    for (size_t at = lines.find("<circle"); at != std::string::npos; at = lines.find("<circle", at + 1))
        circles++;
    // Five points: 3 and 0 of 2xx, since the missing figure gets none, plus all three of 5xx.
    EXPECT_EQ(circles, 5u);

    const std::string table = figures_table(data);
    EXPECT_NE(table.find("<caption>Requests </caption>"), std::string::npos);
    // A figure appears as written, with 2.5 keeping its decimal, and a missing figure appears as
    // "-".
    EXPECT_NE(table.find("<tr><th scope=\"row\">14:01</th><td>3</td><td>1</td></tr>"), std::string::npos) << table;
    EXPECT_NE(table.find("<tr><th scope=\"row\">14:03</th><td>-</td><td>4</td></tr>"), std::string::npos) << table;
    EXPECT_NE(table.find("<td>2.5</td>"), std::string::npos);
}
