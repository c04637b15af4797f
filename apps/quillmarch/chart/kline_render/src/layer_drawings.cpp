// The user's drawings, then the shape being placed, clipped to the main plot.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <saturating/saturating.hpp>

#include "layers.hpp"

namespace quillmarch::kline_render {
namespace {

namespace scr = kline_draw::screen;
using kline_draw::Point;

constexpr Colour kDrawColours[4] = {{0.541667f, 0.72f, 0.58f, 1},
                                    {0.777778f, 0.60f, 0.68f, 1},
                                    {0.083333f, 0.85f, 0.60f, 1},
                                    {0.416667f, 0.45f, 0.62f, 1}};

// Decimals follow the magnitude, ignoring the sign: 12345.678 becomes "12345.7", 0.05 becomes
// "0.05000" and 0 becomes "0.000000".
std::string price_text(double p) {
  const double a = std::fabs(p);
  const int dp = a >= 10000 ? 1 : a >= 100 ? 2 : a >= 1 ? 3 : a >= 0.01 ? 5 : 6;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", dp, p);
  return buf;
}

// What painting one shape needs. Points and clip are canvas-relative, and ox and oy are added only
// when something goes to the sink, so adding them earlier would shift the shape twice. It holds
// the frame by reference and must not outlive the paint call.
struct Ctx {
  const Frame& f;
  Colour c;
  float w;
  bool selected;
  bool draft;
  ClipRect clip;  // canvas-relative plot
  float ox, oy;
  float mt, mh, pw;

