// Reading and writing the settings document.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <boost/json/value.hpp>

#include <json_io/f32.hpp>
#include <json_io/read.hpp>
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

bool read_levels(Reader& r, std::array<double, 4>& out) {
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

bool read_widths(Reader& r, std::map<std::string, float>& m) {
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
template <class T, class F>
bool read_nullable(Reader& r, std::optional<T>& out, F&& read_value) {
  Kind k = Kind::Null;
  if (!r.peek(k)) return false;
  if (k == Kind::Null) {
    out.reset();
    return r.read_null();
  }
  out.emplace();
  return read_value(*out);
}

enum Key : int {
  kVersion,
  kSkin,
  kFavorites,
  kWatchAddress,
  kClockTimezone,
  kSoundEnabled,
  kSoundVolume,
  kAiReasoningEffort,
  kAiFast,
  kTopMarketSymbols,
  kAddressBarVisibility,
  kTapeLevels,
  kLiqLevels,
  kWatchlistColumns,
  kMarketVisibleColumns,
  kMarketColumns,
  kMarketColWidths,
  kFundingRateDisplay,
  kDepthRecordCoins,
  kDepthRetentionDays,
  kTradeRetentionDays,
  kKeyCount
};

constexpr std::string_view kKeyNames[kKeyCount] = {"version",
                                                   "skin",
                                                   "favorites",
                                                   "watch_address",
                                                   "clock_timezone",
                                                   "sound_enabled",
                                                   "sound_volume",
                                                   "ai_reasoning_effort",
                                                   "ai_fast",
                                                   "top_market_symbols",
                                                   "address_bar_visibility",
                                                   "tape_levels",
                                                   "liq_levels",
                                                   "watchlist_columns",
                                                   "market_visible_columns",
                                                   "market_columns",
                                                   "market_col_widths",
                                                   "funding_rate_display",
                                                   "depth_record_coins",
                                                   "depth_retention_days",
                                                   "trade_retention_days"};

bool read_u32(Reader& r, std::uint32_t& v) { return json_io::read_json(r, v); }
// A count whose integer is beyond 32 bits reads as the largest one: a longer retention or a
// louder volume than can be held keeps as much as can be held, where refusing it would move
// the whole file aside. Negative and fractional numbers are still refused.
bool read_u32_saturating(Reader& r, std::uint32_t& v) {
  std::uint64_t wide = 0;
  if (!r.read_uint(wide, std::numeric_limits<std::uint64_t>::max(), "u32")) return false;
  v = static_cast<std::uint32_t>(std::min<std::uint64_t>(wide, std::numeric_limits<std::uint32_t>::max()));
  return true;
}
bool read_str(Reader& r, std::string& v) { return r.read_string(v, "a string"); }
bool read_bool(Reader& r, bool& v) { return r.read_bool(v, "a boolean"); }
bool read_list(Reader& r, std::vector<std::string>& v) { return json_io::read_json(r, v); }

bool read_member(Reader& r, int key, ConfigDoc& d) {
  switch (key) {
    case kVersion: return read_u32(r, d.version);
    case kSkin: return read_nullable(r, d.skin, [&](auto& v) { return read_str(r, v); });
    case kFavorites: return read_list(r, d.favorites);
    case kWatchAddress: return read_nullable(r, d.watch_address, [&](auto& v) { return read_str(r, v); });
    case kClockTimezone: return read_nullable(r, d.clock_timezone, [&](auto& v) { return read_str(r, v); });
    case kSoundEnabled: return read_nullable(r, d.sound_enabled, [&](auto& v) { return read_bool(r, v); });
    case kSoundVolume: return read_nullable(r, d.sound_volume, [&](auto& v) { return read_u32_saturating(r, v); });
    case kAiReasoningEffort: return read_nullable(r, d.ai_reasoning_effort, [&](auto& v) { return read_str(r, v); });
    case kAiFast: return read_nullable(r, d.ai_fast, [&](auto& v) { return read_bool(r, v); });
    case kTopMarketSymbols:
      return read_nullable(r, d.top_market_symbols,
                           [&](auto& v) { return read_fixed_strings(r, v, "an array of length 2"); });
    case kAddressBarVisibility: return read_visibility(r, d.address_bar_visibility);
    case kTapeLevels: return read_nullable(r, d.tape_levels, [&](auto& v) { return read_levels(r, v); });
    case kLiqLevels: return read_nullable(r, d.liq_levels, [&](auto& v) { return read_levels(r, v); });
    case kWatchlistColumns: return read_nullable(r, d.watchlist_columns, [&](auto& v) { return read_list(r, v); });
    case kMarketVisibleColumns:
      return read_nullable(r, d.market_visible_columns, [&](auto& v) { return read_list(r, v); });
    case kMarketColumns: return read_list(r, d.market_columns);
    case kMarketColWidths: return read_widths(r, d.market_col_widths);
    case kFundingRateDisplay: {
      // A plain name, or the one-key object form {"annualized": null}.
      static constexpr json_io::UnitName kModes[] = {{"periodic"}, {"annualized"}};
      std::size_t index = 0;
      if (!json_io::read_unit_variant(r, kModes, index)) return false;
      d.funding_rate_display = index == 0 ? FundingDisplayMode::Periodic : FundingDisplayMode::Annualized;
      return true;
    }
    case kDepthRecordCoins: return read_nullable(r, d.depth_record_coins, [&](auto& v) { return read_list(r, v); });
    case kDepthRetentionDays:
      return read_nullable(r, d.depth_retention_days, [&](auto& v) { return read_u32_saturating(r, v); });
    case kTradeRetentionDays:
      return read_nullable(r, d.trade_retention_days, [&](auto& v) { return read_u32_saturating(r, v); });
  }
  return false;
}

// Gives the member of `key` its default again, after a read that failed halfway.
void reset_member(int key, ConfigDoc& d) {
  const ConfigDoc fresh;
  switch (key) {
    case kVersion: d.version = fresh.version; break;
    case kSkin: d.skin.reset(); break;
    case kFavorites: d.favorites.clear(); break;
    case kWatchAddress: d.watch_address.reset(); break;
    case kClockTimezone: d.clock_timezone.reset(); break;
    case kSoundEnabled: d.sound_enabled.reset(); break;
    case kSoundVolume: d.sound_volume.reset(); break;
    case kAiReasoningEffort: d.ai_reasoning_effort.reset(); break;
    case kAiFast: d.ai_fast.reset(); break;
    case kTopMarketSymbols: d.top_market_symbols.reset(); break;
    case kAddressBarVisibility: d.address_bar_visibility = fresh.address_bar_visibility; break;
    case kTapeLevels: d.tape_levels.reset(); break;
    case kLiqLevels: d.liq_levels.reset(); break;
    case kWatchlistColumns: d.watchlist_columns.reset(); break;
    case kMarketVisibleColumns: d.market_visible_columns.reset(); break;
    case kMarketColumns: d.market_columns.clear(); break;
    case kMarketColWidths: d.market_col_widths.clear(); break;
    case kFundingRateDisplay: d.funding_rate_display = fresh.funding_rate_display; break;
    case kDepthRecordCoins: d.depth_record_coins.reset(); break;
    case kDepthRetentionDays: d.depth_retention_days.reset(); break;
    case kTradeRetentionDays: d.trade_retention_days.reset(); break;
  }
}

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

struct MemberRead {
  int key;
  ConfigDoc* doc;
};

bool read_member_body(Reader& r, void* p) {
  auto* m = static_cast<MemberRead*>(p);
  return read_member(r, m->key, *m->doc);
}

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
    int k = 0;
    while (k < kKeyCount && kKeyNames[k] != key) ++k;
    std::string name(key);
    if (k < kKeyCount) {
      if (seen & (1u << k)) return r.fail("duplicate field `" + name + "`");
      seen |= 1u << k;
    }
    if (k == kVersion) {
      if (!read_u32(r, d.version)) return false;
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
    if (k == kKeyCount) {
      d.extra.set(name, std::move(v));
      continue;
    }
    MemberRead member{k, &d};
    json_io::ReadError err;
    if (!json_io::detail::run_value(v.get(), read_member_body, &member, err)) {
      reset_member(k, d);
      note_unreadable(read, std::move(name), err.to_string());
    }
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

namespace {

void write_list(json_io::Writer& w, const std::vector<std::string>& v) {
  w.begin_array();
  for (const auto& s : v) w.string(s);
  w.end_array();
}

// A JSON number cannot hold a non-finite value: the writer would put null there and the next
// start would refuse the whole file. Such levels or widths are left out (their defaults apply).
bool all_finite(const std::array<double, 4>& v) {
  return std::all_of(v.begin(), v.end(), [](double d) { return std::isfinite(d); });
}

void write_levels(json_io::Writer& w, const std::array<double, 4>& v) {
  w.begin_array();
  for (double d : v) w.number(d);
  w.end_array();
}

}  // namespace

std::string to_json(const ConfigDoc& d) {
  std::string out;
  json_io::Writer w(out, json_io::Style::Pretty);
  w.begin_object();
  w.key("version");
  w.uint(d.version);
  if (d.skin) w.key("skin"), w.string(*d.skin);
  if (!d.favorites.empty()) w.key("favorites"), write_list(w, d.favorites);
  if (d.watch_address) w.key("watch_address"), w.string(*d.watch_address);
  if (d.clock_timezone) w.key("clock_timezone"), w.string(*d.clock_timezone);
  if (d.sound_enabled) w.key("sound_enabled"), w.boolean(*d.sound_enabled);
  if (d.sound_volume) w.key("sound_volume"), w.uint(*d.sound_volume);
  if (d.ai_reasoning_effort) w.key("ai_reasoning_effort"), w.string(*d.ai_reasoning_effort);
  if (d.ai_fast) w.key("ai_fast"), w.boolean(*d.ai_fast);
  if (d.top_market_symbols) {
    w.key("top_market_symbols");
    w.begin_array();
    for (const auto& s : *d.top_market_symbols) w.string(s);
    w.end_array();
  }
  if (!d.address_bar_visibility.is_default()) {
    w.key("address_bar_visibility");
    w.begin_object();
    for (std::size_t i = 0; i < AddressBarVisibility::kCount; ++i) {
      w.key(AddressBarVisibility::kNames[i]);
      w.boolean(d.address_bar_visibility.flags[i]);
    }
    w.end_object();
  }
  if (d.tape_levels && all_finite(*d.tape_levels)) w.key("tape_levels"), write_levels(w, *d.tape_levels);
  if (d.liq_levels && all_finite(*d.liq_levels)) w.key("liq_levels"), write_levels(w, *d.liq_levels);
  if (d.watchlist_columns) w.key("watchlist_columns"), write_list(w, *d.watchlist_columns);
  if (d.market_visible_columns) w.key("market_visible_columns"), write_list(w, *d.market_visible_columns);
  if (!d.market_columns.empty()) w.key("market_columns"), write_list(w, d.market_columns);
  if (!d.market_col_widths.empty()) {
    w.key("market_col_widths");
    w.begin_object();
    for (const auto& [k, v] : d.market_col_widths) {
      if (!std::isfinite(v)) continue;
      w.key(k);
      w.number_f32(v);
    }
    w.end_object();
  }
  if (d.funding_rate_display == FundingDisplayMode::Annualized) w.key("funding_rate_display"), w.string("annualized");
  if (d.depth_record_coins) w.key("depth_record_coins"), write_list(w, *d.depth_record_coins);
  if (d.depth_retention_days) w.key("depth_retention_days"), w.uint(*d.depth_retention_days);
  w.key("trade_retention_days");
  if (d.trade_retention_days)
    w.uint(*d.trade_retention_days);
  else
    w.null();
  for (const auto& [k, v] : d.extra.entries()) {
    w.key(k);
    w.value(v);
  }
  w.end_object();
  return out;
}

}  // namespace quillmarch::config
