// The sub-panes below the price pane: headers for every pane; for expanded panes the grid and
// the volume, trade-count and book-depth content with their readouts.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include <saturating/saturating.hpp>
#include <self_tick_lot/format.hpp>

#include "layers.hpp"

namespace quillmarch::kline_render {
namespace {

using kline_layout::SubPaneKind;

struct Pane {
  float y0, ct, cb, ch;
  std::uint32_t rows;
  float readout_x;
};

std::string fixed2(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

std::string yi_wan(double v) {
  if (v >= 1e8) return fixed2(v / 1e8) + "亿";
  if (v >= 1e4) return fixed2(v / 1e4) + "万";
  return fixed2(v);
}

// "{:+}": a sign and the shortest decimal form that reads back the same value.
std::string signed_shortest(double v) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (!(v < 0) && !std::signbit(v)) s.insert(s.begin(), '+');
  return s;
}

// The readout bar of a series of `len` entries: the hovered bar, else the last visible bar
// the series covers; none when it lies beyond the series.
std::optional<std::size_t> readout_bar(const Frame& f, std::size_t len) {
  const std::size_t first = f.in.first_index;
  if (f.in.hovered_bar) {
    const std::size_t i = first + *f.in.hovered_bar;
    return *f.in.hovered_bar < f.in.bars.size() && i < len ? std::optional(i) : std::nullopt;
  }
  const std::size_t end = std::min(len, first + f.in.bars.size());
  return end > first ? std::optional(end - 1) : std::nullopt;
}

void paint_volume(const Frame& f, const Pane& p) {
  const auto& g = f.g;
  const auto& c = f.env.colours;
  const auto bars = f.in.bars;
  double vmax = 1e-9;
  for (const auto& b : bars) vmax = std::max(vmax, b.volume);
  const auto& last = bars.back();
  std::optional<double> projected;
  if (f.in.project_live_volume && f.env.now_ms) {
    const std::int64_t now = std::max<std::int64_t>(f.env.now_ms(), 0);
    const double elapsed = static_cast<double>(std::max<std::int64_t>(now - last.open_time_ms, 0));
    const double iv = static_cast<double>(g.interval_ms);
    if (elapsed > 1000 && elapsed < iv) {
      const double proj = std::min(iv / elapsed * last.volume, 10 * last.volume);
      vmax = std::max(vmax, proj);
      if (proj > last.volume) projected = proj;
    }
  }
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const Colour col = at(bars[i].close >= bars[i].open ? c.up : c.down, 0.65f);
    const float h = static_cast<float>(bars[i].volume / vmax) * p.ch;
    f.sink.rect({g.bar_centre(i, f.in.bar_frac) - g.body_w / 2, p.cb - h, g.body_w, h}, col);
  }
  if (projected) {
    const std::size_t i = bars.size() - 1;
    const float cx = g.bar_centre(i, f.in.bar_frac);
    const Colour col = at(last.close >= last.open ? c.up : c.down, 0.8f);
    const float ptop = p.cb - static_cast<float>(*projected / vmax) * p.ch;
    const float atop = p.cb - static_cast<float>(last.volume / vmax) * p.ch;
    hline(f.sink, col, cx - g.body_w / 2 + 0.5f, cx + g.body_w / 2 - 0.5f, ptop);
    if (ptop < atop)
      for (const float x : {cx - g.body_w / 2 + 0.5f - 0.5f, cx + g.body_w / 2 - 0.5f - 0.5f})
        for (float y = ptop; y < atop; y += 2) f.sink.rect({x, y, 1, std::min(1.f, atop - y)}, col);
  }
  // Readout.
  if (const auto rb = readout_bar(f, f.in.first_index + bars.size())) {
    const auto& b = bars[*rb - f.in.first_index];
    const auto lookup = [&](std::string_view k) { return f.env.text ? f.env.text(k) : std::string(k); };
    const auto w = [](const std::string& s) { return s.empty() ? 4.f : text_width_estimate(s, WidthScale::Small); };
    float x = p.readout_x;
    const std::string vol = lookup("kline_vol"), v = self_tick_lot::format_compact(b.volume);
    const std::string turn = lookup("kline_turnover"), tv = self_tick_lot::format_compact(b.volume * (b.open + b.close) / 2);
    paint_label(f.sink, vol, at(c.muted, 0.7f), x, p.y0 + 2, 9);
    x += w(vol) + 4;
    paint_label(f.sink, v, c.text, x, p.y0 + 2, 9);
    x += w(v) + 12;
    paint_label(f.sink, turn, at(c.muted, 0.7f), x, p.y0 + 2, 9);
    x += w(turn) + 4;
    paint_label(f.sink, tv, c.gold, x, p.y0 + 2, 9);
  }
  // Axes.
  std::vector<double> vols;
  vols.reserve(bars.size());
  for (const auto& b : bars) vols.push_back(b.volume);
  double median = 1e-9;
  if (!vols.empty()) {
    const std::size_t mid = vols.size() / 2;
    std::nth_element(vols.begin(), vols.begin() + static_cast<std::ptrdiff_t>(mid), vols.end());
    median = vols[mid];
    if (vols.size() % 2 == 0) median = (median + *std::max_element(vols.begin(), vols.begin() + static_cast<std::ptrdiff_t>(mid))) / 2;
  }
  for (std::uint32_t d = 0; d <= p.rows; ++d) {
    float y = p.ct + p.ch * static_cast<float>(d) / static_cast<float>(p.rows) - 5;
    if (d == 0) y += 1;
    if (d == p.rows) y -= 2;
    const double k = 1 - static_cast<double>(d) / p.rows;
    paint_label(f.sink, self_tick_lot::format_compact(vmax * k), at(c.muted, 0.6f), g.plot_right + 4, y, 10);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1fx", vmax / median * k);
    paint_label_right(f.sink, buf, d <= 1 ? c.text : at(c.muted, 0.6f), g.plot_left - 4, y, 10);
  }
}

void paint_pulse(const Frame& f, const Pane& p) {
  const auto& g = f.g;
  const auto& c = f.env.colours;
  const double L = std::max(static_cast<double>(g.interval_ms) / 1000.0, 1e-9);
  const std::size_t first = f.in.first_index;
  double maxrate = 1e-9;
  for (std::size_t i = 0; i < f.in.bars.size() && first + i < f.in.pulse.size(); ++i) {
    const auto& e = f.in.pulse[first + i];
    if (e.present) maxrate = std::max(maxrate, (static_cast<double>(e.buys) + e.sells) / L);
  }
  for (std::size_t i = 0; i < f.in.bars.size(); ++i) {
    const PulseBar e = first + i < f.in.pulse.size() ? f.in.pulse[first + i] : PulseBar{};
    if (e.present) {
      const double n = static_cast<double>(e.buys) + e.sells;
      if (n <= 0) continue;
      const float h = std::max(static_cast<float>(n / L / maxrate) * p.ch, 1.f);
      f.sink.rect({g.bar_centre(i, f.in.bar_frac) - g.body_w / 2, p.cb - h, g.body_w, h},
                  at(e.buys >= e.sells ? c.up : c.down, 0.75f));
    } else {
      f.sink.rect({g.bar_left(i, f.in.bar_frac), p.ct, std::max(g.spacing, 1.f), p.ch}, at(c.muted, 0.1f));
    }
  }
  const auto rb = readout_bar(f, f.in.pulse.size());
  if (rb && f.in.pulse[*rb].present) {
    const auto& e = f.in.pulse[*rb];
    const std::uint64_t n = static_cast<std::uint64_t>(e.buys) + e.sells;
    char a[96], b[96];
    std::snprintf(a, sizeof a, "%llu 笔 · %.1f/s", static_cast<unsigned long long>(n), static_cast<double>(n) / L);
    std::snprintf(b, sizeof b, "买 %u / 卖 %u", e.buys, e.sells);
    paint_label(f.sink, a, e.buys >= e.sells ? c.up : c.down, p.readout_x, p.y0 + 2, 9);
    paint_label(f.sink, b, at(c.muted, 0.7f), p.readout_x + text_width_estimate(a, WidthScale::Small) + 6, p.y0 + 2, 9);
  } else {
    paint_label(f.sink, "没在听（HL 不提供历史逐笔）", at(c.muted, 0.7f), p.readout_x, p.y0 + 2, 9);
  }
}

void paint_depth(const Frame& f, const Pane& p) {
  const auto& g = f.g;
  const auto& c = f.env.colours;
  const std::size_t first = f.in.first_index;
  double dmax = 1e-9;
  for (std::size_t i = 0; i < f.in.bars.size() && first + i < f.in.depth.size(); ++i) {
    const auto& e = f.in.depth[first + i];
    if (e.present) dmax = std::max(dmax, e.bid_notional + e.ask_notional);
  }
  for (std::size_t i = 0; i < f.in.bars.size(); ++i) {
    const DepthBar e = first + i < f.in.depth.size() ? f.in.depth[first + i] : DepthBar{};
    const float x = g.bar_left(i, f.in.bar_frac), w = std::max(g.spacing, 1.f);
    if (!e.present) {
      f.sink.rect({x, p.ct, w, p.ch}, at(c.muted, 0.1f));
      continue;
    }
    const float hb = std::max(static_cast<float>(e.bid_notional / dmax) * p.ch, 0.5f);
    const float ha = static_cast<float>(e.ask_notional / dmax) * p.ch;
    f.sink.rect({x, p.cb - hb, w, hb}, at(c.up, 0.55f));
    if (ha > 0) f.sink.rect({x, p.cb - hb - ha, w, ha}, at(c.down, 0.55f));
  }
  const auto rb = readout_bar(f, f.in.depth.size());
  if (rb && f.in.depth[*rb].present) {
    const auto& e = f.in.depth[*rb];
    const std::string a = "买 " + yi_wan(e.bid_notional) + " / 卖 " + yi_wan(e.ask_notional);
    paint_label(f.sink, a, at(c.muted, 0.85f), p.readout_x, p.y0 + 2, 9);
    const float x = p.readout_x + text_width_estimate(a, WidthScale::Small) + 6;
    const double sum = e.bid_notional + e.ask_notional;
    if (sum > 0) {
      const double imb = (e.bid_notional - e.ask_notional) / sum * 100;
      paint_label(f.sink, signed_shortest(imb) + "%", imb >= 0 ? c.up : c.down, x, p.y0 + 2, 9);
    } else {
      paint_label(f.sink, "—", c.muted, x, p.y0 + 2, 9);
    }
  } else {
    paint_label(f.sink, "没在听（HL 无历史盘口接口）", at(c.muted, 0.7f), p.readout_x, p.y0 + 2, 9);
  }
}

std::string pane_title(const Frame& f, SubPaneKind kind) {
  switch (kind) {
    case SubPaneKind::Volume: return f.env.text ? f.env.text("kline_vol") : std::string("kline_vol");
    case SubPaneKind::Macd: return "MACD(12,26,9)";
    case SubPaneKind::Rsi: return "RSI(14)";
    case SubPaneKind::Cvd: return std::string(f.in.cvd_title);
    case SubPaneKind::Oi: return std::string(f.in.oi_title);
    case SubPaneKind::Pulse: return std::string(f.in.pulse_title);
    case SubPaneKind::Depth: return std::string(f.in.depth_title);
  }
  return {};
}

}  // namespace

