/*
 * Prepares and checks actions that a user's wallet signs as EIP-712 typed data. A schema, looked
 * up by the action's type, says which fields are signed and how; both the typed-data JSON for the
 * wallet and the digest used to recover the signer are built from it, and the two must stay in
 * step. Retargeting to a network and restamping the chain id change the action in place, so they
 * must come before the digest is taken. The envelope finally joins action, nonce and signature.
 */
#include <optional>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>
#include <cryptopp/keccak.h>

#include <hl_exchange/user_signed.hpp>

#include "text.hpp"

namespace hl_exchange::user_signed {

namespace bj = boost::json;

namespace {

// The row order is the member order in the type string and in the hashed struct, so moving a row
// changes the digest. The names are also the JSON keys that are read.
constexpr SchemaField kApproveAgentFields[] = {
    {"hyperliquidChain", FieldKind::String},
    {"agentAddress", FieldKind::Address},
    {"agentName", FieldKind::String},
    {"nonce", FieldKind::Uint64},
};

constexpr SchemaField kApproveBuilderFeeFields[] = {
    {"hyperliquidChain", FieldKind::String},
    {"maxFeeRate", FieldKind::String},
    {"builder", FieldKind::Address},
    {"nonce", FieldKind::Uint64},
};

// The columns are the action's "type" value, the name used in the EIP-712 type, and the signed
// fields. schema_for accepts just the types listed here.
constexpr Schema kSchemas[] = {
    {"approveAgent", "ApproveAgent", kApproveAgentFields},
    {"approveBuilderFee", "ApproveBuilderFee", kApproveBuilderFeeFields},
};

// Must agree with the domain fields listed in user_signed_typed_data and with the words hashed in
// user_signed_digest.
constexpr std::string_view kDomainType =
    "EIP712Domain(string name,string version,uint256 chainId,address verifyingContract)";

std::string_view kind_name(FieldKind k) {
  switch (k) {
    case FieldKind::String: return "string";
    case FieldKind::Address: return "address";
    case FieldKind::Uint64: return "uint64";
  }
  return "string";
}

const bj::value* member(const json_io::JsonValue& action, std::string_view key) {
  const auto* o = action.get().if_object();
  if (!o) return nullptr;
  return o->if_contains(key);
}

// A JSON number holding a non-negative integer.
std::optional<std::uint64_t> as_uint(const bj::value* v) {
  if (!v) return std::nullopt;
  // The same number can be held as int64 or as uint64, so both kinds are read; a double or a
  // string gives no value.
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return std::nullopt;
}

// "0x"/"0X", an optional "+", then one or more hexadecimal digits of at most 64 bits.
std::optional<std::uint64_t> parse_chain_id(std::string_view text) {
  if (!(text.starts_with("0x") || text.starts_with("0X")) || text.size() < 3) return std::nullopt;
  std::string_view digits = text.substr(2);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    if (v >> 60) return std::nullopt;  // another digit would pass 64 bits
    // Each digit shifts the value by 4 bits: a4b1 goes through 0xa, 0xa4 and 0xa4b to 0xa4b1 =
    // 42161. Leading zeros use up none of the 64 bits.
    v = (v << 4) | static_cast<std::uint64_t>(d);
  }
  return v;
}

std::string canonical_chain_id(std::uint64_t v) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string digits;
  // The lowest digit comes first and later ones are put in front of it. The body runs before the
  // test, so 0 gives "0x0" and not a bare prefix; "0x0A4B1" read by parse_chain_id comes back as
  // "0xa4b1".
  do {
    digits.insert(digits.begin(), kHexDigits[v & 0xF]);
    v >>= 4;
  } while (v);
  return "0x" + digits;
}

// One checked field value of the schema, in the form each consumer needs.
using FieldValue = std::variant<const bj::string*, signing::AddressBytes, std::uint64_t>;

