/*
 * Pins the signing of L1 actions byte by byte against published vectors and hand-built
 * expectations. An action is packed as MessagePack, extended with nonce, vault and expiry bytes,
 * hashed with Keccak-256, wrapped in an EIP-712 digest and signed with secp256k1. The tests check
 * these stages separately, and the envelope test then joins them. A changed byte in an early stage
 * changes the digest and so the address that recovery yields, which is how several tests close the
 * loop from a signature back to key 1.
 */
#include <array>
#include <string>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <hl_exchange/signing.hpp>

#include "test_util.hpp"

using namespace hl_exchange::signing;
using hl_common::Network;
using hlx_test::bytes;
using hlx_test::hex;
using hlx_test::json;

namespace {

// Key 1 is the smallest valid secp256k1 key. Its address is kept in the lower-case, prefixed form
// that secret_key_to_address and recover_digest_signer return, because the tests compare addresses
// as text.
constexpr std::string_view kKey1 = "0x0000000000000000000000000000000000000000000000000000000000000001";
constexpr std::string_view kAddr1 = "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf";

// Hex that does not parse marks the test as failed but does not stop it: the caller goes on with a
// default Digest, so a later mismatch can stem from the same cause.
Digest digest_of(std::string_view hex64) {
  auto d = parse_fixed_hex(hex64);
  EXPECT_TRUE(d.has_value());
  return d.value_or(Digest{});
}

}  // namespace

// Published Keccak-256 values (not SHA3-256): the empty input, "hello", and the EIP-712
// domain type hash and version hash that every typed-data implementation uses.
TEST(Keccak, KnownVectors) {
  EXPECT_EQ(hex(keccak256(std::string_view(""))), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  EXPECT_EQ(hex(keccak256(std::string_view("hello"))),
            "1c8aff950685c2ed4bc3174f3472287b56d9517b9c948127319a09a7a36deac8");
  // The type string is hashed byte for byte, so a blank after a comma would already give another
  // type hash.
  EXPECT_EQ(hex(keccak256(std::string_view(
                "EIP712Domain(string name,string version,uint256 chainId,address verifyingContract)"))),
            "8b73c3c69bb8fe3d512ecc4cf759cc79239f7b179b0ffacaa9a75d522b39400f");
  EXPECT_EQ(hex(keccak256(std::string_view("1"))), "c89efdaa54c0f20c7adf612882df0950f5a951637e0307cdcb4c672f298b8bc6");
}

TEST(Keys, AddressOfSmallKeys) {
  EXPECT_EQ(secret_key_to_address(kKey1).value(), kAddr1);
  // Same key in other spellings: upper-case prefix, no prefix, blanks around.
  EXPECT_EQ(secret_key_to_address("  0X" + std::string(63, '0') + "1\t").value(), kAddr1);
  EXPECT_EQ(secret_key_to_address(std::string(63, '0') + "1").value(), kAddr1);
  EXPECT_EQ(secret_key_to_address(std::string(63, '0') + "2").value(), "0xb546f7503c064a5d29da3d06b2a93dc02aed9585");
  EXPECT_EQ(secret_key_to_address(std::string(63, '0') + "3").value(), "0x5e09ebb6c8fffada679bd0d65e4d07f0e2bc9a58");
  // The example account of the web3.js documentation.
  EXPECT_EQ(secret_key_to_address("0x41722a621b64a7d76e3b1e1648d6c78fd7457b50260fd9d158f37c8ffd9ebfb4").value(),
            "0x2c7536e3605d9c16a7a3d7b1898e529396a65c23");
}

// The bad digit sits at index 61 of the 64 digits, counted after the prefix. A key error gives
// only the position, while the address parser also names the character, so the two texts must stay
// separate.
TEST(Keys, KeyErrorsNeverEchoTheKey) {
  const std::string secret = "0xdeadbeefcafe0000000000000000000000000000000000000000000000000g01";
  auto e = secret_key_to_address(secret);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind(), SignError::Kind::Hex);
  EXPECT_EQ(e.error().display(), "hex 解码失败: Invalid character at position 61");
  EXPECT_EQ(e.error().display().find('g'), std::string::npos);
  EXPECT_EQ(e.error().display().find("dead"), std::string::npos);

  // Signing must reject the key with the same text as address derivation, so neither entry point
  // can leak what the other hides.
  auto s = sign_digest(secret, Digest{});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().display(), e.error().display());
}

