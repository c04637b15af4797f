#pragma once
// Paint helpers of the Smart Money panels' rows drawn through the chart's paint sink.
#include <string>
#include <string_view>

#include <quillmarch/kline_render.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::view_parts {

// A white (dark skins) or black (light skins) tint of opacity `a`.
inline kline_render::Colour overlay(bool dark, float a) {
  return dark ? kline_render::Colour{0, 0, 1, a} : kline_render::Colour{0, 0, 0, a};
}

// The text cut with "…" to fit `width`.
inline std::string fit(kline_render::PaintSink& sink, std::string_view text, float size, float width) {
  if (sink.measure(text, size) <= width) return std::string(text);
  std::string out;
  std::size_t i = 0;
  char32_t cp = 0;
  while (i < text.size()) {
    const std::size_t n = unicode_text::decode_utf8(text, i, cp);
    std::string next = out + std::string(text.substr(i, n));
    if (sink.measure(next + "…", size) > width) break;
    out = std::move(next);
    i += n;
  }
  return out + "…";
}

}  // namespace quillmarch::smart_money::view_parts
