/*
 * Turns JSON text into a Boost.JSON value or an error string, the entry points differing in how
 * they treat repeated keys and where the tree is stored; the key scan builds no tree and reports
 * only success or failure.
 */
#include <boost/json/value.hpp>

#include <json_io/parse.hpp>
#include <json_io/read.hpp>

#include "text_tree.hpp"

namespace json_io {

namespace {

std::expected<boost::json::value, std::string> parse(std::string_view text, bool refuse_duplicates,
                                                     boost::json::storage_ptr storage = {}) {
  // The tree is built in the storage this empty value holds, the default one when none was passed.
  boost::json::value v(std::move(storage));
  ReadError err;
  if (!detail::parse_tree(text, refuse_duplicates, v, err)) return std::unexpected(err.to_string());
  return v;
}

}  // namespace

std::expected<boost::json::value, std::string> parse_value(std::string_view text) { return parse(text, false); }

std::expected<boost::json::value, std::string> parse_value_unique_keys(std::string_view text) {
  return parse(text, true);
}

std::expected<boost::json::value, std::string> parse_value_unique_keys(std::string_view text,
                                                                       boost::json::storage_ptr storage) {
  return parse(text, true, std::move(storage));
}

bool scan_unique_keys(std::string_view text, ScanMember member, void* ctx) {
  // A false result may follow calls of member already made for earlier members.
  return detail::scan_unique_keys(text, member, ctx);
}

}  // namespace json_io
