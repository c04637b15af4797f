/*
 * Reads the cached ranking, judges it again by the current filters, and orders candidates for the
 * table. load_cached_report parses the file and passes it to validate_cached_report, which refuses
 * the whole report on one bad entry and otherwise recomputes verdicts, scores and the qualified
 * count. compare_candidate turns a sort key into a comparable value for each side and puts missing
 * values last. The functions keep no state between calls.
 */
#include <quillmarch/smart_money/discovery_cache.hpp>

#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <system_error>

#include <file_io/read.hpp>
#include <json_io/read.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/smart_money_search/analysis.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::discovery {

namespace fs = std::filesystem;
namespace analysis = smart_money_search::analysis;

// The one set of thresholds for both new searches and cached reports. The holding time (600000 ms,
// ten minutes), the short-round share (0.2) and the Wilson bound (0.4) appear again in
// discovery_format.cpp, so change them together or the colours and badges will disagree with the
// verdicts.
smart_money_search::config::SearchFilters discovery_search_filters() {
  smart_money_search::config::SearchFilters f;
  f.min_account_value = 50000.0;
  f.min_month_pnl = 5000.0;
  f.min_month_roi = 0.01;
  f.require_positive_all_time = true;
  f.min_closed_rounds = 20;
  f.min_active_days = 14;
  f.min_win_rate = 0.55;
  f.min_wilson_lower_bound = 0.4;
  f.min_profit_factor = 1.25;
  f.min_net_pnl = 1000.0;
  f.max_drawdown_to_net_profit = 1.0;
  f.min_median_holding_duration_ms = 600000;
  f.max_rounds_le_1m_ratio = 0.2;
  f.reject_truncated_history = true;
  return f;
}

// A ranking report of a few thousand addresses with their metrics: a few MiB.
constexpr std::size_t kRankingCacheMaxBytes = 64u << 20;

fs::path ranking_cache_path() { return config::config_dir() / "smart_money" / "smart_money_rankings.json"; }

// An empty optional means there is no ranking yet; an error inside it means a file exists but
// cannot be used. The panel shows these differently.
std::optional<std::expected<RankingReport, std::string>> load_cached_report(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::status(path, ec);
  // Any error while checking the path also counts as no ranking.
  if (ec || st.type() == fs::file_type::not_found) return std::nullopt;
  // A FIFO or device left in the file's place can neither hang the panel's start nor fill its
  // memory.
  auto bytes = file_io::read_file(path, kRankingCacheMaxBytes);
  if (!bytes) return std::unexpected(bytes.error().message());
  auto report = json_io::from_text<RankingReport>(*bytes);
  if (!report) return std::unexpected(report.error().to_string());
  return validate_cached_report(std::move(*report));
}

// True when each closed round has a holding time. A wallet without rounds is not complete either,
// because its median and ratios would describe nothing.
bool has_complete_holding(const RankedAddress& c) {
  return c.metrics.holding_duration_rounds != 0 && c.metrics.holding_duration_rounds == c.metrics.closed_rounds;
}

