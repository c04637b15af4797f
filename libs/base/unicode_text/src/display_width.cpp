// Display width, letters and digits, and grapheme clusters on ICU's character properties and break rules.
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <unicode_text/unicode_text.hpp>

namespace unicode_text {
namespace {

// These draw nothing themselves but change or join the glyph before them, so display_width handles
// them ahead of any width lookup.
constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kTextSelector = 0xFE0E;
constexpr char32_t kEmojiSelector = 0xFE0F;

bool has(char32_t c, UProperty p) { return u_hasBinaryProperty(static_cast<UChar32>(c), p) != 0; }

bool is_zero_width(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_FORMAT_CHAR) return true;
  // Hangul medial vowels and final consonants join the syllable before them.
  if ((c >= 0x1160 && c <= 0x11FF) || (c >= 0xD7B0 && c <= 0xD7FF)) return true;
  return has(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

// The low range is tested first so that controls count 1 and never reach the zero-width test.
// Beyond it, U+0301 gives 0, the ambiguous U+00B1 gives 1 and the ideograph U+4E2D gives 2.
std::size_t base_width(char32_t c) {
  if (c <= 0xA0) return 1;
  if (is_zero_width(c)) return 0;
  const auto eaw = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH);
  return (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) ? 2 : 1;
}

}  // namespace

// One pass adds each character's width and corrects the total when a later character changes the
// glyph before it. For U+2764 U+FE0F the heart adds 1 and the selector raises it to 2.
std::size_t display_width(std::string_view s) {
  std::size_t total = 0;
  char32_t prev = 0;
  std::size_t prev_width = 0;  // what the previous visible character added
  bool prev_is_emoji = false;
  bool joined = false;  // the previous character was a joiner after an emoji
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    const std::size_t n = decode_utf8(s, i, c);
    // A malformed byte advances by one and clears the state, so no selector or joiner can act
    // across it.
    if (n == 0) {
      ++total, ++i;
      prev = 0, prev_width = 1, prev_is_emoji = false, joined = false;
      continue;
    }
    i += n;
    // The carriage return has already counted 1, so "a\r\nb" comes to 1 + 1 + 0 + 1 = 3.
    if (c == '\n' && prev == '\r') {
      prev = c, prev_width = 0, prev_is_emoji = false, joined = false;
      continue;
    }
    if (c == kEmojiSelector) {
      // The width test makes a repeated selector, or one after an already wide emoji, add nothing.
      if (prev_is_emoji && prev_width == 1) ++total, prev_width = 2;
      prev = c;
      continue;
    }
    if (c == kTextSelector) {
      if (prev_is_emoji && prev_width == 2) --total, prev_width = 1;
      prev = c;
      continue;
    }
    if (c == kZeroWidthJoiner) {
      joined = prev_is_emoji;
      prev = c;
      continue;
    }
    const bool emoji = has(c, UCHAR_EXTENDED_PICTOGRAPHIC) || has(c, UCHAR_EMOJI);
    // The state still describes the first emoji, so a further joiner extends the same glyph: a
    // family of three gives 2 + 0 + 0.
    if (joined && emoji) {
      // A zero-width-joiner sequence draws as one glyph: the parts after the first add nothing.
      joined = false;
      prev = c;
      continue;
    }
    joined = false;
    // A skin tone after an emoji recolours it and adds no column; standing alone it falls through
    // and counts as its own glyph.
    if (prev_is_emoji && has(c, UCHAR_EMOJI_MODIFIER)) {
      prev = c;
      continue;
    }
    const std::size_t w = base_width(c);
    total += w;
    // Zero-width characters leave this state alone, so a selector after a combining mark still
    // finds its base.
    if (w > 0) {
      prev_width = w;
      // ASCII digits, '#' and '*' carry the Emoji property too; the bound keeps a selector from
      // widening them.
      prev_is_emoji = emoji && c > 0xA0;
    }
    prev = c;
  }
  return total;
}

bool is_alphanumeric(char32_t c) {
  if (has(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The returned views point into the caller's bytes, which must outlive them.
std::vector<std::string_view> grapheme_clusters(std::string_view s) {
  std::vector<std::string_view> out;
  if (s.empty()) return out;
  UErrorCode status = U_ZERO_ERROR;
  UText* text = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
  // Declared before the iterator, so the text is closed only after the iterator is destroyed.
  std::unique_ptr<UText, decltype(&utext_close)> text_guard(text, &utext_close);
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // ICU calls return at once when handed a failed status, so one check covers both opening and
  // creating.
  if (U_FAILURE(status) || !it || !is_valid_utf8(s)) {
    out.push_back(s);
    return out;
  }
  it->setText(text, status);
  if (U_FAILURE(status)) {
    out.push_back(s);
    return out;
  }
  // With UTF-8 text the iterator's indexes are byte offsets.
  int32_t start = it->first();
  // Each boundary ends one cluster and starts the next: "e", U+0301, "x" has boundaries 0, 3 and
  // 4, giving pieces of 3 bytes and 1 byte.
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    out.push_back(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
  }
  return out;
}

}  // namespace unicode_text
