// The fills table kept between repaints: over random live streams it is always the table a
// whole build gives (counts, sums to the bit, every row and the fill each row shows), it is
// extended only when the new fills come after the kept ones in fill-map order with the same
// inputs, and a table handed out before stays as it was. Also the fill map's own answer to
// "is this the older map with entries appended", which the keeper relies on.
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/live/live.hpp>
#include <quillmarch/smart_money/positions/body_cache.hpp>
#include <quillmarch/smart_money/positions/fill_table.hpp>
#include <quillmarch/smart_money/positions/model.hpp>

#include "positions_sample.hpp"

namespace {

namespace pos = quillmarch::smart_money::positions;
namespace data = quillmarch::smart_money::data;
using data::CompactFill;
using data::FillMap;
using data::SmartMoneySnapshot;
using pos::FillTableKeeper;
using pos::TimeBounds;
using quillmarch::smart_money::SmartMoneyRoundFocus;

constexpr std::uint64_t kKeptT0 = 1'709'773'500'000;

struct KeptInputs {
  const char* name;
  std::optional<SmartMoneyRoundFocus> focus;
  std::optional<std::string> coin;
  TimeBounds window;
  bool grouped;
};

std::vector<KeptInputs> kept_inputs() {
  SmartMoneyRoundFocus by_ids;
  by_ids.coin = "BTC";
  by_ids.order_ids = {7, 3, 11, 5};
  SmartMoneyRoundFocus by_span;
  by_span.coin = "ETH";
  by_span.span_start_ms = kKeptT0 + 40;
  by_span.span_end_ms = kKeptT0 + 400;
  std::vector<KeptInputs> out;
  for (bool grouped : {false, true}) {
    out.push_back({"all", std::nullopt, std::nullopt, {}, grouped});
    out.push_back({"coin", std::nullopt, "BTC", {}, grouped});
    out.push_back({"window", std::nullopt, std::nullopt, {kKeptT0 + 30, kKeptT0 + 700}, grouped});
    out.push_back({"coin in window", std::nullopt, "@107", {kKeptT0 + 30, std::nullopt}, grouped});
    out.push_back({"round by ids", by_ids, std::nullopt, {}, grouped});
    out.push_back({"round by span", by_span, std::nullopt, {}, grouped});
  }
  return out;
}

// Random fills with many equal times and few order ids, so that orders gather fills, and
// prices whose products and sums round differently in another order.
class KeptStream {
 public:
  explicit KeptStream(unsigned seed) : rng_(seed) {}
  CompactFill fill(std::uint64_t time) {
    static const char* coins[] = {"BTC", "ETH", "@107", "B"};
    static const char* dirs[] = {"Open Long", "Close Short", "Open Short", "Close Long", "Buy", ""};
    CompactFill f;
    f.coin = coins[pick(4)];
    f.side = pick(2) == 0 ? "B" : "A";
    f.dir = dirs[pick(6)];
    f.time_ms = time;
    f.px = 0.1 * static_cast<double>(1 + pick(997)) / 3.0;
    f.sz = 0.01 * static_cast<double>(1 + pick(300)) / 7.0;
    f.start_position = static_cast<double>(pick(5)) - 2.0;
    f.closed_pnl = 0.3 * static_cast<double>(pick(100)) - 11.0;
    f.fee = 0.0007 * static_cast<double>(pick(50));
    f.oid = 1 + pick(14);
    f.tid = next_tid_++;
    f.crossed = pick(3) == 0;
    return f;
  }
  std::uint64_t pick(std::uint64_t n) { return rng_() % n; }

 private:
  std::mt19937_64 rng_;
  std::uint64_t next_tid_ = 1;
};

// The kept table against the whole build of the same snapshot: the counts, the sums to the bit,
// every row, and for fill rows the very fill each row shows.
void expect_whole(const pos::KeptFillTable& kept, const SmartMoneySnapshot& s, const KeptInputs& in,
                  const std::string& where) {
  const pos::FillTable want = pos::fill_table(s, in.focus, in.coin, in.window, in.grouped);
  ASSERT_EQ(kept.fill_count, want.fill_count) << where;
  ASSERT_EQ(kept.order_count, want.order_count) << where;
  ASSERT_EQ(std::bit_cast<std::uint64_t>(kept.traded_value), std::bit_cast<std::uint64_t>(want.traded_value)) << where;
  ASSERT_EQ(std::bit_cast<std::uint64_t>(kept.fees), std::bit_cast<std::uint64_t>(want.fees)) << where;
  ASSERT_EQ(std::bit_cast<std::uint64_t>(kept.realized), std::bit_cast<std::uint64_t>(want.realized)) << where;
  ASSERT_EQ(kept.grouped, want.grouped) << where;
  ASSERT_EQ(kept.size(), want.size()) << where;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const pos::FillTableRow got = kept.row(i);
    const pos::FillTableRow exp = want.row(i);
    ASSERT_EQ(got, exp) << where << " row " << i;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(got.px), std::bit_cast<std::uint64_t>(exp.px)) << where << " row " << i;
    if (!want.grouped) {
      ASSERT_EQ(kept.fills[i], want.fills[i]) << where << " row " << i;
    }
  }
}

