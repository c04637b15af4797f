// Reading news rows and the values derived from them.
#include <array>
#include <charconv>
#include <optional>

#include <boost/json.hpp>

#include <json_io/parse.hpp>
#include <supabase_news/message.hpp>
#include <unicode_text/unicode_text.hpp>

namespace supabase_news {

namespace json = boost::json;

namespace {

// The tags include their "#": parsed_tags compares whole words with them, while sentiment searches
// for them anywhere in the text.
constexpr std::string_view kBullish = "#利好";
constexpr std::string_view kBearish = "#利空";
constexpr std::string_view kNeutral = "#中性";
constexpr std::string_view kOpen = "【";
constexpr std::string_view kClose = "】";

// The position of a name here is the case number in set_field and the place of the field in the
// array form of a row. A new or moved field has to change in both, and in the element count of the
// length error.
constexpr std::array<std::string_view, 14> kFields = {
    "id",           "channel_name",       "message_link", "content",    "summary",    "tags",        "similarity_score",
    "message_type", "original_send_time", "symbol",       "created_at", "channel_id", "translation", "ai_status"};

// Gives the word for a JSON type in error texts; signed and unsigned integers share one word.
std::string kind_name(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: return "null";
    case json::kind::bool_: return "boolean";
    case json::kind::int64:
    case json::kind::uint64: return "integer";
    case json::kind::double_: return "floating point";
    case json::kind::string: return "string";
    case json::kind::array: return "array";
    case json::kind::object: return "object";
  }
  return "value";
}

// A number in a text field reads "invalid type: integer, expected a string at field `summary`".
std::string type_error(const json::value& v, std::string_view expected, std::string_view field) {
  return "invalid type: " + kind_name(v) + ", expected " + std::string(expected) + " at field `" + std::string(field) +
         "`";
}

// Sets field number `i` from `v`; the error text when the value has the wrong type.
std::optional<std::string> set_field(SupabaseMessage& m, std::size_t i, const json::value& v) {
  const std::string_view name = kFields[i];
  auto text = [&](std::string& out) -> std::optional<std::string> {
    // A null leaves the field untouched, and since read_message starts from a fresh message that
    // means its default.
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) return type_error(v, "a string", name);
    out = std::string(v.get_string());
    return std::nullopt;
  };
  auto integer = [&](std::int64_t& out) -> std::optional<std::string> {
    if (v.is_null()) return std::nullopt;
    if (v.is_int64()) {
      out = v.get_int64();
      return std::nullopt;
    }
    // Covers a non-negative number stored as unsigned. One above the signed range falls through to
    // the type error instead of wrapping to a negative value.
    if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
      out = static_cast<std::int64_t>(v.get_uint64());
      return std::nullopt;
    }
    // Floating point numbers end here as well: an id of 5.0 is refused, not rounded.
    return type_error(v, "i64", name);
  };
  switch (i) {
    case 0: return integer(m.id);
    case 1: return text(m.channel_name);
    case 2: return text(m.message_link);
    case 3: return text(m.content);
    case 4: return text(m.summary);
    case 5: return text(m.tags);
    case 6:
      if (v.is_null()) return std::nullopt;
      // Whole numbers are accepted too, since JSON may write a score of 1.0 as 1.
      if (v.is_int64())
        m.similarity_score = static_cast<double>(v.get_int64());
      else if (v.is_uint64())
        m.similarity_score = static_cast<double>(v.get_uint64());
      else if (v.is_double())
        m.similarity_score = v.get_double();
      else
        return type_error(v, "f64", name);
      return std::nullopt;
    case 7: return text(m.message_type);
    case 8: return text(m.original_send_time);
    case 9: return text(m.symbol);
    case 10: return text(m.created_at);
    case 11: return integer(m.channel_id);
    case 12: return text(m.translation);
    case 13: return text(m.ai_status);
  }
  return std::nullopt;
}

// A signed decimal integer: an optional sign, then digits only.
std::optional<std::int64_t> parse_int(std::string_view s) {
  bool neg = false;
  // The sign is taken off by hand because std::from_chars does not accept a leading "+".
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Refuses numbers out of range and anything left over behind the digits, such as "12a".
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return neg ? -v : v;
}

// The pieces of `s` split at `sep` that read as integers (each piece cut by `cut` first).
std::vector<std::int64_t> numbers(std::string_view s, char sep, bool cut_fraction = false) {
  std::vector<std::int64_t> out;
  std::size_t start = 0;
  // Pieces that do not read as integers are left out, so callers check how many came back.
  // "12:30:05.250" split at ":" with the fraction cut gives 12, 30 and 5.
  for (;;) {
    const std::size_t end = s.find(sep, start);
    std::string_view piece = s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (cut_fraction) piece = piece.substr(0, piece.find('.'));
    if (auto n = parse_int(piece)) out.push_back(*n);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The first `n` code points of `s`.
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    char32_t cp = 0;
    const std::size_t len = unicode_text::decode_utf8(s, i, cp);
    // Where nothing could be decoded one byte is skipped and counted as a character, so the loop
    // always moves on.
    i += len == 0 ? 1 : len;
  }
  return std::string(s.substr(0, i));
}

}  // namespace

