/*
 * Holds the two sets of four size levels, one for trades and one for liquidations, and turns typed
 * amounts into levels and levels back into text. Each set lives in a process-wide object behind
 * its own shared mutex and starts at its defaults. Typed texts go through parsing, then
 * validation, then the set in memory, then the config, so a failure at an early step leaves the
 * later ones untouched. The startup load fills memory from the config and writes nothing back.
 */
#include <cmath>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include <decimal/decimal.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/logging.hpp>
#include <quillmarch/trade_tape.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::trade_tape {
namespace {

// Readers get a copy of the whole set made under the shared lock, so they cannot see a mix of old
// and new levels while put runs.
struct Guarded {
  explicit Guarded(const Levels& d) : levels(d) {}
  std::shared_mutex mu;
  Levels levels;
  Levels get() {
    std::shared_lock lk(mu);
    return levels;
  }
  void put(const Levels& l) {
    std::unique_lock lk(mu);
    levels = l;
  }
};

Guarded& tape_set() {
  static Guarded g(kTapeDefaults);
  return g;
}
Guarded& liq_set() {
  static Guarded g(kLiqDefaults);
  return g;
}

std::string levels_field(const Levels& l) {
  std::string out = "[";
  for (std::size_t i = 0; i < l.size(); ++i) {
    if (i) out += ", ";
    out += trim_num(l[i]);
  }
  return out + "]";
}

}  // namespace

Levels tape_levels() { return tape_set().get(); }
Levels liq_levels() { return liq_set().get(); }

std::expected<void, std::string> validate_levels(const Levels& levels) {
  // Positivity is checked over the whole set before order, so 3, 2, 1, 0 reports the zero and not
  // the descent.
  for (double v : levels)
    if (!std::isfinite(v) || !(v > 0)) return std::unexpected(t("snd_err_positive"));
  // Equal neighbours fail too: with two equal levels, the lower tier could not be reached.
  for (std::size_t i = 1; i < levels.size(); ++i)
    if (!(levels[i - 1] < levels[i])) return std::unexpected(t("snd_err_ascending"));
  return {};
}

std::expected<void, std::string> set_tape_levels(const Levels& levels) {
  if (auto ok = validate_levels(levels); !ok) return ok;
  tape_set().put(levels);
  config::set_tape_levels(levels);
  return {};
}

std::expected<void, std::string> set_liq_levels(const Levels& levels) {
  if (auto ok = validate_levels(levels); !ok) return ok;
  liq_set().put(levels);
  config::set_liq_levels(levels);
  return {};
}

std::optional<double> parse_amount(std::string_view text) {
  std::string_view s = unicode_text::trim(text);
  while (!s.empty() && s.front() == '$') s.remove_prefix(1);
  std::string rest;
  rest.reserve(s.size());
  for (char c : s)
    if (c != ' ' && c != ',' && c != '_') rest.push_back(c);
  double mult = 1;
  if (!rest.empty()) {
    const char last = rest.back();
    const char lower = (last >= 'A' && last <= 'Z') ? static_cast<char>(last - 'A' + 'a') : last;
    // One unit letter is taken off the end, in either case. 2.5M leaves 2.5 and a factor of 1e6;
    // 5kk leaves 5k, which then fails to parse.
    if (lower == 'b')
      mult = 1e9;
    else if (lower == 'm')
      mult = 1e6;
    else if (lower == 'k')
      mult = 1e3;
    if (mult != 1) rest.pop_back();
  }
  const auto v = decimal::parse_f64(rest);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  // Sign and range are left to validate_levels: 1e308k passes the finite check above and becomes
  // infinity here.
  return *v * mult;
}

std::expected<Levels, std::string> parse_levels(const std::array<std::string, 4>& texts) {
  Levels out{};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto v = parse_amount(texts[i]);
    if (!v) {
      const std::string n = std::to_string(i + 1);
      return std::unexpected(t("snd_err_parse", {{"n", n}, {"s", unicode_text::trim(texts[i])}}));
    }
    out[i] = *v;
  }
  if (auto ok = validate_levels(out); !ok) return std::unexpected(ok.error());
  return out;
}

