#pragma once
// Signing of orders and cancels with the agent key: the exact bytes the exchange hashes,
// the typed-data digest around that hash, recoverable ECDSA over secp256k1, the request
// envelope, and the key and address helpers the rest of the system uses.
//
// Every operation is synchronous and pure; any thread may call any of them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <hl_common/network.hpp>
#include <hl_exchange/sign_error.hpp>
#include <json_io/value.hpp>

namespace hl_exchange::signing {

using Digest = std::array<std::uint8_t, 32>;
using AddressBytes = std::array<std::uint8_t, 20>;

struct ExchangeSignature {
  std::string r;       // "0x" + 64 lower-case hexadecimal digits
  std::string s;       // same form
  std::uint8_t v = 0;  // 27 or 28 when produced here

  // {"r": …, "s": …, "v": number}, keys in this order.
  json_io::JsonValue to_json() const;
  friend bool operator==(const ExchangeSignature&, const ExchangeSignature&) = default;
};

// A private key text that is wiped from memory when dropped. Move-only, so that the key
// exists in one place.
class PrivateKeyText {
 public:
  PrivateKeyText() = default;
  PrivateKeyText(const PrivateKeyText&) = delete;
  PrivateKeyText& operator=(const PrivateKeyText&) = delete;
  PrivateKeyText(PrivateKeyText&& other) noexcept;
  PrivateKeyText& operator=(PrivateKeyText&& other) noexcept;
  ~PrivateKeyText();

  // "0x" followed by 64 lower-case hexadecimal digits; empty when moved from.
  std::string_view view() const noexcept { return {buf_.data(), len_}; }

 private:
  friend std::expected<PrivateKeyText, SignError> private_key_from_entropy(std::span<const std::uint8_t, 32> entropy);
  void wipe() noexcept;
  std::array<char, 66> buf_{};
  std::size_t len_ = 0;
};

// Hexadecimal of exactly 32 bytes (private keys, r and s): surrounding Unicode white space
// and one "0x"/"0X" prefix are ignored. A bad character is reported by position only.
[[nodiscard]] std::expected<Digest, SignError> parse_fixed_hex(std::string_view text);

// Hexadecimal of exactly 20 bytes, same rules; a bad character is named with its position.
[[nodiscard]] std::expected<AddressBytes, SignError> parse_address(std::string_view text);

// Keccak-256 over the MessagePack form of `action` (object keys in their insertion order),
// the big-endian nonce, the vault marker (and address), and the expiry when given.
[[nodiscard]] std::expected<Digest, SignError> l1_action_hash(const json_io::JsonValue& action,
                                                              std::optional<std::string_view> vault_address,
                                                              std::uint64_t nonce,
                                                              std::optional<std::uint64_t> expires_after);

// The typed-data digest of the `Agent` struct carrying `action_hash` for `network`.
Digest l1_eip712_digest(const Digest& action_hash, hl_common::Network network);

// Deterministic (RFC 6979) recoverable signature of `digest`. The key is read in place and
// every copy made of its bytes is wiped before returning.
[[nodiscard]] std::expected<ExchangeSignature, SignError> sign_digest(std::string_view private_key,
                                                                      const Digest& digest);

// {"action", "nonce", "signature"[, "vaultAddress"][, "expiresAfter"]}.
[[nodiscard]] std::expected<json_io::JsonValue, SignError> signed_l1_envelope(
    std::string_view private_key, json_io::JsonValue action, std::uint64_t nonce,
    std::optional<std::string_view> vault_address, std::optional<std::uint64_t> expires_after,
    hl_common::Network network);

// The address of a key already in secp256k1's own form: hl_exchange/public_key.hpp.
[[nodiscard]] std::expected<std::string, SignError> secret_key_to_address(std::string_view private_key);

// The address whose key signed `digest`; `v` may be 27/28 or the recovery id 0/1.
[[nodiscard]] std::expected<std::string, SignError> recover_digest_signer(const Digest& digest,
                                                                          const ExchangeSignature& signature);

// Accepts 32 random bytes that form a valid secret key; otherwise the caller draws again.
[[nodiscard]] std::expected<PrivateKeyText, SignError> private_key_from_entropy(
    std::span<const std::uint8_t, 32> entropy);

// Keccak-256 of `data` (exposed for the wallet-signed actions and for tests).
Digest keccak256(std::span<const std::uint8_t> data);
Digest keccak256(std::string_view data);

// The action as MessagePack: maps keep the object's key order; every integer, length and
// header takes its shortest form; non-integral numbers are 64-bit floats.
[[nodiscard]] std::expected<std::string, SignError> encode_msgpack(const json_io::JsonValue& action);

// The exact bytes whose Keccak-256 is the action hash.
[[nodiscard]] std::expected<std::string, SignError> l1_action_bytes(const json_io::JsonValue& action,
                                                                    std::optional<std::string_view> vault_address,
                                                                    std::uint64_t nonce,
                                                                    std::optional<std::uint64_t> expires_after);

// "0x" followed by lower-case hexadecimal digits of `bytes`.
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace hl_exchange::signing
