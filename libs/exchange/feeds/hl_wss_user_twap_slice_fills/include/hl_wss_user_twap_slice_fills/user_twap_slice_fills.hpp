#pragma once
// The data of a "userTwapSliceFills" feed message.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <hl_common/types/fill.hpp>
#include <hl_user_twap_slice_fills/twap_slice_fills.hpp>
#include <json_io/read.hpp>

namespace hl_wss_user_twap_slice_fills {

// One fill of one slice of a TWAP: the same record the information request reads.
using hl_user_twap_slice_fills::TwapSliceFill;

struct UserTwapSliceFills {
  std::optional<bool> isSnapshot;
  std::string user;
  std::vector<TwapSliceFill> twapSliceFills;
};
JSON_IO_RECORD(UserTwapSliceFills);

[[nodiscard]] std::expected<UserTwapSliceFills, json_io::ReadError> read_user_twap_slice_fills_value(
    const boost::json::value& data);

}  // namespace hl_wss_user_twap_slice_fills
