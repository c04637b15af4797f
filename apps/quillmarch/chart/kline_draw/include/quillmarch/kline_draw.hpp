#pragma once
// Chart drawings. Every drawing is kept in data space (a time in ms and a price), so it stays
// on the same candles whatever the view or interval; the drawings of all markets live in one
// book, the file drawings.json of the configuration directory. To paint and grab them, a
// shape is projected with the chart's axes into a screen form in 32-bit pixels.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <ui_geometry/ui_geometry.hpp>

namespace quillmarch::kline_draw {

// ---- model ---------------------------------------------------------------------------------

struct Anchor {
  std::int64_t time_ms = 0;  // any millisecond; not rounded to bar open times
  double price = 0;
  friend bool operator==(const Anchor&, const Anchor&) = default;
};

struct HLine {
  double price = 0;
  friend bool operator==(const HLine&, const HLine&) = default;
};
struct VLine {
  std::int64_t time_ms = 0;
  friend bool operator==(const VLine&, const VLine&) = default;
};
struct Trend {
  Anchor a, b;
  friend bool operator==(const Trend&, const Trend&) = default;
};
struct Ray {  // from a through b to the plot border
  Anchor a, b;
  friend bool operator==(const Ray&, const Ray&) = default;
};
struct Arrow {  // head at b
  Anchor a, b;
  friend bool operator==(const Arrow&, const Arrow&) = default;
};
struct Rect {
  Anchor a, b;
  friend bool operator==(const Rect&, const Rect&) = default;
};
struct Measure {
  Anchor a, b;
  friend bool operator==(const Measure&, const Measure&) = default;
};
struct Fib {  // ratio 0 at b's price, 1 at a's
  Anchor a, b;
  friend bool operator==(const Fib&, const Fib&) = default;
};
struct Channel {  // the line a-b and a parallel one shifted by `offset` in price
  Anchor a, b;
  double offset = 0;
  friend bool operator==(const Channel&, const Channel&) = default;
};
struct Text {  // left end at a, vertically centred on it
  Anchor a;
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};
struct Path {
  std::vector<Anchor> pts;
  friend bool operator==(const Path&, const Path&) = default;
};

// The part of a drawing under the pointer.
enum class Handle : std::uint8_t { Body, A, B, Offset };

using ShapeVariant = std::variant<HLine, VLine, Trend, Ray, Arrow, Rect, Measure, Fib, Channel, Text, Path>;

struct Shape : ShapeVariant {
  using ShapeVariant::ShapeVariant;
  Shape() : ShapeVariant(HLine{}) {}

  // The variant's name as drawings.json writes it under "kind": "HLine", "VLine", ...
  std::string_view kind_name() const;
  // Moves every anchor by the time and price change (a channel keeps its offset). Times
  // saturate at the 64-bit limits.
  void translate(std::int64_t dt_ms, double dprice);
  // Moves one handle to the data position (t, p).
  void move_handle(Handle handle, std::int64_t t, double p);

