/*
 * Checks actions that a user's wallet signs as EIP-712 typed data, from choosing a schema by
 * action type to the envelope for the exchange. Retargeting or re-stamping sets the chain fields
 * first, then the typed-data document or digest is built from the action, and the wallet's 65-byte
 * signature is parsed and used to recover the signer. The digest has to be taken after the chain
 * fields are final, since they are part of what is signed. Expected digests are rebuilt by hand
 * from EIP-712 words, and two sample actions serve as the shared input.
 */
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <hl_exchange/user_signed.hpp>

#include "test_util.hpp"

using namespace hl_exchange::user_signed;
using hl_common::Network;
using hl_exchange::signing::keccak256;
using hl_exchange::signing::sign_digest;
using hlx_test::bytes;
using hlx_test::hex;
using hlx_test::json;

namespace {

constexpr std::string_view kUserSignedKey1 = "0x0000000000000000000000000000000000000000000000000000000000000001";
constexpr std::string_view kUserSignedAddr1 = "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf";

// The address is in mixed case and the nonce stands before agentName, unlike in the schema. Tests
// can thus tell whether output follows the schema's order and lower-cases addresses, or just
// copies the action.
json_io::JsonValue agent_action() {
  return json(
      R"({"type":"approveAgent","hyperliquidChain":"Mainnet","signatureChainId":"0xa4b1",)"
      R"("agentAddress":"0xAbCdEf0123456789aBcDeF0123456789AbCdEf01","nonce":1700000000000,"agentName":"desk"})");
}

// Here too the order differs from the schema: builder comes before maxFeeRate, while the signed
// type lists maxFeeRate first.
json_io::JsonValue fee_action() {
  return json(R"({"type":"approveBuilderFee","hyperliquidChain":"Mainnet","signatureChainId":"0xa4b1",)"
              R"("builder":"0x7E5F4552091A69125D5DFCB7B8C2659029395BDF","maxFeeRate":"0.001%","nonce":42})");
}

// Gives the hash as a raw 32-byte string, so that words can be joined with + to form an EIP-712
// encoding.
std::string k(std::string_view s) {
  auto d = keccak256(s);
  return std::string(reinterpret_cast<const char*>(d.data()), 32);
}

// Encodes an integer as a 32-byte big-endian word. Only the last eight bytes are filled, from the
// lowest up: 42161 = 0xa4b1 puts b1 at index 31 and a4 at index 30, and the rest stays zero.
std::string word(std::uint64_t v) {
  std::string w(32, '\0');
  for (int i = 31; i >= 24; --i, v >>= 8) w[i] = static_cast<char>(v & 0xFF);
  return w;
}

// Lists the keys in stored order, each followed by a comma, so the expected texts end in a comma
// as well. The value must be an object.
std::string keys_of(const json_io::JsonValue& v) {
  std::string out;
  for (const auto& kv : v.get().as_object()) out += std::string(kv.key()) + ",";
  return out;
}

}  // namespace

TEST(Schema, EncodedTypes) {
  // The encoded type is hashed into the digest, so field order, blanks and the prefix before the
  // colon all have to match exactly.
  EXPECT_EQ(schema_for(agent_action())->encoded_type(),
            "HyperliquidTransaction:ApproveAgent(string hyperliquidChain,address agentAddress,"
            "string agentName,uint64 nonce)");
  EXPECT_EQ(schema_for(fee_action())->encoded_type(),
            "HyperliquidTransaction:ApproveBuilderFee(string hyperliquidChain,string maxFeeRate,"
            "address builder,uint64 nonce)");
  auto other = schema_for(json(R"({"type":"withdraw3"})"));
  EXPECT_EQ(other.error().display(), "不支持的 user-signed action type：withdraw3");
  // A missing type, a type that is no string and a value that is no object all count as an
  // unsupported type, with an empty name in the error and no exception.
  EXPECT_EQ(schema_for(json(R"({"kind":1})")).error().display(), "不支持的 user-signed action type：");
  EXPECT_EQ(schema_for(json(R"({"type":7})")).error().text(), "");
  EXPECT_EQ(schema_for(json("[]")).error().kind(), SignError::Kind::UnsupportedActionType);
}