TEST(Keys, KeyErrorTable) {
  struct Case {
    std::string key;
    SignError::Kind kind;
    std::string display;
  };
  // The checks run in order: digits first, then length, then the curve range 1 to n-1. 63 digits
  // fail as odd before their length matters, 62 digits decode to 31 bytes and fail on length, and
  // 64 zeros decode well but are no valid scalar. In "0x0x" one prefix is removed, which leaves an
  // 'x' at position 1.
  const Case cases[] = {
      {std::string(63, 'a'), SignError::Kind::Hex, "hex 解码失败: Odd number of digits"},
      {std::string(62, 'a'), SignError::Kind::PrivateKeyLength, "私钥必须是 32 字节 hex，可带 0x 前缀"},
      {"", SignError::Kind::PrivateKeyLength, "私钥必须是 32 字节 hex，可带 0x 前缀"},
      {"0x0x" + std::string(62, '1'), SignError::Kind::Hex, "hex 解码失败: Invalid character at position 1"},
      {std::string(64, '0'), SignError::Kind::Secp256k1, "secp256k1 签名失败: invalid secret key"},
      // The curve order itself is not a valid key.
      {"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141", SignError::Kind::Secp256k1,
       "secp256k1 签名失败: invalid secret key"},
  };
  for (const auto& c : cases) {
    auto a = secret_key_to_address(c.key);
    ASSERT_FALSE(a) << c.key;
    EXPECT_EQ(a.error().kind(), c.kind) << c.key;
    EXPECT_EQ(a.error().display(), c.display) << c.key;
    auto s = sign_digest(c.key, Digest{});
    ASSERT_FALSE(s) << c.key;
    EXPECT_EQ(s.error().display(), c.display) << c.key;
  }
}

// Covers trimming, prefix, case, length and digit errors of the 20-byte parser. Output from to_hex
// is lower case with a 0x prefix whatever the input spelling was.
TEST(Hex, AddressParsing) {
  auto ok = parse_address("  0X7E5F4552091A69125D5DFCB7B8C2659029395BDF \n");
  ASSERT_TRUE(ok);
  EXPECT_EQ(to_hex(*ok), kAddr1);
  // A no-break space and an ideographic space are white space too.
  EXPECT_TRUE(
      parse_address("\xC2\xA0"
                    "7e5f4552091a69125d5dfcb7b8c2659029395bdf\xE3\x80\x80"));

  // 38 digits are valid hex but only 19 bytes, so the length check answers and not the hex
  // decoder.
  auto short_one = parse_address("0x" + std::string(38, 'a'));
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error().display(), "地址必须是 20 字节 hex，可带 0x 前缀");

  // The length is right at 40 digits, and the last one, index 39, is bad. An address is public, so
  // its error may quote the character.
  auto bad = parse_address("0x7e5f4552091a69125d5dfcb7b8c2659029395bdg");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "hex 解码失败: Invalid character 'g' at position 39");
  // Only one prefix is removed.
  auto twice = parse_address("0x0x" + std::string(38, 'a'));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().display(), "hex 解码失败: Invalid character 'x' at position 1");
  // parse_fixed_hex is the 32-byte parser; a wrong length reads as the address text.
  EXPECT_EQ(parse_fixed_hex("00").error().kind(), SignError::Kind::AddressLength);
}

