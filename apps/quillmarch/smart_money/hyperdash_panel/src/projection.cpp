// The projection of a curated snapshot, tuned. A refresh projects thousands of records on the
// way to the screen and the panel's budget for it is a few milliseconds, which the plain way
// (projection_plain.cpp: coins and assets as strings, sorted and merged as objects) misses.
// Here the records are read once, in place, and each trader's coins are kept as small numbered
// entries: duplicates, merges and orders work on numbers and precomputed one-word sort keys,
// figures are plain doubles until the preview is built (optionals copied piecewise stalled the
// loops on store forwarding), and the display strings are built once, in their final order,
// from interned names. The result equals the plain way's (tests hold it to that).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>

#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/hyperdash_preview.hpp>

#include "projection_common.hpp"

namespace quillmarch::smart_money::hyperdash_panel {

namespace {

using namespace projection;
using schema::HyperdashCuratedRecord;

// Descending by the total order of doubles, absent last, as one unsigned word sorted ascending.
// One word rather than a flag and a key: sort keys are built and copied by the thousand, and
// the pair's partial stores stalled their loops on store forwarding. A present figure is never
// NaN, so its word never reaches the absent one.
struct DescKey {
  static constexpr std::uint64_t kAbsent = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t word = kAbsent;
  static DescKey of(double figure) {
    if (std::isnan(figure)) return {};
    constexpr auto kTop = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return {kTop - static_cast<std::uint64_t>(total_order_key(figure))};
  }
  static DescKey of(const std::optional<double>& v) { return v ? of(*v) : DescKey{}; }
  // -1: a first, 1: b first, 0: equal.
  friend int compare(const DescKey& a, const DescKey& b) { return a.word < b.word ? -1 : a.word > b.word ? 1 : 0; }
};

// A figure as a trader's coin carries it here: NaN when absent (a figure that is not finite is
// absent in the preview anyway). Plain doubles, because the optionals' piecewise copies stalled
// the record loop on store forwarding (a tenth of its samples per copy).
double figure_of(const std::optional<double>& v) {
  return v && std::isfinite(*v) ? *v : std::numeric_limits<double>::quiet_NaN();
}
std::optional<double> optional_figure(double figure) {
  return std::isnan(figure) ? std::nullopt : std::optional<double>(figure);
}

// One coin of a trader: its number, the number of its label (kCoinLabel: the coin itself)
// and its figures, as the last record of that coin gave them.
struct Asset {
  std::uint32_t coin = 0;
  std::uint32_t label = 0;
  double pnl = 0, volume = 0;
};
constexpr std::uint32_t kCoinLabel = std::numeric_limits<std::uint32_t>::max();

// ASCII capitals to lower case in place, eight bytes at a time (wallets are read once per
// record, and this is the record loop's largest cost done byte by byte).
void ascii_lower_in_place(std::string& s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    const std::uint64_t low7 = w & (0x7f * kOnes);
    const std::uint64_t at_least_a = low7 + (0x80 - 'A') * kOnes;   // top bit: byte >= 'A'
    const std::uint64_t above_z = low7 + (0x80 - 'Z' - 1) * kOnes;  // top bit: byte > 'Z'
    const std::uint64_t capitals = at_least_a & ~above_z & ~w & (0x80 * kOnes);
    if (capitals) {
      w |= capitals >> 2;  // 0x20 in each capital's byte
      std::memcpy(p + i, &w, 8);
    }
  }
  for (; i < n; ++i)
    if (p[i] >= 'A' && p[i] <= 'Z') p[i] = static_cast<char>(p[i] - 'A' + 'a');
}

// Coin numbers by name: an open-addressed table with a short byte hash. Every asset record
// looks its coin up, and the general map's hash and prime-modulo bucket cost more than the
// rest of the record's handling; a snapshot has a few hundred coins.
class CoinTable {
 public:
  // The coin's number, and whether it was new (then it is numbered `next`).
  std::pair<std::uint32_t, bool> find_or_add(std::string_view name, std::uint32_t next) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    std::size_t i = hash(name) & (slots_.size() - 1);
    while (slots_[i].number != kEmpty) {
      if (slots_[i].name == name) return {slots_[i].number, false};
      i = (i + 1) & (slots_.size() - 1);
    }
    slots_[i] = {name, next};
    ++used_;
    return {next, true};
  }

