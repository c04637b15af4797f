// The open orders, running TWAP and order history tabs: their rows (cells, tones, widths,
// actions) and bodies (selection, order, summaries, empty notes) over small snapshots.
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/positions/body.hpp>
#include <quillmarch/smart_money/positions/history_texts.hpp>
#include <quillmarch/smart_money/positions/order_rows.hpp>

namespace positions_body_orders_test {

namespace pos = quillmarch::smart_money::positions;
namespace data = quillmarch::smart_money::data;
using hl_twap_history::TwapHistoryRow;
using pos::Cell;
using pos::RowAction;
using pos::RowLook;
using pos::Tone;
using quillmarch::smart_money::SmartMoneyRoundFocus;

// 2024-03-07 09:05 in UTC+8.
constexpr std::uint64_t kOrdersT0 = 1'709'773'500'000;
// Millisecond counts, the unit of the snapshot's timestamps, so that offsets such as kOrdersT0 -
// 90 * kMin can be written directly.
constexpr std::uint64_t kMin = 60'000;
constexpr std::uint64_t kHour = 3'600'000;
constexpr std::uint64_t kDay = 86'400'000;

// Display names as a market registry would give them; other coins show as they are.
class OrderTables : public ::testing::Test {
 protected:
  // Only "@107" gets a display name. That lets a test tell the two forms apart: cells print
  // "HYPE/USDC", while row actions and the coin filter keep the raw "@107".
  void SetUp() override {
    quillmarch::smart_money::set_market_lookup({[](std::string_view coin) -> std::optional<std::string> {
      if (coin == "@107") return "HYPE/USDC";
      return std::nullopt;
    }});
  }
  // The lookup is set through a free function and so outlives the fixture object. Putting an empty
  // one back keeps these names out of tests that run later.
  void TearDown() override { quillmarch::smart_money::set_market_lookup({}); }
};

// Flattening a row into a vector lets one comparison check the number of cells, their order and
// their content.
std::vector<std::string> texts(const RowLook& r) {
  std::vector<std::string> out;
  for (const Cell& c : r.cells) out.push_back(c.text);
  return out;
}
std::vector<Tone> tones(const RowLook& r) {
  std::vector<Tone> out;
  for (const Cell& c : r.cells) out.push_back(c.tone);
  return out;
}
// Takes cells rather than a RowLook, so that a row and its table header can be compared with the
// same helper. Equal widths are what keep the columns under their titles.
std::vector<float> widths(const std::vector<Cell>& cells) {
  std::vector<float> out;
  for (const Cell& c : cells) out.push_back(c.width);
  return out;
}
std::vector<std::string> texts(const std::vector<Cell>& cells) {
  std::vector<std::string> out;
  for (const Cell& c : cells) out.push_back(c.text);
  return out;
}
// Only the last cell grows.
void expect_last_flexible(const std::vector<Cell>& cells) {
  // Stops the helper before back() is called on an empty vector, which would be undefined. ASSERT
  // leaves only this helper, so the calling test goes on after the failure.
  ASSERT_FALSE(cells.empty());
  // The bound is written i + 1 < size() rather than i < size() - 1, since an unsigned size of zero
  // would wrap.
  for (std::size_t i = 0; i + 1 < cells.size(); ++i) EXPECT_FALSE(cells[i].flexible) << i;
  EXPECT_TRUE(cells.back().flexible);
}

// Price 1.5 and size 2 are fixed because the expected cells "1.5000" and "2 HYPE/USDC" depend on
// them. Both flags keep their defaults, which print as "-" until a test sets them.
data::SmartOpenOrder open_order(std::string coin, std::string side, std::uint64_t time, std::uint64_t oid) {
  data::SmartOpenOrder o;
  o.coin = std::move(coin);
  o.side_label = std::move(side);
  o.type_label = "限价";
  o.time_ms = time;
  o.oid = oid;
  o.limit_px = 1.5;
  o.size = 2;
  return o;
}

// Sizes are passed as text because the state stores them so and the row code has to parse them.
// The defaults give an average price of 400 / 4 = 100 and a progress of 4 / 10 = 0.4.
data::ActiveTwap active_twap(std::uint64_t id, std::string coin, std::uint64_t start, std::string sz = "10",
                             std::string executed = "4", std::string notional = "400") {
  data::ActiveTwap t;
  t.twap_id = id;
  t.state.coin = std::move(coin);
  t.state.side = "B";
  t.state.sz = std::move(sz);
  t.state.executedSz = std::move(executed);
  t.state.executedNtl = std::move(notional);
  t.state.minutes = 30;
  t.state.timestamp = start;
  // Without one of the two live flags the row would count its executed size as unknown, and its
  // progress cell would read "同步中" instead of a percentage.
  t.from_live_state = true;
  return t;
}

// With the default price 2 and size 3 an order is worth 6, the figure the summary totals below are
// built from.
data::SmartHistoricalOrder past_order(std::string coin, std::uint64_t placed, std::uint64_t oid, double px = 2,
                                      double size = 3) {
  data::SmartHistoricalOrder o;
  o.coin = std::move(coin);
  o.side_label = "买入";
  o.type_label = "限价";
  o.status_label = "完全成交";
  o.order_time_ms = placed;
  // Kept one second apart from the placement time, so that a row or sort key reading the wrong one
  // of the two timestamps shows up in a comparison.
  o.time_ms = placed + 1000;
  o.oid = oid;
  o.price = px;
  o.size = size;
  return o;
}

// The plan's start and the time of the history row are separate. For a finished TWAP the row time
// serves as its end: the start fills the first half of the time cell and the row time the second.
TwapHistoryRow twap_history(std::uint64_t id, std::string coin, std::uint64_t start, std::uint64_t row_time_ms,
                            std::string status, std::string executed = "1", std::string notional = "100") {
  TwapHistoryRow r;
  r.twapId = id;
  r.time = row_time_ms;
  r.state.coin = std::move(coin);
  r.state.side = "A";
  r.state.sz = "2";
  r.state.executedSz = std::move(executed);
  r.state.executedNtl = std::move(notional);
  r.state.minutes = 60;
  r.state.timestamp = start;
  r.status.status = std::move(status);
  return r;
}

// A body built from inputs that are gone again before its rows are asked for.
struct Built {
  pos::TabBody body;
  // at(0) throws when a body has no table, so a test fails there instead of reading out of range.
  const pos::BodyTable& table() const { return body.tables.at(0); }
  // Rows are produced on request, one call per index, and row_count is the only bound. The same
  // index passed to action() must mean the same row, which the tests check by pairing rows() with
  // actions().
  std::vector<RowLook> rows() const {
    std::vector<RowLook> out;
    for (std::size_t i = 0; i < table().row_count; ++i) out.push_back(table().row(i));
    return out;
  }
  std::vector<RowAction> actions() const {
    std::vector<RowAction> out;
    for (std::size_t i = 0; i < table().row_count; ++i) out.push_back(table().action(i));
    return out;
  }
};
// Snapshot and state come in by value, so a test can build several bodies from the same fixture
// data and change it in between without affecting a body it already has.
template <typename Fn>
Built build(Fn body_fn, data::SmartMoneySnapshot snapshot, pos::PositionsPanelState state, std::uint64_t now) {
  auto in =
      pos::body_inputs(std::make_shared<const data::SmartMoneySnapshot>(std::move(snapshot)), state, now, "zh-CN");
  // The body function runs while the inputs are alive, but its row and action callbacks are called
  // only after this function has returned. They must therefore own or share whatever they read.
  Built b{body_fn(in)};
  // Cleared before returning, so a callback that kept a reference to the state instead of copying
  // from it would not see the coin filter it was built with.
  state = {};
  return b;
}

// ---- rows ----------------------------------------------------------------------------------------

TEST_F(OrderTables, OpenOrderRowShowsTheOrderAndFocusesIt) {
  auto o = open_order("@107", "买入", kOrdersT0, 4242);
  // The reduce-only flag alone is set here, so the expected row has "是" in the seventh cell and
  // "-" in the eighth. A swap of the two columns would show.
  o.reduce_only = true;
  const RowLook r = pos::open_order_row(o, true);
  EXPECT_EQ(r.name, "sm-open-order-row");
  EXPECT_TRUE(r.clickable);
  EXPECT_TRUE(r.selected);
  EXPECT_EQ(texts(r), (std::vector<std::string>{"03-07 09:05", "HYPE/USDC", "限价", "买入", "1.5000", "2 HYPE/USDC",
                                                "是", "-", "4242"}));
  EXPECT_EQ(tones(r), (std::vector<Tone>{Tone::Muted, Tone::Text, Tone::Muted, Tone::Up, Tone::Text, Tone::Text,
                                         Tone::Muted, Tone::Muted, Tone::Muted}));
  EXPECT_EQ(widths(r.cells), widths(pos::open_order_header()));
  expect_last_flexible(r.cells);
  EXPECT_FALSE(pos::open_order_row(o, false).selected);
  // The order's second flag is its maker-only flag.
  o.carried = true;
  // Index 7 is the maker-only column; see the header order in OrderHeadersAndWidths.
  EXPECT_EQ(pos::open_order_row(o, false).cells[7].text, "是");
  // The action carries the raw coin "@107" and not the display name in the cell, because the
  // filters compare raw coins.
  EXPECT_EQ(pos::open_order_action(o), RowAction(pos::FocusOrderRow{"@107", kOrdersT0, 4242, true}));

  // Side colours for the exact labels only.
  const struct {
    // The side codes "B" and "A" and a label with a leading space stay neutral: the tone is chosen
    // by exact match, without trimming or translating.
    const char* side;
    Tone tone;
  } sides[] = {{"买入", Tone::Up}, {"卖出", Tone::Down}, {"B", Tone::Text}, {"A", Tone::Text}, {" 买入", Tone::Text}};
  for (const auto& c : sides) {
    EXPECT_EQ(pos::open_order_row(open_order("BTC", c.side, kOrdersT0, 1), false).cells[3].tone, c.tone) << c.side;
  }
}

TEST_F(OrderTables, OrderHeadersAndWidths) {
  const auto open = pos::open_order_header();
  EXPECT_EQ(texts(open),
            (std::vector<std::string>{"时间", "币种", "类型", "方向", "价格", "数量", "只减仓", "只做Maker", "OID"}));
  // These widths add up to 816, the min_width the open orders body is expected to have. Changing a
  // column here means checking that number too.
  EXPECT_EQ(widths(open), (std::vector<float>{104, 82, 70, 48, 76, 104, 64, 78, 190}));
  expect_last_flexible(open);
  const auto twap = pos::active_twap_header();
  EXPECT_EQ(texts(twap), (std::vector<std::string>{"开始时间", "资产", "方向", "数量（已执行 / 计划）", "平均价格",
                                                   "已运行 / 总时长", "只减仓", "进度", "TWAP ID"}));
  // The sum is 1176, and 1158 for the history columns below. Both fit into the 1180 min_width of
  // their bodies, and the last, flexible column takes up the rest.
  EXPECT_EQ(widths(twap), (std::vector<float>{104, 82, 52, 210, 104, 180, 64, 260, 120}));
  expect_last_flexible(twap);
  const auto history = pos::historical_order_header();
  EXPECT_EQ(texts(history),
            (std::vector<std::string>{"开始 / 结束", "币种", "委托类型", "买卖", "委托价 / TWAP均价",
                                      "数量（TWAP已执行 / 计划）", "只减仓", "只做Maker", "状态", "OID / TWAP ID"}));
  EXPECT_EQ(widths(history), (std::vector<float>{176, 82, 96, 52, 142, 170, 64, 78, 108, 190}));
  expect_last_flexible(history);
  for (const auto* cells : {&open, &twap, &history})
    for (const Cell& c : *cells) EXPECT_EQ(c.font, pos::CellFont::Default) << c.text;
}

TEST_F(OrderTables, ActiveTwapRowFromItsState) {
  // A marker for the table below. It cannot clash with a real value there, since the listed
  // averages are computed from magnitudes and are not negative.
  constexpr double kNone = -1;  // no average price
  // Each case runs text through parsing, magnitude, division and clamping. "more than planned"
  // gives 1250 / 12.5 = 100 and 12.5 / 10 = 1.25, capped to 1. With nothing planned, progress is 0
  // instead of a division by zero. Text that does not parse, non-finite words and values out of
  // range count as 0, and a zero notional or executed size leaves no average price.
  const struct {
    const char* name;
    const char* sz;
    const char* executed;
    const char* notional;
    double planned, done, avg, progress;
  } cases[] = {
      {"plain", "10", "4", "-400", 10, 4, 100, 0.4},
      {"negative sizes count by magnitude", "-10", "-5", "500", 10, 5, 100, 0.5},
      {"more than planned", "10", "12.5", "1250", 10, 12.5, 100, 1},
      {"nothing planned", "0", "3", "300", 0, 3, 100, 0},
      {"no notional", "10", "4", "0", 10, 4, kNone, 0.4},
      {"nothing executed", "10", "0", "400", 10, 0, kNone, 0},
      {"text that does not parse", "ten", "4", "x", 0, 4, kNone, 0},
      {"infinite and NaN words", "inf", "nan", "400", 0, 0, kNone, 0},
      {"beyond the double range", "10", "1e999", "400", 10, 0, kNone, 0},
      {"spaces around the number", " 10 ", "4", "400", 10, 4, 100, 0.4},
  };
  for (const auto& c : cases) {
    const auto r =
        pos::active_twap_row_of(active_twap(7, "BTC", kOrdersT0, c.sz, c.executed, c.notional), kOrdersT0 + kHour);
    EXPECT_DOUBLE_EQ(r.planned_size, c.planned) << c.name;
    EXPECT_DOUBLE_EQ(r.executed_size, c.done) << c.name;
    if (c.avg == kNone) {
      EXPECT_FALSE(r.avg_px) << c.name;
    } else {
      // ASSERT rather than EXPECT, because the next line dereferences the optional.
      ASSERT_TRUE(r.avg_px) << c.name;
      EXPECT_DOUBLE_EQ(*r.avg_px, c.avg) << c.name;
    }
    EXPECT_DOUBLE_EQ(r.progress, c.progress) << c.name;
  }

  auto t = active_twap(9, "ETH", kOrdersT0);
  t.state.reduceOnly = true;
  // Ninety minutes into a plan of thirty: elapsed time is not capped at the planned duration, so a
  // plan that overruns shows as such.
  auto r = pos::active_twap_row_of(t, kOrdersT0 + 90 * kMin);
  EXPECT_EQ(r.twap_id, 9u);
  EXPECT_EQ(r.coin, "ETH");
  EXPECT_EQ(r.side, "买入");
  EXPECT_EQ(r.started_ms, kOrdersT0);
  EXPECT_EQ(r.elapsed_ms, 90 * kMin);
  EXPECT_EQ(r.duration_ms, 30 * kMin);
  EXPECT_TRUE(r.executed_known);
  EXPECT_TRUE(r.reduce_only);
  // A start that lies ahead has run for nothing yet.
  EXPECT_EQ(pos::active_twap_row_of(t, kOrdersT0 - 1).elapsed_ms, 0u);
  // Either live flag makes the executed size known; neither leaves it unknown.
  t.from_live_state = false;
  EXPECT_FALSE(pos::active_twap_row_of(t, kOrdersT0).executed_known);
  t.from_live_slices = true;
  EXPECT_TRUE(pos::active_twap_row_of(t, kOrdersT0).executed_known);
  // Max / 1000 minutes times 60'000 ms is about sixty times what 64 bits can hold. The duration is
  // expected to stop at the maximum; a wrapped product would look like an arbitrary, plausible
  // length.
  t.state.minutes = std::numeric_limits<std::uint64_t>::max() / 1000;
  EXPECT_EQ(pos::active_twap_row_of(t, kOrdersT0).duration_ms, std::numeric_limits<std::uint64_t>::max());

  // One-letter codes are translated in either case. Anything else, such as "Ask" or an empty side,
  // passes through unchanged, so the match is on the whole text and not on its first letter.
  const struct {
    const char* side;
    const char* text;
  } sides[] = {{"A", "卖出"}, {"a", "卖出"}, {"B", "买入"}, {"b", "买入"}, {"Ask", "Ask"}, {"", ""}};
  for (const auto& s : sides) {
    t.state.side = s.side;
    EXPECT_EQ(pos::active_twap_row_of(t, kOrdersT0).side, s.text) << s.side;
  }
}

TEST_F(OrderTables, ActiveTwapRowCells) {
  // Filled in by hand instead of through active_twap_row_of, so this test covers only the
  // formatting. The 90 minutes print as "1.5 小时" and the full day as "1.0 天": each half of the
  // cell picks its own unit.
  pos::ActiveTwapRow t;
  t.coin = "@107";
  t.side = "卖出";
  t.twap_id = 77;
  t.planned_size = 10;
  t.executed_size = 2.5;
  t.avg_px = 38.25;
  t.started_ms = kOrdersT0;
  t.elapsed_ms = 90 * kMin;
  t.duration_ms = kDay;
  t.progress = 0.25;
  t.executed_known = true;
  const RowLook r = pos::active_twap_row(t);
  EXPECT_EQ(r.name, "sm-active-twap-row");
  EXPECT_TRUE(r.clickable);
  EXPECT_FALSE(r.selected);
  EXPECT_EQ(texts(r), (std::vector<std::string>{"03-07 09:05", "HYPE/USDC", "卖出", "2.5 / 10 HYPE/USDC", "38.25",
                                                "1.5 小时 / 1.0 天", "-", "25.0%", "TWAP#77"}));
  EXPECT_EQ(tones(r), (std::vector<Tone>{Tone::Muted, Tone::Text, Tone::Down, Tone::Text, Tone::Text, Tone::Muted,
                                         Tone::Muted, Tone::Text, Tone::Gold}));
  EXPECT_EQ(widths(r.cells), widths(pos::active_twap_header()));
  expect_last_flexible(r.cells);
  // A progress value belongs to the cell at index 7 alone; the other cells must leave the optional
  // empty.
  for (std::size_t i = 0; i < r.cells.size(); ++i) EXPECT_EQ(r.cells[i].progress.has_value(), i == 7) << i;
  EXPECT_EQ(pos::active_twap_action(t), RowAction(pos::LinkMarketRow{"@107"}));

  // The bar and its label: clamped to 0..1; without the executed-known flag the planned size
  // alone and "同步中", the bar still showing the stored progress.
  const struct {
    // NaN needs its own handling: it compares false with both bounds, so a bare clamp would pass
    // it on to the bar. It is expected to come out as 0 and "0.0%".
    double progress;
    bool known;
    float bar;
    const char* label;
    Tone tone;
  } progress[] = {
      {0.25, true, 0.25F, "25.0%", Tone::Text},
      {1.25, true, 1.0F, "100.0%", Tone::Text},
      {-0.5, true, 0.0F, "0.0%", Tone::Text},
      {0.3333, true, 0.3333F, "33.3%", Tone::Text},
      {0.6, false, 0.6F, "同步中", Tone::Muted},
      {std::numeric_limits<double>::quiet_NaN(), true, 0.0F, "0.0%", Tone::Text},
  };
  for (const auto& c : progress) {
    // The same row is reused for each case. Its executed size stays 2.5, so the dash expected for
    // the unknown case comes from the flag and not from a missing number.
    t.progress = c.progress;
    t.executed_known = c.known;
    const RowLook row = pos::active_twap_row(t);
    ASSERT_TRUE(row.cells[7].progress);
    EXPECT_FLOAT_EQ(*row.cells[7].progress, c.bar) << c.progress;
    EXPECT_EQ(row.cells[7].text, c.label) << c.progress;
    EXPECT_EQ(row.cells[7].tone, c.tone) << c.progress;
    EXPECT_EQ(row.cells[3].text, c.known ? "2.5 / 10 HYPE/USDC" : "— / 10 HYPE/USDC");
  }
  // An absent average price is "-" in this table, while the order history table uses an em dash
  // for it.
  t.avg_px.reset();
  EXPECT_EQ(pos::active_twap_row(t).cells[4].text, "-");
}

TEST_F(OrderTables, HistoricalOrderPriceText) {
  // A market order's price is a protection bound: a ceiling "≤" for buys and a floor "≥" for
  // sells, with no sign when the side is not recognised. The type matches on "市价" or on "market"
  // in any case and inside a longer label, but "Mark" is too short. Unlike the side tones, the
  // codes "B" and "A" count here.
  const struct {
    const char* type;
    const char* side;
    const char* text;
  } cases[] = {
      {"市价", "买入", "保护价 ≤ 1.5000"},
      {"市价", "B", "保护价 ≤ 1.5000"},
      {"市价", "卖出", "保护价 ≥ 1.5000"},
      {"市价", "A", "保护价 ≥ 1.5000"},
      {"市价", "多", "保护价 1.5000"},
      {"Market", "买入", "保护价 ≤ 1.5000"},
      {" MARKET ", "卖出", "保护价 ≥ 1.5000"},
      {"Stop Market", "B", "保护价 ≤ 1.5000"},
      {"限价", "买入", "1.5000"},
      {"限价 Maker", "卖出", "1.5000"},
      {"Mark", "B", "1.5000"},
  };
  for (const auto& c : cases) {
    auto o = past_order("BTC", kOrdersT0, 1, 1.5);
    o.type_label = c.type;
    o.side_label = c.side;
    EXPECT_EQ(pos::historical_order_price_text(o), c.text) << c.type << " " << c.side;
  }
}

TEST_F(OrderTables, HistoricalOrderRowsOfBothKinds) {
  auto o = past_order("@107", kOrdersT0, 991, 1.5, 4);
  o.type_label = "市价";
  o.status_label = "已经过期";
  o.post_only = true;
  // One row type wraps either an order or a TWAP. The row, action, value and key functions all
  // take it, which is how both kinds share one sorted list.
  const pos::HistoricalOrderTableRow order{o};
  const RowLook r = pos::historical_order_row(order);
  EXPECT_EQ(r.name, "sm-historical-order-row");
  EXPECT_TRUE(r.clickable);
  EXPECT_FALSE(r.selected);
  EXPECT_EQ(texts(r), (std::vector<std::string>{"03-07 09:05", "HYPE/USDC", "市价", "买入", "保护价 ≤ 1.5000",
                                                "4 HYPE/USDC", "-", "是", "已经过期", "991"}));
  EXPECT_EQ(tones(r), (std::vector<Tone>{Tone::Muted, Tone::Text, Tone::Muted, Tone::Up, Tone::Text, Tone::Text,
                                         Tone::Muted, Tone::Muted, Tone::Muted, Tone::Muted}));
  EXPECT_EQ(widths(r.cells), widths(pos::historical_order_header()));
  expect_last_flexible(r.cells);
  EXPECT_EQ(pos::historical_order_action(order), RowAction(pos::FocusOrderRow{"@107", kOrdersT0, 991, true}));
  // Price times size, 1.5 * 4. The next check expects the placement time as sort key, not time_ms,
  // which past_order sets a second later.
  EXPECT_DOUBLE_EQ(pos::order_value(order), 6);
  EXPECT_EQ(pos::time_key(order), kOrdersT0);
  EXPECT_EQ(pos::id_key(order), 991u);

  // The planned length (180 minutes) and the actual run (two hours) differ on purpose: the type
  // cell must show the plan, and the time cell the real start and end.
  data::SmartTwapHistoricalOrder t;
  t.coin = "ETH";
  t.side = "卖出";
  t.status = "部分成交后终止";
  t.started_ms = kOrdersT0;
  t.time_ms = kOrdersT0 + 2 * kHour;
  t.twap_id = 31;
  t.size = 10;
  t.executed_size = 2.5;
  t.executed_notional = 7500;
  t.minutes = 180;
  t.reduce_only = true;
  t.avg_px = 3000;
  const pos::HistoricalOrderTableRow twap{t};
  const RowLook tr = pos::historical_order_row(twap);
  EXPECT_EQ(texts(tr), (std::vector<std::string>{"03-07 09:05 → 03-07 11:05", "ETH", "TWAP 180分钟", "卖出",
                                                 "3000.0000", "2.5 / 10 ETH", "是", "-", "部分成交后终止", "TWAP#31"}));
  EXPECT_EQ(tones(tr), (std::vector<Tone>{Tone::Muted, Tone::Text, Tone::Muted, Tone::Down, Tone::Text, Tone::Text,
                                          Tone::Muted, Tone::Muted, Tone::Muted, Tone::Muted}));
  EXPECT_EQ(widths(tr.cells), widths(pos::historical_order_header()));
  EXPECT_EQ(pos::historical_order_action(twap), RowAction(pos::LinkMarketRow{"ETH"}));
  // The value is the executed notional, 2.5 * 3000 = 7500, and not the planned 10 * 3000 = 30'000.
  // This is what the summary's "TWAP按已执行" refers to.
  EXPECT_DOUBLE_EQ(pos::order_value(twap), 7500);
  EXPECT_EQ(pos::time_key(twap), kOrdersT0);
  EXPECT_EQ(pos::id_key(twap), 31u);
  // No average price: an em dash, where other missing values show "-".
  t.avg_px.reset();
  EXPECT_EQ(pos::historical_order_row({t}).cells[4].text, "—");
}

// ---- bodies --------------------------------------------------------------------------------------

TEST_F(OrderTables, OpenOrdersBodyFiltersByCoinInSnapshotOrder) {
  data::SmartMoneySnapshot s;
  // Ids run 3, 1, 2 and times +2, +9, +5, so sorting by time or by id, in either direction, would
  // give a different sequence from the snapshot's.
  s.open_orders = {open_order("ETH", "卖出", kOrdersT0 + 2, 3), open_order("@107", "买入", kOrdersT0 + 9, 1),
                   open_order("ETH", "买入", kOrdersT0 + 5, 2)};
  pos::PositionsPanelState state;

  Built all = build(pos::open_orders_body, s, state, kOrdersT0);
  EXPECT_EQ(all.body.tab, pos::SmartMoneyTab::OpenOrders);
  EXPECT_EQ(all.body.min_width, 816);
  ASSERT_TRUE(all.body.summary_toolbar);
  EXPECT_EQ(all.body.summary_toolbar->id, "sm-summary-toolbar-1");
  EXPECT_EQ(all.body.summary_toolbar->text.text, "全部合约 · 3笔");
  EXPECT_FALSE(all.body.summary_note);
  EXPECT_FALSE(all.body.history_summary);
  ASSERT_EQ(all.body.tables.size(), 1u);
  EXPECT_EQ(all.table().header, pos::open_order_header());
  EXPECT_EQ(all.table().list_name, "open-orders");
  EXPECT_EQ(all.table().list_id, "sm-open-orders-list");
  EXPECT_EQ(all.table().row_height, pos::kRowHeightPx);
  EXPECT_FALSE(all.table().empty);
  const auto rows = all.rows();
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // The last cell holds the order id, which makes it the simplest way to identify a row here and
    // in the tests below.
    EXPECT_EQ(rows[i].cells.back().text, std::to_string(s.open_orders[i].oid));
    EXPECT_FALSE(rows[i].selected);
  }
  EXPECT_EQ(all.actions()[1], RowAction(pos::FocusOrderRow{"@107", kOrdersT0 + 9, 1, true}));