TEST(ChainId, Parsing) {
  struct Case {
    const char* value;  // JSON text of "signatureChainId"
    std::optional<std::uint64_t> id;
  };
  // After the prefix come hex digits with an optional plus sign. 0xa4b1 is 42161 and 0x66eee is
  // 421614; leading zeros are fine. Sixteen f digits are the largest 64-bit value, and one digit
  // more overflows and is refused, not wrapped. Blanks are not trimmed here, although
  // restamp_signature_chain_id does accept them around its argument.
  const Case cases[] = {
      {R"("0xa4b1")", 42161},
      {R"("0XA4B1")", 42161},
      {R"("0x0000a4b1")", 42161},
      {R"("0x+66eee")", 421614},
      {R"("0x0")", 0},
      {R"("0xffffffffffffffff")", UINT64_MAX},
      {R"("0x")", std::nullopt},
      {R"("0x+")", std::nullopt},
      {R"("0xg")", std::nullopt},
      {R"("a4b1")", std::nullopt},
      {R"("0x10000000000000000")", std::nullopt},
      {R"("0x-1")", std::nullopt},
      {R"(" 0xa4b1")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto a = json(std::string(R"({"signatureChainId":)") + c.value + "}");
    auto r = domain_chain_id(a);
    if (c.id) {
      ASSERT_TRUE(r) << c.value;
      EXPECT_EQ(*r, *c.id) << c.value;
    } else {
      ASSERT_FALSE(r) << c.value;
      EXPECT_EQ(r.error().display(), "signatureChainId 必须是 0x 开头的 hex 链 id") << c.value;
    }
  }
  // A JSON number is reported as a missing field, not as a malformed id: only a string counts as
  // present.
  EXPECT_EQ(domain_chain_id(json(R"({"signatureChainId":42161})")).error().display(),
            "user-signed action 缺少字段 signatureChainId");
}

// Retargeting rewrites the chain name and the chain id in place and lower-cases the address,
// leaving the key order and other values as they were.
TEST(Retarget, ToTestnetAndBack) {
  auto a = agent_action();
  ASSERT_TRUE(retarget_user_signed_action(a, Network::Testnet));
  EXPECT_EQ(a.to_compact(),
            R"({"type":"approveAgent","hyperliquidChain":"Testnet","signatureChainId":"0x66eee",)"
            R"("agentAddress":"0xabcdef0123456789abcdef0123456789abcdef01","nonce":1700000000000,"agentName":"desk"})");
  // The network enters the digest twice, as the hyperliquidChain field and as the chain id of the
  // domain, so a signature for one network does not fit the other.
  const auto testnet_digest = user_signed_digest(a).value();
  ASSERT_TRUE(retarget_user_signed_action(a, Network::Mainnet));
  EXPECT_NE(user_signed_digest(a).value(), testnet_digest);

  // Missing keys are added at the end; other fields are left alone.
  auto bare = json(R"({"type":"approveBuilderFee","builder":"0xAA","maxFeeRate":"0.1%"})");
  // "0xAA" is too short for an address and is still only lower-cased: retargeting does not
  // validate fields, that happens when the typed data or digest is built.
  ASSERT_TRUE(retarget_user_signed_action(bare, Network::Testnet));
  EXPECT_EQ(
      bare.to_compact(),
      R"({"type":"approveBuilderFee","builder":"0xaa","maxFeeRate":"0.1%","hyperliquidChain":"Testnet","signatureChainId":"0x66eee"})");

  auto unsupported = json(R"({"type":"order","hyperliquidChain":"Mainnet"})");
  const std::string before = unsupported.to_compact();
  // The type is checked before anything is written, so a refused action must come back unchanged.
  EXPECT_EQ(retarget_user_signed_action(unsupported, Network::Testnet).error().kind(),
            SignError::Kind::UnsupportedActionType);
  EXPECT_EQ(unsupported.to_compact(), before);
}

TEST(TypedData, DocumentShape) {
  auto doc = user_signed_typed_data(agent_action());
  ASSERT_TRUE(doc);
  // The document is compared as text because its layout is what a wallet receives. The chain id
  // becomes the number 42161, and the message holds only schema fields in schema order: type and
  // signatureChainId do not appear in it.
  EXPECT_EQ(doc->to_compact(),
            R"({"types":{"EIP712Domain":[{"name":"name","type":"string"},{"name":"version","type":"string"},)"
            R"({"name":"chainId","type":"uint256"},{"name":"verifyingContract","type":"address"}],)"
            R"("HyperliquidTransaction:ApproveAgent":[{"name":"hyperliquidChain","type":"string"},)"
            R"({"name":"agentAddress","type":"address"},{"name":"agentName","type":"string"},)"
            R"({"name":"nonce","type":"uint64"}]},"primaryType":"HyperliquidTransaction:ApproveAgent",)"
            R"("domain":{"name":"HyperliquidSignTransaction","version":"1","chainId":42161,)"
            R"("verifyingContract":"0x0000000000000000000000000000000000000000"},)"
            R"("message":{"hyperliquidChain":"Mainnet","agentAddress":"0xabcdef0123456789abcdef0123456789abcdef01",)"
            R"("agentName":"desk","nonce":1700000000000}})");
  auto fee = user_signed_typed_data(fee_action());
  ASSERT_TRUE(fee);
  // maxFeeRate precedes builder although the action has them the other way round.
  EXPECT_EQ(keys_of(json_io::JsonValue(fee->get().at("message"))), "hyperliquidChain,maxFeeRate,builder,nonce,");
}

TEST(TypedData, FieldErrors) {
  struct Case {
    const char* action;
    const char* display;
  };
  // Each action has a single defect. A nonce given as text or as a negative number, or an address
  // given as a number, reads as a missing field; an address that is a string of the wrong length
  // gets the address parser's text.
  const Case cases[] = {
      {R"({"type":"approveAgent","hyperliquidChain":"Mainnet","signatureChainId":"0xa4b1","agentAddress":"0x7e5f4552091a69125d5dfcb7b8c2659029395bdf","nonce":1})",
       "user-signed action 缺少字段 agentName"},
      {R"({"type":"approveAgent","hyperliquidChain":"Mainnet","signatureChainId":"0xa4b1","agentAddress":"0x7e5f4552091a69125d5dfcb7b8c2659029395bdf","nonce":"1","agentName":"x"})",
       "user-signed action 缺少字段 nonce"},
      {R"({"type":"approveAgent","hyperliquidChain":"Mainnet","signatureChainId":"0xa4b1","agentAddress":"0x7e5f4552091a69125d5dfcb7b8c2659029395bdf","nonce":-1,"agentName":"x"})",
       "user-signed action 缺少字段 nonce"},
      {R"({"type":"approveAgent","hyperliquidChain":"Mainnet","signatureChainId":"0xa4b1","agentAddress":"0x12","nonce":1,"agentName":"x"})",
       "地址必须是 20 字节 hex，可带 0x 前缀"},
      {R"({"type":"approveAgent","hyperliquidChain":"Mainnet","signatureChainId":"0xa4b1","agentAddress":7,"nonce":1,"agentName":"x"})",
       "user-signed action 缺少字段 agentAddress"},
      {R"({"type":"approveBuilderFee","hyperliquidChain":"Mainnet","signatureChainId":"0x","builder":"0x7e5f4552091a69125d5dfcb7b8c2659029395bdf","maxFeeRate":"1%","nonce":1})",
       "signatureChainId 必须是 0x 开头的 hex 链 id"},
      {R"({"type":"approveBuilderFee","hyperliquidChain":"Mainnet","builder":"0x7e5f4552091a69125d5dfcb7b8c2659029395bdf","maxFeeRate":"1%","nonce":1})",
       "user-signed action 缺少字段 signatureChainId"},
  };
  // A well-formed signature over unrelated data. It keeps the signature from being the cause of an
  // error, so recovery has to report the action's own defect.
  const auto sig = sign_digest(kUserSignedKey1, keccak256(std::string_view("x"))).value();
  for (const auto& c : cases) {
    auto a = json(c.action);
    // The three entry points must agree on the error, whichever of them the caller reaches first.
    EXPECT_EQ(user_signed_typed_data(a).error().display(), c.display) << c.action;
    EXPECT_EQ(user_signed_digest(a).error().display(), c.display) << c.action;
    EXPECT_EQ(recover_user_signed_signer(a, sig).error().display(), c.display) << c.action;
  }
  // Zero is a valid chain id for the digest (only re-stamping refuses it).
  auto zero = fee_action();
  zero.get().as_object()["signatureChainId"] = "0x0";
  EXPECT_TRUE(user_signed_digest(zero));
}

// The digest rebuilt from the typed-data rules: domain, struct words, 0x1901 prefix.
TEST(Digest, MatchesHandEncoding) {
  // The domain words are type hash, hashed name, hashed version, chain id and a zero contract
  // address. Unlike in the L1 digest, the chain id depends on the action.
  const std::string domain = k(bytes("8b73c3c69bb8fe3d512ecc4cf759cc79239f7b179b0ffacaa9a75d522b39400f") +
                               k("HyperliquidSignTransaction") + k("1") + word(42161) + std::string(32, '\0'));
  // Strings enter as their hash, the address as 20 bytes with 12 zero bytes in front, and the
  // nonce as a number word. The lower-case address here equals the mixed-case one in the action
  // because only its bytes count.
  const std::string struct_hash =
      k(k("HyperliquidTransaction:ApproveAgent(string hyperliquidChain,address agentAddress,"
          "string agentName,uint64 nonce)") +
        k("Mainnet") + std::string(12, '\0') + bytes("abcdef0123456789abcdef0123456789abcdef01") + k("desk") +
        word(1700000000000));
  EXPECT_EQ(hex(user_signed_digest(agent_action()).value()), hex(k(bytes("1901") + domain + struct_hash)));

  const std::string fee_domain = k(bytes("8b73c3c69bb8fe3d512ecc4cf759cc79239f7b179b0ffacaa9a75d522b39400f") +
                                   k("HyperliquidSignTransaction") + k("1") + word(421614) + std::string(32, '\0'));
  // The words follow the type string, so the fee rate comes before the builder. The rate is hashed
  // as the text "0.001%", not as a number, and another spelling of the same rate would change the
  // digest.
  const std::string fee_struct =
      k(k("HyperliquidTransaction:ApproveBuilderFee(string hyperliquidChain,string maxFeeRate,"
          "address builder,uint64 nonce)") +
        k("Testnet") + k("0.001%") + std::string(12, '\0') + bytes("7e5f4552091a69125d5dfcb7b8c2659029395bdf") +
        word(42));
  auto fee = fee_action();
  // Has to run before the digest is taken: the sample action is for Mainnet, whereas the
  // expectation uses "Testnet" and chain id 421614.
  ASSERT_TRUE(retarget_user_signed_action(fee, Network::Testnet));
  EXPECT_EQ(hex(user_signed_digest(fee).value()), hex(k(bytes("1901") + fee_domain + fee_struct)));
}

// Fields are fetched by name in schema order, so the order in the JSON does not matter, in
// contrast to the MessagePack hash of L1 actions. The spelling of the address and of the chain id
// differs here too and must not matter either.
TEST(Digest, IndependentOfKeyOrder) {
  auto reordered =
      json(R"({"agentName":"desk","nonce":1700000000000,"agentAddress":"0xabcdef0123456789abcdef0123456789abcdef01",)"
           R"("signatureChainId":"0xA4B1","type":"approveAgent","hyperliquidChain":"Mainnet"})");
  EXPECT_EQ(user_signed_digest(reordered).value(), user_signed_digest(agent_action()).value());
}

// The text is r, s and v joined: 64 + 64 + 2 digits, or 65 bytes. Blanks, prefix and upper case
// are accepted, and a recovery id of 0 or 1 is raised to 27 or 28, so later code sees one form.
TEST(WalletSignature, Parsing) {
  const std::string r(64, '1'), s(64, '2');
  auto ok = parse_rsv_signature("  0X" + r + s + "01\n");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->r, "0x" + r);
  EXPECT_EQ(ok->s, "0x" + s);
  EXPECT_EQ(ok->v, 28);
  EXPECT_EQ(parse_rsv_signature(r + s + "00")->v, 27);
  EXPECT_EQ(parse_rsv_signature(r + s + "1b")->v, 27);
  EXPECT_EQ(parse_rsv_signature("0x" + std::string(64, 'A') + s + "1C")->r, "0x" + std::string(64, 'a'));

  // 128 digits are 64 bytes, with v missing; the next line has 66 bytes. 1d is 29, just past the
  // accepted values. One digit for v makes 129, which fails as odd, and "zz" is first wrong at
  // index 128, right after r and s.
  EXPECT_EQ(parse_rsv_signature(r + s).error().display(), "签名必须是 65 字节 hex（r‖s‖v），可带 0x 前缀");
  EXPECT_EQ(parse_rsv_signature(r + s + "1c00").error().kind(), SignError::Kind::SignatureLength);
  EXPECT_EQ(parse_rsv_signature(r + s + "1d").error().display(), "signature.v 必须是 27 或 28，或 recovery id 0/1");
  EXPECT_EQ(parse_rsv_signature(r + s + "1").error().display(), "hex 解码失败: Odd number of digits");
  EXPECT_EQ(parse_rsv_signature(r + s + "zz").error().display(), "hex 解码失败: Invalid character 'z' at position 128");
}

