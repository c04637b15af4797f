#include <boost/json/parse.hpp>

#include <json_io/parse.hpp>
#include <json_io/read.hpp>

namespace json_io {

std::expected<boost::json::value, std::string> parse_value(std::string_view text) {
  boost::json::parse_options opt;
  opt.max_depth = max_depth;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(boost::json::string_view(text.data(), text.size()), ec, {}, opt);
  if (ec) return std::unexpected(ec.message());
  return v;
}

}  // namespace json_io
