#pragma once
// The order book of one market as the "l2Book" information request returns it. Unlike the
// live feed's book, the time comes before the levels and the levels are required.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <json_io/read.hpp>

namespace hl_l2book {

struct Level {
  std::string px;  // decimal text
  std::string sz;  // decimal text
  std::uint32_t n = 0;
};
JSON_IO_RECORD(Level);

struct L2Book {
  std::string coin;
  std::uint64_t time = 0;
  // Bids, then asks. Any number of sides is accepted; consumers needing both check for two.
  std::vector<std::vector<Level>> levels;
};
JSON_IO_RECORD(L2Book);

[[nodiscard]] std::expected<L2Book, json_io::ReadError> read_l2_book_text(std::string_view text);
[[nodiscard]] std::expected<L2Book, json_io::ReadError> read_l2_book_value(const boost::json::value& value);

}  // namespace hl_l2book
