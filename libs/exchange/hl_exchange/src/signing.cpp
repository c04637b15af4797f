/*
 * Signs exchange actions with secp256k1 and recovers signer addresses. An L1 action is packed as
 * MessagePack, extended with nonce, vault and expiry, hashed with Keccak-256, wrapped in an
 * EIP-712 digest and signed; signed_l1_envelope runs that whole path and builds the resulting
 * JSON. Key text is decoded into storage that is wiped on scope exit, and contexts are created per
 * call, so the functions share no mutable state. Failures come back as SignError values, and the
 * first failing step ends the path.
 */
#include <cstring>
#include <limits>

#include <boost/json/value.hpp>
#include <cryptopp/keccak.h>
#include <msgpuck.h>
#include <openssl/crypto.h>
#include <secp256k1_recovery.h>

#include <hl_exchange/public_key.hpp>
#include <hl_exchange/signing.hpp>

#include "text.hpp"

namespace hl_exchange::signing {

namespace bj = boost::json;

namespace {

// 32 key bytes wiped when they go out of scope.
struct SecretBytes {
  std::array<std::uint8_t, 32> b{};
  SecretBytes() = default;
  // Copying is deleted so that the destructor's wipe covers the one place where this object's key
  // bytes live.
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { OPENSSL_cleanse(b.data(), b.size()); }
};

// One secp256k1 context per call: nothing of the library is shared between callers.
struct Context {
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context() { secp256k1_context_destroy(ctx); }
};

// Shared steps of the two fixed-length parsers; a wrong length is reported by the caller.
std::expected<std::size_t, SignError> decode_fixed(std::string_view text, std::span<std::uint8_t> out, bool redact) {
  // Trimming comes first, because a prefix behind leading space would not be found at the start.
  // Error positions count from the first digit after both steps: in " 0x1g" the g is at position
  // 1.
  auto digits = detail::strip_hex_prefix(detail::trim_unicode_space(text));
  return detail::decode_hex(digits, out, redact);
}

// A private key decoded straight into wiped storage. The key text is never copied, and a
// bad character is reported by position only.
std::expected<void, SignError> parse_private_key(std::string_view text, SecretBytes& out) {
  auto n = decode_fixed(text, out.b, /*redact=*/true);
  if (!n) return std::unexpected(std::move(n.error()));
  // Decoding leaves `out` unchanged when the length differs, so this check must pass before the
  // key is used.
  if (*n != out.b.size()) return std::unexpected(SignError::private_key_length());
  return {};
}

SignError invalid_secret_key() { return SignError::secp256k1("invalid secret key"); }
SignError malformed_signature() { return SignError::secp256k1("malformed signature"); }

// ---- MessagePack -------------------------------------------------------------------------

class Packer {
 public:
  // Writes into the caller's string, whose size() runs ahead of len_, the count of valid bytes;
  // finish() must be called before the string is read as the encoding.
  explicit Packer(std::string& out) : out_(out) {}

