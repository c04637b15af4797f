/*
 * Drives the order book panel through a counting host and fake feeds, then checks what the
 * painters record. Building the fixture's panel opens one book subscription and one trade feed;
 * tests push messages through the stored sinks and read rows, status and repaint counts back from
 * the panel. A grouping or coin change adds a subscription, so indices into the stored list follow
 * the order in which a test causes them. The paint tests either hand a single level to the row
 * painter or paint the fixture's whole panel, and compare the recorded shapes and texts.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/kline_render.hpp>
#include <quillmarch/orderbook_live.hpp>
#include <quillmarch/panel_testing.hpp>

namespace {

namespace ol = quillmarch::orderbook_live;
namespace kr = quillmarch::kline_render;
using hl_wss_l2book::WsBook;
using LiveLevels = std::vector<std::pair<const char*, const char*>>;

// Side 0 holds the bids and side 1 the asks, each level with a fixed third field of 1. Prices and
// sizes stay text, so a test can pass values that don't parse.
WsBook live_book_of(const std::string& coin, const LiveLevels& bids, const LiveLevels& asks, std::uint64_t time) {
  WsBook b;
  b.coin = coin;
  b.time = time;
  // Both sides must exist before the loops index them; an empty list then still leaves its side
  // present, as in the book with no asks.
  b.levels.resize(2);
  for (const auto& [px, sz] : bids) b.levels[0].push_back({px, sz, 1});
  for (const auto& [px, sz] : asks) b.levels[1].push_back({px, sz, 1});
  return b;
}

// The trade's own coin is fixed to "BTC", even when the message that carries it is keyed by
// another coin.
hl_wss_trades::Trade live_trade(const char* px, const char* sz, std::uint64_t time, const char* side = "B") {
  hl_wss_trades::Trade t;
  t.coin = "BTC";
  t.side = side;
  t.px = px;
  t.sz = sz;
  t.time = time;
  return t;
}

// The count tells a change that asked for a repaint from one that only altered state, which is why
// several tests compare it before and after a call.
struct LiveHost : ol::BookHost {
  int repaints = 0;
  void repaint() override { ++repaints; }
};

// Records every subscription; a test pushes through any sink it kept, old ones included, as a
// replaced feed might still deliver.
struct LiveSources : ol::BookSources {
  struct Poll {
    std::string coin;
    std::optional<ol::L2BookOptions> options;
    BookSink sink;
  };
  std::vector<Poll> polls;
  std::vector<std::pair<std::string, TradesSink>> trade_feeds;
  // Empty until the panel subscribes to the registry; a test calls it to announce that names may
  // have changed.
  std::function<void()> registry_changed;
  // Changing this alone tells the panel nothing; a test must call registry_changed afterwards for
  // the new name to be read.
  std::string name_suffix;

  ol::TaskHandle book(const std::string& coin, std::optional<ol::L2BookOptions> options, BookSink sink) override {
    polls.push_back({coin, options, std::move(sink)});
    // The handle owns nothing but an int, so when the panel lets go of it the sink stored above
    // stays callable. The stale feed checks depend on that.
    return std::make_shared<int>(0);
  }
  ol::TaskHandle trades(const std::string& coin, TradesSink sink) override {
    trade_feeds.emplace_back(coin, std::move(sink));
    return std::make_shared<int>(0);
  }
  ol::TaskHandle registry(std::function<void()> changed) override {
    registry_changed = std::move(changed);
    return std::make_shared<int>(0);
  }
  std::string display_name(const std::string& coin) override { return coin + name_suffix; }

  // The message is keyed by the book's own coin, not the coin the subscription was opened for, so
  // a foreign coin can arrive on a BTC feed.
  void push_book(std::size_t poll, const WsBook& b) { polls.at(poll).sink({{b.coin, b}}); }
  void push_error(std::size_t poll, const std::string& coin, const std::string& e) { polls.at(poll).sink({{coin, e}}); }
  // Goes to the newest trade feed. The key is a separate argument, so it can differ from the coin
  // inside the trades.
  void push_trades(std::vector<hl_wss_trades::Trade> ts, const std::string& coin = "BTC") {
    trade_feeds.back().second({{coin, std::move(ts)}});
  }
};

class LiveBook : public ::testing::Test {
 protected:
  // Declared before the panel, so it is constructed first and destroyed last; host and sources
  // likewise must precede the panel, whose initialiser uses them.
  quillmarch::panel_testing::SettingsSandbox sandbox;
  std::shared_ptr<LiveHost> host = std::make_shared<LiveHost>();
  std::shared_ptr<LiveSources> sources = std::make_shared<LiveSources>();
  std::shared_ptr<ol::OrderbookLivePanel> panel = ol::OrderbookLivePanel::create(host, sources);
};

// Levels at step 1 around 100 for a market with 1 price decimal (size decimals 5).
const LiveLevels kLiveBids{{"100.0", "2"}, {"99.0", "1"}};
// With the best bid at 100 this gives a spread of 1 and a mid of (100 + 101) / 2 = 100.5, the
// numbers later tests expect.
const LiveLevels kLiveAsks{{"101.0", "1"}};

TEST_F(LiveBook, StartsLoadingAndAppliesBooksWithStatusAndTheStaleOnesChangeNothing) {
  ASSERT_EQ(sources->polls.size(), 1u);
  EXPECT_EQ(sources->polls[0].coin, "BTC");
  // The finest grouping, index 0, subscribes without any exchange options.
  EXPECT_FALSE(sources->polls[0].options);
  EXPECT_EQ(sources->trade_feeds.size(), 1u);
  EXPECT_EQ(panel->status(), "connecting…");
  EXPECT_EQ(panel->display_name(), "BTC");

  // The message comes over the current feed but is keyed "ETH", so it is dropped: no book and no
  // repaint.
  sources->push_book(0, live_book_of("ETH", kLiveBids, kLiveAsks, 5));
  EXPECT_EQ(host->repaints, 0);
  EXPECT_FALSE(panel->book());

  sources->push_book(0, live_book_of("BTC", kLiveBids, kLiveAsks, 5));
  EXPECT_EQ(host->repaints, 1);
  ASSERT_EQ(panel->bid_rows().size(), 2u);
  EXPECT_EQ(panel->last_book_time(), 5u);
  EXPECT_EQ(panel->status(), "BTC · just now");
  EXPECT_EQ(panel->status_kind(), ol::StatusKind::Ok);

  // A feed error keeps the rows and shows the error.
  sources->push_error(0, "BTC", "WebSocket closed");
  EXPECT_EQ(panel->status(), "depth failed: WebSocket closed");
  EXPECT_EQ(panel->bid_rows().size(), 2u);
  EXPECT_TRUE(panel->book());

  // After a grouping change the old subscription's messages are dropped without a repaint.
  panel->set_pg(3);
  // Taken after the grouping change, so that a repaint caused by the change itself isn't counted
  // against the stale message.
  const int before = host->repaints;
  sources->push_book(0, live_book_of("BTC", {{"50.0", "1"}}, {}, 6));
  EXPECT_EQ(host->repaints, before);
  EXPECT_EQ(panel->last_book_time(), 5u);
  // Calling apply directly with 0 is refused as well, although the coin matches and time 7 is
  // later than the held 5.
  EXPECT_FALSE(panel->apply("BTC", 0, live_book_of("BTC", kLiveBids, kLiveAsks, 7)));
}

TEST_F(LiveBook, GroupingChangesResubscribeWithTheExchangeOptionsAndRestartDeltas) {
  sources->push_book(0, live_book_of("BTC", kLiveBids, kLiveAsks, 5));
  EXPECT_EQ(panel->price_dp(), 1u);
  panel->set_pg(7);
  panel->set_pg(0);
  EXPECT_EQ(sources->polls.size(), 1u) << "an index above 6 or the current one starts no feed";

  panel->set_pg(3);
  ASSERT_EQ(sources->polls.size(), 2u);
  EXPECT_EQ(panel->step(), 1.0);
  // The options are derived from the held book's mid, 100.5, and the new step, 1.0, so a book has
  // to arrive before the grouping changes.
  EXPECT_EQ(sources->polls[1].options, quillmarch::orderbook_data::l2book_options_for_pg(100.5, 1.0));
  EXPECT_EQ(panel->status(), "connecting…");
  EXPECT_FALSE(panel->delta_tracker().primed());
  EXPECT_EQ(panel->bid_rows().size(), 2u) << "rows stay until the next book";

  // The first book after the change only primes the tracker, so its delta is 0 even though older
  // rows are still held. The second raises 100.0 from 2 to 5, which gives 3.
  sources->push_book(1, live_book_of("BTC", kLiveBids, kLiveAsks, 6));
  EXPECT_EQ(panel->bid_rows()[0].delta, 0);
  sources->push_book(1, live_book_of("BTC", {{"100.0", "5"}, {"99.0", "1"}}, kLiveAsks, 7));
  EXPECT_DOUBLE_EQ(panel->bid_rows()[0].delta, 3);
}

TEST_F(LiveBook, HeatWindowDecidesWhatThePruneKeepsAndHowMuchItWeighs) {
  // One hour in milliseconds, large enough that subtracting the ten minutes below can't wrap the
  // unsigned time.
  const std::uint64_t now = 3'600'000;
  sources->push_trades({live_trade("100.0", "1", now), live_trade("99.0", "1", now - 600'000)});
  EXPECT_EQ(panel->trade_heat().trades.size(), 2u);
  EXPECT_EQ(host->repaints, 0) << "trades wait for the next book";

  // The 5-minute window (index 3) keeps a 10-minute trade, at exp(−2) of its size.
  panel->cycle_heat_window();
  panel->cycle_heat_window();
  ASSERT_EQ(panel->trade_heat().window_ms, 300'000u);
  // The book's time sets the trades' ages: 0 for the one at 100.0 and 600,000 ms for the one at
  // 99.0. That is two windows of 300,000 ms, hence exp(−2), about 0.135.
  sources->push_book(0, live_book_of("BTC", kLiveBids, kLiveAsks, now));
  ASSERT_EQ(panel->trade_heat().trades.size(), 2u);
  EXPECT_EQ(panel->bid_rows()[0].heat, 1.0f);
  EXPECT_NEAR(panel->bid_rows()[1].heat, std::exp(-2.0), 1e-6);

  // Back round to 30 s: recomputed at once from the held book, the old trade pruned.
  panel->cycle_heat_window();
  // The index wraps from 3 to 0. Measured in 30-second windows the older trade is 600 / 30 = 20
  // windows old, beyond what the prune keeps, so its row's heat falls to exactly 0.
  EXPECT_EQ(panel->heat_window_index(), 0u);
  EXPECT_EQ(panel->trade_heat().trades.size(), 1u);
  EXPECT_EQ(panel->bid_rows()[1].heat, 0.0f);
}

TEST_F(LiveBook, UnreadableLevelsAndTradesAreSkippedOneByOne) {
  // A price that isn't a number and an empty size each cost only their own trade; the third one is
  // still taken.
  sources->push_trades({live_trade("abc", "1", 1), live_trade("100.0", "", 1), live_trade("100.0", "2", 1)});
  EXPECT_EQ(panel->trade_heat().trades.size(), 1u);
  // These trades carry the coin "BTC" themselves, but the message key "ETH" decides, so they are
  // ignored. The error that follows leaves the held trades alone too.
  sources->push_trades({live_trade("100.0", "2", 1)}, "ETH");
  sources->trade_feeds.back().second({{"BTC", std::unexpected(std::string("WebSocket closed"))}});
  EXPECT_EQ(panel->trade_heat().trades.size(), 1u);

  // A size of "nan" has to be rejected explicitly, since number parsers commonly accept it. The
  // bids left are 100 and 98, and the ask with the empty price goes.
  sources->push_book(0, live_book_of("BTC", {{"100.0", "2"}, {"x", "1"}, {"99.0", "nan"}, {"98.0", "1"}},
                                     {{"", "1"}, {"101.0", "1"}}, 5));
  ASSERT_EQ(panel->bid_rows().size(), 2u);
  EXPECT_EQ(panel->bid_rows()[1].price, 98.0);
  ASSERT_EQ(panel->ask_rows().size(), 1u);
  // The mid comes from the readable levels alone: (100 + 101) / 2.
  EXPECT_EQ(panel->book()->mid, 100.5);
}

TEST_F(LiveBook, MarketChangesSwitchesAndTheRegistryName) {
  sources->push_book(0, live_book_of("BTC", kLiveBids, kLiveAsks, 5));
  // Opens the second subscription, so ETH's below is the third and its messages go through index
  // 2.
  panel->set_pg(2);
  // The same coin with new decimals keeps the book and the feeds.
  panel->set_market({"BTC", "vorn", 3, false});
  EXPECT_EQ(panel->sz_decimals(), 3u);
  EXPECT_EQ(sources->polls.size(), 2u);

  panel->set_market({"ETH", "vorn", 4, false});
  EXPECT_EQ(sources->polls.size(), 3u);
  EXPECT_EQ(sources->polls.back().coin, "ETH");
  EXPECT_EQ(sources->trade_feeds.back().first, "ETH");
  // A new coin falls back to the finest grouping and clears the rows, whereas a grouping change
  // keeps them until the next book.
  EXPECT_EQ(panel->pg_index(), 0u);
  EXPECT_FALSE(panel->book());
  EXPECT_TRUE(panel->bid_rows().empty());

  // A rename shown while live, kept aside while failed.
  sources->push_book(2, live_book_of("ETH", kLiveBids, kLiveAsks, 6));
  sources->name_suffix = "-PERP";
  sources->registry_changed();
  EXPECT_EQ(panel->status(), "ETH-PERP · just now");
  // The status now holds the error, so the rename below changes the display name and repaints once
  // but must not overwrite the message.
  sources->push_error(2, "ETH", "boom");
  sources->name_suffix = "-X";
  const int before = host->repaints;
  sources->registry_changed();
  EXPECT_EQ(panel->display_name(), "ETH-X");
  EXPECT_EQ(panel->status(), "depth failed: boom");
  EXPECT_EQ(host->repaints, before + 1);
  sources->registry_changed();  // unchanged: no repaint
  EXPECT_EQ(host->repaints, before + 1);

  // Decimals: sz 3 cycles none, 0, 1, 2, none; sz 0 none, 0, none.
  panel->set_market({"SOL", "vorn", 3, false});
  std::vector<std::optional<std::uint32_t>> seen;
  for (int i = 0; i < 4; ++i) {
    panel->cycle_round_dp();
    seen.push_back(panel->round_dp());
  }
  EXPECT_EQ(seen, (std::vector<std::optional<std::uint32_t>>{0, 1, 2, std::nullopt}));
  panel->set_market({"DOGE", "vorn", 0, false});
  panel->cycle_round_dp();
  EXPECT_EQ(panel->round_dp(), 0u);
  panel->cycle_round_dp();
  EXPECT_FALSE(panel->round_dp());

  // Each listed id is toggled once from on to off, so all five flags ending false shows that the
  // list reaches every column.
  for (const auto& [id, key] : ol::kColumns) panel->toggle_column(id);
  EXPECT_EQ(panel->columns(), (ol::Columns{false, false, false, false, false}));
  panel->toggle_column("ob-col-nothing");
  EXPECT_EQ(panel->columns(), (ol::Columns{false, false, false, false, false}));
}

TEST_F(LiveBook, FrameTexts) {
  EXPECT_EQ(panel->pg_label(), "PG 0.1 ▾");
  // The current entry begins with a check mark and two spaces, the others with four spaces. The
  // seven entries match the indices 0 to 6.
  EXPECT_EQ(panel->pg_menu_labels(),
            (std::vector<std::string>{"✓  0.1", "    0.2", "    0.5", "    1.0", "    2.5", "    5.0", "    10.0"}));
  panel->set_pg(3);
  EXPECT_EQ(panel->pg_menu_labels()[3], "✓  1.0");
  EXPECT_EQ(panel->pg_menu_labels()[0], "    0.1");

  quillmarch::orderbook_data::BookView b;
  b.mid = 100;
  b.spread = 0.5;
  // 0.5 / 100 × 10,000 = 50 basis points.
  EXPECT_EQ(ol::bps_text(&b), "50.0 bps");
  EXPECT_EQ(ol::spread_text(&b, 1), "0.5");
  b.mid = 123.45;
  // The mid of two prices can fall half a tick between them, so it gets one decimal more than the
  // price when needed: 123.45 keeps both, while 123.4 gains no trailing zero.
  EXPECT_EQ(ol::mid_text(&b, 1), "123.45");
  b.mid = 123.4;
  EXPECT_EQ(ol::mid_text(&b, 1), "123.4");
  // A zero mid would be a division by zero in the basis points, so the dash stands in, as it does
  // for a missing mid, a spread that isn't finite and a null book.
  b.mid = 0;
  EXPECT_EQ(ol::bps_text(&b), "—");
  b.mid.reset();
  EXPECT_EQ(ol::mid_text(&b, 1), "—");
  b.spread = std::numeric_limits<double>::infinity();
  EXPECT_EQ(ol::spread_text(&b, 1), "—");
  EXPECT_EQ(ol::bps_text(nullptr), "—");
}

// ---- painting ------------------------------------------------------------------------------

kr::SkinColours live_colours() { return kr::skin_colours(0); }

// The pointers lead into the sink's own list, so the sink must outlive them and must not be
// painted into while they are in use.
std::vector<const kr::RecordingSink::Op*> rects(const kr::RecordingSink& s) {
  std::vector<const kr::RecordingSink::Op*> out;
  for (const auto& op : s.ops)
    if (op.kind == kr::RecordingSink::Kind::Rect) out.push_back(&op);
  return out;
}

TEST(LiveBookPaint, RowLayersFollowTheColumnsHeatAndBigThreshold) {
  ol::RowContext ctx;
  // Equal to the level's cumulative size of 4, so its depth ratio is 1 and the bar takes its full
  // width.
  ctx.depth_scale = 4;
  // No finite size reaches infinity, which turns the big-size highlight off until a case sets a
  // threshold.
  ctx.big = std::numeric_limits<double>::infinity();
  ctx.price_dp = 1;
  ctx.size_dp = 3;
  ctx.delta_dp = 5;
  const ol::FlowLevel level{.price = 100, .size = 2, .delta = 1.25, .cum_size = 4, .cum_notional = 400, .heat = 0.02f};

  {  // all columns off: the price alone
    ol::RowContext off = ctx;
    off.columns = {false, false, false, false, false};
    kr::RecordingSink s;
    ol::paint_level_row(s, live_colours(), off, level, ol::Side::Bid, 8, 0, 300);
    ASSERT_EQ(s.ops.size(), 1u);
    EXPECT_EQ(s.ops[0].text, "100.0");
    EXPECT_EQ(s.ops[0].colour, live_colours().up);
  }
  {  // heat at 0.02 paints no heat; the deepest level a full 190 px depth bar; no big size
    kr::RecordingSink s;
    ol::paint_level_row(s, live_colours(), ctx, level, ol::Side::Ask, 8, 0, 300);
    const auto r = rects(s);
    // The single rectangle is the depth bar. Heat must exceed 0.02 to be painted, so this level's
    // heat adds neither overlay nor stripe.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FLOAT_EQ(r[0]->rect.w, 190);
    // The row starts at 8 and is 300 wide, so its right edge, where the bar ends, is 308.
    EXPECT_FLOAT_EQ(r[0]->rect.x + r[0]->rect.w, 308);
    EXPECT_FLOAT_EQ(r[0]->colour.a, live_colours().down.a * 0.12f);
    EXPECT_TRUE(s.find_text("+1.250"));
    EXPECT_TRUE(s.find_text("2.000"));
    EXPECT_TRUE(s.find_text("4"));  // the compact cumulative size
  }
  {  // the size column off: the sum stays at the right edge, the price on the left
    ol::RowContext no_size = ctx;
    no_size.columns.size = false;
    no_size.columns.depth = false;
    kr::RecordingSink s;
    ol::paint_level_row(s, live_colours(), no_size, level, ol::Side::Bid, 8, 0, 300);
    // Price, delta and sum, with no rectangle among them, since the depth bar is off and both heat
    // and size stay below their thresholds.
    ASSERT_EQ(s.ops.size(), 3u);
    EXPECT_FLOAT_EQ(s.ops[0].rect.x, 8);
    ASSERT_TRUE(s.find_text("4"));
    EXPECT_FLOAT_EQ(s.find_text("4")->rect.x + s.find_text("4")->rect.w, 308);
    EXPECT_FALSE(s.find_text("2.000"));
  }
  {  // heat just above 0.02: overlay and stripe; a size at the threshold is highlighted
    ol::FlowLevel hot = level;
    hot.heat = 0.021f;
    ol::RowContext big = ctx;
    // Equal to the level's size, so this also checks that the threshold itself counts as big.
    big.big = 2;
    big.columns.depth = false;
    kr::RecordingSink s;
    ol::paint_level_row(s, live_colours(), big, hot, ol::Side::Bid, 8, 0, 300);
    const auto r = rects(s);
    // Paint order is overlay, stripe, then size highlight. At heat 0.021 the overlay's alpha is
    // 0.05 + 0.00462 and the stripe's 0.35 + 0.01365.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_NEAR(r[0]->colour.a, 0.05f + 0.22f * 0.021f, 1e-6);
    EXPECT_FLOAT_EQ(r[1]->rect.w, 3);
    EXPECT_NEAR(r[1]->colour.a, 0.35f + 0.65f * 0.021f, 1e-6);
    EXPECT_FLOAT_EQ(r[2]->colour.a, live_colours().up.a * 0.2f);
  }
}

// Every number a level row draws lies inside its own cell, and no two overlap, at any width: a
// narrow book keeps its cells' widths (the size cell at least kMinSizeW) and scrolls sideways.
TEST(LiveBookPaint, RowTextsStayInsideTheirCellsAtAnyWidth) {
  ol::RowContext ctx;
  ctx.depth_scale = 1e9;
  ctx.big = std::numeric_limits<double>::infinity();
  ctx.price_dp = 1;
  ctx.size_dp = 3;
  ctx.delta_dp = 3;
  // Long numbers in every column, with a minus sign on the delta, to press against the cell
  // widths.
  const ol::FlowLevel level{
      .price = 104123.5, .size = 12345.678, .delta = -1234.567, .cum_size = 123456, .cum_notional = 1e9, .heat = 0};
  ol::Columns no_delta;
  no_delta.delta = false;
  ol::Columns no_sum;
  no_sum.sum = false;
  for (const ol::Columns& columns : {ol::Columns{}, no_delta, no_sum}) {
    ctx.columns = columns;
    for (const float book_width : {480.f, 300.f, 276.f, 262.f, 243.f, 200.f}) {
      SCOPED_TRACE(book_width);
      // A book narrower than the columns' minimum is laid out at that minimum; the padding then
      // comes off both sides to leave the row width.
      const float w = std::max(book_width, ol::min_book_width(columns)) - 2 * ol::kBookPad;
      kr::RecordingSink s;
      ol::paint_level_row(s, live_colours(), ctx, level, ol::Side::Bid, ol::kBookPad, 0, w);
      const ol::LevelCells c = ol::level_cells(columns, w);
      std::vector<ol::LevelCell> cells;
      // A hidden column has width 0 and draws no text, so it is left out to keep cells and texts
      // paired by index. Cell positions count from the row's left edge, hence the added padding.
      for (const ol::LevelCell& cell : {c.price, c.delta, c.size, c.sum})
        if (cell.w > 0) cells.push_back({ol::kBookPad + cell.x, cell.w});
      for (std::size_t i = 1; i < cells.size(); ++i) EXPECT_GE(cells[i].x, cells[i - 1].x + cells[i - 1].w);
      const auto texts = s.texts();
      // Pairing by index also relies on the row painting its texts in the order price, delta,
      // size, sum.
      ASSERT_EQ(texts.size(), cells.size());
      for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]->text);
        EXPECT_GE(texts[i]->rect.x, cells[i].x);
        // The small allowance absorbs float rounding where a right-aligned text ends exactly on
        // its cell's edge.
        EXPECT_LE(texts[i]->rect.x + texts[i]->rect.w, cells[i].x + cells[i].w + 0.01f);
      }
    }
  }
}

// A repaint of part of the book draws every shape the whole book draws that reaches the part
// (asks, the spread row and bids alike), and leaves out rows far from it.
TEST_F(LiveBook, PartOfTheBookDrawsWhatTheWholeDrawsThere) {
  const auto text = [](std::string_view k) { return quillmarch::t(k); };
  const LiveLevels asks = {{"101.0", "1"}, {"102.0", "1"}, {"103.0", "1"}, {"104.0", "1"},
                           {"105.0", "1"}, {"106.0", "1"}, {"107.0", "1"}, {"108.0", "1"},
                           {"109.0", "1"}, {"110.0", "1"}, {"111.0", "1"}, {"112.0", "1"}};
  sources->push_book(0, live_book_of("BTC", kLiveBids, asks, 5));
  kr::RecordingSink whole;
  ol::paint_book(whole, live_colours(), *panel, text, 300, 600);
  auto same = [](const kr::RecordingSink::Op& a, const kr::RecordingSink::Op& b) {
    return a.kind == b.kind && a.text == b.text && a.rect.x == b.rect.x && a.rect.y == b.rect.y &&
           a.rect.w == b.rect.w && a.rect.h == b.rect.h;
  };
  // Twelve asks put twelve rows above the spread row. The strips below touch the top ask, the
  // inside of the spread row, a single pixel band among the asks, and the bids, which begin 30
  // below this point.
  const float spread_top = 12 * ol::kRowHeight;
  for (const auto& [top, bottom] : {std::pair{0.0f, 4.0f},
                                    {spread_top + 5, spread_top + 8},
                                    {100.0f, 101.0f},
                                    {spread_top + 31, spread_top + 60}}) {
    SCOPED_TRACE(top);
    kr::RecordingSink part;
    ol::paint_book(part, live_colours(), *panel, text, 300, 600, top, bottom);
    // Without this check a painter that ignored the strip and drew everything would pass.
    EXPECT_LT(part.ops.size(), whole.ops.size());
    for (const auto& op : whole.ops) {
      // A text's recorded height may be smaller than its glyphs, so at least kSmallPx is assumed.
      // A shape that merely touches the strip's edge counts as reaching it.
      if (op.rect.y > bottom || op.rect.y + std::max(op.rect.h, ol::kSmallPx) < top) continue;
      EXPECT_TRUE(std::any_of(part.ops.begin(), part.ops.end(), [&](const auto& o) { return same(o, op); }))
          << op.text << " at " << op.rect.y;
    }
  }
}

TEST_F(LiveBook, BookAreaShowsTheEmptyTextThenAsksSpreadAndBids) {
  const auto text = [](std::string_view k) { return quillmarch::t(k); };
  {
    kr::RecordingSink s;
    ol::paint_book(s, live_colours(), *panel, text, 300, 400);
    ASSERT_EQ(s.ops.size(), 1u);
    EXPECT_EQ(s.ops[0].text, "No depth");
  }
  sources->push_book(0, live_book_of("BTC", kLiveBids, {{"101.0", "1"}, {"102.0", "1"}}, 5));
  kr::RecordingSink s;
  ol::paint_book(s, live_colours(), *panel, text, 300, 400);
  // Only price texts start exactly at the left padding, so this filter yields the price column
  // from top to bottom: asks from the farthest to the best, then bids from the best down.
  std::vector<std::string> prices;
  for (const auto* op : s.texts())
    if (op->rect.x == ol::kBookPad) prices.push_back(op->text);
  EXPECT_EQ(prices, (std::vector<std::string>{"102.0", "101.0", "100.0", "99.0"}));
  ASSERT_TRUE(s.find_text("Spread"));
  // Two ask rows of 18 end at 36, and the label is centred in the spread row's height of 30.
  EXPECT_FLOAT_EQ(s.find_text("Spread")->rect.y, 36 + (30 - ol::kSmallPx) / 2);
  EXPECT_TRUE(s.find_text("1.0"));
  // A spread of 1 over a mid of 100.5 is 0.00995, or 99.5 basis points.
  EXPECT_TRUE(s.find_text("99.5 bps"));
  EXPECT_TRUE(s.find_text("100.5"));
  EXPECT_TRUE(s.find_text("Mid"));
  // Four rows in all: nothing counts as big.
  for (const auto* r : rects(s)) EXPECT_NE(r->colour.a, live_colours().up.a * 0.2f);
}

}  // namespace