std::string_view sentiment_tag(NewsSentiment s) {
  switch (s) {
    case NewsSentiment::Bullish: return kBullish;
    case NewsSentiment::Bearish: return kBearish;
    case NewsSentiment::Neutral: return kNeutral;
  }
  return kNeutral;
}

std::expected<SupabaseMessage, std::string> read_message(const json_io::JsonValue& value) {
  const json::value& v = value.get();
  SupabaseMessage m;
  if (const auto* obj = v.if_object()) {
    // A repeated key cannot show in a parsed object; read_message(text) refuses it first.
    for (const auto& member : *obj) {
      for (std::size_t i = 0; i < kFields.size(); ++i) {
        // Names that match no field run through the whole list without effect, which is how
        // unknown keys are skipped.
        if (member.key() != kFields[i]) continue;
        if (auto err = set_field(m, i, member.value())) return std::unexpected(std::move(*err));
        break;
      }
    }
    return m;
  }
  if (const auto* arr = v.if_array()) {
    // Fewer than 14 elements are fine: the missing ones at the end keep their defaults.
    if (arr->size() > kFields.size())
      return std::unexpected("invalid length " + std::to_string(arr->size()) +
                             ", expected struct SupabaseMessage with 14 elements");
    for (std::size_t i = 0; i < arr->size(); ++i)
      if (auto err = set_field(m, i, (*arr)[i])) return std::unexpected(std::move(*err));
    return m;
  }
  return std::unexpected("invalid type: " + kind_name(v) + ", expected struct SupabaseMessage");
}

