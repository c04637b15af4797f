#include "text.hpp"

#include <cstdint>

#include <unicode_text/unicode_text.hpp>

namespace zorvik::text {
bool valid_utf8(std::string_view s) { return unicode_text::is_valid_utf8(s); }

std::string_view trim(std::string_view s) { return unicode_text::trim(s); }

std::size_t char_count(std::string_view s) { return unicode_text::char_count(s); }

}  // namespace zorvik::text
