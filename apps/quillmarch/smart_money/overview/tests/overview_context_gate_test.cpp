// When an overview snapshot is written into the context document.
#include <gtest/gtest.h>

#include <quillmarch/smart_money/context.hpp>
#include <quillmarch/smart_money/overview/context_gate.hpp>

#include "overview_fake_host.hpp"

using namespace overview_testing;

namespace {

// Takes the place of the real document write. Each accepted write appends its origin, so the size
// of origins is the number of writes and back() tells where the latest one came from. While fail
// holds a text, the writer returns it as the error and counts nothing.
struct CountingWriter {
  std::vector<std::uint8_t> origins;
  std::optional<std::string> fail;
  // The returned function keeps a pointer to this object, so the CountingWriter must outlive the
  // calls. It reads fail when called, which lets a test switch failure on and off between records.
  ov::OverviewContextGate::Writer fn() {
    return [this](const SmartMoneySnapshot&, std::uint8_t origin) -> std::expected<void, std::string> {
      if (fail) return std::unexpected(*fail);
      origins.push_back(origin);
      return {};
    };
  }
};

// States 0 and 1 are the partial ones (loading, paused) and 2 is synced; the gate treats the two
// groups differently.
SmartMoneySnapshot with_history(std::string address, std::uint8_t state) {
  SmartMoneySnapshot s = snapshot_for(address);
  s.history_state = state;
  return s;
}

}  // namespace

TEST(OverviewContextGate, LoadingSnapshotsWriteOnceAndSyncedOnesWhenAFigureDiffers) {
  ov::OverviewContextGate gate;
  CountingWriter w;
  const std::string a = wallet('1');
  // i % 2 alternates between 0 and 1, so ten records give one write: moving between loading and
  // paused is no reason to write the wallet again.
  for (int i = 0; i < 10; ++i) gate.record(with_history(a, i % 2), w.fn());  // loading and paused
  EXPECT_EQ(w.origins.size(), 1u);

  SmartMoneySnapshot synced = with_history(a, 2);
  // Set to plain zero so that the first change below differs by sign alone. Since -0.0 == 0.0 in
  // C++, an ordinary comparison would miss it, yet a write is expected.
  synced.account.net_pnl = 0.0;
  gate.record(synced, w.fn());  // the partial write does not stand for a synced one
  EXPECT_EQ(w.origins.size(), 2u);
  // The key is trimmed and lower-cased: the same wallet, the same figures.
  SmartMoneySnapshot same = synced;
  same.address = "  " + a.substr(0, 2) + std::string(40, '1').substr(0, 0) + a.substr(2) + "\t";
  for (std::size_t i = 0; i < same.address.size(); ++i)
    if (same.address[i] >= 'a' && same.address[i] <= 'f') same.address[i] = static_cast<char>(same.address[i] - 32);
  gate.record(same, w.fn());
  EXPECT_EQ(w.origins.size(), 2u);

  // The changes pile up on the same snapshot, so their order matters: "import id" dereferences the
  // analysis that "analysis run" created, and the origin checks below rely on "server origin"
  // coming last.
  const struct {
    const char* what;
    void (*change)(SmartMoneySnapshot&);
  } changes[] = {
      {"negative zero", [](SmartMoneySnapshot& s) { s.account.net_pnl = -0.0; }},
      {"total PnL appears", [](SmartMoneySnapshot& s) { s.account.total_pnl = 0.0; }},
      {"order count", [](SmartMoneySnapshot& s) { s.account.order_count += 1; }},
      {"a warning", [](SmartMoneySnapshot& s) { s.warnings.push_back("w"); }},
      {"analysis run", [](SmartMoneySnapshot& s) { s.analysis.emplace().run_id = "r"; }},
      {"import id", [](SmartMoneySnapshot& s) { s.analysis->reuse_proof.import_operation_id = "op"; }},
      {"server origin",
       [](SmartMoneySnapshot& s) {
         s.analysis->producer = quillmarch::smart_money_search::model::AnalysisProducer::Server;
       }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    const std::size_t before = w.origins.size();
    c.change(synced);
    gate.record(synced, w.fn());
    EXPECT_EQ(w.origins.size(), before + 1);
    // The repeat must not write: the figures just written have become the ones compared against.
    gate.record(synced, w.fn());
    EXPECT_EQ(w.origins.size(), before + 1);
  }
  // There are nine writes: one partial, one synced and seven changes. The first had no analysis
  // (1), the eighth had an analysis with its default producer (0), and the ninth had the Server
  // producer (2).
  EXPECT_EQ(w.origins.front(), 1u);                // personal
  EXPECT_EQ(w.origins[w.origins.size() - 2], 0u);  // discovery cache
  EXPECT_EQ(w.origins.back(), 2u);                 // server analysis
  // A synced record does not clear the partial set.
  gate.record(with_history(a, 0), w.fn());
  // This snapshot has no analysis, so another write would have put a 1 at the end.
  EXPECT_EQ(w.origins.back(), 2u);
}

TEST(OverviewContextGate, AFailedWriteIsReportedAndTriedAgain) {
  ov::OverviewContextGate gate;
  CountingWriter w;
  const std::string a = wallet('2');
  w.fail = "disk full";
  testing::internal::CaptureStderr();
  gate.record(with_history(a, 0), w.fn());
  gate.record(with_history(a, 2), w.fn());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[smart_money context] record overview snapshot: disk full\n"
            "[smart_money context] record overview snapshot: disk full\n");
  w.fail.reset();
  // The same two snapshots are now written, one partial and one synced. Had the gate remembered
  // them when the write failed, both would be skipped here and the count would stay 0.
  gate.record(with_history(a, 0), w.fn());
  gate.record(with_history(a, 2), w.fn());
  EXPECT_EQ(w.origins.size(), 2u);
}

