/*
 * Turns preview and position values into the strings, tones, row orders and card states the panel
 * draws, with no I/O and no state kept between calls. A header click produces a new sort value,
 * which the header functions mark with an arrow and the visible_* functions apply; trader_cells
 * then formats one row. The selected coin has to reach header, rows and cells alike, because it
 * changes what two columns mean. Returned group and trader pointers point into the preview, so it
 * must outlive them unchanged. Position rows are appended per venue, then sorted, and only then
 * cut by card_view.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/hyperdash_preview.hpp>
#include <quillmarch/smart_money/rows.hpp>
#include <quillmarch/smart_money_search/analysis.hpp>
#include <self_tick_lot/format.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::hyperdash_panel {

namespace {

using smart_money_search::analysis::total_order_key;
constexpr std::string_view kDash = "—";

// The format must hold exactly one conversion that takes a double, since nothing else is passed to
// snprintf.
std::string printf1(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// Compares keys instead of the doubles themselves: <=> on doubles yields only a partial order, in
// which NaN is unordered, and the sorts below need a consistent order for every pair.
std::strong_ordering real_order(double a, double b) { return total_order_key(a) <=> total_order_key(b); }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// The sign goes before the dollar mark, so the number is formatted from its absolute value: -1500
// becomes "-$" followed by the compact form of 1500. Zero takes the plain "$" branch.
std::string format_money(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return std::string(kDash);
  return (*value < 0 ? "-$" : "$") + self_tick_lot::format_compact(std::fabs(*value));
}

std::string format_datetime(std::uint64_t ms) {
  using namespace std::chrono;
  // The 28800 seconds (8 hours) are added before the split into day and time, so the calendar
  // steps below, which know no time zone, give UTC+8 wall time. For ms = 0 this is 28800 and the
  // text is "1970-01-01 08:00".
  const std::int64_t secs =
      static_cast<std::int64_t>(std::min<std::uint64_t>(ms / 1000, std::uint64_t{1} << 40)) + 28800;
  const sys_seconds t{seconds{secs}};
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  // Seconds since midnight, from 0 to 86399. 45296, for example, gives hour 12 and, from the
  // remainder 2096, minute 34; the leftover seconds are dropped, not rounded.
  const auto in_day = (t - day).count();
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02lld:%02lld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long long>(in_day / 3600), static_cast<long long>(in_day % 3600 / 60));
  return buf;
}

std::strong_ordering compare_text(std::string_view a, std::string_view b, bool descending) {
  const std::string la = unicode_text::lower(a), lb = unicode_text::lower(b);
  const auto out = la <=> lb;  // bytes, a prefix first
  // Comparing 0 with the result swaps less and greater and leaves equal alone, so texts that
  // differ only in case stay equal in both directions and the caller's tie-break decides.
  return descending ? 0 <=> out : out;
}

// Counts characters, not bytes, so an id of 22 Chinese characters (66 bytes) is returned whole.
std::string short_id(std::string_view id) {
  if (unicode_text::char_count(id) <= 22) return std::string(id);
  std::size_t i = 0, n = 0;
  char32_t cp = 0;
  while (n < 22 && i < id.size()) {
    // Advances by the byte length of one decoded character, so the cut at i never lands inside a
    // UTF-8 sequence. A 25-letter ASCII id stops at i = 22 and yields 22 letters and the ellipsis.
    i += unicode_text::decode_utf8(id, i, cp);
    ++n;
  }
  return std::string(id.substr(0, i)) + "…";
}

std::string hover_wallet_label(std::string_view wallet) {
  // 42 is the two-character prefix plus 40 hex digits. The size test comes first because the index
  // accesses and the begin() + 2 rely on it. Digits may be of either case, but the prefix must be
  // a lower-case "0x".
  const bool ok = wallet.size() == 42 && wallet[0] == '0' && wallet[1] == 'x' &&
                  std::all_of(wallet.begin() + 2, wallet.end(), is_hex);
  return ok ? short_addr(wallet) : "<invalid-wallet>";
}

// Matching is exact and case-sensitive, so "Swing" is shown as it came. The Style sort compares
// these labels too, so a change here also moves rows.
std::string style_label(std::string_view style) {
  if (style == "intraday") return "日内";
  if (style == "position") return "持仓";
  if (style == "scalp") return "剥头皮";
  if (style == "swing") return "波段";
  if (style == "algo") return "算法";
  return std::string(style);
}

std::string_view source_kind_label(CuratedSourceKind kind) {
  switch (kind) {
    case CuratedSourceKind::ManualPublicPage: return "公开页面人工快照";
    case CuratedSourceKind::PublicPageEndpoint: return "公开页面接口";
    case CuratedSourceKind::OfficialExport: return "官方导出";
    case CuratedSourceKind::PermittedApi: return "获许可 API";
    case CuratedSourceKind::Synthetic: return "合成测试数据";
  }
  // Reached only by a value outside the listed enumerators, such as one made by a cast; the label
  // is then empty.
  return {};
}

std::string_view completeness_label(CompletenessStatus status) {
  switch (status) {
    case CompletenessStatus::Complete: return "已完整采集声明范围";
    case CompletenessStatus::Partial: return "部分采集";
    case CompletenessStatus::Unknown: return "完整性未知";
    case CompletenessStatus::Failed: return "采集失败";
  }
  return {};
}

// ---- sorting -------------------------------------------------------------------------------------

TraderSort trader_sort_after_click(const TraderSort& sort, TraderSortKey key) {
  // A click on the active column flips its direction. From the initial copy-score sort, one click
  // gives ascending and the next gives descending again; clicks alone never lead back to the
  // unsorted state.
  if (sort && sort->second == key) return std::pair{!sort->first, key};
  // A newly chosen column starts ascending if it holds a position or text, and descending if it
  // holds a number, so the largest figures come up first.
  const bool ascending = key == TraderSortKey::Rank || key == TraderSortKey::Trader || key == TraderSortKey::Style;
  return std::pair{!ascending, key};
}

AssetSort asset_sort_after_click(const AssetSort& sort, AssetSortKey key) {
  if (sort && sort->second == key) return std::pair{!sort->first, key};
  // The first member means descending, so a first click sorts coins by name upwards and the three
  // numeric columns from the largest down.
  return std::pair{key != AssetSortKey::Coin, key};
}

namespace {

template <class Key>
SortCell sort_cell(const std::optional<std::pair<bool, Key>>& sort, Key key, std::string title, int width, bool right) {
  SortCell c;
  // The id uses the title without its arrow, so it stays the same when the sort is switched on,
  // off or round. Cells of equal width, such as PnL and equity at 104, are told apart by the title
  // part.
  c.id = width == 0 ? "hyperdash-sort-flex-" + title : "hyperdash-sort-" + std::to_string(width) + "-" + title;
  c.active = sort && sort->second == key;
  c.title = c.active ? title + (sort->first ? " ↓" : " ↑") : title;
  c.width = width;
  c.right = right;
  return c;
}

}  // namespace

// With a coin selected, the PnL and equity columns carry that coin's PnL and volume. trader_cells
// and visible_traders make the same switch, so the three have to change together.
std::array<SortCell, 8> trader_header_cells(bool coin, const TraderSort& s) {
  using K = TraderSortKey;
  // The widths after the trader cell must add up to kTraderFixedCellsWidth: 104 + 104 + 66 + 88 +
  // 66 + 58 = 486. A changed width here needs the same change in that constant.
  return {sort_cell(s, K::Rank, "#", 38, false),
          sort_cell(s, K::Trader, "交易员 / 地址", 0, false),
          sort_cell(s, K::Pnl, coin ? "币种 PnL" : "报告 PnL", 104, true),
          sort_cell(s, K::Equity, coin ? "币种成交额" : "永续权益", 104, true),
          sort_cell(s, K::WinRate, "胜率", 66, true),
          sort_cell(s, K::CopyScore, "Copy Score", kCopyScoreColumnWidth, true),
          sort_cell(s, K::Style, "风格", 66, true),
          sort_cell(s, K::Trades, "交易", 58, true)};
}

std::array<SortCell, 4> asset_header_cells(const AssetSort& s) {
  using K = AssetSortKey;
  return {sort_cell(s, K::Coin, "币种", 0, false), sort_cell(s, K::Traders, "人数", 48, true),
          sort_cell(s, K::Pnl, "报告 PnL", 92, true), sort_cell(s, K::Volume, "成交额", 92, true)};
}

const HyperdashGroup* current_group(const HyperdashPreview* preview, const std::optional<std::string>& selected) {
  if (!preview || preview->groups.empty()) return nullptr;
  if (selected)
    for (const auto& g : preview->groups)
      if (g.id == *selected) return &g;
  // Also the fallback for a selected id that the preview no longer holds, for instance after a
  // refresh, so a stale selection still shows a group.
  return &preview->groups.front();
}

// The match ignores ASCII case, so a selection kept in mixed case still finds the lower-case
// wallet of the preview. Null means no preview, no selection or no such wallet.
const HyperdashTrader* selected_trader_record(const HyperdashPreview* preview,
                                              const std::optional<std::string>& selected) {
  if (!preview || !selected) return nullptr;
  for (const auto& t : preview->traders)
    if (unicode_text::equal_ascii_nocase(t.wallet, *selected)) return &t;
  return nullptr;
}

namespace {

const HyperdashTraderAsset* asset_of(const HyperdashTrader& t, const std::string& coin) {
  for (const auto& a : t.assets)
    if (a.coin == coin) return &a;
  return nullptr;
}

// Gives no value in three cases the caller cannot tell apart: no coin selected, a trader without
// that coin, and a coin without a reported PnL. All three sort last and show as a dash.
std::optional<double> asset_pnl(const HyperdashTrader& t, const std::optional<std::string>& coin) {
  if (!coin) return std::nullopt;
  const auto* a = asset_of(t, *coin);
  return a ? a->reported_pnl : std::nullopt;
}

std::optional<double> asset_volume(const HyperdashTrader& t, const std::optional<std::string>& coin) {
  if (!coin) return std::nullopt;
  const auto* a = asset_of(t, *coin);
  return a ? a->reported_volume : std::nullopt;
}

// Missing values last in both directions; the primary order reversed when descending.
template <class T, class Cmp>
std::optional<bool> present_first(const std::optional<T>& a, const std::optional<T>& b, bool descending, Cmp cmp) {
  // Returns true when a goes first, false when b does, and nothing on a tie, which leaves the
  // tie-break to the caller. The reversal is applied only here, between two present values, so a
  // missing one stays last: 5 against none is true whether ascending or descending.
  if (a && b) {
    auto c = cmp(*a, *b);
    if (descending) c = 0 <=> c;
    if (c != 0) return c < 0;
    return std::nullopt;
  }
  // Exactly one side is present and it wins. With both missing the result is a tie, as a sort
  // comparator must not put either of them first.
  if (a.has_value() != b.has_value()) return a.has_value();
  return std::nullopt;
}

}  // namespace

std::vector<const HyperdashTrader*> visible_traders(const HyperdashPreview* preview,
                                                    const std::optional<std::string>& selected_group,
                                                    const std::optional<std::string>& coin, const TraderSort& sort) {
  std::vector<const HyperdashTrader*> rows;
  if (!preview) return rows;
  // A selected coin overrides the group: the rows come from all traders of the preview that hold
  // the coin. Without one they are the current group in its stored order.
  if (coin) {
    for (const auto& t : preview->traders)
      if (asset_of(t, *coin)) rows.push_back(&t);
    // This base order, coin PnL from the largest down and then wallet, is what stays when no sort
    // is active and what the Rank key shows or reverses.
    std::ranges::stable_sort(rows, [&](const HyperdashTrader* a, const HyperdashTrader* b) {
      auto r = present_first(asset_pnl(*a, coin), asset_pnl(*b, coin), true, real_order);
      return r ? *r : a->wallet < b->wallet;
    });
  } else if (const auto* g = current_group(preview, selected_group)) {
    for (const auto& t : g->traders) rows.push_back(&t);
  }
  if (sort) {
    const auto [descending, key] = *sort;
    if (key == TraderSortKey::Rank) {
      // Rank means the position in the base order, not the trader's own rank field, so ascending
      // needs no work. The reversal runs before the cap: of 200 rows, descending keeps the last
      // 120, from the 200th up to the 81st.
      if (descending) std::ranges::reverse(rows);
    } else {
      // Passes false since present_first does the reversing; handing on the direction here as well
      // would reverse twice and always sort upwards.
      auto text = [](const std::string& a, const std::string& b) { return compare_text(a, b, false); };
      auto count = [](std::uint64_t a, std::uint64_t b) { return a <=> b; };
      std::ranges::stable_sort(rows, [&](const HyperdashTrader* a, const HyperdashTrader* b) {
        std::optional<bool> r;
        switch (key) {
          case TraderSortKey::Trader:
            // The name is not optional, so it is wrapped to use the same helper. An empty name
            // counts as present and sorts as the smallest text, not as missing.
            r = present_first(std::optional(a->display_name), std::optional(b->display_name), descending, text);
            break;
          case TraderSortKey::Pnl:
            r = coin ? present_first(asset_pnl(*a, coin), asset_pnl(*b, coin), descending, real_order)
                     : present_first(a->reported_pnl, b->reported_pnl, descending, real_order);
            break;
          case TraderSortKey::Equity:
            r = coin ? present_first(asset_volume(*a, coin), asset_volume(*b, coin), descending, real_order)
                     : present_first(a->reported_perps_equity, b->reported_perps_equity, descending, real_order);
            break;
          case TraderSortKey::WinRate:
            r = present_first(a->reported_win_rate_percent, b->reported_win_rate_percent, descending, real_order);
            break;
          case TraderSortKey::CopyScore:
            r = present_first(a->reported_copy_score, b->reported_copy_score, descending, real_order);
            break;
          case TraderSortKey::Style: {
            // Compares the translated label that the row shows, not the raw tag, so rows with the
            // same visible style stay together. The order follows the UTF-8 bytes of the labels.
            auto la = a->style_tag ? std::optional(style_label(*a->style_tag)) : std::nullopt;
            auto lb = b->style_tag ? std::optional(style_label(*b->style_tag)) : std::nullopt;
            r = present_first(la, lb, descending, text);
            break;
          }
          case TraderSortKey::Trades: r = present_first(a->total_trades, b->total_trades, descending, count); break;
          // Rank was dealt with above and does not get here; the case keeps the switch complete.
          case TraderSortKey::Rank: break;
        }
        // Ties go by wallet upwards in both directions, so equal rows keep their order when the
        // user flips the sort.
        return r ? *r : a->wallet < b->wallet;
      });
    }
  }
  // The cap comes after sorting, so it drops the rows that rank last under the chosen sort, not
  // those that came last in the snapshot.
  if (rows.size() > kMaxTraderRows) rows.resize(kMaxTraderRows);
  return rows;
}

std::vector<HyperdashAssetAggregate> visible_assets(const HyperdashPreview* preview, const HyperdashTrader* trader,
                                                    const AssetSort& sort) {
  std::vector<HyperdashAssetAggregate> rows;
  // With a trader the list holds that trader's own figures, while the head count still comes from
  // the preview-wide aggregate of the same coin. It stays 0 if there is no preview or the coin has
  // no aggregate.
  if (trader) {
    for (const auto& a : trader->assets) {
      HyperdashAssetAggregate row;
      row.reported_pnl = a.reported_pnl;
      row.reported_volume = a.reported_volume;
      row.coin = a.coin;
      row.label = a.label;
      if (preview)
        for (const auto& g : preview->assets)
          if (g.coin == a.coin) {
            row.trader_count = g.trader_count;
            break;
          }
      rows.push_back(std::move(row));
    }
  } else if (preview) {
    rows = preview->assets;
  }
  if (sort) {
    const auto [descending, key] = *sort;
    std::ranges::stable_sort(rows, [&](const HyperdashAssetAggregate& a, const HyperdashAssetAggregate& b) {
      std::optional<bool> r;
      switch (key) {
        case AssetSortKey::Coin: {
          // compare_text gets the direction itself, as a label is never missing and present_first
          // is not needed. Equal labels leave r empty and fall through to the coin comparison.
          const auto c = compare_text(a.label, b.label, descending);
          if (c != 0) r = c < 0;
          break;
        }
        case AssetSortKey::Traders:
          r = present_first(std::optional(a.trader_count), std::optional(b.trader_count), descending,
                            [](std::uint64_t x, std::uint64_t y) { return x <=> y; });
          break;
        case AssetSortKey::Pnl: r = present_first(a.reported_pnl, b.reported_pnl, descending, real_order); break;
        case AssetSortKey::Volume:
          r = present_first(a.reported_volume, b.reported_volume, descending, real_order);
          break;
      }
      return r ? *r : a.coin < b.coin;
    });
  }
  if (rows.size() > kMaxAssetRows) rows.resize(kMaxAssetRows);
  return rows;
}

// ---- rows and lines --------------------------------------------------------------------------------

Tone money_tone(std::optional<double> value) {
  // NaN needs its own test: it fails "> 0" and would otherwise be coloured as a loss. Zero is
  // neutral, neither gain nor loss.
  if (!value || std::isnan(*value) || *value == 0) return Tone::Muted;
  return *value > 0 ? Tone::Up : Tone::Down;
}

TraderCells trader_cells(std::size_t index, const HyperdashTrader& t, const std::optional<std::string>& coin) {
  TraderCells c;
  // Numbers the row by its place in the table, so the column runs 1, 2, 3 under any sort; the
  // reported rank is not used.
  c.rank = std::to_string(index + 1);
  const auto pnl = coin ? asset_pnl(t, coin) : t.reported_pnl;
  c.pnl = format_money(pnl);
  c.pnl_tone = money_tone(pnl);
  c.equity = format_money(coin ? asset_volume(t, coin) : t.reported_perps_equity);
  c.win_rate = t.reported_win_rate_percent && std::isfinite(*t.reported_win_rate_percent)
                   ? printf1("%.1f%%", *t.reported_win_rate_percent)
                   : std::string(kDash);
  c.copy_score = t.reported_copy_score && std::isfinite(*t.reported_copy_score)
                     ? printf1("%.1f", *t.reported_copy_score)
                     : std::string(kDash);
  c.style = t.style_tag ? style_label(*t.style_tag) : std::string(kDash);
  c.trades = t.total_trades ? std::to_string(*t.total_trades) : std::string(kDash);
  // Six assets give four icon coins and "+2"; with four or fewer the counter stays empty.
  for (std::size_t i = 0; i < t.assets.size() && i < 4; ++i) c.icon_coins.push_back(t.assets[i].coin);
  if (t.assets.size() > 4) c.more_assets = "+" + std::to_string(t.assets.size() - 4);
  return c;
}

std::string summary_line(const HyperdashPreview* p, bool loading) {
  if (!p) return loading ? "正在读取文件快照…" : "等待可用快照";
  return std::string(source_kind_label(p->source_kind)) + " · " + std::string(completeness_label(p->completeness)) +
         " · " + std::to_string(p->wallet_count) + " 地址 · " + std::to_string(p->coin_count) + " 币种 · " +
         std::to_string(p->record_count) + " 条记录 · " + p->source_url;
}

// The order of the tests is the priority: errors hide everything else, then a running position
// read, its warning, a running snapshot load, and last the idle texts. A later state shows only
// once the earlier ones are cleared. For the message fields, a null pointer and an empty optional
// both mean no message.
StatusLine status_line(const StatusInputs& in) {
  if (in.error && *in.error) return {**in.error, 3};
  if (in.position_error && *in.position_error) return {"实时仓位读取失败：" + **in.position_error, 3};
  if (in.position_loading) return {"正在读取悬停地址的实时仓位", 1};
  if (in.position_warning && *in.position_warning) return {**in.position_warning, 0};
  if (in.loading) return {"正在读取已校验的 Hyperdash 快照", 1};
  if (!in.preview) return {"尚无 Hyperdash 快照", 0};
  return {"目录 " + short_id(in.preview->catalog_snapshot_id) + " · 来源快照 " +
              short_id(in.preview->source_snapshot_id) + " · 采集于 " + format_datetime(in.preview->captured_at_ms),
          2};
}

// ---- the position card -----------------------------------------------------------------------------

void append_position_previews(std::vector<CurrentPositionPreview>& rows,
                              const hl_common::types::ClearinghouseState& state, std::optional<std::string_view> dex) {
  // Adds to what is already in rows, so calls for the main account and for each venue build up one
  // list; sorting is left to sort_position_rows.
  for (auto& [coin, p] : data::positions_from_clearinghouse_with_dex(state, dex)) {
    CurrentPositionPreview row;
    row.mark_price = p.mark_px;
    row.coin = p.coin;
    row.size = p.size;
    row.entry_price = p.entry_px;
    row.position_value = p.position_value;
    row.unrealized_pnl = p.unrealized_pnl;
    rows.push_back(std::move(row));
  }
}

void sort_position_rows(std::vector<CurrentPositionPreview>& rows) {
  // Larger first; a value that is not finite is below every finite one.
  auto bigger = [](double a, double b) -> int {
    // A negative result puts a first. Two values that are not finite tie, and the comparison moves
    // on to the next criterion.
    const bool fa = std::isfinite(a), fb = std::isfinite(b);
    if (fa != fb) return fa ? -1 : 1;
    if (!fa) return 0;
    const double x = std::fabs(a), y = std::fabs(b);
    return x > y ? -1 : x < y ? 1 : 0;
  };
  std::ranges::stable_sort(rows, [&](const CurrentPositionPreview& a, const CurrentPositionPreview& b) {
    // Size counts, not sign: a loss of 500 comes before a gain of 300. The position value is
    // consulted only when the PnL magnitudes are equal, and the coin only when both are.
    if (int c = bigger(a.unrealized_pnl, b.unrealized_pnl)) return c < 0;
    if (int c = bigger(a.position_value, b.position_value)) return c < 0;
    return a.coin < b.coin;
  });
}

PositionRowCells current_position_table_row(std::size_t index, const CurrentPositionPreview& row) {
  PositionRowCells c;
  c.id = "hyperdash-position-tooltip-row-" + std::to_string(index);
  c.coin = row.coin;
  const bool long_side = row.size > 0;
  std::string size(kDash);
  // The side word already tells long from short, so the size is printed without a sign. Six
  // decimals are written and trailing zeros removed: 2.500000 becomes "2.5".
  if (std::isfinite(row.size)) {
    size = printf1("%.6f", std::fabs(row.size));
    while (!size.empty() && size.back() == '0') size.pop_back();
    // Whole sizes leave a bare point once their decimals are gone, as in "100."; the point also
    // stopped the loop from eating the zeros of the 100 itself.
    if (!size.empty() && size.back() == '.') size.pop_back();
  }
  c.side = std::string(long_side ? "多" : "空") + " " + size;
  c.side_tone = long_side ? Tone::Up : Tone::Down;
  auto price = [](std::optional<double> v) {
    return v && std::isfinite(*v) ? printf1("%.4f", *v) : std::string(kDash);
  };
  c.entry = price(row.entry_price);
  c.mark = price(row.mark_price);
  // The value is shown as a magnitude, whereas the PnL keeps its sign.
  c.value = format_money(std::fabs(row.position_value));
  c.pnl = format_money(row.unrealized_pnl);
  c.pnl_tone = money_tone(row.unrealized_pnl);
  return c;
}

CardView card_view(const CardInputs& in) {
  CardView v;
  // The position data belongs to one wallet. Unless it is the wallet of this card, nothing of it
  // may show, or a card would present another address's positions. The comparison is exact, so
  // both sides must use the same letter case.
  const bool same = in.position_wallet && *in.position_wallet && **in.position_wallet == in.card_wallet;
  if (!same) {
    v.state = CardState::Waiting;
    v.badge = "待读取";
    v.title = "悬停该地址读取当前仓位";
    v.body = "开始读取后，悬浮卡片会原地更新为结构化仓位明细。";
    return v;
  }
  // Loading is tested before the error, so a retry shows as reading even while the message of the
  // last failure is still set.
  if (in.position_loading) {
    v.state = CardState::Reading;
    v.badge = "读取中";
    v.title = "正在读取 Hyperliquid 交易账户的当前仓位…";
    v.body = "同时查询主合约账户及可用的 builder dex。";
    return v;
  }
  if (in.position_error && *in.position_error) {
    v.state = CardState::Failed;
    v.badge = "读取失败";
    v.title = "当前仓位读取失败";
    v.body = **in.position_error + "；移开后重新悬停可重试";
    return v;
  }
  v.state = CardState::Ready;
  // Set before the empty check, so a partly failed read that found no positions still carries its
  // warning.
  if (in.position_warning) v.warning = *in.position_warning;
  // From here on rows must point to a vector; only the states above may leave it null.
  const auto& rows = *in.rows;
  if (rows.empty()) {
    v.badge = "当前空仓";
    v.title = "当前没有未平仓合约仓位";
    v.body = "交易账户已成功返回，未发现仍然开放的仓位。";
    return v;
  }
  v.badge = "实时仓位";
  // Takes the rows from the front as they come, so they have to be sorted already. With 11 rows, 8
  // are copied and the text below reports the other 3.
  v.rows.assign(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), kCardRows)));
  if (rows.size() > kCardRows) v.more = "另有 " + std::to_string(rows.size() - kCardRows) + " 个仓位未在悬浮卡片中展开";
  return v;
}

std::string partial_warning(std::size_t failures) {
  return "部分持仓源读取失败（" + std::to_string(failures) + " 项），当前仅显示成功返回的数据";
}

}  // namespace quillmarch::smart_money::hyperdash_panel
