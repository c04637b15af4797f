#pragma once
// Parsing into a Boost.JSON value with this project's nesting limit (128 levels, where
// Boost's own default is 32). Include only where a parsed value is needed.
#include <expected>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace json_io {

// The parsed value, or the parser's message when the text is not one JSON document.
std::expected<boost::json::value, std::string> parse_value(std::string_view text);

}  // namespace json_io
