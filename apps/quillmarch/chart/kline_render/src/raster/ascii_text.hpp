#pragma once
// Labels of printable ASCII laid out from a table of their characters' glyphs, unshaped.
//
// Included by qpainter_sink.cpp only (see README.md): the code is in an anonymous namespace
// and compiles into the sink, inlined there as it was written.
//
// Why: a list paging through rows it has not shown (fill ids, addresses, prices) draws mostly
// labels the cache has never seen. Each was shaped to be measured, shaped again by QStaticText
// to be drawn through Qt on first sight, and twice more on its second sight to be laid out and
// checked for drawing straight into the image: about 40 % of a page step of the positions
// panel's fills list at 1600 x 900. Shaping changes a glyph's place or form only through the
// font's lookups and the kerning of neighbouring pairs. So where none of the font's lookups
// that shaping applies starts on any of a label's glyphs, and each neighbouring pair of its
// characters is laid out by Qt as their two glyphs at the first one's advance, Qt lays the
// label out as its characters' glyphs at the running sum of their advances, and its width is
// that sum: both are made here from the table. A character enters the table once a face,
// after Qt's own layout and drawing of it alone (lay_out_direct); a pair once, after Qt's
// layout and measure of the two. kline_render_text_test.cpp holds labels drawn this way and
// their widths to Qt's own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>
#include <QFont>
#include <QFontMetricsF>
#include <QRawFont>
#include <QString>

#include "glyph_text.hpp"

namespace quillmarch::kline_render {
namespace {

// Big-endian fields of an OpenType table; a read past its end marks it bad (and reads 0).
class OtReader {
 public:
  explicit OtReader(QByteArray t) : t_(std::move(t)) {}
  std::uint32_t u16(std::size_t at) {
    if (at + 2 > static_cast<std::size_t>(t_.size())) return fail();
    const auto* p = reinterpret_cast<const std::uint8_t*>(t_.constData()) + at;
    return static_cast<std::uint32_t>(p[0]) << 8 | p[1];
  }
  std::uint32_t u32(std::size_t at) { return u16(at) << 16 | u16(at + 2); }
  std::array<char, 4> tag(std::size_t at) {
    std::array<char, 4> t{};
    if (at + 4 > static_cast<std::size_t>(t_.size())) return fail(), t;
    std::memcpy(t.data(), t_.constData() + at, 4);
    return t;
  }
  std::uint32_t fail() {
    bad_ = true;
    return 0;
  }
  bool bad() const { return bad_; }

 private:
  QByteArray t_;
  bool bad_ = false;
};

// Features shaping applies only when asked for (numerals, cases, stylistic sets, fractions
// around U+2044, vertical forms); every other feature is taken as applied.
bool off_by_default(const std::array<char, 4>& t) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if ((t[0] == 's' && t[1] == 's' && digit(t[2]) && digit(t[3])) ||
      (t[0] == 'c' && t[1] == 'v' && digit(t[2]) && digit(t[3])))
    return true;
  static constexpr std::array<const char*, 35> kOff = {
      "aalt", "c2pc", "c2sc", "case", "cpsp", "dlig", "dnom", "frac", "hist", "hlig", "lnum", "nalt",
      "numr", "onum", "ordn", "ornm", "pcap", "pnum", "salt", "sinf", "smcp", "subs", "sups", "swsh",
      "titl", "tnum", "unic", "zero", "vert", "vrt2", "vkrn", "vpal", "valt", "vhal", "afrc"};
  for (const char* off : kOff)
    if (std::memcmp(off, t.data(), 4) == 0) return true;
  return false;
}

// Marks the glyphs of the coverage table at `at`; false past a sane amount of work.
bool mark_coverage(OtReader& r, std::size_t at, std::vector<bool>& touched, std::size_t& budget) {
  const std::uint32_t format = r.u16(at), n = r.u16(at + 2);
  if (format == 1) {
    for (std::uint32_t i = 0; i < n; ++i) touched[r.u16(at + 4 + 2 * std::size_t{i})] = true;
    return true;
  }
  if (format != 2) return r.fail(), false;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t first = r.u16(at + 4 + 6 * std::size_t{i}), last = r.u16(at + 6 + 6 * std::size_t{i});
    if (last < first || last - first + 1 > budget) return r.fail(), false;
    budget -= last - first + 1;
    for (std::uint32_t g = first; g <= last; ++g) touched[g] = true;
  }
  return true;
}