TEST(Restamp, CanonicalFormAndRefusals) {
  auto a = agent_action();
  // Blanks, upper case and leading zeros disappear, and the id is written back as shortest
  // lower-case hex at its old place among the keys.
  ASSERT_TRUE(restamp_signature_chain_id(a, " 0X0000A4B1 "));
  EXPECT_EQ(a.get().at("signatureChainId").as_string(), "0xa4b1");
  EXPECT_EQ(keys_of(a), "type,hyperliquidChain,signatureChainId,agentAddress,nonce,agentName,");

  auto t = agent_action();
  ASSERT_TRUE(retarget_user_signed_action(t, Network::Testnet));
  ASSERT_TRUE(restamp_signature_chain_id(t, "0x66EEE"));
  EXPECT_EQ(t.get().at("signatureChainId").as_string(), "0x66eee");

  // Zero is refused in whatever spelling, although domain_chain_id reads "0x0" as valid. A refusal
  // must leave the action as it was, so the caller can still use it.
  for (const char* bad : {"0x0", "0x000", "", "0x", "0x+", "0xq1", "a4b1", "0x10000000000000000"}) {
    auto b = agent_action();
    const std::string before = b.to_compact();
    auto r = restamp_signature_chain_id(b, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().display(), "signatureChainId 必须是 0x 开头的 hex 链 id") << bad;
    EXPECT_EQ(b.to_compact(), before) << bad;
  }

  // A wallet connected to another chain than the action's network: the exchange takes the
  // action on the chain that was signed, so the id is stamped as reported.
  auto other = agent_action();
  ASSERT_TRUE(restamp_signature_chain_id(other, "0x66EEE"));
  EXPECT_EQ(other.get().at("signatureChainId").as_string(), "0x66eee");
  // Neither a known chain name nor the remaining fields are needed here: an unknown "Devnet" and a
  // missing agentAddress do not stop the stamp.
  auto no_network = json(R"({"type":"approveAgent","hyperliquidChain":"Devnet","signatureChainId":"0xa4b1"})");
  ASSERT_TRUE(restamp_signature_chain_id(no_network, "0x1"));
  EXPECT_EQ(no_network.get().at("signatureChainId").as_string(), "0x1");
}

