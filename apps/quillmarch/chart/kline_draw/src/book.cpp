// The drawings file: drawings.json in the configuration directory, read through the JSON
// reading engine and written pretty by the JSON writer.
#include <bitset>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <set>
#include <utility>

#include <file_io/bounds.hpp>
#include <file_io/file_io.hpp>
#include <json_io/read.hpp>
#include <json_io/record_io.hpp>
#include <json_io/write.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/kline_draw.hpp>
#include <quillmarch/layout_prefs.hpp>

namespace quillmarch::kline_draw {

namespace fs = std::filesystem;

// ---- reading ----------------------------------------------------------------------------------

// An anchor and a drawing are read and written from these tables; a shape's members depend
// on its kind, so it is read and written by its own code, from one list of members per kind.
JSON_IO_RECORD_IO(Anchor);
JSON_IO_RECORD_IO(Drawing);
void write_json(json_io::Writer& w, const Shape& shape);

JSON_IO_DEFINE_RECORD_IO(Anchor, "Anchor", JSON_IO_IO_FIELD(Anchor, time_ms, Required),
                         JSON_IO_IO_FIELD(Anchor, price, Required))

namespace {

constexpr std::string_view kTarget = "quillmarch::kline_draw";
constexpr std::string_view kFileName = "drawings.json";
// Thousands of drawings over hundreds of markets stay far below the bound; a larger file is
// set aside like one that cannot be read, and a save never writes one.
constexpr std::size_t kFileMaxBytes = file_io::kDrawingsMaxBytes;
constexpr std::string_view kTempName = "drawings.json.tmp";

void log_warn(std::string_view message, std::initializer_list<std::pair<std::string_view, std::string>> fields = {}) {
  std::string line(message);
  for (const auto& [name, value] : fields) {
    line += ' ';
    line += name;
    line += '=';
    line += value;
  }
  log_sink::warn(kTarget, line);
}

// The members a shape object may hold, with the variants that read each one.
enum Member : std::size_t { kPrice, kTimeMs, kA, kB, kOffset, kText, kPts, kMemberCount };
constexpr std::array<std::string_view, kMemberCount> kMemberNames = {"price",  "time_ms", "a",  "b",
                                                                     "offset", "text",    "pts"};

// Per variant (in ShapeVariant order) its members in field order.
const std::array<std::vector<Member>, 11>& variant_members() {
  static const std::array<std::vector<Member>, 11> members = {{
      {kPrice},           // HLine
      {kTimeMs},          // VLine
      {kA, kB},           // Trend
      {kA, kB},           // Ray
      {kA, kB},           // Arrow
      {kA, kB},           // Rect
      {kA, kB},           // Measure
      {kA, kB},           // Fib
      {kA, kB, kOffset},  // Channel
      {kA, kText},        // Text
      {kPts},             // Path
  }};
  return members;
}

constexpr std::array<std::string_view, 11> kVariantNames = {"HLine",   "VLine", "Trend",   "Ray",  "Arrow", "Rect",
                                                            "Measure", "Fib",   "Channel", "Text", "Path"};

bool in_variant(std::size_t variant, Member m) {
  for (auto x : variant_members()[variant])
    if (x == m) return true;
  return false;
}

std::string unknown_variant(std::string_view name) {
  std::string m = "unknown variant ";
  m += '`';
  m += name;
  m += "`, expected one of ";
  for (std::size_t i = 0; i < kVariantNames.size(); ++i) {
    if (i) m += ", ";
    m += '`';
    m += kVariantNames[i];
    m += '`';
  }
  return m;
}

// Members read before "kind" is known are read by their one type (every member name has the
// same type in every variant); once the kind is known, members of other variants are skipped.
struct ShapeParts {
  double price = 0;
  std::int64_t time_ms = 0;
  Anchor a, b;
  double offset = 0;
  std::string text;
  std::vector<Anchor> pts;
};

bool read_member(json_io::Reader& r, Member m, ShapeParts& s) {
  switch (m) {
    case kPrice: return json_io::read_json(r, s.price);
    case kTimeMs: return json_io::read_json(r, s.time_ms);
    case kA: return read_json(r, s.a);
    case kB: return read_json(r, s.b);
    case kOffset: return json_io::read_json(r, s.offset);
    case kText: return json_io::read_json(r, s.text);
    case kPts: return json_io::read_json(r, s.pts);
    case kMemberCount: break;
  }
  return false;
}

Shape build_shape(std::size_t variant, ShapeParts&& s) {
  switch (variant) {
    case 0: return HLine{s.price};
    case 1: return VLine{s.time_ms};
    case 2: return Trend{s.a, s.b};
    case 3: return Ray{s.a, s.b};
    case 4: return Arrow{s.a, s.b};
    case 5: return Rect{s.a, s.b};
    case 6: return Measure{s.a, s.b};
    case 7: return Fib{s.a, s.b};
    case 8: return Channel{s.a, s.b, s.offset};
    case 9: return Text{s.a, std::move(s.text)};
    default: return Path{std::move(s.pts)};
  }
}

bool read_shape(json_io::Reader& r, Shape& out) {
  if (!r.begin_object("internally tagged enum Shape")) return false;
  std::optional<std::size_t> variant;
  bool kind_seen = false;
  std::bitset<kMemberCount> seen;
  ShapeParts parts;
  for (;;) {
    std::string_view key;
    bool has = false;
    if (!r.next_key(key, has)) return false;
    if (!has) break;
    if (key == "kind") {
      if (kind_seen) return r.fail("duplicate field `kind`");
      kind_seen = true;
      std::string name;
      if (!r.read_string(name, "variant identifier")) return false;
      for (std::size_t i = 0; i < kVariantNames.size(); ++i)
        if (kVariantNames[i] == name) variant = i;
      if (!variant) return r.fail(unknown_variant(name));
      continue;
    }
    std::size_t m = 0;
    while (m < kMemberCount && kMemberNames[m] != key) ++m;
    if (m == kMemberCount || (variant && !in_variant(*variant, static_cast<Member>(m)))) {
      if (!r.skip()) return false;
      continue;
    }
    if (seen.test(m)) return r.fail("duplicate field `" + std::string(kMemberNames[m]) + "`");
    seen.set(m);
    if (!read_member(r, static_cast<Member>(m), parts)) return false;
  }
  if (!variant) return r.fail("missing field `kind`");
  for (auto m : variant_members()[*variant])
    if (!seen.test(m)) return r.fail("missing field `" + std::string(kMemberNames[m]) + "`");
  out = build_shape(*variant, std::move(parts));
  return true;
}

}  // namespace

JSON_IO_DEFINE_RECORD_IO(Drawing, "Drawing", JSON_IO_IO_FIELD(Drawing, id, Required),
                         JSON_IO_IO_ENTRY(Drawing, shape,
                                          json_io::Field{"shape", json_io::Presence::Required,
                                                         [](json_io::Reader& r, void* p) {
                                                           return read_shape(r, static_cast<Drawing*>(p)->shape);
                                                         }}),
                         JSON_IO_IO_ENTRY(Drawing, color,
                                          json_io::Field{
                                              "color", json_io::Presence::Default, [](json_io::Reader& r, void* p) {
                                                std::uint64_t v = 0;
                                                if (!r.read_uint(v, 255, "u8")) return false;
                                                static_cast<Drawing*>(p)->color = static_cast<std::uint8_t>(v);
                                                return true;
                                              }}))

std::expected<DrawingBook, std::string> book_from_json(std::string_view text) {
  auto book = json_io::from_text<DrawingBook>(text);
  if (!book) return std::unexpected(book.error().to_string());
  return std::move(*book);
}

// ---- writing ----------------------------------------------------------------------------------

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

bool finite_anchor(const Anchor& a) { return std::isfinite(a.price); }

// A JSON number cannot hold a non-finite value; the writer would put null there and the
// next load would refuse the whole file.
bool all_finite(const Shape& shape) {
  return std::visit(
      Overloaded{
          [](const HLine& s) { return std::isfinite(s.price); },
          [](const VLine&) { return true; },
          [](const Channel& s) { return finite_anchor(s.a) && finite_anchor(s.b) && std::isfinite(s.offset); },
          [](const Text& s) { return finite_anchor(s.a); },
          [](const Path& s) {
            for (const auto& p : s.pts)
              if (!finite_anchor(p)) return false;
            return true;
          },
          [](const auto& s) { return finite_anchor(s.a) && finite_anchor(s.b); },
      },
      static_cast<const ShapeVariant&>(shape));
}

// A shape's parts, the inverse of build_shape: what its members are written from.
ShapeParts parts_of(const Shape& shape) {
  ShapeParts s;
  std::visit(Overloaded{
                 [&](const HLine& v) { s.price = v.price; },
                 [&](const VLine& v) { s.time_ms = v.time_ms; },
                 [&](const Channel& v) {
                   s.a = v.a;
                   s.b = v.b;
                   s.offset = v.offset;
                 },
                 [&](const Text& v) {
                   s.a = v.a;
                   s.text = v.text;
                 },
                 [&](const Path& v) { s.pts = v.pts; },
                 [&](const auto& v) {
                   s.a = v.a;
                   s.b = v.b;
                 },
             },
             static_cast<const ShapeVariant&>(shape));
  return s;
}

void write_member(json_io::Writer& w, Member m, const ShapeParts& s) {
  switch (m) {
    case kPrice: return json_io::write_field(w, s.price);
    case kTimeMs: return json_io::write_field(w, s.time_ms);
    case kA: return json_io::write_field(w, s.a);
    case kB: return json_io::write_field(w, s.b);
    case kOffset: return json_io::write_field(w, s.offset);
    case kText: return json_io::write_field(w, s.text);
    case kPts: return json_io::write_field(w, s.pts);
    case kMemberCount: break;
  }
}

}  // namespace