// Returns the checked values in schema order, so index i belongs to schema.fields[i]. String
// values are pointers into `action`, which must outlive the result unchanged. A value of the wrong
// kind is reported as a missing field, while a malformed address keeps the error of parse_address.
std::expected<std::vector<FieldValue>, SignError> read_fields(const json_io::JsonValue& action, const Schema& schema) {
  std::vector<FieldValue> out;
  out.reserve(schema.fields.size());
  for (const auto& f : schema.fields) {
    const bj::value* v = member(action, f.name);
    switch (f.kind) {
      case FieldKind::String:
        if (!v || !v->is_string()) return std::unexpected(SignError::missing_field(std::string(f.name)));
        out.emplace_back(&v->get_string());
        break;
      case FieldKind::Address: {
        if (!v || !v->is_string()) return std::unexpected(SignError::missing_field(std::string(f.name)));
        auto a = signing::parse_address(v->get_string());
        if (!a) return std::unexpected(std::move(a.error()));
        out.emplace_back(*a);
        break;
      }
      case FieldKind::Uint64: {
        auto u = as_uint(v);
        if (!u) return std::unexpected(SignError::missing_field(std::string(f.name)));
        out.emplace_back(*u);
        break;
      }
    }
  }
  return out;
}

// Builds a big-endian 32-byte word with the value in bytes 24 to 31: 42161 sets w[30] to 0xa4 and
// w[31] to 0xb1.
void put_word_u64(std::array<std::uint8_t, 32>& w, std::uint64_t v) {
  w.fill(0);
  for (int i = 31; i >= 24; --i) {
    w[i] = static_cast<std::uint8_t>(v & 0xFF);
    v >>= 8;
  }
}

}  // namespace

std::string Schema::primary_type() const { return "HyperliquidTransaction:" + std::string(type_name); }

// For approveAgent the text ends in "ApproveAgent(string hyperliquidChain,address
// agentAddress,string agentName,uint64 nonce)". It is hashed as it stands, so even a space after a
// comma would change the digest.
std::string Schema::encoded_type() const {
  std::string out = primary_type();
  out += '(';
  bool first = true;
  for (const auto& f : fields) {
    if (!first) out += ',';
    first = false;
    out += kind_name(f.kind);
    out += ' ';
    out += f.name;
  }
  out += ')';
  return out;
}

std::string_view hyperliquid_chain(hl_common::Network network) noexcept {
  return network == hl_common::Network::Mainnet ? "Mainnet" : "Testnet";
}

std::string_view signature_chain_id(hl_common::Network network) noexcept {
  return network == hl_common::Network::Mainnet ? "0xa4b1" : "0x66eee";
}

std::expected<Schema, SignError> schema_for(const json_io::JsonValue& action) {
  const bj::value* t = member(action, "type");
  // An absent or non-string type matches no row and ends as an unsupported type.
  std::string_view type = (t && t->is_string()) ? std::string_view(t->get_string()) : std::string_view();
  for (const auto& s : kSchemas) {
    if (s.action_type == type) return s;
  }
  return std::unexpected(SignError::unsupported_action_type(std::string(type)));
}

std::expected<std::uint64_t, SignError> domain_chain_id(const json_io::JsonValue& action) {
  const bj::value* v = member(action, "signatureChainId");
  if (!v || !v->is_string()) return std::unexpected(SignError::missing_field("signatureChainId"));
  auto id = parse_chain_id(v->get_string());
  if (!id) return std::unexpected(SignError::chain_id_format());
  return *id;
}