  state.coin_filter = "ETH";
  Built eth = build(pos::open_orders_body, s, state, kOrdersT0);
  // The count is taken after filtering, so two of the three orders remain.
  EXPECT_EQ(eth.body.summary_toolbar->text.text, "ETH · 2笔");
  const auto eth_rows = eth.rows();
  ASSERT_EQ(eth_rows.size(), 2u);
  EXPECT_EQ(eth_rows[0].cells.back().text, "3");
  EXPECT_EQ(eth_rows[1].cells.back().text, "2");
  // Rows are selected when their coin is the one being filtered by. With a filter set, that means
  // every row left in the table.
  EXPECT_TRUE(eth_rows[0].selected && eth_rows[1].selected);
  // Index 1 counts filtered rows: it is ETH order 2, although the snapshot's second order is the
  // "@107" one. A callback indexing the unfiltered list would focus the wrong order.
  EXPECT_EQ(eth.actions()[1], RowAction(pos::FocusOrderRow{"ETH", kOrdersT0 + 5, 2, true}));

  // The filter holds the raw coin while the summary prints its display name.
  state.coin_filter = "@107";
  EXPECT_EQ(build(pos::open_orders_body, s, state, kOrdersT0).body.summary_toolbar->text.text, "HYPE/USDC · 1笔");

