/*
 * Posts a constant body for the venue list; only the network varies between calls.
 */
#include <hl_perp_dexs/perp_dexs.hpp>
#include <json_io/write.hpp>

namespace hl_perp_dexs {

hl_common::info::Request<hl_common::types::PerpDexs> perp_dexs(hl_common::Network network) {
  return hl_common::info::info_post<hl_common::types::PerpDexs>(network, std::string(R"({"type":"perpDexs"})"));
}

}  // namespace hl_perp_dexs