  friend bool operator==(const Shape& a, const Shape& b) {
    return static_cast<const ShapeVariant&>(a) == static_cast<const ShapeVariant&>(b);
  }
};

struct Drawing {
  std::uint64_t id = 0;  // names the drawing within its market's list
  Shape shape;
  std::uint8_t color = 0;  // palette index; the painter uses the two low bits
  friend bool operator==(const Drawing&, const Drawing&) = default;
};

// Market symbol to that market's drawings in drawing order (later ones paint on top).
using DrawingBook = std::map<std::string, std::vector<Drawing>>;

// The drawing toolbar's tools, in toolbar order.
enum class Tool : std::uint8_t {
  Cursor,
  HLine,
  VLine,
  Trend,
  Ray,
  Arrow,
  Rect,
  Measure,
  Fib,
  Channel,
  Text,
  Brush,
  Eraser,
};
inline constexpr std::array<Tool, 13> kTools = {Tool::Cursor, Tool::HLine, Tool::VLine,   Tool::Trend, Tool::Ray,
                                                Tool::Arrow,  Tool::Rect,  Tool::Measure, Tool::Fib,   Tool::Channel,
                                                Tool::Text,   Tool::Brush, Tool::Eraser};

// The tool's key in the text catalogue ("draw_tool_cursor", ...) and its toolbar glyph.
std::string_view text_key(Tool tool);
std::string_view glyph(Tool tool);
// The shape a press at `at` starts; none for Cursor, Text and Eraser.
std::optional<Shape> new_shape(Tool tool, Anchor at);

// ---- the drawings file -----------------------------------------------------------------------

// The book read from drawings.json. Never fails: a missing file gives an empty book; a damaged
// one is set aside as "drawings.json.bad" (with a warning) and gives an empty book. A damaged
// or unreadable file that cannot be set aside stays untouched, and no save replaces it until
// a load reads it again or it is gone.
DrawingBook load_book();
// Writes the whole book as the new drawings.json (through "drawings.json.tmp"). A drawing
// holding a non-finite price or offset is left out with a warning; a failure is logged. A book
// whose text is longer than the reader takes (file_io::kDrawingsMaxBytes) is not written:
// false, with a warning, and the file stays as it was.
bool save_book(const DrawingBook& book);

// The file's text: pretty JSON with two-space indent, no final line feed, "{}" when empty.
// Drawings holding a non-finite number are left out; `left_out` (when given) counts them.
std::string book_to_json(const DrawingBook& book, std::size_t* left_out = nullptr);
// Reads the file's text; the error is the reader's message with its position.
[[nodiscard]] std::expected<DrawingBook, std::string> book_from_json(std::string_view text);

// ---- projection and hit testing ---------------------------------------------------------------

using Point = ui_geometry::Point;

// The chart's horizontal mapping: a bar's open time lands on the centre of its slot.
struct TimeAxis {
  std::int64_t origin_ms = 0;  // open time of the first visible bar
  std::int64_t interval_ms = 0;
  double offset_bars = 0;  // 0 ... 0.999999 of the first bar scrolled past the left edge
  float left = 0;          // x of the plot's left edge
  float slot_width = 1;    // pixels per bar
};

struct PriceAxis {
  double top_price = 0;  // price at the plot's top edge
  double span = 1;       // > 0, the price range of the plot height
  float top = 0;
  float height = 1;
};

float x_of(const TimeAxis& axis, std::int64_t t);
float y_of(const PriceAxis& axis, double p);

namespace screen {

struct HLine {
  float y = 0, x0 = 0, x1 = 0;
};
struct VLine {
  float x = 0, y0 = 0, y1 = 0;
};
struct Trend {
  Point a, b;
};
struct Ray {
  Point a, b, end;  // end: where the ray leaves the plot (b when b lies beyond it)
};
struct Arrow {
  bool has_head = false;
  Point barb1, barb2;
  Point a, b;
};
struct Rect {
  Point a, b;
};
struct Measure {
  std::optional<double> percent;
  double change = 0;
  std::int64_t bars = 0;
  std::int64_t duration_ms = 0;
  Point a, b;
};
struct FibLevel {
  double ratio = 0;
  float y = 0;
};
inline constexpr std::array<double, 7> kFibRatios = {0, 0.236, 0.382, 0.5, 0.618, 0.786, 1};
struct Fib {
  std::array<FibLevel, 7> levels;
  Point a, b;
  float left = 0, right = 0;
};
struct Channel {
  Point a, b, a2, b2, mid;
};
struct Text {
  std::string text;
  Point anchor;
  float left = 0, top = 0, right = 0, bottom = 0;
};
struct Path {
  std::vector<Point> pts;
};

}  // namespace screen

using ScreenShape = std::variant<screen::HLine, screen::VLine, screen::Trend, screen::Ray, screen::Arrow, screen::Rect,
                                 screen::Measure, screen::Fib, screen::Channel, screen::Text, screen::Path>;

// `plot_left` and `plot_right` are the plot's edges in x.
ScreenShape project(const Shape& shape, const TimeAxis& time, const PriceAxis& price, float plot_left,
                    float plot_right);

// The handle under the pointer (handles before the body, in the order A, B, Offset), or none.
std::optional<Handle> hit(const ScreenShape& shape, Point pointer);

float dist_point_seg(Point p, Point s, Point e);
// Whether p lies within 6 pixels of an edge of the box with opposite corners c0 and c1.
bool box_edges_hit(Point p, Point c0, Point c1);

// The two label lines of a measuring box: "<change_text>  (+1.25%)" and "6 根 · 1h 30m".
std::array<std::string, 2> measure_labels(const screen::Measure& m, std::string_view change_text);

}  // namespace quillmarch::kline_draw