 private:
  static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
  struct Slot {
    std::string_view name;
    std::uint32_t number = kEmpty;
  };
  static std::uint64_t hash(std::string_view s) {  // FNV-1a
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
    return h ^ (h >> 29);
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(64, old.size() * 2), Slot{});
    for (const Slot& e : old) {
      if (e.number == kEmpty) continue;
      std::size_t i = hash(e.name) & (slots_.size() - 1);
      while (slots_[i].number != kEmpty) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = e;
    }
  }
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

struct Builder {
  std::optional<std::uint64_t> rank;
  std::uint32_t summary = kNone;  // the record of the last trader summary
  std::string_view display_name;  // the trimmed name in force, in its record
  bool has_display_name = false;
  bool verified = false;
  std::uint32_t wallet = 0;      // wallet number
  std::string_view wallet_text;  // the lower-cased wallet, in the record that first named it
  std::vector<Asset> assets;     // one per coin, in first-seen order
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
};

struct Group {
  std::string id;
  std::string label;
  std::vector<Builder> traders;
  std::unordered_map<std::uint32_t, std::uint32_t> by_wallet;
  std::uint64_t next_rank = 1;
};

class Projector {
 public:
  explicit Projector(HyperdashCuratedSnapshot& snapshot) : records_(snapshot.records) {}

  std::vector<Group> read(const std::vector<schema::HyperdashQueryScope>& scopes);
  void order_coins();
  // The trader of a group as shown there; its coin numbers, in display order, in `coins`.
  HyperdashTrader finish(Builder& b, std::vector<std::uint32_t>& coins);
  // Sorts a trader's coins (one per coin number) into display order.
  void sort_assets(std::vector<Asset>& assets);
  HyperdashTraderAsset materialize(const Asset& a);

  std::vector<HyperdashCuratedRecord>& records_;
  std::unordered_map<std::string_view, std::uint32_t> wallet_ids_;
  CoinTable coin_ids_;
  std::vector<std::string_view> coin_names_;  // views into the records, which stay as they are
  std::unordered_map<std::string_view, std::uint32_t> label_ids_;
  std::vector<std::string_view> label_names_;
  std::vector<std::uint32_t> coin_rank_;  // by coin number: place in byte order of the names

  // Scratch space of sort_assets, reused from trader to trader.
  struct Keyed {
    DescKey volume, pnl;
    std::uint32_t rank;
    std::uint32_t at;
  };
  // Volume first, then PnL, each larger first and absent last, then the coin's name.
  struct KeyedLess {
    bool operator()(const Keyed& a, const Keyed& b) const {
      if (int c = compare(a.volume, b.volume)) return c < 0;
      if (int c = compare(a.pnl, b.pnl)) return c < 0;
      return a.rank < b.rank;
    }
  };
  std::vector<Keyed> keys_;
  std::vector<Asset> sorted_;
};

