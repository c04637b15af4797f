#pragma once
// The reply to "userTwapSliceFillsByTime": a list of slice fills.
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include <hl_common/types/fill.hpp>
#include <json_io/read.hpp>

namespace hl_user_twap_slice_fills {

// One fill of one slice of a TWAP.
struct TwapSliceFill {
  hl_common::types::Fill fill;
  std::uint64_t twapId = 0;
};
JSON_IO_RECORD(TwapSliceFill);

[[nodiscard]] std::expected<std::vector<TwapSliceFill>, json_io::ReadError> read_twap_slice_fills_text(
    std::string_view text);
[[nodiscard]] std::expected<std::vector<TwapSliceFill>, json_io::ReadError> read_twap_slice_fills_value(
    const boost::json::value& value);

}  // namespace hl_user_twap_slice_fills
