// Wallet and market records with their identities, wallet-market profiles and the two
// profile indexes.
#include <algorithm>
#include <bit>
#include <limits>
#include <map>

#include <quillmarch/smart_money_search/catalog/fingerprint.hpp>
#include <quillmarch/smart_money_search/catalog/schema.hpp>
#include <quillmarch/smart_money_search/config.hpp>
#include <quillmarch/smart_money_search/model.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money_search::catalog::schema {

// ---- records -------------------------------------------------------------------------------

JSON_IO_DEFINE_STRICT_OBJECT_RECORD_IO(WalletRecord, "WalletRecord",
                                       JSON_IO_IO_FIELD(WalletRecord, wallet_id, Required),
                                       JSON_IO_IO_FIELD(WalletRecord, address, Required),
                                       JSON_IO_IO_FIELD(WalletRecord, display_name, Optional),
                                       JSON_IO_IO_FIELD(WalletRecord, first_observed_at_ms, Optional),
                                       JSON_IO_IO_FIELD(WalletRecord, last_observed_at_ms, Optional),
                                       JSON_IO_IO_FIELD(WalletRecord, source_refs, Required))

JSON_IO_DEFINE_STRICT_OBJECT_RECORD_IO(
    MarketRecord, "MarketRecord", JSON_IO_IO_FIELD(MarketRecord, market_id, Required),
    JSON_IO_IO_FIELD(MarketRecord, network, Required), JSON_IO_IO_FIELD(MarketRecord, venue, Required),
    JSON_IO_IO_FIELD(MarketRecord, market_kind, Required), JSON_IO_IO_FIELD(MarketRecord, dex, Required),
    JSON_IO_IO_FIELD(MarketRecord, raw_coin, Required), JSON_IO_IO_FIELD(MarketRecord, display_symbol, Required))

JSON_IO_DEFINE_STRICT_OBJECT_RECORD_IO(WalletIndexEntry, "WalletIndexEntry",
                                       JSON_IO_IO_FIELD(WalletIndexEntry, wallet_id, Required),
                                       JSON_IO_IO_FIELD(WalletIndexEntry, profile_start_ordinal, Required),
                                       JSON_IO_IO_FIELD(WalletIndexEntry, profile_count, Required))

JSON_IO_DEFINE_STRICT_OBJECT_RECORD_IO(MarketWindowIndex, "MarketWindowIndex",
                                       JSON_IO_IO_FIELD(MarketWindowIndex, window_code, Required),
                                       JSON_IO_IO_FIELD(MarketWindowIndex, profile_ordinals, Required))

JSON_IO_DEFINE_STRICT_OBJECT_RECORD_IO(MarketIndexEntry, "MarketIndexEntry",
                                       JSON_IO_IO_FIELD(MarketIndexEntry, market_id, Required),
                                       JSON_IO_IO_FIELD(MarketIndexEntry, windows, Required))

JSON_IO_DEFINE_STRICT_OBJECT_RECORD_IO(ProfileCoverage, "ProfileCoverage",
                                       JSON_IO_IO_FIELD(ProfileCoverage, status, Required),
                                       JSON_IO_IO_FIELD(ProfileCoverage, requested_from_ms, Optional),
                                       JSON_IO_IO_FIELD(ProfileCoverage, requested_through_ms, Optional),
                                       JSON_IO_IO_FIELD(ProfileCoverage, observed_from_ms, Optional),
                                       JSON_IO_IO_FIELD(ProfileCoverage, observed_through_ms, Optional),
                                       JSON_IO_IO_FIELD(ProfileCoverage, known_gap_count, Required))

