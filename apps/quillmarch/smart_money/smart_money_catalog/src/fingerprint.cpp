#include <algorithm>
#include <charconv>
#include <memory>

#include <openssl/evp.h>

#include <quillmarch/smart_money_search/catalog/fingerprint.hpp>

namespace quillmarch::smart_money_search::catalog::fingerprint {

namespace {

// The algorithm is looked up once for the process and each thread keeps one context: a fresh
// context and lookup per digest cost more than hashing the short identifiers, which are made
// by the hundred thousand.
const EVP_MD* sha256_algorithm() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

struct CtxFree {
  void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};

// The digest through the kept context; false when the library refuses a step.
bool quick_digest(std::string_view bytes, std::span<char, 64> hex) {
  const EVP_MD* md = sha256_algorithm();
  thread_local const std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
  if (md == nullptr || !ctx) return false;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1 || EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out, &len) != 1 || len != 32)
    return false;
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned i = 0; i < len; ++i) {
    hex[2 * i] = kHex[out[i] >> 4];
    hex[2 * i + 1] = kHex[out[i] & 0xF];
  }
  return true;
}

// The length-prefix framing of the parts, gathered in `framed`.
void frame(std::span<const std::string_view> parts, std::string& framed) {
  std::size_t total = 0;
  for (std::string_view part : parts) total += part.size() + 22;
  framed.clear();
  framed.reserve(total);
  for (std::string_view part : parts) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, part.size());
    (void)ec;
    *end++ = ':';
    framed.append(buf, static_cast<std::size_t>(end - buf));
    framed.append(part);
    framed.push_back('\xFF');
  }
}

}  // namespace

void stable_fingerprint_to(std::string_view bytes, std::span<char, 64> hex) {
  if (quick_digest(bytes, hex)) return;
  Sha256 h;
  h.update(bytes);
  const std::string slow = h.finish_hex();
  std::copy_n(slow.data(), 64, hex.data());
}

std::string stable_fingerprint(std::string_view bytes) {
  std::string hex(64, '\0');
  stable_fingerprint_to(bytes, std::span<char, 64>(hex.data(), 64));
  return hex;
}

void stable_fingerprint_parts_to(std::span<const std::string_view> parts, std::string& scratch,
                                 std::span<char, 64> hex) {
  // The framed bytes are gathered first and hashed in one piece: identifiers are made by the
  // hundred thousand, and each hashing call costs more than copying a few hundred bytes.
  frame(parts, scratch);
  stable_fingerprint_to(scratch, hex);
}

std::string stable_fingerprint_parts(std::span<const std::string_view> parts) {
  std::string framed;
  frame(parts, framed);
  return stable_fingerprint(framed);
}

std::string stable_fingerprint_parts(std::initializer_list<std::string_view> parts) {
  return stable_fingerprint_parts(std::span<const std::string_view>(parts.begin(), parts.size()));
}

}  // namespace quillmarch::smart_money_search::catalog::fingerprint