  // Byte for byte: a filter differing in case keeps nothing.
  state.coin_filter = "eth";
  Built none = build(pos::open_orders_body, s, state, kOrdersT0);
  EXPECT_EQ(none.body.summary_toolbar->text.text, "eth · 0笔");
  EXPECT_EQ(none.table().row_count, 0u);
  ASSERT_TRUE(none.table().empty);
  EXPECT_EQ(none.table().empty->text, "eth 暂无当前委托");

  Built empty = build(pos::open_orders_body, data::SmartMoneySnapshot{}, pos::PositionsPanelState{}, kOrdersT0);
  EXPECT_EQ(empty.body.summary_toolbar->text.text, "全部合约 · 0笔");
  ASSERT_TRUE(empty.table().empty);
  EXPECT_EQ(empty.table().empty->text, "全部合约 暂无当前委托");
  EXPECT_EQ(empty.table().empty->size_px, pos::kSmallPx);
}

TEST_F(OrderTables, TwapBodyNewestFirstWithElapsedTimeAtEachBuild) {
  data::SmartMoneySnapshot s;
  // Starts are deliberately not in id order, so newest first (2, 3, 4, 1) differs from the order
  // of the ids. Entries 3 and 4 tie, and show whether the sort is stable.
  s.active_twaps[1] = active_twap(1, "BTC", kOrdersT0 - 2 * kHour);
  s.active_twaps[2] = active_twap(2, "ETH", kOrdersT0);
  s.active_twaps[3] = active_twap(3, "BTC", kOrdersT0 - kHour);
  s.active_twaps[4] = active_twap(4, "BTC", kOrdersT0 - kHour);  // same start: id order kept
  pos::PositionsPanelState state;

  // At ten minutes past kOrdersT0 the plans have run 10, 70, 70 and 130 minutes. The last three
  // pass the hour and print as 1.2, 1.2 and 2.2 hours.
  Built all = build(pos::twap_body, s, state, kOrdersT0 + 10 * kMin);
  EXPECT_EQ(all.body.tab, pos::SmartMoneyTab::Twap);
  EXPECT_EQ(all.body.min_width, 1180);
  ASSERT_TRUE(all.body.summary_toolbar);
  EXPECT_EQ(all.body.summary_toolbar->id, "sm-summary-toolbar-2");
  EXPECT_EQ(all.body.summary_toolbar->text.text, "全部资产 · 4个运行中计划 · 进度按实际已执行数量计算");
  EXPECT_EQ(all.table().header, pos::active_twap_header());
  EXPECT_EQ(all.table().list_name, "active-twap");
  EXPECT_EQ(all.table().list_id, "sm-active-twap-list");
  EXPECT_EQ(all.table().row_height, pos::kTwapRowHeightPx);
  std::vector<std::string> ids, elapsed;
  for (const RowLook& r : all.rows()) {
    ids.push_back(r.cells.back().text);
    elapsed.push_back(r.cells[5].text);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"TWAP#2", "TWAP#3", "TWAP#4", "TWAP#1"}));
  EXPECT_EQ(elapsed, (std::vector<std::string>{"10 分钟 / 30 分钟", "1.2 小时 / 30 分钟", "1.2 小时 / 30 分钟",
                                               "2.2 小时 / 30 分钟"}));
  EXPECT_EQ(all.actions()[0], RowAction(pos::LinkMarketRow{"ETH"}));

  // Built again later, the same TWAPs have run longer; before a start, for nothing.
  EXPECT_EQ(build(pos::twap_body, s, state, kOrdersT0 + 40 * kMin).table().row(0).cells[5].text, "40 分钟 / 30 分钟");
  // Times are unsigned, so a plain now - start would wrap to a huge duration here instead of
  // giving 0.
  EXPECT_EQ(build(pos::twap_body, s, state, kOrdersT0 - 3 * kHour).table().row(0).cells[5].text, "0 分钟 / 30 分钟");

  state.coin_filter = "BTC";
  Built btc = build(pos::twap_body, s, state, kOrdersT0);
  EXPECT_EQ(btc.body.summary_toolbar->text.text, "BTC · 3个运行中计划 · 进度按实际已执行数量计算");
  EXPECT_EQ(btc.table().row_count, 3u);
  // The older plan 1 comes last under the filter as well: filtering keeps the newest-first order.
  EXPECT_EQ(btc.table().row(0).cells.back().text, "TWAP#3");

  state.coin_filter = "SOL";
  Built sol = build(pos::twap_body, s, state, kOrdersT0);
  EXPECT_EQ(sol.body.summary_toolbar->text.text, "SOL · 0个运行中计划 · 进度按实际已执行数量计算");
  ASSERT_TRUE(sol.table().empty);
  EXPECT_EQ(sol.table().empty->text, "SOL 暂无运行中的 TWAP");
  Built none = build(pos::twap_body, data::SmartMoneySnapshot{}, pos::PositionsPanelState{}, kOrdersT0);
  ASSERT_TRUE(none.table().empty);
  EXPECT_EQ(none.table().empty->text, "全部资产 暂无运行中的 TWAP");
}

