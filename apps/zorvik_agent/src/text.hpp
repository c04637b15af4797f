#pragma once
// Small text helpers of the agent: UTF-8 validation and White_Space trimming.
#include <string>
#include <string_view>

namespace zorvik::text {

bool valid_utf8(std::string_view s);
// Removes Unicode White_Space code points at both ends (the text must be valid UTF-8).
std::string_view trim(std::string_view s);
// Number of code points.
std::size_t char_count(std::string_view s);

}  // namespace zorvik::text
