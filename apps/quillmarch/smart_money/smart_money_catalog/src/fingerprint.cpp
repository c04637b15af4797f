#include <charconv>
#include <span>
#include <string>
#include <string_view>

// The plain SHA-256 functions are marked as superseded by the general digest interface; they
// remain the library's own block code and keep a copyable state (see Digest below).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <quillmarch/smart_money_search/catalog/fingerprint.hpp>

namespace quillmarch::smart_money_search::catalog::fingerprint {

namespace {

// Identifiers are made by the hundred thousand from a few hundred bytes each, where the
// general digest interface's per-digest set-up costs about as much as the hashing. The plain
// SHA-256 functions work on a context on the stack (the same block code underneath), and a
// context can be copied: the state after bytes many digests start with is kept and copied.
struct Digest {
  SHA256_CTX ctx;
  Digest() { SHA256_Init(&ctx); }
  void update(std::string_view bytes) { SHA256_Update(&ctx, bytes.data(), bytes.size()); }
  void finish(std::span<char, 64> hex) {
    unsigned char out[SHA256_DIGEST_LENGTH];
    SHA256_Final(out, &ctx);
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
      hex[static_cast<std::size_t>(2 * i)] = kHex[out[i] >> 4];
      hex[static_cast<std::size_t>(2 * i + 1)] = kHex[out[i] & 0xF];
    }
  }
};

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
  Digest d;
  d.update(bytes);
  d.finish(hex);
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

void stable_fingerprint_parts_to(std::span<const std::string_view> leading, std::span<const std::string_view> rest,
                                 std::string& scratch, std::span<char, 64> hex) {
  // The last leading parts framed and the state after them, per thread: the next call with
  // the same leading parts starts from that state. The framing is compared rather than the
  // parts, so parts that frame alike (they give the same digest anyway) share the state.
  struct Kept {
    std::string framed;
    Digest state;
  };
  thread_local Kept kept;
  frame(leading, scratch);
  if (scratch != kept.framed) {
    kept.framed = scratch;
    kept.state = Digest();
    kept.state.update(kept.framed);
  }
  Digest d = kept.state;
  frame(rest, scratch);
  d.update(scratch);
  d.finish(hex);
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