// The order history over orders and TWAP history rows: which rows, in which order, and the
// summary, for the window, the coin filter and the round filter.
class OrderHistoryBody : public OrderTables {
 protected:
  // Overriding SetUp replaces the base version, so it has to be called explicitly for the market
  // lookup to be installed. TearDown is inherited as it is.
  void SetUp() override {
    OrderTables::SetUp();
    s.historical_orders = {
        past_order("BTC", kOrdersT0, 10),            // value 6
        past_order("ETH", kOrdersT0 + kHour, 11),    // value 6
        past_order("BTC", kOrdersT0 + kHour, 12),    // same time, larger id: first
        past_order("BTC", kOrdersT0 - 3 * kDay, 13)  // outside a 1-day window
    };
    s.twap_history = {
        // Ran from kT0 - 2h to kT0 - 1h; its finishing row replaces the earlier active one.
        twap_history(20, "BTC", kOrdersT0 - 2 * kHour, kOrdersT0 - 90 * kMin, "activated", "0", "0"),
        twap_history(20, "BTC", kOrdersT0 - 2 * kHour, kOrdersT0 - kHour, "finished", "2", "50"),
        // Same start as order 11 and 12 (placement kT0 + 1h): ordered by id.
        twap_history(11, "ETH", kOrdersT0 + kHour, kOrdersT0 + 2 * kHour, "terminated", "0", "0"),
        twap_history(30, "BTC", kOrdersT0 + kHour, kOrdersT0 + 3 * kHour, "terminated", "1", "25"),
        // Still running: not a history row.
        twap_history(40, "BTC", kOrdersT0, kOrdersT0, "activated"),
    };
    // These two times feed the local coverage in the summary: ten days before 2024-03-07 is the
    // 2024-02-26 printed there. The start is also what the coverage note compares the selected
    // range with.
    s.account.first_order_ms = kOrdersT0 - 10 * kDay;
    s.account.last_order_ms = kOrdersT0 + kHour;
  }
  std::vector<std::string> ids(const Built& b) const {
    std::vector<std::string> out;
    for (const RowLook& r : b.rows()) out.push_back(r.cells.back().text);
    return out;
  }
  // GoogleTest makes a new fixture object for each test, so tests may change the snapshot and
  // state freely. Within one test the changes add up from build to build.
  data::SmartMoneySnapshot s;
  pos::PositionsPanelState state;
};