TEST(Recover, WalletSignatureRoundTrip) {
  for (auto net : {Network::Mainnet, Network::Testnet}) {
    // Both builders have the same function type, so they can share one list. Each round calls make
    // anew and starts from an untouched action.
    for (auto make : {agent_action, fee_action}) {
      auto a = make();
      ASSERT_TRUE(retarget_user_signed_action(a, net));
      const auto sig = sign_digest(kUserSignedKey1, user_signed_digest(a).value()).value();
      // As a wallet writes it: r‖s‖v with v 27/28.
      const std::string wire = sig.r + sig.s.substr(2) + (sig.v == 27 ? "1b" : "1c");
      // Equality with the original shows that the wire form loses nothing: prefix, digits and v
      // all come back as sign_digest gave them.
      const auto parsed = parse_rsv_signature(wire).value();
      EXPECT_EQ(parsed, sig);
      EXPECT_EQ(recover_user_signed_signer(a, parsed).value(), kUserSignedAddr1);
      // A changed field makes the signature someone else's.
      auto changed = a;
      // Recovery itself still succeeds with a changed nonce and just yields another address, so a
      // caller must compare the address and not only check for an error.
      changed.get().as_object()["nonce"] = 7;
      EXPECT_NE(recover_user_signed_signer(changed, parsed).value(), kUserSignedAddr1);
    }
  }
}