std::expected<SupabaseMessage, std::string> read_message(std::string_view text) {
  // Repeated keys have to be refused while parsing, because the parsed object no longer shows
  // them.
  auto parsed = json_io::parse_value_unique_keys(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return read_message(json_io::JsonValue(std::move(*parsed)));
}

std::expected<std::vector<SupabaseMessage>, std::string> read_page(std::string_view text) {
  auto parsed = json_io::parse_value_unique_keys(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto* arr = parsed->if_array();
  // A single object, for example an error reply of the backend, is refused here; an empty array
  // gives an empty page.
  if (!arr) return std::unexpected("invalid type: " + kind_name(*parsed) + ", expected a sequence");
  std::vector<SupabaseMessage> rows;
  rows.reserve(arr->size());
  for (auto& item : *arr) {
    auto row = read_message(json_io::JsonValue(std::move(item)));
    // The first bad row ends the reading and its error stands for the page; rows read before it
    // are dropped.
    if (!row) return std::unexpected(std::move(row.error()));
    rows.push_back(std::move(*row));
  }
  return rows;
}

std::string SupabaseMessage::title() const {
  const auto open = summary.find(kOpen);
  const auto close = summary.find(kClose);
  // Positions are in bytes, and each bracket takes three. For "【BTC】up" the brackets are at 0 and
  // 6, so three bytes from position 3 are taken: "BTC". A closing bracket ahead of the opening one
  // fails the test and leads to the fallback.
  if (open != std::string::npos && close != std::string::npos && open < close)
    return summary.substr(open + kOpen.size(), close - open - kOpen.size());
  return first_chars(summary.empty() ? content : summary, 50);
}

std::string SupabaseMessage::body() const {
  if (const auto close = summary.find(kClose); close != std::string::npos) {
    auto rest = unicode_text::trim(std::string_view(summary).substr(close + kClose.size()));
    // A summary that is only a headline has nothing behind the bracket, so the whole summary is
    // returned instead of empty text.
    if (!rest.empty()) return std::string(rest);
  }
  return summary.empty() ? content : summary;
}

// Walks the text by code points and cuts words at any Unicode white space: "#利好 #BTC #ETH" gives
// "BTC" and "ETH".
std::vector<std::string> SupabaseMessage::parsed_tags() const {
  std::vector<std::string> out;
  std::string_view s = tags;
  std::size_t i = 0;
  std::size_t word_start = std::string_view::npos;
  auto finish = [&](std::size_t end) {
    // No word is open, as happens between two spaces in a row or after trailing space.
    if (word_start == std::string_view::npos) return;
    std::string_view w = s.substr(word_start, end - word_start);
    word_start = std::string_view::npos;
    // Compared as a whole word and before the "#" is removed, so "#利好消息" is not a sentiment tag
    // here and stays in the list as "利好消息".
    if (w == kBullish || w == kBearish || w == kNeutral) return;
    while (!w.empty() && w.front() == '#') w.remove_prefix(1);
    out.emplace_back(w);
  };
  while (i < s.size()) {
    char32_t cp = 0;
    std::size_t len = unicode_text::decode_utf8(s, i, cp);
    // An undecodable byte counts as one replacement character, which is not white space and so
    // belongs to the word around it.
    if (len == 0) len = 1, cp = 0xFFFD;
    if (unicode_text::is_white_space(cp)) {
      finish(i);
    } else if (word_start == std::string_view::npos) {
      word_start = i;
    }
    i += len;
  }
  // The last word has no white space behind it to close it.
  finish(s.size());
  return out;
}

NewsSentiment SupabaseMessage::sentiment() const {
  // A search within the text, not by words. The order decides when both tags are present: Bullish
  // wins.
  if (tags.find(kBullish) != std::string::npos) return NewsSentiment::Bullish;
  if (tags.find(kBearish) != std::string::npos) return NewsSentiment::Bearish;
  return NewsSentiment::Neutral;
}

// Splits the text into date, clock and zone offset, counts the days since 1970 and adds the
// seconds. "2024-01-01T08:00:00+08:00" is midnight UTC and gives 1704067200000. A text without an
// offset is read as UTC.
std::int64_t SupabaseMessage::timestamp_ms() const {
  const std::string_view text = unicode_text::trim(created_at);
  // The shortest full form, "2024-01-01T08:00:00", has 19 characters.
  if (text.size() < 19) return 0;
  std::size_t sep = text.find('T');
  if (sep == std::string_view::npos) sep = text.find(' ');
  if (sep == std::string_view::npos) return 0;
  const auto date = numbers(text.substr(0, sep), '-');
  if (date.size() != 3) return 0;
  std::string_view time = text.substr(sep + 1);
  std::string_view clock = time;
  std::int64_t offset = 0;
  if (time.ends_with('Z')) {
    clock = time.substr(0, time.size() - 1);
  } else if (const auto at = time.find_last_of("+-"); at != std::string_view::npos) {
    const std::string_view off = time.substr(at + 1);
    const auto parts = numbers(off, ':');
    std::optional<std::int64_t> secs;
    std::int64_t h = 0, m = 0;
    if (parts.size() == 1 && off.size() == 4) {
      // The form without a colon: "+0800" reads as 800, and 800 / 100 hours plus 800 % 100 minutes
      // make 28800 seconds.
      secs = parts[0] / 100 * 3600 + parts[0] % 100 * 60;
    } else if (parts.size() == 2 && !__builtin_mul_overflow(parts[0], 3600, &h) &&
               !__builtin_mul_overflow(parts[1], 60, &m) && !__builtin_add_overflow(h, m, &h)) {
      secs = h;
    }
    if (secs) {
      clock = time.substr(0, at);
      // The sign turns round because the result is UTC: a clock at +08:00 is eight hours ahead, so
      // 28800 seconds are taken off.
      offset = time[at] == '+' ? -*secs : *secs;
    }
  }
  // The fraction of a second is cut, so the result is a whole number of seconds times 1000.
  const auto hms = numbers(clock, ':', true);
  if (hms.size() < 3) return 0;
  const std::int64_t year = date[0], month = date[1], day = date[2];
  // Has to come before the sums: it keeps the year loop short, the index into kDays within the
  // table and days * 86400 far from overflow.
  if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return 0;
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::int64_t days = 0;
  for (std::int64_t y = 1970; y < year; ++y) days += leap(y) ? 366 : 365;
  // Adds the full months before this one; February gets its 29th day in a leap year. For
  // 1972-03-01 that is 31 + 29 days on top of 730 for the two years before.
  for (std::int64_t mo = 1; mo < month; ++mo) days += kDays[mo - 1] + (mo == 2 && leap(year) ? 1 : 0);
  days += day - 1;
  // Outside text may hold absurd hours or offsets: a sum that overflows reads as 0.
  std::int64_t secs = days * 86400, part = 0;
  for (auto [value, unit] : {std::pair{offset, 1LL}, {hms[0], 3600LL}, {hms[1], 60LL}, {hms[2], 1LL}})
    if (__builtin_mul_overflow(value, unit, &part) || __builtin_add_overflow(secs, part, &secs)) return 0;
  // An offset can push a time on the first day of 1970 below zero: midnight at +01:00 is -3600
  // seconds and reads as 0.
  if (secs < 0 || __builtin_mul_overflow(secs, 1000, &secs)) return 0;
  return secs;
}

}  // namespace supabase_news
