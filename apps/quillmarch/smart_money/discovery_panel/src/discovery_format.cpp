/*
 * Turns the report and the panel's view state into what is drawn: row texts and tones, chips,
 * badges, labels, and the list of visible rows. visible_rows filters and sorts by position in the
 * report, and result_row_view then formats a single candidate with the small text helpers. The
 * functions only read their inputs and keep no state. Values that are missing or not finite mostly
 * become a dash or a "search again" text.
 */
#include <quillmarch/smart_money/discovery_format.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>

#include <quillmarch/smart_money.hpp>
#include <self_tick_lot/format.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::discovery {

namespace {

// Ten minutes. Together with the share below it decides the badge and tones, and it also appears
// in the text of quality_rule_line.
constexpr std::uint64_t kMinHoldingMs = 600'000;
constexpr double kMaxShortShare = 0.2;
constexpr std::string_view kDash = "—";
constexpr std::string_view kRecheck = "待重搜";

// The format must contain exactly one conversion for a double. Output beyond 63 characters is cut.
std::string printf_text(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

struct Civil {
  int year;
  unsigned month, day, hour, minute;
};

// Adds eight hours and then splits the result as if it were UTC, so the machine's time zone has no
// effect. 0 gives 1970-01-01 08:00, and 57,600,000 ms (16:00 UTC) gives 00:00 on the next day.
Civil utc8_civil(std::uint64_t unix_ms) {
  using namespace std::chrono;
  // Whole minutes are all that is shown; an instant past the calendar's range is clamped.
  const auto ms = static_cast<std::int64_t>(std::min<std::uint64_t>(unix_ms, std::uint64_t{1} << 50));
  const sys_time<milliseconds> t{milliseconds{ms + 8 * 3'600'000LL}};
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const auto in_day = duration_cast<minutes>(t - day).count();
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
          static_cast<unsigned>(in_day / 60), static_cast<unsigned>(in_day % 60)};
}

bool complete(const RankedAddress& c) { return has_complete_holding(c); }

}  // namespace

// The sign is taken off first so that it stands before the dollar sign. Amounts under 100 pass 2
// as the first argument of format_grouped, larger ones 0.
std::string format_usd_grouped(double value) {
  if (!std::isfinite(value)) return std::string(kDash);
  const double a = std::fabs(value);
  return (value < 0 ? "-$" : "$") + self_tick_lot::format_grouped(a < 100 ? 2 : 0, a);
}

// Takes a ratio, not a percentage: 0.0123 gives +1.2%.
std::string format_signed_percent(double ratio) {
  if (!std::isfinite(ratio)) return std::string(kDash);
  return printf_text("%+.1f%%", ratio * 100.0);
}

std::string utc8_month_day_time(std::uint64_t unix_ms) {
  const Civil c = utc8_civil(unix_ms);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u-%02u %02u:%02u", c.month, c.day, c.hour, c.minute);
  return buf;
}

std::string utc8_date(std::uint64_t unix_ms) {
  const Civil c = utc8_civil(unix_ms);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", c.year, c.month, c.day);
  return buf;
}

// A name that is blank after trimming falls back to the short address, so a row is never left
// without a label.
std::string candidate_label(const RankedAddress& c) {
  const auto name = unicode_text::trim(c.display_name);
  return name.empty() ? short_addr(c.address) : std::string(name);
}

// For a qualified wallet the text depends on whether its history was truncated; otherwise the
// stored reasons are joined in order.
std::string reasons_text(const RankedAddress& c) {
  if (c.qualified)
    return c.metrics.history_truncated ? "通过筛选阈值 · 存在官方历史/分页边界但仍保留排名；本地会继续累积新样本"
                                       : "通过全部筛选阈值";
  if (c.rejected_reasons.empty()) return "未通过筛选（无详细原因）";
  std::string out;
  for (std::size_t i = 0; i < c.rejected_reasons.size(); ++i) {
    if (i) out += " · ";
    out += c.rejected_reasons[i];
  }
  return out;
}