JSON_IO_DEFINE_STRICT_OBJECT_RECORD_IO(WalletMarketWindowSummary, "WalletMarketWindowSummary",
                                       JSON_IO_IO_FIELD(WalletMarketWindowSummary, window_code, Required),
                                       JSON_IO_IO_FIELD(WalletMarketWindowSummary, sample_from_ms, Optional),
                                       JSON_IO_IO_FIELD(WalletMarketWindowSummary, sample_through_ms, Optional),
                                       JSON_IO_IO_FIELD(WalletMarketWindowSummary, metric_origin, Required),
                                       JSON_IO_IO_FIELD(WalletMarketWindowSummary, realized_pnl, Optional),
                                       JSON_IO_IO_FIELD(WalletMarketWindowSummary, fee, Optional),
                                       JSON_IO_IO_FIELD(WalletMarketWindowSummary, net_pnl, Optional),
                                       JSON_IO_IO_FIELD(WalletMarketWindowSummary, gross_profit, Optional),
                                       JSON_IO_IO_FIELD(WalletMarketWindowSummary, gross_loss, Optional),
                                       JSON_IO_IO_FIELD(WalletMarketWindowSummary, profit_factor, Optional),
                                       JSON_IO_IO_FIELD(WalletMarketWindowSummary, closed_rounds, Optional),
                                       JSON_IO_IO_FIELD(WalletMarketWindowSummary, wins, Optional),
                                       JSON_IO_IO_FIELD(WalletMarketWindowSummary, losses, Optional),
                                       JSON_IO_IO_FIELD(WalletMarketWindowSummary, win_rate, Optional),
                                       JSON_IO_IO_FIELD(WalletMarketWindowSummary, wilson_lower_bound, Optional),
                                       JSON_IO_IO_FIELD(WalletMarketWindowSummary, max_drawdown, Optional),
                                       JSON_IO_IO_FIELD(WalletMarketWindowSummary, volume, Optional),
                                       JSON_IO_IO_FIELD(WalletMarketWindowSummary, active_days, Optional),
                                       JSON_IO_IO_FIELD(WalletMarketWindowSummary, median_holding_ms, Optional),
                                       JSON_IO_IO_FIELD(WalletMarketWindowSummary, last_active_at_ms, Optional),
                                       JSON_IO_IO_FIELD(WalletMarketWindowSummary, return_on_capital, Optional))

JSON_IO_DEFINE_STRICT_OBJECT_RECORD_IO(WalletMarketProfile, "WalletMarketProfile",
                                       JSON_IO_IO_FIELD(WalletMarketProfile, ordinal, Required),
                                       JSON_IO_IO_FIELD(WalletMarketProfile, edge_id, Required),
                                       JSON_IO_IO_FIELD(WalletMarketProfile, wallet_id, Required),
                                       JSON_IO_IO_FIELD(WalletMarketProfile, market_id, Required),
                                       JSON_IO_IO_FIELD(WalletMarketProfile, display_name, Optional),
                                       JSON_IO_IO_FIELD(WalletMarketProfile, first_observed_at_ms, Optional),
                                       JSON_IO_IO_FIELD(WalletMarketProfile, last_observed_at_ms, Optional),
                                       JSON_IO_IO_FIELD(WalletMarketProfile, source_refs, Required),
                                       JSON_IO_IO_FIELD(WalletMarketProfile, analysis_run_ids, Required),
                                       JSON_IO_IO_FIELD(WalletMarketProfile, coverage, Required),
                                       JSON_IO_IO_FIELD(WalletMarketProfile, windows, Required))

// ---- identities ----------------------------------------------------------------------------

Result<std::string> normalize_wallet(std::string_view address) {
  // Trimming and lowering come before the check, so spellings that differ only in case or outer
  // spaces give one wallet id. The error quotes the address as it was given.
  std::string lowered = unicode_text::ascii_lower(unicode_text::trim(address));
  if (!config::is_valid_address(lowered)) return fail("无效钱包地址: " + std::string(address));
  return lowered;
}