  void seg(Point a, Point b, Colour col, float width) const {
    paint_clipped_seg(f.sink, clip, col, a.x, a.y, b.x, b.y, ox, oy, width);
  }
  void seg(Point a, Point b) const { seg(a, b, c, w); }
  void handle(Point p, Colour col) const {
    if (selected) f.sink.rect({p.x - 3.5f + ox, p.y - 3.5f + oy, 7, 7}, col);
  }
  void handle(Point p) const { handle(p, c); }
  bool inside(Point p) const {
    return p.x >= clip.min_x && p.x <= clip.max_x && p.y >= clip.min_y && p.y <= clip.max_y;
  }
  // The rectangle of a and b within the plot, or none.
  std::optional<RectF> clipped(Point a, Point b) const {
    // The corners may come in either order. With clip.min_x at 53, x values of 100 and 20 give l =
    // 53 and r = 100, a width of 47.
    const float l = std::max(std::min(a.x, b.x), clip.min_x), r = std::min(std::max(a.x, b.x), clip.max_x);
    const float t = std::max(std::min(a.y, b.y), clip.min_y), btm = std::min(std::max(a.y, b.y), clip.max_y);
    // A rectangle that is flat, or wholly outside the plot, has no area to fill and gives none.
    if (!(r > l && btm > t)) return std::nullopt;
    return RectF{l, t, r - l, btm - t};
  }
  // Works from the unclipped corners, one segment at a time, so a shape running past the plot does
  // not gain a false edge along the plot's border, as outlining the result of clipped() would.
  void edges(Point a, Point b, Colour col, float width) const {
    seg({a.x, a.y}, {b.x, a.y}, col, width);
    seg({b.x, a.y}, {b.x, b.y}, col, width);
    seg({b.x, b.y}, {a.x, b.y}, col, width);
    seg({a.x, b.y}, {a.x, a.y}, col, width);
  }
};

// Picks the drawing code by the variant's alternative at compile time. The chain has no final
// else, so an alternative without a branch compiles and draws nothing. A return inside the visitor
// ends just this shape.
void paint_shape(const Ctx& k, const kline_draw::ScreenShape& shape) {
  const auto& f = k.f;
  const auto& g = f.g;
  const auto& col = f.env.colours;
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, scr::HLine>) {
          // The line goes straight to the sink as a rectangle, not through seg, so the plot bounds
          // are tested here.
          if (s.y < k.mt || s.y > k.mt + k.mh) return;
          f.sink.rect({s.x0 + k.ox, s.y - 0.5f + k.oy, s.x1 - s.x0, 1}, k.c);
          if (k.selected) {
            // Reads the price back from the y position: k.mt gives top_price, and k.mt + k.mh
            // gives top_price less the span.
            const std::string t = price_text(g.top_price - (s.y - k.mt) / k.mh * g.span);
            const float pw = text_width_estimate(t, WidthScale::Medium) + 8;
            f.sink.rect({s.x1 - pw + k.ox, s.y - 8 + k.oy, pw, 16}, k.c, 3);
            paint_label_centered(f.sink, t, col.app_bg, s.x1 - pw + 4 + k.ox, s.y - 6 + k.oy, pw - 8, 10);
          }
        } else if constexpr (std::is_same_v<T, scr::VLine>) {
          if (s.x < k.clip.min_x || s.x > k.clip.max_x) return;
          f.sink.rect({s.x - 0.5f + k.ox, s.y0 + k.oy, 1, s.y1 - s.y0}, k.c);
          if (k.selected) {
            // Inverts the time axis. The 0.5 is taken off because a bar's centre, half a slot in,
            // stands for its open time: with spacing 8 and bar_frac 0, x = 137 gives 10.5 - 0.5 =
            // 10 intervals after the first bar. The clamp must match the one in paint_drawings, or
            // label and line would disagree.
            const double bars = (s.x - 53.0) / g.spacing + std::clamp(f.in.bar_frac, 0.f, 0.999999f) - 0.5;
            // A line placed so far left that its time would be negative is labelled as time 0.
            const std::int64_t t = std::max<std::int64_t>(
                saturating::cast<std::int64_t>(std::round(bars * static_cast<double>(g.interval_ms))) +
                    f.in.bars.front().open_time_ms,
                0);
            const std::string text = utc8_stamp(t);
            const float pw = text_width_estimate(text, WidthScale::Medium) + 8;
            f.sink.rect({s.x - pw / 2 + k.ox, s.y0 + k.oy, pw, 16}, k.c, 3);
            paint_label_centered(f.sink, text, col.app_bg, s.x - pw / 2 + 4 + k.ox, s.y0 + 2 + k.oy, pw - 8, 10);
          }
        } else if constexpr (std::is_same_v<T, scr::Trend>) {
          k.seg(s.a, s.b);
          k.handle(s.a);
          k.handle(s.b);
        } else if constexpr (std::is_same_v<T, scr::Ray>) {
          // The line runs to s.end, but the second handle sits on s.b.
          k.seg(s.a, s.end);
          k.handle(s.a);
          k.handle(s.b);
        } else if constexpr (std::is_same_v<T, scr::Arrow>) {
          k.seg(s.a, s.b);
          // The barbs are separate segments, so without this test a tip just outside the plot
          // could leave stray pieces of its head inside.
          if (s.has_head && k.inside(s.b)) {
            k.seg(s.barb1, s.b);
            k.seg(s.barb2, s.b);
          }
          k.handle(s.a);
          k.handle(s.b);
        } else if constexpr (std::is_same_v<T, scr::Rect>) {
          if (const auto r = k.clipped(s.a, s.b)) f.sink.rect({r->x + k.ox, r->y + k.oy, r->w, r->h}, at(k.c, 0.08f));
          k.edges(s.a, s.b, k.c, k.w);
          k.handle(s.a);
          k.handle(s.b);
        } else if constexpr (std::is_same_v<T, scr::Measure>) {
          // Measure ignores the shape's own colour and takes the up or down colour; a change of
          // zero counts as up.
          const Colour m = at(s.change >= 0 ? col.up : col.down, k.draft ? 0.6f : 1.f);
          const auto r = k.clipped(s.a, s.b);
          if (r) f.sink.rect({r->x + k.ox, r->y + k.oy, r->w, r->h}, at(m, 0.1f));
          k.edges(s.a, s.b, at(m, 0.75f), 1);
          k.seg(s.a, s.b, m, k.w);
          const float dx = s.b.x - s.a.x, dy = s.b.y - s.a.y, len = std::hypot(dx, dy);
          // Coinciding ends have no direction, and dividing by their zero length would give NaN
          // barbs.
          if (len > 1.1920929e-7f && k.inside(s.b)) {
            const float ux = dx / len, uy = dy / len;
            const float cs = std::cos(25.f * static_cast<float>(M_PI) / 180),
                        sn = std::sin(25.f * static_cast<float>(M_PI) / 180);
            // The shaft's direction turned by 25 degrees, and in the next line by -25, then
            // followed 10 back from the tip. For a shaft pointing right the barbs start about 9.06
            // left of the tip and 4.23 above and below it.
            k.seg({s.b.x - 10 * (ux * cs - uy * sn), s.b.y - 10 * (uy * cs + ux * sn)}, s.b, m, k.w);
            k.seg({s.b.x - 10 * (ux * cs + uy * sn), s.b.y - 10 * (uy * cs - ux * sn)}, s.b, m, k.w);
          }
          // The label box is 26 tall and keeps 2 clear at top and bottom, so it needs a plot of at
          // least 30.
          if (k.mh > 30) {
            // The sign is written apart from the absolute value so that rises also carry one; zero
            // becomes "+0.000000".
            const std::string change = (s.change < 0 ? "-" : "+") + price_text(std::fabs(s.change));
            const auto lines = kline_draw::measure_labels(s, change);
            const float bw = std::max(text_width_estimate(lines[0], WidthScale::Medium),
                                      text_width_estimate(lines[1], WidthScale::Medium)) +
                             10;
            const float cx = (s.a.x + s.b.x) / 2;
            // The upper limit is raised to at least 53 because std::clamp needs ordered limits. A
            // box wider than the plot then starts at its left edge.
            const float x = std::clamp(cx - bw / 2, 53.f, std::max(53 + k.pw - bw, 53.f));
            const float top = r ? r->y : std::min(s.a.y, s.b.y);
            const float bottom = r ? r->y + r->h : std::max(s.a.y, s.b.y);
            // y grows downwards, so the box goes below when b is the lower end and above
            // otherwise. The 30 is the box's 26 plus a gap of 4. The clamp that follows may push
            // it back over the rectangle.
            float y = s.b.y > s.a.y ? bottom + 6 : top - 30;
            y = std::clamp(y, k.mt + 2, std::max(k.mt + k.mh - 28, k.mt + 2));
            f.sink.rect({x + k.ox, y + k.oy, bw, 26}, at(col.panel_bg, 0.85f));
            paint_label_centered(f.sink, lines[0], m, x + k.ox, y + 1 + k.oy, bw, 10);
            paint_label_centered(f.sink, lines[1], col.muted, x + k.ox, y + 13 + k.oy, bw, 10);
          }
          k.handle(s.a, m);
          k.handle(s.b, m);
        } else if constexpr (std::is_same_v<T, scr::Fib>) {
          k.seg(s.a, s.b, at(k.c, 0.5f), 1);
          for (const auto& lv : s.levels) {
            // Levels are skipped singly, so those still in view are drawn when others have left
            // the plot.
            if (lv.y < k.mt || lv.y > k.mt + k.mh) continue;
            if (lv.ratio == 0 || lv.ratio == 1) {
              f.sink.rect({s.left + k.ox, lv.y - 0.5f + k.oy, s.right - s.left, 1}, k.c);
            } else {
              // Dashes of 4 with gaps of 4, the last cut at the right end: from 53 to 63 there is
              // one of 4 at 53 and one of 2 at 61.
              for (float x = s.left; x < s.right; x += 8)
                f.sink.rect({x + k.ox, lv.y - 0.5f + k.oy, std::min(4.f, s.right - x), 1}, at(k.c, 0.8f));
            }
            const double price = g.top_price - (lv.y - k.mt) / k.mh * g.span;
            char buf[96];
            std::snprintf(buf, sizeof buf, "%.3f  %s", lv.ratio, price_text(price).c_str());
            paint_label_centered(f.sink, buf, k.c, s.left + 4 + k.ox, lv.y - 12 + k.oy,
                                 text_width_estimate(buf, WidthScale::Small) + 4, 9);
          }
          k.handle(s.a);
          k.handle(s.b);
        } else if constexpr (std::is_same_v<T, scr::Channel>) {
          k.seg(s.a, s.b);
          k.seg(s.a2, s.b2);
          k.seg(s.a, s.a2, at(k.c, 0.35f), 1);
          k.seg(s.b, s.b2, at(k.c, 0.35f), 1);
          k.handle(s.a);
          k.handle(s.b);
          k.handle(s.mid);
        } else if constexpr (std::is_same_v<T, scr::Text>) {
          // Text is dropped only when its box lies wholly outside the plot; if it overlaps at all,
          // the full string is painted.
          if (s.bottom < k.mt || s.top > k.mt + k.mh || s.right < 53 || s.left > 53 + k.pw) return;
          if (k.selected)
            f.sink.rect({s.left + k.ox, s.top + k.oy, s.right - s.left, s.bottom - s.top}, at(k.c, 0.18f), 3);
          paint_label(f.sink, s.text, k.c, s.left + 2 + k.ox, s.top + 2 + k.oy, 11);
        } else if constexpr (std::is_same_v<T, scr::Path>) {
          // Starting at 1 means a path of no points or one draws nothing. Paths have no handles,
          // so selection shows only in the thicker line.
          for (std::size_t i = 1; i < s.pts.size(); ++i) k.seg(s.pts[i - 1], s.pts[i]);
        }
      },
      shape);
}

}  // namespace

