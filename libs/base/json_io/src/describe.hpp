#pragma once
// How reading errors name the value that was found instead of the expected one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace json_io::detail {

// Outside text (a value, a key, a variant name) goes into an error message at most this long.
inline constexpr std::size_t kQuotedTextLimit = 256;

// `s` when it fits the limit; otherwise its longest start of whole characters that does,
// followed by "…". A wrong-typed reply of many megabytes thus makes a short error line.
std::string clip_outside(std::string_view s);

// `string "a\"b"`: the text quoted (clipped as above), with quote, backslash and control
// characters escaped.
std::string describe_string(std::string_view s);
inline std::string describe_uint(std::uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
inline std::string describe_sint(std::int64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_float(double v);
inline std::string describe_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);

}  // namespace json_io::detail
