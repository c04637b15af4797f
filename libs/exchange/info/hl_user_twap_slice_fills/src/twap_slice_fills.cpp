#include <hl_user_twap_slice_fills/twap_slice_fills.hpp>

namespace hl_user_twap_slice_fills {

JSON_IO_DEFINE_RECORD(TwapSliceFill, "TwapSliceFill", JSON_IO_FIELD(TwapSliceFill, fill, Required),
                      JSON_IO_FIELD(TwapSliceFill, twapId, Required))

std::expected<std::vector<TwapSliceFill>, json_io::ReadError> read_twap_slice_fills_text(std::string_view text) {
  return json_io::from_text<std::vector<TwapSliceFill>>(text);
}

std::expected<std::vector<TwapSliceFill>, json_io::ReadError> read_twap_slice_fills_value(
    const boost::json::value& value) {
  return json_io::from_value<std::vector<TwapSliceFill>>(value);
}

}  // namespace hl_user_twap_slice_fills
