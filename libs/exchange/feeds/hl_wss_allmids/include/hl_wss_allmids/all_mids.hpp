#pragma once
// The data of an "allMids" feed message: the mid price of every market.
#include <map>
#include <string>

#include <json_io/read.hpp>

namespace hl_wss_allmids {

// Coin to mid price (decimal text). A key given twice keeps its last value.
struct Mids : std::map<std::string, std::string> {
  using map::map;
};
bool read_json(json_io::Reader& r, Mids& v);

struct AllMids {
  Mids mids;
};
JSON_IO_RECORD(AllMids);

}  // namespace hl_wss_allmids
