#pragma once
// Text helpers of the application shell: Unicode white-space trimming, UTF-8 validity and
// reading an environment variable as text.
#include <optional>
#include <string>
#include <string_view>

namespace quillmarch::text_util {

// `s` without leading and trailing characters of the Unicode White_Space property.
std::string_view trim(std::string_view s);

bool is_valid_utf8(std::string_view s);

// The variable's value when it is set and holds valid UTF-8; none otherwise. An empty value
// counts as set.
std::optional<std::string> env_text(const char* name);

// ASCII letters to lower case; other bytes unchanged.
std::string ascii_lower(std::string_view s);

}  // namespace quillmarch::text_util