std::string profit_factor_text(const RankedAddress& c) {
  const auto& m = c.metrics;
  if (m.profit_factor) return std::isfinite(*m.profit_factor) ? printf_text("%.2f", *m.profit_factor) : "∞";
  // The same condition that value_of in discovery_cache.cpp treats as infinity, so the shown text
  // and the sort position agree.
  return m.closed_rounds != 0 && m.gross_profit > 0 ? "∞" : std::string(kDash);
}

std::string sample_coverage_text(const RankedAddress& c) {
  const auto& m = c.metrics;
  // Zero stands for "unknown" in both timestamps; without this check the range would start at
  // 1970-01-01.
  if (m.fill_count == 0 || m.sample_start_ms == 0 || m.sample_end_ms == 0) return "样本覆盖：暂无可用成交";
  return "样本覆盖：" + utc8_date(m.sample_start_ms) + " → " + utc8_date(m.sample_end_ms) + " · " +
         std::to_string(m.fill_count) + "笔成交" + (m.history_truncated ? " · 存在官方历史/分页边界" : "");
}

// Builds one row's texts and tones. rank is the position in the report, counted from 1, and
// importing only affects the button of a qualified wallet.
ResultRowView result_row_view(std::uint64_t rank, const RankedAddress& c, bool importing) {
  const auto& m = c.metrics;
  ResultRowView v;
  v.rank_text = c.qualified ? "#" + std::to_string(rank) : std::string(kDash);
  v.name = candidate_label(c);
  v.short_address = short_addr(c.address);
  v.qualified_tone = c.qualified ? Tone::Up : Tone::Down;
  v.tag = c.qualified ? "精选" : "淘汰";
  // The verdict is tested first: a rejected wallet shows as not qualified even if importing is
  // set.
  v.button = !c.qualified ? ImportButton::NotQualified : importing ? ImportButton::Importing : ImportButton::Ready;
  v.button_label = v.button == ImportButton::Ready       ? "导入聪明钱观察"
                   : v.button == ImportButton::Importing ? "导入中…"
                                                         : "未通过精选";

  // Without complete holding data, the holding cells show the "search again" text in gold instead
  // of figures from part of the rounds.
  const bool full = complete(c);
  // Shows the share with its counts: ratio 0.075 with 3 of 40 rounds gives 7.5% (3/40).
  auto share = [&](double ratio, std::uint64_t n) {
    if (!full || !std::isfinite(ratio)) return std::string(kRecheck);
    return printf_text("%.1f%%", ratio * 100.0) + " (" + std::to_string(n) + "/" +
           std::to_string(m.holding_duration_rounds) + ")";
  };
  const std::string median = full ? format_holding_duration(m.median_holding_duration_ms) : std::string(kRecheck);
  const std::string quality =
      full && std::isfinite(m.copyability_score) ? printf_text("%.0f/100", m.copyability_score) : std::string(kRecheck);
  const bool ratios_finite = std::isfinite(m.rounds_le_1m_ratio) && std::isfinite(m.copyable_round_ratio) &&
                             std::isfinite(m.copyability_score);
  if (full && ratios_finite) {
    // Both limits are inclusive: a share of exactly 0.2 with a median of exactly 600000 ms passes.
    const bool ok = m.rounds_le_1m_ratio <= kMaxShortShare && m.median_holding_duration_ms >= kMinHoldingMs;
    v.badge = ok ? "时长达标" : "超短占比高";
    v.badge_tone = ok ? Tone::Up : Tone::Down;
  } else {
    v.badge = kRecheck;
    v.badge_tone = Tone::Gold;
  }
  const Tone median_tone = !full ? Tone::Gold : m.median_holding_duration_ms < kMinHoldingMs ? Tone::Down : Tone::Up;
  const Tone short_tone = !full ? Tone::Gold : m.rounds_le_1m_ratio <= kMaxShortShare ? Tone::Up : Tone::Down;
  const Tone copy_tone = !full ? Tone::Gold : m.copyable_round_ratio >= 0.5 ? Tone::Up : Tone::Down;
  // Judged on the unrounded score: 79.6 is printed as 80/100 but stays gold.
  const Tone quality_tone = !full                         ? Tone::Gold
                            : m.copyability_score >= 80.0 ? Tone::Up
                            : m.copyability_score >= 60.0 ? Tone::Gold
                                                          : Tone::Down;

  // Used for both the PnL and the ROI cell, so the two always have the same colour.
  const Tone pnl_tone = c.month_pnl >= 0 ? Tone::Up : Tone::Down;
  // The cell tones have limits of their own. The win rate turns Up at 0.5 while the search filter
  // asks for 0.55, so an Up cell does not prove that the wallet passed.
  v.cells = {{
      {"近30日 PnL", format_usd_grouped(c.month_pnl), pnl_tone, {}, {}},
      {"近30日 ROI", format_signed_percent(c.month_roi), pnl_tone, {}, {}},
      {"费后胜率", format_signed_percent(m.win_rate), m.win_rate >= 0.5 ? Tone::Up : Tone::Down, {}, {}},
      {"Wilson 95%", format_signed_percent(m.wilson_lower_bound), m.wilson_lower_bound >= 0.4 ? Tone::Up : Tone::Down,
       "WILSON", kWilsonHelp},
      {"PF", profit_factor_text(c), Tone::Text, "PF", kPfHelp},
      {"完整回合", std::to_string(m.closed_rounds), Tone::Text, {}, {}},
      {"订单数", std::to_string(m.order_count), Tone::Text, {}, {}},
      {"活跃日", std::to_string(m.active_days), Tone::Text, {}, {}},
      {"持仓中位数", median, median_tone, {}, {}},
      {"≤1分钟回合", share(m.rounds_le_1m_ratio, m.rounds_le_1m), short_tone, {}, {}},
      {"可观察回合（≥5分钟）", share(m.copyable_round_ratio, m.copyable_rounds), copy_tone, {}, {}},
      {"持仓时长质量", quality, quality_tone, {}, {}},
      {"排序分", std::isfinite(c.score) ? printf_text("%.2f", c.score) : std::string(kDash), Tone::Gold, {}, {}},
  }};
  v.reasons_label = c.qualified ? "合格原因" : "淘汰原因";
  v.reasons = reasons_text(c);
  v.sample = sample_coverage_text(c);
  v.sample_tone = m.history_truncated ? Tone::Gold : Tone::Muted;
  return v;
}

