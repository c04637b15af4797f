#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <librsvg/rsvg.h>
#include <pango/pangocairo.h>
#include <sys/mman.h>
#include <unistd.h>

#include <pango/pangofc-fontmap.h>
#include <svg_raster/svg_raster.hpp>

namespace svg_raster {

struct Fonts::Impl {
  std::uint64_t id = 0;
  FcConfig* config = nullptr;
  std::vector<int> fds;  // the font files' memory files, open for the life of the set
  std::vector<std::string> families;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (config) FcConfigDestroy(config);
    for (const int fd : fds) ::close(fd);
  }
};

const Fonts::Impl& impl_of(const Fonts& f) { return *f.impl_; }

namespace {

std::string xml_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// The substitution rules of a mapping, as a font configuration document. The first rule whose
// family is named replaces the whole family list; the last rule catches every list no earlier
// rule rewrote (none of its families is a rule's target yet).
std::string rules_of(const FontMapping& m) {
  std::string tail;
  for (const auto& f : m.fallback) tail += "<string>" + xml_escaped(f) + "</string>";
  const auto replace = [&](const std::string& family) {
    return "<edit name=\"family\" mode=\"assign_replace\" binding=\"strong\"><string>" + xml_escaped(family) +
           "</string>" + tail + "</edit>";
  };
  std::string xml = "<?xml version=\"1.0\"?><fontconfig>";
  std::vector<std::string> targets{m.default_family};
  for (const auto& [from, to] : m.families) {
    xml += "<match target=\"pattern\"><test name=\"family\" qual=\"any\" compare=\"eq\"><string>" + xml_escaped(from) +
           "</string></test>" + replace(to) + "</match>";
    targets.push_back(to);
  }
  xml += "<match target=\"pattern\">";
  for (const auto& t : targets) {
    xml += "<test name=\"family\" qual=\"all\" compare=\"not_eq\"><string>" + xml_escaped(t) + "</string></test>";
  }
  xml += replace(m.default_family) + "</match>";
  // A list that already names the default family still gets the fallback families behind it.
  if (!tail.empty()) {
    xml += "<match target=\"pattern\"><edit name=\"family\" mode=\"append_last\" binding=\"strong\">" + tail +
           "</edit></match>";
  }
  xml += "</fontconfig>";
  return xml;
}

// A font file in memory becomes a file the font machinery can open by name: a memory file
// that stays open for the life of the set. Nothing is written to disk.
std::expected<int, Error> memory_file(const FontFile& f) {
  const int fd = ::memfd_create(f.name.c_str(), MFD_CLOEXEC);
  if (fd < 0) return std::unexpected(Error{Error::Kind::Fonts, f.name + ": " + std::strerror(errno)});
  std::size_t done = 0;
  while (done < f.bytes.size()) {
    const ssize_t n = ::write(fd, f.bytes.data() + done, f.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = errno;
      ::close(fd);
      return std::unexpected(Error{Error::Kind::Fonts, f.name + ": " + std::strerror(e)});
    }
    done += static_cast<std::size_t>(n);
  }
  return fd;
}

std::atomic<std::uint64_t> next_set_id{1};

// Text layout looks fonts up through the calling thread's default font map, so each thread
// keeps one map per font set and puts it in place for the time of one drawing.
class ThreadFontMaps {
 public:
  ThreadFontMaps() = default;
  ThreadFontMaps(const ThreadFontMaps&) = delete;
  ThreadFontMaps& operator=(const ThreadFontMaps&) = delete;
  ~ThreadFontMaps() {
    for (auto& [id, map] : maps_) g_object_unref(map);
  }
  PangoFontMap* map_for(const Fonts::Impl& set) {
    for (auto& [id, map] : maps_) {
      if (id == set.id) return map;
    }
    PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (!map) return nullptr;
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), set.config);
    maps_.emplace_back(set.id, map);
    return map;
  }

 private:
  std::vector<std::pair<std::uint64_t, PangoFontMap*>> maps_;
};

class DefaultFontMap {
 public:
  explicit DefaultFontMap(PangoFontMap* map) : previous_(pango_cairo_font_map_get_default()) {
    g_object_ref(previous_);
    pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(map));
  }
  DefaultFontMap(const DefaultFontMap&) = delete;
  DefaultFontMap& operator=(const DefaultFontMap&) = delete;
  ~DefaultFontMap() {
    pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(previous_));
    g_object_unref(previous_);
  }

 private:
  PangoFontMap* previous_;
};

struct HandleDeleter {
  void operator()(RsvgHandle* h) const { g_object_unref(h); }
};
using Handle = std::unique_ptr<RsvgHandle, HandleDeleter>;

std::string take_message(GError* error, const char* otherwise) {
  if (!error) return otherwise;
  std::string text = error->message ? error->message : otherwise;
  g_error_free(error);
  return text;
}

