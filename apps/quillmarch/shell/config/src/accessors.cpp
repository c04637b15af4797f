// Typed reading and writing of single settings.
#include <algorithm>

#include <boost/json/value.hpp>

#include <quillmarch/config.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::config {

namespace {

using unicode_text::trim;

// Reads under the store lock through a copy of the one value needed.
template <class F>
auto read(F&& f) {
  // The whole document is copied and f runs on that copy after read_doc has returned. The auto
  // return type yields a value, so nothing handed to the caller points into doc, which ends here.
  ConfigDoc doc = read_doc();
  return f(doc);
}

// A missing key and a value of another type look the same to callers: none.
std::optional<std::string> extra_string(const ConfigDoc& d, std::string_view key) {
  const json_io::JsonValue* v = d.extra.get(key);
  if (v == nullptr || !v->get().is_string()) return std::nullopt;
  const auto& s = v->get().get_string();
  return std::string(s.data(), s.size());
}

// Falls back to an empty object when the key is missing or holds something else, so callers can
// look up members without checking the type.
json_io::JsonValue extra_object(const ConfigDoc& d, std::string_view key) {
  const json_io::JsonValue* v = d.extra.get(key);
  if (v != nullptr && v->get().is_object()) return *v;
  return json_io::JsonValue(boost::json::value(boost::json::object()));
}

// Never gives zero days: an unset value takes the default, a stored 0 becomes 1, and anything else
// passes unchanged.
std::uint32_t retention(const std::optional<std::uint32_t>& v, std::uint32_t absent) {
  if (!v) return absent;
  return *v == 0 ? 1 : *v;
}

const std::array<std::string, 2> kDefaultPair = {"BTC", "ETH"};

}  // namespace

// ---- readers -----------------------------------------------------------------------------

std::optional<std::string> skin_id() {
  return read([](const ConfigDoc& d) { return d.skin; });
}
std::vector<std::string> favorites() {
  return read([](const ConfigDoc& d) { return d.favorites; });
}
std::optional<std::string> watch_address() {
  return read([](const ConfigDoc& d) { return d.watch_address; });
}
std::optional<std::string> clock_timezone() {
  return read([](const ConfigDoc& d) { return d.clock_timezone; });
}
std::optional<std::string> ai_reasoning_effort() {
  return read([](const ConfigDoc& d) -> std::optional<std::string> {
    if (!d.ai_reasoning_effort) return std::nullopt;
    // Blank text counts as unset, so callers never receive an empty effort.
    const std::string_view t = trim(*d.ai_reasoning_effort);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  });
}
bool ai_fast() {
  return read([](const ConfigDoc& d) { return d.ai_fast.value_or(false); });
}
std::optional<std::array<double, 4>> tape_levels() {
  return read([](const ConfigDoc& d) { return d.tape_levels; });
}
std::optional<std::array<double, 4>> liq_levels() {
  return read([](const ConfigDoc& d) { return d.liq_levels; });
}
AddressBarVisibility address_bar_visibility() {
  return read([](const ConfigDoc& d) { return d.address_bar_visibility; });
}
FundingDisplayMode funding_rate_display() {
  return read([](const ConfigDoc& d) { return d.funding_rate_display; });
}
std::uint32_t depth_retention_days() {
  return read([](const ConfigDoc& d) { return retention(d.depth_retention_days, 30); });
}
std::uint32_t trade_retention_days() {
  return read([](const ConfigDoc& d) { return retention(d.trade_retention_days, 7); });
}
std::string ai_trading_mode() {
  // Missing or not a string reads as "disabled". A string is passed on as it stands, without a
  // check against known modes.
  return read([](const ConfigDoc& d) { return extra_string(d, "ai_trading_mode").value_or("disabled"); });
}
json_io::JsonValue ai_gate_limits() {
  return read([](const ConfigDoc& d) { return extra_object(d, "ai_gate"); });
}
json_io::JsonValue ai_config() {
  return read([](const ConfigDoc& d) { return extra_object(d, "ai_config"); });
}
std::optional<std::string> approval_browser() {
  return read([](const ConfigDoc& d) -> std::optional<std::string> {
    auto s = extra_string(d, "approval_browser");
    if (!s) return std::nullopt;
    const std::string_view t = trim(*s);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  });
}

