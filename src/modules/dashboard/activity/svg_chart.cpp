// SPDX-License-Identifier: Apache-2.0
// Drawing the charts: a fixed view box that the page scales, a y axis of
// round steps, every n-th category labelled so that labels never overlap.
#include "modules/dashboard/activity/svg_chart.h"

#include "base/text.h"

#include <algorithm>
#include <cmath>

namespace {

// Turns ChartData into SVG and HTML strings on a fixed 640 by 280 view box, with the plot area
// being what is left inside the margins. Each chart function first picks a Frame from the largest
// figure it must show. It then writes the opening tag, the axes and the legend, then its own
// marks, and closes the svg itself. The Frame maps a value to a y coordinate so that zero sits on
// the x axis and step times y_steps sits at the top of the plot. All caller text passes through
// chart_text and every colour through colour before it enters the markup.
constexpr double width = 640, height = 280;
constexpr double left = 64, right = 12, top = 40, bottom = 52;
// With these margins the plot is 564 wide and 188 high, running from x 64 to 628 and from y 40 to
// 228.
constexpr double plot_width = width - left - right, plot_height = height - top - bottom;
constexpr size_t y_steps = 4;
constexpr size_t max_x_labels = 6;

std::string number(double value)
{
    // %.6g keeps figures short: 2000 prints as 2000 and 0.25 as 0.25, while 1234567 switches to
    // exponent form as 1.23457e+06.
    return format_text("%.6g", value);
}

// A coordinate, to a tenth.
std::string at(double value)
{
    return format_text("%.1f", value);
}

// "#rgb" or "#rrggbb"; anything else (a url() would fetch from elsewhere)
// is grey.
std::string colour(std::string_view text)
{
    // The size test comes first, so empty text is grey without front() being read. Only the
    // length, the leading '#' and hex digits after it are checked: "#17b" and "#1f77b4" pass,
    // while "#12345" or "red" fall to grey.
    const bool hex_colour = (text.size() == 4 || text.size() == 7) && text.front() == '#' &&
                            text.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string_view::npos;
    return hex_colour ? std::string(text) : "#777777";
}

// The smallest round step (1, 2 or 5 times a power of ten) that covers
// `largest` in y_steps steps.
double y_step(double largest)
{
    // Zero, negative, NaN and infinite inputs all give a step of 1, so the axis still reads 0 to
    // 4.
    if (!(largest > 0) || !std::isfinite(largest))
        return 1;
    // Worked case: largest 130 gives rough 32.5 and power 10. Factors 1 and 2 fall short, so 50 is
    // the step and the axis tops out at 200. Largest 8 gives rough 2, power 1 and step 2.
    const double rough = largest / y_steps;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (double factor : {1.0, 2.0, 5.0, 10.0})
        if (factor * power >= rough)
            return factor * power;
    return 10 * power;
}

// The scale of one chart: step is the spacing of the y labels, and top_value, always step times
// y_steps, is the value drawn at the top of the plot.
struct Frame {
    double step;
    double top_value;
    // Negative values are clamped to zero, so they sit on the x axis. With top_value 200, the
    // value 50 maps to 40 + 188 - 47 = 181.
    double y(double value) const { return top + plot_height - std::max(0.0, value) / top_value * plot_height; }
};

std::string open_svg(const ChartData &data)
{
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + number(width) + " " +
                      number(height) + "\" role=\"img\" aria-label=\"" + chart_text(data.title) + "\">";
    svg += "<title>" + chart_text(data.title) + "</title>";
    return svg;
}

// Axes, their labels, the y steps with grid lines, the category labels and
// the legend.
std::string axes(const ChartData &data, const Frame &frame)
{
    std::string svg;
    // n runs from 0 to y_steps inclusive, giving five grid lines labelled 0, step, and so on up to
    // top_value; each label is right-aligned 6 units left of the plot.
    for (size_t n = 0; n <= y_steps; n++) {
        const double value = frame.step * (double)n;
        const std::string y = at(frame.y(value));
        svg += "<line x1=\"" + at(left) + "\" y1=\"" + y + "\" x2=\"" + at(width - right) + "\" y2=\"" + y +
               "\" stroke=\"#dddddd\"/>";
        svg += "<text x=\"" + at(left - 6) + "\" y=\"" + y + "\" font-size=\"11\" text-anchor=\"end\">" +
               number(value) + "</text>";
    }
    svg += "<line x1=\"" + at(left) + "\" y1=\"" + at(top) + "\" x2=\"" + at(left) + "\" y2=\"" +
           at(top + plot_height) + "\" stroke=\"#333333\"/>";
    svg += "<line x1=\"" + at(left) + "\" y1=\"" + at(top + plot_height) + "\" x2=\"" + at(width - right) + "\" y2=\"" +
           at(top + plot_height) + "\" stroke=\"#333333\"/>";
    const size_t count = data.categories.size();
    // Labels every ceil(count / 6)-th category. Thirteen categories give every 3rd, labelling 0,
    // 3, 6, 9 and 12, while six or fewer label each one. With no categories every is 1 and the
    // loop does not run.
    const size_t every = std::max<size_t>(1, (count + max_x_labels - 1) / max_x_labels);
    for (size_t n = 0; n < count; n += every) {
        // Each category owns an equal slot, and its label sits at the slot's middle, hence the
        // 0.5; line_chart uses the same formula, so points line up under their labels.
        const double x = left + plot_width * ((double)n + 0.5) / (double)count;
        svg += "<text x=\"" + at(x) + "\" y=\"" + at(top + plot_height + 16) +
               "\" font-size=\"11\" text-anchor=\"middle\">" + chart_text(data.categories[n]) + "</text>";
    }
    svg += "<text x=\"" + at(left + plot_width / 2) + "\" y=\"" + at(height - 8) +
           "\" font-size=\"12\" text-anchor=\"middle\">" + chart_text(data.x_label) + "</text>";
    svg += "<text transform=\"translate(14 " + at(top + plot_height / 2) +
           ") rotate(-90)\" font-size=\"12\" text-anchor=\"middle\">" + chart_text(data.y_label) + "</text>";
    // Legend entries run left to right along the top margin. Each advances by 28 plus 7 units per
    // byte of the unescaped name, counting at most 24 bytes.
    double x = left;
    for (const ChartSeries &series : data.series) {
        svg += "<rect x=\"" + at(x) + "\" y=\"12\" width=\"12\" height=\"12\" fill=\"" + colour(series.colour) + "\"/>";
        svg += "<text x=\"" + at(x + 16) + "\" y=\"22\" font-size=\"12\">" + chart_text(series.name) + "</text>";
        x += 28 + 7 * (double)std::min<size_t>(series.name.size(), 24);
    }
    return svg;
}

Frame frame_for(double largest)
{
    const double step = y_step(largest);
    // top_value is always exactly y_steps steps, so the top grid line is the top of the plot.
    return Frame{step, step * y_steps};
}

} // namespace

