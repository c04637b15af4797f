/*
 * Defines the JSON reading of AllDexsClearinghouseState and a reader for data that is already
 * parsed.
 */
#include <hl_wss_all_dexs_clearinghouse_state/all_dexs_clearinghouse_state.hpp>

namespace hl_wss_all_dexs_clearinghouse_state {

// A missing clearinghouseStates gives an empty list, but an explicit null is an error; user has no
// default.
JSON_IO_DEFINE_RECORD(AllDexsClearinghouseState, "AllDexsClearinghouseState",
                      JSON_IO_FIELD(AllDexsClearinghouseState, user, Required),
                      JSON_IO_FIELD(AllDexsClearinghouseState, clearinghouseStates, Default))

std::expected<AllDexsClearinghouseState, json_io::ReadError> read_all_dexs_clearinghouse_state_value(
    const boost::json::value& data) {
  return json_io::from_value<AllDexsClearinghouseState>(data);
}

}  // namespace hl_wss_all_dexs_clearinghouse_state