std::string trim_num(double value) {
  char buf[512];
  const int n = std::snprintf(buf, sizeof buf, "%.6f", value);
  std::string s(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  while (!s.empty() && s.back() == '0') s.pop_back();
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s.empty() ? "0" : s;
}

std::string fmt_amount(double value) {
  struct Unit {
    double size;
    const char* suffix;
  };
  static constexpr Unit kUnits[] = {{1e9, "B"}, {1e6, "M"}, {1e3, "K"}};
  for (const Unit& u : kUnits) {
    if (!(value >= u.size)) continue;
    std::string candidate = trim_num(value / u.size) + u.suffix;
    // A unit is used only if its text reads back as the same number. 1234567890 in B would round
    // to 1.234568B, so M is tried next and 1234.56789M is exact.
    if (const auto back = parse_amount(candidate); back && *back == value) return candidate;
  }
  return trim_num(value);
}

std::string join_levels(const Levels& levels) {
  std::string out;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (i) out += " / ";
    out += fmt_amount(levels[i]);
  }
  return out;
}

std::uint8_t tier_of(double amount, const Levels& levels) {
  // From the top down, so the first level reached is the highest: 300000 against 100K, 250K, 1M,
  // 10M stops at i = 2. NaN fails each comparison and gets 0.
  for (std::size_t i = levels.size(); i > 0; --i)
    if (amount >= levels[i - 1]) return static_cast<std::uint8_t>(i);
  return 0;
}

void init_from_config() {
  // Valid sets go straight into memory through put, since set_tape_levels would save them again.
  // An absent or invalid one leaves the set in force as it is.
  if (const auto l = config::tape_levels()) {
    if (validate_levels(*l))
      tape_set().put(*l);
    else
      logging::warn("trade_tape", "config.json 里的成交分档阈值非法（须升序且为正），已退回默认值",
                    {{"levels", levels_field(*l)}});
  }
  if (const auto l = config::liq_levels()) {
    if (validate_levels(*l))
      liq_set().put(*l);
    else
      logging::warn("trade_tape", "config.json 里的清算分档阈值非法（须升序且为正），已退回默认值",
                    {{"levels", levels_field(*l)}});
  }
}

Levels levels_of(TierSet set) { return set == TierSet::Trade ? tape_levels() : liq_levels(); }
Levels defaults_of(TierSet set) { return set == TierSet::Trade ? kTapeDefaults : kLiqDefaults; }

std::array<std::string, 4> input_texts(const Levels& levels) {
  std::array<std::string, 4> out;
  for (std::size_t i = 0; i < levels.size(); ++i) out[i] = fmt_amount(levels[i]);
  return out;
}

// Success and failure both come back as text to show; the returned string is the only outcome the
// caller sees.
std::string apply_texts(TierSet set, const std::array<std::string, 4>& texts) {
  const auto parsed = parse_levels(texts);
  if (!parsed) return parsed.error();
  const auto stored = set == TierSet::Trade ? set_tape_levels(*parsed) : set_liq_levels(*parsed);
  if (!stored) return stored.error();
  const std::string v = join_levels(*parsed);
  return t("snd_applied", {{"v", v}});
}

std::string reset_to_defaults(TierSet set) {
  const Levels d = defaults_of(set);
  (void)(set == TierSet::Trade ? set_tape_levels(d) : set_liq_levels(d));
  const std::string v = join_levels(d);
  return t("snd_reset_done", {{"v", v}});
}

namespace detail {
void reset_for_tests() {
  tape_set().put(kTapeDefaults);
  liq_set().put(kLiqDefaults);
}
}  // namespace detail

}  // namespace quillmarch::trade_tape