// MessagePack forms derived by hand from the format's tables: every integer, string,
// array and map header in its shortest form.
TEST(MessagePack, ShortestForms) {
  struct Case {
    const char* json;
    const char* bytes;
  };
  // Values sit on both sides of each width change. 127 still fits in one byte and 128 needs the cc
  // prefix; -32 is the last one-byte negative, and -33 becomes d0 df because 256 - 33 = 223 =
  // 0xdf. 1.0 stays an eight-byte double and is not shortened to the integer 1, which would change
  // the action hash.
  const Case cases[] = {
      {"null", "c0"},
      {"true", "c3"},
      {"false", "c2"},
      {"0", "00"},
      {"127", "7f"},
      {"128", "cc 80"},
      {"255", "cc ff"},
      {"256", "cd 01 00"},
      {"65535", "cd ff ff"},
      {"65536", "ce 00 01 00 00"},
      {"4294967296", "cf 00 00 00 01 00 00 00 00"},
      {"18446744073709551615", "cf ff ff ff ff ff ff ff ff"},
      {"-1", "ff"},
      {"-32", "e0"},
      {"-33", "d0 df"},
      {"-128", "d0 80"},
      {"-129", "d1 ff 7f"},
      {"-32769", "d2 ff ff 7f ff"},
      {"-2147483649", "d3 ff ff ff ff 7f ff ff ff"},
      {"1.5", "cb 3f f8 00 00 00 00 00 00"},
      {"1.0", "cb 3f f0 00 00 00 00 00 00"},
      {"\"\"", "a0"},
      {"\"abc\"", "a3 61 62 63"},
      {"[]", "90"},
      {"{}", "80"},
  };
  for (const auto& c : cases) {
    auto b = encode_msgpack(json(c.json));
    ASSERT_TRUE(b) << c.json;
    // The expected text goes through bytes and hex as well, which drops the blanks of the table
    // before comparing.
    EXPECT_EQ(hex(*b), hex(bytes(c.bytes))) << c.json;
  }
}

// Lengths just below and at each limit must switch the header form. Only the leading header bytes
// are compared, since the payload after them is plain repetition.
TEST(MessagePack, HeaderBoundaries) {
  auto enc = [](boost::json::value v) { return encode_msgpack(json_io::JsonValue(std::move(v))).value(); };
  // Up to 31 bytes the length is part of the tag: 0xa0 + 31 = 0xbf. From 32 on, a separate length
  // field of one, two or four bytes follows d9, da or db.
  EXPECT_EQ(hex(enc(boost::json::string(31, 'x')).substr(0, 1)), "bf");
  EXPECT_EQ(hex(enc(boost::json::string(32, 'x')).substr(0, 2)), "d920");
  EXPECT_EQ(hex(enc(boost::json::string(255, 'x')).substr(0, 2)), "d9ff");
  EXPECT_EQ(hex(enc(boost::json::string(256, 'x')).substr(0, 3)), "da0100");
  EXPECT_EQ(hex(enc(boost::json::string(65536, 'x')).substr(0, 5)), "db00010000");
  boost::json::array a15(15), a16(16);
  // Fifteen elements still fit in the tag, 0x90 + 15 = 0x9f. Sixteen take dc and a two-byte
  // big-endian count, 0x0010.
  EXPECT_EQ(hex(enc(a15).substr(0, 1)), "9f");
  EXPECT_EQ(hex(enc(a16).substr(0, 3)), "dc0010");
  boost::json::array big(65536);
  EXPECT_EQ(hex(enc(big).substr(0, 5)), "dd00010000");
  boost::json::object o15, o16;
  // The keys have to differ, because emplacing a key that is already present adds nothing and the
  // count in the header would be too small.
  for (int i = 0; i < 16; ++i) {
    if (i < 15) o15.emplace(std::to_string(i), nullptr);
    o16.emplace(std::to_string(i), nullptr);
  }
  EXPECT_EQ(hex(enc(o15).substr(0, 1)), "8f");
  EXPECT_EQ(hex(enc(o16).substr(0, 3)), "de0010");
}

// The bytes follow the order in which the keys were inserted. Sorting or rebuilding an action
// between hashing and sending would therefore give a hash that no longer fits the signature.
TEST(MessagePack, KeyOrderIsKeptAndHashed) {
  auto ab = json(R"({"a":1,"b":2})");
  auto ba = json(R"({"b":2,"a":1})");
  // 82 opens a map of two entries, then a1 61 01 is "a" with 1 and a1 62 02 is "b" with 2.
  EXPECT_EQ(hex(encode_msgpack(ab).value()), "82a16101a16202");
  EXPECT_EQ(hex(encode_msgpack(ba).value()), "82a16202a16101");
  EXPECT_NE(l1_action_hash(ab, std::nullopt, 1, std::nullopt).value(),
            l1_action_hash(ba, std::nullopt, 1, std::nullopt).value());
}