TEST(Envelope, UserSigned) {
  // r and s are plain filler digits. Building an envelope does not check that the signature
  // belongs to the action, so that is left to recovery.
  const auto sig = parse_rsv_signature(std::string(64, '1') + std::string(64, '2') + "1b").value();
  auto env = user_signed_envelope(fee_action(), sig);
  ASSERT_TRUE(env);
  // The action goes in exactly as given, with the builder still in upper case, and its nonce is
  // repeated at the top level. The nonce has one source, so the two cannot differ.
  EXPECT_EQ(env->to_compact(),
            R"({"action":{"type":"approveBuilderFee","hyperliquidChain":"Mainnet","signatureChainId":"0xa4b1",)"
            R"("builder":"0x7E5F4552091A69125D5DFCB7B8C2659029395BDF","maxFeeRate":"0.001%","nonce":42},"nonce":42,)"
            R"("signature":{"r":"0x)" +
                std::string(64, '1') + R"(","s":"0x)" + std::string(64, '2') + R"(","v":27}})");
  // A nonce in quotes is not converted. It counts as missing, and so does the nonce of a value
  // that is no object at all.
  auto quoted = fee_action();
  quoted.get().as_object()["nonce"] = "42";
  EXPECT_EQ(user_signed_envelope(quoted, sig).error().display(), "user-signed action 缺少字段 nonce");
  EXPECT_EQ(user_signed_envelope(json("null"), sig).error().display(), "user-signed action 缺少字段 nonce");
}
