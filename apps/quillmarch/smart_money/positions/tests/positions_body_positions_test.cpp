/*
 * Checks the bodies of the positions and assets tabs as plain data, with no window drawn. A test
 * fills a snapshot, sets a panel state, packs both through body_inputs and hands them to
 * positions_body or assets_body; the TabBody that comes back carries tables whose rows and click
 * actions are built on demand by index. Smaller cases call the header, row and value builders
 * directly. One test closes the loop through PositionsModel, feeding header keys and row actions
 * back into it, and another starts from a recorded exchange reply. Market display names come from
 * a process-wide lookup, so tests that need them hold a DisplayNames for their whole body.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/types/clearinghouse.hpp>
#include <json_io/parse.hpp>
#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/positions/body.hpp>
#include <quillmarch/smart_money/positions/model.hpp>
#include <quillmarch/smart_money/positions/position_rows.hpp>

#include <quillmarch/smart_money/rows.hpp>
#include <testkit/temp_dir.hpp>

#include "positions_fake_host.hpp"

namespace {

using namespace positions_testing;
using pos::Tone;
using quillmarch::smart_money::data::AssetSummaryRow;
using quillmarch::smart_money::data::PositionSnapshot;
using quillmarch::smart_money::data::SpotAssetRow;

// Builder-venue coins read as their display names; everything else as itself.
struct DisplayNames {
  // Installs the lookup for the whole process, so the object must be alive when rows are built,
  // not only when the body is. Returning nullopt leaves a coin with its own name.
  DisplayNames() {
    quillmarch::smart_money::set_market_lookup({[](std::string_view coin) -> std::optional<std::string> {
      if (coin == "xyz:GOLD") return "GOLD";
      if (coin == "@107") return "HYPE/USDC";
      return std::nullopt;
    }});
  }
  // Puts an empty lookup back so that later tests in the same process see raw coin names again.
  ~DisplayNames() { quillmarch::smart_money::set_market_lookup({}); }
};

// Fills only what each case varies, with a fixed entry price of 10. Mark price, liquidation price,
// margin, funding rate and leverage stay unset, which the row shows as "-" or as no badge, so a
// test sets them itself when it needs them.
PositionSnapshot held_position(std::string coin, double size, double value, double pnl) {
  PositionSnapshot p;
  p.coin = std::move(coin);
  p.size = size;
  p.position_value = value;
  p.entry_px = 10;
  p.unrealized_pnl = pnl;
  return p;
}

// Positions are keyed by coin, so two entries with the same coin would leave only the later one.
// The order of the argument carries no meaning; the body sorts on its own.
std::shared_ptr<const SmartMoneySnapshot> wallet(std::vector<PositionSnapshot> positions) {
  auto s = std::make_shared<SmartMoneySnapshot>(snapshot_for(kW2, 0));
  for (auto& p : positions) s->positions[p.coin] = p;
  return s;
}

// Reads the raw coin from each row's click action instead of its first cell, which holds the
// display name. std::get throws if a row carries another kind of action, so this also checks the
// action type.
std::vector<std::string> coins(const pos::BodyTable& t) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < t.row_count; ++i) out.push_back(std::get<pos::ShowPositionCoin>(t.action(i)).coin);
  return out;
}

std::vector<std::string> position_texts(const std::vector<pos::Cell>& cells) {
  std::vector<std::string> out;
  for (const auto& c : cells) out.push_back(c.text);
  return out;
}

// One snapshot serves sorting, filtering and the summary. ETH and SOL share a value of 6,000 to
// force a tie, and SOL and xyz:GOLD have no mark price to exercise missing values.
TEST(PositionsBodyPositions, OrderFilterSelectionAndSummary) {
  DisplayNames names;
  PositionSnapshot btc = held_position("BTC", 0.5, 30'000, 120.5);
  // The funding estimate is size times mark price times rate with the sign turned: 0.5 * 60,000 *
  // 0.0001 = 3, paid by the long. For ETH below, -2 * 3,000 * 0.0002 = -1.2, which turns into a
  // receipt of 1.2.
  btc.mark_px = 60'000;
  btc.funding_rate = 0.0001;  // a long pays: -3
  PositionSnapshot eth = held_position("ETH", -2, 6'000, -40);
  eth.mark_px = 3'000;
  eth.funding_rate = 0.0002;  // a short is paid: +1.2
  PositionSnapshot sol = held_position("SOL", 10, 6'000, 5);
  sol.funding_rate = 0.01;  // no mark price: no estimate, adds nothing
  PositionSnapshot gold = held_position("xyz:GOLD", 1, 2'000, -0.25);
  const auto snap = wallet({btc, eth, sol, gold});

  pos::PositionsPanelState st;
  struct Case {
    const char* name;
    std::uint8_t column;
    bool desc;
    std::optional<std::string> filter;
    std::vector<std::string> want;
  };
  // Columns are numbered as in the header: 0 coin, 1 size, 3 mark price, 4 value. xyz:GOLD comes
  // last in ascending order because the raw coin is compared; its display name GOLD would fall
  // between ETH and SOL. Descending order reverses neither the tie break by coin nor the place of
  // missing values.
  const Case cases[] = {
      {"a new panel: coin ascending", 0, false, std::nullopt, {"BTC", "ETH", "SOL", "xyz:GOLD"}},
      {"coin descending", 0, true, std::nullopt, {"xyz:GOLD", "SOL", "ETH", "BTC"}},
      {"equal values go by coin ascending, even descending", 4, true, std::nullopt, {"BTC", "ETH", "SOL", "xyz:GOLD"}},
      {"a missing mark price sorts last both ways (asc)", 3, false, std::nullopt, {"ETH", "BTC", "SOL", "xyz:GOLD"}},
      {"a missing mark price sorts last both ways (desc)", 3, true, std::nullopt, {"BTC", "ETH", "SOL", "xyz:GOLD"}},
      {"the filter keeps the byte-equal coin", 1, true, "ETH", {"ETH"}},
      {"another letter case is another coin", 0, false, "eth", {}},
  };
  // The panel state is shared between cases, so each pass sets all three fields and nothing
  // carries over from the case before.
  for (const auto& c : cases) {
    st.position_sort_column = c.column;
    st.position_sort_desc = c.desc;
    st.coin_filter = c.filter;
    const pos::TabBody b = pos::positions_body(pos::body_inputs(snap, st, 0, "zh-CN"));
    ASSERT_EQ(b.tables.size(), 1u) << c.name;
    const pos::BodyTable& t = b.tables[0];
    EXPECT_EQ(coins(t), c.want) << c.name;
    // A filtered row is the selected one; without a filter nothing is.
    for (std::size_t i = 0; i < t.row_count; ++i) EXPECT_EQ(t.row(i).selected, c.filter.has_value()) << c.name;
    EXPECT_EQ(t.header.size(), 9u) << c.name;
    EXPECT_FALSE(t.empty) << c.name;  // an empty table keeps its header and empty list
  }

  st.coin_filter.reset();
  st.position_sort_column = 0;
  st.position_sort_desc = false;
  pos::TabBody b = pos::positions_body(pos::body_inputs(snap, st, 0, "zh-CN"));
  EXPECT_EQ(b.tab, pos::SmartMoneyTab::Positions);
  // The minimum width is the sum of the nine column widths: 90 + 110 + 5 * 92 + 105 + 130 = 895. A
  // changed column width has to be matched here.
  EXPECT_EQ(b.min_width, 895);
  ASSERT_TRUE(b.summary_note);
  // A body carries its summary in one of several forms; this tab uses the note and leaves the
  // other two unset.
  EXPECT_FALSE(b.summary_toolbar || b.history_summary);
  // The totals are 30,000 + 6,000 + 6,000 + 2,000 = 44,000, then 120.5 - 40 + 5 - 0.25 = 85.25
  // shown in whole dollars, and -3 + 1.2 = -1.80 for funding. SOL has a rate but no mark price, so
  // it contributes nothing to the last sum.
  EXPECT_EQ(b.summary_note->text, "4个 · 价值 $44,000 · 未实现 $85 · 预估资金费 -$1.80");
  EXPECT_EQ(b.summary_note->font, pos::CellFont::Plex);
  EXPECT_EQ(b.tables[0].list_name, "positions");
  EXPECT_EQ(b.tables[0].list_id, "sm-positions-list");
  EXPECT_EQ(b.tables[0].row_height, pos::kRowHeightPx);
  EXPECT_EQ(b.tables[0].row(3).cells[0].text, "GOLD");  // the display name in the row

  // The filter's summary counts only the kept row; with no estimate the sum reads 0.
  st.coin_filter = "SOL";
  b = pos::positions_body(pos::body_inputs(snap, st, 0, "zh-CN"));
  EXPECT_EQ(b.summary_note->text, "1个 · 价值 $6,000 · 未实现 $5 · 预估资金费 $0.0000");
  st.coin_filter = "DOGE";
  b = pos::positions_body(pos::body_inputs(snap, st, 0, "zh-CN"));
  // With no row kept, the summary is replaced by the "no positions" note. A filter that matches
  // nothing and a wallet without positions read the same.
  EXPECT_EQ(b.summary_note->text, "暂无持仓");
  EXPECT_EQ(b.tables[0].row_count, 0u);
  b = pos::positions_body(pos::body_inputs(wallet({}), pos::PositionsPanelState{}, 0, "zh-CN"));
  EXPECT_EQ(b.summary_note->text, "暂无持仓");
  EXPECT_EQ(position_texts(b.tables[0].header)[0], "币种 ↑");

  // A non-finite total prints as the formatter does.
  PositionSnapshot huge = held_position("BTC", 1, std::numeric_limits<double>::infinity(), 0);
  b = pos::positions_body(pos::body_inputs(wallet({huge}), pos::PositionsPanelState{}, 0, "zh-CN"));
  // Only the infinite sum turns into "-"; the PnL and funding totals beside it still print as
  // numbers.
  EXPECT_EQ(b.summary_note->text, "1个 · 价值 - · 未实现 $0 · 预估资金费 $0.0000");
}

// The table's row and action builders run after the call that made them has returned, so they must
// own what they read. The test destroys the state, the inputs and its own snapshot handle before
// calling them.
TEST(PositionsBodyPositions, RowBuildersOutliveTheInputsAndTheSnapshotHandle) {
  auto snap = wallet({held_position("BTC", 1, 1, 1), held_position("ETH", 1, 1, 1)});
  pos::BodyTable t;
  {
    auto st = std::make_unique<pos::PositionsPanelState>();
    st->coin_filter = "ETH";
    auto in = pos::body_inputs(snap, *st, 0, "zh-CN");
    // The table is copied out of a temporary TabBody, so the builders must survive that copy as
    // well as the end of the block.
    t = pos::positions_body(in).tables[0];
  }
  snap.reset();  // the panel moved on to another snapshot
  ASSERT_EQ(t.row_count, 1u);
  EXPECT_EQ(t.row(0).cells[0].text, "ETH");
  EXPECT_TRUE(t.row(0).selected);
  EXPECT_EQ(t.action(0), pos::RowAction{pos::ShowPositionCoin{"ETH"}});
}

// The arrow goes to the sorted column alone, up for ascending and down for descending, and that
// column is also the only one drawn in the stronger tone.
TEST(PositionsBodyPositions, SortableHeaders) {
  struct Case {
    std::uint8_t column;
    bool desc;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {0,
       false,
       {"币种 ↑", "数量", "开仓均价", "标记价格", "仓位价值", "强平价", "保证金", "未实现盈亏", "预估下次资金费用"}},
      {7,
       true,
       {"币种", "数量", "开仓均价", "标记价格", "仓位价值", "强平价", "保证金", "未实现盈亏 ↓", "预估下次资金费用"}},
      {8,
       false,
       {"币种", "数量", "开仓均价", "标记价格", "仓位价值", "强平价", "保证金", "未实现盈亏", "预估下次资金费用 ↑"}},
  };
  const std::vector<float> widths = {90, 110, 92, 92, 92, 92, 92, 105, 130};
  for (const auto& c : cases) {
    const auto cells = pos::position_header_cells(c.column, c.desc);
    EXPECT_EQ(position_texts(cells), c.want);
    // A cell's sort key equals its column index, which is what the view sends back to the model on
    // a click. The last column, 8, is the flexible one that takes up spare width.
    for (std::uint8_t k = 0; k < cells.size(); ++k) {
      EXPECT_EQ(cells[k].sort_key, k);
      EXPECT_EQ(cells[k].tone, k == c.column ? Tone::Text : Tone::Muted) << int(k);
      EXPECT_EQ(cells[k].width, widths[k]);
      EXPECT_EQ(cells[k].flexible, k == 8);
      EXPECT_EQ(cells[k].font, pos::CellFont::Default);
    }
  }
  // The arrow depends on the two column numbers being equal: 1 and 1 give one, 8 and 2 give none
  // even though descending is set.
  EXPECT_EQ(pos::sortable_position_header_cell("数量", 1, 1, false, 110).text, "数量 ↑");
  EXPECT_EQ(pos::flexible_position_header_cell("x", 8, 2, true, 130).text, "x");
}

// Covers a row with every optional value, a row with none, then the thresholds behind the size and
// funding tones.
TEST(PositionsBodyPositions, PositionRowCells) {
  DisplayNames names;
  PositionSnapshot full = held_position("xyz:GOLD", -1.5, 3'000.6, -12.3);
  full.entry_px = 2'000;
  full.mark_px = 2'000.12346;
  full.liquidation_px = 2'500;
  full.margin_used = 150;
  full.funding_rate = -0.0001;  // a short pays while the rate is negative
  full.leverage_value = 20;
  const pos::RowLook row = pos::position_row(full, true);
  EXPECT_EQ(row.name, "sm-position-row");
  EXPECT_TRUE(row.clickable);
  EXPECT_TRUE(row.selected);
  ASSERT_EQ(row.cells.size(), 9u);
  // The size prints without its sign, and the tone alone says short. Prices take four decimals, so
  // 2,000.12346 becomes 2000.1235, while value and PnL are in whole dollars. Funding is -(-1.5 *
  // 2,000.12346 * -0.0001) = -0.3000.
  const std::vector<pos::Cell> want = {
      {"GOLD", Tone::Muted, 90, false, pos::CellFont::Default, "20x"},
      {"1.5", Tone::Down, 110, false, pos::CellFont::Plex},
      {"2000.0000", Tone::Muted, 92, false, pos::CellFont::Plex},
      {"2000.1235", Tone::Muted, 92, false, pos::CellFont::Plex},
      {"$3,001", Tone::Muted, 92, false, pos::CellFont::Plex},
      {"2500.0000", Tone::Gold, 92, false, pos::CellFont::Plex},
      {"$150", Tone::Muted, 92, false, pos::CellFont::Plex},
      {"-$12", Tone::Down, 105, false, pos::CellFont::Plex},
      {"-$0.3000", Tone::Down, 130, true, pos::CellFont::Plex},
  };
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(row.cells[i], want[i]) << i;

  // The bare position: no badge, "-" for what is missing, in muted.
  const pos::RowLook bare = pos::position_row(held_position("BTC", 0, 0, 0), false);
  EXPECT_EQ(bare.cells[0], (pos::Cell{"BTC", Tone::Muted, 90}));
  EXPECT_FALSE(bare.selected);
  // These are mark price, liquidation price, margin and funding. The liquidation cell is gold only
  // when there is a price; a missing one falls back to muted.
  for (std::size_t i : {3, 5, 6, 8}) {
    EXPECT_EQ(bare.cells[i].text, "-") << i;
    EXPECT_EQ(bare.cells[i].tone, Tone::Muted) << i;
  }
  EXPECT_EQ(bare.cells[7].tone, Tone::Up);  // zero PnL counts as a gain

  struct SizeCase {
    double size;
    const char* text;
    Tone tone;
  };
  // A size counts as long only above 1e-9: that value itself is still Down, 2e-9 is Up although
  // its text rounds to "0". NaN fails the comparison and so lands on Down as well.
  const SizeCase sizes[] = {{0, "0", Tone::Down},           {1e-10, "0", Tone::Down},    {1e-9, "0", Tone::Down},
                            {2e-9, "0", Tone::Up},          {1234.6, "1,235", Tone::Up}, {-0.25, "0.25", Tone::Down},
                            {std::nan(""), "-", Tone::Down}};
  for (const auto& c : sizes) {
    const pos::Cell cell = pos::position_row(held_position("BTC", c.size, 0, 0), false).cells[1];
    EXPECT_EQ(cell.tone, c.tone) << c.size;
    // NaN is checked for its tone alone; the text is compared for finite sizes.
    if (std::isfinite(c.size)) {
      EXPECT_EQ(cell.text, c.text) << c.size;
    }
  }

  struct FundingCase {
    std::optional<double> mark;
    std::optional<double> rate;
    std::optional<double> want;
    Tone tone;
  };
  // With size 1 the estimate is -(100 * 0.001) = -0.1. A zero rate gives an estimate that counts
  // as a gain, whereas a missing mark price or rate gives no estimate at all. The largest double
  // times 10 overflows to infinity: there is a value, but the cell treats it like a missing one
  // and stays muted.
  const FundingCase funding[] = {
      {100, 0.001, -0.1, Tone::Down},  // size 1: a long pays a positive rate
      {100, -0.001, 0.1, Tone::Up},
      {100, 0, -0.0, Tone::Up},
      {std::nullopt, 0.001, std::nullopt, Tone::Muted},
      {100, std::nullopt, std::nullopt, Tone::Muted},
      {std::numeric_limits<double>::max(), 10, -std::numeric_limits<double>::infinity(), Tone::Muted},
  };
  for (const auto& c : funding) {
    PositionSnapshot p = held_position("BTC", 1, 0, 0);
    p.mark_px = c.mark;
    p.funding_rate = c.rate;
    const auto got = pos::estimated_funding(p);
    // This must stop the test on a mismatch, since the comparison below dereferences both
    // optionals.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      // EXPECT_DOUBLE_EQ takes -0.0 and 0.0 as equal and an infinity as equal to itself, so the
      // zero and overflow cases need no branch of their own.
      EXPECT_DOUBLE_EQ(*got, *c.want);
    }
    EXPECT_EQ(pos::position_row(p, false).cells[8].tone, c.tone);
  }
}

// Runs the round trip the view makes: build a body, pass a key or an action from it to the model,
// then build again and see the changed state.
TEST(PositionsBodyPositions, HeaderAndRowClicksThroughTheModel) {
  auto host = std::make_shared<FakePositionsHost>();
  host->write_book({SmartAddress::make(kW2, "two")}, kW2);
  auto model = pos::PositionsModel::create(host);
  auto s = snapshot_for(kW2, 0);
  s.positions["BTC"] = held_position("BTC", 1, 100, 0);
  s.positions["ETH"] = held_position("ETH", 1, 900, 0);
  host->deliver(host->fetch_after(300, 1), s);
  // Builds from the model's current snapshot and state on each call, so a body taken before a
  // click is stale after it and has to be requested again.
  const auto body = [&] { return pos::positions_body(pos::body_inputs(model->snapshot(), model->state(), 0, "en")); };

  // The view passes a header cell's key to the model; numbers start descending.
  model->click_position_header(*body().tables[0].header[4].sort_key);
  auto b = body();
  // The click moved sorting from the coin to column 4, descending, so ETH with 900 stands before
  // BTC with 100.
  EXPECT_EQ(coins(b.tables[0]), (std::vector<std::string>{"ETH", "BTC"}));
  EXPECT_EQ(b.tables[0].header[4].text, "仓位价值 ↓");
  EXPECT_EQ(b.tables[0].header[0].text, "币种");
  // A click on the column already sorted flips its direction, which puts BTC first and ETH at
  // index 1 for the row click below.
  model->click_position_header(4);
  EXPECT_EQ(body().tables[0].header[4].text, "仓位价值 ↑");

  // Drops the events recorded so far, so that the first MarketSelected found afterwards belongs to
  // the row click.
  host->events.clear();
  // One row action has two effects: it sets the coin filter in the state and announces the
  // selected market through the host.
  model->apply_row_action(body().tables[0].action(1));
  EXPECT_EQ(model->state().coin_filter, "ETH");
  ASSERT_FALSE(host->events_of<pos::event::MarketSelected>().empty());
  EXPECT_EQ(host->events_of<pos::event::MarketSelected>()[0].market.coin, "ETH");
  // Back on the positions tab the one row left is the highlighted one.
  const pos::BodyTable t = body().tables[0];
  ASSERT_EQ(t.row_count, 1u);
  EXPECT_TRUE(t.row(0).selected);
}

// The snapshot stays mutable here because the test empties its lists step by step and builds a new
// body after each change.
TEST(PositionsBodyAssets, TablesSummaryAndEmptyNote) {
  DisplayNames names;
  auto s = std::make_shared<SmartMoneySnapshot>(snapshot_for(kW2, 0));
  s->asset_summaries = {{"Perp 主账户", "可提现 1", 1234.6}, {"保证金风险率", "维持保证金 5 / Cross 账户价值 10", 0.5}};
  // The numbers follow the column order of the spot table: total, available, frozen and cost.
  s->spot_assets = {{"@107", 12.5, 10, 2.5, 300.25}, {"USDC", 1500, 1500, 0, 0.5}};
  pos::PositionsPanelState st;
  st.coin_filter = "BTC";  // neither the coin nor the time range applies here
  st.time_range = pos::PositionsTimeRange::Day;
  pos::TabBody b = pos::assets_body(pos::body_inputs(s, st, 0, "zh-CN"));
  EXPECT_EQ(b.tab, pos::SmartMoneyTab::Assets);
  // The account table sets the width: 120 + 110 + 360 = 590. The spot table's five columns of 110
  // need only 550.
  EXPECT_EQ(b.min_width, 590);
  ASSERT_TRUE(b.summary_note);
  EXPECT_EQ(b.summary_note->text, "Perp 2项 + Spot 2个");
  ASSERT_EQ(b.tables.size(), 2u);

  const pos::BodyTable& account = b.tables[0];
  EXPECT_FALSE(account.title);
  EXPECT_EQ(account.header, (std::vector<pos::Cell>{pos::header_cell("账户项", 120), pos::header_cell("数值", 110),
                                                    pos::flexible_header_cell("说明", 360)}));
  EXPECT_TRUE(account.list_name.empty());  // drawn in full
  ASSERT_EQ(account.row_count, 2u);
  EXPECT_FALSE(account.action);
  const pos::RowLook first = account.row(0);
  EXPECT_EQ(first.name, "sm-asset-summary-row");
  EXPECT_FALSE(first.clickable);
  EXPECT_EQ(first.cells, (std::vector<pos::Cell>{pos::text_cell("Perp 主账户", Tone::Text, 120),
                                                 pos::text_cell("$1,235", Tone::Up, 110),
                                                 pos::flexible_text_cell("可提现 1", Tone::Muted, 360)}));
  // The risk ratio is stored as a fraction and printed as a percentage, unlike the dollar amount
  // in the row above.
  EXPECT_EQ(account.row(1).cells[1], pos::text_cell("50.00%", Tone::Gold, 110));

  const pos::BodyTable& spot = b.tables[1];
  ASSERT_TRUE(spot.title);
  EXPECT_EQ(spot.title->tone, Tone::Text);
  EXPECT_EQ(spot.title->size_px, 12.0F);
  // The title travels as one string and title_ends splits it into the name on the left and the
  // count on the right.
  EXPECT_EQ(pos::title_ends(spot.title->text), (std::pair<std::string_view, std::string_view>{"Spot 余额", "2个"}));
  EXPECT_EQ(position_texts(spot.header), (std::vector<std::string>{"Spot 币种", "总额", "可用", "冻结", "成本额"}));
  EXPECT_TRUE(spot.header[4].flexible);
  EXPECT_EQ(spot.header[4].width, 110);
  EXPECT_TRUE(spot.list_name.empty());
  EXPECT_FALSE(spot.action);
  EXPECT_FALSE(spot.empty);
  const pos::RowLook hype = spot.row(0);
  EXPECT_EQ(hype.name, "sm-spot-asset-row");
  EXPECT_FALSE(hype.clickable);
  EXPECT_EQ(hype.cells, (std::vector<pos::Cell>{
                            pos::text_cell("HYPE/USDC", Tone::Text, 110), pos::text_cell("12.5", Tone::Text, 110),
                            pos::text_cell("10", Tone::Text, 110), pos::text_cell("2.5", Tone::Muted, 110),
                            pos::flexible_text_cell("$300", Tone::Muted, 110)}));
  // The number of decimals depends on the size of the amount: a cost of 300.25 reads $300 in the
  // row above, while 0.5 keeps four decimals.
  EXPECT_EQ(position_texts(spot.row(1).cells), (std::vector<std::string>{"USDC", "1,500", "1,500", "0", "$0.5000"}));

  // Spot balances without account items: no note; both empty: the note after the spot table.
  s->asset_summaries.clear();
  b = pos::assets_body(pos::body_inputs(s, st, 0, "zh-CN"));
  EXPECT_EQ(b.tables[0].row_count, 0u);
  // One non-empty list is enough to suppress the note, even though the account table itself has no
  // rows.
  EXPECT_FALSE(b.tables[0].empty || b.tables[1].empty);
  s->spot_assets.clear();
  b = pos::assets_body(pos::body_inputs(s, st, 0, "zh-CN"));
  EXPECT_EQ(b.summary_note->text, "Perp 0项 + Spot 0个");
  EXPECT_FALSE(b.tables[0].empty);
  EXPECT_EQ(b.tables[1].header.size(), 5u);
  EXPECT_EQ(pos::title_ends(b.tables[1].title->text).second, "0个");
  ASSERT_TRUE(b.tables[1].empty);
  EXPECT_EQ(b.tables[1].empty->text, "当前账户暂无资产");
  EXPECT_TRUE(b.tables[1].empty->fill);
}

// The label decides how a value reads. The two risk ratio labels print a percentage whose tone is
// Up below 0.5, Gold from 0.5 and Down from 0.8; the other labels print dollars, Down when
// negative and Up from zero.
TEST(PositionsBodyAssets, AccountItemValues) {
  struct Case {
    const char* label;
    double value;
    const char* text;
    Tone tone;
  };
  const Case cases[] = {
      {"保证金风险率", 0.5, "50.00%", Tone::Gold},
      {"保证金风险率", 0.8, "80.00%", Tone::Down},
      {"保证金风险率", 0.4999, "49.99%", Tone::Up},
      {"保证金风险率", -0.1, "-10.00%", Tone::Up},
      {"Cross 保证金风险率", 1.25, "125.00%", Tone::Down},
      {"未实现盈亏", -3.5, "-$3.50", Tone::Down},
      {"未实现盈亏", 0, "$0.0000", Tone::Up},
      {"Spot 资产", 250000, "$250,000", Tone::Up},
  };
  for (const auto& c : cases) {
    const pos::Cell cell = pos::asset_summary_row(AssetSummaryRow{c.label, "", c.value}).cells[1];
    EXPECT_EQ(cell.text, c.text) << c.label << " " << c.value;
    EXPECT_EQ(cell.tone, c.tone) << c.label << " " << c.value;
  }
  // A title without a count comes back whole on the left, with an empty right end.
  EXPECT_EQ(pos::title_ends("plain"), (std::pair<std::string_view, std::string_view>{"plain", ""}));
}

// The recorded account state through the snapshot model's readers into both bodies.
TEST(PositionsBodyAssets, RecordedAccountStateOnBothTabs) {
  auto doc = json_io::parse_value(testkit::read_file(QM_FIXTURE_DIR "/exchange/get_user_state.json"));
  ASSERT_TRUE(doc);
  // This refers into doc, so the edits below change the parsed reply in place, and doc must stay
  // alive while reply is used.
  auto& reply = doc->at("response").as_object();
  // The recorded reply predates two fields the reader requires; 600 of maintenance margin on
  // the recorded cross value of 1182.31 puts the risk ratio at 50.75 %.
  reply["crossMaintenanceMarginUsed"] = "600";
  reply["time"] = 1;
  const auto state = hl_common::types::read_clearinghouse_state_value(reply);
  ASSERT_TRUE(state) << state.error().message;
  auto s = std::make_shared<SmartMoneySnapshot>(snapshot_for(kW2, 0));
  s->positions = quillmarch::smart_money::data::positions_from_clearinghouse_with_dex(*state, std::nullopt);
  s->asset_summaries = quillmarch::smart_money::data::asset_summary_from_state(*state);

  pos::PositionsPanelState st;
  st.position_sort_column = 4;
  st.position_sort_desc = true;
  const pos::TabBody positions = pos::positions_body(pos::body_inputs(s, st, 0, "zh-CN"));
  // The funding total is zero because no estimate adds to it, not because payments cancel out.
  EXPECT_EQ(positions.summary_note->text, "12个 · 价值 $3,435 · 未实现 $1 · 预估资金费 $0.0000");
  const pos::BodyTable& t = positions.tables[0];
  ASSERT_EQ(t.row_count, 12u);
  EXPECT_EQ(coins(t)[0], "BNB");
  EXPECT_EQ(coins(t)[1], "APE");
  const pos::RowLook ape = t.row(1);
  // The value fits the other cells: 131.8 * 3.8660 is about 509.5, shown as $510. A mark price is
  // present while the funding cell is "-", so the missing part is the rate.
  EXPECT_EQ(position_texts(ape.cells),
            (std::vector<std::string>{"APE", "131.8", "3.8608", "3.8660", "$510", "12.5759", "$25.48", "-$1", "-"}));
  EXPECT_EQ(ape.cells[0].badge, "20x");
  EXPECT_EQ(ape.cells[1].tone, Tone::Down);  // short
  EXPECT_EQ(ape.cells[5].tone, Tone::Gold);

  // Both tabs are built from the same snapshot and state; the sort settings left over from the
  // positions tab do not disturb this one.
  const pos::TabBody assets = pos::assets_body(pos::body_inputs(s, st, 0, "zh-CN"));
  EXPECT_EQ(assets.summary_note->text, "Perp 3项 + Spot 0个");
  const pos::BodyTable& account = assets.tables[0];
  ASSERT_EQ(account.row_count, 3u);
  EXPECT_EQ(
      position_texts(account.row(0).cells),
      (std::vector<std::string>{"Perp 主账户", "$1,182", "可提现 1010.57173 · 仓位 3434.815334 · 保证金 171.740766"}));
  EXPECT_EQ(account.row(1).cells[1], pos::text_cell("$0.6880", Tone::Up, 110));
  EXPECT_EQ(account.row(2).cells[0].text, "保证金风险率");
  EXPECT_EQ(account.row(2).cells[1], pos::text_cell("50.75%", Tone::Gold, 110));
  EXPECT_FALSE(assets.tables[1].empty);  // account items alone keep the note away
}

}  // namespace
