// SPDX-License-Identifier: Apache-2.0
// Charts drawn by the server as inline SVG: a stacked bar chart and a line
// chart with labelled axes and a legend, and the same figures as an HTML
// table for screen readers and copying. Everything the caller gives is
// escaped; the output is well-formed XML with no script, no style sheet
// and nothing fetched from elsewhere (colours are attributes).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ChartSeries {
    std::string name;
    std::string colour;                        // "#1f77b4" or "#17b"; any other is drawn grey
    std::vector<std::optional<double>> values; // one per category; nullopt: no figure
};

struct ChartData {
    std::string title; // the chart's accessible name and the table's caption
    std::string x_label;
    std::string y_label;
    std::vector<std::string> categories; // the x axis, left to right
    std::vector<ChartSeries> series;
};

// Text made safe for XML and HTML: markup escaped, and every byte that is
// a control or not ASCII written as \xHH (XML cannot hold the controls,
// and the bytes need not be UTF-8).
std::string chart_text(std::string_view text);

// The series stacked in each category's bar, the first at the bottom;
// missing figures count as zero.
std::string stacked_bar_chart(const ChartData &data);
// One line a series; a missing figure breaks its line.
std::string line_chart(const ChartData &data);
// The figures: a row a category, a column a series.
std::string figures_table(const ChartData &data);