const std::array<Chip, 6> kMarketChips = {{
    {"sm-discovery-market-top100", "综合 Top100"},
    {"sm-discovery-market-equities", "股票偏好"},
    {"sm-discovery-market-btc", "BTC 偏好"},
    {"sm-discovery-market-hype", "HYPE 偏好"},
    {"sm-discovery-market-cl", "CL 偏好"},
    {"sm-discovery-market-all", "全部市场"},
}};
const std::array<Chip, 6> kStyleChips = {{
    {"sm-discovery-style-all", "全部风格"},
    {"sm-discovery-style-algo", "算法/高频"},
    {"sm-discovery-style-scalping", "剥头皮"},
    {"sm-discovery-style-intraday", "日内"},
    {"sm-discovery-style-swing", "波段"},
    {"sm-discovery-style-position", "持仓"},
}};
// sort_chip_label indexes this array with the numeric value of DiscoverySortKey, so the entries
// must stay in the order of that enum.
const std::array<Chip, 14> kSortChips = {{
    {"sm-discovery-sort-month-pnl", "近30日 PnL"},
    {"sm-discovery-sort-month-roi", "ROI"},
    {"sm-discovery-sort-win-rate", "费后胜率"},
    {"sm-discovery-sort-wilson", "Wilson"},
    {"sm-discovery-sort-pf", "PF"},
    {"sm-discovery-sort-closed-rounds", "完整回合"},
    {"sm-discovery-sort-order-count", "订单数"},
    {"sm-discovery-sort-active-days", "活跃日"},
    {"sm-discovery-sort-median-holding-duration", "持仓中位数"},
    {"sm-discovery-sort-rounds-le-one-minute-ratio", "≤1分钟占比"},
    {"sm-discovery-sort-copyable-round-ratio", "≥5分钟占比"},
    {"sm-discovery-sort-copyability-score", "持仓时长质量"},
    {"sm-discovery-sort-score", "排序分"},
    {"sm-discovery-sort-qualified", "状态"},
}};

