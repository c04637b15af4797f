#pragma once
// The data of one message of the "userFundings" feed.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <hl_common/types/funding.hpp>
#include <json_io/read.hpp>

namespace hl_wss_user_fundings {

// One payment carried by the feed.
struct WsUserFunding {
  std::uint64_t time = 0;  // ms since the epoch
  std::string coin;
  std::string usdc;         // decimal text
  std::string szi;          // decimal text
  std::string fundingRate;  // decimal text
};
JSON_IO_RECORD(WsUserFunding);

struct UserFundings {
  std::optional<bool> isSnapshot;
  std::string user;
  std::vector<WsUserFunding> fundings;
  // One payment in delta form, when the message carries this member.
  std::optional<hl_common::types::FundingDelta> funding;
};
JSON_IO_RECORD(UserFundings);

// Reads the "data" value of a feed message.
[[nodiscard]] std::expected<UserFundings, json_io::ReadError> read_user_fundings_value(const boost::json::value& value);

}  // namespace hl_wss_user_fundings
