#pragma once
// The data of an "allMids" feed message: the mid price of every market.
#include <hl_wss_allmids/mids.hpp>
#include <json_io/read.hpp>

namespace hl_wss_allmids {

struct AllMids {
  Mids mids;
};
JSON_IO_RECORD(AllMids);

}  // namespace hl_wss_allmids
