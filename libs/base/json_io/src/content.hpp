#pragma once
// Reading a value that a union has looked at as a whole.
#include <cstddef>
#include <string>

#include <boost/json/fwd.hpp>

#include <json_io/read.hpp>

namespace json_io::detail {

// Runs `body` over `value` as buffered union content: a record array longer than its fields
// fails with "invalid length N, expected M elements in sequence". With `skip_first`, an
// array value is read from its second element on (the first was the tag).
// How messages name a value that was found ("integer `1`", "string \"a\"", "map").
std::string describe_value(const boost::json::value& v);

bool run_content(const boost::json::value& value, Body body, void* out, ReadError& err, bool skip_first);

}  // namespace json_io::detail
