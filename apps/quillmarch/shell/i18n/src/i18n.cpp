/*
 * Looks up interface texts in a catalogue built from a constant row table and fills their
 * placeholders. The current locale is an immutable string behind an atomic shared pointer: a
 * switch swaps the pointer, while a lookup keeps the snapshot it loaded. From there a lookup walks
 * the locale's parents, then English, and at last falls back to the key itself.
 */
#include <atomic>
#include <memory>

#include <quillmarch/i18n.hpp>
#include <quillmarch/i18n_backend.hpp>

#include "catalogue_rows.hpp"

namespace quillmarch {
namespace {

using i18n_detail::kCatalogueRowCount;
using i18n_detail::kCatalogueRows;

// Rows without English text are left out of "en", so looking them up there finds nothing instead
// of an empty text. Each zh_cn must be non-null, as a string_view is built from it unchecked. For
// a duplicate key, emplace keeps the first row.
I18nBackend build_backend() {
  std::size_t en_count = 0;
  for (std::size_t i = 0; i < kCatalogueRowCount; ++i) {
    if (kCatalogueRows[i].en != nullptr) ++en_count;
  }
  I18nBackend backend;
  I18nLocaleTable en;
  en.reserve(en_count);
  for (std::size_t i = 0; i < kCatalogueRowCount; ++i) {
    if (kCatalogueRows[i].en != nullptr) en.emplace(kCatalogueRows[i].key, kCatalogueRows[i].en);
  }
  backend.emplace("en", std::move(en));
  I18nLocaleTable zh;
  zh.reserve(kCatalogueRowCount);
  for (std::size_t i = 0; i < kCatalogueRowCount; ++i) {
    zh.emplace(kCatalogueRows[i].key, kCatalogueRows[i].zh_cn);
  }
  backend.emplace("zh-CN", std::move(zh));
  return backend;
}

using LocaleSnapshot = std::shared_ptr<const std::string>;

// A function-local static is initialised once, even when several threads arrive together.
std::atomic<LocaleSnapshot>& current_locale() {
  static std::atomic<LocaleSnapshot> current{std::make_shared<const std::string>("en")};
  return current;
}

// The parent of a locale tag: cut at the last "-", then drop trailing private-use "-x"
// pieces (de-x-foo → de). None when the tag holds no "-".
std::optional<std::string_view> parent_locale(std::string_view tag) {
  const auto dash = tag.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  // "zh-CN-x-x-foo" is cut to "zh-CN-x-x" and then stripped to "zh-CN" in one step. The result is
  // always shorter than the tag, so walking up the parents ends.
  std::string_view parent = tag.substr(0, dash);
  while (parent.ends_with("-x")) parent.remove_suffix(2);
  return parent;
}

}  // namespace

const I18nBackend& i18n_backend() {
  static const I18nBackend backend = build_backend();
  return backend;
}

std::optional<std::string_view> _i18n_backend_translate(std::string_view locale, std::string_view key) {
  const auto& backend = i18n_backend();
  const auto table = backend.find(locale);
  if (table == backend.end()) return std::nullopt;
  const auto text = table->second.find(key);
  if (text == table->second.end()) return std::nullopt;
  return text->second;
}

std::optional<std::string_view> _i18n_try_translate(std::string_view locale, std::string_view key) {
  if (auto text = _i18n_backend_translate(locale, key)) return text;
  std::string_view candidate = locale;
  while (auto parent = parent_locale(candidate)) {
    if (auto text = _i18n_backend_translate(*parent, key)) return text;
    candidate = *parent;
  }
  return _i18n_backend_translate("en", key);
}

std::string t(std::string_view key, std::span<const TextArg> args) {
  // Holding the pointer keeps this locale string alive for the whole lookup, even if another
  // thread replaces it meanwhile.
  const LocaleSnapshot loc = current_locale().load();
  const std::string_view text = _i18n_try_translate(*loc, key).value_or(key);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto open = text.find("%{", pos);
    if (open == std::string_view::npos) break;
    const auto close = text.find('}', open + 2);
    // With no closing brace the loop ends, and the rest is copied as written after it.
    if (close == std::string_view::npos) break;
    out.append(text, pos, open - pos);
    const std::string_view name = text.substr(open + 2, close - open - 2);
    const TextArg* hit = nullptr;
    for (const auto& arg : args) {
      if (arg.first == name) {
        hit = &arg;
        break;
      }
    }
    if (hit != nullptr) {
      out.append(hit->second);
    } else {
      out.append(text, open, close + 1 - open);
    }
    // Scanning goes on in the text after the brace, never in the inserted value. For "%{n} fills",
    // open is 0, close is 3 and pos becomes 4.
    pos = close + 1;
  }
  out.append(text, pos);
  return out;
}

std::string t(std::string_view key, std::initializer_list<TextArg> args) {
  return t(key, std::span<const TextArg>(args.begin(), args.size()));
}

std::string locale() { return *current_locale().load(); }

void set_locale(std::string_view locale) { current_locale().store(std::make_shared<const std::string>(locale)); }

}  // namespace quillmarch
