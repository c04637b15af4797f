#pragma once
// The compiled-in catalogue behind `quillmarch::t`: locale name → key → text. Keys and texts
// point into the program's constant data and are never copied.
#include <string_view>
#include <unordered_map>

namespace quillmarch {

using I18nLocaleTable = std::unordered_map<std::string_view, std::string_view>;
using I18nBackend = std::unordered_map<std::string_view, I18nLocaleTable>;

// The catalogue, built once on first use (from whichever thread comes first) and immutable
// afterwards.
const I18nBackend& i18n_backend();

}  // namespace quillmarch