std::vector<Group> Projector::read(const std::vector<schema::HyperdashQueryScope>& scopes) {
  std::unordered_map<std::string_view, std::uint32_t> scope_group;
  std::unordered_map<std::string_view, std::uint32_t> group_index;
  std::vector<Group> groups;
  for (const auto& scope : scopes) {
    auto [known, fresh] = group_index.try_emplace(scope.group_id, static_cast<std::uint32_t>(groups.size()));
    scope_group[scope.scope_id] = known->second;  // a repeated scope id takes the later group
    if (!fresh) continue;
    groups.push_back(Group{scope.group_id, group_label(scope), {}, {}, 1});
  }

  wallet_ids_.reserve(records_.size());
  // A trader's records mostly follow one another: the previous record's scope and trader are
  // tried before the tables.
  std::string_view last_scope;
  std::uint32_t last_group = Builder::kNone;
  std::string_view last_wallet;
  std::uint32_t last_slot = Builder::kNone;
  // Records are large and their texts live elsewhere: a record's fields are fetched eight
  // records ahead (the summary's presence flag sits at its end, a line of its own), and the
  // texts its scope and wallet point to four ahead, once those pointers have arrived.
  constexpr std::size_t kAhead = 8;
  constexpr std::size_t kTextsAhead = 4;
  for (std::uint32_t index = 0; index < records_.size(); ++index) {
    if (index + kAhead < records_.size()) {
      const HyperdashCuratedRecord& next = records_[index + kAhead];
      __builtin_prefetch(&next.scope_id);
      __builtin_prefetch(&next.wallet);
      __builtin_prefetch(&next.display_name);
      __builtin_prefetch(&next.market);
      __builtin_prefetch(&next.top_asset_summary);
      __builtin_prefetch(&next.trader_summary);
      __builtin_prefetch(reinterpret_cast<const char*>(&next.trader_summary + 1) - 1);
    }
    if (index + kTextsAhead < records_.size()) {
      const HyperdashCuratedRecord& next = records_[index + kTextsAhead];
      __builtin_prefetch(next.scope_id.data());
      __builtin_prefetch(next.wallet.data());
    }
    HyperdashCuratedRecord& record = records_[index];
    if (last_group == Builder::kNone || record.scope_id != last_scope) {
      auto scope = scope_group.find(record.scope_id);
      if (scope == scope_group.end()) continue;
      if (scope->second != last_group) last_slot = Builder::kNone;
      last_scope = scope->first;
      last_group = scope->second;
    }
    Group& group = groups[last_group];
    ascii_lower_in_place(record.wallet);
    if (last_slot == Builder::kNone || record.wallet != last_wallet) {
      const auto known = wallet_ids_.try_emplace(record.wallet, static_cast<std::uint32_t>(wallet_ids_.size())).first;
      auto [slot, fresh] = group.by_wallet.try_emplace(known->second, static_cast<std::uint32_t>(group.traders.size()));
      if (fresh) {
        group.traders.emplace_back();
        group.traders.back().wallet = known->second;
        group.traders.back().wallet_text = known->first;
      }
      last_wallet = known->first;
      last_slot = slot->second;
    }
    Builder& b = group.traders[last_slot];
    if (record.display_name) {
      const auto name = unicode_text::trim(*record.display_name);
      if (!name.empty()) {
        b.display_name = name;
        b.has_display_name = true;
      }
    }
    if (record.trader_summary) {
      if (!b.rank) b.rank = group.next_rank++;
      if (!b.has_display_name && record.trader_summary->label) {
        const auto label = unicode_text::trim(*record.trader_summary->label);
        if (!label.empty()) {
          b.display_name = label;
          b.has_display_name = true;
        }
      }
      b.verified = record.trader_summary->verified.value_or(false);
      b.summary = index;
    }
    if (record.market && record.top_asset_summary) {
      const std::string& coin = record.market->raw_coin;
      const auto [coin_number, new_coin] = coin_ids_.find_or_add(coin, static_cast<std::uint32_t>(coin_names_.size()));
      if (new_coin) coin_names_.push_back(coin);
      std::uint32_t label = kCoinLabel;
      if (const auto& symbol = record.market->display_symbol) {
        auto [known, new_label] = label_ids_.try_emplace(*symbol, static_cast<std::uint32_t>(label_names_.size()));
        if (new_label) label_names_.push_back(*symbol);
        label = known->second;
      }
      Asset asset{coin_number, label, figure_of(record.top_asset_summary->reported_pnl),
                  figure_of(record.top_asset_summary->reported_volume)};
      auto same = std::ranges::find(b.assets, asset.coin, &Asset::coin);
      if (same != b.assets.end()) {
        *same = asset;
      } else {
        if (b.assets.empty()) b.assets.reserve(16);
        b.assets.push_back(asset);
      }
    }
  }
  return groups;
}

void Projector::order_coins() {
  std::vector<std::uint32_t> by_name(coin_names_.size());
  for (std::uint32_t i = 0; i < by_name.size(); ++i) by_name[i] = i;
  std::ranges::sort(by_name, [&](std::uint32_t a, std::uint32_t b) { return coin_names_[a] < coin_names_[b]; });
  coin_rank_.assign(coin_names_.size(), 0);
  for (std::uint32_t r = 0; r < by_name.size(); ++r) coin_rank_[by_name[r]] = r;
}

void Projector::sort_assets(std::vector<Asset>& assets) {
  keys_.clear();
  for (std::uint32_t i = 0; i < assets.size(); ++i)
    keys_.push_back({DescKey::of(assets[i].volume), DescKey::of(assets[i].pnl), coin_rank_[assets[i].coin], i});
  std::ranges::sort(keys_, KeyedLess{});
  sorted_.clear();
  for (const auto& k : keys_) sorted_.push_back(assets[k.at]);
  assets.swap(sorted_);
}

