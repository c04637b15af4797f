#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace unicode_text {

// Decodes the UTF-8 sequence that starts at s[i] into `cp`; returns its length in bytes, or
// 0 when the bytes there are not a well-formed shortest encoding of a scalar value.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp);

bool is_valid_utf8(std::string_view s);

// `s` with every ill-formed sequence replaced by U+FFFD, one replacement per maximal
// ill-formed subpart (the W3C/WHATWG decoder's rule); valid text comes back unchanged.
std::string to_valid_utf8(std::string_view s);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// A control character (general category Cc): U+0000–U+001F, U+007F and U+0080–U+009F.
bool is_control(char32_t c);

// Whether the text holds a control character; bytes that are not UTF-8 are passed over.
bool has_control(std::string_view s);

// `s` without leading and trailing White_Space characters; malformed bytes stop the trim.
std::string_view trim(std::string_view s);

// Number of code points of valid UTF-8 text.
std::size_t char_count(std::string_view s);

// Terminal column width of valid UTF-8 text by the East Asian Width property and the emoji
// presentation rules: Wide and Fullwidth characters count 2, Ambiguous ones 1; combining
// marks, format and other default-ignorable characters 0; an emoji presentation sequence
// (base + U+FE0F) or an emoji zero-width-joiner sequence counts as one wide glyph, and a
// text presentation selector (U+FE0E) makes the emoji before it narrow; every character up
// to U+00A0 (controls included) counts 1, and a carriage return before a line feed counts
// once with it. Malformed bytes count 1 each.
std::size_t display_width(std::string_view s);

// A letter or digit: the Alphabetic property, or a number (decimal digit, letter or other
// number).
bool is_alphanumeric(char32_t c);

// The extended grapheme clusters (Unicode Standard Annex 29) of valid UTF-8 text, in order;
// the pieces concatenate to `s`. Malformed input is returned as one piece.
std::vector<std::string_view> grapheme_clusters(std::string_view s);

// ASCII letters to lower case; every other byte unchanged.
std::string ascii_lower(std::string_view s);

// Full Unicode lower-casing (locale-independent, so "İ" and final sigma follow the root rules);
// malformed bytes become U+FFFD first.
std::string lower(std::string_view s);

// Equal when equal after ASCII-only case folding.
bool equal_ascii_nocase(std::string_view a, std::string_view b);

// The environment variable's value when it is set and holds valid UTF-8; none otherwise. An
// empty value counts as set.
std::optional<std::string> env_text(const char* name);

}  // namespace unicode_text
