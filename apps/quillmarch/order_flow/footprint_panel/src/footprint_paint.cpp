#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <unordered_map>
#include <vector>

#include <quillmarch/footprint_panel.hpp>
#include <quillmarch/kline_render.hpp>
#include <saturating/saturating.hpp>

namespace quillmarch::footprint_panel {

namespace kr = kline_render;
using footprint_layout::BarSnap;
using footprint_layout::Coverage;
using footprint_layout::Imbalance;

namespace {

constexpr float kAxisW = 64, kAxisH = 22, kText = 10;
// Large-trade squares drawn at one price in one bar, the most recent ones: enough for the
// pixels to settle where the same square is drawn over and over.
constexpr std::size_t kSquaresPerPrice = 128;

std::string fixed(double v, int decimals, const char* suffix = "") {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%.*f%s", decimals, v, suffix);
  return n < 0 ? std::string() : std::string(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

std::string time_label(std::int64_t open_ms, Timeframe timeframe, const PaintContext& ctx) {
  const auto offset = ctx.utc_offset_s ? ctx.utc_offset_s(open_ms) : std::optional<std::int64_t>(0);
  if (!offset) return {};
  const std::int64_t secs = open_ms / 1000 - (open_ms % 1000 < 0 ? 1 : 0) + *offset;
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!gmtime_r(&tt, &tm)) return {};
  char buf[16];
  const std::size_t n = std::strftime(buf, sizeof buf, timeframe == Timeframe::D1 ? "%m/%d" : "%H:%M", &tm);
  return std::string(buf, n);
}

// Tall hatched fills are cut at whole multiples of kBand rows: a raster device hands a fill of
// many rows to worker threads, and for thin columns the hand-over costs far more than the
// fill. The cuts fall on pixel edges, so the pixels are those of one fill. (The sink cuts tall
// plain rectangles itself where it needs to.)
constexpr float kBand = 16;

template <class Fill>
void in_bands(kr::RectF r, Fill&& fill) {
  if (!(r.h > kBand)) {
    fill(r);
    return;
  }
  const float end = r.y + r.h;
  float y = r.y;
  while (y < end) {
    const float cut = std::min((std::floor(y / kBand) + 1) * kBand, end);
    fill(kr::RectF{r.x, y, r.w, cut - y});
    y = cut;
  }
}

}  // namespace

std::optional<std::int64_t> local_utc_offset_s(std::int64_t ms) {
  const std::time_t tt = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) return std::nullopt;
  return tm.tm_gmtoff;
}

std::string fmt_volume(double v) {
  const double a = std::abs(v);
  if (a >= 1000) return fixed(v / 1000, 1, "k");
  if (a >= 1) return fixed(v, 2);
  return fixed(v, 4);
}

std::string fmt_price(double p) {
  const double a = std::abs(p);
  const int d = a >= 10000 ? 1 : a >= 100 ? 2 : a >= 1 ? 3 : a >= 0.01 ? 5 : 6;
  return fixed(p, d);
}

std::string delta_label(const BarSnap& bar) {
  if (!(bar.sell_volume + bar.buy_volume > 0)) return {};
  std::string s = bar.coverage == Coverage::Partial ? "◐" : "";
  s += "Δ" + fmt_volume(bar.buy_volume - bar.sell_volume);
  if (!bar.finalized) s += "+";
  return s;
}

void paint_footprint(kr::PaintSink& sink, const PaintContext& ctx, const ViewSnap& snap, Timeframe timeframe, Bounds b,
                     std::optional<std::pair<float, float>> hover, std::pair<double, double> range) {
  const kr::SkinColours& c = *ctx.colours;
  const float ox = b.x, oy = b.y;
  const float plot_w = std::max(b.w - kAxisW, 1.f), plot_h = std::max(b.h - kAxisH, 1.f);
  const float right = ox + plot_w, bottom = oy + plot_h;
  const std::size_t n = snap.bars.size();
  const float col_w = plot_w / static_cast<float>(std::max<std::size_t>(n, 1));
  const double y_min = range.first, y_max = range.second;
  const double span = std::max(y_max - y_min, 1e-12);
  const auto y_of = [&](double p) { return static_cast<float>(oy + plot_h * (y_max - p) / span); };
  const float row_h = std::max(static_cast<float>(snap.tick / span * plot_h), 2.f);
  const float half_w = std::max((col_w - 6) / 2 - 1, 1.f);
  const float tick_w = std::min(std::max(col_w / 4, 3.f), 12.f);
  const double maxlvl = std::max(snap.max_level_total, 1e-12);

  // 1. Columns.
  std::vector<unsigned char> keep;
  std::unordered_map<double, std::size_t> seen;
  for (std::size_t i = 0; i < n; ++i) {
    const BarSnap& bar = snap.bars[i];
    const float xl = ox + static_cast<float>(i) * col_w, cx = xl + col_w / 2;
    // Coverage: one hatched rectangle per run of columns with the same look (the pattern's
    // phase is the device's, so this equals one rectangle per column, at a fraction of the
    // cost of many tall fills).
    if (bar.coverage != Coverage::Complete && (i == 0 || snap.bars[i - 1].coverage != bar.coverage)) {
      std::size_t j = i + 1;
      while (j < n && snap.bars[j].coverage == bar.coverage) ++j;
      const kr::RectF run{xl, oy, col_w * static_cast<float>(j - i), plot_h};
      const bool partial = bar.coverage == Coverage::Partial;
      in_bands(run,
               [&](kr::RectF b) { sink.hatch(b, kr::at(c.muted, partial ? 0.07f : 0.16f), 1, partial ? 11.f : 7.f); });
    }
    if (bar.value_area) {
      const float top = std::max(y_of(bar.value_area->second) - row_h / 2, oy);
      const float bot = std::min(y_of(bar.value_area->first) + row_h / 2, bottom);
      if (bot > top) sink.rect({xl, top, col_w, bot - top}, kr::at(c.gold, 0.07f));
    }
    for (const auto& row : bar.rows) {
      const float top = y_of(row.price) - row_h / 2;
      if (top > bottom || top + row_h < oy) continue;
      const float y0 = std::max(top, oy);
      const float h = std::max(std::min(top + row_h, bottom) - y0, 0.f);
      if (row.imbalance == Imbalance::Buy) sink.rect({xl, y0, col_w, h}, kr::at(c.up, 0.18f));
      if (row.imbalance == Imbalance::Sell) sink.rect({xl, y0, col_w, h}, kr::at(c.down, 0.18f));
      const float bh = std::max(h - 1, 1.f);
      const float ws = std::min(static_cast<float>(half_w * row.sell / maxlvl), half_w);
      if (ws >= 0.5f) sink.rect({cx - 3 - ws, y0, ws, bh}, kr::at(c.down, 0.75f));
      const float wb = std::min(static_cast<float>(half_w * row.buy / maxlvl), half_w);
      if (wb >= 0.5f) sink.rect({cx + 3, y0, wb, bh}, kr::at(c.up, 0.75f));
      if (row.is_poc) {
        sink.rect({xl, y0 - 0.5f, col_w, 1}, c.gold);
        sink.rect({xl, y0 + h - 0.5f, col_w, 1}, c.gold);
        const float vy = std::min(y0, y0 + h), vh = std::max(h, 1.f);
        sink.rect({xl - 0.5f, vy, 1, vh}, c.gold);
        sink.rect({xl + col_w - 0.5f, vy, 1, vh}, c.gold);
      }
    }
    if (bar.open != 0 || bar.high != 0 || bar.low != 0 || bar.close != 0) {
      const kr::Colour ink = kr::at(c.text, 0.85f);
      const float yh = std::clamp(y_of(bar.high), oy, bottom), yl = std::clamp(y_of(bar.low), oy, bottom);
      sink.rect({cx - 0.5f, std::min(yh, yl), 1, std::max(std::abs(yl - yh), 1.f)}, ink);
      const float yo = y_of(bar.open), yc = y_of(bar.close);
      if (oy <= yo && yo < bottom) sink.rect({cx - tick_w, yo - 1, tick_w, 2}, ink);
      if (oy <= yc && yc < bottom) sink.rect({cx, yc - 1, tick_w, 2}, ink);
    }
    // A busy live bar holds thousands of large trades at a few dozen prices. Squares drawn over
    // the same spot again and again stop changing its pixels after some dozens (the fill is
    // opaque, the border nearly so; a faint antialiased edge takes longest), so only the most
    // recent ones at each price are drawn, in their order.
    const auto& trades = bar.large_trades;
    keep.assign(trades.size(), 1);
    if (trades.size() > kSquaresPerPrice) {
      seen.clear();
      for (std::size_t k = trades.size(); k-- > 0;)
        if (++seen[trades[k].first] > kSquaresPerPrice) keep[k] = 0;
    }
    for (std::size_t k = 0; k < trades.size(); ++k) {
      if (!keep[k]) continue;
      const auto& [px, is_buy] = trades[k];
      const float y = y_of(px);
      if (!(oy <= y && y < bottom)) continue;
      const kr::RectF sq{cx - 3, y - 3, 6, 6};
      // The border first, the fill inside it.
      sink.rect(sq, kr::at(c.text, 0.9f));
      sink.rect({sq.x + 1, sq.y + 1, 4, 4}, is_buy ? c.up : c.down);
    }
  }

  // 2. Runs of unobserved bars get one text.
  for (std::size_t i = 0; i < n;) {
    if (snap.bars[i].coverage != Coverage::Unobserved) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && snap.bars[j].coverage == Coverage::Unobserved) ++j;
    kr::paint_label_centered(sink, ctx.text("fp_unobserved"), c.muted, ox + col_w * static_cast<float>(i),
                             oy + plot_h / 2 - 10, col_w * static_cast<float>(j - i), kText);
    i = j;
  }

