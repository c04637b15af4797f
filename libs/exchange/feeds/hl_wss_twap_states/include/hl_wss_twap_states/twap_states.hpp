#pragma once
// The data of a "twapStates" feed message. Each state stays unread until a consumer applies
// the message (hl_twap_history::read_twap_state_value reads one).
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <json_io/read.hpp>
#include <json_io/value.hpp>

namespace hl_wss_twap_states {

struct TwapStates {
  std::string dex;
  std::string user;
  std::vector<std::pair<std::uint64_t, json_io::JsonValue>> states;  // (TWAP id, state as sent)
};
JSON_IO_RECORD(TwapStates);

[[nodiscard]] std::expected<TwapStates, json_io::ReadError> read_twap_states_value(const boost::json::value& data);

}  // namespace hl_wss_twap_states
