#include <charconv>

#include <quillmarch/smart_money_search/catalog/fingerprint.hpp>

namespace quillmarch::smart_money_search::catalog::fingerprint {

std::string stable_fingerprint(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish_hex();
}

std::string stable_fingerprint_parts(std::span<const std::string_view> parts) {
  // The framed bytes are gathered first and hashed in one piece: identifiers are made by the
  // hundred thousand, and each hashing call costs more than copying a few hundred bytes.
  std::size_t total = 0;
  for (std::string_view part : parts) total += part.size() + 22;
  std::string framed;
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
  return stable_fingerprint(framed);
}

std::string stable_fingerprint_parts(std::initializer_list<std::string_view> parts) {
  return stable_fingerprint_parts(std::span<const std::string_view>(parts.begin(), parts.size()));
}

}  // namespace quillmarch::smart_money_search::catalog::fingerprint
