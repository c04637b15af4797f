/*
 * Follows one builder-fee action from its exact text through retargeting, hashing and signing to
 * recovery of the signer.
 */
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <hl_exchange/user_signed.hpp>
#include <hl_exchange_approve_builder_fee/approve_builder_fee.hpp>

using hl_exchange_approve_builder_fee::approve_builder_fee_action;

TEST(ApproveBuilderFeeAction, KeysAndSigning) {
  auto a = approve_builder_fee_action("0x7E5F4552091A69125D5DFCB7B8C2659029395BDF", "0.001%", 42);
  EXPECT_EQ(a.to_compact(),
            R"({"type":"approveBuilderFee","hyperliquidChain":"Mainnet","signatureChainId":"0xa4b1",)"
            R"("builder":"0x7E5F4552091A69125D5DFCB7B8C2659029395BDF","maxFeeRate":"0.001%","nonce":42})");
  using namespace hl_exchange::user_signed;
  // The network is already Mainnet, but the call still matters: it lower-cases the builder address
  // before the hash.
  ASSERT_TRUE(retarget_user_signed_action(a, hl_common::Network::Mainnet));
  EXPECT_EQ(a.get().at("builder").as_string(), "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf");
  const auto sig =
      hl_exchange::signing::sign_digest("0x0000000000000000000000000000000000000000000000000000000000000001",
                                        user_signed_digest(a).value())
          .value();
  // The builder used here is the signing key's own address, so recovery must return that same
  // lower-case text.
  EXPECT_EQ(recover_user_signed_signer(a, sig).value(), "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf");
}
