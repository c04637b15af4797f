// Reading and writing the settings document.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <boost/json/value.hpp>

#include <json_io/f32.hpp>
#include <json_io/read.hpp>
#include <json_io/record_io.hpp>
#include <json_io/write.hpp>
#include <quillmarch/config.hpp>

namespace quillmarch::config {

bool AddressBarVisibility::is_default() const {
  for (bool f : flags)
    if (!f) return false;
  return true;
}

const json_io::JsonValue* ExtraMap::get(std::string_view key) const {
  for (const auto& kv : items_)
    if (kv.first == key) return &kv.second;
  return nullptr;
}

void ExtraMap::set(std::string_view key, json_io::JsonValue value) {
  for (auto& kv : items_)
    if (kv.first == key) {
      kv.second = std::move(value);
      return;
    }
  items_.emplace_back(std::string(key), std::move(value));
}

void ExtraMap::remove(std::string_view key) {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].first == key) {
      if (i + 1 != items_.size()) items_[i] = std::move(items_.back());
      items_.pop_back();
      return;
    }
}

namespace {

using json_io::Kind;
using json_io::Reader;

using Levels = std::array<double, 4>;
using Pair = std::array<std::string, 2>;
using Widths = std::map<std::string, float>;

template <std::size_t N>
bool read_fixed_strings(Reader& r, std::array<std::string, N>& out, std::string_view expected) {
  if (!r.begin_array(expected)) return false;
  for (std::size_t i = 0; i < N; ++i) {
    bool has = false;
    if (!r.next_element(has)) return false;
    if (!has) return r.fail(json_io::invalid_length(i, expected));
    if (!r.read_string(out[i], "a string")) return false;
  }
  return r.end_array();
}

bool read_levels(Reader& r, Levels& out) {
  static constexpr std::string_view kExpected = "an array of length 4";
  if (!r.begin_array(kExpected)) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    bool has = false;
    if (!r.next_element(has)) return false;
    if (!has) return r.fail(json_io::invalid_length(i, kExpected));
    if (!r.read_double(out[i], "f64")) return false;
  }
  return r.end_array();
}

bool read_visibility(Reader& r, AddressBarVisibility& v) {
  if (!r.begin_object("struct AddressBarVisibility")) return false;
  std::uint32_t seen = 0;
  for (;;) {
    std::string_view key;
    bool has = false;
    if (!r.next_key(key, has)) return false;
    if (!has) return true;
    std::size_t i = 0;
    while (i < AddressBarVisibility::kCount && AddressBarVisibility::kNames[i] != key) ++i;
    if (i == AddressBarVisibility::kCount) {
      if (!r.skip()) return false;
      continue;
    }
    if (seen & (1u << i)) return r.fail("duplicate field `" + std::string(key) + "`");
    seen |= 1u << i;
    if (!r.read_bool(v.flags[i], "a boolean")) return false;
  }
}

bool read_widths(Reader& r, Widths& m) {
  if (!r.begin_object("a map")) return false;
  for (;;) {
    std::string_view key;
    bool has = false;
    if (!r.next_key(key, has)) return false;
    if (!has) return true;
    std::string k(key);
    double width = 0;
    if (!r.read_double(width, "f32")) return false;
    // A width beyond f32's range would narrow to an infinity that no later save can store.
    // It counts as absent (that column takes its default width): refusing it would move the
    // whole file aside and cost every other setting with it.
    if (!json_io::fits_f32(width)) continue;
    m[k] = static_cast<float>(width);
  }
}

// Reads an optional named key: null reads as absent.
template <class T, bool (*Read)(Reader&, T&)>
bool read_nullable(Reader& r, std::optional<T>& out) {
  Kind k = Kind::Null;
  if (!r.peek(k)) return false;
  if (k == Kind::Null) {
    out.reset();
    return r.read_null();
  }
  out.emplace();
  return Read(r, *out);
}

