// The shape check of an already-signed exchange request: exactly the members of a signed
// request, and nowhere inside it a key that names private key material.
#include <vector>

#include <unicode_text/unicode_text.hpp>

#include "tool_parts.hpp"

namespace vorn_mcp::modules::websocket {

namespace bj = boost::json;

namespace {

bool is_hex(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The length is compared first, so the two prefix characters are read only when they exist. For
// digits = 40 the text must be 42 characters long, and an upper-case "0X" prefix is refused.
bool is_prefixed_hex(std::string_view s, std::size_t digits) noexcept {
  if (s.size() != digits + 2 || s[0] != '0' || s[1] != 'x') return false;
  for (std::size_t i = 2; i < s.size(); ++i)
    if (!is_hex(s[i])) return false;
  return true;
}

// The parser may hold an integer as signed or unsigned, so both forms are accepted. A number
// stored as a double, such as 1.0, is refused even though its value is whole.
bool is_non_negative_integer(const bj::value& v) noexcept {
  return v.is_uint64() || (v.is_int64() && v.get_int64() >= 0);
}

std::string_view text_of(const bj::string& s) noexcept { return {s.data(), s.size()}; }
// Keys are views already: taking them as a json string would view a temporary copy.
std::string_view text_of(bj::string_view s) noexcept { return {s.data(), s.size()}; }

// Non-empty, at most 128 characters, no control character.
bool is_action_type(const bj::value& v) {
  if (!v.is_string()) return false;
  const std::string_view s = text_of(v.get_string());
  // The limit counts characters, not bytes: 128 two-byte characters pass although they fill 256
  // bytes.
  const std::size_t chars = unicode_text::char_count(s);
  if (chars < 1 || chars > 128) return false;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t n = unicode_text::decode_utf8(s, i, cp);
    // A decode length of zero refuses the text, which also keeps the loop from standing still. The
    // two ranges are the control characters below the space and those from 0x7F to 0x9F.
    if (n == 0 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    i += n;
  }
  return true;
}

// Depth first in document order; on a hit, `found` receives the path's parts from the hit
// back up to the root (the path is only written for a hit).
bool search(const bj::value& v, std::vector<std::string>& found) {
  if (const auto* o = v.if_object()) {
    for (const auto& kv : *o) {
      const std::string_view key = text_of(kv.key());
      // The key is tested before its value is entered, so the outermost offending key of a branch
      // is the one reported.
      if (is_sensitive_key(key) || search(kv.value(), found)) {
        // Each level adds its own part while the recursion unwinds. For {"a":[{"seed":1}]} the
        // parts arrive as ".seed", "[0]", ".a".
        found.push_back("." + std::string(key));
        return true;
      }
    }
  } else if (const auto* a = v.if_array()) {
    for (std::size_t i = 0; i < a->size(); ++i) {
      if (search((*a)[i], found)) {
        found.push_back("[" + std::to_string(i) + "]");
        return true;
      }
    }
  }
  return false;
}

}  // namespace

bool is_evm_address(std::string_view s) noexcept { return is_prefixed_hex(s, 40); }
bool is_fixed_signature_scalar(std::string_view s) noexcept { return is_prefixed_hex(s, 64); }

// Spelling variants fold together: "Private_Key" and "userPrivateKeyHex" both hit through the
// fragment "privatekey". The exact names must fill the whole folded key, so "seed" hits while
// "seeds" does not.
bool is_sensitive_key(std::string_view key) noexcept {
  // The key's letters and digits, letters in lower case; every other character dropped.
  // Exact names are at most 14 of them; the two fragments are looked for as the key is read.
  static constexpr std::string_view fragments[] = {"privatekey", "secretkey"};
  char head[15];
  std::size_t n = 0;
  std::size_t matched[2] = {0, 0};
  for (char c : key) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
      continue;
    // Characters past the buffer are still counted, so the length test below can tell a long key
    // from a short one.
    if (n < sizeof head) head[n] = c;
    ++n;
    for (int f = 0; f < 2; ++f) {
      const std::string_view frag = fragments[f];
      // Neither fragment repeats its first letter, so a mismatch restarts at this letter.
      std::size_t& m = matched[f];
      // In "pprivatekey" the second p fails against the expected r, but it is itself a first
      // letter, so the count restarts at 1 and the fragment is still found.
      m = c == frag[m] ? m + 1 : (c == frag[0] ? 1 : 0);
      if (m == frag.size()) return true;
    }
  }
  // Keeps the view within head and stops a long key from being compared by its first characters
  // alone.
  if (n > 14) return false;
  const std::string_view exact(head, n);
  return exact == "seed" || exact == "mnemonic" || exact == "seedphrase" || exact == "recoveryphrase";
}

// The parts were collected from the hit upwards, so they are appended in reverse, giving for
// example "signed_envelope.action.items[0].seed". Only key names and indexes enter the text, never
// a value.
std::optional<std::string> find_sensitive_key(const json_io::JsonValue& value, std::string_view path) {
  std::vector<std::string> parts;
  if (!search(value.get(), parts)) return std::nullopt;
  std::string out(path);
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) out += *it;
  return out;
}