// Marks in `touched` the glyphs on which any lookup of an applied feature of the GSUB or GPOS
// `table` may start (the first glyph its rules match, a substitution's or a mark's own), but
// for GPOS pair kerning, which the pair check sees. False when the table cannot be read so.
bool mark_lookup_starts(const QByteArray& table, bool gpos, std::vector<bool>& touched) {
  if (table.isEmpty()) return true;
  OtReader r(table);
  if (r.u16(0) != 1) return false;
  // Feature variations may put other lookups in place of a feature's.
  if (r.u16(2) >= 1 && r.u32(10) != 0) return false;
  const std::size_t features = r.u16(6), lookups = r.u16(8);
  const std::uint32_t feature_count = r.u16(features), lookup_count = r.u16(lookups);
  std::vector<bool> used(lookup_count);
  for (std::uint32_t f = 0; f < feature_count; ++f) {
    const std::size_t record = features + 2 + 6 * std::size_t{f};
    if (off_by_default(r.tag(record))) continue;
    const std::size_t at = features + r.u16(record + 4);
    const std::uint32_t n = r.u16(at + 2);
    for (std::uint32_t k = 0; k < n; ++k)
      if (const std::uint32_t index = r.u16(at + 4 + 2 * std::size_t{k}); index < lookup_count) used[index] = true;
  }
  const std::uint32_t extension = gpos ? 9 : 7, context = gpos ? 7 : 5, chained = gpos ? 8 : 6;
  std::size_t budget = std::size_t{1} << 22;
  for (std::uint32_t l = 0; l < lookup_count && !r.bad(); ++l) {
    if (!used[l]) continue;
    const std::size_t lookup = lookups + r.u16(lookups + 2 + 2 * std::size_t{l});
    const std::uint32_t lookup_type = r.u16(lookup), subtables = r.u16(lookup + 4);
    for (std::uint32_t s = 0; s < subtables; ++s) {
      std::size_t at = lookup + r.u16(lookup + 6 + 2 * std::size_t{s});
      std::uint32_t type = lookup_type;
      if (type == extension) {
        type = r.u16(at + 2);
        at += r.u32(at + 4);
        if (type == extension) return false;
      }
      if (gpos && type == 2) continue;
      const std::uint32_t format = r.u16(at);
      std::size_t coverage = 0;
      if ((type == context || type == chained) && format == 3) {
        // The coverages of the matched glyphs follow the counts (and, chained, the glyphs
        // before the match).
        const std::size_t before = type == chained ? 2 + 2 * std::size_t{r.u16(at + 2)} : 0;
        if (r.u16(at + 2 + before) == 0) return false;
        coverage = at + r.u16(at + 6 + before);
      } else if (format == 1 || format == 2) {
        coverage = at + r.u16(at + 2);
      } else {
        return false;
      }
      if (!mark_coverage(r, coverage, touched, budget)) return false;
    }
  }
  return !r.bad();
}

// Printable ASCII, U+0020 to U+007E.
constexpr char32_t kFirstAscii = 0x20, kLastAscii = 0x7e;
constexpr std::size_t kAsciiCount = kLastAscii - kFirstAscii + 1;

// One face's table: the characters and pairs found laid out plainly. Its glyphs' font and mask
// numbers are those of the faces' own glyph store.
struct AsciiFace {
  float size = 0;
  enum class State : std::uint8_t { Unknown, Yes, No };
  struct Char {
    State state = State::Unknown;
    bool glyph = false;  // a space may lay out as an advance alone
    std::int32_t advance64 = 0;
    PlacedGlyph placed;  // its glyph at the label's origin, its four masks taken
  };
  std::array<Char, kAsciiCount> chars{};
  std::array<State, kAsciiCount * kAsciiCount> pairs{};
  std::optional<std::int32_t> baseline64;  // the glyphs' y, which one line of this face shares
};