// The kind, then the variant's members in field order: the lists the reader takes them by.
void write_json(json_io::Writer& w, const Shape& shape) {
  const std::size_t variant = shape.index();
  const ShapeParts parts = parts_of(shape);
  w.begin_object();
  w.key("kind");
  w.string(kVariantNames[variant]);
  for (Member m : variant_members()[variant]) {
    w.key(kMemberNames[m]);
    write_member(w, m, parts);
  }
  w.end_object();
}

std::string book_to_json(const DrawingBook& book, std::size_t* left_out) {
  std::string out;
  json_io::Writer w(out, json_io::Style::Pretty);
  std::size_t skipped = 0;
  w.begin_object();
  for (const auto& [market, drawings] : book) {
    w.key(market);
    w.begin_array();
    for (const auto& d : drawings) {
      if (!all_finite(d.shape)) {
        ++skipped;
        continue;
      }
      write_json(w, d);
    }
    w.end_array();
  }
  w.end_object();
  if (left_out) *left_out = skipped;
  return out;
}

// ---- the file ---------------------------------------------------------------------------------

namespace {

// Files that could be neither read nor set aside: they must not be replaced by a book that
// lacks their markets. Kept per path until a load reads the file again or it is gone.
struct Blocked {
  std::mutex mutex;
  std::set<fs::path> paths;
};

Blocked& blocked() {
  static Blocked b;
  return b;
}

bool is_blocked(const fs::path& p) {
  auto& b = blocked();
  std::lock_guard lock(b.mutex);
  return b.paths.contains(p);
}

void set_blocked(const fs::path& p, bool on) {
  auto& b = blocked();
  std::lock_guard lock(b.mutex);
  if (on)
    b.paths.insert(p);
  else
    b.paths.erase(p);
}

}  // namespace