// After the packed action come the nonce as eight big-endian bytes, then 00 for no vault or 01 and
// the 20 address bytes, then, only when an expiry is given, 00 and eight big-endian bytes.
TEST(ActionHash, TrailingBytes) {
  const auto action = json(R"({"type":"noop"})");
  const std::string packed = hex(encode_msgpack(action).value());
  // 81 is a map of one entry, and a4 introduces each of the four-letter strings "type" and "noop".
  ASSERT_EQ(packed, "81a474797065a46e6f6f70");
  const std::uint64_t nonce = 1700000000000;  // 0x18bcfe56800
  const std::string nonce_be = "0000018bcfe56800";

  auto plain = l1_action_bytes(action, std::nullopt, nonce, std::nullopt).value();
  EXPECT_EQ(hex(plain), packed + nonce_be + "00");
  EXPECT_EQ(l1_action_hash(action, std::nullopt, nonce, std::nullopt).value(), keccak256(plain));

  // The two 00 bytes have different roles: the first says there is no vault, the second introduces
  // the expiry. An expiry with distinct bytes would expose a wrong byte order.
  auto with_expiry = l1_action_bytes(action, std::nullopt, nonce, 0x0102030405060708ULL).value();
  EXPECT_EQ(hex(with_expiry), packed + nonce_be + "00" + "00" + "0102030405060708");

  // The vault is parsed to raw bytes before hashing, so blanks, prefix and letter case do not
  // affect the hash.
  auto with_vault =
      l1_action_bytes(action, " 0X7E5F4552091A69125D5DFCB7B8C2659029395BDF ", nonce, std::nullopt).value();
  EXPECT_EQ(hex(with_vault), packed + nonce_be + "01" + "7e5f4552091a69125d5dfcb7b8c2659029395bdf");

  auto both = l1_action_bytes(action, std::string(kAddr1), nonce, 5).value();
  EXPECT_EQ(hex(both), packed + nonce_be + "01" + std::string(kAddr1.substr(2)) + "00" + "0000000000000005");

  // A vault that does not parse must fail the whole hash with the parser's own error kind; being
  // treated as absent would sign for another account.
  auto bad_vault = l1_action_hash(action, "0x1234", nonce, std::nullopt);
  ASSERT_FALSE(bad_vault);
  EXPECT_EQ(bad_vault.error().kind(), SignError::Kind::AddressLength);
}

// The typed-data digest rebuilt here from its definition, with the published type hash.
TEST(Eip712, L1DigestMatchesHandEncoding) {
  // The content is arbitrary, since the digest function takes a finished 32-byte hash and does not
  // look at the action.
  const Digest action_hash = keccak256(std::string_view("some action"));
  auto cat = [](std::initializer_list<std::string> parts) {
    std::string s;
    for (const auto& p : parts) s += p;
    return s;
  };
  // Returns the hash as a raw 32-byte string. The explicit size matters because a hash may contain
  // zero bytes.
  auto k = [](std::string_view s) {
    auto d = keccak256(s);
    return std::string(reinterpret_cast<const char*>(d.data()), d.size());
  };
  // Five 32-byte words: type hash, hashed name, hashed version, chain id 0x0539 = 1337 and a zero
  // contract address. Sixty zeros plus "0539" make the 64 digits of one word. The domain is the
  // same for both networks.
  const std::string domain =
      k(cat({bytes("8b73c3c69bb8fe3d512ecc4cf759cc79239f7b179b0ffacaa9a75d522b39400f"), k("Exchange"), k("1"),
             bytes(std::string(60, '0') + "0539"), std::string(32, '\0')}));
  // Only the source letter separates the networks, "a" for Mainnet and "b" for Testnet. It is
  // hashed like any EIP-712 string, whereas the bytes32 connectionId goes in as it is.
  for (auto [net, letter] : {std::pair{Network::Mainnet, "a"}, std::pair{Network::Testnet, "b"}}) {
    const std::string struct_hash = k(cat({k("Agent(string source,bytes32 connectionId)"), k(letter),
                                           std::string(reinterpret_cast<const char*>(action_hash.data()), 32)}));
    const std::string expected = k(cat({bytes("1901"), domain, struct_hash}));
    EXPECT_EQ(hex(l1_eip712_digest(action_hash, net)), hex(expected)) << letter;
  }
  EXPECT_NE(l1_eip712_digest(action_hash, Network::Mainnet), l1_eip712_digest(action_hash, Network::Testnet));
}