  // 3. Delta labels.
  for (std::size_t i = 0; i < n; ++i) {
    const BarSnap& bar = snap.bars[i];
    const std::string label = delta_label(bar);
    if (label.empty()) continue;
    const double delta = bar.buy_volume - bar.sell_volume;
    const kr::Colour col = bar.coverage == Coverage::Partial ? c.muted : delta >= 0 ? c.up : c.down;
    kr::paint_label_centered(sink, label, col, ox + static_cast<float>(i) * col_w, oy + 3, col_w, kText);
  }

  // 4. Frame.
  sink.rect({ox, bottom - 0.5f, plot_w, 1}, c.line);
  sink.rect({right - 0.5f, oy, 1, plot_h}, c.line);

  // 5. Price axis.
  for (int k = 0; k <= 6; ++k) {
    const double price = y_max - span * k / 6;
    // The top label would start above the canvas and lose its upper half: it is kept inside.
    const float y = std::max(oy + plot_h * static_cast<float>(k) / 6 - 5, oy);
    kr::paint_label(sink, fmt_price(price), c.muted, right + 6, y, kText);
  }

  // 6. Time axis.
  for (std::size_t i = 0; i < n; ++i) {
    const std::string label = time_label(snap.bars[i].open_ms, timeframe, ctx);
    if (!label.empty())
      kr::paint_label_centered(sink, label, c.muted, ox + static_cast<float>(i) * col_w, bottom + 5, col_w, kText);
  }

