/*
 * Checks the text helpers mostly through tables of input and expected result, with the bytes
 * written as hex escapes so that ill-formed sequences can be expressed too. Each test stands
 * alone; the one that sets an environment variable removes it again at its end. Many cases sit
 * just inside or just outside a limit in the code, so a shifted range shows up as a failing row.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include <unicode_text/unicode_text.hpp>

namespace {

TEST(UnicodeText, TrimsWhiteSpaceOfEveryWidth) {
  // A hex escape takes in every hex digit that follows it, so literals are split where the next
  // character is a letter such as "a" or "b".
  struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"  abc \t\n", "abc"},
      {"\xE3\x80\x80"
       "a b"
       "\xC2\xA0\xE2\x80\xA8",
       "a b"},  // ideographic space, NBSP, line separator
      {"\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},                           // zero-width space is not White_Space
      {"\xC2\x85x\xE1\x9A\x80", "x"},  // NEL, Ogham space mark
      {"", ""},
      {" \xFF ", "\xFF"},        // malformed bytes stop the trim
      {"\xE3\x80", "\xE3\x80"},  // truncated sequence is kept
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_text::trim(c.in), c.out) << c.in;
}

TEST(UnicodeText, ValidityRefusesOverlongSurrogatesAndTruncation) {
  EXPECT_TRUE(unicode_text::is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
  // In order: an overlong slash, a surrogate, 0x110000 just past the last code point, a cut
  // sequence, a lone continuation byte and a five-byte lead.
  for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80", "\xF8\x88\x80\x80\x80"})
    EXPECT_FALSE(unicode_text::is_valid_utf8(bad)) << bad;
  // Seven bytes, in sequences of 1, 2 and 4, make three code points.
  EXPECT_EQ(unicode_text::char_count("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
}

TEST(UnicodeText, AsciiOnlyCaseFolding) {
  EXPECT_EQ(unicode_text::ascii_lower("0xABcd\xC3\x89"), "0xabcd\xC3\x89");
  EXPECT_TRUE(unicode_text::equal_ascii_nocase("0xAbC", "0xaBc"));
  // These are capital and small e with acute: they differ in a byte outside ASCII, which the
  // folding leaves alone.
  EXPECT_FALSE(unicode_text::equal_ascii_nocase("\xC3\x89", "\xC3\xA9"));
}

TEST(UnicodeText, EnvironmentTextIsSetAndValidUtf8) {
  ::setenv("QM_UNICODE_TEXT_TEST", "", 1);
  // Set but empty is a value, unlike the unset case at the end.
  EXPECT_EQ(unicode_text::env_text("QM_UNICODE_TEXT_TEST"), "");
  ::setenv("QM_UNICODE_TEXT_TEST", "caf\xC3\xA9", 1);
  EXPECT_EQ(unicode_text::env_text("QM_UNICODE_TEXT_TEST"), "caf\xC3\xA9");
  ::setenv("QM_UNICODE_TEXT_TEST", "caf\xE9", 1);
  // E9 alone is the lead of a three-byte sequence with nothing after it, so the value is refused
  // as a whole.
  EXPECT_EQ(unicode_text::env_text("QM_UNICODE_TEXT_TEST"), std::nullopt);
  ::unsetenv("QM_UNICODE_TEXT_TEST");
  EXPECT_EQ(unicode_text::env_text("QM_UNICODE_TEXT_TEST"), std::nullopt);
}

}  // namespace

TEST(UnicodeText, DisplayWidthByEastAsianWidthAndEmoji) {
  struct Case {
    const char* text;
    std::size_t width;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"\x01\t", 2},                    // controls count 1 each
      {"a\r\nb", 3},                    // CR LF counts once
      {"\xE4\xB8\xAD\xE6\x96\x87", 4},  // two ideographs
      {"\xEF\xBC\xA1", 2},              // fullwidth A
      {"e\xCC\x81", 1},                 // combining acute adds nothing
      {"a\xE2\x80\x8B"
       "b",
       2},                                  // zero-width space
      {"\xC2\xB1", 1},                      // ambiguous counts narrow
      {"\xF0\x9F\x98\x80", 2},              // emoji with emoji presentation
      {"\xE2\x9D\xA4", 1},                  // heart, text by default
      {"\xE2\x9D\xA4\xEF\xB8\x8F", 2},      // heart with emoji presentation selector
      {"\xF0\x9F\x98\x80\xEF\xB8\x8E", 1},  // text presentation selector
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 2},  // ZWJ family
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 2},                                          // skin tone modifier
  };
  // The text is printed on failure because the rows have no names.
  for (const auto& c : cases) EXPECT_EQ(unicode_text::display_width(c.text), c.width) << c.text;
  // Each ideograph is 3 bytes and 2 columns, so the expected 40 differs from both the 60 bytes and
  // the 20 characters.
  const std::string twenty_ideographs = [] {
    std::string s;
    for (int i = 0; i < 20; ++i) s += "\xE5\xAD\x97";
    return s;
  }();
  EXPECT_EQ(unicode_text::display_width(twenty_ideographs), 40u);
}

TEST(UnicodeText, AlphanumericByUnicodeProperties) {
  // Beyond ASCII this takes an accented letter, an ideograph, an Arabic-Indic digit, a Roman
  // numeral and a superscript two; the last passes only through the other-number category.
  for (const char32_t c : {U'a', U'Z', U'7', U'\u00E9', U'\u5B57', U'\u0663', U'\u2167', U'\u00B2'}) {
    EXPECT_TRUE(unicode_text::is_alphanumeric(c)) << static_cast<unsigned>(c);
  }
  // The combining acute is a mark without the Alphabetic property, so it does not count as a
  // letter even though it attaches to one.
  for (const char32_t c : {U'_', U'-', U' ', U'\uFFFD', U'\U0001F600', U'\u0301'}) {
    EXPECT_FALSE(unicode_text::is_alphanumeric(c)) << static_cast<unsigned>(c);
  }
}

TEST(UnicodeText, GraphemeClustersKeepSequencesWhole) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(unicode_text::grapheme_clusters(""), V{});
  EXPECT_EQ(unicode_text::grapheme_clusters("ab"), (V{"a", "b"}));
  EXPECT_EQ(unicode_text::grapheme_clusters("e\xCC\x81x"), (V{"e\xCC\x81", "x"}));
  EXPECT_EQ(unicode_text::grapheme_clusters("\r\n."), (V{"\r\n", "."}));
  // Two emoji of 4 bytes around a 3-byte joiner: 11 bytes that must come back as one piece.
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";
  // The views point into the temporary string, which lives until the comparison is finished.
  EXPECT_EQ(unicode_text::grapheme_clusters(family + "!"), (V{family, "!"}));
  EXPECT_EQ(unicode_text::grapheme_clusters("\xE4\xB8\xAD\xE6\x96\x87"), (V{"\xE4\xB8\xAD", "\xE6\x96\x87"}));
}

TEST(UnicodeText, ToValidUtf8ReplacesEachMaximalIllFormedSubpart) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"a\x80"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      // A truncated three-byte sequence is one subpart, the byte after it stands alone.
      {"\xE4\xB8"
       "x",
       "\xEF\xBF\xBD"
       "x"},
      {"\xE4\xB8", "\xEF\xBF\xBD"},
      // Surrogates and overlong forms: every byte is its own subpart.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  // The count of replacements is the point of these rows: the cut F0 9F 98 gives one because each
  // byte could still continue the sequence, while ED A0 80 gives three.
  for (const auto& [in, want] : cases) EXPECT_EQ(unicode_text::to_valid_utf8(in), want) << in;
}

TEST(UnicodeText, ControlCharactersAreC0DelAndC1) {
  // These are code points and not bytes, so U'\x85' means U+0085. The values include both ends of
  // the C1 range.
  for (char32_t c : {U'\0', U'\t', U'\x1F', U'\x7F', U'\x80', U'\x85', U'\x9F'})
    EXPECT_TRUE(unicode_text::is_control(c));
  // '~' and U+00A0 lie directly outside the range from U+007F to U+009F. The line separator and
  // zero-width space are invisible but belong to other categories.
  for (char32_t c : {U' ', U'~', U'\xA0', U'\u2028', U'\u200B'}) EXPECT_FALSE(unicode_text::is_control(c));
  EXPECT_FALSE(unicode_text::has_control("plain text \xE4\xB8\xAD"));
  EXPECT_TRUE(unicode_text::has_control("bell\x07"));
  EXPECT_TRUE(unicode_text::has_control("next line \xC2\x85 here"));  // U+0085 encoded in two bytes
  EXPECT_FALSE(unicode_text::has_control("\xC2"));                    // a cut sequence is not a control
  EXPECT_TRUE(unicode_text::has_control("\xFF\x1B"));                 // bad bytes are passed over, not a stop
}

TEST(UnicodeText, LowerCasesBeyondAscii) {
  // Pure ASCII takes the early return; the cases below go through ICU.
  EXPECT_EQ(unicode_text::lower("Beta"), "beta");
  // The first sigma of the Greek word becomes the ordinary small form and the last one the final
  // form, so the mapping has to look at neighbouring letters.
  EXPECT_EQ(unicode_text::lower("ÄÖÜ Straße ΣΑΣ"), "äöü straße σας");
  EXPECT_EQ(unicode_text::lower("İ"), "i̇");  // grows from 2 to 3 bytes
  // Letters without case must survive the trip to UTF-16 and back unchanged.
  EXPECT_EQ(unicode_text::lower("交易员"), "交易员");
}
