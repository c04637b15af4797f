#include <malloc.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/market_data.hpp>
#include <quillmarch/news_panel.hpp>

#include "news_panel_fakes.hpp"

namespace {

namespace np = quillmarch::news_panel;
namespace sn = supabase_news;
using news_fakes::ManualHost;
using news_fakes::page;
using news_fakes::row;
using news_fakes::ScriptedSource;

class NewsFeed : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = std::make_shared<ScriptedSource>();
    panel_ = np::NewsPanel::create(host_, source_);
  }
  // Lets the request wait pass and answers the page asked for.
  void serve(np::PageOutcome outcome) {
    host_.advance(300);
    ASSERT_EQ(source_->requests.size(), 1u);
    source_->answer(std::move(outcome));
  }
  std::vector<std::int64_t> ids() const {
    std::vector<std::int64_t> out;
    for (const auto& i : panel_->items()) out.push_back(i.id);
    return out;
  }

  ManualHost host_;
  std::shared_ptr<ScriptedSource> source_;
  std::shared_ptr<np::NewsPanel> panel_;
};

TEST_F(NewsFeed, PagesSetHasMoreAndOlderPagesMergeById) {
  EXPECT_TRUE(panel_->loading());
  EXPECT_EQ(source_->running_tasks(), 1u);
  host_.advance(299);
  EXPECT_TRUE(source_->requests.empty());  // every request waits 300 ms first
  serve(page(100, 10));
  EXPECT_EQ(source_->requests.empty(), true);
  EXPECT_FALSE(panel_->loading());
  EXPECT_TRUE(panel_->has_more());
  EXPECT_EQ(panel_->next_offset(), 10u);

  // Right after a page, older pages wait for the one-second gap.
  panel_->on_wheel(-120);
  EXPECT_FALSE(panel_->loading());
  host_.advance(999);
  panel_->load_more();
  EXPECT_FALSE(panel_->loading());
  host_.advance(1);
  panel_->on_wheel(-120);
  EXPECT_TRUE(panel_->loading());
  host_.advance(300);
  ASSERT_EQ(source_->requests.size(), 1u);
  EXPECT_EQ(source_->requests[0].offset, 10u);
  // The backend gained two rows meanwhile: the page repeats 92 and 91. Nine rows clear has_more.
  auto older = page(92, 9);
  older[0].summary = "【changed】";
  source_->answer(std::move(older));
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{100, 99, 98, 97, 96, 95, 94, 93, 92, 91, 90, 89, 88, 87, 86, 85, 84}));
  EXPECT_EQ(panel_->items()[8].title, "changed");
  EXPECT_FALSE(panel_->has_more());
  EXPECT_EQ(panel_->next_offset(), 19u);
  host_.advance(2000);
  panel_->load_more();
  EXPECT_FALSE(panel_->loading());  // nothing older to ask for

  // A refresh at the top with ten rows, some new: they enter at the front; has_more again.
  panel_->on_wheel(120);
  EXPECT_TRUE(panel_->refreshing());
  serve(page(103, 10));
  EXPECT_FALSE(panel_->refreshing());
  EXPECT_TRUE(panel_->has_more());
  EXPECT_EQ(ids().front(), 103);
  EXPECT_EQ(ids().size(), 20u);
  EXPECT_EQ(panel_->next_offset(), 19u);  // a refresh leaves the offset alone
}

TEST_F(NewsFeed, MergesSortNewestFirstStablyWithUnknownTimesLast) {
  std::vector<sn::SupabaseMessage> rows = {row(1, 50), row(2, 70), row(3, 50), row(4, 60)};
  rows.push_back(row(5, 0));
  rows.back().created_at = "";  // unknown: last
  rows.push_back(row(6, 50));
  serve(std::move(rows));
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{2, 4, 1, 3, 6, 5}));
  EXPECT_FALSE(panel_->has_more());
  // Merging never moves the selection index.
  panel_->on_key("down");
  panel_->on_key("down");
  EXPECT_EQ(panel_->selected(), 1u);
  host_.advance(1000);
  panel_->on_wheel(1);
  serve(std::vector<sn::SupabaseMessage>{row(7, 80)});
  EXPECT_EQ(ids().front(), 7);
  EXPECT_EQ(panel_->selected(), 1u);
}