// From the interned names: the records themselves are not read again.
HyperdashTraderAsset Projector::materialize(const Asset& a) {
  HyperdashTraderAsset out;
  out.reported_pnl = optional_figure(a.pnl);
  out.reported_volume = optional_figure(a.volume);
  out.coin = std::string(coin_names_[a.coin]);
  out.label = std::string(a.label == kCoinLabel ? coin_names_[a.coin] : label_names_[a.label]);
  return out;
}

HyperdashTrader Projector::finish(Builder& b, std::vector<std::uint32_t>& coins) {
  HyperdashTrader t;
  t.rank = b.rank;
  if (b.summary != Builder::kNone) {
    const schema::HyperdashTraderSummary& s = *records_[b.summary].trader_summary;
    t.reported_pnl = finite(s.reported_pnl);
    t.reported_perps_equity = finite(s.reported_perps_equity);
    t.reported_win_rate_percent = finite(s.reported_win_rate_percent);
    t.reported_copy_score = finite(s.reported_copy_score);
    t.total_trades = s.total_trades;
    t.style_tag = s.style_tag;
  }
  t.wallet = std::string(b.wallet_text);
  t.display_name = b.has_display_name ? std::string(b.display_name) : short_addr(t.wallet);
  sort_assets(b.assets);
  t.assets.reserve(b.assets.size());
  coins.clear();
  for (const auto& a : b.assets) {
    t.assets.push_back(materialize(a));
    coins.push_back(a.coin);
  }
  t.verified = b.verified;
  return t;
}

}  // namespace

