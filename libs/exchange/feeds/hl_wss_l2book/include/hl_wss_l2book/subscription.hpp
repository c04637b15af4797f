#pragma once
// The subscribe message of the "l2Book" channel.
#include <cstdint>
#include <optional>
#include <string_view>

#include <hl_common/ws_subscription.hpp>

namespace hl_wss_l2book {

// {"method":"subscribe","subscription":{"type":"l2Book","coin":coin,"nSigFigs":n_sig_figs,"mantissa":mantissa}}. Price
// grouping ("nSigFigs", then "mantissa") is written only when given.
json_io::JsonValue l2book_subscription(std::string_view coin, std::optional<std::uint32_t> n_sig_figs = std::nullopt,
                                       std::optional<std::uint64_t> mantissa = std::nullopt);

}  // namespace hl_wss_l2book
