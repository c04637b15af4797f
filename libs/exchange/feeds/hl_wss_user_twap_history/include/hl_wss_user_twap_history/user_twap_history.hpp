/*
 * Declares the record of one user's TWAP history message and the reader that fills it from a JSON
 * value or returns an error.
 */
#pragma once
// The data of a "userTwapHistory" feed message.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <hl_twap_history/twap_history.hpp>
#include <json_io/read.hpp>

namespace hl_wss_user_twap_history {

struct UserTwapHistory {
  // Empty when the message omits the flag or sends null.
  std::optional<bool> isSnapshot;
  std::string user;
  std::vector<hl_twap_history::TwapHistoryRow> history;
};
JSON_IO_RECORD(UserTwapHistory);

[[nodiscard]] std::expected<UserTwapHistory, json_io::ReadError> read_user_twap_history_value(
    const boost::json::value& data);

}  // namespace hl_wss_user_twap_history
