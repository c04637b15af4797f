/*
 * Maps twapStates data to TwapStates, from an object or a positional array.
 */
#include <hl_wss_twap_states/twap_states.hpp>

namespace hl_wss_twap_states {

// Listing order is the array order; states may be left out, dex and user may not.
JSON_IO_DEFINE_RECORD(TwapStates, "TwapStates", JSON_IO_FIELD(TwapStates, dex, Required),
                      JSON_IO_FIELD(TwapStates, user, Required), JSON_IO_FIELD(TwapStates, states, Default))

std::expected<TwapStates, json_io::ReadError> read_twap_states_value(const boost::json::value& data) {
  return json_io::from_value<TwapStates>(data);
}

}  // namespace hl_wss_twap_states