// Reduces a market name to its symbol: everything up to the last colon goes, then spaces, and
// ASCII letters become capitals. "xyz:nvda" gives NVDA.
std::string market_symbol(std::string_view market) {
  const auto colon = market.rfind(':');
  if (colon != std::string_view::npos) market.remove_prefix(colon + 1);
  std::string out(unicode_text::trim(market));
  for (char& ch : out)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return out;
}

// The label tells what the next search will do. With 120 of 500 pool addresses covered it offers
// the next batch with 120/500; once all are covered it offers to refresh the oldest batch.
std::string search_button_label(const ViewInputs& in) {
  if (in.searching) return "搜索中…";
  const auto& report = *in.report;
  if (!report) return "开始搜索";
  // Without a pool size there is no coverage to show, so the label stays general.
  if (report->candidate_pool_size == 0) return "重新搜索";
  if (report->pool_coverage_count >= report->candidate_pool_size) return "更新最久一批";
  return "分析下一批（" + std::to_string(report->pool_coverage_count) + "/" +
         std::to_string(report->candidate_pool_size) + "）";
}

// A report without a generation time shows a dash, as does having no report.
std::string last_result_line(const ViewInputs& in) {
  const auto& report = *in.report;
  return "最后成功结果 " +
         (report && report->generated_at_ms != 0 ? utc8_month_day_time(report->generated_at_ms) : std::string(kDash));
}

namespace {

// Used when the category lookup is absent or does not say equity. Entries must be in capitals,
// because market_symbol returns capitals.
constexpr std::string_view kEquitySymbols[] = {"AAPL", "AMZN", "COIN", "GOOGL", "META", "MSFT",
                                               "MSTR", "NFLX", "NVDA", "SPY",   "TSLA"};

bool market_kept(const ViewInputs& in, const RankedAddress& c, std::uint64_t rank) {
  using F = DiscoveryMarketFilter;
  // Goes by rank in the report, not by place on screen: rank 101 is left out even when fewer than
  // 100 rows remain, and sorting does not change who is in.
  if (in.market_filter == F::Top100) return rank <= 100;
  if (in.market_filter == F::All) return true;
  // A wallet without any market can only appear under Top100 or All.
  if (c.metrics.top_markets.empty()) return false;
  // Only the first listed market decides; a wallet with BTC in second place is not kept by the BTC
  // filter.
  const std::string& market = c.metrics.top_markets.front();
  const std::string symbol = market_symbol(market);
  switch (in.market_filter) {
    case F::Equities: {
      if (in.category) {
        if (auto cat = in.category(market))
          if (*cat == "equities" || *cat == "stocks" || *cat == "equity" || *cat == "stock") return true;
      }
      return std::ranges::find(kEquitySymbols, symbol) != std::end(kEquitySymbols);
    }
    case F::Btc: return symbol == "BTC";
    case F::Hype: return symbol == "HYPE";
    case F::Cl: return symbol == "CL";
    default: return true;
  }
}

}  // namespace

// Returns pairs of rank and index into report->addresses, valid only for that same report. Ranks
// are given before filtering, so if only the first and third wallets are kept they still show as 1
// and 3.
std::vector<std::pair<std::uint64_t, std::size_t>> visible_rows(const ViewInputs& in) {
  std::vector<std::pair<std::uint64_t, std::size_t>> rows;
  const auto& report = *in.report;
  if (!report) return rows;
  const auto& all = report->addresses;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& c = all[i];
    const std::uint64_t rank = i + 1;
    if (!in.show_all && !c.qualified) continue;
    if (!market_kept(in, c, rank)) continue;
    // The two enums are compared by number, so each style other than All must have the same value
    // as its tempo.
    if (in.style_filter != DiscoveryStyleFilter::All &&
        static_cast<std::uint8_t>(c.metrics.strategy_tempo) != static_cast<std::uint8_t>(in.style_filter))
      continue;
    rows.emplace_back(rank, i);
  }
  if (in.sort) {
    const auto [descending, key] = *in.sort;
    // Stable, so candidates with equal values, or with none, keep their order by rank.
    std::ranges::stable_sort(rows, [&](const auto& a, const auto& b) {
      return compare_candidate(all[a.second], all[b.second], descending, key) < 0;
    });
  }
  return rows;
}