// The renderer places every text on its alphabetic baseline whatever its dominant-baseline
// asks, so a text meant to be centred on its y sits a third of its size too high. Each
// baseline a document asks for becomes the baseline shift that puts it at y instead, worked
// out from the metrics of the faces the sets hold (Hack's; the Chinese face's differ by a few
// hundredths of an em): middle is half the x-height above the alphabetic baseline, central
// the middle of the ascent and descent, hanging 0.8 of the ascent, mathematical half the
// ascent, the top edge the ascent, the bottom edge the descent below.
struct Baseline {
  std::string_view name;
  std::string_view shift;  // in em of the text's own size; negative moves the text down
};
constexpr Baseline kBaselines[] = {
    {"auto", "0"},
    {"alphabetic", "0"},
    {"middle", "-0.273em"},
    {"central", "-0.346em"},
    {"hanging", "-0.743em"},
    {"mathematical", "-0.464em"},
    {"text-before-edge", "-0.928em"},
    {"text-top", "-0.928em"},
    {"text-after-edge", "0.236em"},
    {"text-bottom", "0.236em"},
    {"ideographic", "0.236em"},
};

std::string_view trimmed(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The shift for the value of the last dominant-baseline declaration in a CSS block.
const Baseline* baseline_in_block(std::string_view block) {
  const Baseline* found = nullptr;
  for (std::size_t at = block.find("dominant-baseline"); at != std::string_view::npos;
       at = block.find("dominant-baseline", at + 1)) {
    std::string_view rest = trimmed(block.substr(at + 17));
    if (rest.empty() || rest.front() != ':') continue;
    rest = rest.substr(1);
    const std::string_view value = trimmed(rest.substr(0, rest.find_first_of(";}")));
    for (const Baseline& b : kBaselines) {
      if (value == b.name) found = &b;
    }
  }
  return found;
}

// The rules of the document's own style sheets that set a dominant baseline, as the same
// selectors setting the matching shift. Rules inside at-rules and selectors holding markup
// characters are left out.
void shifts_of_sheet(std::string_view sheet, std::string& out) {
  std::size_t depth = 0, selector_start = 0, block_start = 0;
  bool nested = false;
  for (std::size_t i = 0; i < sheet.size(); ++i) {
    if (sheet[i] == '{') {
      if (depth == 0)
        block_start = i + 1, nested = false;
      else
        nested = true;
      ++depth;
    } else if (sheet[i] == '}') {
      if (depth == 0) {
        selector_start = i + 1;
        continue;
      }
      if (--depth == 0) {
        const std::string_view selector = trimmed(sheet.substr(selector_start, block_start - 1 - selector_start));
        const Baseline* b = nested ? nullptr : baseline_in_block(sheet.substr(block_start, i - block_start));
        if (b && !selector.empty() && selector.front() != '@' &&
            selector.find_first_of("<>&{}") == std::string_view::npos) {
          out += selector;
          out += "{baseline-shift:";
          out += b->shift;
          out += '}';
        }
        selector_start = i + 1;
      }
    }
  }
}

// The document with a style sheet of those shifts placed first inside its root element, or
// nothing when it asks for no baseline (or its root cannot be found plainly).
std::optional<std::string> with_baseline_shifts(std::string_view svg) {
  if (svg.find("dominant-baseline") == std::string_view::npos) return std::nullopt;
  // The root's start tag: the first "<svg" followed by a space or ">", up to its unquoted ">".
  std::size_t root = svg.find("<svg");
  while (root != std::string_view::npos && root + 4 < svg.size() &&
         std::string_view(" \t\r\n>").find(svg[root + 4]) == std::string_view::npos) {
    root = svg.find("<svg", root + 4);
  }
  if (root == std::string_view::npos || svg.substr(0, root).find("<!--") != std::string_view::npos) {
    return std::nullopt;
  }
  std::size_t end = root + 4;
  char quote = 0;
  for (; end < svg.size(); ++end) {
    const char c = svg[end];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    }
  }
  if (end >= svg.size() || svg[end - 1] == '/') return std::nullopt;

  std::string sheet = "<style>";
  for (const Baseline& b : kBaselines) {
    for (const std::string_view form :
         {"[dominant-baseline=\"", "[style*=\"dominant-baseline:", "[style*=\"dominant-baseline: "}) {
      sheet += form;
      sheet += b.name;
      sheet += "\"]{baseline-shift:";
      sheet += b.shift;
      sheet += '}';
    }
  }
  for (std::size_t at = svg.find("<style"); at != std::string_view::npos; at = svg.find("<style", at + 6)) {
    const std::size_t open = svg.find('>', at);
    if (open == std::string_view::npos) break;
    const std::size_t close = svg.find("</style", open);
    if (close == std::string_view::npos) break;
    std::string_view body = svg.substr(open + 1, close - open - 1);
    if (const std::size_t cdata = body.find("<![CDATA["); cdata != std::string_view::npos) {
      body = body.substr(cdata + 9);
      body = body.substr(0, body.find("]]>"));
    }
    shifts_of_sheet(body, sheet);
    at = close;
  }
  sheet += "</style>";
  std::string out;
  out.reserve(svg.size() + sheet.size());
  out += svg.substr(0, end + 1);
  out += sheet;
  out += svg.substr(end + 1);
  return out;
}

