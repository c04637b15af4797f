// Two panels showing one wallet hold one snapshot: an equal snapshot installed by the second is
// exchanged for the first's, a published update folded by both is worked out once, each
// panel's picture stays what folding the stream into a snapshot of its own gives, and a change
// one panel makes never reaches the other.
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/fetch.hpp>
#include <quillmarch/smart_money/live/apply.hpp>
#include <quillmarch/smart_money/live/shared_snapshots.hpp>
#include <quillmarch/smart_money/snapshot.hpp>
#include "live_cache_dir.hpp"

namespace live = quillmarch::smart_money::live;
namespace data = quillmarch::smart_money::data;
using hl_common::types::Fill;

namespace {

constexpr std::uint64_t kFirstFillMs = 1'700'000'000'000;

Fill wallet_fill(std::uint64_t tid, std::string coin, bool buy, double start) {
  Fill f;
  f.coin = std::move(coin);
  f.px = buy ? "100" : "104";
  f.sz = "1";
  f.side = buy ? "B" : "A";
  f.dir = buy ? "Open Long" : "Close Long";
  f.startPosition = std::to_string(static_cast<int>(start));
  f.closedPnl = buy ? "0" : "4";
  f.fee = "0.05";
  f.feeToken = "USDC";
  f.hash = "0x" + std::to_string(tid);
  f.oid = 1000 + tid / 2;  // two fills an order now and then
  f.tid = tid;
  f.time = kFirstFillMs + tid * 1000;
  return f;
}

live::SharedUpdate published_fills(std::vector<Fill> fills) {
  return std::make_shared<const live::LiveUpdate>(live::update::Fills{std::move(fills)});
}

class SharedSnapshots : public ::testing::Test {
 protected:
  // A wallet of a few fills on two perp coins and a spot coin, as a fresh load gives it; each
  // test its own address, so that no other test's snapshots are offered.
  data::SmartMoneySnapshot wallet(std::string address) const {
    std::vector<Fill> fills;
    for (std::uint64_t i = 1; i <= 6; ++i)
      fills.push_back(wallet_fill(i, i % 3 == 0 ? "@7" : "C" + std::to_string(i % 2), i % 2 == 1, 0));
    auto s = data::snapshot_from_cached_fills(std::move(address), "", fills, false);
    s.perp_dexes = {""};
    s.history_state = data::kHistoryComplete;
    data::rebuild_snapshot_analytics(s);
    return s;
  }
  live::SnapshotPtr fresh(const std::string& address) const {
    return std::make_shared<data::SmartMoneySnapshot>(wallet(address));
  }

 private:
  live_testing::CacheDir cache_;
};

TEST_F(SharedSnapshots, AnInstalledSnapshotIsSharedOnlyWhenEqualInEveryField) {
  struct Case {
    const char* name;
    void (*change)(data::SmartMoneySnapshot&);
    bool shared;
  };
  const Case cases[] = {
      {"equal", [](data::SmartMoneySnapshot&) {}, true},
      {"another note", [](data::SmartMoneySnapshot& s) { s.note = "other"; }, false},
      {"one round less", [](data::SmartMoneySnapshot& s) { s.rounds.pop_back(); }, false},
      {"a position more", [](data::SmartMoneySnapshot& s) { s.positions["C9"].size = 1; }, false},
      {"a fill changed", [](data::SmartMoneySnapshot& s) { s.fills[s.fills.begin()->first].px = 1; }, false},
      {"loading more", [](data::SmartMoneySnapshot& s) { s.loading_more = true; }, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string address = "0xa" + std::to_string(++n);
    const auto first = live::adopt_snapshot(fresh(address));
    auto second = fresh(address);
    c.change(*second);
    const auto got = live::adopt_snapshot(second);
    EXPECT_EQ(got == first, c.shared) << c.name;
    EXPECT_TRUE(live::same_snapshot(*got, *second)) << c.name;  // what the panel installs either way
  }
  // Another wallet's equal picture is not taken.
  const auto a = live::adopt_snapshot(fresh("0xb1"));
  EXPECT_NE(live::adopt_snapshot(fresh("0xb2")), a);
  // Carried chart orders equal in content are equal, wherever they are held.
  auto orders = std::make_shared<const std::vector<data::SmartOrder>>(a->orders_by_coin.begin()->second.to_vector());
  auto x = fresh("0xb3"), y = fresh("0xb3"), z = fresh("0xb3");
  x->fill_chart_orders["@7"] = orders;
  y->fill_chart_orders["@7"] = std::make_shared<const std::vector<data::SmartOrder>>(*orders);
  z->fill_chart_orders["@7"] = std::make_shared<const std::vector<data::SmartOrder>>();
  const auto held = live::adopt_snapshot(x);
  EXPECT_EQ(live::adopt_snapshot(y), held);
  EXPECT_NE(live::adopt_snapshot(z), held);
}

// Two panels (and now and then a third holder, as a built table keeps the snapshot it read)
// fold a random stream of new, repeated and empty updates in either order, late in the stream
// in bursts and one of them now and then changing its note: each ends every step where folding
// the same stream into a snapshot of its own ends, with the same answers, and until then the two
// hold one snapshot.
TEST_F(SharedSnapshots, PanelsFoldingARandomStreamEachGetThePlainFold) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    const std::string address = "0xc" + std::to_string(seed);
    live::SnapshotPtr panel[2] = {live::adopt_snapshot(fresh(address)), live::adopt_snapshot(fresh(address))};
    ASSERT_EQ(panel[0], panel[1]);
    data::SmartMoneySnapshot plain[2] = {wallet(address), wallet(address)};
    std::shared_ptr<const data::SmartMoneySnapshot> kept;  // the third holder
    std::uint64_t next_tid = 7;
    double open[3] = {0, 0, 0};
    std::vector<Fill> sent;
    bool diverged = false;
    auto next_update = [&] {
      std::vector<Fill> fills;
      const int kind = static_cast<int>(rng() % 10);
      if (kind < 6) {
        for (unsigned k = 0, count = 1 + rng() % 3; k < count; ++k) {
          const unsigned coin = rng() % 3;
          const bool buy = open[coin] == 0 || rng() % 2 == 0;
          fills.push_back(wallet_fill(next_tid++, coin == 2 ? "@7" : "C" + std::to_string(coin), buy, open[coin]));
          open[coin] += buy ? 1 : -1;
          sent.push_back(fills.back());
        }
      } else if (kind < 8 && !sent.empty()) {
        fills.push_back(sent[rng() % sent.size()]);  // a fill both panels hold already
      }
      return kind == 9 ? std::make_shared<const live::LiveUpdate>(live::update::StreamConnected{})
                       : published_fills(fills);
    };
    for (int step = 0; step < 120; ++step) {
      // Late in the stream a delivery may be a burst, which each panel folds whole in turn.
      std::vector<live::SharedUpdate> burst{next_update()};
      if (step >= 60)
        while (burst.size() < 3 && rng() % 3 == 0) burst.push_back(next_update());
      diverged = diverged || burst.size() > 1;
      if (rng() % 4 == 0) kept = panel[rng() % 2];
      if (step >= 80 && rng() % 8 == 0) {  // a panel's own change, on its snapshot alone
        const int p = static_cast<int>(rng() % 2);
        const std::string note = "note " + std::to_string(step);
        live::writable_snapshot(panel[p]).note = note;
        plain[p].note = note;
        diverged = true;
      }
      const bool second_first = rng() % 2 == 0;
      for (int k = 0; k < 2; ++k) {
        const int p = second_first ? 1 - k : k;
        for (const auto& update : burst) {
          const auto got = live::fold_shared(panel[p], update);
          const auto want = live::apply_tracked(plain[p], *update);
          ASSERT_EQ(std::pair(got.changed, got.category), want) << "seed " << seed << " step " << step;
          ASSERT_TRUE(live::same_snapshot(*panel[p], plain[p]))
              << "seed " << seed << " step " << step << " panel " << p;
        }
      }
      // Until a burst or a panel's own change, the two hold one snapshot.
      if (!diverged) {
        ASSERT_EQ(panel[0], panel[1]) << "seed " << seed << " step " << step;
      }
    }
  }
}