// RFC 6979 vector for key 1 over SHA-256("Satoshi Nakamoto"), as published for secp256k1
// deterministic signing; it checks the nonce scheme and the r, s layout.
TEST(Sign, Rfc6979Vector) {
  // The argument is the finished SHA-256 value. sign_digest must sign it directly; another round
  // of hashing inside would give a different r and s.
  auto sig = sign_digest(kKey1, digest_of("a0dc65ffca799873cbea0ac274015b9526505daaaed385155425f7337704883e"));
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->r, "0x934b1ea10a4b3c1757e2b0c017d0b6143ce3c9a7e6a4a49860d7a6ab210ee3d8");
  EXPECT_EQ(sig->s, "0x2442ce9d2b916064108014783e923ec36b49743e2ffa1c4496f01a512aafd9e5");
}

TEST(Sign, SignThenRecover) {
  // The last key is the curve order minus one, the largest valid key; together with key 1 it
  // covers both ends of the range.
  const std::string keys[] = {std::string(kKey1), std::string(63, '0') + "2",
                              "0x41722a621b64a7d76e3b1e1648d6c78fd7457b50260fd9d158f37c8ffd9ebfb4",
                              "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140"};
  for (const auto& key : keys) {
    const std::string address = secret_key_to_address(key).value();
    for (int i = 0; i < 8; ++i) {
      // Mixing the counter and the key gives each of the 32 rounds its own digest, so both values
      // of v are likely to occur.
      const Digest d = keccak256(std::to_string(i) + key);
      auto sig = sign_digest(key, d);
      ASSERT_TRUE(sig);
      // "0x" plus 64 digits. Lower-case hex of a fixed width sorts as text in numeric order, which
      // the bound on s below relies on.
      EXPECT_EQ(sig->r.size(), 66u);
      EXPECT_TRUE(sig->v == 27 || sig->v == 28);
      // Low-s: s is at most half the curve order.
      EXPECT_LE(sig->s, "0x7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0");
      EXPECT_EQ(sign_digest(key, d).value(), *sig);  // deterministic
      EXPECT_EQ(recover_digest_signer(d, *sig).value(), address);
      ExchangeSignature raw = *sig;
      // Recovery also takes the bare recovery id, so 27 and 0, or 28 and 1, must lead to the same
      // address.
      raw.v = static_cast<std::uint8_t>(sig->v - 27);
      EXPECT_EQ(recover_digest_signer(d, raw).value(), address);
      // Another digest recovers someone else.
      EXPECT_NE(recover_digest_signer(keccak256(std::string_view("x")), *sig).value(), address);
    }
  }
}

TEST(Sign, RecoveryErrors) {
  const Digest d = keccak256(std::string_view("m"));
  auto sig = sign_digest(kKey1, d).value();
  // The accepted values are 0, 1, 27 and 28; these are their nearest refused neighbours and the
  // largest byte.
  for (std::uint8_t v : {2, 26, 29, 255}) {
    auto s = sig;
    s.v = v;
    auto r = recover_digest_signer(d, s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "signature.v 必须是 27 或 28，或 recovery id 0/1");
  }
  auto bad_hex = sig;
  bad_hex.r[5] = 'z';
  EXPECT_EQ(recover_digest_signer(d, bad_hex).error().kind(), SignError::Kind::Hex);
  auto zero_r = sig;
  // 64 zeros pass the hex and length checks, so the refusal has to come from the curve library: r
  // must not be zero.
  zero_r.r = "0x" + std::string(64, '0');
  EXPECT_EQ(recover_digest_signer(d, zero_r).error().display(), "secp256k1 签名失败: malformed signature");
  auto short_s = sig;
  short_s.s = "0x1234";
  EXPECT_EQ(recover_digest_signer(d, short_s).error().kind(), SignError::Kind::SignatureLength);
}

