// The drawing model: tools, the shapes they start, and the two edit operations.
#include <array>
#include <limits>

#include <quillmarch/kline_draw.hpp>

#include "arith.hpp"

namespace quillmarch::kline_draw {

namespace {

// Joins the lambdas passed to std::visit into one overload set. A lambda naming a concrete shape
// beats the generic auto& one, so the generic one receives just the alternatives not named beside
// it.
template <class... F>
struct ShapeOverloaded : F... {
  using F::operator()...;
};

// Read by variant index, so the order must follow the alternatives of ShapeVariant. A new
// alternative needs its name at the same position.
constexpr std::array<std::string_view, 11> kKindNames = {"HLine",   "VLine", "Trend",   "Ray",  "Arrow", "Rect",
                                                         "Measure", "Fib",   "Channel", "Text", "Path"};

struct ToolInfo {
  std::string_view key;
  std::string_view glyph;
};

// Looked up by the numeric value of Tool with no range check, so the rows must stay in enum order.
constexpr std::array<ToolInfo, 13> kToolInfo = {{
    {"draw_tool_cursor", "↖"},
    {"draw_tool_hline", "—"},
    {"draw_tool_vline", "│"},
    {"draw_tool_trend", "╱"},
    {"draw_tool_ray", "↗"},
    {"draw_tool_arrow", "→"},
    {"draw_tool_rect", "▭"},
    {"draw_tool_measure", "↕"},
    {"draw_tool_fib", "≡"},
    {"draw_tool_channel", "▱"},
    {"draw_tool_text", "A"},
    {"draw_tool_brush", "✎"},
    {"draw_tool_eraser", "⌫"},
}};

// Time saturates at the 64-bit limits instead of overflowing, while price is a plain
// floating-point sum.
void shift(Anchor& a, std::int64_t dt, double dp) {
  a.time_ms = detail::add_saturating(a.time_ms, dt);
  a.price += dp;
}

}  // namespace

std::string_view Shape::kind_name() const { return kKindNames[index()]; }

std::string_view text_key(Tool tool) { return kToolInfo[static_cast<std::size_t>(tool)].key; }
std::string_view glyph(Tool tool) { return kToolInfo[static_cast<std::size_t>(tool)].glyph; }

// Two-anchor shapes start collapsed, with both anchors on the given point, and take their extent
// from later handle moves. Tools that start nothing here give nullopt.
std::optional<Shape> new_shape(Tool tool, Anchor at) {
  switch (tool) {
    case Tool::Cursor:
    case Tool::Text:
    case Tool::Eraser: return std::nullopt;
    case Tool::HLine: return Shape(HLine{at.price});
    case Tool::VLine: return Shape(VLine{at.time_ms});
    case Tool::Trend: return Shape(Trend{at, at});
    case Tool::Ray: return Shape(Ray{at, at});
    case Tool::Arrow: return Shape(Arrow{at, at});
    case Tool::Rect: return Shape(Rect{at, at});
    case Tool::Measure: return Shape(Measure{at, at});
    case Tool::Fib: return Shape(Fib{at, at});
    case Tool::Channel: return Shape(Channel{at, at, 0.0});
    case Tool::Brush: return Shape(Path{{at}});
  }
  return std::nullopt;
}

void Shape::translate(std::int64_t dt, double dp) {
  std::visit(ShapeOverloaded{
                 [&](HLine& s) { s.price += dp; },
                 [&](VLine& s) { s.time_ms = detail::add_saturating(s.time_ms, dt); },
                 [&](Text& s) { shift(s.a, dt, dp); },
                 [&](Path& s) {
                   for (auto& p : s.pts) shift(p, dt, dp);
                 },
                 [&](auto& s) {  // the two-anchor shapes; a channel's offset stays
                   shift(s.a, dt, dp);
                   shift(s.b, dt, dp);
                 },
             },
             static_cast<ShapeVariant&>(*this));
}

// Sets an absolute position, unlike translate, which adds a difference. HLine and VLine take their
// one coordinate whatever the handle, and Text and Path ignore the call.
void Shape::move_handle(Handle handle, std::int64_t t, double p) {
  const Anchor to{t, p};
  std::visit(ShapeOverloaded{
                 [&](HLine& s) { s.price = p; },
                 [&](VLine& s) { s.time_ms = t; },
                 [&](Text&) {},
                 [&](Path&) {},
                 [&](Channel& s) {
                   switch (handle) {
                     case Handle::A: s.a = to; break;
                     case Handle::B: s.b = to; break;
                     case Handle::Offset:
                     case Handle::Body: {
                       // The parallel line through the pointer, measured at the pointer's time
                       // along the main line.
                       if (s.a.time_ms == s.b.time_ms) break;
                       // Equal anchor times have already left the switch, keeping the old offset,
                       // so the divisor is not zero. With a at (0, 100), b at (1000, 200) and the
                       // pointer at (700, 7), along is 0.7, the main line is at 170 and the offset
                       // becomes -163.
                       const double along =
                           detail::diff_f64(t, s.a.time_ms) / detail::diff_f64(s.b.time_ms, s.a.time_ms);
                       s.offset = p - (s.a.price + along * (s.b.price - s.a.price));
                       break;
                     }
                   }
                 },
                 [&](auto& s) {
                   switch (handle) {
                     case Handle::B: s.b = to; break;
                     case Handle::Offset: break;
                     case Handle::A:
                     // Body moves just the first anchor here; dragging a whole shape is the work
                     // of translate.
                     case Handle::Body: s.a = to; break;
                   }
                 },
             },
             static_cast<ShapeVariant&>(*this));
}

}  // namespace quillmarch::kline_draw