namespace {
std::optional<std::string> address_from(const ConfigDoc& d, std::string_view key) {
  auto s = extra_string(d, key);
  if (!s) return std::nullopt;
  // Lower-cased before the check, so a hand-edited "0X..." or mixed-case address is still accepted
  // and compares equal to its usual form. Text that is no address reads as none.
  std::string a = unicode_text::ascii_lower(trim(*s));
  if (!is_address_form(a)) return std::nullopt;
  return a;
}
}  // namespace

std::optional<std::string> trading_address() {
  return read([](const ConfigDoc& d) { return address_from(d, "trading_address"); });
}
std::optional<std::string> builder_address() {
  return read([](const ConfigDoc& d) { return address_from(d, "builder_address"); });
}

UpdateUrlSetting update_url_setting() {
  return read([](const ConfigDoc& d) {
    const json_io::JsonValue* v = d.extra.get("update_url");
    if (v == nullptr) return UpdateUrlSetting{};
    if (v->get().is_string()) {
      const auto& s = v->get().get_string();
      const std::string_view t = trim(std::string_view(s.data(), s.size()));
      if (t.starts_with("https://") || t.starts_with("http://"))
        return UpdateUrlSetting{UpdateUrlSetting::Kind::Custom, std::string(t)};
    }
    return UpdateUrlSetting{UpdateUrlSetting::Kind::Disabled, {}};
  });
}

std::array<std::string, 2> top_market_symbols() {
  // Repaired on each read; the stored pair is left as it is.
  return read([](const ConfigDoc& d) { return normalized_top_market_symbols(d.top_market_symbols); });
}
std::vector<std::string> market_columns() {
  return read([](const ConfigDoc& d) { return expand_legacy_market_funding_columns(d.market_columns); });
}
std::optional<std::vector<std::string>> market_visible_columns() {
  return read([](const ConfigDoc& d) -> std::optional<std::vector<std::string>> {
    // The older watchlist_columns key is used only while the newer one is absent. An empty list
    // counts as present and hides the older key.
    const auto& found = d.market_visible_columns ? d.market_visible_columns : d.watchlist_columns;
    if (!found) return std::nullopt;
    return expand_legacy_market_funding_columns(*found);
  });
}
std::map<std::string, float> market_col_widths() {
  return read([](const ConfigDoc& d) {
    auto m = d.market_col_widths;
    auto it = m.find("funding");
    if (it != m.end()) {
      // Taken out before the erase, which makes the iterator invalid.
      const float w = it->second;
      m.erase(it);
      // With funding 80 and funding_1h 60 stored, the result is funding_1h 60 and funding_apr 80.
      m.emplace("funding_1h", w);  // only where not already present
      m.emplace("funding_apr", w);
    }
    return m;
  });
}
std::vector<std::string> depth_record_coins() {
  return read([](const ConfigDoc& d) {
    // Unset and empty differ: without a setting BTC and ETH are recorded, while a stored empty
    // list stays empty.
    if (!d.depth_record_coins) return std::vector<std::string>{"BTC", "ETH"};
    return normalize_coins(*d.depth_record_coins);
  });
}

// ---- changers ----------------------------------------------------------------------------