// A count whose integer is beyond 32 bits reads as the largest one: a longer retention or a
// louder volume than can be held keeps as much as can be held, where refusing it would move
// the whole file aside. Negative and fractional numbers are still refused.
bool read_u32_saturating(Reader& r, std::uint32_t& v) {
  std::uint64_t wide = 0;
  if (!r.read_uint(wide, std::numeric_limits<std::uint64_t>::max(), "u32")) return false;
  v = static_cast<std::uint32_t>(std::min<std::uint64_t>(wide, std::numeric_limits<std::uint32_t>::max()));
  return true;
}
bool read_pair(Reader& r, Pair& v) { return read_fixed_strings(r, v, "an array of length 2"); }

bool read_funding(Reader& r, FundingDisplayMode& v) {
  // A plain name, or the one-key object form {"annualized": null}.
  static constexpr json_io::UnitName kModes[] = {{"periodic"}, {"annualized"}};
  std::size_t index = 0;
  if (!json_io::read_unit_variant(r, kModes, index)) return false;
  v = index == 0 ? FundingDisplayMode::Periodic : FundingDisplayMode::Annualized;
  return true;
}

template <class T>
bool read_value(Reader& r, T& v) {
  return json_io::read_field(r, v);
}

template <class T>
void write_value(json_io::Writer& w, const T& v) {
  json_io::write_field(w, v);
}

void write_pair(json_io::Writer& w, const std::optional<Pair>& v) {
  w.begin_array();
  for (const auto& s : *v) w.string(s);
  w.end_array();
}

void write_visibility(json_io::Writer& w, const AddressBarVisibility& v) {
  w.begin_object();
  for (std::size_t i = 0; i < AddressBarVisibility::kCount; ++i) {
    w.key(AddressBarVisibility::kNames[i]);
    w.boolean(v.flags[i]);
  }
  w.end_object();
}

void write_levels(json_io::Writer& w, const std::optional<Levels>& v) {
  w.begin_array();
  for (double d : *v) w.number(d);
  w.end_array();
}

// A width that is not finite is left out: a JSON number cannot hold it (its column then takes
// its default width).
void write_widths(json_io::Writer& w, const Widths& m) {
  w.begin_object();
  for (const auto& [k, v] : m) {
    if (!std::isfinite(v)) continue;
    w.key(k);
    w.number_f32(v);
  }
  w.end_object();
}

void write_funding(json_io::Writer& w, const FundingDisplayMode& v) {
  w.string(v == FundingDisplayMode::Annualized ? "annualized" : "periodic");
}

template <class T>
bool always(const T&) {
  return true;
}
template <class T>
bool given(const T& v) {
  return v.has_value();
}
template <class T>
bool not_empty(const T& v) {
  return !v.empty();
}
bool not_default(const AddressBarVisibility& v) { return !v.is_default(); }
// A JSON number cannot hold a non-finite value: the writer would put null there and the next
// start would refuse the whole file. Such levels are left out (their defaults apply).
bool given_finite(const std::optional<Levels>& v) {
  return v && std::all_of(v->begin(), v->end(), [](double d) { return std::isfinite(d); });
}
bool annualized(const FundingDisplayMode& v) { return v == FundingDisplayMode::Annualized; }

template <class M>
struct member_type;
template <class T>
struct member_type<T ConfigDoc::*> {
  using type = T;
};
template <auto M>
using member_t = typename member_type<decltype(M)>::type;

// A setting is read into a value of its own that replaces the default only once it is whole:
// a value that cannot be read leaves its setting at the default.
template <auto M, bool (*Read)(Reader&, member_t<M>&)>
bool read_setting(Reader& r, void* doc) {
  member_t<M> value{};
  if (!Read(r, value)) return false;
  static_cast<ConfigDoc*>(doc)->*M = std::move(value);
  return true;
}
template <auto M, void (*Write)(json_io::Writer&, const member_t<M>&)>
void write_setting(json_io::Writer& w, const void* doc) {
  Write(w, static_cast<const ConfigDoc*>(doc)->*M);
}
template <auto M, bool (*Written)(const member_t<M>&)>
bool setting_written(const void* doc) {
  return Written(static_cast<const ConfigDoc*>(doc)->*M);
}

