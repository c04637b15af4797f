/*
 * Checks the position history tab, from the text of one round's row up to the whole body with its
 * summary line. Rounds are written as small R values, turned into RoundTrip by make() and either
 * given to round_row or stored in a snapshot that RoundsBodyFixture passes through tab_body. The
 * current time is always an argument, so durations, time windows and labels stay fixed whenever
 * the tests run. Rows and focus actions are built by index after filtering, and the tests compare
 * both with the snapshot's own round order.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/positions/body.hpp>
#include <quillmarch/smart_money/positions/round_rows.hpp>

namespace {

namespace pos = quillmarch::smart_money::positions;
namespace sm = quillmarch::smart_money;
using pos::Tone;
using quillmarch::smart_money::SmartMoneyRoundFocus;
using quillmarch::smart_money::data::RoundTrip;
using quillmarch::smart_money::data::SmartMoneySnapshot;

constexpr double kRoundsNan = std::numeric_limits<double>::quiet_NaN();
// Times and durations here are in milliseconds, like the timestamps of the rounds.
constexpr std::uint64_t kRoundsMin = 60'000;
constexpr std::uint64_t kRoundsHour = 3'600'000;
constexpr std::uint64_t kRoundsDay = 86'400'000;
// 2024-03-07 09:05 in UTC+8.
constexpr std::uint64_t kRoundsT0 = 1'709'773'500'000;
// Ten days after the base time, 03-17 09:05 in UTC+8, so an open round started two hours earlier
// shows 03-17 07:05.
constexpr std::uint64_t kRoundsNow = kRoundsT0 + 10 * kRoundsDay;

// Spot pairs get their market names, so the rows can be told from the summary's raw coin.
class RoundsDisplayNames {
 public:
  // Replaces the process-wide lookup, so the guard has to be alive while rows are built. Coins
  // other than @107 keep their own names.
  RoundsDisplayNames() {
    sm::set_market_lookup({[](std::string_view coin) -> std::optional<std::string> {
                             if (coin == "@107") return "HYPE/USDC";
                             return std::nullopt;
                           },
                           {}});
  }
  ~RoundsDisplayNames() { sm::set_market_lookup({}); }
  // A copy would clear the shared lookup when it is destroyed, while the first guard is still in
  // use.
  RoundsDisplayNames(const RoundsDisplayNames&) = delete;
  RoundsDisplayNames& operator=(const RoundsDisplayNames&) = delete;
};

// The defaults form a closed one-hour BTC long with a PnL of 50 on a value of 400, and a case
// names only what differs. Designated initializers must follow declaration order, so moving a
// field here breaks the cases that use it. Setting is_open leaves the close time alone; open
// rounds clear it themselves.
struct R {
  std::string coin = "BTC";
  std::optional<std::uint64_t> open = kRoundsT0;
  std::optional<std::uint64_t> close = kRoundsT0 + kRoundsHour;
  bool is_open = false, partial = false, twap = false, is_long = true;
  double entry = 100;
  std::optional<double> exit = 110;
  std::optional<double> size = 2;
  std::optional<double> value = 400;
  std::optional<double> pnl = 50;
  std::optional<double> fees = 1.5;
  std::optional<std::uint32_t> fills = 14;
  std::vector<std::uint64_t> oids = {7, 8};

  // The order count is derived from the ids, so the two cannot disagree in a test round.
  RoundTrip make() const {
    RoundTrip r;
    r.coin = coin;
    r.opened_at_ms = open;
    r.closed_at_ms = close;
    r.is_open = is_open;
    r.partial = partial;
    r.twap_summary = twap;
    r.is_long = is_long;
    r.entry_px = entry;
    r.exit_px = exit;
    r.size = size;
    r.entry_notional = value;
    r.pnl = pnl;
    r.fees = fees;
    r.fill_count = fills;
    r.order_ids = oids;
    r.order_count = static_cast<std::uint32_t>(oids.size());
    return r;
  }
};

std::vector<std::string> round_texts(const pos::RowLook& row) {
  std::vector<std::string> out;
  for (const auto& c : row.cells) out.push_back(c.text);
  return out;
}

// An empty want list means the case is about tones alone and its texts are not compared.
TEST(PositionsRoundRows, CellTextsAndTones) {
  RoundsDisplayNames names;
  struct Case {
    const char* what;
    R round;
    std::vector<std::string> want;
    Tone status, direction, pnl, roi;
  };
  // The return is PnL over entry value, 50 / 400 = +12.5% and -3 / 100 = -3.0%, and is left out
  // when the value is zero or almost so. Column 9 shows the fill count of a finished round and
  // falls back to the value without one; an open round shows its value, $400 despite 3 fills, or
  // "-" when that is missing. Fragments mark their duration with ≥ and TWAP summaries with ≈,
  // while both mark the entry price with ≈.
  const Case cases[] = {
      {"closed perpetual round with 14 fills",
       {},
       {"已平仓", "BTC", "做多", "03-07 09:05", "03-07 10:05", "1.0 小时", "100.0000", "110.0000", "2", "14笔",
        "$50.00", "+12.5%", "$1.50"},
       Tone::Muted,
       Tone::Up,
       Tone::Up,
       Tone::Up},
      {"open long started two hours ago: held so far, its value and no close",
       {.open = kRoundsNow - 2 * kRoundsHour,
        .close = std::nullopt,
        .is_open = true,
        .exit = std::nullopt,
        .pnl = std::nullopt,
        .fills = 3},
       {"持仓中", "BTC", "做多", "03-17 07:05", "-", "持 2.0 小时", "100.0000", "-", "2", "$400", "-", "-", "$1.50"},
       Tone::Gold,
       Tone::Up,
       Tone::Muted,
       Tone::Muted},
      {"open round whose start lies after the clock holds for nothing",
       {.open = kRoundsNow + kRoundsHour,
        .close = std::nullopt,
        .is_open = true,
        .value = std::nullopt,
        .pnl = std::nullopt},
       {"持仓中", "BTC", "做多", "03-17 10:05", "-", "持 0 分钟", "100.0000", "110.0000", "2", "-", "-", "-", "$1.50"},
       Tone::Gold,
       Tone::Up,
       Tone::Muted,
       Tone::Muted},
      {"fragment of 40 minutes, short, losing",
       {.close = kRoundsT0 + 40 * kRoundsMin,
        .partial = true,
        .is_long = false,
        .value = 100,
        .pnl = -3,
        .fills = std::nullopt},
       {"历史片段", "BTC", "做空", "03-07 09:05", "03-07 09:45", "≥40 分钟", "≈100.0000", "110.0000", "2", "$100",
        "-$3.00", "-3.0%", "$1.50"},
       Tone::Gold,
       Tone::Down,
       Tone::Down,
       Tone::Down},
      {"spot fragment: nothing before the loaded history is known",
       {.coin = "@107", .partial = true},
       {"现货片段", "HYPE/USDC", "现货", "范围外", "03-07 10:05", "-", "-", "110.0000", "2", "14笔", "$50.00", "-",
        "$1.50"},
       Tone::Gold,
       Tone::Text,
       Tone::Up,
       Tone::Muted},
      {"spot round sold", {.coin = "PURR/USDC", .is_long = false}, {}, Tone::Muted, Tone::Text, Tone::Up, Tone::Up},
      {"TWAP summary over a day and a half",
       {.close = kRoundsT0 + 36 * kRoundsHour, .twap = true},
       {"TWAP汇总", "BTC", "做多", "03-07 09:05", "03-08 21:05", "≈1.5 天", "≈100.0000", "110.0000", "2", "14笔",
        "$50.00", "+12.5%", "$1.50"},
       Tone::Gold,
       Tone::Up,
       Tone::Up,
       Tone::Up},
      {"end before start, negative fee, zero value, breakeven",
       {.close = kRoundsT0 - kRoundsMin, .value = 0, .pnl = 0, .fees = -0.25, .fills = std::nullopt},
       {"已平仓", "BTC", "做多", "03-07 09:05", "03-07 09:04", "-", "100.0000", "110.0000", "2", "$0.0000", "$0.0000",
        "-", "$0.2500"},
       Tone::Muted,
       Tone::Up,
       Tone::Up,
       Tone::Muted},
      {"no start, nothing optional",
       {.open = std::nullopt,
        .close = std::nullopt,
        .exit = std::nullopt,
        .size = std::nullopt,
        .value = std::nullopt,
        .pnl = std::nullopt,
        .fees = std::nullopt,
        .fills = std::nullopt},
       {"已平仓", "BTC", "做多", "范围外", "-", "-", "100.0000", "-", "-", "-", "-", "-", "-"},
       Tone::Muted,
       Tone::Up,
       Tone::Muted,
       Tone::Muted},
      {"PnL that is not a number has no amount and no return",
       {.pnl = kRoundsNan},
       {"已平仓", "BTC", "做多", "03-07 09:05", "03-07 10:05", "1.0 小时", "100.0000", "110.0000", "2", "14笔", "-",
        "-", "$1.50"},
       Tone::Muted,
       Tone::Up,
       Tone::Muted,
       Tone::Muted},
      {"a value within 1e-9 of zero has no return", {.value = 1e-10}, {}, Tone::Muted, Tone::Up, Tone::Up, Tone::Muted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RoundTrip round = c.round.make();
    const pos::RowLook row = pos::round_row(round, false, kRoundsNow);
    // The checks below index cells up to 12, so a shorter row has to end the test here.
    ASSERT_EQ(row.cells.size(), 13U);
    if (!c.want.empty()) {
      EXPECT_EQ(round_texts(row), c.want);
    }
    EXPECT_EQ(row.cells[0].tone, c.status);
    EXPECT_EQ(row.cells[2].tone, c.direction);
    EXPECT_EQ(row.cells[10].tone, c.pnl);
    EXPECT_EQ(row.cells[11].tone, c.roi);
    // Together with the four columns compared above, these nine make up the whole row, so a colour
    // appearing in another column is caught.
    for (std::size_t i : {1U, 3U, 4U, 5U, 6U, 7U, 8U, 9U, 12U}) EXPECT_EQ(row.cells[i].tone, Tone::Muted) << i;
  }
  // The sold spot round reads its own status; a tiny value has no return.
  EXPECT_EQ(pos::round_row(R{.coin = "PURR/USDC"}.make(), false, kRoundsNow).cells[0].text, "已卖出现货");
  EXPECT_EQ(pos::round_row(R{.coin = "spot:PURR", .is_open = true}.make(), false, kRoundsNow).cells[0].text,
            "持有现货");
  EXPECT_EQ(pos::round_roi_text(R{.value = 1e-10}.make()), "-");
}

// The header and the rows have to agree column by column in width and in which cell stretches, or
// the columns would not line up on screen. They differ only in font: the default for labels, Plex
// for values.
TEST(PositionsRoundRows, FrameMatchesTheHeader) {
  const std::vector<pos::Cell> header = pos::round_header();
  const std::vector<std::string> names = {"状态",     "币种", "方向",      "开仓时间", "平仓时间", "持续",  "均价",
                                          "平仓均价", "数量", "价值/笔数", "盈亏",     "ROI",      "手续费"};
  const std::vector<float> widths = {64, 82, 56, 118, 118, 86, 78, 78, 86, 86, 96, 70, 82};
  ASSERT_EQ(header.size(), names.size());
  const pos::RowLook row = pos::round_row(R{}.make(), true, kRoundsNow);
  EXPECT_EQ(row.name, "sm-round-row");
  EXPECT_TRUE(row.clickable);
  EXPECT_TRUE(row.selected);
  for (std::size_t i = 0; i < header.size(); ++i) {
    EXPECT_EQ(header[i].text, names[i]);
    EXPECT_EQ(header[i].width, widths[i]);
    EXPECT_EQ(row.cells[i].width, widths[i]);
    const bool last = i + 1 == header.size();
    EXPECT_EQ(header[i].flexible, last);
    EXPECT_EQ(row.cells[i].flexible, last);
    EXPECT_EQ(header[i].font, pos::CellFont::Default);
    EXPECT_EQ(row.cells[i].font, pos::CellFont::Plex);
  }
  EXPECT_FALSE(pos::round_row(R{}.make(), false, kRoundsNow).selected);
}

// ---- the body ----------------------------------------------------------------------------------

struct RoundsBodyFixture {
  std::shared_ptr<SmartMoneySnapshot> snapshot = std::make_shared<SmartMoneySnapshot>();
  pos::PositionsPanelState state;

  // Sets the tab itself and goes through tab_body, so the choice of body by tab is tested along
  // with the content. Tests change state or snapshot first and then call this again for a fresh
  // body.
  pos::TabBody body(std::uint64_t now = kRoundsNow) {
    state.tab = pos::SmartMoneyTab::PositionHistory;
    return pos::tab_body(pos::body_inputs(snapshot, state, now, "zh-CN"));
  }
};

// Reads the coin cell, which shows the display name when a lookup is installed, not the raw coin
// that the filter compares.
std::vector<std::string> coins_of(const pos::BodyTable& table) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < table.row_count; ++i) out.push_back(table.row(i).cells[1].text);
  return out;
}

// All five rounds count as rows, but not all count in the sums. Closed PnL is 10 - 4 = 6, without
// the open round's 1,000 and the fragment's 500. Fees are 2 + 1 + 0.5 = 3.50, printed without
// their sign, and missing values add nothing.
TEST(PositionsBodyRounds, SummaryTotalsAndRawCoinText) {
  RoundsDisplayNames names;
  RoundsBodyFixture f;
  f.snapshot->rounds = {
      R{.coin = "@107", .pnl = 10, .fees = -2}.make(),
      R{.coin = "BTC", .pnl = -4, .fees = -1}.make(),
      // Open: its PnL is not closed, its fees are paid.
      R{.coin = "BTC", .close = std::nullopt, .is_open = true, .pnl = 1000, .fees = -0.5}.make(),
      // A fragment counts towards neither sum.
      R{.coin = "@107", .partial = true, .pnl = 500, .fees = -100}.make(),
      R{.coin = "@107", .pnl = std::nullopt, .fees = std::nullopt}.make(),
  };
  // These two times supply the dates of the covered range in the summary, written as days in
  // UTC+8.
  f.snapshot->account.first_order_ms = kRoundsT0 - kRoundsDay;
  f.snapshot->account.last_order_ms = kRoundsT0 + kRoundsHour;
  const std::string coverage = "本地 2024-03-06 ~ 2024-03-07 / 0笔原始成交 · 持续缓存 · 历史已同步，实时更新中";
  // The week reaches back before the covered start.
  const std::string early = coverage + " · 所选范围早于当前本地覆盖，结果暂不完整";
  // With the clock at 2024-03-07 11:05 a week reaches back to 2024-02-29, before the covered start
  // of 03-06, and that adds the warning. The all-time range does not add it.
  const std::uint64_t now = kRoundsT0 + 2 * kRoundsHour;
  const pos::TabBody all = f.body(now);
  EXPECT_EQ(all.tab, pos::SmartMoneyTab::PositionHistory);
  EXPECT_EQ(all.min_width, 1180);
  EXPECT_FALSE(all.summary_note);
  EXPECT_FALSE(all.summary_toolbar);
  ASSERT_TRUE(all.history_summary);
  EXPECT_EQ(*all.history_summary, "全部 · 全部时间 · 5条 · 已平仓盈亏 $6 · 手续费 $3.50 · " + coverage);

  f.state.coin_filter = "@107";
  f.state.time_range = pos::PositionsTimeRange::Week;
  const pos::TabBody one = f.body(now);
  ASSERT_EQ(one.tables.size(), 1U);
  // The filter and the summary use the raw "@107" while the rows show HYPE/USDC. The fragment and
  // the round without amounts stay in the list and the count of 3, though only the first round
  // adds to the sums.
  EXPECT_EQ(coins_of(one.tables[0]), (std::vector<std::string>{"HYPE/USDC", "HYPE/USDC", "HYPE/USDC"}));
  const std::string label = "1周 2024-02-29 ~ 2024-03-07";
  EXPECT_EQ(*one.history_summary, "@107 · " + label + " · 3条 · 已平仓盈亏 $10 · 手续费 $2.00 · " + early);
  // Nothing to sum: the totals stay zero.
  f.state.coin_filter = "ETH";
  EXPECT_EQ(*f.body(now).history_summary, "ETH · " + label + " · 0条 · 已平仓盈亏 $0 · 手续费 $0.0000 · " + early);
}

// A round is kept when its span overlaps the window, not only when it began inside it.
TEST(PositionsBodyRounds, WindowCoinFilterAndOrder) {
  RoundsBodyFixture f;
  // The window is the last seven days. A closed nine days ago and drops out; B opened 20 days ago
  // but closed six days ago, so it stays. C has no close and counts as running until now.
  f.snapshot->rounds = {
      R{.coin = "A", .open = kRoundsNow - 20 * kRoundsDay, .close = kRoundsNow - 9 * kRoundsDay}
          .make(),  // ended before
      R{.coin = "B", .open = kRoundsNow - 20 * kRoundsDay, .close = kRoundsNow - 6 * kRoundsDay}
          .make(),  // touches the start
      R{.coin = "C", .open = kRoundsNow - 30 * kRoundsDay, .close = std::nullopt, .is_open = true}
          .make(),  // open until now
      R{.coin = "D", .open = kRoundsNow - kRoundsDay, .close = kRoundsNow - kRoundsHour}.make(),
      R{.coin = "E", .open = std::nullopt, .close = std::nullopt}.make(),  // no time: always kept
      R{.coin = "d", .open = kRoundsNow - kRoundsDay, .close = kRoundsNow - kRoundsHour}.make(),
  };
  f.state.time_range = pos::PositionsTimeRange::Week;
  pos::TabBody b = f.body();
  // The rows keep the order of the snapshot, with no sorting by time or coin.
  EXPECT_EQ(coins_of(b.tables[0]), (std::vector<std::string>{"B", "C", "D", "E", "d"}));
  // The coin filter is exact, byte for byte.
  f.state.coin_filter = "D";
  b = f.body();
  ASSERT_EQ(b.tables[0].row_count, 1U);
  // The action carries the round's index in the snapshot, 3, and not its place in the filtered
  // table, which is 0. Passing on the visible index would focus another round.
  EXPECT_EQ(b.tables[0].action(0), pos::RowAction{pos::FocusRoundRow{3}});
  EXPECT_EQ(b.tables[0].row(0).cells[1].text, "D");
}

// Two BTC rounds share coin and opening time, so the highlight has to come from the rest of the
// focus and not from the coin alone.
TEST(PositionsBodyRounds, ListRowsFocusActionsAndEmptyNote) {
  RoundsBodyFixture f;
  f.snapshot->rounds = {
      R{.coin = "ETH", .oids = {1}}.make(),
      R{.coin = "BTC", .oids = {2}}.make(),
      R{.coin = "BTC", .close = std::nullopt, .is_open = true, .oids = {3}}.make(),
  };
  f.state.coin_filter = "BTC";
  // The focus is taken from the round itself and matched against each row while the row is built,
  // which puts the highlight on table row 1 although the round is at index 2 in the snapshot.
  f.state.round_focus = pos::round_focus_of(f.snapshot->rounds[2], "0xw", "");
  const pos::TabBody b = f.body();
  ASSERT_EQ(b.tables.size(), 1U);
  const pos::BodyTable& t = b.tables[0];
  EXPECT_EQ(t.list_name, "position-history");
  EXPECT_EQ(t.list_id, "sm-position-history-list");
  EXPECT_EQ(t.row_height, pos::kRowHeightPx);
  EXPECT_EQ(t.header, pos::round_header());
  ASSERT_EQ(t.row_count, 2U);
  EXPECT_FALSE(t.row(0).selected);
  EXPECT_TRUE(t.row(1).selected);
  EXPECT_EQ(t.action(0), pos::RowAction{pos::FocusRoundRow{1}});
  EXPECT_EQ(t.action(1), pos::RowAction{pos::FocusRoundRow{2}});
  // An index past the last row yields a row without cells and an action that holds nothing, so a
  // late request from a list that has shrunk does no harm.
  EXPECT_EQ(t.row(5).cells.size(), 0U);
  EXPECT_EQ(t.action(5), pos::RowAction{});
  // The note is filled in even while there are rows, and row_count tells whether it is needed. Its
  // text names the chosen period.
  ASSERT_TRUE(t.empty);
  EXPECT_EQ(t.empty->text, "全部时间 暂无仓位历史记录");
  EXPECT_TRUE(t.empty->fill);

  // A chosen day takes the place of the time range in the note, again as a date in UTC+8.
  f.state.day_filter = pos::day_of_ms(kRoundsT0);
  f.state.coin_filter = "SOL";
  const pos::TabBody none = f.body();
  EXPECT_EQ(none.tables[0].row_count, 0U);
  EXPECT_EQ(none.tables[0].empty->text, "2024-03-07 暂无仓位历史记录");
}

// The builders keep the snapshot alive and remember the time the body was made with. The round
// opened at the base time and the clock stood three hours later, so the row still reads 3.0 hours
// after everything else is gone.
TEST(PositionsBodyRounds, BuildersOutliveTheirInputsAndKeepTheirClock) {
  auto f = std::make_unique<RoundsBodyFixture>();
  f->snapshot->rounds = {R{.close = std::nullopt, .is_open = true}.make()};
  const pos::TabBody b = f->body(kRoundsT0 + 3 * kRoundsHour);
  f.reset();  // the state, the inputs and the test's snapshot handle are gone
  const pos::RowLook row = b.tables[0].row(0);
  EXPECT_EQ(row.cells[5].text, "持 3.0 小时");
  EXPECT_EQ(b.tables[0].action(0), pos::RowAction{pos::FocusRoundRow{0}});
}

// Before the first snapshot arrives the tab still has its table and a complete summary with zero
// totals, so the view needs no separate path for a null pointer.
TEST(PositionsBodyRounds, WithoutSnapshot) {
  pos::PositionsPanelState state;
  const pos::TabBody b = pos::position_history_body(pos::body_inputs(nullptr, state, kRoundsNow, "zh-CN"));
  ASSERT_EQ(b.tables.size(), 1U);
  EXPECT_EQ(b.tables[0].row_count, 0U);
  ASSERT_TRUE(b.history_summary);
  // Only the beginning is compared, up to the statement that there is no trade data yet; whatever
  // follows it is left open.
  EXPECT_TRUE(
      b.history_summary->starts_with("全部 · 全部时间 · 0条 · 已平仓盈亏 $0 · 手续费 $0.0000 · 本地 尚无成交数据"))
      << *b.history_summary;
}

}  // namespace
