#pragma once
// The error value of action signing and of wallet-signed actions, with its display texts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace hl_exchange::signing {

// What the hexadecimal decoder reports. For private keys the offending character is not
// kept: an error text must never carry any part of a key.
struct HexError {
  enum class Kind : std::uint8_t { OddLength, InvalidCharacter };
  Kind kind = Kind::OddLength;
  std::size_t position = 0;           // byte offset after the "0x" prefix
  std::optional<char32_t> character;  // none when redacted (key material)
  // "Odd number of digits", "Invalid character 'g' at position 3",
  // "Invalid character at position 3".
  std::string to_string() const;
  friend bool operator==(const HexError&, const HexError&) = default;
};

class SignError {
 public:
  enum class Kind : std::uint8_t {
    Encode,
    Hex,
    Secp256k1,
    PrivateKeyLength,
    AddressLength,
    SignatureV,
    MissingField,
    UnsupportedActionType,
    ChainIdFormat,
    SignatureLength,
  };

  [[nodiscard]] static SignError encode(std::string message) { return {Kind::Encode, std::move(message)}; }
  [[nodiscard]] static SignError hex(HexError e) {
    SignError s{Kind::Hex, {}};
    s.hex_ = e;
    return s;
  }
  [[nodiscard]] static SignError secp256k1(std::string message) { return {Kind::Secp256k1, std::move(message)}; }
  [[nodiscard]] static SignError private_key_length() { return {Kind::PrivateKeyLength, {}}; }
  [[nodiscard]] static SignError address_length() { return {Kind::AddressLength, {}}; }
  [[nodiscard]] static SignError signature_v() { return {Kind::SignatureV, {}}; }
  [[nodiscard]] static SignError missing_field(std::string field) { return {Kind::MissingField, std::move(field)}; }
  [[nodiscard]] static SignError unsupported_action_type(std::string type) {
    return {Kind::UnsupportedActionType, std::move(type)};
  }
  [[nodiscard]] static SignError chain_id_format() { return {Kind::ChainIdFormat, {}}; }
  [[nodiscard]] static SignError signature_length() { return {Kind::SignatureLength, {}}; }

  Kind kind() const noexcept { return kind_; }
  // The payload text: the encoder's or library's message, the field name, the type text.
  const std::string& text() const noexcept { return text_; }
  const std::optional<HexError>& hex_error() const noexcept { return hex_; }

  std::string display() const;

  friend bool operator==(const SignError&, const SignError&) = default;

 private:
  SignError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_;
  std::string text_;
  std::optional<HexError> hex_;
};

}  // namespace hl_exchange::signing