std::string chart_text(std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    std::string plain;
    for (unsigned char c : text) {
        // Bytes below 0x20 and from 0x7f up become a four-character \xHH in lower-case hex before
        // markup_escape runs. A tab becomes \x09, and a UTF-8 é (0xc3 0xa9) becomes \xc3\xa9.
        if (c < 0x20 || c >= 0x7f) {
            const char code[] = {'\\', 'x', hex[c >> 4], hex[c & 0xf]};
            plain.append(code, sizeof code);
        } else {
            plain += (char)c;
        }
    }
    return markup_escape(plain);
}

std::string stacked_bar_chart(const ChartData &data)
{
    const size_t count = data.categories.size();
    // Totals add each series' figure per category, with missing and negative figures counted as
    // zero. Values of a series beyond the category count are ignored, so the largest total is the
    // tallest stack the frame must hold.
    std::vector<double> totals(count, 0);
    for (const ChartSeries &series : data.series)
        for (size_t n = 0; n < count && n < series.values.size(); n++)
            totals[n] += std::max(0.0, series.values[n].value_or(0));
    // No categories means a largest of 0, which y_step turns into the step-1 frame.
    const Frame frame = frame_for(totals.empty() ? 0 : *std::max_element(totals.begin(), totals.end()));
    std::string svg = open_svg(data) + axes(data, frame);
    // Each category gets an equal share of the plot width; with no categories the slot is 0 and
    // the loop below draws nothing.
    const double slot = count == 0 ? 0 : plot_width / (double)count;
    for (size_t n = 0; n < count; n++) {
        double base = 0;
        for (const ChartSeries &series : data.series) {
            const double value = n < series.values.size() ? std::max(0.0, series.values[n].value_or(0)) : 0;
            // Zero and missing figures draw no rect and leave base unchanged, so the next series
            // starts where the last drawn one ended.
            if (value <= 0)
                continue;
            const double y_top = frame.y(base + value);
            // A bar takes the middle 80% of its slot, and its height is the distance from the
            // base's y down to the top's y, which is positive because y grows downward.
            svg += "<rect x=\"" + at(left + slot * (double)n + slot * 0.1) + "\" y=\"" + at(y_top) + "\" width=\"" +
                   at(slot * 0.8) + "\" height=\"" + at(frame.y(base) - y_top) + "\" fill=\"" + colour(series.colour) +
                   "\"><title>" + chart_text(data.categories[n]) + " " + chart_text(series.name) + ": " +
                   number(value) + "</title></rect>";
            base += value;
        }
    }
    return svg + "</svg>";
}

