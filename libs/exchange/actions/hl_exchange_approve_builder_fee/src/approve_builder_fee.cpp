/*
 * Builds the action with its six keys in a fixed insertion order, which Boost.JSON keeps when
 * serializing. The builder address and rate are stored as plain text, neither parsed nor checked
 * here.
 */
#include <boost/json/value.hpp>

#include <hl_exchange_approve_builder_fee/approve_builder_fee.hpp>

namespace hl_exchange_approve_builder_fee {

namespace bj = boost::json;

json_io::JsonValue approve_builder_fee_action(std::string_view builder, std::string_view max_fee_rate,
                                              std::uint64_t nonce) {
  bj::object action;
  action.reserve(6);
  action.emplace("type", "approveBuilderFee");
  action.emplace("hyperliquidChain", "Mainnet");
  action.emplace("signatureChainId", "0xa4b1");
  action.emplace("builder", builder);
  action.emplace("maxFeeRate", max_fee_rate);
  action.emplace("nonce", nonce);
  return json_io::JsonValue(bj::value(std::move(action)));
}

}  // namespace hl_exchange_approve_builder_fee
