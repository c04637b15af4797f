#pragma once
// The largest builder fee a user has approved for a builder.
#include <cstdint>
#include <string_view>

#include <hl_common/info.hpp>

namespace hl_max_builder_fee {

// {"type":"maxBuilderFee","user":..,"builder":..}; the reply is an unsigned integer.
hl_common::info::Request<std::uint64_t> max_builder_fee(hl_common::Network network, std::string_view user,
                                                        std::string_view builder);

}  // namespace hl_max_builder_fee
