// Projection of shapes onto the screen, hit testing and the measuring box's labels. All
// pixel values are 32-bit floats, computed in the order the chart's painter relies on.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include <quillmarch/kline_draw.hpp>
#include <unicode_text/unicode_text.hpp>

#include "arith.hpp"

namespace quillmarch::kline_draw {

namespace {

// Pixels, inclusive: a pointer exactly 6 away from a line still hits it. The same value widens the
// ends of level lines and the text box in hit.
constexpr float kLineTolerance = 6;
// Half the side of a square grab area, so a handle covers 16 by 16 pixels around its point.
constexpr float kHandleHalf = 8;
// Compared with a plain length for arrow heads but with a squared length in dist_point_seg, so
// changing it moves the two limits differently.
constexpr float kTinyLength = 1.1920929e-7f;  // 2^-23
constexpr float kCos25 = 0.9063078f;
constexpr float kSin25 = 0.4226183f;
constexpr float kBarbLength = 10;

// Merges lambdas into one visitor. The visitors in this file have no catch-all lambda, so a new
// shape kind fails to compile until project and hit both handle it.
template <class... F>
struct GeometryOverloaded : F... {
  using F::operator()...;
};

Point pt(const TimeAxis& t, const PriceAxis& p, const Anchor& a) { return {x_of(t, a.time_ms), y_of(p, a.price)}; }

bool on_handle(Point p, Point h) { return std::fabs(p.x - h.x) <= kHandleHalf && std::fabs(p.y - h.y) <= kHandleHalf; }

bool near_seg(Point p, Point s, Point e) { return dist_point_seg(p, s, e) <= kLineTolerance; }

// A is tested first, so where the two squares overlap the pointer takes A.
std::optional<Handle> ends(Point p, Point a, Point b) {
  if (on_handle(p, a)) return Handle::A;
  if (on_handle(p, b)) return Handle::B;
  return std::nullopt;
}

// Extends the line from a through b to the first plot edge it meets, as a + t * (b - a), where t =
// 1 is b itself. With a = (10, 50), b = (20, 50) and plot_right = 110, tx is 10, ty is infinite
// and the end lands at (110, 50).
screen::Ray project_ray(Point a, Point b, float plot_left, float plot_right, float top, float bottom) {
  const float dx = b.x - a.x;
  const float dy = b.y - a.y;
  if (dx == 0 && dy == 0) return {a, b, b};
  constexpr float inf = std::numeric_limits<float>::infinity();
  // The sign of each step picks the edge ahead; y grows downwards, so a positive dy heads for the
  // bottom. An axis without movement gives infinity and leaves the choice to the other one.
  const float tx = dx > 0 ? (plot_right - a.x) / dx : dx < 0 ? (plot_left - a.x) / dx : inf;
  const float ty = dy > 0 ? (bottom - a.y) / dy : dy < 0 ? (top - a.y) / dy : inf;
  float t = std::fmin(tx, ty);
  // A t below 1 means the edge comes before b, as when b lies outside the plot. The ray is then
  // kept as far as b rather than cut short; the negated test sends NaN the same way.
  if (!(std::isfinite(t) && t >= 1)) t = 1;
  return {a, b, {a.x + t * dx, a.y + t * dy}};
}

screen::Measure project_measure(const Measure& m, const TimeAxis& ta, const PriceAxis& pa) {
  screen::Measure out;
  out.change = m.b.price - m.a.price;
  // A percentage needs a positive, finite base price. Otherwise percent stays unset and
  // measure_labels prints a dash. From 200 to 210 the change is 10 and the percentage 5.
  if (m.a.price > 0 && std::isfinite(m.a.price) && std::isfinite(out.change))
    out.percent = out.change / m.a.price * 100;
  // Times come from the file and may lie at opposite ends of the 64-bit range, so the difference
  // saturates instead of overflowing. It is negative when b is earlier than a.
  out.duration_ms = detail::sub_saturating(m.b.time_ms, m.a.time_ms);
  // An interval below 1 counts as zero bars, which also keeps zero out of the division. For 150000
  // ms at 60000 ms per bar, 2.5 rounds away from zero to 3.
  out.bars =
      ta.interval_ms < 1
          ? 0
          : detail::round_to_i64(detail::diff_f64(m.b.time_ms, m.a.time_ms) / static_cast<double>(ta.interval_ms));
  out.a = pt(ta, pa, m.a);
  out.b = pt(ta, pa, m.b);
  return out;
}

// Estimates the text's box from its code points, without measuring a font, so that hit has an area
// to test. The loop moves on by the number of bytes decode_utf8 returns.
screen::Text project_text(const Text& s, const TimeAxis& ta, const PriceAxis& pa) {
  screen::Text out;
  out.text = s.text;
  out.anchor = pt(ta, pa, s.a);
  float sum = 0;
  for (std::size_t i = 0; i < s.text.size();) {
    char32_t cp = 0;
    i += unicode_text::decode_utf8(s.text, i, cp);
    sum += cp < 128 ? 6.05f : 11.0f;
  }
  // Two ASCII characters and one wider one sum to 23.1, which gives a width of about 29.4.
  const float w = 4 + 1.1f * sum;
  out.left = out.anchor.x;
  out.top = out.anchor.y - 8;
  out.right = out.anchor.x + w;
  out.bottom = out.anchor.y + 8;
  return out;
}

// "{}s", "{}m", "{}h", "{}h {}m", "{}d" or "{}d {}h"; units below the shown ones are dropped.
std::string duration_text(std::uint64_t d) {
  using std::to_string;
  // Takes an unsigned length, so callers drop the sign first. 5400000 ms is 90 minutes and gives
  // "1h 30m"; 90000000 ms gives "1d 1h".
  if (d < 60'000) return to_string(d / 1000) + "s";
  if (d < 86'400'000) {
    const std::uint64_t m = d / 60'000;
    if (m < 60) return to_string(m) + "m";
    if (m % 60 == 0) return to_string(m / 60) + "h";
    return to_string(m / 60) + "h " + to_string(m % 60) + "m";
  }
  const std::uint64_t days = d / 86'400'000;
  const std::uint64_t hours = d % 86'400'000 / 3'600'000;
  if (hours == 0) return to_string(days) + "d";
  return to_string(days) + "d " + to_string(hours) + "h";
}

// Negating in unsigned arithmetic keeps the smallest 64-bit value defined: it gives 2^63, which a
// signed negation could not hold.
std::uint64_t magnitude(std::int64_t v) {
  return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

}  // namespace

// Gives the centre of the bar's slot, hence the added half. With origin 0, no offset, left 0,
// interval 60000 and slots 8 wide, time 120000 maps to 2.5 * 8 = 20. The origin and offset are
// subtracted in double, before narrowing, because a float cannot hold millisecond times precisely.
float x_of(const TimeAxis& axis, std::int64_t t) {
  const double s = detail::diff_f64(t, axis.origin_ms) / static_cast<double>(axis.interval_ms) - axis.offset_bars;
  return axis.left + axis.slot_width * (static_cast<float>(s) + 0.5f);
}

// top_price lands on the top edge and lower prices further down. With top 0, height 400, top_price
// 110 and span 20, price 105 maps to y = 100.
float y_of(const PriceAxis& axis, double p) {
  return static_cast<float>(static_cast<double>(axis.top) +
                            static_cast<double>(axis.height) * (axis.top_price - p) / axis.span);
}

// Turns times and prices into the pixel shape that hit tests. The lambdas spell out their return
// type because std::visit needs the same one from every alternative.
ScreenShape project(const Shape& shape, const TimeAxis& ta, const PriceAxis& pa, float plot_left, float plot_right) {
  const float top = pa.top;
  const float bottom = pa.top + pa.height;
  return std::visit(GeometryOverloaded{
                        [&](const HLine& s) -> ScreenShape {
                          return screen::HLine{y_of(pa, s.price), plot_left, plot_right};
                        },
                        [&](const VLine& s) -> ScreenShape {
                          return screen::VLine{x_of(ta, s.time_ms), top, bottom};
                        },
                        [&](const Trend& s) -> ScreenShape {
                          return screen::Trend{pt(ta, pa, s.a), pt(ta, pa, s.b)};
                        },
                        [&](const Rect& s) -> ScreenShape {
                          return screen::Rect{pt(ta, pa, s.a), pt(ta, pa, s.b)};
                        },
                        [&](const Ray& s) -> ScreenShape {
                          return project_ray(pt(ta, pa, s.a), pt(ta, pa, s.b), plot_left, plot_right, top, bottom);
                        },
                        [&](const Arrow& s) -> ScreenShape {
                          screen::Arrow out;
                          out.a = pt(ta, pa, s.a);
                          out.b = pt(ta, pa, s.b);
                          const float dx = out.b.x - out.a.x;
                          const float dy = out.b.y - out.a.y;
                          const float len = std::sqrt(dx * dx + dy * dy);
                          // A shaft this short has no usable direction, and dividing by its length
                          // could give NaN; has_head is not set then.
                          if (len > kTinyLength) {
                            out.has_head = true;
                            // For a shaft pointing right and ending at (100, 50), the barbs end
                            // near (90.94, 45.77) and (90.94, 54.23).
                            const float ux = dx / len;
                            const float uy = dy / len;
                            // The unit vector turned by +25 and -25 degrees, drawn back from b.
                            out.barb1 = {out.b.x - kBarbLength * (ux * kCos25 - uy * kSin25),
                                         out.b.y - kBarbLength * (ux * kSin25 + uy * kCos25)};
                            out.barb2 = {out.b.x - kBarbLength * (ux * kCos25 + uy * kSin25),
                                         out.b.y - kBarbLength * (-ux * kSin25 + uy * kCos25)};
                          }
                          return out;
                        },
                        [&](const Measure& s) -> ScreenShape { return project_measure(s, ta, pa); },
                        [&](const Fib& s) -> ScreenShape {
                          screen::Fib out;
                          for (std::size_t i = 0; i < screen::kFibRatios.size(); ++i) {
                            const double r = screen::kFibRatios[i];
                            // Ratio 0 sits at b's price and ratio 1 at a's: from a = 100 to b =
                            // 200, ratio 0.5 is 150.
                            out.levels[i] = {r, y_of(pa, s.b.price + (s.a.price - s.b.price) * r)};
                          }
                          out.a = pt(ta, pa, s.a);
                          out.b = pt(ta, pa, s.b);
                          out.left = plot_left;
                          out.right = plot_right;
                          return out;
                        },
                        [&](const Channel& s) -> ScreenShape {
                          screen::Channel out;
                          out.a = pt(ta, pa, s.a);
                          out.b = pt(ta, pa, s.b);
                          // The offset is a price difference, so the second line keeps the x
                          // positions of a and b and shifts vertically.
                          out.a2 = {out.a.x, y_of(pa, s.a.price + s.offset)};
                          out.b2 = {out.b.x, y_of(pa, s.b.price + s.offset)};
                          // Midpoint of the second line, which hit uses as the handle for changing
                          // the offset.
                          out.mid = {(out.a.x + out.b.x) / 2, (out.a2.y + out.b2.y) / 2};
                          return out;
                        },
                        [&](const Text& s) -> ScreenShape { return project_text(s, ta, pa); },
                        [&](const Path& s) -> ScreenShape {
                          screen::Path out;
                          out.pts.reserve(s.pts.size());
                          for (const auto& p : s.pts) out.pts.push_back(pt(ta, pa, p));
                          return out;
                        },
                    },
                    static_cast<const ShapeVariant&>(shape));
}

// Projects p onto the line and clamps to the segment, so beyond an end the distance is to that
// end. For (0, 0) to (10, 0) and p = (13, 4), t is 1.3, clamped to 1, and the distance is 5.
float dist_point_seg(Point p, Point s, Point e) {
  const float dx = e.x - s.x;
  const float dy = e.y - s.y;
  const float len2 = dx * dx + dy * dy;
  // A segment of almost no length is treated as a point, which avoids dividing by zero.
  if (len2 <= kTinyLength) return std::hypot(p.x - s.x, p.y - s.y);
  float t = ((p.x - s.x) * dx + (p.y - s.y) * dy) / len2;
  t = std::clamp(t, 0.0f, 1.0f);
  return std::hypot(p.x - (s.x + t * dx), p.y - (s.y + t * dy));
}

// c0 and c1 may be any two opposite corners, since the four edges are the same whichever comes
// first. The inside does not count as a hit.
bool box_edges_hit(Point p, Point c0, Point c1) {
  const Point tl{c0.x, c0.y}, tr{c1.x, c0.y}, br{c1.x, c1.y}, bl{c0.x, c1.y};
  return near_seg(p, tl, tr) || near_seg(p, tr, br) || near_seg(p, br, bl) || near_seg(p, bl, tl);
}

// Expects p in the same pixel space as project's result. Handles are tested before bodies, because
// end points lie on the lines and would otherwise be reported as Body.
std::optional<Handle> hit(const ScreenShape& shape, Point p) {
  return std::visit(
      GeometryOverloaded{
          [&](const screen::HLine& s) -> std::optional<Handle> {
            if (s.x0 - kLineTolerance <= p.x && p.x <= s.x1 + kLineTolerance && std::fabs(p.y - s.y) <= kLineTolerance)
              return Handle::Body;
            return std::nullopt;
          },
          [&](const screen::VLine& s) -> std::optional<Handle> {
            if (s.y0 - kLineTolerance <= p.y && p.y <= s.y1 + kLineTolerance && std::fabs(p.x - s.x) <= kLineTolerance)
              return Handle::Body;
            return std::nullopt;
          },
          [&](const screen::Trend& s) -> std::optional<Handle> {
            if (auto h = ends(p, s.a, s.b)) return h;
            if (near_seg(p, s.a, s.b)) return Handle::Body;
            return std::nullopt;
          },
          [&](const screen::Ray& s) -> std::optional<Handle> {
            if (auto h = ends(p, s.a, s.b)) return h;
            // The body runs on to the projected end, while handle B stays at the point the user
            // placed.
            if (near_seg(p, s.a, s.end)) return Handle::Body;
            return std::nullopt;
          },
          [&](const screen::Arrow& s) -> std::optional<Handle> {
            if (auto h = ends(p, s.a, s.b)) return h;
            if (near_seg(p, s.a, s.b)) return Handle::Body;
            return std::nullopt;
          },
          [&](const screen::Rect& s) -> std::optional<Handle> {
            if (auto h = ends(p, s.a, s.b)) return h;
            if (box_edges_hit(p, s.a, s.b)) return Handle::Body;
            return std::nullopt;
          },
          [&](const screen::Measure& s) -> std::optional<Handle> {
            if (auto h = ends(p, s.a, s.b)) return h;
            // Unlike a rectangle, the diagonal from a to b can be grabbed too.
            if (box_edges_hit(p, s.a, s.b) || near_seg(p, s.a, s.b)) return Handle::Body;
            return std::nullopt;
          },
          [&](const screen::Fib& s) -> std::optional<Handle> {
            if (auto h = ends(p, s.a, s.b)) return h;
            // Levels span the plot, so they are hit across its width; the line between a and b is
            // not tested.
            if (s.left - kLineTolerance <= p.x && p.x <= s.right + kLineTolerance) {
              for (const auto& level : s.levels)
                if (std::fabs(p.y - level.y) <= kLineTolerance) return Handle::Body;
            }
            return std::nullopt;
          },
          [&](const screen::Channel& s) -> std::optional<Handle> {
            if (auto h = ends(p, s.a, s.b)) return h;
            // Must come before the line tests: mid lies on the second line, so the body would
            // claim it first.
            if (on_handle(p, s.mid)) return Handle::Offset;
            if (near_seg(p, s.a, s.b) || near_seg(p, s.a2, s.b2)) return Handle::Body;
            return std::nullopt;
          },
          [&](const screen::Text& s) -> std::optional<Handle> {
            // The whole box counts, inside included, and there are no end handles.
            if (s.left - kLineTolerance <= p.x && p.x <= s.right + kLineTolerance && s.top - kLineTolerance <= p.y &&
                p.y <= s.bottom + kLineTolerance)
              return Handle::Body;
            return std::nullopt;
          },
          [&](const screen::Path& s) -> std::optional<Handle> {
            // A single point has no segment for the loop below, so it is tested as one of zero
            // length. An empty path hits nothing.
            if (s.pts.size() == 1) {
              if (dist_point_seg(p, s.pts[0], s.pts[0]) <= kLineTolerance) return Handle::Body;
              return std::nullopt;
            }
            for (std::size_t i = 1; i < s.pts.size(); ++i)
              if (near_seg(p, s.pts[i - 1], s.pts[i])) return Handle::Body;
            return std::nullopt;
          },
      },
      shape);
}

// With change_text "10", 5 percent, 3 bars and 150000 ms, the lines read "10  (+5.00%)" and "3 根 ·
// 2m". Bars and duration are shown without sign, so the direction in time does not appear.
std::array<std::string, 2> measure_labels(const screen::Measure& m, std::string_view change_text) {
  std::string percent = "—";
  if (m.percent) {
    char buf[64];
    // The plus flag prints a sign for gains as well; snprintf cuts a huge value to fit the buffer.
    std::snprintf(buf, sizeof buf, "%+.2f%%", *m.percent);
    percent = buf;
  }
  std::string line1(change_text);
  line1 += "  (";
  line1 += percent;
  line1 += ')';
  return {std::move(line1), std::to_string(magnitude(m.bars)) + " 根 · " + duration_text(magnitude(m.duration_ms))};
}

}  // namespace quillmarch::kline_draw
