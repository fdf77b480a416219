/*
 * Draws a row of bars as one SVG element, scaled so that the largest value fills the plot height.
 * Positions are whole SVG units, and the writer receives the markup in drawing order: frame, grid
 * lines, scale, then each bar with its label.
 */
#include "web/svg_chart.h"

#include <algorithm>

namespace smdr::host::web {

static constexpr int64_t kWidth = 560;
static constexpr int64_t kHeight = 180;
static constexpr int64_t kLeft = 8;
static constexpr int64_t kTop = 22;
static constexpr int64_t kPlotHeight = 130;

void BarChart(HtmlWriter& html, const std::vector<Bar>& bars, const ChartStyle& style) {
  int64_t top = 0;
  for (const Bar& bar : bars) top = std::max(top, bar.value);
  const int64_t plotWidth = kWidth - kLeft - 8;
  const int64_t count = std::max<int64_t>(1, static_cast<int64_t>(bars.size()));
  // With 24 bars, 544 / 24 gives slots of 22, a gap of 4 and bars 18 wide. Slots under 6 units get
  // no gap, which would eat too much of the bar.
  const int64_t slot = std::max<int64_t>(1, plotWidth / count);
  const int64_t gap = slot >= 6 ? std::max<int64_t>(1, slot / 5) : 0;
  const int64_t base = kTop + kPlotHeight;

  html.Markup("<svg class=\"chart\" viewBox=\"0 0 ").Number(kWidth).Markup(" ").Number(kHeight)
      .Markup("\" role=\"img\" aria-label=\"").Text(style.caption).Markup("\">");
  html.Markup("<line class=\"grid-line\" x1=\"").Number(kLeft).Markup("\" y1=\"").Number(kTop)
      .Markup("\" x2=\"").Number(kWidth - 8).Markup("\" y2=\"").Number(kTop).Markup("\"/>");
  html.Markup("<line class=\"grid-line\" x1=\"").Number(kLeft).Markup("\" y1=\"").Number(base)
      .Markup("\" x2=\"").Number(kWidth - 8).Markup("\" y2=\"").Number(base).Markup("\"/>");
  // The scale: the top grid line's value, above it on the left.
  html.Markup("<text x=\"").Number(kLeft).Markup("\" y=\"").Number(kTop - 7).Markup("\">")
      .Text(top > 0 ? style.maxLabel : "no calls").Markup("</text>");
  for (size_t i = 0; i < bars.size(); ++i) {
    const Bar& bar = bars[i];
    // Multiplied before dividing, or every bar below the top would round to 0: 50 of 200 gives
    // 6500 / 200 = 32. All-zero data skips the division.
    const int64_t height = top > 0 ? bar.value * kPlotHeight / top : 0;
    const int64_t x = kLeft + static_cast<int64_t>(i) * slot + gap / 2;
    html.Markup("<rect class=\"bar");
    if (style.peak && *style.peak == i) html.Markup(" peak");
    // SVG's y grows downwards, so a bar starts at base - height to stand on the lower grid line.
    html.Markup("\" x=\"").Number(x).Markup("\" y=\"").Number(base - height).Markup("\" width=\"")
        .Number(std::max<int64_t>(1, slot - gap)).Markup("\" height=\"").Number(height)
        .Markup("\"><title>").Text(bar.tip).Markup("</title></rect>");
    // A labelEvery of 0 turns the labels off and must be tested before the modulo.
    if (style.labelEvery > 0 && i % style.labelEvery == 0) {
      html.Markup("<text x=\"").Number(x + (slot - gap) / 2).Markup("\" y=\"").Number(base + 16)
          .Markup("\" text-anchor=\"middle\">").Text(bar.label).Markup("</text>");
    }
  }
  html.Markup("</svg>");
}

}  // namespace smdr::host::web
