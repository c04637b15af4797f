/*
 * Keeps the process-wide registry of markets and the table that maps spot labels to WebSocket
 * coins, each behind its own reader-writer lock. Rows and annotations are merged into the registry
 * by three writers, which count or flag real changes under the lock and announce them on a watch
 * channel after releasing it. Readers take the shared lock and return copies, so nothing they hand
 * out depends on the lock afterwards. Spot symbols have to be recorded before their rows are
 * registered, because a spot row's key is derived from that table.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include <quillmarch/market_data.hpp>
#include <unicode_text/unicode_text.hpp>

#include "registry_internal.hpp"

namespace quillmarch::market_data {

namespace {

// Lookups by string_view without building a key string.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Perpetuals are keyed by coin name, spot markets by their WebSocket coin such as "@107", or by
// "spot:" and the label while no coin is known.
struct Registry {
  std::shared_mutex mutex;
  std::unordered_map<std::string, RegisteredMarket, KeyHash, std::equal_to<>> markets;
};

struct SpotSymbols {
  std::shared_mutex mutex;
  std::unordered_map<std::string, std::string, KeyHash, std::equal_to<>> by_label;
};

// Process-wide stores, created on first use and never destroyed (feeds may still run at exit).
Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

SpotSymbols& spot_symbols() {
  static auto* s = new SpotSymbols();
  return *s;
}

std::atomic<std::uint64_t> g_next_revision{0};

channel::WatchSender<std::uint64_t>& revision_sender() {
  static auto* s = [] {
    // The receiver made along with the channel ends here. Watchers get their own through
    // subscribe(), and the sender lives on for the whole process.
    auto [tx, rx] = channel::watch<std::uint64_t>(0);
    return new channel::WatchSender<std::uint64_t>(std::move(tx));
  }();
  return *s;
}

bool is_spot_key(std::string_view key) { return key.starts_with("@") || key.starts_with("spot:"); }

std::string registry_key(const MarketRow& row) {
  if (row.kind == MarketKind::Perp) return row.name;
  if (auto sym = spot_ws_symbol(row.name)) return *sym;
  return "spot:" + row.name;
}

// Values that are not finite are left out. This also matters for change detection: a NaN compares
// unequal to itself and would make every reload look like a change. A negative volume is stored as
// 0.
RegisteredMarket entry_from_row(const MarketRow& row, std::string display) {
  RegisteredMarket e;
  if (std::isfinite(row.mark)) e.mark = row.mark;
  if (std::isfinite(row.day_volume)) e.day_volume = std::max(row.day_volume, 0.0);
  e.display = std::move(display);
  e.provider = row.provider;
  e.sz_decimals = row.sz_decimals;
  return e;
}

// Touches only the bytes A to Z and ignores the locale, so multi-byte UTF-8 characters pass
// through unharmed.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string derived_display_name(std::string_view coin) {
  if (coin == "xyz:SKHX") return "SKHYNIX";
  const auto colon = coin.rfind(':');
  if (colon == std::string_view::npos) return std::string(coin);
  return std::string(coin.substr(colon + 1));
}

// A perpetual's name comes from the registry under its shared lock, so this must not be called by
// code that already holds that lock.
std::string MarketRow::display_symbol() const { return kind == MarketKind::Spot ? name : market_display_name(name); }

// The prefix keeps a spot market apart from a perpetual of the same name. Unlike the registry key,
// this id does not change once a WebSocket coin becomes known.
std::string MarketRow::uid() const { return kind == MarketKind::Spot ? "spot:" + name : name; }

std::string MarketRow::icon_name() const {
  if (kind == MarketKind::Perp) return name;
  const auto slash = name.find('/');
  // Without a slash, find gives npos and substr keeps the whole name: both "ABC" and "ABC/XYZ"
  // become "ABC_spot".
  return name.substr(0, slash) + "_spot";
}

// A spot row without a known coin falls back to its bare label here, whereas registry_key puts
// "spot:" in front of it.
std::string market_subscription_key(const MarketRow& row) {
  if (row.kind == MarketKind::Spot)
    if (auto sym = spot_ws_symbol(row.name)) return *sym;
  return row.name;
}

void register_market_rows(const MarketRows& rows) {
  // Keys and entries are built before the lock; the spot symbol table has a lock of its own.
  std::vector<std::pair<std::string, RegisteredMarket>> batch;
  batch.reserve(rows.size());
  for (const auto& row : rows)
    batch.emplace_back(registry_key(row),
                       entry_from_row(row, row.kind == MarketKind::Spot ? row.name : derived_display_name(row.name)));
  bool changed = false;
  {
    auto& r = registry();
    std::unique_lock lk(r.mutex);
    for (auto& [key, fresh] : batch) {
      auto it = r.markets.find(key);
      if (it == r.markets.end()) {
        r.markets.emplace(std::move(key), std::move(fresh));
        changed = true;
        continue;
      }
      auto& e = it->second;
      // A name that came from an annotation outranks the derived one in a row, so plain price
      // updates leave it alone. The category is not touched here at all, since rows carry none.
      if (!e.annotated && e.display != fresh.display) {
        e.display = std::move(fresh.display);
        changed = true;
      }
      // Values are compared before they are written, so that loading identical rows again does not
      // wake the watchers.
      if (e.mark != fresh.mark || e.day_volume != fresh.day_volume || e.sz_decimals != fresh.sz_decimals ||
          !e.provider || e.provider != fresh.provider) {
        e.mark = fresh.mark;
        e.day_volume = fresh.day_volume;
        e.sz_decimals = fresh.sz_decimals;
        e.provider = std::move(fresh.provider);
        changed = true;
      }
    }
  }
  // Sent after the lock is released, so a watcher that reacts by reading the registry does not run
  // into this writer.
  if (changed) notify_market_registry_changed();
}

// Sets the display of each perpetual row from the annotations, or back to the derived name when
// its annotation has gone. The result counts changed entries and new annotated ones. The local map
// only views the strings in `annotations`, which must stay unchanged meanwhile.
std::size_t apply_perp_display_names(const MarketRows& rows, const Annotations& annotations) {
  std::unordered_map<std::string_view, std::string_view> names;
  for (const auto& [coin, a] : annotations) {
    if (a.displayName && !unicode_text::trim(*a.displayName).empty()) names[coin] = *a.displayName;
  }
  std::size_t count = 0;
  // A market inserted here is news to the registry's watchers even when its name is only
  // derived (and so not counted): without a notice, a later load of the same rows finds
  // nothing to change and the market would appear to them unannounced.
  bool inserted = false;
  {
    auto& r = registry();
    std::unique_lock lk(r.mutex);
    for (const auto& row : rows) {
      if (row.kind != MarketKind::Perp) continue;
      const auto found = names.find(row.name);
      const bool annotated = found != names.end();
      std::string display = annotated ? std::string(found->second) : derived_display_name(row.name);
      auto it = r.markets.find(row.name);
      if (it != r.markets.end()) {
        if (it->second.display != display || it->second.annotated != annotated) {
          it->second.display = std::move(display);
          it->second.annotated = annotated;
          ++count;
        }
        continue;
      }
      auto e = entry_from_row(row, std::move(display));
      e.annotated = annotated;
      r.markets.emplace(row.name, std::move(e));
      inserted = true;
      if (annotated) ++count;
    }
  }
  if (count > 0 || inserted) notify_market_registry_changed();
  return count;
}

// Merges trimmed names and lower-cased categories. An annotation lacking one of the two leaves
// that part of an existing entry as it was, and one lacking both is skipped without creating an
// entry.
std::size_t register_perp_annotations(Annotations annotations) {
  std::size_t count = 0;
  {
    auto& r = registry();
    std::unique_lock lk(r.mutex);
    for (auto& [coin, a] : annotations) {
      std::optional<std::string> display;
      if (a.displayName) {
        auto t = unicode_text::trim(*a.displayName);
        if (!t.empty()) display = std::string(t);
      }
      std::optional<std::string> category;
      if (auto t = unicode_text::trim(a.category); !t.empty()) category = ascii_lower(t);
      if (!display && !category) continue;
      auto it = r.markets.find(coin);
      if (it == r.markets.end()) {
        // The coin has no row yet, so the entry has no provider, and market_selection returns
        // nothing for it until register_market_rows fills that in.
        RegisteredMarket e;
        e.display = display ? *display : derived_display_name(coin);
        e.category = std::move(category);
        e.annotated = display.has_value();
        r.markets.emplace(std::move(coin), std::move(e));
        ++count;
        continue;
      }
      auto& e = it->second;
      bool changed = false;
      if (display) {
        if (e.display != *display) e.display = std::move(*display), changed = true;
        if (!e.annotated) e.annotated = true, changed = true;
      }
      if (category && e.category != category) e.category = std::move(category), changed = true;
      if (changed) ++count;
    }
  }
  if (count > 0) notify_market_registry_changed();
  return count;
}

void notify_market_registry_changed() {
  const auto before = g_next_revision.fetch_add(1);
  revision_sender().send(before);
}

channel::WatchReceiver<std::uint64_t> subscribe_market_registry() { return revision_sender().subscribe(); }

std::string market_display_name(std::string_view coin) {
  {
    auto& r = registry();
    std::shared_lock lk(r.mutex);
    if (auto it = r.markets.find(coin); it != r.markets.end()) return it->second.display;
  }
  return derived_display_name(coin);
}

// An empty result means either that the coin is unknown or that it has no category.
std::optional<std::string> market_category(std::string_view coin) {
  auto& r = registry();
  std::shared_lock lk(r.mutex);
  auto it = r.markets.find(coin);
  if (it == r.markets.end()) return std::nullopt;
  return it->second.category;
}

std::optional<double> market_mark_price(std::string_view coin) {
  auto& r = registry();
  std::shared_lock lk(r.mutex);
  auto it = r.markets.find(coin);
  if (it == r.markets.end()) return std::nullopt;
  return it->second.mark;
}

std::optional<MarketSel> market_selection(std::string_view coin) {
  auto& r = registry();
  std::shared_lock lk(r.mutex);
  auto it = r.markets.find(coin);
  if (it == r.markets.end() || !it->second.provider) return std::nullopt;
  // `coin` has to be the registry key itself, since its form alone decides the spot flag: "@107"
  // is spot, "ABC" is not.
  return MarketSel{std::string(coin), *it->second.provider, it->second.sz_decimals, is_spot_key(coin)};
}

std::optional<RegisteredMarket> registered_market(std::string_view coin) {
  auto& r = registry();
  std::shared_lock lk(r.mutex);
  auto it = r.markets.find(coin);
  if (it == r.markets.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> spot_ws_symbol(std::string_view label) {
  auto& s = spot_symbols();
  std::shared_lock lk(s.mutex);
  auto it = s.by_label.find(label);
  if (it == s.by_label.end()) return std::nullopt;
  return it->second;
}

void set_spot_ws_symbol(std::string label, std::string symbol) {
  auto& s = spot_symbols();
  std::unique_lock lk(s.mutex);
  s.by_label.insert_or_assign(std::move(label), std::move(symbol));
}

std::vector<std::string> perp_market_symbols() {
  std::vector<std::string> out;
  {
    auto& r = registry();
    std::shared_lock lk(r.mutex);
    for (const auto& [key, e] : r.markets)
      if (!is_spot_key(key)) out.push_back(key);
  }
  // A hash map has no dependable order, so sorting keeps the result the same from call to call. It
  // runs on copies, after the lock is released.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> top_perp_markets_by_volume(std::size_t n) {
  std::vector<std::pair<double, std::string>> found;
  {
    auto& r = registry();
    std::shared_lock lk(r.mutex);
    for (const auto& [key, e] : r.markets)
      if (!is_spot_key(key) && e.day_volume && std::isfinite(*e.day_volume) && *e.day_volume > 0)
        found.emplace_back(*e.day_volume, key);
  }
  // Volumes here are finite and positive, so plain comparison is a strict weak order.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    // Equal volumes are ordered by name, which keeps the cut at n stable. Asking for more markets
    // than were found returns them all.
    if (a.first != b.first) return a.first > b.first;
    return a.second < b.second;
  });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < found.size() && i < n; ++i) out.push_back(std::move(found[i].second));
  return out;
}

// `fn` runs with the shared lock held, so it must not call back into functions that lock the
// registry: std::shared_mutex may not be locked again by a thread that already holds it.
void for_each_perp_alias(const std::function<void(const std::string&, const std::string&)>& fn) {
  auto& r = registry();
  std::shared_lock lk(r.mutex);
  for (const auto& [key, e] : r.markets)
    if (!is_spot_key(key)) fn(key, e.display);
}

}  // namespace quillmarch::market_data
