// The shape check of an already-signed exchange request: exactly the members of a signed
// request, and nowhere inside it a key that names private key material.
#include <unicode_text/unicode_text.hpp>

#include "tool_parts.hpp"

namespace vorn_mcp::modules::websocket {

namespace bj = boost::json;

namespace {

bool is_hex(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_prefixed_hex(std::string_view s, std::size_t digits) noexcept {
  if (s.size() != digits + 2 || s[0] != '0' || s[1] != 'x') return false;
  for (std::size_t i = 2; i < s.size(); ++i)
    if (!is_hex(s[i])) return false;
  return true;
}

bool is_non_negative_integer(const bj::value& v) noexcept {
  return v.is_uint64() || (v.is_int64() && v.get_int64() >= 0);
}

std::string_view text_of(const bj::string& s) noexcept { return {s.data(), s.size()}; }

// Non-empty, at most 128 characters, no control character.
bool is_action_type(const bj::value& v) {
  if (!v.is_string()) return false;
  const std::string_view s = text_of(v.get_string());
  const std::size_t chars = unicode_text::char_count(s);
  if (chars < 1 || chars > 128) return false;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t n = unicode_text::decode_utf8(s, i, cp);
    if (n == 0 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    i += n;
  }
  return true;
}

std::optional<std::string> search(const bj::value& v, std::string& path) {
  if (const auto* o = v.if_object()) {
    for (const auto& kv : *o) {
      const std::size_t mark = path.size();
      path += '.';
      path += text_of(kv.key());
      if (is_sensitive_key(text_of(kv.key()))) return path;
      if (auto found = search(kv.value(), path)) return found;
      path.resize(mark);
    }
  } else if (const auto* a = v.if_array()) {
    for (std::size_t i = 0; i < a->size(); ++i) {
      const std::size_t mark = path.size();
      path += '[';
      path += std::to_string(i);
      path += ']';
      if (auto found = search((*a)[i], path)) return found;
      path.resize(mark);
    }
  }
  return std::nullopt;
}

}  // namespace

bool is_evm_address(std::string_view s) noexcept { return is_prefixed_hex(s, 40); }
bool is_fixed_signature_scalar(std::string_view s) noexcept { return is_prefixed_hex(s, 64); }

bool is_sensitive_key(std::string_view key) noexcept {
  // Letters and digits only, letters in lower case; a key long enough to hide anything
  // is still searched whole.
  std::string n;
  n.reserve(key.size());
  for (char c : key) {
    if (c >= 'A' && c <= 'Z')
      n += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      n += c;
  }
  return n.find("privatekey") != std::string::npos || n.find("secretkey") != std::string::npos || n == "seed" ||
         n == "mnemonic" || n == "seedphrase" || n == "recoveryphrase";
}

std::optional<std::string> find_sensitive_key(const json_io::JsonValue& value, std::string_view path) {
  std::string p(path);
  return search(value.get(), p);
}

std::expected<json_io::JsonValue, std::string> take_signed_envelope(json_io::JsonValue& arguments) {
  auto refuse = [](std::string m) { return std::unexpected(std::move(m)); };
  bj::value envelope;
  if (auto* args = arguments.get().if_object()) {
    if (auto it = args->find("signed_envelope"); it != args->end()) {
      envelope = std::move(it->value());
      args->erase(it);
    }
    if (!envelope.is_object()) return refuse("signed_envelope must be an object");
    if (!args->empty()) return refuse("unknown signed submission argument");
  } else {
    return refuse("signed_envelope must be an object");
  }
  json_io::JsonValue out(std::move(envelope));
  if (auto path = find_sensitive_key(out, "signed_envelope"))
    return refuse("signed envelopes must not contain private key material (" + *path + ")");
  const bj::object& e = out.get().get_object();
  for (const auto& kv : e) {
    const std::string_view k = text_of(kv.key());
    if (k != "action" && k != "nonce" && k != "signature" && k != "vaultAddress" && k != "expiresAfter")
      return refuse("unknown signed_envelope field " + json_io::debug_quoted(k));
  }
  const bj::value* action = e.if_contains("action");
  if (!action || !action->is_object()) return refuse("signed_envelope.action must be an object");
  const bj::value* type = action->get_object().if_contains("type");
  if (!type || !is_action_type(*type))
    return refuse("signed_envelope.action.type must be a non-empty string of at most 128 characters");
  const bj::value* nonce = e.if_contains("nonce");
  if (!nonce || !is_non_negative_integer(*nonce)) return refuse("signed_envelope.nonce must be a non-negative integer");
  const bj::value* sig = e.if_contains("signature");
  if (!sig || !sig->is_object()) return refuse("signed_envelope.signature must be an object");
  const bj::object& s = sig->get_object();
  for (const auto& kv : s) {
    const std::string_view k = text_of(kv.key());
    if (k != "r" && k != "s" && k != "v")
      return refuse("unknown signed_envelope.signature field " + json_io::debug_quoted(k));
  }
  for (const char* name : {"r", "s"}) {
    const bj::value* scalar = s.if_contains(name);
    if (!scalar || !scalar->is_string() || !is_fixed_signature_scalar(text_of(scalar->get_string())))
      return refuse(std::string("signed_envelope.signature.") + name +
                    " must be 0x followed by exactly 64 hexadecimal characters");
  }
  const bj::value* v = s.if_contains("v");
  const bool v_ok = v && is_non_negative_integer(*v) && [&] {
    const std::uint64_t n = v->is_uint64() ? v->get_uint64() : static_cast<std::uint64_t>(v->get_int64());
    return n == 0 || n == 1 || n == 27 || n == 28;
  }();
  if (!v_ok) return refuse("signed_envelope.signature.v must be one of 0, 1, 27, or 28");
  if (const bj::value* vault = e.if_contains("vaultAddress");
      vault && !(vault->is_string() && is_evm_address(text_of(vault->get_string()))))
    return refuse("signed_envelope.vaultAddress must be a 0x-prefixed 20-byte hexadecimal address");
  if (const bj::value* expires = e.if_contains("expiresAfter"); expires && !is_non_negative_integer(*expires))
    return refuse("signed_envelope.expiresAfter must be a non-negative integer");
  return out;
}

}  // namespace vorn_mcp::modules::websocket