// One setting under its member's name: its reader, its writer, and when it is written.
#define CONFIG_SETTING_AS(member, read, write, written)                                        \
  json_io::IoField {                                                                           \
    {#member, json_io::Presence::Optional, read_setting<&ConfigDoc::member, read>},            \
        write_setting<&ConfigDoc::member, write>, setting_written<&ConfigDoc::member, written> \
  }
// The same for a setting read and written by its type.
#define CONFIG_SETTING(member, written)                                                                          \
  CONFIG_SETTING_AS(member, read_value<member_t<&ConfigDoc::member>>, write_value<member_t<&ConfigDoc::member>>, \
                    written<member_t<&ConfigDoc::member>>)

using OptU32 = std::optional<std::uint32_t>;
constexpr auto read_count = read_nullable<std::uint32_t, read_u32_saturating>;

// The settings in the order the file has them. The first, `version`, must be readable for the
// document to be read at all; each of the others costs only itself when it cannot be read.
constexpr json_io::IoField kSettings[] = {
    CONFIG_SETTING(version, always),
    CONFIG_SETTING(skin, given),
    CONFIG_SETTING(favorites, not_empty),
    CONFIG_SETTING(watch_address, given),
    CONFIG_SETTING(clock_timezone, given),
    CONFIG_SETTING(sound_enabled, given),
    CONFIG_SETTING_AS(sound_volume, read_count, write_value<OptU32>, given<OptU32>),
    CONFIG_SETTING(ai_reasoning_effort, given),
    CONFIG_SETTING(ai_fast, given),
    CONFIG_SETTING_AS(top_market_symbols, (read_nullable<Pair, read_pair>), write_pair, given<std::optional<Pair>>),
    CONFIG_SETTING_AS(address_bar_visibility, read_visibility, write_visibility, not_default),
    CONFIG_SETTING_AS(tape_levels, (read_nullable<Levels, read_levels>), write_levels, given_finite),
    CONFIG_SETTING_AS(liq_levels, (read_nullable<Levels, read_levels>), write_levels, given_finite),
    CONFIG_SETTING(watchlist_columns, given),
    CONFIG_SETTING(market_visible_columns, given),
    CONFIG_SETTING(market_columns, not_empty),
    CONFIG_SETTING_AS(market_col_widths, read_widths, write_widths, not_empty<Widths>),
    CONFIG_SETTING_AS(funding_rate_display, read_funding, write_funding, annualized),
    CONFIG_SETTING(depth_record_coins, given),
    CONFIG_SETTING_AS(depth_retention_days, read_count, write_value<OptU32>, given<OptU32>),
    CONFIG_SETTING_AS(trade_retention_days, read_count, write_value<OptU32>, always<OptU32>),
};
constexpr std::size_t kSettingCount = std::size(kSettings);
static_assert(kSettingCount <= 32, "the reader marks the settings it has seen in 32 bits");

#undef CONFIG_SETTING
#undef CONFIG_SETTING_AS

// The reader's message for a number beyond the range of a double: the text reader cannot step
// over such a number, so the member that holds it is found by a second reading.
constexpr std::string_view kOutOfRange = "number out of range";

struct DocRead {
  ConfigDoc doc;
  std::vector<UnreadableSetting>* unreadable = nullptr;
  // Members (named or not) that hold a number beyond double's range: left at their defaults.
  const std::vector<std::string>* out_of_range = nullptr;
  // The top-level member being read; empty outside of one, and for `version`.
  std::string current;
};

void note_unreadable(DocRead& read, std::string key, std::string error) {
  if (read.unreadable) read.unreadable->push_back(UnreadableSetting{std::move(key), std::move(error)});
}

// One setting's value that cannot be read (beyond its type's range, of another type) costs
// that setting only: it keeps its default and the rest of the document is read. The document
// itself must still be one JSON object with a readable `version` and no named key twice.
bool read_doc(Reader& r, DocRead& read) {
  ConfigDoc& d = read.doc;
  if (!r.begin_object("struct ConfigDoc")) return false;
  std::uint32_t seen = 0;
  const auto out_of_range = [&](std::string_view key) {
    return read.out_of_range && std::ranges::find(*read.out_of_range, key) != read.out_of_range->end();
  };
  for (;;) {
    read.current.clear();
    std::string_view key;
    bool has = false;
    if (!r.next_key(key, has)) return false;
    if (!has) break;
    std::size_t k = 0;
    while (k < kSettingCount && kSettings[k].read.key != key) ++k;
    std::string name(key);
    if (k < kSettingCount) {
      if (seen & (1u << k)) return r.fail("duplicate field `" + name + "`");
      seen |= 1u << k;
    }
    if (k == 0) {
      if (!kSettings[0].read.read(r, &d)) return false;
      continue;
    }
    read.current = name;
    if (out_of_range(name)) {
      if (!r.skip()) return false;
      note_unreadable(read, std::move(name), std::string(kOutOfRange));
      continue;
    }
    json_io::JsonValue v;
    if (!r.read_raw(v)) return false;
    if (k == kSettingCount) {
      d.extra.set(name, std::move(v));
      continue;
    }
    json_io::ReadError err;
    if (!json_io::detail::run_value(v.get(), kSettings[k].read.read, &d, err))
      note_unreadable(read, std::move(name), err.to_string());
  }
  read.current.clear();
  if (!(seen & 1u)) return r.fail("missing field `version`");
  return true;
}

bool read_doc_body(Reader& r, void* p) { return read_doc(r, *static_cast<DocRead*>(p)); }

// The byte offset just past the place an error names (1-based line, byte column).
std::size_t offset_of(std::string_view text, std::uint32_t line, std::uint32_t column) {
  std::size_t at = 0;
  for (std::uint32_t l = 1; l < line && at < text.size(); ++l) {
    const std::size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) return text.size();
    at = nl + 1;
  }
  return std::min(text.size(), at + column);
}

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Overwrites the number that ends at `end` with a zero and spaces, so that the text keeps every
// other byte where it was and the reader can step over the member that holds it.
bool blank_number_before(std::string& text, std::size_t end) {
  std::size_t start = end;
  while (start > 0 && is_number_char(text[start - 1])) --start;
  if (start == end) return false;
  text[start] = '0';
  for (std::size_t i = start + 1; i < end; ++i) text[i] = ' ';
  return true;
}

}  // namespace

