/*
 * Forwards text checks to the unicode_text library and adds an environment lookup that rejects
 * invalid UTF-8.
 */
#include <cstdint>
#include <cstdlib>

#include <quillmarch/text_util.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::text_util {

bool is_valid_utf8(std::string_view s) { return unicode_text::is_valid_utf8(s); }

std::string_view trim(std::string_view s) { return unicode_text::trim(s); }

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable must leave here: a std::string cannot be built from a null pointer.
  if (v == nullptr) return std::nullopt;
  std::string s(v);
  if (!is_valid_utf8(s)) return std::nullopt;
  return s;
}

std::string ascii_lower(std::string_view s) { return unicode_text::ascii_lower(s); }

}  // namespace quillmarch::text_util