namespace {

bool is_market_part(std::string_view s) {
  // The limit counts bytes. An empty text would pass this function, so canonical_market_identity
  // refuses empty parts before calling it.
  if (s.size() > 64) return false;
  // The colon is not in the accepted set, which keeps it free to separate the parts of a market
  // id.
  return std::ranges::all_of(s, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

}  // namespace

Result<MarketIdentity> canonical_market_identity(std::string_view key) {
  // The views below all point into the caller's key; the identity gets its own copies at the end.
  const std::string_view trimmed = unicode_text::trim(key);
  if (trimmed.empty() || unicode_text::has_control(trimmed)) return fail("市场键为空或含控制字符");
  // A key without a colon belongs to the main market. "BTC" gives dex "main", raw_coin "BTC" and
  // market_id "hyperliquid:mainnet:perp:main:BTC".
  std::string_view dex = "main";
  std::string_view coin = trimmed;
  // A key with a colon names its dex first: "abc:XYZ" gives dex "abc", keeps "abc:XYZ" as
  // raw_coin, and has the market_id "hyperliquid:mainnet:perp:abc:XYZ". A second colon, or nothing
  // on one side of the first, is refused.
  if (const auto colon = trimmed.find(':'); colon != std::string_view::npos) {
    dex = trimmed.substr(0, colon);
    coin = trimmed.substr(colon + 1);
    if (dex.empty() || coin.empty() || coin.find(':') != std::string_view::npos)
      return fail("市场键命名空间无效: " + std::string(trimmed));
    // "main:BTC" would lead to the same market_id as plain "BTC". Refusing it leaves one accepted
    // spelling per market, apart from outer spaces.
    if (dex == "main") return fail("主市场必须使用裸市场键，拒绝歧义别名: " + std::string(trimmed));
  }
  if (!is_market_part(dex) || !is_market_part(coin)) return fail("市场键包含不支持的字符: " + std::string(trimmed));
  MarketIdentity id;
  id.dex = std::string(dex);
  // The raw_coin is itself a valid key that leads back to this same identity. check_markets
  // depends on that when it recomputes the identity from a stored raw_coin.
  id.raw_coin = dex == "main" ? std::string(coin) : std::string(dex) + ":" + std::string(coin);
  id.market_id = "hyperliquid:mainnet:perp:" + std::string(dex) + ":" + std::string(coin);
  return id;
}

Result<MarketRecord> market_record(std::string_view key, std::optional<std::string_view> display_symbol) {
  auto id = canonical_market_identity(key);
  if (!id) return std::unexpected(std::move(id.error()));
  // An absent symbol and one made only of spaces both end up empty here and take the fallback
  // below.
  std::string_view offered = display_symbol ? unicode_text::trim(*display_symbol) : std::string_view{};
  if (unicode_text::has_control(offered)) return fail("市场显示名含控制字符");
  std::string symbol(offered);
  // The fallback is the coin without its dex, so "abc:XYZ" is shown as "XYZ" and "BTC" stays
  // "BTC".
  if (symbol.empty()) {
    const auto colon = id->raw_coin.find(':');
    symbol = colon == std::string::npos ? id->raw_coin : id->raw_coin.substr(colon + 1);
  }
  // The strings are moved out of the identity only now, after the fallback symbol has been read
  // from raw_coin. The values are positional, so they must stay in the order in which MarketRecord
  // declares its fields.
  return MarketRecord{std::move(id->market_id), "mainnet",        "hyperliquid", "perpetual", std::move(id->dex),
                      std::move(id->raw_coin),  std::move(symbol)};
}

std::string edge_id(std::string_view wallet_id, std::string_view market_id) {
  // The id depends on nothing but the two ids and their order. validate_profiles recomputes it for
  // each profile, so a change to this formula makes stored edge ids fail there.
  return "edge-" + fingerprint::stable_fingerprint_parts({wallet_id, market_id});
}

// ---- coverage and indexes ------------------------------------------------------------------

ProfileCoverage merge_coverage(std::span<const model::AnalysisSource* const> runs) {
  ProfileCoverage c;
  // Without runs nothing is known about coverage, and first below would have no element to refer
  // to.
  if (runs.empty()) {
    c.status = CompletenessStatus::Unknown;
    return c;
  }
  // A run is complete only when it lists no gaps and its history was not cut short; either one
  // alone makes it partial.
  auto complete = [](const model::AnalysisSource& s) { return s.known_gaps.empty() && !s.history_truncated; };
  // A missing bound in a run is ignored and does not erase one already found. Lower bounds of 100,
  // none and 50 merge to 50.
  auto lower = [](std::optional<std::uint64_t>& a, std::optional<std::uint64_t> b) {
    if (b) a = a ? std::min(*a, *b) : *b;
  };
  // The counterpart for upper bounds keeps the latest one, so the merged range spans from the
  // earliest start to the latest end, even if the runs leave a hole between them.
  auto upper = [](std::optional<std::uint64_t>& a, std::optional<std::uint64_t> b) {
    if (b) a = a ? std::max(*a, *b) : *b;
  };
  // The first run seeds the result, so the loop below only has to widen ranges and add gaps.
  const model::AnalysisSource& first = *runs.front();
  c.requested_from_ms = first.requested_from_ms;
  c.requested_through_ms = first.requested_through_ms;
  c.observed_from_ms = first.observed_from_ms;
  c.observed_through_ms = first.observed_through_ms;
  c.known_gap_count = first.known_gaps.size();
  c.status = complete(first) ? CompletenessStatus::Complete : CompletenessStatus::Partial;
  for (const model::AnalysisSource* run : runs.subspan(1)) {
    lower(c.requested_from_ms, run->requested_from_ms);
    upper(c.requested_through_ms, run->requested_through_ms);
    lower(c.observed_from_ms, run->observed_from_ms);
    upper(c.observed_through_ms, run->observed_through_ms);
    const std::uint64_t gaps = run->known_gaps.size();
    // The sum stops at the largest value instead of wrapping. The room left is compared before
    // adding, as the wrapped sum could look like a small count.
    c.known_gap_count = gaps > std::numeric_limits<std::uint64_t>::max() - c.known_gap_count
                            ? std::numeric_limits<std::uint64_t>::max()
                            : c.known_gap_count + gaps;
    // The status can only fall in this loop: one incomplete run makes the merged coverage partial,
    // and later complete runs do not restore it.
    if (!complete(*run) && (c.status == CompletenessStatus::Complete || c.status == CompletenessStatus::Unknown))
      c.status = CompletenessStatus::Partial;
  }
  return c;
}

Result<std::vector<WalletIndexEntry>> by_wallet_index(std::span<const WalletMarketProfile> profiles) {
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  std::vector<WalletIndexEntry> out;
  // Profiles must stand grouped by wallet, which the wallet and market order checked by
  // validate_profiles ensures. Otherwise one wallet would get several entries. Wallets A, A, B
  // give A with start 0 and count 2, and B with start 2 and count 1.
  for (std::size_t i = 0; i < profiles.size();) {
    std::size_t j = i + 1;
    while (j < profiles.size() && profiles[j].wallet_id == profiles[i].wallet_id) ++j;
    // Start and length are checked before they are narrowed to 32 bits, since the casts below
    // would silently drop the high bits.
    if (i > kMax) return fail("wallet index 起点超过 u32");
    if (j - i > kMax) return fail("wallet index 长度超过 u32");
    out.push_back({profiles[i].wallet_id, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j - i)});
    i = j;
  }
  return out;
}

namespace {

// A key that orders doubles by the IEEE total order (-NaN < -inf < ... < -0 < 0 < ... < NaN).
std::int64_t total_order_key(double v) {
  // For a negative value the shift yields all ones, and the second shift clears the top bit, so
  // the XOR flips every bit but the sign. That reverses the order among negatives, whose raw bits
  // grow with magnitude, and puts -2.0 below -1.0. For other values the mask is 0 and the bits
  // stay as they are.
  auto b = std::bit_cast<std::int64_t>(v);
  return b ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(b >> 63) >> 1);
}

}  // namespace