  bool value(const bj::value& v) {
    switch (v.kind()) {
      case bj::kind::null: put(1, [](char* p) { return mp_encode_nil(p); }); return true;
      case bj::kind::bool_: put(1, [b = v.get_bool()](char* p) { return mp_encode_bool(p, b); }); return true;
      case bj::kind::int64: {
        const std::int64_t i = v.get_int64();
        // A non-negative int64 goes out as unsigned, so a 5 stored as int64 or as uint64 gives the
        // same single byte 05. mp_encode_int is meant for negative numbers.
        if (i >= 0) {
          put(9, [i](char* p) { return mp_encode_uint(p, static_cast<std::uint64_t>(i)); });
        } else {
          put(9, [i](char* p) { return mp_encode_int(p, i); });
        }
        return true;
      }
      case bj::kind::uint64: put(9, [u = v.get_uint64()](char* p) { return mp_encode_uint(p, u); }); return true;
      case bj::kind::double_: put(9, [d = v.get_double()](char* p) { return mp_encode_double(p, d); }); return true;
      case bj::kind::string: return string(v.get_string());
      case bj::kind::array: {
        const auto& a = v.get_array();
        if (!fits(a.size(), "array")) return false;
        put(5, [n = static_cast<std::uint32_t>(a.size())](char* p) { return mp_encode_array(p, n); });
        for (const auto& e : a) {
          if (!value(e)) return false;
        }
        return true;
      }
      case bj::kind::object: {
        const auto& o = v.get_object();
        if (!fits(o.size(), "map")) return false;
        put(5, [n = static_cast<std::uint32_t>(o.size())](char* p) { return mp_encode_map(p, n); });
        // Keys go out in the object's own order, without sorting, so two actions with the same
        // members in a different order hash differently.
        for (const auto& kv : o) {
          if (!string(kv.key()) || !value(kv.value())) return false;
        }
        return true;
      }
    }
    return true;
  }

  std::string error;

 private:
  bool string(std::string_view s) {
    if (!fits(s.size(), "string")) return false;
    const auto n = static_cast<std::uint32_t>(s.size());
    put(5 + s.size(), [&](char* p) { return mp_encode_str(p, s.data(), n); });
    return true;
  }

  // MessagePack lengths are at most 32 bits wide. The check comes before the narrowing casts of
  // array, map and string sizes, which would otherwise cut a longer size down silently.
  bool fits(std::size_t n, const char* what) {
    if (n <= std::numeric_limits<std::uint32_t>::max()) return true;
    error = std::string(what) + " too long for MessagePack (" + std::to_string(n) + " entries)";
    return false;
  }

  // Makes room for at most `max` bytes, lets `enc` write them and keeps what it wrote. The
  // buffer grows ahead of the written length, which `finish` trims.
  template <class Enc>
  void put(std::size_t max, Enc&& enc) {
    // Growing to at least double keeps reallocations rare: with 250 bytes written in a 256-byte
    // buffer, room for 9 more means max(259, 512) = 512. The data pointer is taken after this
    // step, since resize can move the buffer.
    if (out_.size() < len_ + max) out_.resize(std::max(len_ + max, 2 * out_.size()));
    char* start = out_.data();
    len_ = static_cast<std::size_t>(enc(start + len_) - start);
  }

 public:
  void finish() { out_.resize(len_); }

