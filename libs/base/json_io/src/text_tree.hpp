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

// See json_io::scan_unique_keys.
using ScanMember = void (*)(void* ctx, std::string_view key, std::string_view value);
bool scan_unique_keys(std::string_view text, ScanMember member, void* ctx);

}  // namespace json_io::detail
