/*
 * Defines the JSON reading of AllMids, whose mids are required.
 */
#include <hl_wss_allmids/all_mids.hpp>

namespace hl_wss_allmids {

JSON_IO_DEFINE_RECORD(AllMids, "AllMids", JSON_IO_FIELD(AllMids, mids, Required))

}  // namespace hl_wss_allmids
