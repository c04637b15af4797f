// The overview and a positions panel following one wallet hold one snapshot of it: the equal
// load the second panel installs, and every published live update both fold, end in one
// object, which is what folding the stream into a snapshot of one's own gives; a change the
// positions panel makes to its picture stays its own.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/live/apply.hpp>
#include <quillmarch/smart_money/live/shared_snapshots.hpp>
#include <quillmarch/smart_money/overview/model.hpp>
#include <quillmarch/smart_money/positions/model.hpp>
#include <quillmarch/smart_money/snapshot.hpp>

#include "../../positions/tests/positions_fake_host.hpp"
#include "overview_fake_host.hpp"

namespace {

namespace data = quillmarch::smart_money::data;
namespace live = quillmarch::smart_money::live;
namespace ov = quillmarch::smart_money::overview;
namespace pos = quillmarch::smart_money::positions;
using hl_common::types::Fill;

const std::string kSharedWallet = "0xabcdef00000000000000000000000000000000a7";

// The index alone decides every field, so a second call with the same i gives an equal fill, while
// tid, hash and time differ between indexes. Even indexes buy at 100 and odd ones sell at 102.
// Coins repeat every six: 0 and 1 are "@3", then C2, C0, C1, C2, so the C2 bought at i = 2 is sold
// at i = 5. An oid spans two indexes: 4 and 5 both get 3.
Fill followed_fill(std::uint64_t i) {
  Fill f;
  const bool buy = i % 2 == 0;
  f.coin = i % 6 < 2 ? "@3" : "C" + std::to_string(i % 3);
  f.px = buy ? "100" : "102";
  f.sz = "1";
  f.side = buy ? "B" : "A";
  f.dir = buy ? "Open Long" : "Close Long";
  f.startPosition = buy ? "0" : "1";
  f.closedPnl = buy ? "0" : "2";
  f.fee = "0.01";
  f.feeToken = "USDC";
  f.hash = "0x" + std::to_string(i + 1);
  f.oid = i / 2 + 1;
  f.tid = i + 1;
  f.time = 1'700'000'000'000 + i * 1000;
  return f;
}

// Each call builds a separate object from fills 0 to 11; live feeding starts at 12, so no tid
// comes twice.
data::SmartMoneySnapshot loaded_wallet() {
  std::vector<Fill> fills;
  for (std::uint64_t i = 0; i < 12; ++i) fills.push_back(followed_fill(i));
  auto s = data::snapshot_from_cached_fills(kSharedWallet, "", fills, false);
  s.perp_dexes = {""};
  s.history_state = data::kHistoryComplete;
  // Runs last, once the fields set by hand above are in place.
  data::rebuild_snapshot_analytics(s);
  return s;
}

TEST(SharedWallet, BothPanelsHoldOneSnapshotOfTheStreamAndKeepTheirOwnChanges) {
  auto positions_host = std::make_shared<positions_testing::FakePositionsHost>();
  auto overview_host = std::make_shared<overview_testing::FakeOverviewHost>();
  positions_host->write_book({data::SmartAddress::make(kSharedWallet, "w")}, kSharedWallet);
  overview_host->write_book({data::SmartAddress::make(kSharedWallet, "w")}, kSharedWallet);
  auto positions = pos::PositionsModel::create(positions_host);
  auto overview = ov::SmartMoneyOverviewPanel::create(overview_host);
  positions_host->advance(pos::kSwitchDelayMs);
  overview_host->advance(ov::kSwitchDelayMs);
  // Each host gets its own equal snapshot, so the sharing checked below cannot come from the test
  // handing over one object.
  positions_host->fetches.back().tx.send({kSharedWallet, loaded_wallet()});
  overview_host->fetches.back().tx.send({kSharedWallet, loaded_wallet()});
  positions_host->run_posted();
  overview_host->run_posted();
  ASSERT_TRUE(positions->snapshot() && overview->snapshot());
  // Compares the pointers, not the contents.
  EXPECT_EQ(positions->snapshot(), overview->snapshot());

  // A copy by value, folded separately in feed as the reference for both panels.
  data::SmartMoneySnapshot plain = *positions->snapshot();
  auto feed = [&](std::uint64_t i) {
    // Both subscriptions receive the same update object, and both hosts run their posted work
    // before the reference folds it.
    const live::SharedUpdate u = std::make_shared<const live::LiveUpdate>(live::update::Fills{{followed_fill(i)}});
    positions_host->subscriptions.back().tx.send(u);
    overview_host->subscriptions.back().tx.send(u);
    positions_host->run_posted();
    overview_host->run_posted();
    live::apply_tracked(plain, *u);
  };
  for (std::uint64_t i = 12; i < 30; ++i) {
    // Holding this pointer keeps the old object alive, so its address cannot be reused and the
    // inequality below proves a new object.
    const auto kept = positions->snapshot();  // as a built table keeps the one it read
    feed(i);
    ASSERT_EQ(positions->snapshot(), overview->snapshot()) << i;
    ASSERT_TRUE(live::same_snapshot(*positions->snapshot(), plain)) << i;
    EXPECT_NE(kept, positions->snapshot()) << "a snapshot someone reads is never changed";
  }
  // What each counted and shows is what it did alone before.
  EXPECT_EQ(positions->state().live_counts[0], 18u);
  // Updates 12 to 29 make 18; the 12 loaded fills are not counted.
  EXPECT_EQ(overview->state().live_counters[0], 18u);
  EXPECT_EQ(positions->state().status, pos::snapshot_status(plain));
  EXPECT_EQ(overview->state().status, ov::snapshot_status(plain));

  positions->update_note_identity("renamed");
  EXPECT_EQ(positions->snapshot()->note, "renamed");
  EXPECT_EQ(overview->snapshot()->note, "w");
  // The positions panel now differs by its note, so it needs a second reference.
  data::SmartMoneySnapshot renamed = plain;
  renamed.note = "renamed";
  for (std::uint64_t i = 30; i < 36; ++i) {
    feed(i);
    // The feed call has already folded this fill into plain, but not into renamed.
    live::apply_tracked(renamed, live::update::Fills{{followed_fill(i)}});
    // From here contents are compared instead of pointers, since the two notes differ.
    ASSERT_TRUE(live::same_snapshot(*overview->snapshot(), plain)) << i;
    ASSERT_TRUE(live::same_snapshot(*positions->snapshot(), renamed)) << i;
  }
}

}  // namespace