TEST_F(OrderHistoryBody, AllTimeOrdersAndFinishedTwapsNewestFirst) {
  Built b = build(pos::order_history_body, s, state, kOrdersT0 + 4 * kHour);
  EXPECT_EQ(b.body.tab, pos::SmartMoneyTab::OrderHistory);
  EXPECT_EQ(b.body.min_width, 1180);
  EXPECT_FALSE(b.body.summary_toolbar);
  EXPECT_FALSE(b.body.summary_note);
  EXPECT_EQ(b.table().header, pos::historical_order_header());
  EXPECT_EQ(b.table().list_name, "historical-orders");
  EXPECT_EQ(b.table().list_id, "sm-historical-orders-list");
  EXPECT_EQ(b.table().row_height, pos::kRowHeightPx);
  EXPECT_FALSE(b.table().empty);
  // Placed / started at kT0 + 1h: TWAP 30, order 12, order 11 before TWAP 11 (equal keys).
  EXPECT_EQ(ids(b), (std::vector<std::string>{"TWAP#30", "12", "11", "TWAP#11", "10", "TWAP#20", "13"}));
  const auto rows = b.rows();
  // A terminated TWAP that executed nothing reads as cancelled; the finished one below reads as
  // completed.
  EXPECT_EQ(rows[3].cells[8].text, "已取消");
  EXPECT_EQ(rows[5].cells[8].text, "已完成");
  // The end, 08:05, is the time of the finishing row. The earlier "activated" row for id 20 would
  // have given 07:35.
  EXPECT_EQ(rows[5].cells[0].text, "03-07 07:05 → 03-07 08:05");
  const auto actions = b.actions();
  EXPECT_EQ(actions[0], RowAction(pos::LinkMarketRow{"BTC"}));
  EXPECT_EQ(actions[1], RowAction(pos::FocusOrderRow{"BTC", kOrdersT0 + kHour, 12, true}));
  // 4 orders of 6 and the TWAPs' executed notional 0 + 25 + 50.
  ASSERT_TRUE(b.body.history_summary);
  EXPECT_EQ(*b.body.history_summary,
            "全部 · 全部时间 · 7笔 · 委托价值 $99.00（TWAP按已执行） · 本地 2024-02-26 ~ 2024-03-07 / 0笔原始成交 · "
            "持续缓存 · 历史已同步，实时更新中");
}