 private:
  std::size_t len_ = 0;
  std::string& out_;
};

void put_be64(std::string& out, std::uint64_t v) {
  char b[8];
  // Fills from the last byte backwards, which gives big-endian order on any host: 0x0102 becomes
  // 00 00 00 00 00 00 01 02.
  for (int i = 7; i >= 0; --i) {
    b[i] = static_cast<char>(v & 0xFF);
    v >>= 8;
  }
  out.append(b, 8);
}

// ---- typed data --------------------------------------------------------------------------

void keccak_into(CryptoPP::Keccak_256& h, std::string_view s) {
  h.Update(reinterpret_cast<const CryptoPP::byte*>(s.data()), s.size());
}

Digest finish(CryptoPP::Keccak_256& h) {
  Digest d;
  // Final also restarts the hasher, so one object can compute several digests in a row, as
  // l1_eip712_digest does.
  h.Final(d.data());
  return d;
}

}  // namespace

// ---- public helpers ------------------------------------------------------------------------

Digest keccak256(std::span<const std::uint8_t> data) {
  // Keccak-256 keeps the original Keccak padding, as Ethereum does; SHA3-256 gives other digests
  // for the same bytes.
  CryptoPP::Keccak_256 h;
  h.Update(data.data(), data.size());
  return finish(h);
}

Digest keccak256(std::string_view data) {
  CryptoPP::Keccak_256 h;
  keccak_into(h, data);
  return finish(h);
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string out(2 + 2 * bytes.size(), '0');
  out[1] = 'x';
  detail::write_hex(bytes, out.data() + 2);
  return out;
}

json_io::JsonValue ExchangeSignature::to_json() const {
  bj::object o;
  o.reserve(3);
  o.emplace("r", r);
  o.emplace("s", s);
  o.emplace("v", static_cast<std::uint64_t>(v));
  return json_io::JsonValue(bj::value(std::move(o)));
}

// ---- private key text ------------------------------------------------------------------------

PrivateKeyText::PrivateKeyText(PrivateKeyText&& other) noexcept : buf_(other.buf_), len_(other.len_) { other.wipe(); }

PrivateKeyText& PrivateKeyText::operator=(PrivateKeyText&& other) noexcept {
  // Without this check a self-move would wipe the key before copying it.
  if (this != &other) {
    wipe();
    buf_ = other.buf_;
    len_ = other.len_;
    // The source is erased here, as in the move constructor, so a move leaves the key text in one
    // object.
    other.wipe();
  }
  return *this;
}

PrivateKeyText::~PrivateKeyText() { wipe(); }

void PrivateKeyText::wipe() noexcept {
  OPENSSL_cleanse(buf_.data(), buf_.size());
  len_ = 0;
}

// ---- parsing ---------------------------------------------------------------------------------

std::expected<Digest, SignError> parse_fixed_hex(std::string_view text) {
  Digest out{};
  auto n = decode_fixed(text, out, /*redact=*/true);
  if (!n) return std::unexpected(std::move(n.error()));
  if (*n != out.size()) return std::unexpected(SignError::address_length());
  return out;
}

std::expected<AddressBytes, SignError> parse_address(std::string_view text) {
  AddressBytes out{};
  auto n = decode_fixed(text, out, /*redact=*/false);
  if (!n) return std::unexpected(std::move(n.error()));
  if (*n != out.size()) return std::unexpected(SignError::address_length());
  return out;
}

// ---- action hash -------------------------------------------------------------------------------

std::expected<std::string, SignError> encode_msgpack(const json_io::JsonValue& action) {
  std::string out(256, '\0');
  Packer p(out);
  if (!p.value(action.get())) return std::unexpected(SignError::encode(std::move(p.error)));
  p.finish();
  return out;
}

// Layout: packed action, nonce as 8 big-endian bytes, then 01 and the 20 vault bytes or a single
// 00, then, with an expiry, 00 and 8 more bytes. Nonce 1 with neither option adds 00 00 00 00 00
// 00 00 01 00, which is 9 bytes; with both options 8 + 21 + 9 = 38 are added. These bytes feed the
// hash, so a change of layout changes the signature.
std::expected<std::string, SignError> l1_action_bytes(const json_io::JsonValue& action,
                                                      std::optional<std::string_view> vault_address,
                                                      std::uint64_t nonce, std::optional<std::uint64_t> expires_after) {
  // The address is parsed before the packing, so a bad vault address is reported ahead of an
  // encoding failure.
  std::optional<AddressBytes> vault;
  if (vault_address) {
    auto a = parse_address(*vault_address);
    if (!a) return std::unexpected(std::move(a.error()));
    vault = *a;
  }
  auto bytes = encode_msgpack(action);
  if (!bytes) return bytes;
  std::string& out = *bytes;
  put_be64(out, nonce);
  if (vault) {
    out.push_back('\x01');
    out.append(reinterpret_cast<const char*>(vault->data()), vault->size());
  } else {
    out.push_back('\x00');
  }
  // Without an expiry nothing is appended, not even a marker, unlike the vault.
  if (expires_after) {
    out.push_back('\x00');
    put_be64(out, *expires_after);
  }
  return bytes;
}

std::expected<Digest, SignError> l1_action_hash(const json_io::JsonValue& action,
                                                std::optional<std::string_view> vault_address, std::uint64_t nonce,
                                                std::optional<std::uint64_t> expires_after) {
  auto bytes = l1_action_bytes(action, vault_address, nonce, expires_after);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return keccak256(std::string_view(*bytes));
}

// One hasher produces the domain hash, the struct hash and the final digest in turn. Each call of
// the update lambda adds one 32-byte word, and strings enter as their own hash. The order of the
// words follows the member order in the two type strings.
Digest l1_eip712_digest(const Digest& action_hash, hl_common::Network network) {
  // Domain: name "Exchange", version "1", chain id 1337, zero verifying contract; the same
  // for both networks, which differ only in the source letter of the struct.
  std::array<std::uint8_t, 32> chain_id{};
  chain_id[30] = 0x05;  // 1337 = 0x0539
  chain_id[31] = 0x39;
  const std::array<std::uint8_t, 32> zero{};

  CryptoPP::Keccak_256 h;
  auto update = [&h](const Digest& d) { h.Update(d.data(), d.size()); };
  update(keccak256(
      std::string_view("EIP712Domain(string name,string version,uint256 chainId,address verifyingContract)")));
  update(keccak256(std::string_view("Exchange")));
  update(keccak256(std::string_view("1")));
  update(chain_id);
  update(zero);
  const Digest domain = finish(h);

  update(keccak256(std::string_view("Agent(string source,bytes32 connectionId)")));
  update(keccak256(std::string_view(network == hl_common::Network::Mainnet ? "a" : "b")));
  update(action_hash);
  const Digest struct_hash = finish(h);

  const std::uint8_t prefix[2] = {0x19, 0x01};
  h.Update(prefix, 2);
  update(domain);
  update(struct_hash);
  return finish(h);
}

// ---- signing and recovery ------------------------------------------------------------------

std::expected<ExchangeSignature, SignError> sign_digest(std::string_view private_key, const Digest& digest) {
  SecretBytes key;
  if (auto ok = parse_private_key(private_key, key); !ok) return std::unexpected(std::move(ok.error()));
  Context c;
  // Rejects a key of zero or one at or above the curve order.
  if (!secp256k1_ec_seckey_verify(c.ctx, key.b.data())) return std::unexpected(invalid_secret_key());
  secp256k1_ecdsa_recoverable_signature sig;
  // No nonce function given: the library's RFC 6979 nonce, no extra entropy; low-s result.
  if (!secp256k1_ecdsa_sign_recoverable(c.ctx, &sig, digest.data(), key.b.data(), nullptr, nullptr)) {
    return std::unexpected(invalid_secret_key());
  }
  std::uint8_t compact[64];
  int recid = 0;
  secp256k1_ecdsa_recoverable_signature_serialize_compact(c.ctx, compact, &recid, &sig);
  ExchangeSignature out;
  // The compact form holds r in bytes 0 to 31 and s in bytes 32 to 63. to_hex keeps leading zeros,
  // so each text is 66 characters long.
  out.r = to_hex(std::span<const std::uint8_t>(compact, 32));
  out.s = to_hex(std::span<const std::uint8_t>(compact + 32, 32));
  // recid 0 gives 27 and recid 1 gives 28, which recover_digest_signer maps back.
  out.v = static_cast<std::uint8_t>(recid + 27);
  return out;
}

std::expected<json_io::JsonValue, SignError> signed_l1_envelope(std::string_view private_key, json_io::JsonValue action,
                                                                std::uint64_t nonce,
                                                                std::optional<std::string_view> vault_address,
                                                                std::optional<std::uint64_t> expires_after,
                                                                hl_common::Network network) {
  // Hashing and signing come before the envelope is built, because `action` is moved into it
  // below.
  auto hash = l1_action_hash(action, vault_address, nonce, expires_after);
  if (!hash) return std::unexpected(std::move(hash.error()));
  auto sig = sign_digest(private_key, l1_eip712_digest(*hash, network));
  if (!sig) return std::unexpected(std::move(sig.error()));

  bj::object env;
  env.reserve(5);
  env.emplace("action", std::move(action.get()));
  env.emplace("nonce", nonce);
  env.emplace("signature", std::move(sig->to_json().get()));
  // The envelope carries the caller's own text, while the hash covers the 20 bytes decoded from
  // it. An absent option leaves no key at all.
  if (vault_address) env.emplace("vaultAddress", *vault_address);
  if (expires_after) env.emplace("expiresAfter", *expires_after);
  return json_io::JsonValue(bj::value(std::move(env)));
}

std::string public_key_to_address(const secp256k1_pubkey& public_key) {
  std::uint8_t ser[65];
  std::size_t len = sizeof ser;
  secp256k1_ec_pubkey_serialize(secp256k1_context_static, ser, &len, &public_key, SECP256K1_EC_UNCOMPRESSED);
  // The uncompressed form is the tag 0x04 followed by 64 bytes of coordinates. The hash skips the
  // tag, and the address is the last 20 of the 32 hash bytes, from offset 12. The result is lower
  // case, without checksum capitals.
  const Digest h = keccak256(std::span<const std::uint8_t>(ser + 1, 64));
  return to_hex(std::span<const std::uint8_t>(h.data() + 12, 20));
}

std::expected<std::string, SignError> secret_key_to_address(std::string_view private_key) {
  SecretBytes key;
  if (auto ok = parse_private_key(private_key, key); !ok) return std::unexpected(std::move(ok.error()));
  Context c;
  secp256k1_pubkey pub;
  if (!secp256k1_ec_pubkey_create(c.ctx, &pub, key.b.data())) {
    return std::unexpected(invalid_secret_key());
  }
  return public_key_to_address(pub);
}

// Success means that some key fits the signature, not that the expected one signed: another digest
// usually yields another address rather than an error, so the caller must compare the result.
std::expected<std::string, SignError> recover_digest_signer(const Digest& digest, const ExchangeSignature& signature) {
  int recid = 0;
  switch (signature.v) {
    case 0:
    case 1: recid = signature.v; break;
    case 27:
    case 28: recid = signature.v - 27; break;
    default: return std::unexpected(SignError::signature_v());
  }
  std::uint8_t compact[64];
  for (int half = 0; half < 2; ++half) {
    std::span<std::uint8_t> out(compact + 32 * half, 32);
    auto n = decode_fixed(half == 0 ? signature.r : signature.s, out, /*redact=*/false);
    if (!n) return std::unexpected(std::move(n.error()));
    // r and s need all 64 digits: a value whose leading zero byte was dropped decodes to 31 bytes
    // and is refused.
    if (*n != 32) return std::unexpected(SignError::signature_length());
  }
  Context c;
  secp256k1_ecdsa_recoverable_signature sig;
  if (!secp256k1_ecdsa_recoverable_signature_parse_compact(c.ctx, &sig, compact, recid)) {
    return std::unexpected(malformed_signature());
  }
  secp256k1_pubkey pub;
  if (!secp256k1_ecdsa_recover(c.ctx, &pub, &sig, digest.data())) {
    return std::unexpected(malformed_signature());
  }
  return public_key_to_address(pub);
}

std::expected<PrivateKeyText, SignError> private_key_from_entropy(std::span<const std::uint8_t, 32> entropy) {
  // Entropy outside the valid key range is refused, not reduced into it.
  if (!secp256k1_ec_seckey_verify(secp256k1_context_static, entropy.data())) {
    return std::unexpected(invalid_secret_key());
  }
  PrivateKeyText key;
  key.buf_[0] = '0';
  key.buf_[1] = 'x';
  // The digits go straight into the key's own buffer, so no temporary string holds them. len_ then
  // takes the full buffer size, which relies on that being 2 + 64 = 66.
  detail::write_hex(entropy, key.buf_.data() + 2);
  key.len_ = key.buf_.size();
  return key;
}

}  // namespace hl_exchange::signing