// During a search the first two badges follow the running counters instead of the stored report.
// kept_rows is the number of visible rows, supplied by the caller.
std::array<CountBadge, 3> count_badges(const ViewInputs& in, std::uint64_t kept_rows) {
  const auto& report = *in.report;
  std::uint64_t analysed = 0;
  if (in.searching && in.progress_total != 0)
    analysed = in.progress_total;
  else if (report)
    analysed = report->candidate_pool_size != 0 ? report->pool_coverage_count : report->leaderboard_candidates;
  const std::uint64_t qualified = in.searching ? in.progress_qualified : report ? report->qualified_count : 0;
  return {{{in.searching ? "本轮" : "已分析", analysed, Tone::Text},
           {"合格", qualified, Tone::Up},
           {"当前", kept_rows, Tone::Gold}}};
}

std::pair<std::string, bool> sort_chip_label(const DiscoverySort& sort, DiscoverySortKey key) {
  const std::string label(kSortChips[static_cast<std::size_t>(key)].label);
  // The first member of the sort is the "descending" flag, hence the down arrow when it is true.
  // The returned bool marks the active chip.
  if (sort && sort->second == key) return {label + (sort->first ? " ↓" : " ↑"), true};
  return {label + " ↕", false};
}

// Clicking the active key reverses it and never removes the sort; Panel::clear_sort does that.
DiscoverySort sort_after_click(const DiscoverySort& sort, DiscoverySortKey key) {
  if (sort && sort->second == key) return std::pair{!sort->first, key};
  // A new key starts descending, largest first. The share of rounds up to one minute starts
  // ascending, because there a small value is the good one.
  return std::pair{key != DiscoverySortKey::RoundsLeOneMinuteRatio, key};
}

std::string progress_counter(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return "…";
  return std::to_string(done) + "/" + std::to_string(total);
}

// Kept at 1 even if done exceeds total, and 0 before the total is known, which also avoids
// dividing by zero. 5 of 20 gives 0.25.
float progress_fraction(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0.0f;
  return std::min(1.0f, static_cast<float>(done) / static_cast<float>(total));
}

// Gives a title and a hint for a table without rows. searching matters only while there is no
// report. The views point to string literals, so they stay valid after the call.
std::pair<std::string_view, std::string_view> empty_state(bool has_report, bool searching, bool show_all) {
  if (!has_report)
    return searching
               ? std::pair<std::string_view, std::string_view>{"正在搜索", "第一份完整结果会在本轮分析成功后显示。"}
               : std::pair<std::string_view, std::string_view>{"还没有发现结果", "搜索只会在你点击按钮后开始。"};
  return show_all ? std::pair<std::string_view, std::string_view>{"本轮没有可显示的候选", "可稍后重新搜索。"}
                  : std::pair<std::string_view, std::string_view>{"本轮暂无精选地址",
                                                                  "可切换到「全部」查看候选与淘汰原因。"};
}

// Built from the same constants as the badge, so the stated rule follows them: at present 10分 and
// 20%.
std::string quality_rule_line() {
  return "持仓时长质量：持仓中位数至少 " + format_holding_duration(kMinHoldingMs) + "，≤1分钟回合不超过 " +
         printf_text("%.0f", kMaxShortShare * 100.0) +
         "%；≥5分钟可观察回合占比共同计入质量分。超短狙击账户不会进入精选；缺少这些指标的旧榜会隐藏，需重新搜索。";
}

}  // namespace quillmarch::smart_money::discovery