HyperdashPreview project_snapshot(std::string catalog_snapshot_id, HyperdashCuratedSnapshot snapshot) {
  Projector p(snapshot);
  std::vector<Group> groups = p.read(snapshot.scopes);
  p.order_coins();
  const std::size_t coin_count = p.coin_names_.size();

  HyperdashPreview out;
  out.traders.reserve(p.wallet_ids_.size());
  std::vector<std::uint32_t> first_at(p.wallet_ids_.size(), Builder::kNone);
  // Per entry of out.traders: its coins by number (display order), and a mark per coin number
  // for the merges that add to it.
  std::vector<std::vector<std::uint32_t>> trader_coins;
  trader_coins.reserve(p.wallet_ids_.size());
  std::vector<std::uint32_t> mark(coin_count, Builder::kNone);
  std::vector<std::uint32_t> merged;  // entries of out.traders that took coins of later occurrences
  std::vector<std::uint32_t> coins;
  for (auto& g : groups) {
    HyperdashGroup group;
    group.id = std::move(g.id);
    group.label = std::move(g.label);
    std::vector<std::uint32_t> order(g.traders.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::sort(order, [&](std::uint32_t x, std::uint32_t y) {  // wallets are unique in a group
      const Builder& a = g.traders[x];
      const Builder& b = g.traders[y];
      if (a.rank && b.rank && *a.rank != *b.rank) return *a.rank < *b.rank;
      if (a.rank.has_value() != b.rank.has_value()) return a.rank.has_value();
      return a.wallet_text < b.wallet_text;
    });
    group.traders.reserve(order.size());
    for (std::uint32_t i : order) {
      Builder& b = g.traders[i];
      HyperdashTrader trader = p.finish(b, coins);
      const std::uint32_t wallet = b.wallet;
      if (first_at[wallet] == Builder::kNone) {
        first_at[wallet] = static_cast<std::uint32_t>(out.traders.size());
        out.traders.push_back(trader);
        trader_coins.push_back(coins);
      } else {
        const std::uint32_t at = first_at[wallet];
        HyperdashTrader& first = out.traders[at];
        if (first.display_name.starts_with("0x") && !trader.display_name.starts_with("0x"))
          first.display_name = trader.display_name;
        first.verified = first.verified || trader.verified;
        if (!first.reported_pnl) first.reported_pnl = trader.reported_pnl;
        if (!first.reported_perps_equity) first.reported_perps_equity = trader.reported_perps_equity;
        if (!first.reported_win_rate_percent) first.reported_win_rate_percent = trader.reported_win_rate_percent;
        if (!first.reported_copy_score) first.reported_copy_score = trader.reported_copy_score;
        if (!first.total_trades) first.total_trades = trader.total_trades;
        if (!first.style_tag) first.style_tag = trader.style_tag;
        std::vector<std::uint32_t>& have = trader_coins[at];
        for (std::uint32_t c : have) mark[c] = at;
        for (std::size_t k = 0; k < coins.size(); ++k) {
          if (mark[coins[k]] == at) continue;
          first.assets.push_back(trader.assets[k]);
          have.push_back(coins[k]);
        }
        merged.push_back(at);
      }
      group.traders.push_back(std::move(trader));
    }
    out.groups.push_back(std::move(group));
  }

  // A merged trader's coins are put in display order once all occurrences are in; the order
  // is total, so this is the list sorting after every merge would give.
  std::ranges::sort(merged);
  merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
  for (std::uint32_t at : merged) {
    HyperdashTrader& t = out.traders[at];
    std::vector<std::uint32_t>& have = trader_coins[at];
    // Sorted on keys taken once per coin (a merged trader lists up to twice the coins).
    std::vector<Projector::Keyed>& keys = p.keys_;
    keys.clear();
    for (std::uint32_t i = 0; i < t.assets.size(); ++i)
      keys.push_back(
          {DescKey::of(t.assets[i].reported_volume), DescKey::of(t.assets[i].reported_pnl), p.coin_rank_[have[i]], i});
    std::ranges::sort(keys, Projector::KeyedLess{});
    std::vector<HyperdashTraderAsset> assets;
    std::vector<std::uint32_t> numbers;
    assets.reserve(keys.size());
    numbers.reserve(keys.size());
    for (const auto& k : keys) {
      assets.push_back(std::move(t.assets[k.at]));
      numbers.push_back(have[k.at]);
    }
    t.assets = std::move(assets);
    have = std::move(numbers);
  }

  // Every wallet is once in `traders` and lists each coin once, so counting traders per coin
  // counts distinct wallets. The label is the one of the last trader listing the coin.
  struct Aggregate {
    const std::string* label = nullptr;
    std::uint64_t wallets = 0;
    double pnl_sum = 0, volume_sum = 0;
    std::uint64_t pnl_count = 0, volume_count = 0;
  };
  std::vector<Aggregate> by_coin(coin_count);
  std::vector<std::uint32_t> seen;  // coin numbers in first-seen order
  seen.reserve(coin_count);
  for (std::size_t at = 0; at < out.traders.size(); ++at) {
    const auto& assets = out.traders[at].assets;
    for (std::size_t k = 0; k < assets.size(); ++k) {
      const std::uint32_t c = trader_coins[at][k];
      Aggregate& a = by_coin[c];
      if (a.wallets++ == 0) seen.push_back(c);
      a.label = &assets[k].label;
      if (assets[k].reported_pnl) {
        a.pnl_sum += *assets[k].reported_pnl;
        ++a.pnl_count;
      }
      if (assets[k].reported_volume) {
        a.volume_sum += *assets[k].reported_volume;
        ++a.volume_count;
      }
    }
  }
  out.assets.reserve(seen.size());
  for (std::uint32_t c : seen) {
    const Aggregate& b = by_coin[c];
    HyperdashAssetAggregate a;
    if (b.pnl_count) a.reported_pnl = b.pnl_sum;
    if (b.volume_count) a.reported_volume = b.volume_sum;
    a.coin = std::string(p.coin_names_[c]);
    a.label = *b.label;
    a.trader_count = b.wallets;
    out.assets.push_back(std::move(a));
  }
  std::ranges::sort(out.assets, aggregate_less);

  out.catalog_snapshot_id = std::move(catalog_snapshot_id);
  out.source_snapshot_id = std::move(snapshot.source_snapshot_id);
  out.source_url = std::move(snapshot.source_url);
  out.captured_at_ms = snapshot.captured_at_ms;
  out.completeness = snapshot.completeness;
  out.source_kind = snapshot.source_kind;
  out.record_count = snapshot.records.size();
  out.wallet_count = p.wallet_ids_.size();
  out.coin_count = coin_count;
  return out;
}

}  // namespace quillmarch::smart_money::hyperdash_panel