enum class Step { Append, AppendOlder, InsertBelow, Replace, Refetch, OtherInput, Burst };

// A live stream as the panel's model makes it: each snapshot a copy of the one before (sharing
// its fills) with fills added. Most steps append fills above every identity held (with times
// newest, equal to recent ones, or older); some add a fill under a lower identity, replace a
// held fill, bring a refetched snapshot (equal fills, other objects), change an input or bring
// a burst of new fills.
TEST(PositionsFillTableKeeper, AKeptTableIsTheWholeBuildOverLiveStreams) {
  const auto inputs = kept_inputs();
  for (std::size_t which = 0; which < inputs.size(); ++which) {
    const KeptInputs& in = inputs[which];
    const KeptInputs other{"other", in.focus, in.coin, in.window, !in.grouped};
    KeptStream gen(1000 + which);
    std::uint64_t next_id = 1000;
    std::uint64_t newest = kKeptT0;
    auto first = std::make_shared<SmartMoneySnapshot>();
    for (int i = 0; i < 300; ++i) {
      newest += gen.pick(3);
      first->fills.emplace(next_id, gen.fill(newest));
      next_id += 2;
    }
    std::shared_ptr<const SmartMoneySnapshot> snap = first;
    FillTableKeeper keeper;
    auto table = keeper.table(snap, in.focus, in.coin, in.window, in.grouped);
    expect_whole(*table, *snap, in, std::string(in.name) + " first");
    std::uint64_t extended = 0;
    for (int step = 0; step < 700; ++step) {
      const std::uint64_t roll = gen.pick(100);
      const Step kind = roll < 70   ? Step::Append
                        : roll < 82 ? Step::AppendOlder
                        : roll < 88 ? Step::InsertBelow
                        : roll < 93 ? Step::Replace
                        : roll < 96 ? Step::Refetch
                        : roll < 97 ? Step::Burst
                                    : Step::OtherInput;
      auto next = std::make_shared<SmartMoneySnapshot>(*snap);
      bool changed = true;
      switch (kind) {
        case Step::Append:
          for (std::uint64_t k = 0, n = 1 + gen.pick(3); k < n; ++k) {
            newest += gen.pick(3);
            next->fills.emplace(next_id, gen.fill(newest));
            next_id += 2;
          }
          break;
        case Step::AppendOlder:  // above every identity, but not the newest time
          next->fills.emplace(next_id, gen.fill(newest - gen.pick(500)));
          next_id += 2;
          break;
        case Step::InsertBelow:  // into a gap below the highest identity
          changed = next->fills.emplace(next_id - 3 - 2 * gen.pick(50), gen.fill(newest - gen.pick(300))).second;
          break;
        case Step::Replace: {
          auto it = next->fills.begin();
          for (std::uint64_t k = gen.pick(next->fills.size()); k > 0; --k) ++it;
          const std::uint64_t id = (*it).first;
          CompactFill f = (*it).second;
          f.sz += 1.0;
          next->fills.insert_or_assign(id, f);
          break;
        }
        case Step::Refetch: {
          FillMap again;
          for (const auto& [id, f] : snap->fills) again.emplace(id, f);
          next->fills = std::move(again);
          break;
        }
        case Step::OtherInput: break;
        case Step::Burst:  // more new fills at once than counting them in one by one is worth
          for (int k = 0; k < 100; ++k) {
            newest += gen.pick(2);
            next->fills.emplace(next_id, gen.fill(newest));
            next_id += 2;
          }
          break;
      }
      const KeptInputs& now = kind == Step::OtherInput ? other : in;
      const auto held = table;
      const auto held_snap = snap;
      const std::uint64_t whole_before = keeper.whole_builds();
      snap = next;
      table = keeper.table(snap, now.focus, now.coin, now.window, now.grouped);
      const std::string where = std::string(in.name) + (in.grouped ? " grouped" : "") + " step " +
                                std::to_string(step) + " kind " + std::to_string(static_cast<int>(kind));
      expect_whole(*table, *snap, now, where);
      const bool appended = kind == Step::Append || kind == Step::AppendOlder;
      EXPECT_EQ(keeper.whole_builds(), whole_before + (appended || !changed ? 0 : 1)) << where;
      extended += appended;
      // The table handed out before is untouched by the one made after it.
      if (step % 50 == 0) expect_whole(*held, *held_snap, in, where + " held");
      if (kind == Step::OtherInput) table = keeper.table(snap, in.focus, in.coin, in.window, in.grouped);
    }
    EXPECT_GT(extended, 400u) << in.name;
  }
}

