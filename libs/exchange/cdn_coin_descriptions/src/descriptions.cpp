/*
 * Looks up a coin's description in tables parsed from embedded JSON. description picks the table,
 * whose first use runs load and keeps the result in a function-local static; later calls only
 * search it.
 */
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cdn_coin_descriptions/descriptions.hpp>
#include <json_io/parse.hpp>

#include "embedded_rows.hpp"

namespace cdn_coin_descriptions {

namespace {

using Table = std::map<std::string, std::string, std::less<>>;

Table load(std::string_view file, std::string_view code) {
  std::string_view text;
  for (std::size_t i = 0; i < detail::kDescriptionRowsCount; ++i)
    if (std::string_view(detail::kDescriptionRows[i].name) == file)
      text = std::string_view(
          reinterpret_cast<const char*>(detail::kDescriptionRows[i].begin),
          static_cast<std::size_t>(detail::kDescriptionRows[i].end - detail::kDescriptionRows[i].begin));
  // If no row has the name, text is still empty, which is not valid JSON, so a missing file ends
  // in the abort below too.
  auto parsed = json_io::parse_value(text);
  if (!parsed || !parsed->is_object()) {
    // The tables ship with the program: a broken one is a build fault, not a user's.
    std::fprintf(stderr, "data/%.*s.json 解析失败: %s\n", static_cast<int>(code.size()), code.data(),
                 parsed ? "not an object" : parsed.error().c_str());
    std::abort();
  }
  Table t;
  // Entries whose value is not a string are skipped, so such a symbol counts as having no
  // description.
  for (const auto& [k, v] : parsed->as_object())
    if (v.is_string()) t.emplace(std::string(k), std::string(v.as_string()));
  return t;
}

// Initialisation of a local static runs once even with concurrent first callers, and the map is
// const afterwards, so lookups need no lock.
const Table& english() {
  static const Table t = load("en.json", "en");
  return t;
}
const Table& chinese_table() {
  static const Table t = load("zh.json", "zh");
  return t;
}

}  // namespace

// The returned view points into a static map, not into symbol, so it stays valid after the call.
std::optional<std::string_view> description(std::string_view symbol, bool chinese) {
  if (chinese) {
    const auto& zh = chinese_table();
    if (auto it = zh.find(symbol); it != zh.end()) return std::string_view(it->second);
  }
  const auto& en = english();
  if (auto it = en.find(symbol); it != en.end()) return std::string_view(it->second);
  return std::nullopt;
}

}  // namespace cdn_coin_descriptions
