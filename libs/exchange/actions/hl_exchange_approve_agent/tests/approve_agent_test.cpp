/*
 * Checks the agent action first as exact compact text, then through the shared user-signed code.
 * An action is built, retargeted to a network and only then hashed for signing.
 */
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <hl_exchange/user_signed.hpp>
#include <hl_exchange_approve_agent/approve_agent.hpp>

using hl_exchange_approve_agent::approve_agent_action;

TEST(ApproveAgentAction, Keys) {
  const std::string addr = "0xAbCdEf0123456789aBcDeF0123456789AbCdEf01";
  // The mixed-case address comes out as given, and the nonce is larger than 32 bits can hold.
  EXPECT_EQ(approve_agent_action(addr, 1700000000000, std::nullopt).to_compact(),
            R"({"type":"approveAgent","hyperliquidChain":"Mainnet","signatureChainId":"0xa4b1",)"
            R"("agentAddress":"0xAbCdEf0123456789aBcDeF0123456789AbCdEf01","nonce":1700000000000})");
  EXPECT_EQ(approve_agent_action(addr, 5, "desk 1").to_compact(),
            R"({"type":"approveAgent","hyperliquidChain":"Mainnet","signatureChainId":"0xa4b1",)"
            R"("agentAddress":"0xAbCdEf0123456789aBcDeF0123456789AbCdEf01","nonce":5,"agentName":"desk 1"})");
}

TEST(ApproveAgentAction, SignableOnlyWithName) {
  using namespace hl_exchange::user_signed;
  const std::string addr = "0xAbCdEf0123456789aBcDeF0123456789AbCdEf01";
  auto unnamed = approve_agent_action(addr, 1, std::nullopt);
  ASSERT_TRUE(retarget_user_signed_action(unnamed, hl_common::Network::Testnet));
  // Building and retargeting both succeed without a name; the digest is the step that refuses,
  // because it requires agentName.
  EXPECT_EQ(user_signed_digest(unnamed).error().display(), "user-signed action 缺少字段 agentName");

  auto named = approve_agent_action(addr, 1, "desk");
  ASSERT_TRUE(retarget_user_signed_action(named, hl_common::Network::Testnet));
  // Retargeting rewrites the address inside the action, so it has to run before the digest is
  // taken.
  EXPECT_EQ(named.get().at("agentAddress").as_string(), "0xabcdef0123456789abcdef0123456789abcdef01");
  EXPECT_TRUE(user_signed_digest(named));
}
