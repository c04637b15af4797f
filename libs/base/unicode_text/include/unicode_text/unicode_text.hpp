#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace unicode_text {

// Decodes the UTF-8 sequence that starts at s[i] into `cp`; returns its length in bytes, or
// 0 when the bytes there are not a well-formed shortest encoding of a scalar value.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp);

bool is_valid_utf8(std::string_view s);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// `s` without leading and trailing White_Space characters; malformed bytes stop the trim.
std::string_view trim(std::string_view s);

// Number of code points of valid UTF-8 text.
std::size_t char_count(std::string_view s);

// ASCII letters to lower case; every other byte unchanged.
std::string ascii_lower(std::string_view s);

// Equal when equal after ASCII-only case folding.
bool equal_ascii_nocase(std::string_view a, std::string_view b);

// The environment variable's value when it is set and holds valid UTF-8; none otherwise. An
// empty value counts as set.
std::optional<std::string> env_text(const char* name);

}  // namespace unicode_text