std::expected<ConfigDoc, std::string> parse(std::string_view text, std::vector<UnreadableSetting>* unreadable) {
  // Each number beyond double's range costs one more reading; a file full of them is damaged.
  constexpr std::size_t kMaxOutOfRange = 32;
  std::vector<std::string> out_of_range;
  std::string blanked;
  std::string_view current = text;
  for (;;) {
    DocRead read;
    read.unreadable = unreadable;
    read.out_of_range = &out_of_range;
    json_io::ReadError err;
    const std::size_t noted = unreadable ? unreadable->size() : 0;
    if (json_io::detail::run_text(current, read_doc_body, &read, err)) return std::move(read.doc);
    if (unreadable) unreadable->resize(noted);
    if (err.message != kOutOfRange || read.current.empty() || out_of_range.size() >= kMaxOutOfRange)
      return std::unexpected(err.to_string());
    if (blanked.empty()) blanked.assign(text);
    if (!blank_number_before(blanked, offset_of(blanked, err.line, err.column)))
      return std::unexpected(err.to_string());
    out_of_range.push_back(std::move(read.current));
    current = blanked;
  }
}

std::expected<ConfigDoc, std::string> parse(std::string_view text) { return parse(text, nullptr); }

std::string to_json(const ConfigDoc& d) {
  std::string out;
  json_io::Writer w(out, json_io::Style::Pretty);
  w.begin_object();
  json_io::write_members(w, &d, kSettings);
  for (const auto& [k, v] : d.extra.entries()) {
    w.key(k);
    w.value(v);
  }
  w.end_object();
  return out;
}

}  // namespace quillmarch::config
