#pragma once
// The data of an "allDexsClearinghouseState" feed message. The per-venue values stay unread:
// the consumers read each as a clearinghouse state (or a pair of venue name and state).
#include <expected>
#include <string>
#include <vector>

#include <json_io/read.hpp>
#include <json_io/value.hpp>

namespace hl_wss_all_dexs_clearinghouse_state {

struct AllDexsClearinghouseState {
  std::string user;
  std::vector<json_io::JsonValue> clearinghouseStates;  // one value per venue, as sent
};
JSON_IO_RECORD(AllDexsClearinghouseState);

[[nodiscard]] std::expected<AllDexsClearinghouseState, json_io::ReadError> read_all_dexs_clearinghouse_state_value(
    const boost::json::value& data);

}  // namespace hl_wss_all_dexs_clearinghouse_state