void paint_sub_panes(const Frame& f) {
  const auto& g = f.g;
  const auto& c = f.env.colours;
  const std::size_t count = std::min(f.in.panes.size(), g.layout.panes.size());
  for (std::size_t k = 0; k < count; ++k) {
    const auto& rect = g.layout.panes[k];
    const float y0 = g.oy + static_cast<float>(rect.top);
    const std::string title = pane_title(f, rect.kind);
    paint_label(f.sink, rect.expanded ? "▾" : "▸", at(c.muted, 0.7f), g.plot_left + 2, y0 + 1, 12);
    paint_label(f.sink, title, at(c.muted, rect.expanded ? 0.8f : 0.5f), g.plot_left + 14, y0 + 2, 9);
    if (!rect.expanded) continue;
    Pane p;
    p.y0 = y0;
    p.ct = g.oy + static_cast<float>(rect.plot_top);
    p.cb = g.oy + static_cast<float>(rect.plot_bottom);
    p.ch = std::max(p.cb - p.ct, 1.f);
    p.rows = std::max(saturating::cast<std::uint32_t>(std::floor(p.ch / 18)), 2u);
    p.readout_x = g.plot_left + 14 + text_width_estimate(title, WidthScale::Small) + 12;
    for (std::uint32_t i = 1; i < p.rows; ++i)
      f.sink.rect({g.plot_left, p.ct + static_cast<float>(i) * p.ch / static_cast<float>(p.rows) - 0.5f, g.plot_w, 1},
                  at(c.line, 0.1f));
    switch (rect.kind) {
      case SubPaneKind::Volume: paint_volume(f, p); break;
      case SubPaneKind::Pulse: paint_pulse(f, p); break;
      case SubPaneKind::Depth: paint_depth(f, p); break;
      default: break;  // MACD, RSI, CVD and OI content is not painted yet
    }
  }
}

}  // namespace quillmarch::kline_render