TEST(Envelope, ShapeAndOrder) {
  const auto action = json(R"({"type":"cancel","cancels":[{"a":1,"o":2}]})");
  const std::uint64_t nonce = 1700000000000;
  auto plain = signed_l1_envelope(kKey1, action, nonce, std::nullopt, std::nullopt, Network::Mainnet);
  ASSERT_TRUE(plain);
  // Rebuilds the digest from the separate stages. Signing is deterministic, so the envelope must
  // carry exactly this signature.
  const Digest digest =
      l1_eip712_digest(l1_action_hash(action, std::nullopt, nonce, std::nullopt).value(), Network::Mainnet);
  const auto sig = sign_digest(kKey1, digest).value();
  // The whole text is compared, which fixes the key order and v as a bare number. Without vault
  // and expiry their keys are left out and not written as null.
  EXPECT_EQ(plain->to_compact(),
            R"({"action":{"type":"cancel","cancels":[{"a":1,"o":2}]},"nonce":1700000000000,"signature":{"r":")" +
                sig.r + R"(","s":")" + sig.s + R"(","v":)" + std::to_string(sig.v) + "}}");
  EXPECT_EQ(recover_digest_signer(digest, sig).value(), kAddr1);

  const std::string vault = " 0X7E5F4552091A69125D5DFCB7B8C2659029395BDF";
  auto full = signed_l1_envelope(kKey1, action, nonce, vault, 99, Network::Testnet);
  ASSERT_TRUE(full);
  const auto& o = full->get().as_object();
  std::vector<std::string> keys;
  for (const auto& kv : o) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"action", "nonce", "signature", "vaultAddress", "expiresAfter"}));
  EXPECT_EQ(o.at("vaultAddress").as_string(), vault);  // as passed, not normalised
  EXPECT_EQ(o.at("expiresAfter").as_uint64(), 99u);
  // Testnet differs from Mainnet only through the source letter of the digest.
  const Digest tdigest = l1_eip712_digest(l1_action_hash(action, vault, nonce, 99).value(), Network::Testnet);
  // Boost.JSON may hold v as a signed or unsigned integer, so it is converted by value before
  // being narrowed.
  ExchangeSignature tsig{std::string(o.at("signature").at("r").as_string()),
                         std::string(o.at("signature").at("s").as_string()),
                         static_cast<std::uint8_t>(o.at("signature").at("v").to_number<int>())};
  // Recovering key 1's address shows that the vault and expiry in the envelope are the ones that
  // were signed.
  EXPECT_EQ(recover_digest_signer(tdigest, tsig).value(), kAddr1);

  auto bad_key = signed_l1_envelope("0x12", action, nonce, std::nullopt, std::nullopt, Network::Mainnet);
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error().kind(), SignError::Kind::PrivateKeyLength);
}

TEST(Keys, FromEntropy) {
  std::array<std::uint8_t, 32> e{};
  EXPECT_EQ(private_key_from_entropy(e).error().display(), "secp256k1 签名失败: invalid secret key");
  // The entropy is read as a big-endian number, so setting the last byte gives key 1.
  e[31] = 1;
  auto k = private_key_from_entropy(e);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->view(), kKey1);
  PrivateKeyText moved = std::move(*k);
  // A move must leave the source empty, so that only one object holds the key text afterwards.
  EXPECT_TRUE(k->view().empty());
  EXPECT_EQ(secret_key_to_address(moved.view()).value(), kAddr1);
  e.fill(0xff);  // above the curve order
  EXPECT_FALSE(private_key_from_entropy(e));
}
