// The shared running SHA-256 as the catalog uses it, and the length-prefix framing of parts.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money_search/catalog/fingerprint.hpp>

namespace {

namespace fp = quillmarch::smart_money_search::catalog::fingerprint;

constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(CatalogSha256, StandardDigestsAndPiecewiseFeeding) {
  EXPECT_EQ(fp::stable_fingerprint(""), kEmpty);
  EXPECT_EQ(fp::stable_fingerprint("abc"), kAbc);
  {
    fp::Sha256 h;  // no update at all
    EXPECT_EQ(h.finish_hex(), kEmpty);
  }
  // Pieces of every size, with empty updates between them, give the digest of one feed.
  std::string text;
  for (int i = 0; i < 300; ++i) text += static_cast<char>('a' + i % 26);
  const std::string whole = fp::stable_fingerprint(text);
  for (std::size_t piece : {1u, 3u, 63u, 64u, 65u, 128u}) {
    fp::Sha256 h;
    for (std::size_t at = 0; at < text.size(); at += piece) {
      h.update("");
      h.update(std::string_view(text).substr(at, piece));
    }
    h.update("");
    EXPECT_EQ(h.finish_hex(), whole) << piece;
  }
}

TEST(CatalogFingerprint, FramingOfParts) {
  // Each digest is the one of the framed bytes, worked out by hand.
  struct Case {
    std::vector<std::string_view> parts;
    std::string_view framed;
    const char* hex;
  } cases[] = {
      {{"ab", ""},
       std::string_view("2:ab\xFF"
                        "0:\xFF",
                        8),
       "a65b4c9d9d04f4210f6d50b1838ced369f0c887807a5b1a9a3cefdf8e3a413a8"},
      {{"a", "b"},
       std::string_view("1:a\xFF"
                        "1:b\xFF",
                        8),
       "96f6a2d9516b1bfc4c661b387ade4d28c46731e617fcbd2f7f9d480c476a48b4"},
      {{"", "ab"},
       std::string_view("0:\xFF"
                        "2:ab\xFF",
                        8),
       "96f7264c7543f0f22989fab01b32392abf9e2fc9d74470d8cab1debc485d6d87"},
  };
  for (const auto& c : cases) {
    const std::string got = fp::stable_fingerprint_parts(c.parts);
    EXPECT_EQ(got, c.hex) << c.framed;
    EXPECT_EQ(got, fp::stable_fingerprint(c.framed));
  }
}

TEST(CatalogFingerprint, KeptLeadingPartsGiveTheDigestOfTheWholeList) {
  // Leading parts across the 64-byte block boundary and exactly on it, changing between calls
  // (the kept state must follow them), and leading parts that frame alike.
  const std::string long_id(96, 'k'), block(58, 'b');  // "58:" + 58 bytes + 0xFF = 62 bytes, "0:" 0xFF makes 65
  const std::vector<std::vector<std::string_view>> leads = {
      {"hyperdash", long_id}, {"hyperdash", long_id}, {block, ""}, {"hyperdash", "x"}, {}, {"hyperdash", long_id}};
  std::string scratch;
  for (const auto& lead : leads)
    for (const std::vector<std::string_view>& rest :
         {std::vector<std::string_view>{"scope", "record"}, {}, {std::string_view(long_id), ""}}) {
      std::vector<std::string_view> whole = lead;
      whole.insert(whole.end(), rest.begin(), rest.end());
      std::string hex(64, '\0');
      fp::stable_fingerprint_parts_to(lead, rest, scratch, std::span<char, 64>(hex.data(), 64));
      EXPECT_EQ(hex, fp::stable_fingerprint_parts(whole)) << lead.size() << " " << rest.size();
    }
}

TEST(CatalogFingerprint, SplittingsOfTheSameBytesNeverCollide) {
  // The bytes "1:a", 0xFF, "0:" split in every way: parts that hold the framing bytes themselves.
  const std::string bytes =
      "1:a\xFF"
      "0:";
  std::set<std::string> seen;
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    const std::string_view b(bytes);
    const std::string got = fp::stable_fingerprint_parts({b.substr(0, cut), b.substr(cut)});
    EXPECT_EQ(got.size(), 64u);
    EXPECT_EQ(got.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(seen.insert(got).second) << cut;
  }
  // One part is not the same list as two, nor as three with an empty one.
  EXPECT_NE(fp::stable_fingerprint_parts({bytes}), fp::stable_fingerprint_parts({bytes, ""}));
  EXPECT_NE(fp::stable_fingerprint_parts({bytes, ""}), fp::stable_fingerprint_parts({bytes, "", ""}));
}

}  // namespace
