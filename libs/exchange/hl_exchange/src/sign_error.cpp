/*
 * Turns signing failures into readable text. A SignError holds a kind plus either a text detail or
 * a hex error; display() picks the message by kind and takes the hex detail from
 * HexError::to_string, which re-encodes the offending character as UTF-8.
 */
#include <hl_exchange/sign_error.hpp>

namespace hl_exchange::signing {

namespace {

// Picks the byte count from the size of the code point and puts 6 low bits in each trailing byte:
// U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string HexError::to_string() const {
  if (kind == Kind::OddLength) return "Odd number of digits";
  std::string out = "Invalid character ";
  // A redacted error has no character and reads "Invalid character at position 3"; otherwise the
  // quoted character goes in between and brings its own trailing space.
  if (character) {
    out += '\'';
    append_utf8(out, *character);
    out += "' ";
  }
  out += "at position " + std::to_string(position);
  return out;
}

std::string SignError::display() const {
  switch (kind_) {
    case Kind::Encode: return "msgpack 序列化 action 失败: " + text_;
    case Kind::Hex: return "hex 解码失败: " + (hex_ ? hex_->to_string() : std::string());
    case Kind::Secp256k1: return "secp256k1 签名失败: " + text_;
    case Kind::PrivateKeyLength: return "私钥必须是 32 字节 hex，可带 0x 前缀";
    case Kind::AddressLength: return "地址必须是 20 字节 hex，可带 0x 前缀";
    case Kind::SignatureV: return "signature.v 必须是 27 或 28，或 recovery id 0/1";
    case Kind::MissingField: return "user-signed action 缺少字段 " + text_;
    case Kind::UnsupportedActionType: return "不支持的 user-signed action type：" + text_;
    case Kind::ChainIdFormat: return "signatureChainId 必须是 0x 开头的 hex 链 id";
    case Kind::SignatureLength: return "签名必须是 65 字节 hex（r‖s‖v），可带 0x 前缀";
  }
  return {};
}

}  // namespace hl_exchange::signing