TEST_F(OrderHistoryBody, WindowAndCoinFilterApplyToBothKinds) {
  // The window reaches back 24 hours from now, not to midnight: at 13:05 on 2024-03-07 it starts
  // on 2024-03-06, as the label shows.
  state.time_range = pos::PositionsTimeRange::Day;
  const std::uint64_t now = kOrdersT0 + 4 * kHour;
  state.coin_filter = "BTC";
  Built b = build(pos::order_history_body, s, state, now);
  // Order 13 lies before the day; ETH rows are filtered out.
  EXPECT_EQ(ids(b), (std::vector<std::string>{"TWAP#30", "12", "10", "TWAP#20"}));
  const std::string label = pos::time_range_label(state, now);
  EXPECT_EQ(label, "1天 2024-03-06 ~ 2024-03-07");
  // Cuts the summary before its coverage part, which this test does not check. If the marker were
  // absent, find would return npos, substr would keep the whole text and the comparison would
  // fail. The value is 2 * 6 + 50 + 25 = 87.
  EXPECT_EQ(b.body.history_summary->substr(0, b.body.history_summary->find(" · 本地")),
            "BTC · " + label + " · 4笔 · 委托价值 $87.00（TWAP按已执行）");

  // A day filter bounds both kinds, each bound inclusive: a TWAP started at the day's first
  // millisecond stays, one started a millisecond before it goes.
  state.coin_filter.reset();
  state.time_range = pos::PositionsTimeRange::Custom;
  state.day_filter = pos::day_of_ms(kOrdersT0);
  const std::uint64_t day_start = pos::day_bounds(*state.day_filter).start_ms.value();
  // kOrdersT0 is 09:05 local time and 9 * 60 + 5 = 545, so the day begins at midnight in UTC+8,
  // not in UTC.
  EXPECT_EQ(day_start, kOrdersT0 - 545 * kMin);
  // Both added TWAPs end inside the day, so only their start can separate them. The day filter
  // goes by start, whereas the round filter below also accepts a TWAP that merely ran into its
  // span.
  s.twap_history.push_back(twap_history(50, "BTC", day_start, kOrdersT0, "finished"));
  s.twap_history.push_back(twap_history(51, "BTC", day_start - 1, kOrdersT0, "finished"));
  EXPECT_EQ(ids(build(pos::order_history_body, s, state, now)),
            (std::vector<std::string>{"TWAP#30", "12", "11", "TWAP#11", "10", "TWAP#20", "TWAP#50"}));

  // The day filter is a day number, so adding 5 moves it from 2024-03-07 to 2024-03-12, past all
  // the data.
  state.day_filter = pos::day_of_ms(kOrdersT0) + 5;
  Built none = build(pos::order_history_body, s, state, now);
  EXPECT_EQ(none.table().row_count, 0u);
  ASSERT_TRUE(none.table().empty);
  EXPECT_EQ(none.table().empty->text, "2024-03-12 暂无历史委托明细");
  EXPECT_EQ(none.body.history_summary->substr(0, none.body.history_summary->find(" · 本地")),
            "全部 · 2024-03-12 · 0笔 · 委托价值 $0.0000（TWAP按已执行）");
}

