#pragma once
// Rewrites the few SVG values the rasteriser rejects or draws wrongly: "none" in capitals for
// fill and stroke, a transform of "none", and Display P3 colours. Works on the raw bytes and
// leaves every other byte as it is.
#include <optional>
#include <string>
#include <string_view>

namespace cdn_symbol_icons::source {

// The repaired text; never fails (an occurrence that does not fit the rules stays unchanged).
std::string normalize_invalid_svg_values(std::string svg);

// The attribute or CSS property owning the value that starts at byte `pos`: an attribute
// ("name = \"…") or a declaration ("name : …"), without a namespace prefix.
std::optional<std::string> property_name_before_value(std::string_view text, std::size_t pos);

// One colour component or alpha: "50%" is 0.5, "none" is 0, otherwise a decimal number.
std::optional<double> parse_css_component(std::string_view text);

}  // namespace cdn_symbol_icons::source
