/*
 * Finds icons by stripping the path prefix and binary searching the compiled-in table, which
 * therefore has to stay sorted by name in byte order. Results are views into that constant data,
 * so no icon bytes are copied and the views stay valid for the whole run.
 */
#include <algorithm>

#include <ui_svg_lucide/ui_svg_lucide.hpp>

#include "embedded_rows.hpp"

namespace ui_svg_lucide {
namespace {

constexpr std::string_view kPrefix = "lucide/";

std::span<const detail::EmbeddedRow> rows() { return {detail::kIconRows, detail::kIconRowsCount}; }

}  // namespace

std::string lucide(std::string_view name) {
  std::string path(kPrefix);
  path += name;
  path += ".svg";
  return path;
}

std::optional<EmbeddedFile> EmbeddedLucideIcons::get(std::string_view path) {
  if (path.size() <= 6 || !path.starts_with(kPrefix)) return std::nullopt;
  std::string name(path.substr(kPrefix.size()));
  // Applied after the prefix check, so a backslash in the prefix itself is still a miss.
  std::replace(name.begin(), name.end(), '\\', '/');
  const auto all = rows();
  const auto it = std::lower_bound(
      all.begin(), all.end(), name,
      [](const detail::EmbeddedRow& row, const std::string& n) { return std::string_view(row.name) < n; });
  // The search gives the first name not less than the wanted one, so equality must be checked: the
  // empty name from "lucide/" lands on the first row and is refused here.
  if (it == all.end() || std::string_view(it->name) != name) return std::nullopt;
  return EmbeddedFile{it->name, Bytes(it->begin, static_cast<std::size_t>(it->end - it->begin))};
}

std::vector<std::string> LucideSvgSource::list_paths() {
  std::vector<std::string> out;
  out.reserve(rows().size());
  // Walking the rows in order makes the full paths sorted too, as they share one prefix.
  for (const auto& row : rows()) out.push_back(std::string(kPrefix) + row.name);
  return out;
}

std::optional<Bytes> LucideSvgSource::load(std::string_view path) {
  if (auto file = EmbeddedLucideIcons::get(path)) return file->bytes;
  return std::nullopt;
}

}  // namespace ui_svg_lucide
