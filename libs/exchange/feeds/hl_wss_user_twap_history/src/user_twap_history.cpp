/*
 * Binds the history message to its JSON members and reads it through the generic record reader.
 */
#include <hl_wss_user_twap_history/user_twap_history.hpp>

namespace hl_wss_user_twap_history {

// Field order is also the array order: [null] passes the flag and then lacks user at position 1.
JSON_IO_DEFINE_RECORD(UserTwapHistory, "UserTwapHistory", JSON_IO_FIELD(UserTwapHistory, isSnapshot, Default),
                      JSON_IO_FIELD(UserTwapHistory, user, Required), JSON_IO_FIELD(UserTwapHistory, history, Default))

std::expected<UserTwapHistory, json_io::ReadError> read_user_twap_history_value(const boost::json::value& data) {
  return json_io::from_value<UserTwapHistory>(data);
}

}  // namespace hl_wss_user_twap_history
