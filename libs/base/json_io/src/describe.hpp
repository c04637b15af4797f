#pragma once
// How reading errors name the value that was found instead of the expected one.
#include <cstdint>
#include <string>
#include <string_view>

namespace json_io::detail {

// `string "a\"b"`: the text quoted, with quote, backslash and control characters escaped.
std::string describe_string(std::string_view s);
inline std::string describe_uint(std::uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
inline std::string describe_sint(std::int64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_float(double v);
inline std::string describe_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);

}  // namespace json_io::detail