// The faces of this thread with the glyph masks they draw from. Labels laid out from them are
// not kept in the label cache (laying one out again costs a look-up a character), so its
// bound and its emptying never reach them; they are emptied together past their own bound.
class AsciiFaces {
 public:
  AsciiFace& face(float size) {
    for (AsciiFace& f : faces_)
      if (f.size == size) return f;
    if (faces_.size() >= kMaxFaces || store_.full()) {
      faces_.clear();
      starts_.clear();
      store_.clear();
      last = Last{};
    }
    faces_.emplace_back().size = size;
    return faces_.back();
  }
  GlyphStore& store() { return store_; }

  // Whether the font's glyph is one no applied lookup starts on (the font's tables read once).
  bool untouched(std::uint32_t font, quint32 glyph) {
    if (starts_.size() <= font) starts_.resize(font + 1);
    std::optional<std::vector<bool>>& s = starts_[font];
    if (!s) {
      const QRawFont& raw = store_.font(font);
      std::vector<bool> touched(65536);
      // Apple's tables shape with rules of their own; refused rather than read.
      const bool plain = raw.fontTable("morx").isEmpty() && raw.fontTable("mort").isEmpty() &&
                         raw.fontTable("kerx").isEmpty() && mark_lookup_starts(raw.fontTable("GSUB"), false, touched) &&
                         mark_lookup_starts(raw.fontTable("GPOS"), true, touched);
      if (!plain) touched.assign(65536, true);
      s = std::move(touched);
    }
    return glyph < s->size() && !(*s)[glyph];
  }

  // Labels drawn from the tables, for tests.
  std::size_t drawn = 0;

  // The label laid out last, with its glyphs: a cell's text is measured to be fitted and then
  // drawn as it is, so the drawing takes the measure's layout instead of making it again.
  struct Last {
    float size = -1;  // none
    std::string text;
    std::int64_t width64 = 0;
    std::vector<PlacedGlyph> glyphs;
  };
  Last last;

 private:
  static constexpr std::size_t kMaxFaces = 32;
  std::vector<AsciiFace> faces_;
  std::vector<std::optional<std::vector<bool>>> starts_;  // by the store's font number
  GlyphStore store_;
};

AsciiFaces& ascii_faces() {
  thread_local AsciiFaces faces;
  return faces;
}

const AsciiFace::Char& ascii_char(AsciiFace& face, AsciiFaces& faces, const QFont& font, const QFontMetricsF& fm,
                                  char32_t c) {
  GlyphStore& store = faces.store();
  AsciiFace::Char& ch = face.chars[c - kFirstAscii];
  if (ch.state != AsciiFace::State::Unknown) return ch;
  ch.state = AsciiFace::State::No;
  const QString one(QChar(static_cast<char16_t>(c)));
  LaidOut alone;
  // Drawn by Qt and checked against the masks once: the glyph blends as Qt blends it.
  if (lay_out_direct(alone, store, font, one) != LaidOut::Direct::Yes || alone.glyphs.size() > 1) return ch;
  const double advance = fm.horizontalAdvance(one) * 64;
  if (!(advance > 0 && advance < 1 << 20) || advance != std::round(advance)) return ch;
  ch.advance64 = static_cast<std::int32_t>(advance);
  if (!alone.glyphs.empty()) {
    PlacedGlyph g = alone.glyphs.front();
    if (g.x64 != 0 || (face.baseline64 && *face.baseline64 != g.y64) || !faces.untouched(g.font, g.index)) return ch;
    for (int phase = 0; phase < 4; ++phase) {
      g.masks[static_cast<std::size_t>(phase)] = store.mask(g.font, g.index, phase);
      if (g.masks[static_cast<std::size_t>(phase)] == kBadMask) return ch;
    }
    face.baseline64 = g.y64;
    ch.glyph = true;
    ch.placed = g;
  }
  ch.state = AsciiFace::State::Yes;
  return ch;
}

