/*
 * Drives the model through fake sources and a counting host, and the painter through a recording
 * sink, so neither a network nor a window is needed. The fixture's tests push books and trades
 * into the sinks that the panel registered, then check rows, status, settings and repaint counts.
 * The painting tests compare recorded shapes with positions worked out from the cell sizes. Times
 * are plain numbers carried by the messages, which makes the retention results exact.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/dom_ladder_panel.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/kline_render.hpp>
#include <quillmarch/panel_testing.hpp>

namespace {

namespace dp = quillmarch::dom_ladder_panel;
namespace kr = quillmarch::kline_render;
using hl_wss_l2book::WsBook;
using Levels = std::vector<std::pair<const char*, const char*>>;

// The panel reads bids from levels[0] and asks from levels[1]. Prices and sizes stay strings, so
// parsing is tested along with the rest.
WsBook book_of(const std::string& coin, const Levels& bids, const Levels& asks, std::uint64_t time) {
  WsBook b;
  b.coin = coin;
  b.time = time;
  b.levels.resize(2);
  for (const auto& [px, sz] : bids) b.levels[0].push_back({px, sz, 1});
  for (const auto& [px, sz] : asks) b.levels[1].push_back({px, sz, 1});
  return b;
}

// The coin here is fixed. The one the panel checks is the coin that push_trades sends beside the
// list.
hl_wss_trades::Trade ladder_trade(const char* px, const char* sz, std::uint64_t time, const char* side) {
  hl_wss_trades::Trade t;
  t.coin = "BTC";
  t.side = side;
  t.px = px;
  t.sz = sz;
  t.time = time;
  return t;
}

// Counts repaint requests, so a test can show that a stale or empty change asks for none.
struct Host : dp::LadderHost {
  int repaints = 0;
  void repaint() override { ++repaints; }
};

// Keeps the sink of each subscription ever made: back() is the current feed, and earlier entries
// let a test send late messages from a replaced one. The handles are dummies, so dropping one does
// not silence its sink.
struct Sources : dp::LadderSources {
  std::vector<std::pair<std::string, BookSink>> books;
  std::vector<std::pair<std::string, TradesSink>> trade_feeds;
  dp::TaskHandle book(const std::string& coin, BookSink sink) override {
    books.emplace_back(coin, std::move(sink));
    return std::make_shared<int>(0);
  }
  dp::TaskHandle trades(const std::string& coin, TradesSink sink) override {
    trade_feeds.emplace_back(coin, std::move(sink));
    return std::make_shared<int>(0);
  }
  void push_book(const WsBook& b) { books.back().second({{b.coin, b}}); }
  void push_trades(std::vector<hl_wss_trades::Trade> ts, const std::string& coin = "BTC") {
    trade_feeds.back().second({{coin, std::move(ts)}});
  }
};

class Ladder : public ::testing::Test {
 protected:
  // Members are built in this order: the sandbox, host and sources must exist before the panel,
  // whose creation already subscribes.
  quillmarch::panel_testing::SettingsSandbox sandbox;
  std::shared_ptr<Host> host = std::make_shared<Host>();
  std::shared_ptr<Sources> sources = std::make_shared<Sources>();
  std::shared_ptr<dp::DomLadderPanel> panel = dp::DomLadderPanel::create(host, sources);
};

// BTC-like market with size decimals 5: 1 price decimal, step 0.5 at the default grouping.
const Levels kBids{{"100.0", "2"}, {"99.5", "1"}};
// At step 0.5 the best bid 100.0 is tick 200 and the best ask 100.5 is tick 201.
const Levels kAsks{{"100.5", "3"}};

TEST_F(Ladder, NewPanelDefaultsAndTheFirstBookCentresTheRows) {
  EXPECT_EQ(panel->coin(), "BTC");
  EXPECT_EQ(panel->pg_label(), "PG 0.5");
  EXPECT_EQ(panel->status(), "connecting…");
  EXPECT_EQ(panel->size_dp(), 3u);
  EXPECT_EQ(sources->books.size(), 1u);
  EXPECT_EQ(sources->trade_feeds.size(), 1u);

  sources->push_book(book_of("BTC", kBids, kAsks, 1'000));
  // One book makes one repaint; creating the panel made none.
  EXPECT_EQ(host->repaints, 1);
  EXPECT_EQ(panel->status(), "BTC · just now");
  const auto& rows = panel->rows();
  ASSERT_EQ(rows.size(), 31u);
  // Thirty-one rows around tick 200 run from 215 down to 185. Index 15 is therefore tick 200, the
  // best bid, and index 14 is tick 201, the best ask.
  EXPECT_EQ(rows.front().tick, 215);
  EXPECT_EQ(rows.back().tick, 185);
  EXPECT_TRUE(rows[15].best_bid);
  EXPECT_TRUE(rows[14].best_ask);
  EXPECT_DOUBLE_EQ(rows[14].ask, 3);

  // An error keeps the rows; another coin's book changes nothing, not even a repaint.
  sources->books.back().second({{"BTC", std::string("boom")}});
  EXPECT_EQ(panel->status(), "depth failed: boom");
  EXPECT_EQ(panel->rows().size(), 31u);
  const int before = host->repaints;
  sources->push_book(book_of("ETH", kBids, kAsks, 2'000));
  EXPECT_EQ(host->repaints, before);
}

TEST_F(Ladder, ScrollKeepsInsideTheBandSnapsBackBeyondAndTheWheelRounds) {
  sources->push_book(book_of("BTC", kBids, kAsks, 1'000));
  ASSERT_EQ(panel->ladder().centre, 200);
  // The centre moves from 200 to 203, so the top row becomes 203 + 15 = 218.
  panel->scroll_rows(3);
  EXPECT_EQ(panel->rows().front().tick, 218);
  // Back to 200 first, so the next scroll is measured from there and not from 203.
  panel->recenter();
  // Twelve rows is farther than the ladder lets the centre stray, so the rebuild puts it back at
  // 200 and the top row at 215.
  panel->scroll_rows(12);
  EXPECT_EQ(panel->ladder().centre, 200);
  EXPECT_EQ(panel->rows().front().tick, 215);
  const int before = host->repaints;
  panel->scroll_rows(0);
  EXPECT_EQ(host->repaints, before);

  struct Case {
    std::optional<double> lines;
    double pixels;
    std::int64_t want;
  };
  // Half rows move away from zero: 10 px is 0.5 and gives 1, -30 px is -1.5 and gives -2. A line
  // count is not divided by 20, so 1.5 lines give 2.
  for (const auto& c :
       {Case{std::nullopt, 30, 2}, Case{std::nullopt, 9, 0}, Case{std::nullopt, -30, -2}, Case{std::nullopt, 10, 1},
        Case{1.5, 0, 2}, Case{-3, 0, -3}, Case{std::nullopt, std::nan(""), 0}, Case{std::nullopt, 1e300, INT64_MAX}})
    EXPECT_EQ(dp::wheel_rows(c.lines, c.pixels), c.want) << c.pixels;
}

TEST_F(Ladder, TradesReachTheRowsAtTheNextBookAndGroupingResetsThem) {
  // The third trade's price is not a number, so only two are stored. None of them asks for a
  // repaint.
  sources->push_trades({ladder_trade("100.5", "1", 1'000, "B"), ladder_trade("100.5", "2", 1'000, "A"),
                        ladder_trade("x", "1", 1'000, "B")});
  EXPECT_EQ(host->repaints, 0);
  EXPECT_EQ(panel->ladder().trades.size(), 2u);
  sources->push_book(book_of("BTC", kBids, kAsks, 1'000));
  // Both prints at 100.5 fall on tick 201, index 14: one bought and two sold make a volume of 3.
  EXPECT_DOUBLE_EQ(panel->rows()[14].volume, 3);
  EXPECT_DOUBLE_EQ(panel->rows()[14].buy, 1);
  EXPECT_DOUBLE_EQ(panel->rows()[14].sell, 2);

  // Round the grouping from 6 back to 0: volumes cleared, the rows rebuilt at the new step.
  for (int i = 0; i < 4; ++i) panel->cycle_pg();
  EXPECT_EQ(panel->pg_index(), 6u);
  // The cycles above emptied the ladder, so a new print is needed for the next reset to have
  // something to clear.
  sources->push_trades({ladder_trade("100.0", "1", 1'000, "B")});
  panel->cycle_pg();
  EXPECT_EQ(panel->pg_index(), 0u);
  EXPECT_TRUE(panel->ladder().volume.empty());
  EXPECT_TRUE(panel->ladder().trades.empty());
  // At index 0 the step is the smallest price unit, 0.1 with one price decimal.
  EXPECT_EQ(panel->pg_label(), "PG 0.1");
  EXPECT_EQ(panel->rows().size(), 31u);
}

TEST_F(Ladder, RetentionEdgeAndDecimalsCycles) {
  // The default retention is five minutes. A book at 250 s is younger than that, so both prints
  // stay.
  sources->push_trades({ladder_trade("100.0", "1", 100'000, "B"), ladder_trade("100.0", "1", 200'000, "B")});
  sources->push_book(book_of("BTC", kBids, kAsks, 250'000));
  EXPECT_EQ(panel->ladder().trades.size(), 2u);
  panel->cycle_retention();  // 10m
  panel->cycle_retention();  // 30m
  EXPECT_EQ(dp::retention_label(panel->ladder().retention_ms), "30m");
  panel->cycle_retention();  // 1m: the print older than one minute before the book goes
  EXPECT_EQ(dp::retention_label(panel->ladder().retention_ms), "1m");
  // One minute before the book is 190'000, so the print at 100'000 goes and the one at 200'000
  // stays.
  EXPECT_EQ(panel->ladder().trades.size(), 1u);
  // A time outside the table falls back to whole seconds.
  EXPECT_EQ(dp::retention_label(90'000), "90s");

  std::vector<std::int64_t> edges;
  // The margin starts at 5, so the first press gives 8 and the fourth comes back to the start.
  for (int i = 0; i < 4; ++i) {
    panel->cycle_edge();
    edges.push_back(panel->ladder().edge_margin);
  }
  EXPECT_EQ(edges, (std::vector<std::int64_t>{8, 12, 3, 5}));

  // Four size decimals instead of five shorten the cycle. The chosen rounding survives the market
  // change, so it still starts from 3.
  panel->set_market({"ETH", "vorn", 4, false});
  std::vector<std::uint32_t> dps;
  for (int i = 0; i < 6; ++i) {
    panel->cycle_round_dp();
    dps.push_back(panel->size_dp());
  }
  // The default cap 3 is the last below 4: none (all four shown), then 0 … 3 and none again.
  EXPECT_EQ(dps, (std::vector<std::uint32_t>{4, 0, 1, 2, 3, 4}));
}

TEST_F(Ladder, MarketChangeResetsAndRestartsTheFeeds) {
  sources->push_trades({ladder_trade("100.0", "1", 1'000, "B")});
  sources->push_book(book_of("BTC", kBids, kAsks, 1'000));
  // The other decimals are ignored too, because the coin is compared before anything is stored.
  panel->set_market({"BTC", "vorn", 2, false});
  EXPECT_EQ(panel->sz_decimals(), 5u) << "the same coin changes nothing";
  EXPECT_EQ(sources->books.size(), 1u);

  panel->set_market({"ETH", "vorn", 4, false});
  EXPECT_EQ(sources->books.size(), 2u);
  EXPECT_EQ(sources->books.back().first, "ETH");
  EXPECT_TRUE(panel->rows().empty());
  EXPECT_TRUE(panel->ladder().volume.empty());
  EXPECT_FALSE(panel->ladder().centre);
  EXPECT_EQ(panel->status(), "connecting…");
  // The old feed's late book is ignored.
  sources->books.front().second({{"BTC", book_of("BTC", kBids, kAsks, 2'000)}});
  // The old sink still reaches the living panel here; it is the coin check in apply_book that
  // turns the book away.
  EXPECT_EQ(panel->status(), "connecting…");
  EXPECT_TRUE(panel->rows().empty());
}

// ---- painting ------------------------------------------------------------------------------

kr::SkinColours colours() { return kr::skin_colours(0); }

// Only the volume is set and neither row is a best price, so the first shape is the gold bar: 60 ×
// 10/10 = 60 px and 60 × 5/10 = 30 px.
TEST(LadderPaint, BarsScaleToTheMaximaAndEmptyRowsShowOnlyThePrice) {
  dp::Maxima max;
  max.volume = 10;
  dp::LadderRow top{.tick = 200, .price = 100, .volume = 10};
  dp::LadderRow half{.tick = 199, .price = 99.5, .volume = 5};
  for (const auto& [row, width] : {std::pair{top, 60.f}, std::pair{half, 30.f}}) {
    kr::RecordingSink s;
    dp::render_row(s, colours(), row, 5, 3, 1, false, max, 0, 0, 500);
    ASSERT_FALSE(s.ops.empty());
    EXPECT_EQ(s.ops[0].kind, kr::RecordingSink::Kind::Rect);
    EXPECT_FLOAT_EQ(s.ops[0].rect.w, width);
    // The right edge stays put whatever the width, since bars grow leftwards.
    EXPECT_FLOAT_EQ(s.ops[0].rect.x + s.ops[0].rect.w, dp::kPad + dp::kBarW);
    EXPECT_FLOAT_EQ(s.ops[0].colour.a, colours().gold.a * 0.16f);
  }

  kr::RecordingSink bare;
  // All amounts and maxima are zero, so the bars and labels vanish and the price is the single
  // shape left.
  dp::render_row(bare, colours(), dp::LadderRow{.tick = 1, .price = 0.5}, 5, 3, 1, false, dp::Maxima{}, 0, 0, 500);
  ASSERT_EQ(bare.ops.size(), 1u);
  EXPECT_EQ(bare.ops[0].text, "0.5");
  EXPECT_EQ(bare.ops[0].colour, colours().text);

  // A best bid is tinted and its price green; USD shows the compact notional.
  kr::RecordingSink best;
  // The tint is drawn first, so it is shape 0. A bid of 2 at 50'000 is 100'000, shown as 100.00K,
  // and the delta -1.25 is -62'500, shown as -62.50K.
  dp::render_row(best, colours(), dp::LadderRow{.tick = 1, .price = 50'000, .bid = 2, .delta = -1.25, .best_bid = true},
                 5, 3, 1, true, dp::Maxima{.size = 2}, 0, 0, 500);
  EXPECT_EQ(best.ops[0].colour, kr::at(colours().up, 0.1f));
  ASSERT_TRUE(best.find_text("50000.0"));
  EXPECT_EQ(best.find_text("50000.0")->colour, colours().up);
  EXPECT_TRUE(best.find_text("100.00K"));
  EXPECT_TRUE(best.find_text("-62.50K"));
}

// A repaint of part of the body draws every shape the whole body draws that reaches the part,
// and leaves out rows far from it.
TEST_F(Ladder, PartOfTheBodyDrawsWhatTheWholeDrawsThere) {
  const auto text = [](std::string_view k) { return quillmarch::t(k); };
  sources->push_book(book_of("BTC", kBids, kAsks, 1'000));
  kr::RecordingSink whole;
  dp::paint_body(whole, colours(), *panel, text, 500, 600);
  // Shapes match by kind, text and rectangle; colour is not compared.
  auto same = [](const kr::RecordingSink::Op& a, const kr::RecordingSink::Op& b) {
    return a.kind == b.kind && a.text == b.text && a.rect.x == b.rect.x && a.rect.y == b.rect.y &&
           a.rect.w == b.rect.w && a.rect.h == b.rect.h;
  };
  // The strips cover the top edge, several rows, the space below the last row, which ends at 31 ×
  // 18 = 558, and a sliver inside one row. The strip from 100 to 130 touches just the rows at 90,
  // 108 and 126.
  for (const auto& [top, bottom] : {std::pair{0.0f, 5.0f}, {100.0f, 130.0f}, {590.0f, 600.0f}, {317.0f, 318.0f}}) {
    SCOPED_TRACE(top);
    kr::RecordingSink part;
    dp::paint_body(part, colours(), *panel, text, 500, 600, top, bottom);
    EXPECT_LT(part.ops.size(), whole.ops.size() / 4);
    for (const auto& op : whole.ops) {
      // A shape is given at least the height of a number, so that a label is not passed over for
      // having a flatter rectangle.
      if (op.rect.y > bottom || op.rect.y + std::max(op.rect.h, dp::kNumberPx) < top) continue;
      EXPECT_TRUE(std::any_of(part.ops.begin(), part.ops.end(), [&](const auto& o) { return same(o, op); }))
          << op.text << " at " << op.rect.y;
    }
  }
}

TEST_F(Ladder, BodyShowsTheEmptyTextThenTheRows) {
  const auto text = [](std::string_view k) { return quillmarch::t(k); };
  kr::RecordingSink empty;
  dp::paint_body(empty, colours(), *panel, text, 500, 600);
  // Before any book there are no rows, so the centred text is all that is drawn.
  ASSERT_EQ(empty.ops.size(), 1u);
  EXPECT_EQ(empty.ops[0].text, "No depth");
  sources->push_book(book_of("BTC", kBids, kAsks, 1'000));
  kr::RecordingSink s;
  dp::paint_body(s, colours(), *panel, text, 500, 600);
  // The top row is tick 215, or 107.5. The bottom one is tick 185, or 92.5, thirty rows of 18 px
  // lower, and each label is centred in its row's height.
  ASSERT_TRUE(s.find_text("107.5"));
  EXPECT_FLOAT_EQ(s.find_text("107.5")->rect.y, (18 - dp::kNumberPx) / 2);
  ASSERT_TRUE(s.find_text("92.5"));
  EXPECT_FLOAT_EQ(s.find_text("92.5")->rect.y, 30 * 18 + (18 - dp::kNumberPx) / 2);
}

}  // namespace