TEST_F(OrderHistoryBody, RoundFilterKeepsTheRoundsCoinAndSpan) {
  // A round of BTC from kT0 - 90 min to kT0 + 30 min; the frame's range is one day.
  state.time_range = pos::PositionsTimeRange::Day;
  // The flag and the focus are separate, and the round applies only when both are set. The end of
  // this test clears the focus and leaves the flag on.
  state.round_filter = true;
  SmartMoneyRoundFocus focus;
  focus.coin = "BTC";
  focus.span_start_ms = kOrdersT0 - 90 * kMin;
  focus.span_end_ms = kOrdersT0 + 30 * kMin;
  state.round_focus = focus;
  const std::uint64_t now = kOrdersT0 + 4 * kHour;
  Built b = build(pos::order_history_body, s, state, now);
  // Order 10 lies in the span; TWAP 20 ran into it (ended after its start); ETH's TWAP 11 is
  // dropped without any coin filter; TWAP 30 and order 12 start after the span.
  EXPECT_EQ(ids(b), (std::vector<std::string>{"10", "TWAP#20"}));
  EXPECT_EQ(b.body.history_summary->substr(0, b.body.history_summary->find(" · 本地")),
            "全部 · 当前回合 2024-03-07 ~ 2024-03-07 · 2笔 · 委托价值 $56.00（TWAP按已执行）");

  // A TWAP that ended before the span's start is not the round's.
  state.round_focus->span_start_ms = kOrdersT0 - kHour + 1;
  // TWAP 20 ended at exactly kOrdersT0 - kHour, one millisecond before the new start, so it no
  // longer touches the span.
  EXPECT_EQ(ids(build(pos::order_history_body, s, state, now)), (std::vector<std::string>{"10"}));
  // Without an end, every later row of the coin, whatever the window.
  state.round_focus->span_end_ms.reset();
  // The rows after the old end come back, but TWAP 20 stays out because the later start still
  // applies, and the ETH rows stay out because of the round's coin.
  EXPECT_EQ(ids(build(pos::order_history_body, s, state, now)), (std::vector<std::string>{"TWAP#30", "12", "10"}));

  // Nothing in the round: the empty note still names the frame's range.
  state.round_focus->coin = "SOL";
  Built none = build(pos::order_history_body, s, state, now);
  ASSERT_TRUE(none.table().empty);
  EXPECT_EQ(none.table().empty->text, pos::time_range_label(state, now) + " 暂无历史委托明细");
  // A round without an end prints "现在" in place of an end date.
  EXPECT_EQ(none.body.history_summary->substr(0, none.body.history_summary->find(" · 本地")),
            "全部 · 当前回合 2024-03-07 ~ 现在 · 0笔 · 委托价值 $0.0000（TWAP按已执行）");

  // The round's start is the selected start the coverage note compares with.
  state.round_focus->coin = "BTC";
  // Twenty days back is earlier than the first locally covered order, ten days back. The one-day
  // window would not reach that far, so the note can only come from the round's start.
  state.round_focus->span_start_ms = kOrdersT0 - 20 * kDay;
  EXPECT_NE(build(pos::order_history_body, s, state, now).body.history_summary->find("所选范围早于当前本地覆盖"),
            std::string::npos);
  // The round filter needs a focus: without one the window applies.
  state.round_focus.reset();
  EXPECT_EQ(ids(build(pos::order_history_body, s, state, now)),
            (std::vector<std::string>{"TWAP#30", "12", "11", "TWAP#11", "10", "TWAP#20"}));
}

TEST_F(OrderHistoryBody, NonFiniteOrderValueIsLeftToTheFormatter) {
  // The values become +inf (inf * 3) and -inf (2 * -inf), and their sum is NaN, which the summary
  // prints as "-". The rows themselves are kept, so the count stays at 7.
  s.historical_orders[0].price = std::numeric_limits<double>::infinity();
  s.historical_orders[1].size = -std::numeric_limits<double>::infinity();
  // Four of the rows start an hour after this now. The all-time range has no upper bound at the
  // current time, so they are still counted.
  Built b = build(pos::order_history_body, s, state, kOrdersT0);
  EXPECT_EQ(b.table().row_count, 7u);
  EXPECT_NE(b.body.history_summary->find("7笔 · 委托价值 -（TWAP按已执行）"), std::string::npos);
}

}  // namespace positions_body_orders_test