bool ascii_pair(AsciiFace& face, GlyphStore& store, const QFont& font, const QFontMetricsF& fm, char32_t a,
                char32_t b) {
  AsciiFace::State& state = face.pairs[(a - kFirstAscii) * kAsciiCount + (b - kFirstAscii)];
  if (state == AsciiFace::State::Unknown) {
    state = AsciiFace::State::No;
    const AsciiFace::Char& ca = face.chars[a - kFirstAscii];
    const AsciiFace::Char& cb = face.chars[b - kFirstAscii];
    const QString two = QString(QChar(static_cast<char16_t>(a))) + QChar(static_cast<char16_t>(b));
    std::vector<PlacedGlyph> shaped;
    std::vector<PlacedGlyph> expected;
    if (ca.glyph) expected.push_back(ca.placed);
    if (cb.glyph) {
      expected.push_back(cb.placed);
      expected.back().x64 += ca.advance64;
    }
    const bool same = shape_glyphs(shaped, store, font, two) && shaped.size() == expected.size() &&
                      std::equal(shaped.begin(), shaped.end(), expected.begin(),
                                 [](const PlacedGlyph& s, const PlacedGlyph& e) {
                                   return s.x64 == e.x64 && s.y64 == e.y64 && s.font == e.font && s.index == e.index;
                                 }) &&
                      fm.horizontalAdvance(two) * 64 == static_cast<double>(ca.advance64) + cb.advance64;
    if (same) state = AsciiFace::State::Yes;
  }
  return state == AsciiFace::State::Yes;
}

// The label's width in 64ths of a pixel when it lays out from the table, with its glyphs in
// `glyphs` (when given) as lay_out_direct would place them, their masks in the faces' store;
// none otherwise. Characters and pairs not seen before are checked here.
std::optional<std::int64_t> lay_out_ascii(std::vector<PlacedGlyph>* glyphs, const QFont& font, const QFontMetricsF& fm,
                                          float size, std::string_view s) {
  if (s.empty()) return std::nullopt;
  AsciiFaces& faces = ascii_faces();
  AsciiFaces::Last& last = faces.last;
  if (last.size == size && std::string_view(last.text) == s) {
    if (glyphs) *glyphs = last.glyphs;
    return last.width64;
  }
  for (const char c : s)
    if (static_cast<unsigned char>(c) < kFirstAscii || static_cast<unsigned char>(c) > kLastAscii) return std::nullopt;
  AsciiFace& face = faces.face(size);
  GlyphStore& store = faces.store();
  last.size = -1;
  last.glyphs.clear();
  if (glyphs) glyphs->clear();
  std::int64_t x64 = 0;
  char32_t before = 0;
  for (const char c : s) {
    const auto k = static_cast<char32_t>(static_cast<unsigned char>(c));
    // Characters and pairs seen before are a look-up; new ones are checked once.
    const AsciiFace::Char& known = face.chars[k - kFirstAscii];
    const AsciiFace::Char& ch = known.state != AsciiFace::State::Unknown ? known : ascii_char(face, faces, font, fm, k);
    if (ch.state != AsciiFace::State::Yes) return std::nullopt;
    if (before) {
      const AsciiFace::State pair = face.pairs[(before - kFirstAscii) * kAsciiCount + (k - kFirstAscii)];
      if (pair == AsciiFace::State::No ||
          (pair == AsciiFace::State::Unknown && !ascii_pair(face, store, font, fm, before, k)))
        return std::nullopt;
    }
    if (ch.glyph) {
      last.glyphs.push_back(ch.placed);
      last.glyphs.back().x64 = static_cast<std::int32_t>(x64);
    }
    x64 += ch.advance64;
    if (x64 >= std::int64_t{1} << 30) return std::nullopt;
    before = k;
  }
  last.size = size;
  last.text.assign(s);
  last.width64 = x64;
  if (glyphs) *glyphs = last.glyphs;
  return x64;
}

}  // namespace
}  // namespace quillmarch::kline_render
