/*
 * Binds the feed's two records to their JSON members and reads a message value through the generic
 * record reader.
 */
#include <hl_wss_user_fundings/user_fundings.hpp>

namespace hl_wss_user_fundings {

// All five members are required, so one incomplete payment fails the whole message. The array form
// takes them in this order.
JSON_IO_DEFINE_RECORD(WsUserFunding, "WsUserFunding", JSON_IO_FIELD(WsUserFunding, time, Required),
                      JSON_IO_FIELD(WsUserFunding, coin, Required), JSON_IO_FIELD(WsUserFunding, usdc, Required),
                      JSON_IO_FIELD(WsUserFunding, szi, Required), JSON_IO_FIELD(WsUserFunding, fundingRate, Required))

// isSnapshot is defaulted so that an array holding only [flag] reports "user" at position 1.
JSON_IO_DEFINE_RECORD(UserFundings, "UserFundings", JSON_IO_FIELD(UserFundings, isSnapshot, Default),
                      JSON_IO_FIELD(UserFundings, user, Required), JSON_IO_FIELD(UserFundings, fundings, Default),
                      JSON_IO_FIELD(UserFundings, funding, Default))

std::expected<UserFundings, json_io::ReadError> read_user_fundings_value(const boost::json::value& value) {
  return json_io::from_value<UserFundings>(value);
}

}  // namespace hl_wss_user_fundings