TEST_F(NewsFeed, FailuresShowOnlyOnAnEmptyListAndKeepTheItems) {
  serve(np::PageFailed{"HTTP 404 Not Found: nope"});
  EXPECT_EQ(panel_->message(), "HTTP 404 Not Found: nope");
  EXPECT_TRUE(panel_->items().empty());
  EXPECT_FALSE(panel_->loading());
  panel_->reconnect();
  EXPECT_FALSE(panel_->message());
  EXPECT_TRUE(panel_->loading());
  serve(page(10, 10));
  host_.advance(1000);
  panel_->load_more();
  serve(np::TaskFailed{"cancelled"});
  EXPECT_EQ(panel_->message(), "task join error: cancelled");
  EXPECT_EQ(panel_->items().size(), 10u);
  EXPECT_TRUE(panel_->has_more());
}

TEST_F(NewsFeed, RealtimeRowsHighlightTheNewestAndReplaceKnownIdsInPlace) {
  serve(page(100, 10));
  panel_->on_key("down");
  panel_->on_key("down");
  panel_->scroll().y = -300;
  const int before = host_.repaints;
  // A known id comes again: replaced where it is, nothing else moves.
  auto changed = row(95, 95);
  changed.summary = "【edited】";
  source_->senders[0].send(sn::Row{changed});
  host_.advance(500);
  EXPECT_EQ(panel_->items()[5].title, "edited");
  EXPECT_FALSE(panel_->flash());
  EXPECT_EQ(panel_->selected(), 1u);
  EXPECT_EQ(panel_->scroll().y, -300);
  EXPECT_GT(host_.repaints, before);

  // Two new rows in one batch: the newer one is highlighted and selected, the list scrolls up.
  source_->senders[0].send(sn::Subscribed{});
  source_->senders[0].send(sn::Row{row(200, 300, "", "#利空")});
  source_->senders[0].send(sn::Row{row(201, 200, "", "#利好")});
  auto again = row(201, 200, "", "#利好");
  again.summary = "【201 edited】";
  source_->senders[0].send(sn::Row{again});  // the same new row twice in one batch: one item
  // The poll ticks every 500 ms from creation: the last tick was at 500, the page came at 300.
  host_.advance(199);
  EXPECT_EQ(panel_->items().size(), 10u);  // not yet
  host_.advance(1);
  EXPECT_EQ(panel_->conn(), np::NewsConn::Live);
  EXPECT_EQ((std::vector<std::int64_t>{ids()[0], ids()[1], ids()[2]}), (std::vector<std::int64_t>{200, 201, 100}));
  EXPECT_EQ(panel_->items()[1].title, "201 edited");
  EXPECT_EQ(panel_->items().size(), 12u);
  ASSERT_TRUE(panel_->flash());
  EXPECT_EQ(panel_->flash()->id, 200);
  EXPECT_EQ(panel_->flash()->sentiment, np::Sentiment::Bearish);
  EXPECT_EQ(panel_->selected(), 0u);
  EXPECT_EQ(panel_->scroll().y, 0);
  const auto& first = panel_->items()[0];
  const std::int64_t arrival = host_.mono;
  EXPECT_TRUE(panel_->tint_for(first, arrival + 4'999));
  EXPECT_FALSE(panel_->tint_for(first, arrival + 5'000));
  EXPECT_TRUE(panel_->border_for(first, arrival + 9'999));
  EXPECT_FALSE(panel_->border_for(panel_->items()[1], arrival));

  // With a flash running the poll repaints every tick; once it is over, only every 20th.
  int r = host_.repaints;
  host_.advance(500);
  EXPECT_EQ(host_.repaints, r + 1);
  host_.advance(9'500);
  EXPECT_FALSE(panel_->flash());
  r = host_.repaints;
  host_.advance(500 * 20);
  EXPECT_EQ(host_.repaints, r + 1);
}

TEST_F(NewsFeed, RealtimeArrivalsNeverGrowTheListBeyondItsCap) {
  serve(page(2'000, 10));
  for (int i = 0; i < 1'200; ++i) source_->senders[0].send(sn::Row{row(10'000 + i, 10'000 + i)});
  host_.advance(500);
  ASSERT_EQ(panel_->items().size(), np::kMaxItems);
  EXPECT_EQ(panel_->items().front().id, 11'199);
  EXPECT_EQ(panel_->items().back().id, 10'200);  // the oldest went, the page's rows among them
  const auto all = ids();
  const std::set<std::int64_t> unique(all.begin(), all.end());
  EXPECT_EQ(unique.size(), np::kMaxItems);
}

// A feed far faster than the panel: the queue keeps only the newest rows, never pushing out the
// connection's events, and one poll takes no more than the list keeps.
TEST_F(NewsFeed, AFloodQueuesOnlyTheNewestRowsAndKeepsTheConnectionsState) {
  serve(page(10, 10));
  auto& tx = source_->senders[0];
  tx.send(sn::Subscribed{});
  // Rows of some 2 KB each: what waits for the poll is held on the heap until then.
  constexpr std::int64_t kSent = 50'000;
  const std::string body(2'000, 'x');
  const auto heap_before = ::mallinfo2().uordblks;
  for (std::int64_t id = 1'000; id < 1'000 + kSent; ++id) {
    auto r = row(id, 100);
    r.summary += body;
    EXPECT_TRUE(tx.send(sn::Row{std::move(r)}));
  }
  const auto heap_after = ::mallinfo2().uordblks;
  // A thousand such rows are about 2.5 MB; all fifty thousand would be over 100 MB.
  EXPECT_LT(heap_after - std::min(heap_after, heap_before), std::size_t{20} << 20);
  host_.advance(500);
  EXPECT_EQ(panel_->conn(), np::NewsConn::Live);
  ASSERT_EQ(panel_->items().size(), np::kMaxItems);
  // All of one second: the last to arrive first, the newest thousand only.
  EXPECT_EQ(panel_->items().front().id, 1'000 + kSent - 1);
  EXPECT_EQ(panel_->items().back().id, 1'000 + kSent - static_cast<std::int64_t>(np::kMaxItems));
  ASSERT_TRUE(panel_->flash());
  EXPECT_EQ(panel_->flash()->id, 1'000 + kSent - 1);
  // Nothing was left queued behind them.
  const auto before = ids();
  host_.advance(500);
  EXPECT_EQ(ids(), before);

  // A drop and a give-up at the end of a flood still reach the panel.
  for (std::int64_t id = 100'000; id < 103'000; ++id) tx.send(sn::Row{row(id, 200)});
  tx.send(sn::Disconnected{"WebSocket read error: reset"});
  for (std::int64_t id = 103'000; id < 106'000; ++id) tx.send(sn::Row{row(id, 200)});
  tx.send(sn::GaveUp{"WebSocket connect failed: refused"});
  host_.advance(500);
  EXPECT_EQ(panel_->conn(), np::NewsConn::Dead);
  EXPECT_EQ(panel_->items().front().id, 105'999);
  EXPECT_EQ(panel_->items().back().id, 105'000);
}

// Rows published while the realtime channel was down come from the top once it is back: page by
// page until the newest row held before, without the user scrolling.
TEST_F(NewsFeed, AResubscriptionFetchesWhatIsNewerThanTheNewestHeld) {
  serve(page(194, 10));
  auto& tx = source_->senders[0];
  tx.send(sn::Subscribed{});
  host_.advance(500);
  host_.advance(1'000);
  EXPECT_TRUE(source_->requests.empty());  // the first subscription: the first page covers it
  EXPECT_FALSE(panel_->refreshing());

  // A short outage: 195 to 198 were published meanwhile; one page reaches 194.
  tx.send(sn::Disconnected{"WebSocket read error: reset"});
  host_.advance(500);
  EXPECT_EQ(panel_->conn(), np::NewsConn::Reconnecting);
  tx.send(sn::Subscribed{});
  tx.send(sn::Row{row(199, 199)});  // the first live row after the return
  host_.advance(500);
  EXPECT_EQ(ids().front(), 199);
  EXPECT_TRUE(panel_->refreshing());
  host_.advance(300);
  ASSERT_EQ(source_->requests.size(), 1u);
  EXPECT_EQ(source_->requests[0].offset, 0u);
  source_->answer(page(199, 10));
  EXPECT_TRUE(source_->requests.empty());
  EXPECT_FALSE(panel_->refreshing());
  const auto got = ids();
  EXPECT_EQ(std::vector<std::int64_t>(got.begin(), got.begin() + 7),
            (std::vector<std::int64_t>{199, 198, 197, 196, 195, 194, 193}));

  // A long outage: 25 rows. Pages go on from the top until one holds the newest row from before.
  tx.send(sn::Disconnected{});
  tx.send(sn::Subscribed{});
  host_.advance(500);
  for (const std::int64_t first : {224, 214, 204}) {
    host_.advance(300);
    ASSERT_EQ(source_->requests.size(), 1u) << first;
    EXPECT_EQ(source_->requests[0].offset, static_cast<std::uint64_t>(224 - first));
    EXPECT_TRUE(panel_->refreshing());
    source_->answer(page(first, 10));
  }
  host_.advance(1'000);
  EXPECT_TRUE(source_->requests.empty());
  EXPECT_FALSE(panel_->refreshing());
  const auto all = ids();
  ASSERT_GE(all.size(), 40u);
  for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(all[i], 224 - static_cast<std::int64_t>(i)) << i;

  // A failed catch-up page ends it and leaves the list as it was.
  tx.send(sn::Disconnected{});
  tx.send(sn::Subscribed{});
  host_.advance(500);
  serve(np::PageFailed{"HTTP 503 Service Unavailable: "});
  EXPECT_FALSE(panel_->refreshing());
  EXPECT_EQ(panel_->items().size(), all.size());
  host_.advance(1'000);
  EXPECT_TRUE(source_->requests.empty());

  // A refresh of the panel starts over with a first page: nothing more to catch up.
  tx.send(sn::Disconnected{});
  host_.advance(500);
  panel_->reconnect();
  serve(page(230, 10));
  source_->senders[1].send(sn::Subscribed{});
  host_.advance(1'000);
  EXPECT_TRUE(source_->requests.empty());
}

TEST_F(NewsFeed, KeysSelectScrollRefreshAndLoad) {
  panel_->scroll().viewport_height = 300;
  serve(page(100, 10));
  // Up on the first card: selects it; a refresh only once a second has passed.
  panel_->on_key("up");
  EXPECT_EQ(panel_->selected(), 0u);
  EXPECT_FALSE(panel_->refreshing());
  host_.advance(1000);
  panel_->on_key("up");
  EXPECT_TRUE(panel_->refreshing());
  panel_->on_key("up");  // a refresh is running: nothing more
  serve(page(100, 10));
  EXPECT_EQ(source_->requests.size(), 0u);

  // Down scrolls a card into view by the 124 px pitch.
  for (int i = 0; i < 3; ++i) panel_->on_key("down");
  EXPECT_EQ(panel_->selected(), 3u);
  EXPECT_EQ(panel_->scroll().y, -(3 * 124 + 120 - 300));
  panel_->on_key("up");
  EXPECT_EQ(panel_->scroll().y, -(3 * 124 + 120 - 300));  // card 2 (248..368) is in view
  panel_->on_key("up");
  EXPECT_EQ(panel_->scroll().y, -124);  // card 1's top meets the top edge
  panel_->on_key("up");
  EXPECT_EQ(panel_->scroll().y, 0);

  // Down at the last card keeps it and loads the next page.
  host_.advance(1000);
  for (int i = 0; i < 12; ++i) panel_->on_key("down");
  EXPECT_EQ(panel_->selected(), 9u);
  EXPECT_TRUE(panel_->loading());
  serve(page(90, 3));
  EXPECT_FALSE(panel_->has_more());
  for (int i = 0; i < 3; ++i) panel_->on_key("down");
  EXPECT_EQ(panel_->selected(), 12u);
  host_.advance(2000);
  panel_->on_key("down");  // the last card without more rows: nothing changes
  EXPECT_EQ(panel_->selected(), 12u);
  EXPECT_FALSE(panel_->loading());
  panel_->on_key("left");
  EXPECT_EQ(panel_->selected(), 12u);

  // A late first page shortens the list: the index stays beyond its end.
  panel_->reconnect();
  EXPECT_FALSE(panel_->selected());
  panel_->on_key("down");  // empty list: nothing
  EXPECT_FALSE(panel_->selected());
}

TEST_F(NewsFeed, AnIndexBeyondTheEndAndTheEnterKey) {
  quillmarch::market_data::MarketRow eth;
  eth.name = "NWSETH";
  eth.provider = "vorn";
  quillmarch::market_data::register_market_rows({eth});
  std::vector<np::MarketSel> emitted;
  panel_->on_symbol_selected = [&](const np::NewsSymbolSelected& e) { emitted.push_back(e.selection); };
  serve(
      std::vector<sn::SupabaseMessage>{row(3, 30, "nwseth"), row(2, 20, "BTC", "#ETF"), row(1, 10, "nwseth", "", "")});
  panel_->on_key("enter");  // nothing selected
  panel_->on_key("down");
  panel_->on_key("enter");
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].coin, "NWSETH");
  panel_->on_key("down");
  panel_->on_key("enter");  // BTC without a Bitcoin tag
  panel_->on_key("down");
  panel_->on_key("enter");  // not analysed yet
  EXPECT_EQ(emitted.size(), 1u);
  panel_->activate(1);
  panel_->activate(7);
  EXPECT_EQ(panel_->selected(), 1u);
  panel_->activate(0);
  EXPECT_EQ(emitted.size(), 2u);
  EXPECT_TRUE(panel_->card_market(0));
  EXPECT_FALSE(panel_->card_market(1));

  // Two quick refreshes: a late first page of three arrives after the last of ten was selected.
  host_.advance(1000);
  panel_->reconnect();
  panel_->reconnect();
  host_.advance(300);
  ASSERT_EQ(source_->requests.size(), 2u);
  source_->answer(page(50, 10));
  for (int i = 0; i < 10; ++i) panel_->on_key("down");
  EXPECT_EQ(panel_->selected(), 9u);
  source_->answer(page(50, 3));
  EXPECT_EQ(panel_->selected(), 9u);
  panel_->on_key("enter");
  EXPECT_EQ(emitted.size(), 2u);
  panel_->on_key("down");
  EXPECT_EQ(panel_->selected(), 2u);
}

TEST_F(NewsFeed, AGivenUpFeedStaysDeadUntilReconnect) {
  serve(page(10, 10));
  source_->senders[0].send(sn::Disconnected{"WebSocket read error: reset"});
  host_.advance(500);
  EXPECT_EQ(panel_->conn(), np::NewsConn::Reconnecting);
  EXPECT_EQ(panel_->message(), "WebSocket read error: reset");
  source_->senders[0].send(sn::GaveUp{"WebSocket connect failed: refused"});
  host_.advance(500);
  EXPECT_EQ(panel_->conn(), np::NewsConn::Dead);
  host_.advance(1000);
  panel_->on_wheel(1);
  serve(page(12, 10));
  EXPECT_EQ(panel_->conn(), np::NewsConn::Dead);
  EXPECT_EQ(panel_->message(), "WebSocket connect failed: refused");  // kept while not reconnecting

  panel_->reconnect();
  EXPECT_EQ(panel_->conn(), np::NewsConn::Reconnecting);
  EXPECT_EQ(source_->senders.size(), 2u);
  EXPECT_EQ(source_->running_tasks(), 1u);  // the old task was aborted
  EXPECT_TRUE(panel_->items().empty());
  // Events an aborted task had queued still apply; ids keep duplicates out.
  source_->senders[0].send(sn::Row{row(12, 12)});
  serve(page(12, 10));
  host_.advance(500);
  EXPECT_EQ(panel_->items().size(), 10u);
}

TEST_F(NewsFeed, AClosedPanelDropsLateResults) {
  host_.advance(300);
  ASSERT_EQ(source_->requests.size(), 1u);
  auto late = std::move(source_->requests[0].done);
  panel_.reset();
  EXPECT_EQ(source_->running_tasks(), 0u);
  late(page(10, 10));  // nothing to merge into
  host_.advance(10'000);
}

}  // namespace