// Loaded without a base address, so the document cannot pull in files or network resources.
std::expected<Handle, Error> load(std::string_view svg) {
  const std::optional<std::string> shifted = with_baseline_shifts(svg);
  if (shifted) svg = *shifted;
  GError* error = nullptr;
  RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  if (!h) return std::unexpected(Error{Error::Kind::Parse, take_message(error, "not an SVG document")});
  if (error) g_error_free(error);
  return Handle(h);
}

// The SVG's own size in pixels: width and height when both are plain lengths, else the
// view box for the missing ones.
std::expected<std::pair<double, double>, Error> own_size(RsvgHandle* h) {
  gboolean has_w = FALSE, has_h = FALSE, has_vb = FALSE;
  RsvgLength w{}, hgt{};
  RsvgRectangle vb{};
  rsvg_handle_get_intrinsic_dimensions(h, &has_w, &w, &has_h, &hgt, &has_vb, &vb);
  double width = has_w && w.unit == RSVG_UNIT_PX ? w.length : NAN;
  double height = has_h && hgt.unit == RSVG_UNIT_PX ? hgt.length : NAN;
  if (has_vb) {
    if (std::isnan(width)) width = vb.width;
    if (std::isnan(height)) height = vb.height;
  }
  if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) {
    return std::unexpected(Error{Error::Kind::NoSize, {}});
  }
  return std::pair{width, height};
}

// Straight alpha: each colour byte divided by alpha/255, truncated, at most 255; a pixel
// with no alpha keeps its bytes. The table holds every answer so large pictures stay fast.
const std::array<std::uint8_t, 256 * 256>& unpremultiply_table() {
  static const auto table = [] {
    std::array<std::uint8_t, 256 * 256> t{};
    for (unsigned a = 1; a < 256; ++a) {
      const double f = a / 255.0;
      for (unsigned c = 0; c < 256; ++c) {
        t[a * 256 + c] = static_cast<std::uint8_t>(std::min(255.0, std::trunc(c / f)));
      }
    }
    return t;
  }();
  return table;
}

void to_straight_alpha(Pixels& px) {
  const auto& table = unpremultiply_table();
  for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
    const unsigned a = px[i + 3];
    if (a == 0 || a == 255) continue;
    const std::uint8_t* row = &table[a * 256];
    px[i] = row[px[i]];
    px[i + 1] = row[px[i + 1]];
    px[i + 2] = row[px[i + 2]];
  }
}

// Draws into a transparent canvas of pw × ph pixels; `place` sets up the transform from SVG
// pixels to canvas pixels.
template <class Place>
std::expected<Image, Error> draw(RsvgHandle* h, std::pair<double, double> size, std::uint32_t pw, std::uint32_t ph,
                                 const Fonts& fonts, Place place) {
  static_assert(std::endian::native == std::endian::little, "cairo's pixels are read as blue, green, red, alpha");
  const Fonts::Impl& set = impl_of(fonts);
  thread_local ThreadFontMaps maps;
  PangoFontMap* map = maps.map_for(set);
  if (!map) return std::unexpected(Error{Error::Kind::Fonts, "no font map"});

  Image out;
  out.width = pw;
  out.height = ph;
  out.svg_width = size.first;
  out.svg_height = size.second;
  try {
    out.bgra.assign(std::size_t{pw} * ph * 4, 0);
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error{Error::Kind::Canvas, {}});
  }
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      out.bgra.data(), CAIRO_FORMAT_ARGB32, static_cast<int>(pw), static_cast<int>(ph), static_cast<int>(pw * 4));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return std::unexpected(Error{Error::Kind::Canvas, {}});
  }
  cairo_t* cr = cairo_create(surface);
  place(cr);
  GError* error = nullptr;
  gboolean ok = FALSE;
  {
    const DefaultFontMap fonts_in_place(map);
    const RsvgRectangle viewport{0, 0, size.first, size.second};
    ok = rsvg_handle_render_document(h, cr, &viewport, &error);
  }
  const cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  if (!ok) return std::unexpected(Error{Error::Kind::Render, take_message(error, "drawing failed")});
  if (error) g_error_free(error);
  if (status != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(Error{Error::Kind::Render, cairo_status_to_string(status)});
  }
  to_straight_alpha(out.bgra);
  return out;
}

}  // namespace

