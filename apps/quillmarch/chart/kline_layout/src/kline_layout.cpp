/*
 * Turns a list of sub-panes and a canvas height into pixel rectangles. compute needs two passes:
 * the first totals the ratios and collapsed panes that fix the budget and main height, the second
 * walks y downwards placing separators and panes. The name lookups share one table, and
 * resize_ratio maps a drag back to a ratio.
 */
#include <algorithm>
#include <array>

#include <quillmarch/kline_layout.hpp>

namespace quillmarch::kline_layout {

namespace {

// Order must match SubPaneKind, because name indexes by the enum value and parse_str casts the
// index back.
constexpr std::array<std::string_view, 7> kNames = {"volume", "macd", "rsi", "cvd", "oi", "pulse", "depth"};

}  // namespace

std::string_view name(SubPaneKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

std::optional<SubPaneKind> parse_str(std::string_view text) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == text) return static_cast<SubPaneKind>(i);
  return std::nullopt;
}

double default_ratio(SubPaneKind kind) {
  switch (kind) {
    case SubPaneKind::Volume: return 0.22;
    case SubPaneKind::Rsi: return 0.12;
    default: return 0.15;
  }
}

PaneLayout compute(std::span<const PaneCfg> panes, double height) {
  PaneLayout out;
  const double n = static_cast<double>(panes.size());
  double collapsed = 0;
  double ratios = 0;
  for (const auto& p : panes) {
    if (p.expanded)
      ratios += p.ratio;
    else
      collapsed += 1;
  }
  out.usable_height = std::max(height - kTimeAxisHeight, 1.0);
  // Each collapsed pane reserves its header and separator, every pane one separator line.
  out.pane_budget = std::max(out.usable_height - 15 * collapsed - n, 1.0);
  // Ratios adding up to 1 or more would leave nothing here, so the floor wins and the stack can
  // run past usable_height.
  out.main_height = std::max(out.pane_budget * (1 - ratios), kMinMainHeight);
  out.panes.reserve(panes.size());
  out.separators.reserve(panes.size());
  double y = out.main_height + 1;
  for (const auto& p : panes) {
    out.separators.push_back(y - 1);
    const double h = p.expanded ? out.pane_budget * p.ratio : kHeaderHeight;
    out.panes.push_back(PaneRect{y, h, y + 16, y + h - 2, p.kind, p.expanded});
    y += h + 1;
  }
  out.price_top = 6;
  out.price_height = std::max(out.main_height - 12, 1.0);
  return out;
}

double resize_ratio(double next, double pointer_y, double pane_budget) {
  return std::clamp(std::max(next - pointer_y, 20.0) / pane_budget, 0.05, 0.5);
}

}  // namespace quillmarch::kline_layout
