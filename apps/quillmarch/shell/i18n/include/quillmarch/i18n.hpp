#pragma once
// Interface texts by key, in the current locale ("en" or "zh-CN"), with named placeholders.
//
// A text may hold placeholders written %{name}; `t` fills them from (name, value) pairs.
// Lookups may come from any thread, also while the locale is being switched.
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace quillmarch {

// One placeholder value: the name as written between "%{" and "}", and the text put in.
using TextArg = std::pair<std::string_view, std::string_view>;

// The text of `key` in the current locale, its placeholders filled from `args` (the first
// pair with a matching name wins; unmatched placeholders stay as written). A key found in no
// locale of the fallback chain yields the key itself. Never fails.
std::string t(std::string_view key, std::span<const TextArg> args);
std::string t(std::string_view key, std::initializer_list<TextArg> args = {});

// The key's text in `locale`, else in its parent locales (zh-CN-x-test, zh-CN, zh), else in
// "en"; none when no step has it.
std::optional<std::string_view> _i18n_try_translate(std::string_view locale, std::string_view key);

// The key's text in exactly one locale of the catalogue; builds the catalogue on first use.
std::optional<std::string_view> _i18n_backend_translate(std::string_view locale, std::string_view key);

// A snapshot of the current locale ("en" until start-up switches it).
std::string locale();

// Replaces the current locale. Any text is accepted.
void set_locale(std::string_view locale);

}  // namespace quillmarch
