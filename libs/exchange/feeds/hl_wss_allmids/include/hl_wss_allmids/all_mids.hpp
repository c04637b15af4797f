#pragma once
// The data of an "allMids" feed message: the mid price of every market.
#include <map>
#include <string>

#include <json_io/read.hpp>

namespace hl_wss_allmids {

// Coin to mid price (decimal text), read as json_io reads any map: a key given twice keeps
// its last value.
using Mids = std::map<std::string, std::string>;

struct AllMids {
  Mids mids;
};
JSON_IO_RECORD(AllMids);

}  // namespace hl_wss_allmids
