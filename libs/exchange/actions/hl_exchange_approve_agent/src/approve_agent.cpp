/*
 * Builds the action as a Boost.JSON object, which keeps insertion order, so the sequence of
 * emplace calls decides the key order in the serialized text.
 */
#include <boost/json/value.hpp>

#include <hl_exchange_approve_agent/approve_agent.hpp>

namespace hl_exchange_approve_agent {

namespace bj = boost::json;

json_io::JsonValue approve_agent_action(std::string_view agent_address, std::uint64_t nonce,
                                        std::optional<std::string_view> agent_name) {
  bj::object action;
  action.reserve(6);
  action.emplace("type", "approveAgent");
  action.emplace("hyperliquidChain", "Mainnet");
  action.emplace("signatureChainId", "0xa4b1");
  action.emplace("agentAddress", agent_address);
  action.emplace("nonce", nonce);
  // Without a name the key is left out, not set to null.
  if (agent_name) action.emplace("agentName", *agent_name);
  return json_io::JsonValue(bj::value(std::move(action)));
}

}  // namespace hl_exchange_approve_agent