namespace {

// A verdict that came from a failed query or archive write says nothing about the wallet:
// re-assessing its (partial) metrics could qualify it on data that was never complete.
bool verdict_from_failure(const RankedAddress& c) {
  for (const auto& reason : c.rejected_reasons) {
    // These texts are matched literally, the first only at the start of a reason. Rewording one
    // where it is written would send such wallets back through the assessment below.
    if (reason.starts_with("成交查询失败:")) return true;
    if (reason.find("成交归档失败") != std::string::npos) return true;
    if (reason.find("完整网络窗口回退也失败") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// Takes the report by value and returns it corrected, with the addresses in their stored order,
// since a wallet's rank is its position.
std::expected<RankingReport, std::string> validate_cached_report(RankingReport report) {
  const auto filters = discovery_search_filters();
  std::set<std::string> seen;
  std::uint64_t qualified = 0;
  for (auto& c : report.addresses) {
    if (!smart_money_search::config::is_valid_address(c.address))
      return std::unexpected("缓存包含非法地址: " + c.address);
    // Compared in lowercase, so two spellings of one address count as a duplicate.
    if (!seen.insert(unicode_text::ascii_lower(c.address)).second)
      return std::unexpected("缓存包含重复地址: " + c.address);
    // One incomplete wallet makes the whole report stale: 40 closed rounds with only 38 holding
    // times is refused. A wallet with no closed rounds passes this check.
    if (c.metrics.closed_rounds != 0 && !has_complete_holding(c))
      return std::unexpected(std::string(kStaleRankingMessage));
    if (verdict_from_failure(c)) {
      // The stored reasons and score stay, so the user still sees what failed.
      c.qualified = false;
    } else {
      auto verdict = analysis::assess(c.metrics, filters);
      c.qualified = verdict.qualified;
      c.rejected_reasons = std::move(verdict.rejected_reasons);
      c.score = verdict.score;
    }
    if (c.qualified) ++qualified;
  }
  // Recounted, because the new verdicts can differ from the stored ones.
  report.qualified_count = qualified;
  return report;
}

namespace {

// A key's value for one side: a double, an unsigned count, or nothing when it cannot be ordered.
struct Value {
  // Counts keep their own integer field: a double cannot hold every value above 2^53 exactly.
  enum class Kind : std::uint8_t { None, Real, Count } kind = Kind::None;
  double real = 0;
  std::uint64_t count = 0;
};

Value real_if_finite(double v) { return std::isfinite(v) ? Value{Value::Kind::Real, v, 0} : Value{}; }
Value count(std::uint64_t v) { return {Value::Kind::Count, 0, v}; }

// Maps a candidate and a key to something that can be ordered. For a given key the kind is either
// None or the same for every candidate, which compare_candidate relies on.
Value value_of(const RankedAddress& c, DiscoverySortKey key) {
  const auto& m = c.metrics;
  using K = DiscoverySortKey;
  switch (key) {
    case K::MonthPnl: return real_if_finite(c.month_pnl);
    case K::MonthRoi: return real_if_finite(c.month_roi);
    case K::WinRate: return real_if_finite(m.win_rate);
    case K::Wilson: return real_if_finite(m.wilson_lower_bound);
    case K::Pf: {
      double v = 0;
      if (m.profit_factor)
        v = *m.profit_factor;
      else if (m.gross_profit > 0 && m.closed_rounds > 0)
        v = std::numeric_limits<double>::infinity();
      else
        return {};
      if (std::isnan(v) || v < 0) return {};
      return {Value::Kind::Real, v, 0};
    }
    case K::ClosedRounds: return count(m.closed_rounds);
    case K::OrderCount: return count(m.order_count);
    case K::ActiveDays: return count(m.active_days);
    // This and the other holding keys have a value only with complete holding data, so rows marked
    // for a new search sort last.
    case K::MedianHoldingDuration: return has_complete_holding(c) ? count(m.median_holding_duration_ms) : Value{};
    case K::RoundsLeOneMinuteRatio: return has_complete_holding(c) ? real_if_finite(m.rounds_le_1m_ratio) : Value{};
    case K::CopyableRoundRatio: return has_complete_holding(c) ? real_if_finite(m.copyable_round_ratio) : Value{};
    case K::CopyabilityScore: return has_complete_holding(c) ? real_if_finite(m.copyability_score) : Value{};
    case K::Score: return real_if_finite(c.score);
    case K::Qualified: return count(c.qualified ? 1 : 0);
  }
  return {};
}

}  // namespace

// "Less" means a goes before b. Missing values are settled before the direction is applied, so
// they stay at the end both ascending and descending.
std::strong_ordering compare_candidate(const RankedAddress& a, const RankedAddress& b, bool descending,
                                       DiscoverySortKey key) {
  const Value va = value_of(a, key);
  const Value vb = value_of(b, key);
  const bool oa = va.kind != Value::Kind::None;
  const bool ob = vb.kind != Value::Kind::None;
  if (!oa && !ob) return std::strong_ordering::equal;
  if (!ob) return std::strong_ordering::less;
  if (!oa) return std::strong_ordering::greater;
  // Comparing doubles directly gives a partial ordering, which does not convert to the strong one
  // returned here; hence the key. Testing va's kind is enough, as both sides come from the same
  // sort key.
  std::strong_ordering out = va.kind == Value::Kind::Real
                                 ? analysis::total_order_key(va.real) <=> analysis::total_order_key(vb.real)
                                 : va.count <=> vb.count;
  // Swaps less and greater and leaves equal alone. For scores 1.5 and 2.0, less becomes greater,
  // so 2.0 comes first.
  if (descending) out = 0 <=> out;
  return out;
}

// Shows the two largest units and drops the rest without rounding: 5,430,000 ms gives 1小时30分 and
// loses 30 seconds. No value gives the "search again" text.
std::string format_holding_duration(std::optional<std::uint64_t> ms) {
  if (!ms) return "待重搜";
  const std::uint64_t v = *ms;
  constexpr std::uint64_t kMinute = 60'000, kHour = 60 * kMinute, kDay = 24 * kHour;
  if (v < kMinute) {
    // Whole seconds show no decimals: 45000 gives 45秒, while 1500 gives 1.5秒.
    if (v % 1000 == 0) return std::to_string(v / 1000) + "秒";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(v) / 1000.0);
    return std::string(buf) + "秒";
  }
  auto two = [](std::uint64_t big, const char* big_unit, std::uint64_t small, const char* small_unit) {
    std::string out = std::to_string(big) + big_unit;
    // A zero second unit is left out, so 600000 gives 10分.
    if (small != 0) out += std::to_string(small) + small_unit;
    return out;
  };
  if (v < kHour) return two(v / kMinute, "分", (v % kMinute) / 1000, "秒");
  if (v < kDay) return two(v / kHour, "小时", (v % kHour) / kMinute, "分");
  return two(v / kDay, "天", (v % kDay) / kHour, "小时");
}

// Unlike the panel's start, a migration needs the file to exist, so a missing ranking is an error
// here. The loaded report itself is discarded.
std::expected<void, std::string> validate_migration_candidate(const fs::path& path) {
  auto loaded = load_cached_report(path);
  if (!loaded) return std::unexpected("迁移排行榜不存在：" + path.string());
  if (!*loaded) return std::unexpected(std::move(loaded->error()));
  return {};
}

}  // namespace quillmarch::smart_money::discovery
