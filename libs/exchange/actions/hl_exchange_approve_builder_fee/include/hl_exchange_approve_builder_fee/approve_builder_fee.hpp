#pragma once
// The wallet-signed "approveBuilderFee" action, always built for Mainnet; the caller points
// it at the wanted network afterwards (which also lower-cases the address).
#include <cstdint>
#include <string_view>

#include <json_io/value.hpp>

namespace hl_exchange_approve_builder_fee {

// {"type": "approveBuilderFee", "hyperliquidChain": "Mainnet", "signatureChainId": "0xa4b1",
//  "builder": address as given, "maxFeeRate": rate text as given, "nonce": nonce}.
json_io::JsonValue approve_builder_fee_action(std::string_view builder, std::string_view max_fee_rate,
                                              std::uint64_t nonce);

}  // namespace hl_exchange_approve_builder_fee
