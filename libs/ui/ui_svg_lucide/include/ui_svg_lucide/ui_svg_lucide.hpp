#pragma once
// The interface icons, compiled into the program: 186 SVG files under the asset paths
// "lucide/<name>.svg" (the published Lucide set, stroked with the text colour, and the
// application's own), looked up by path without copying.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ui_svg_lucide {

using Bytes = std::span<const std::uint8_t>;

struct EmbeddedFile {
  std::string_view name;  // "<icon>.svg"
  Bytes bytes;
};

// The asset path of an icon: "lucide/" + name + ".svg". Does not check that it exists.
std::string lucide(std::string_view name);

class EmbeddedLucideIcons {
 public:
  // The icon at "lucide/<file name>" (backslashes after the prefix read as "/"); none for
  // any other path, "lucide/" alone included.
  static std::optional<EmbeddedFile> get(std::string_view path);
};

class LucideSvgSource {
 public:
  // The 186 icon asset paths in table order.
  static std::vector<std::string> list_paths();
  // The bytes of the icon at the asset path.
  static std::optional<Bytes> load(std::string_view path);
};

}  // namespace ui_svg_lucide
