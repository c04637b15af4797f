#pragma once
// SVG text drawn into pixels by a full SVG renderer (text runs, CSS colours, markers), with
// text set only in font files the caller supplies: no installed font ever takes part, so a
// picture looks the same on every machine. No UI framework types appear here.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace svg_raster {

// Side length, in pixels, above which nothing is drawn (bounds one image's memory).
inline constexpr std::uint32_t kMaxSide = 8192;

struct Error {
  enum class Kind {
    Parse,     // not an SVG document the renderer accepts
    NoSize,    // no positive finite size from width/height or the view box
    TooLarge,  // more than kMaxSide pixels on a side
    Canvas,    // the pixel buffer could not be made
    Render,    // the renderer gave up while drawing
    Fonts,     // the font files could not be set up
  };
  Kind kind = Kind::Parse;
  std::string detail;

  std::string message() const;
};

// A font file compiled into the program: a name for messages and its bytes, which must live as
// long as the program.
struct FontFile {
  std::string name;
  std::span<const std::uint8_t> bytes;
};

// Which face text gets. Only `files` are looked at. A family the SVG names (in any ASCII case)
// that appears in `families` becomes the family paired with it; every other family, and text
// without one, becomes `default_family`. Characters the chosen face lacks come from the
// `fallback` families, in order.
struct FontMapping {
  std::vector<FontFile> files;
  std::vector<std::pair<std::string, std::string>> families;
  std::string default_family;
  std::vector<std::string> fallback;
};

// A font set made once from a mapping and shared by every rasterisation that uses it, from any
// thread. Copies share the set.
class Fonts {
 public:
  [[nodiscard]] static std::expected<Fonts, Error> make(const FontMapping& mapping);
  // The families the files hold, as read from them, in file order.
  const std::vector<std::string>& families() const;

  struct Impl;

 private:
  explicit Fonts(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
  friend const Impl& impl_of(const Fonts&);
};

namespace detail {
void* allocate_pixels(std::size_t bytes);
void free_pixels(void* p) noexcept;
}  // namespace detail

// Pixel buffers. A large one is laid out in 2 MiB pages where the system offers them: a
// fresh buffer of tens of megabytes is otherwise filled 4 KiB page by page, which costs more
// than drawing into it.
template <class T>
struct PixelAllocator {
  using value_type = T;
  PixelAllocator() = default;
  template <class U>
  PixelAllocator(const PixelAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(detail::allocate_pixels(n * sizeof(T))); }
  void deallocate(T* p, std::size_t) noexcept { detail::free_pixels(p); }
  template <class U>
  bool operator==(const PixelAllocator<U>&) const noexcept {
    return true;
  }
};
using Pixels = std::vector<std::uint8_t, PixelAllocator<std::uint8_t>>;

// Pixels: width × height, four bytes each in the order blue, green, red, alpha, colours not
// premultiplied, rows top to bottom without padding.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Pixels bgra;
  double svg_width = 0;  // the SVG's own size: width and height, else the view box
  double svg_height = 0;
};

// Draws the SVG scaled by `scale` (device pixels per SVG pixel) into ceil(size × scale)
// pixels a side, at least 1, from the top-left corner.
[[nodiscard]] std::expected<Image, Error> rasterize(std::string_view svg, double scale, const Fonts& fonts);

// Draws the SVG fitted into an edge × edge square and centred in it.
[[nodiscard]] std::expected<Image, Error> rasterize_fit(std::string_view svg, std::uint32_t edge, const Fonts& fonts);

}  // namespace svg_raster