void set_skin_id(std::string_view id) {
  // Like the other void setters here, this drops the result of modify: when a change is refused
  // the old value stays and the caller is not told.
  modify([&](ConfigDoc& d) { d.skin = std::string(id); });
}
void set_favorites(const std::vector<std::string>& list) {
  std::vector<std::string> v;
  for (const auto& s : list) {
    const std::string_view t = trim(s);
    if (!t.empty()) v.emplace_back(t);
  }
  // unique removes only neighbours that are equal, so the sort has to come first. Favourites are
  // therefore kept in byte order, not in the order given: " ETH", "BTC", "ETH" becomes "BTC",
  // "ETH".
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  modify([&](ConfigDoc& d) { d.favorites = v; });
}
void set_clock_timezone(std::string_view tz) {
  modify([&](ConfigDoc& d) { d.clock_timezone = std::string(tz); });
}
void set_ai_reasoning_effort(std::optional<std::string_view> effort) {
  std::optional<std::string> v;
  if (effort) {
    const std::string_view t = trim(*effort);
    if (!t.empty()) v = std::string(t);
  }
  // None and blank text both clear the setting.
  modify([&](ConfigDoc& d) { d.ai_reasoning_effort = v; });
}
void set_ai_fast(bool fast) {
  modify([&](ConfigDoc& d) { d.ai_fast = fast; });
}
void set_tape_levels(const std::array<double, 4>& levels) {
  modify([&](ConfigDoc& d) { d.tape_levels = levels; });
}
void set_liq_levels(const std::array<double, 4>& levels) {
  modify([&](ConfigDoc& d) { d.liq_levels = levels; });
}
void set_market_columns(const std::vector<std::string>& cols) {
  modify([&](ConfigDoc& d) { d.market_columns = cols; });
}
void set_market_visible_columns(const std::vector<std::string>& cols) {
  // The older watchlist_columns value stays in the document, but the reader ignores it from now
  // on.
  modify([&](ConfigDoc& d) { d.market_visible_columns = cols; });
}
void set_market_col_widths(const std::map<std::string, float>& widths) {
  modify([&](ConfigDoc& d) { d.market_col_widths = widths; });
}
void set_depth_record_coins(const std::vector<std::string>& coins) {
  // Stored as given; trimming, duplicates and the limit on names are dealt with when the list is
  // read.
  modify([&](ConfigDoc& d) { d.depth_record_coins = coins; });
}
void set_ai_trading_mode(std::string_view mode) {
  modify([&](ConfigDoc& d) {
    d.extra.set("ai_trading_mode", json_io::JsonValue(boost::json::value(boost::json::string(mode))));
  });
}
void set_ai_config(const json_io::JsonValue& object) {
  // An empty object is not stored but removes the key; ai_config() gives an empty object either
  // way.
  const bool keep = object.get().is_object() && !object.get().get_object().empty();
  modify([&](ConfigDoc& d) {
    if (keep)
      d.extra.set("ai_config", object);
    else
      d.extra.remove("ai_config");
  });
}
void set_approval_browser(std::optional<std::string_view> browser) {
  // None removes the key. A blank string is stored, yet reads back as none.
  modify([&](ConfigDoc& d) {
    if (browser)
      d.extra.set("approval_browser", json_io::JsonValue(boost::json::value(boost::json::string(*browser))));
    else
      d.extra.remove("approval_browser");
  });
}

std::expected<void, std::string> set_trading_address(std::string_view address) {
  const std::string a = unicode_text::ascii_lower(trim(address));
  // The check runs on the cleaned text, but the message quotes what the caller passed. Nothing is
  // stored on this path.
  if (!is_address_form(a)) return std::unexpected("非法地址：" + std::string(address));
  modify([&](ConfigDoc& d) {
    d.extra.set("trading_address", json_io::JsonValue(boost::json::value(boost::json::string(a))));
  });
  return {};
}