std::vector<MarketIndexEntry> by_market_index(std::span<const WalletMarketProfile> profiles) {
  struct Item {
    // Taken from the profile's own ordinal field and not from its position in the span, so
    // ordinals have to be set before this index is built.
    std::uint32_t ordinal;
    std::optional<double> net_pnl;
    // Points at the wallet id inside the profile, to break ties without copying it.
    const std::string* wallet;
  };
  // The keys are views into the profiles, which must stay unchanged while the groups exist. The
  // ordered maps also fix the output order: markets ascending by id, then window codes ascending
  // within each market.
  std::map<std::string_view, std::map<std::string_view, std::vector<Item>>> groups;
  for (const auto& p : profiles)
    for (const auto& w : p.windows) groups[p.market_id][w.window_code].push_back({p.ordinal, w.net_pnl, &p.wallet_id});
  std::vector<MarketIndexEntry> out;
  out.reserve(groups.size());
  for (auto& [market, windows] : groups) {
    MarketIndexEntry e;
    e.market_id = std::string(market);
    for (auto& [code, items] : windows) {
      std::ranges::stable_sort(items, [](const Item& a, const Item& b) {
        // Profiles without a net result go after the ones that have one, however negative those
        // are.
        if (a.net_pnl.has_value() != b.net_pnl.has_value()) return a.net_pnl.has_value();
        if (a.net_pnl) {
          // Comparing integer keys keeps the order well defined even for NaN, with which a plain
          // floating comparison would break the ordering rules the sort relies on.
          const auto ka = total_order_key(*a.net_pnl);
          const auto kb = total_order_key(*b.net_pnl);
          // Larger results come first: net results 5, none, -2 and 9 are listed as 9, 5, -2, none.
          if (ka != kb) return ka > kb;
        }
        // Equal or absent results are ordered by wallet id. If that ties too, the stable sort
        // keeps the order of the profiles, so the same input gives the same index and validation
        // can compare it exactly.
        return *a.wallet < *b.wallet;
      });
      MarketWindowIndex wi;
      // The code is copied into an owned string here, because the map key is only a view into a
      // profile.
      wi.window_code = std::string(code);
      wi.profile_ordinals.reserve(items.size());
      // Only the ordinals are kept, so the ranking by net result survives solely as their
      // sequence.
      for (const auto& it : items) wi.profile_ordinals.push_back(it.ordinal);
      e.windows.push_back(std::move(wi));
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace quillmarch::smart_money_search::catalog::schema