void paint_drawings(const Frame& f) {
  if (!f.in.drawings) return;
  const auto& g = f.g;
  // The shapes are projected with the plot's left edge at 53 and its top at 6. The clip, the Ctx
  // and the literal 53s in paint_shape rely on the same origin, so change them together.
  const kline_draw::TimeAxis time{f.in.bars.front().open_time_ms, g.interval_ms,
                                  std::clamp(f.in.bar_frac, 0.f, 0.999999f), 53, g.spacing};
  const kline_draw::PriceAxis price{g.top_price, g.span, 6, g.main_h};
  const ClipRect clip{53, 6, 53 + g.plot_w, 6 + g.main_h};
  const auto paint = [&](const kline_draw::Shape& shape, Colour c, float w, bool selected, bool draft) {
    const Ctx k{f, c, w, selected, draft, clip, g.ox, g.oy, 6, g.main_h, g.plot_w};
    paint_shape(k, kline_draw::project(shape, time, price, 53, 53 + g.plot_w));
  };
  // Later items cover earlier ones, and the draft is painted after them all. Selection is matched
  // by id, not by position.
  for (const auto& d : f.in.drawings->items) {
    const bool sel = f.in.drawings->selected && *f.in.drawings->selected == d.id;
    // The modulo wraps larger colour numbers: 5 takes the second colour.
    paint(d.shape, kDrawColours[d.color % 4], sel ? 2.0f : 1.4f, sel, false);
  }
  if (f.in.drawings->draft) paint(*f.in.drawings->draft, at(kDrawColours[0], 0.55f), 1.4f, false, true);
}

}  // namespace quillmarch::kline_render