std::optional<std::array<std::string, 2>> set_top_market_symbol(std::size_t slot, std::string_view symbol) {
  const std::string t(trim(symbol));
  // Refusing slots above 1 also keeps the unsigned "1 - slot" below from wrapping.
  if (slot > 1 || !is_top_market_symbol_allowed(t)) return std::nullopt;
  std::array<std::string, 2> result;
  modify([&](ConfigDoc& d) {
    // Starts from the repaired pair, so the slot that is not being set is valid as well when
    // saved.
    auto pair = normalized_top_market_symbols(d.top_market_symbols);
    const std::size_t other = 1 - slot;
    // Choosing the symbol of the other slot swaps the two. From BTC, ETH, setting slot 0 to ETH
    // first moves BTC into slot 1 and then gives ETH, BTC; without this line both slots would hold
    // ETH.
    if (pair[other] == t) pair[other] = pair[slot];
    pair[slot] = t;
    d.top_market_symbols = pair;
    result = pair;
  });
  return result;
}

bool toggle_address_bar_item(std::size_t item) {
  bool now = false;
  // An index past the last item reports false and saves nothing.
  if (item >= AddressBarVisibility::kCount) return read([](const ConfigDoc&) { return false; });
  modify([&](ConfigDoc& d) {
    auto& f = d.address_bar_visibility.flags[item];
    f = !f;
    // Copied out inside the callback, because the reference into the document must not be used
    // after the lock is released.
    now = f;
  });
  return now;
}

bool toggle_funding_rate_display() {
  bool annualized = false;
  modify([&](ConfigDoc& d) {
    d.funding_rate_display = d.funding_rate_display == FundingDisplayMode::Periodic ? FundingDisplayMode::Annualized
                                                                                    : FundingDisplayMode::Periodic;
    annualized = d.funding_rate_display == FundingDisplayMode::Annualized;
  });
  return annualized;
}

// ---- utilities ---------------------------------------------------------------------------

bool is_top_market_symbol_allowed(std::string_view symbol) {
  const std::string_view t = trim(symbol);
  // Refuses blank text, names starting with "#" or "@", and the "spot:" prefix. One ASCII letter
  // is then needed, so "1000" fails and "kPEPE" passes.
  if (t.empty() || t.front() == '#' || t.front() == '@' || t.starts_with("spot:")) return false;
  return std::any_of(t.begin(), t.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

std::array<std::string, 2> normalized_top_market_symbols(const std::optional<std::array<std::string, 2>>& pair) {
  const auto& src = pair ? *pair : kDefaultPair;
  std::array<std::string, 2> out;
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string_view t = trim(src[i]);
    // Each slot falls back to its own default: "@1", "SOL" becomes "BTC", "SOL".
    out[i] = is_top_market_symbol_allowed(t) ? std::string(t) : kDefaultPair[i];
  }
  // The fallback can itself make the two equal: "@1", "BTC" gives BTC twice, and the second
  // becomes ETH. Only a pair of ETH needs BTC as the replacement.
  if (out[0] == out[1]) out[1] = out[0] == "ETH" ? "BTC" : "ETH";
  return out;
}

std::vector<std::string> expand_legacy_market_funding_columns(const std::vector<std::string>& cols) {
  std::vector<std::string> out;
  // Skips names already present, so the first place wins: "funding", "price", "funding_1h" gives
  // "funding_1h", "funding_apr", "price". Expanding the result again changes nothing.
  auto add = [&](const std::string& c) {
    if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  };
  for (const auto& c : cols) {
    if (c == "funding") {
      add("funding_1h");
      add("funding_apr");
    } else {
      add(c);
    }
  }
  return out;
}

std::vector<std::string> normalize_coins(const std::vector<std::string>& coins) {
  std::vector<std::string> out;
  for (const auto& c : coins) {
    // The limit counts names kept, not names read, so blanks and duplicates do not use up a place.
    if (out.size() >= kMaxRecordCoins) break;
    const std::string_view t = trim(c);
    if (t.empty()) continue;
    // Compared after trimming and with case: " BTC" repeats "BTC", while "btc" is a name of its
    // own.
    if (std::find(out.begin(), out.end(), t) != out.end()) continue;
    out.emplace_back(t);
  }
  return out;
}

}  // namespace quillmarch::config
