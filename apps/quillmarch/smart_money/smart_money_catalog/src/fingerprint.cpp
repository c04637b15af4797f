#include <charconv>

#include <quillmarch/smart_money_search/catalog/fingerprint.hpp>

namespace quillmarch::smart_money_search::catalog::fingerprint {

std::string stable_fingerprint(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish_hex();
}

std::string stable_fingerprint_parts(std::span<const std::string_view> parts) {
  Sha256 h;
  static constexpr char kEnd = '\xFF';
  for (std::string_view part : parts) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, part.size());
    (void)ec;
    *end++ = ':';
    h.update(std::string_view(buf, static_cast<std::size_t>(end - buf)));
    h.update(part);
    h.update(std::string_view(&kEnd, 1));
  }
  return h.finish_hex();
}

std::string stable_fingerprint_parts(std::initializer_list<std::string_view> parts) {
  return stable_fingerprint_parts(std::span<const std::string_view>(parts.begin(), parts.size()));
}

}  // namespace quillmarch::smart_money_search::catalog::fingerprint