std::string line_chart(const ChartData &data)
{
    const size_t count = data.categories.size();
    // largest starts at 0 and missing figures count as 0, so a chart with no positive figures gets
    // the step-1 frame, and negative figures are drawn on the axis.
    double largest = 0;
    for (const ChartSeries &series : data.series)
        for (const std::optional<double> &value : series.values)
            largest = std::max(largest, value.value_or(0));
    const Frame frame = frame_for(largest);
    std::string svg = open_svg(data) + axes(data, frame);
    for (const ChartSeries &series : data.series) {
        std::string path;
        // Records whether the previous category had a figure: a missing one clears it, so the next
        // point opens a new subpath with M instead of joining with L.
        bool drawing = false;
        for (size_t n = 0; n < count; n++) {
            const std::optional<double> value = n < series.values.size() ? series.values[n] : std::nullopt;
            if (!value) {
                drawing = false;
                continue;
            }
            const double x = left + plot_width * ((double)n + 0.5) / (double)count;
            // Figures 3, missing, 5 give " M x0 y0 M x2 y2": two separate one-point subpaths
            // rather than a line across the gap.
            path += (drawing ? " L" : " M") + at(x) + " " + at(frame.y(*value));
            drawing = true;
            // Each figure a point, so a lone one shows too.
            svg += "<circle cx=\"" + at(x) + "\" cy=\"" + at(frame.y(*value)) + "\" r=\"2.5\" fill=\"" +
                   colour(series.colour) + "\"><title>" + chart_text(data.categories[n]) + " " +
                   chart_text(series.name) + ": " + number(*value) + "</title></circle>";
        }
        // Every segment starts with a space, which substr(1) drops. A series with no figures
        // writes no path, and since its circles were appended first, the path is painted over
        // them.
        if (!path.empty())
            svg += "<path d=\"" + path.substr(1) + "\" fill=\"none\" stroke-width=\"2\" stroke=\"" +
                   colour(series.colour) + "\"/>";
    }
    return svg + "</svg>";
}

std::string figures_table(const ChartData &data)
{
    std::string html = "<table><caption>" + chart_text(data.title) + "</caption><thead><tr><th scope=\"col\">" +
                       chart_text(data.x_label) + "</th>";
    for (const ChartSeries &series : data.series)
        html += "<th scope=\"col\">" + chart_text(series.name) + "</th>";
    html += "</tr></thead><tbody>";
    for (size_t n = 0; n < data.categories.size(); n++) {
        html += "<tr><th scope=\"row\">" + chart_text(data.categories[n]) + "</th>";
        for (const ChartSeries &series : data.series) {
            // A nullopt figure, or one past the end of a shorter series, shows as "-". Unlike the
            // charts, the table prints negative values as they are.
            const std::optional<double> value = n < series.values.size() ? series.values[n] : std::nullopt;
            html += "<td>" + (value ? number(*value) : std::string("-")) + "</td>";
        }
        html += "</tr>";
    }
    return html + "</tbody></table>";
}