// Cases where a change of one panel could leak into the other, or be lost for the other's result.
TEST_F(SharedSnapshots, OnePanelsChangeNeverReachesTheOther) {
  const auto u = published_fills({wallet_fill(50, "C0", true, 0)});
  {  // a change while both hold the snapshot: the changer's copy alone
    auto a = live::adopt_snapshot(fresh("0xd1"));
    auto b = live::adopt_snapshot(fresh("0xd1"));
    ASSERT_EQ(a.get(), b.get());
    live::writable_snapshot(a).note = "mine";
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(b->note, "");
  }
  {  // the other folded first; the one left alone on the snapshot changes it, then folds
    auto a = live::adopt_snapshot(fresh("0xd2"));
    auto b = live::adopt_snapshot(fresh("0xd2"));
    live::fold_shared(a, u);
    live::writable_snapshot(b).note = "mine";
    live::fold_shared(b, u);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(b->note, "mine");
    EXPECT_EQ(a->note, "");
    EXPECT_TRUE(b->fills.contains(50));
  }
  {  // the first folds a burst, the second of it in place (it alone held its result); the other
     // then folds the burst: its answers and picture are its own fold's, never the later state
    auto a = live::adopt_snapshot(fresh("0xd5"));
    auto b = live::adopt_snapshot(fresh("0xd5"));
    data::SmartMoneySnapshot plain = *b;
    const auto u2 = published_fills({wallet_fill(52, "C1", true, 0)});
    live::fold_shared(a, u);
    live::fold_shared(a, u2);
    live::writable_snapshot(a).note = "mine";
    for (const auto& update : {u, u2}) {
      const auto got = live::fold_shared(b, update);
      EXPECT_EQ(std::pair(got.changed, got.category), live::apply_tracked(plain, *update));
      EXPECT_TRUE(live::same_snapshot(*b, plain));
    }
    EXPECT_EQ(b->note, "");
  }
  {  // another update into the same snapshot is not given the first one's result
    auto a = live::adopt_snapshot(fresh("0xd3"));
    auto b = live::adopt_snapshot(fresh("0xd3"));
    live::fold_shared(a, u);
    live::fold_shared(b, published_fills({wallet_fill(51, "C1", true, 0)}));
    EXPECT_NE(a.get(), b.get());
    EXPECT_TRUE(a->fills.contains(50) && !a->fills.contains(51));
    EXPECT_TRUE(b->fills.contains(51) && !b->fills.contains(50));
  }
  {  // the same update folded by both: one result, the snapshot given up handed back
    auto a = live::adopt_snapshot(fresh("0xd4"));
    auto b = live::adopt_snapshot(fresh("0xd4"));
    const data::SmartMoneySnapshot* before = b.get();
    EXPECT_EQ(live::fold_shared(a, u).replaced, nullptr);
    const auto folded = live::fold_shared(b, u);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(folded.replaced.get(), before);
  }
}

}  // namespace
