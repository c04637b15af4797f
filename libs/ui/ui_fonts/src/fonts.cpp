#include <algorithm>
#include <array>
#include <string>

#include <ui_fonts/ui_fonts.hpp>

#include "embedded_rows.hpp"

namespace ui_fonts {
namespace {

EmbeddedFile to_file(const detail::EmbeddedRow& row) {
  return {row.name, Bytes(row.begin, static_cast<std::size_t>(row.end - row.begin))};
}

std::span<const detail::EmbeddedRow> rows() { return {detail::kFontRows, detail::kFontRowsCount}; }

constexpr std::array<std::string_view, 9> kRegistrationOrder{
    "Binance PLEX.ttf",
    "CascadiaMono.ttf",
    "Hack-Regular.ttf",
    "Hack-Bold.ttf",
    "Hack-Italic.ttf",
    "Hack-BoldItalic.ttf",
    "HarmonyOS_Sans_SC_Regular.ttf",
    "HarmonyOS_Sans_SC_Bold.ttf",
    "MiSans-Regular.ttf",
};

// The named families are not all packaged for this system; the closest packaged fonts are
// compiled in under the names above: IBM Plex Sans for Binance PLEX, Cascadia Code for
// Cascadia Mono, Noto Sans CJK (simplified Chinese face) for HarmonyOS Sans SC and MiSans.
constexpr std::array<FamilyAlias, 4> kAliases{{
    {"Binance PLEX", "IBM Plex Sans"},
    {"Cascadia Mono", "Cascadia Code"},
    {"HarmonyOS Sans SC", "Noto Sans CJK SC"},
    {"MiSans", "Noto Sans CJK SC"},
}};

}  // namespace

std::optional<EmbeddedFile> EmbeddedFonts::get(std::string_view path) {
  std::string name(path);
  std::replace(name.begin(), name.end(), '\\', '/');
  const auto all = rows();
  const auto it = std::lower_bound(
      all.begin(), all.end(), name,
      [](const detail::EmbeddedRow& row, const std::string& n) { return std::string_view(row.name) < n; });
  if (it == all.end() || std::string_view(it->name) != name) return std::nullopt;
  return to_file(*it);
}

std::vector<EmbeddedFile> EmbeddedFonts::files() {
  std::vector<EmbeddedFile> out;
  for (const auto& row : rows()) out.push_back(to_file(row));
  return out;
}

std::vector<Bytes> fonts() {
  std::vector<Bytes> out;
  for (const auto name : kRegistrationOrder) {
    if (auto file = EmbeddedFonts::get(name)) out.push_back(file->bytes);
  }
  return out;
}

std::vector<std::string> fallback_stack() { return {"HarmonyOS Sans SC", "MiSans", "Segoe UI Emoji"}; }

std::optional<Bytes> font_file(std::string_view name) {
  if (auto file = EmbeddedFonts::get(name)) return file->bytes;
  return std::nullopt;
}

std::span<const FamilyAlias> family_aliases() { return kAliases; }

}  // namespace ui_fonts