namespace detail {

void* allocate_pixels(std::size_t bytes) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  void* p = nullptr;
  if (bytes >= 2 * kHugePage) {
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    p = std::aligned_alloc(kHugePage, rounded);
    if (p) (void)::madvise(p, rounded, MADV_HUGEPAGE);  // a hint; without it the pages are small
  } else {
    p = std::malloc(bytes > 0 ? bytes : 1);
  }
  if (!p) throw std::bad_alloc();
  return p;
}

void free_pixels(void* p) noexcept { std::free(p); }

}  // namespace detail

std::string Error::message() const {
  std::string text;
  switch (kind) {
    case Kind::Parse: text = "SVG 解析失败"; break;
    case Kind::NoSize: text = "SVG 没有有效尺寸"; break;
    case Kind::TooLarge: text = "SVG 栅格尺寸超过 8192 像素"; break;
    case Kind::Canvas: text = "无法分配画布"; break;
    case Kind::Render: text = "SVG 绘制失败"; break;
    case Kind::Fonts: text = "SVG 字体设置失败"; break;
  }
  if (!detail.empty()) text += "：" + detail;
  return text;
}

std::expected<Fonts, Error> Fonts::make(const FontMapping& mapping) {
  auto set = std::make_shared<Impl>();
  set->id = next_set_id.fetch_add(1);
  // An empty configuration: no font directories, no system rules, so only the files below
  // exist for it.
  set->config = FcConfigCreate();
  if (!set->config) return std::unexpected(Error{Error::Kind::Fonts, "no font configuration"});
  const std::string rules = rules_of(mapping);
  if (!FcConfigParseAndLoadFromMemory(set->config, reinterpret_cast<const FcChar8*>(rules.c_str()), FcTrue)) {
    return std::unexpected(Error{Error::Kind::Fonts, "font rules refused"});
  }
  for (const FontFile& f : mapping.files) {
    auto fd = memory_file(f);
    if (!fd) return std::unexpected(std::move(fd.error()));
    set->fds.push_back(*fd);
    const std::string path = "/proc/self/fd/" + std::to_string(*fd);
    FcFontSet* before = FcConfigGetFonts(set->config, FcSetApplication);
    const int known = before ? before->nfont : 0;
    if (!FcConfigAppFontAddFile(set->config, reinterpret_cast<const FcChar8*>(path.c_str()))) {
      return std::unexpected(Error{Error::Kind::Fonts, f.name + ": not a font"});
    }
    FcFontSet* after = FcConfigGetFonts(set->config, FcSetApplication);
    if (!after || after->nfont <= known) return std::unexpected(Error{Error::Kind::Fonts, f.name + ": not a font"});
    FcChar8* family = nullptr;
    if (FcPatternGetString(after->fonts[known], FC_FAMILY, 0, &family) == FcResultMatch && family) {
      set->families.emplace_back(reinterpret_cast<const char*>(family));
    }
  }
  return Fonts(std::move(set));
}

const std::vector<std::string>& Fonts::families() const { return impl_->families; }

std::expected<Image, Error> rasterize(std::string_view svg, double scale, const Fonts& fonts) {
  if (!std::isfinite(scale) || scale <= 0) return std::unexpected(Error{Error::Kind::NoSize, "scale"});
  auto h = load(svg);
  if (!h) return std::unexpected(std::move(h.error()));
  const auto size = own_size(h->get());
  if (!size) return std::unexpected(size.error());
  const double pw = std::max(1.0, std::ceil(size->first * scale));
  const double ph = std::max(1.0, std::ceil(size->second * scale));
  if (pw > kMaxSide || ph > kMaxSide) return std::unexpected(Error{Error::Kind::TooLarge, {}});
  return draw(h->get(), *size, static_cast<std::uint32_t>(pw), static_cast<std::uint32_t>(ph), fonts,
              [scale](cairo_t* cr) { cairo_scale(cr, scale, scale); });
}

std::expected<Image, Error> rasterize_fit(std::string_view svg, std::uint32_t edge, const Fonts& fonts) {
  if (edge == 0) return std::unexpected(Error{Error::Kind::NoSize, "edge 0"});
  if (edge > kMaxSide) return std::unexpected(Error{Error::Kind::TooLarge, {}});
  auto h = load(svg);
  if (!h) return std::unexpected(std::move(h.error()));
  const auto size = own_size(h->get());
  if (!size) return std::unexpected(size.error());
  const double e = edge;
  const double s = e / std::max(size->first, size->second);
  const double w = size->first * s, hgt = size->second * s;
  return draw(h->get(), *size, edge, edge, fonts, [&](cairo_t* cr) {
    cairo_translate(cr, (e - w) / 2, (e - hgt) / 2);
    cairo_scale(cr, s, s);
  });
}

}  // namespace svg_raster