// A window that moves with the clock (the last day, week, ... up to now), as the panel asks for
// it on every repaint: each step the clock moves on, fills come in, and the window's start
// passes some held fills or none; now and then the range changes. The kept table stays the whole build, and is built
// whole exactly when the moved window does not keep the fills the window before kept (a kept one left behind, or one it
// turned away now inside: a fill dated past the window's end that the end reaches).
TEST(PositionsFillTableKeeper, AWindowMovedByTheClockKeepsTheTableWhileItKeepsTheSameFills) {
  SmartMoneyRoundFocus by_ids;
  by_ids.coin = "BTC";
  by_ids.order_ids = {7, 3, 11, 5};
  struct Case {
    const char* name;
    std::optional<SmartMoneyRoundFocus> focus;
    std::optional<std::string> coin;
    std::uint64_t span;  // the window's length
  };
  const Case cases[] = {
      {"long window", std::nullopt, std::nullopt, 5'000},
      {"short window", std::nullopt, std::nullopt, 40},
      {"coin, short window", std::nullopt, "ETH", 40},
      {"round focus", by_ids, std::nullopt, 40},
  };
  for (const Case& c : cases) {
    for (bool grouped : {false, true}) {
      KeptStream gen(77 + static_cast<unsigned>(c.span) + (grouped ? 1 : 0));
      std::uint64_t next_id = 1000, now = kKeptT0 + 1'000;
      auto first = std::make_shared<SmartMoneySnapshot>();
      for (std::uint64_t t = kKeptT0; t < now; t += 1 + gen.pick(4)) {
        first->fills.emplace(next_id, gen.fill(t));
        next_id += 2;
      }
      std::shared_ptr<const SmartMoneySnapshot> snap = first;
      FillTableKeeper keeper;
      std::uint64_t span = c.span;
      const auto window_at = [&](std::uint64_t t) { return TimeBounds{t - span, t}; };
      auto table = keeper.table(snap, c.focus, c.coin, window_at(now), grouped);
      std::uint64_t kept_through_a_move = 0, rebuilt = 0;
      for (int step = 0; step < 400; ++step) {
        const KeptInputs in{c.name, c.focus, c.coin, window_at(now), grouped};
        const std::string where = std::string(c.name) + (grouped ? " grouped" : "") + " step " + std::to_string(step);
        const std::uint64_t before = now;
        now += gen.pick(4);  // often not at all: a repaint within the same millisecond
        // Now and then another range is picked (a day, then a week, ...): the start moves back
        // over fills the window turned away, or on past kept ones.
        if (gen.pick(40) == 0) span = span == c.span ? 3 * c.span : c.span;
        auto next = std::make_shared<SmartMoneySnapshot>(*snap);
        const std::uint64_t roll = gen.pick(10);
        if (roll < 7) {
          next->fills.emplace(next_id, gen.fill(now));
          next_id += 2;
        } else if (roll == 7) {  // dated a little past the window's end, reached a few steps on
          next->fills.emplace(next_id, gen.fill(now + 1 + gen.pick(6)));
          next_id += 2;
        }
        const KeptInputs moved{c.name, c.focus, c.coin, window_at(now), grouped};
        // Whether the moved window keeps the same held fills: what the whole build of the held
        // snapshot under both windows tells.
        const bool same_fills = pos::fill_table(*snap, c.focus, c.coin, in.window, false).fills ==
                                pos::fill_table(*snap, c.focus, c.coin, moved.window, false).fills;
        const std::uint64_t whole_before = keeper.whole_builds();
        snap = next;
        table = keeper.table(snap, c.focus, c.coin, moved.window, grouped);
        expect_whole(*table, *snap, moved, where);
        EXPECT_EQ(keeper.whole_builds(), whole_before + (same_fills ? 0 : 1)) << where;
        kept_through_a_move += same_fills && now != before;
        rebuilt += !same_fills;
      }
      EXPECT_GT(kept_through_a_move, 50u) << c.name << (grouped ? " grouped" : "");
      if (!c.focus) {
        EXPECT_GT(rebuilt, 10u) << c.name << (grouped ? " grouped" : "");
      }
    }
  }
}

// A wallet whose table starts empty (the filtered coin not traded yet) and grows by live fills
// alone, and an order row taken from deep in the table (its first fill long ago) to the top.
TEST(PositionsFillTableKeeper, GrowsFromAnEmptyTableAndMovesAnOldOrderToTheTop) {
  for (bool grouped : {false, true}) {
    const KeptInputs in{"sol", std::nullopt, "SOL", {}, grouped};
    KeptStream gen(7);
    auto s = std::make_shared<SmartMoneySnapshot>();
    for (std::uint64_t i = 0; i < 1500; ++i) s->fills.emplace(i + 1, gen.fill(kKeptT0 + i));
    std::shared_ptr<const SmartMoneySnapshot> snap = s;
    FillTableKeeper keeper;
    EXPECT_EQ(keeper.table(snap, in.focus, in.coin, in.window, grouped)->size(), 0u);
    for (std::uint64_t i = 0; i < 600; ++i) {
      auto next = std::make_shared<SmartMoneySnapshot>(*snap);
      CompactFill f = gen.fill(kKeptT0 + 1500 + i / 3);
      f.coin = "SOL";
      f.oid = i == 599 ? 100 : 100 + i;  // the last one joins the very first order
      next->fills.emplace(2000 + i, f);
      snap = next;
      expect_whole(*keeper.table(snap, in.focus, in.coin, in.window, grouped), *snap, in, std::to_string(i));
    }
    const KeptInputs all{"all", std::nullopt, std::nullopt, {}, grouped};
    auto table = keeper.table(snap, all.focus, all.coin, all.window, grouped);
    for (std::uint64_t i = 0; i < 40; ++i) {
      auto next = std::make_shared<SmartMoneySnapshot>(*snap);
      CompactFill f = gen.fill(kKeptT0 + 1800 + i);
      f.oid = (*snap->fills.begin()).second.oid;  // the order of the wallet's oldest fill
      f.coin = (*snap->fills.begin()).second.coin;
      next->fills.emplace(3000 + i, f);
      snap = next;
      table = keeper.table(snap, all.focus, all.coin, all.window, grouped);
      expect_whole(*table, *snap, all, "old order " + std::to_string(i));
    }
    EXPECT_EQ(keeper.whole_builds(), 2u);
    if (grouped) {
      EXPECT_EQ(table->row(0).oid, (*snap->fills.begin()).second.oid);
    }
  }
}

// Through the panel's model: live fills of the shown wallet extend the table, a fill under a
// lower trade id builds it whole, and the body drawn from the kept table is a fresh build's.
TEST(PositionsFillTableKeeper, TheModelsLiveFillsExtendTheTable) {
  auto host = std::make_shared<positions_testing::FakePositionsHost>();
  host->write_book({data::SmartAddress::make(positions_testing::kW2, "two")}, positions_testing::kW2);
  auto model = pos::PositionsModel::create(host);
  auto& fetch = host->fetch_after(300, 1);
  host->deliver(fetch, positions_testing::snapshot_for(positions_testing::kW2));
  ASSERT_EQ(host->subscriptions.size(), 1u);
  model->select_tab(pos::SmartMoneyTab::Fills);
  const auto live_fill = [](std::uint64_t tid, std::uint64_t time) {
    hl_common::types::Fill f;
    f.coin = tid % 3 == 0 ? "ETH" : "BTC";
    f.px = std::to_string(100 + tid % 7) + ".13";
    f.sz = "0.0" + std::to_string(1 + tid % 9);
    f.side = tid % 2 == 0 ? "B" : "A";
    f.dir = tid % 2 == 0 ? "Open Long" : "Close Long";
    f.startPosition = "0";
    f.closedPnl = "0.7";
    f.fee = "0.011";
    f.feeToken = "USDC";
    f.tid = tid;
    f.oid = tid / 4;
    f.time = time;
    return f;
  };
  FillTableKeeper keeper;
  pos::BodyCache cache;
  const auto check = [&](const std::string& where) {
    const auto snap = model->snapshot();
    const auto& st = model->state();
    const KeptInputs in{"model", st.round_focus, st.coin_filter, {}, st.group_fills_by_order};
    expect_whole(*keeper.table(snap, in.focus, in.coin, in.window, in.grouped), *snap, in, where);
    const auto inputs = pos::body_inputs(snap, st, kKeptT0, "zh-CN");
    EXPECT_EQ(positions_testing::describe(*cache.body(inputs)), positions_testing::describe(pos::tab_body(inputs)))
        << where;
  };
  // One live fill through the model's subscription, then the kept table and body checked.
  const auto feed = [&](std::uint64_t tid, std::uint64_t time, const std::string& where) {
    host->subscriptions[0].tx.send(std::make_shared<const quillmarch::smart_money::live::LiveUpdate>(
        quillmarch::smart_money::live::update::Fills{{live_fill(tid, time)}}));
    host->run_posted();
    check(where);
  };
  for (std::uint64_t tid = 100; tid < 160; ++tid) feed(tid, kKeptT0 + tid / 2, "tid " + std::to_string(tid));
  EXPECT_EQ(keeper.whole_builds(), 1u);
  feed(50, kKeptT0 + 90, "lower tid");
  EXPECT_EQ(keeper.whole_builds(), 2u);
  model->toggle_group_fills(false);
  ASSERT_TRUE(model->state().group_fills_by_order);
  for (std::uint64_t tid = 160; tid < 180; ++tid) feed(tid, kKeptT0 + tid / 2, "grouped tid " + std::to_string(tid));
  EXPECT_EQ(keeper.whole_builds(), 3u);
}

// ---- the fill map's appended check ----------------------------------------------------------

CompactFill kept_fill(std::uint64_t tid) {
  CompactFill f;
  f.coin = "BTC";
  f.tid = tid;
  f.px = static_cast<double>(tid);
  return f;
}

FillMap kept_map(std::uint64_t n) {
  FillMap m;
  for (std::uint64_t i = 1; i <= n; ++i) m.emplace(i * 10, kept_fill(i));
  return m;
}

TEST(PositionsFillTableKeeper, TheFillMapTellsAnAppendFromAnyOtherChange) {
  constexpr std::uint64_t kFull = FillMap::kChunk;
  struct Case {
    const char* name;
    std::uint64_t held;
    void (*change)(FillMap&);
    bool appended;
    std::optional<std::uint64_t> first_new;  // identity of the first appended entry
  };
  const Case cases[] = {
      {"unchanged", 300, [](FillMap&) {}, true, std::nullopt},
      {"empty before", 0, [](FillMap& m) { m.emplace(5, kept_fill(5)); }, true, 5},
      {"into the last chunk", 300, [](FillMap& m) { m.emplace(3005, kept_fill(1)); }, true, 3005},
      {"after a full chunk", kFull, [](FillMap& m) { m.emplace(kFull * 10 + 1, kept_fill(1)); }, true, kFull * 10 + 1},
      {"several", 300,
       [](FillMap& m) {
         for (std::uint64_t i = 0; i < 200; ++i) m.emplace(4000 + i, kept_fill(i));
       },
       true, 4000},
      {"below the highest", 300, [](FillMap& m) { m.emplace(2995, kept_fill(1)); }, false, std::nullopt},
      {"in an early chunk", 300, [](FillMap& m) { m.emplace(15, kept_fill(1)); }, false, std::nullopt},
      {"last replaced", 300, [](FillMap& m) { m.insert_or_assign(3000, kept_fill(300)); }, false, std::nullopt},
      {"early replaced", 300, [](FillMap& m) { m.insert_or_assign(10, kept_fill(1)); }, false, std::nullopt},
      {"last dropped", 300, [](FillMap& m) { m.erase(3000); }, false, std::nullopt},
      {"dropped and appended", 300,
       [](FillMap& m) {
         m.erase(3000);
         m.emplace(3001, kept_fill(1));
       },
       false, std::nullopt},
      {"made again", 300,
       [](FillMap& m) {
         FillMap again;
         for (const auto& [id, f] : m) again.emplace(id, f);
         m = std::move(again);
       },
       false, std::nullopt},
  };
  for (const Case& c : cases) {
    const FillMap older = kept_map(c.held);
    FillMap newer = older;
    c.change(newer);
    const auto [appended, from] = newer.appended_to(older);
    EXPECT_EQ(appended, c.appended) << c.name;
    if (!appended) continue;
    if (c.first_new)
      ASSERT_TRUE(from != newer.end() && (*from).first == *c.first_new) << c.name;
    else
      EXPECT_TRUE(from == newer.end()) << c.name;
  }
}

}  // namespace
