// Bar charts drawn on the server as inline SVG: nothing to fetch, nothing
// to run in the browser. Every label goes through the escaping writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "web/html_writer.h"

namespace smdr::host::web {

struct Bar {
  std::string label;  // under the bar (every labelEvery-th shown)
  int64_t value = 0;  // not negative
  std::string tip;    // the bar's tooltip
};

struct ChartStyle {
  std::string caption;   // for readers of the page without sight
  std::string maxLabel;  // the value of the top grid line, formatted
  size_t labelEvery = 1;
  std::optional<size_t> peak;  // the bar drawn in the warning colour
};

void BarChart(HtmlWriter& html, const std::vector<Bar>& bars, const ChartStyle& style);

}  // namespace smdr::host::web
