#pragma once
// The text reader's syntax, building a whole document into a tree.
#include <string_view>

#include <boost/json/fwd.hpp>

#include <json_io/read.hpp>

namespace json_io::detail {

// Parses `text` (one value, then only white space) into `out`, in the storage `out` has, numbers
// exactly as the text reader reads them. A key given twice keeps its first place and the
// later value, or is refused ("duplicate field `key`").
bool parse_tree(std::string_view text, bool refuse_duplicates, boost::json::value& out, ReadError& err);

}  // namespace json_io::detail
