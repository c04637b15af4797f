#pragma once
// The "l2Book" request: an order-book snapshot of one market.
#include <cstdint>
#include <optional>
#include <string_view>

#include <hl_common/info.hpp>
#include <hl_l2book/l2_book.hpp>

namespace hl_l2book {

// {"type":"l2Book","coin":..}, then "nSigFigs" and "mantissa" when given.
hl_common::info::Request<L2Book> l2_book_with_options(hl_common::Network network, std::string_view coin,
                                                      std::optional<std::uint32_t> n_sig_figs,
                                                      std::optional<std::uint32_t> mantissa);

}  // namespace hl_l2book