DrawingBook load_book() {
  const fs::path path = config::config_dir() / kFileName;
  std::string text;
  std::string why;
  switch (layout_prefs::read_text_file(path, kFileMaxBytes, text, why)) {
    case layout_prefs::ReadOutcome::Missing: set_blocked(path, false); return {};
    case layout_prefs::ReadOutcome::Unreadable:
    case layout_prefs::ReadOutcome::TooLarge:
      // Keep the file we could not read before anything can replace it.
      if (auto moved = layout_prefs::move_aside_bad(path)) {
        log_warn("drawings.json 无法读取，改名 .bad 保留后重建", {{"error", why}});
      } else {
        log_warn("drawings.json 无法读取，本次运行不写回", {{"error", why}, {"rename_error", moved.error()}});
        set_blocked(path, true);
      }
      return {};
    case layout_prefs::ReadOutcome::Ok: break;
  }
  auto book = book_from_json(text);
  if (book) {
    set_blocked(path, false);
    return std::move(*book);
  }
  // A file that could not be kept aside is never overwritten: the run goes on with an empty
  // book and leaves it as it is.
  if (auto moved = layout_prefs::move_aside_bad(path)) {
    log_warn("drawings.json 损坏，改名 .bad 保留现场后重建", {{"error", book.error()}});
  } else {
    log_warn("drawings.json 损坏，改名 .bad 失败，本次运行不写回",
             {{"error", book.error()}, {"rename_error", moved.error()}});
    set_blocked(path, true);
  }
  return {};
}

bool save_book(const DrawingBook& book) {
  const fs::path path = config::config_dir() / kFileName;
  if (is_blocked(path)) {
    // Saving is allowed again only once the file that could not be kept is gone.
    std::string text;
    std::string why;
    switch (layout_prefs::read_text_file(path, kFileMaxBytes, text, why)) {
      case layout_prefs::ReadOutcome::Missing: set_blocked(path, false); break;
      case layout_prefs::ReadOutcome::Unreadable:
      case layout_prefs::ReadOutcome::TooLarge:
        log_warn("drawings.json 无法读取，本次不写回", {{"error", why}});
        return true;
      case layout_prefs::ReadOutcome::Ok: log_warn("drawings.json 损坏，本次不写回"); return true;
    }
  }
  std::size_t left_out = 0;
  const std::string text = book_to_json(book, &left_out);
  if (left_out > 0) log_warn("drawings.json 跳过含非有限数值的绘图", {{"count", std::to_string(left_out)}});
  if (!file_io::within_bound(text, kFileMaxBytes)) {
    log_warn("drawings.json 超过文件上限，未保存", {{"error", file_io::over_bound_text(text.size(), kFileMaxBytes)}});
    return false;
  }
  if (auto saved = file_io::replace_file(path, text, {.temp_name = std::string(kTempName)}); !saved)
    log_warn("drawings.json 保存失败", {{"step", std::string(saved.error().step)}, {"error", saved.error().message()}});
  return true;
}

}  // namespace quillmarch::kline_draw