  // 7. Crosshair and price tag.
  if (!hover) return;
  const auto [px, py] = *hover;
  if (!(px >= ox && px <= right && py >= oy && py <= bottom)) return;
  const kr::Colour cross{0.583333f, 0.7f, 0.55f, 0.5f};
  sink.rect({ox, py - 0.5f, plot_w, 1}, cross);
  sink.rect({px - 0.5f, oy, 1, plot_h}, cross);
  // The tag takes the skin's background tone so the text colour (light on dark skins, dark on
  // light ones) stays readable in every skin.
  sink.rect({right + 2, py - 8, 60, 16}, kr::at(c.panel_bg, 0.9f), 3);
  kr::paint_label(sink, fmt_price(y_max - span * (py - oy) / plot_h), c.text, right + 6, py - 5, kText);

  // 8. Tooltip of the nearest row.
  if (n == 0) return;
  const std::size_t bi = std::min(saturating::cast<std::size_t>(std::floor((px - ox) / col_w)), n - 1);
  const BarSnap& bar = snap.bars[bi];
  const footprint_layout::LevelSnap* best = nullptr;
  float best_d = 0;
  for (const auto& row : bar.rows) {
    const float d = std::abs(y_of(row.price) - py);
    if (!best || d < best_d) {
      best = &row;
      best_d = d;
    }
  }
  if (!best || best_d > 2 * std::max(row_h, 8.f)) return;
  std::vector<std::string> lines{fmt_price(best->price), fmt_volume(best->sell) + " × " + fmt_volume(best->buy),
                                 "Δ " + fmt_volume(best->buy - best->sell)};
  if (best->is_poc) lines.emplace_back("POC");
  if (best->imbalance == Imbalance::Buy) lines.emplace_back("IMB ▲");
  if (best->imbalance == Imbalance::Sell) lines.emplace_back("IMB ▼");
  const float tw = 108, th = 14 * static_cast<float>(lines.size()) + 8;
  const float tx = px + 120 > right ? px - 120 : px + 12;
  const float ty = py + th > bottom ? py - th : py;
  sink.rect({tx, ty, tw, th}, c.line, 3);
  sink.rect({tx + 1, ty + 1, tw - 2, th - 2}, kr::at(c.panel_bg, 0.92f), 2);
  for (std::size_t k = 0; k < lines.size(); ++k)
    kr::paint_label(sink, lines[k], k == 0 ? c.text : c.muted, tx + 6, ty + 4 + 14 * static_cast<float>(k), kText);
}

}  // namespace quillmarch::footprint_panel
