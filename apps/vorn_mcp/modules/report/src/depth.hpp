#pragma once
// How deep a JSON value nests, found without recursion.
#include <string_view>

#include <boost/json/fwd.hpp>

namespace vorn_mcp::modules::report::doc::detail {

inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// Whether arrays and objects in `value` nest more than `limit` levels deep (a bare scalar
// has no level, `[]` one).
bool nesting_exceeds(const boost::json::value& value, int limit);

}  // namespace vorn_mcp::modules::report::doc::detail
