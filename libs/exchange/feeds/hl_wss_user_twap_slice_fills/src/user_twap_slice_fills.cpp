/*
 * Binds the slice fills message to its JSON members and reads it through the generic record
 * reader.
 */
#include <hl_wss_user_twap_slice_fills/user_twap_slice_fills.hpp>

namespace hl_wss_user_twap_slice_fills {

// Only user must be present; without twapSliceFills the list is empty, and without isSnapshot the
// flag is.
JSON_IO_DEFINE_RECORD(UserTwapSliceFills, "UserTwapSliceFills", JSON_IO_FIELD(UserTwapSliceFills, isSnapshot, Default),
                      JSON_IO_FIELD(UserTwapSliceFills, user, Required),
                      JSON_IO_FIELD(UserTwapSliceFills, twapSliceFills, Default))

std::expected<UserTwapSliceFills, json_io::ReadError> read_user_twap_slice_fills_value(const boost::json::value& data) {
  return json_io::from_value<UserTwapSliceFills>(data);
}

}  // namespace hl_wss_user_twap_slice_fills
