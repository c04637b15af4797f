#pragma once
#include <cstddef>

namespace hl_wss_l2book::detail {

// The feed sends up to this many levels a side: room for them is made once per side rather
// than grown level by level.
inline constexpr std::size_t kUsualDepth = 20;

}  // namespace hl_wss_l2book::detail
