#pragma once
// One public trade, an element of a "trades" feed message's data (a list of them).
#include <cstdint>
#include <string>
#include <vector>

#include <json_io/read.hpp>

namespace hl_wss_trades {

struct Trade {
  std::string coin;
  std::string side;  // exactly "B" is the buy side; anything else counts as sell
  std::string px;    // decimal text
  std::string sz;    // decimal text
  std::uint64_t time = 0;
  std::uint64_t tid = 0;
  std::string hash;                // empty when absent
  std::vector<std::string> users;  // buyer first, then seller; may hold fewer than two
};
JSON_IO_RECORD(Trade);

}  // namespace hl_wss_trades
