#pragma once
// The order book of one market as the live "l2Book" feed sends it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <json_io/read.hpp>

namespace hl_wss_l2book {

struct WsLevel {
  std::string px;  // decimal text
  std::string sz;  // decimal text
  std::uint32_t n = 0;
};
JSON_IO_RECORD(WsLevel);

struct WsBook {
  std::string coin;
  std::vector<std::vector<WsLevel>> levels;  // bids, then asks; empty when absent
  std::uint64_t time = 0;
};
JSON_IO_RECORD(WsBook);

// The book read straight from its text when the text has the shape the feed sends; false, with
// `book` left unspecified, for any other text. json_io::from_text_unique_keys tries this first
// and reads every other text its general way, whose result this one always equals.
bool read_usual_text(std::string_view text, WsBook& book);

}  // namespace hl_wss_l2book