// Other arguments, such as the network, must be taken out by the caller beforehand, since any
// member left beside the envelope is refused. The envelope is removed from the arguments even when
// a later check refuses it.
std::expected<json_io::JsonValue, std::string> take_signed_envelope(json_io::JsonValue& arguments) {
  auto refuse = [](std::string m) { return std::unexpected(std::move(m)); };
  bj::value envelope;
  if (auto* args = arguments.get().if_object()) {
    if (auto it = args->find("signed_envelope"); it != args->end()) {
      envelope = std::move(it->value());
      args->erase(it);
    }
    // A missing member leaves the envelope null, so absence and a wrong type get the same refusal.
    if (!envelope.is_object()) return refuse("signed_envelope must be an object");
    if (!args->empty()) return refuse("unknown signed submission argument");
  } else {
    return refuse("signed_envelope must be an object");
  }
  json_io::JsonValue out(std::move(envelope));
  // Searches the whole envelope before the field checks, so key material under an unknown field is
  // refused for what it is, with its path.
  if (auto path = find_sensitive_key(out, "signed_envelope"))
    return refuse("signed envelopes must not contain private key material (" + *path + ")");
  // This reference and those below point into out, which must stay unmoved until the checks are
  // done.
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
  // Both scalars need all 64 digits: a value with its leading zeros dropped is refused, not
  // padded.
  for (const char* name : {"r", "s"}) {
    const bj::value* scalar = s.if_contains(name);
    if (!scalar || !scalar->is_string() || !is_fixed_signature_scalar(text_of(scalar->get_string())))
      return refuse(std::string("signed_envelope.signature.") + name +
                    " must be 0x followed by exactly 64 hexadecimal characters");
  }
  const bj::value* v = s.if_contains("v");
  const bool v_ok = v && is_non_negative_integer(*v) && [&] {
    // The conversion from signed cannot wrap, because is_non_negative_integer has already ruled
    // out negative values.
    const std::uint64_t n = v->is_uint64() ? v->get_uint64() : static_cast<std::uint64_t>(v->get_int64());
    return n == 0 || n == 1 || n == 27 || n == 28;
  }();
  if (!v_ok) return refuse("signed_envelope.signature.v must be one of 0, 1, 27, or 28");
  // The two optional members are checked only when present; an explicit null counts as present and
  // is refused.
  if (const bj::value* vault = e.if_contains("vaultAddress");
      vault && !(vault->is_string() && is_evm_address(text_of(vault->get_string()))))
    return refuse("signed_envelope.vaultAddress must be a 0x-prefixed 20-byte hexadecimal address");
  if (const bj::value* expires = e.if_contains("expiresAfter"); expires && !is_non_negative_integer(*expires))
    return refuse("signed_envelope.expiresAfter must be a non-negative integer");
  return out;
}

}  // namespace vorn_mcp::modules::websocket
