#include <hl_wss_user_fills/user_fills.hpp>

namespace hl_wss_user_fills {

// "isSnapshot" is defaulted rather than optional: an array form without it still fails,
// at "user", which follows it.
JSON_IO_DEFINE_RECORD(UserFills, "UserFills", JSON_IO_FIELD(UserFills, isSnapshot, Default),
                      JSON_IO_FIELD(UserFills, user, Required), JSON_IO_FIELD(UserFills, fills, Default))

std::expected<UserFills, json_io::ReadError> read_user_fills_value(const boost::json::value& data) {
  return json_io::from_value<UserFills>(data);
}

}  // namespace hl_wss_user_fills
