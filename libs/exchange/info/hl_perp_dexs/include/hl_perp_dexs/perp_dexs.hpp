#pragma once
// The list of perpetual venues; a null entry stays an absent element in its place.
#include <hl_common/info.hpp>
#include <hl_common/types/perp.hpp>

namespace hl_perp_dexs {

// {"type":"perpDexs"}
hl_common::info::Request<hl_common::types::PerpDexs> perp_dexs(hl_common::Network network);

}  // namespace hl_perp_dexs