TEST(OverviewContextGate, AWriterThatThrowsLeavesTheGateUnusable) {
  ov::OverviewContextGate gate;
  const auto thrower = [](const SmartMoneySnapshot&, std::uint8_t) -> std::expected<void, std::string> {
    throw std::runtime_error("boom");
  };
  EXPECT_THROW(gate.record(with_history(wallet('3'), 2), thrower), std::runtime_error);
  CountingWriter w;
  testing::internal::CaptureStderr();
  // The first exception reaches the caller, but later calls do not throw: record logs the poisoned
  // lock and returns without calling the writer, although this writer would succeed.
  gate.record(with_history(wallet('3'), 2), w.fn());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[smart_money context] record overview snapshot: overview context record lock poisoned\n");
  EXPECT_TRUE(w.origins.empty());
}

TEST(OverviewContextGate, TheProcessGateWritesTheRealDocumentFromInstalledSnapshots) {
  auto host = std::make_shared<FakeOverviewHost>();
  const std::string a = wallet('4');
  host->write_book({SmartAddress::make(a, "solo")}, a);
  auto panel = ov::SmartMoneyOverviewPanel::create(host);
  // A new panel waits 300 ms before it fetches its wallet.
  host->advance(300);
  ASSERT_EQ(host->fetches.size(), 1u);
  auto& f = host->fetches[0];
  const auto path = quillmarch::smart_money::context::context_path();
  for (int i = 0; i < 3; ++i) {
    f.tx.send({a, with_history(a, 0)});
    host->run_posted();
  }
  auto doc = quillmarch::smart_money::context::load_context_at(path);
  ASSERT_TRUE(doc) << doc.error();
  ASSERT_TRUE(doc->overview.current);
  EXPECT_EQ(doc->overview.current->address, a);
  // snapshot_for sets no note, so this one comes from the address book entry.
  EXPECT_EQ(doc->overview.current->note, "solo");
  // Both the file time and the stored stamp are kept, so that a rewrite shows even if it left the
  // stamp alone.
  const auto first = std::filesystem::last_write_time(path);
  const auto stamp = doc->updated_at_ms;
  f.tx.send({a, with_history(a, 0)});
  host->run_posted();
  EXPECT_EQ(quillmarch::smart_money::context::load_context_at(path)->updated_at_ms, stamp);
  EXPECT_EQ(std::filesystem::last_write_time(path), first);
  // State 2 gets past the earlier partial write for the same wallet, and the document then says
  // that no more history is loading.
  f.tx.send({a, with_history(a, 2)});
  host->run_posted();
  EXPECT_FALSE(quillmarch::smart_money::context::load_context_at(path)->overview.current->history_loading_more);
}
