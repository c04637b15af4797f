#pragma once
// How coin icons are named and addressed.
#include <optional>
#include <string>
#include <string_view>

namespace cdn_symbol_icons::naming {

// "km:" names stay whole; otherwise one leading lower-case "k" (thousand-unit markets) goes.
std::string perp_icon_name(std::string_view coin);
// Every "/", ":" and "\" becomes "_".
std::string icon_file_stem(std::string_view name);
// The base without trailing "/", then "/coins/", the name unchanged and ".svg".
std::string icon_url_with_base(std::string_view base, std::string_view name);
// Icons drawn on a white disc: the name equals a listed name, or their file stems match.
bool needs_white_background(std::string_view name);

}  // namespace cdn_symbol_icons::naming

namespace cdn_symbol_icons::source {

// True when a Content-Type value is present, not empty, only visible ASCII and tabs, and
// contains "svg".
bool content_type_is_svg(std::optional<std::string_view> content_type);

}  // namespace cdn_symbol_icons::source
