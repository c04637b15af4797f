#pragma once
// The desktop application's fonts, compiled into the program: nine files served straight from
// its constant data, their registration order and the text fallback stack.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ui_fonts {

using Bytes = std::span<const std::uint8_t>;

// A compiled-in file: a relative name with "/" separators and its bytes (borrowed, never
// copied).
struct EmbeddedFile {
  std::string_view name;
  Bytes bytes;
};

class EmbeddedFonts {
 public:
  // The file of exactly this name (backslashes read as "/"); case matters.
  static std::optional<EmbeddedFile> get(std::string_view path);
  // All files, sorted by name in byte order.
  static std::vector<EmbeddedFile> files();
};

// The nine font files' bytes in registration order: Binance PLEX, Cascadia Mono, Hack Regular,
// Hack Bold, Hack Italic, Hack Bold Italic, HarmonyOS Sans SC Regular and Bold, MiSans Regular.
std::vector<Bytes> fonts();

// The text fallback families, in order.
std::vector<std::string> fallback_stack();

// The bytes of one embedded font, e.g. "Hack-Regular.ttf".
std::optional<Bytes> font_file(std::string_view name);

// The family the application names (interface, monospace and Chinese fonts) and the family
// of the packaged font compiled in for it, where the two differ.
struct FamilyAlias {
  std::string_view family;
  std::string_view packaged_family;
};
std::span<const FamilyAlias> family_aliases();

// Registers the fonts with Qt's font database in registration order (a file embedded under
// two names once) and makes each family of `family_aliases` resolve to its packaged family.
// Needs a QGuiApplication. Returns how many files the database accepted.
int register_with_qt();

}  // namespace ui_fonts