// Points an action at a network before it is signed. Both keys written here enter the digest, so
// changing their values afterwards makes a signature recover to another address. The schema lookup
// comes first, so a refused action is left unchanged.
std::expected<void, SignError> retarget_user_signed_action(json_io::JsonValue& action, hl_common::Network network) {
  auto schema = schema_for(action);
  if (!schema) return std::unexpected(std::move(schema.error()));
  bj::object& o = action.get().as_object();  // a supported type implies an object
  o["hyperliquidChain"] = hyperliquid_chain(network);
  o["signatureChainId"] = signature_chain_id(network);
  for (const auto& f : schema->fields) {
    if (f.kind != FieldKind::Address) continue;
    bj::value* v = o.if_contains(f.name);
    // A missing or non-string address is passed over here; read_fields reports it later.
    if (!v || !v->is_string()) continue;
    // Lower-casing alters the stored text but not the digest, which uses the 20 decoded bytes.
    for (char& c : v->get_string()) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return {};
}

// Builds the document a wallet signs. It makes the same checks in the same order as
// user_signed_digest and must describe the same domain and struct, or recovery yields another
// address.
std::expected<json_io::JsonValue, SignError> user_signed_typed_data(const json_io::JsonValue& action) {
  auto schema = schema_for(action);
  if (!schema) return std::unexpected(std::move(schema.error()));
  auto chain_id = domain_chain_id(action);
  if (!chain_id) return std::unexpected(std::move(chain_id.error()));
  auto values = read_fields(action, *schema);
  if (!values) return std::unexpected(std::move(values.error()));

  auto entry = [](std::string_view name, std::string_view type) {
    bj::object e;
    e.emplace("name", name);
    e.emplace("type", type);
    return e;
  };
  const std::string primary = schema->primary_type();

  bj::object types;
  bj::array domain_fields;
  domain_fields.emplace_back(entry("name", "string"));
  domain_fields.emplace_back(entry("version", "string"));
  domain_fields.emplace_back(entry("chainId", "uint256"));
  domain_fields.emplace_back(entry("verifyingContract", "address"));
  types.emplace("EIP712Domain", std::move(domain_fields));
  bj::array primary_fields;
  for (const auto& f : schema->fields) primary_fields.emplace_back(entry(f.name, kind_name(f.kind)));
  types.emplace(primary, std::move(primary_fields));

  bj::object domain;
  domain.emplace("name", "HyperliquidSignTransaction");
  domain.emplace("version", "1");
  domain.emplace("chainId", *chain_id);
  domain.emplace("verifyingContract", "0x0000000000000000000000000000000000000000");

  bj::object message;
  // `values` runs parallel to the schema fields. The message holds just the signed fields; "type"
  // and "signatureChainId" stay out of it.
  for (std::size_t i = 0; i < schema->fields.size(); ++i) {
    const auto& f = schema->fields[i];
    const auto& fv = (*values)[i];
    if (auto* s = std::get_if<const bj::string*>(&fv)) {
      message.emplace(f.name, **s);
    } else if (auto* a = std::get_if<signing::AddressBytes>(&fv)) {
      // Re-encoding gives one lower-case 0x form, whatever the input's case, prefix or outer
      // space.
      message.emplace(f.name, signing::to_hex(*a));
    } else {
      message.emplace(f.name, std::get<std::uint64_t>(fv));
    }
  }

  bj::object doc;
  doc.emplace("types", std::move(types));
  doc.emplace("primaryType", primary);
  doc.emplace("domain", std::move(domain));
  doc.emplace("message", std::move(message));
  return json_io::JsonValue(bj::value(std::move(doc)));
}

// Computes in turn the domain hash, the struct hash and the digest over 19 01 and both. The local
// finish restarts the hasher between them, and each struct member takes one 32-byte word.
std::expected<Digest, SignError> user_signed_digest(const json_io::JsonValue& action) {
  auto schema = schema_for(action);
  if (!schema) return std::unexpected(std::move(schema.error()));
  auto chain_id = domain_chain_id(action);
  if (!chain_id) return std::unexpected(std::move(chain_id.error()));
  auto values = read_fields(action, *schema);
  if (!values) return std::unexpected(std::move(values.error()));

  CryptoPP::Keccak_256 h;
  auto update = [&h](const std::array<std::uint8_t, 32>& w) { h.Update(w.data(), w.size()); };
  auto finish = [&h] {
    Digest d;
    h.Final(d.data());
    return d;
  };
  std::array<std::uint8_t, 32> word{};

  update(signing::keccak256(kDomainType));
  update(signing::keccak256(std::string_view("HyperliquidSignTransaction")));
  update(signing::keccak256(std::string_view("1")));
  put_word_u64(word, *chain_id);
  update(word);
  // This zero word is the verifying contract; it has to be cleared because it still holds the
  // chain id.
  word.fill(0);
  update(word);
  const Digest domain = finish();

  update(signing::keccak256(schema->encoded_type()));
  for (const auto& fv : *values) {
    if (auto* s = std::get_if<const bj::string*>(&fv)) {
      update(signing::keccak256(std::string_view(**s)));
    } else if (auto* a = std::get_if<signing::AddressBytes>(&fv)) {
      word.fill(0);
      // Addresses are right-aligned: 12 zero bytes, then the 20 address bytes.
      std::copy(a->begin(), a->end(), word.begin() + 12);
      update(word);
    } else {
      put_word_u64(word, std::get<std::uint64_t>(fv));
      update(word);
    }
  }
  const Digest struct_hash = finish();

  const std::uint8_t prefix[2] = {0x19, 0x01};
  h.Update(prefix, 2);
  update(domain);
  update(struct_hash);
  return finish();
}

// Expects 130 digits: r in bytes 0 to 31, s in bytes 32 to 63 and v in byte 64. A last byte of 00
// or 01 is raised by 27, so 01 becomes 28, while 1b is already 27.
std::expected<ExchangeSignature, SignError> parse_rsv_signature(std::string_view text) {
  auto digits = detail::strip_hex_prefix(detail::trim_unicode_space(text));
  std::array<std::uint8_t, 65> raw{};
  auto n = detail::decode_hex(digits, raw, /*redact=*/false);
  if (!n) return std::unexpected(std::move(n.error()));
  if (*n != raw.size()) return std::unexpected(SignError::signature_length());
  std::uint8_t v = raw[64];
  if (v == 0 || v == 1)
    v = static_cast<std::uint8_t>(v + 27);
  else if (v != 27 && v != 28)
    return std::unexpected(SignError::signature_v());
  ExchangeSignature sig;
  sig.r = signing::to_hex(std::span<const std::uint8_t>(raw.data(), 32));
  sig.s = signing::to_hex(std::span<const std::uint8_t>(raw.data() + 32, 32));
  sig.v = v;
  return sig;
}

// Replaces the domain chain id with the reported one in canonical form. Zero is refused, and a
// failure leaves the action unchanged. It has to run before recover_user_signed_signer, which
// hashes the stored id.
std::expected<void, SignError> restamp_signature_chain_id(json_io::JsonValue& action,
                                                          std::string_view reported_chain_id) {
  auto id = parse_chain_id(detail::trim_unicode_space(reported_chain_id));
  if (!id || *id == 0) return std::unexpected(SignError::chain_id_format());

  // Any well-formed chain is taken: the exchange accepts a user-signed action on whichever
  // chain the wallet signed, and the digest is recomputed from this id before the signer is
  // checked.
  auto* obj = action.get().if_object();
  if (!obj) return std::unexpected(SignError::missing_field("signatureChainId"));
  (*obj)["signatureChainId"] = canonical_chain_id(*id);
  return {};
}

std::expected<std::string, SignError> recover_user_signed_signer(const json_io::JsonValue& action,
                                                                 const ExchangeSignature& signature) {
  // The address follows from the action as it stands now; comparing it with the expected signer is
  // left to the caller.
  auto digest = user_signed_digest(action);
  if (!digest) return std::unexpected(std::move(digest.error()));
  return signing::recover_digest_signer(*digest, signature);
}

std::expected<json_io::JsonValue, SignError> user_signed_envelope(json_io::JsonValue action,
                                                                  const ExchangeSignature& signature) {
  // The nonce is copied out before the move below empties `action`, and the outer nonce thus
  // equals the one inside. The signature is not checked against the action here.
  auto nonce = as_uint(member(action, "nonce"));
  if (!nonce) return std::unexpected(SignError::missing_field("nonce"));
  bj::object env;
  env.reserve(3);
  env.emplace("action", std::move(action.get()));
  env.emplace("nonce", *nonce);
  env.emplace("signature", std::move(signature.to_json().get()));
  return json_io::JsonValue(bj::value(std::move(env)));
}

}  // namespace hl_exchange::user_signed
