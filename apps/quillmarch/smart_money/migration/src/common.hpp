#pragma once
// Helpers shared by the migration's sources: message templates, system error texts and the
// display form of paths.
#include <initializer_list>
#include <string>
#include <string_view>

#include <quillmarch/smart_money/migration.hpp>

namespace quillmarch::smart_money::migration::detail {

// The template with each "{}" replaced, in order, by the next argument.
std::string format(std::string_view pattern, std::initializer_list<std::string_view> args);

template <class... Args>
std::unexpected<std::string> fail(std::string_view pattern, const Args&... args) {
  return std::unexpected(format(pattern, {std::string_view(args)...}));
}

// The operating system's text for an errno value.
std::string os_error(int err);
// The path as messages show it (bytes that are not UTF-8 become U+FFFD).
std::string shown(const fs::path& path);

// The path's directory, or "." when it has none or an empty one.
fs::path directory_of(const fs::path& path);

}  // namespace quillmarch::smart_money::migration::detail
