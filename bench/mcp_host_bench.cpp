// The MCP host: an approved proposal to "submitted" on a loopback exchange, the proposal audit's
// received-plus-terminal pair, eight concurrent market snapshots on a cached universe, and the
// audit log panel's reload and paint of 80 rows out of 100,000.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <QImage>
#include <QWidget>

#include <benchmark/benchmark.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <hl_common/network.hpp>
#include <keychain/keychain.hpp>
#include <log_sink/log_sink.hpp>
#include <qt_testing/qt_testing.hpp>
#include <quillmarch/ai_proposal_audit.hpp>
#include <quillmarch/audit.hpp>
#include <quillmarch/audit_panel_view.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/mcp_host_execution.hpp>
#include <quillmarch/wallet.hpp>
#include <sqlite/sqlite.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace mh = quillmarch::mcp_host;
namespace q = vorn_mcp::modules::quillmarch;
using Clock = std::chrono::steady_clock;

void percentiles(benchmark::State& state, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

struct Loop {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> threads;
  Loop() {
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~Loop() {
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }
};

std::string asset_ctx(std::string_view mark) {
  return R"({"dayNtlVlm":"0","funding":"0","impactPxs":null,"markPx":")" + std::string(mark) +
         R"(","midPx":null,"openInterest":"0","oraclePx":"1","premium":null,"prevDayPx":"1"})";
}

// Hands every terminal record to the real sink and says when it came.
class SignallingSink final : public q::TradeProposalAuditSink {
 public:
  explicit SignallingSink(std::shared_ptr<mh::QuillmarchProposalAudit> inner) : inner_(std::move(inner)) {}
  std::optional<std::string> record_received(const q::TradeProposalReceived& r) override {
    return inner_->record_received(r);
  }
  std::optional<std::string> record_terminal(const q::TradeProposalTerminal& t) override {
    auto e = inner_->record_terminal(t);
    {
      std::lock_guard g(m);
      last = t.proposal;
      ended_at = Clock::now();
      ++ended;
    }
    cv.notify_all();
    return e;
  }
  std::mutex m;
  std::condition_variable cv;
  std::optional<q::OrderProposal> last;
  Clock::time_point ended_at;
  int ended = 0;

 private:
  std::shared_ptr<mh::QuillmarchProposalAudit> inner_;
};

// From the approval click to the broker's "submitted": the gate's config re-read, the market
// recheck with the loopback exchange, the commit barrier and the placement (audit request row,
// signing, POST, answer, audit response row), then the proposal's terminal audit row.
void BM_ApprovedProposalToSubmitted(benchmark::State& state) {
  log_sink::set_sink([](log_sink::Level, std::string_view, std::string_view) {});
  testkit::HttpServer server;
  server.set_handler([](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
    if (r.target == "/info")
      return testkit::HttpReply::json(R"([{"universe":[{"name":"BTC","szDecimals":5,"maxLeverage":50}]},[)" +
                                      asset_ctx("100") + "]]");
    return testkit::HttpReply::json(
        R"({"status":"ok","response":{"type":"order","data":{"statuses":[{"resting":{"oid":1}}]}}})");
  });
  hl_common::set_endpoints(hl_common::Network::Testnet, {server.url(), "ws://127.0.0.1:1/ws"});
  testkit::TempDir dir;
  keychain::MemoryKeychain kc;
  quillmarch::wallet::Wallet wallet(kc);
  std::string key = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
  (void)wallet.import_key(key);
  quillmarch::audit::AuditSlot order_audit(dir / "audit.db");
  quillmarch::ai_proposal_audit::AuditSlot proposal_audit(dir / "ai_proposal_audit.db");
  quillmarch::order_exec::Services es;
  es.wallet = &wallet;
  es.audit = &order_audit;
  es.trading_address = [] { return std::optional<std::string>(); };
  es.builder_address = [] { return std::optional<std::string>(); };
  quillmarch::order_exec::Executor executor(es);
  quillmarch::ai_gate::Gate gate;

  auto services = mh::ExecutionServices::live();
  services.gate = &gate;
  services.gate_config = [] {
    quillmarch::ai_gate::GateConfig c;
    c.mode = quillmarch::ai_gate::Mode::Testnet;
    c.rate_per_min = 4'294'967'295u;
    c.daily_notional_cap = 1e18;
    return c;
  };
  services.has_wallet = [&] { return wallet.has_wallet(); };
  services.fetch_perps = [](hl_common::Network) {
    quillmarch::market_data::MarketRow row;
    row.name = "BTC";
    row.mark = 100;
    auto [tx, rx] = channel::oneshot<quillmarch::market_data::RowsResult>();
    (void)std::move(tx).send(quillmarch::market_data::MarketRows{row});
    return std::move(rx);
  };
  services.place_order = [&](hl_common::Network n, quillmarch::order_gate::OrderDraft d, std::string_view source,
                             std::optional<quillmarch::order_exec::OrderAuditCorrelation> c) {
    return executor.place_order_with_correlation(n, std::move(d), source, std::move(c));
  };

  auto [tx, rx] = channel::unbounded<mh::HostApprovalRequest>();
  auto authority = std::make_shared<const mh::PathCredentialAuthority>(dir / "mcp" / "credentials.json");
  auto exec = std::make_shared<mh::QuillmarchTradeExecutor>(std::move(tx), authority, services);
  auto sink = std::make_shared<SignallingSink>(std::make_shared<mh::QuillmarchProposalAudit>(
      false, [] { return true; }, &proposal_audit));
  auto broker = q::TradeProposalBroker::with_audit(exec, sink);

  // The responder approves every request the moment it arrives, as a trader's click would.
  std::mutex clicks_m;
  Clock::time_point clicked_at;
  std::thread responder([&, rx = std::move(rx)]() mutable {
    while (auto r = rx.recv()) {
      {
        std::lock_guard g(clicks_m);
        clicked_at = Clock::now();
      }
      r->responder->resolve(r->responder->generation(), mh::HostApprovalDecision::approve(false));
    }
  });

  std::vector<double> ms;
  int i = 0;
  for (auto _ : state) {
    q::ProposeOrderInput in;
    in.coin = "BTC";
    in.price = "100";
    in.size = "0.01" + std::to_string(i++);  // a new fingerprint each time
    in.reason = "bench";
    int before;
    {
      std::lock_guard g(sink->m);
      before = sink->ended;
    }
    auto p = broker.propose_order_for({"bench", "cred", std::nullopt}, in, mcp::CancellationToken());
    if (!p) {
      state.SkipWithError(p.error().message.c_str());
      break;
    }
    std::unique_lock g(sink->m);
    sink->cv.wait(g, [&] { return sink->ended > before; });
    if (sink->last->state != q::OrderProposalState::Submitted) {
      state.SkipWithError(sink->last->status_message.value_or("not submitted").c_str());
      break;
    }
    Clock::time_point clicked;
    {
      std::lock_guard c(clicks_m);
      clicked = clicked_at;
    }
    const double secs = std::chrono::duration<double>(sink->ended_at - clicked).count();
    state.SetIterationTime(secs);
    ms.push_back(secs * 1e3);
  }
  percentiles(state, ms);
  exec.reset();
  broker = q::TradeProposalBroker::with_audit(nullptr, nullptr);  // lets the approval channel close
  responder.join();
  hl_common::reset_endpoints();
  log_sink::set_sink({});
  state.SetLabel("target: p99 under 50 ms beyond the approval");
}
BENCHMARK(BM_ApprovedProposalToSubmitted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// One proposal's two audit writes (each a synced SQLite commit).
void BM_ProposalAuditReceivedAndTerminal(benchmark::State& state) {
  testkit::TempDir dir;
  auto audit = quillmarch::ai_proposal_audit::AiProposalAudit::open(dir / "ai_proposal_audit.db");
  std::uint64_t n = 0;
  for (auto _ : state) {
    char id[33];
    std::snprintf(id, sizeof id, "%032llx", static_cast<unsigned long long>(++n));
    q::TradeProposalReceived r;
    r.proposal_id = id;
    r.identity.principal_id = "p";
    r.identity.credential_id = "c";
    r.order.coin = "BTC";
    r.order.price = "100";
    r.order.size = "0.01";
    r.order.reason = "bench";
    r.created_at_ms = n;
    if (!audit->record_received(r, "buy", "gtc")) state.SkipWithError("received");
    q::TradeProposalTerminal t;
    t.proposal.proposal_id = id;
    t.proposal.updated_at_ms = n;
    t.identity.credential_id = "c";
    if (!audit->record_terminal(t, "declined")) state.SkipWithError("terminal");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("target: above 250 pairs/s");
}
BENCHMARK(BM_ProposalAuditReceivedAndTerminal)->Unit(benchmark::kMicrosecond);

// Eight snapshot reads at once on a universe the cache already holds.
void BM_MarketSnapshot8Concurrent(benchmark::State& state) {
  quillmarch::market_data::MarketRows rows;
  for (int i = 0; i < 230; ++i) {
    quillmarch::market_data::MarketRow r;
    r.name = i == 0 ? "BTC" : "C" + std::to_string(i);
    r.provider = "vorn";
    r.mark = 100 + i;
    rows.push_back(r);
  }
  Loop loop;
  mh::QuillmarchReadService reads(loop.io, mh::PrincipalWorkspaceContextStore());
  std::vector<double> ms;
  for (auto _ : state) {
    quillmarch::market_data::store_universe(std::make_shared<const quillmarch::market_data::MarketRows>(rows));
    std::mutex m;
    std::condition_variable cv;
    int done = 0;
    std::vector<double> each(8);
    const auto t0 = Clock::now();
    for (int k = 0; k < 8; ++k) {
      reads.get_market_snapshot(k % 2 ? "btc" : "C17", mcp::CancellationToken(),
                                [&, k](std::expected<q::MarketSnapshot, q::QuillmarchProviderError> r) {
                                  each[k] = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                                  if (!r) state.SkipWithError(r.error().message.c_str());
                                  std::lock_guard g(m);
                                  ++done;
                                  cv.notify_all();
                                });
    }
    std::unique_lock g(m);
    cv.wait(g, [&] { return done == 8; });
    ms.insert(ms.end(), each.begin(), each.end());
  }
  percentiles(state, ms);
  state.SetLabel("target: p99 under 3 ms");
}
BENCHMARK(BM_MarketSnapshot8Concurrent)->Unit(benchmark::kMicrosecond);

// The panel's poll: the newest 80 of 100,000 rows read and painted.
void BM_AuditPanelReloadAndPaint80Of100k(benchmark::State& state) {
  (void)qt_testing::app();
  quillmarch::set_locale("en");
  testkit::TempDir dir;
  (void)quillmarch::audit::Audit::open(dir / "audit.db");
  {
    // Filled in one transaction straight through SQLite: a synced commit per row measures
    // nothing about the read.
    auto db = sqlite::Connection::open(dir / "audit.db");
    auto tx = sqlite::Transaction::begin(*db);
    auto st = db->prepare(
        "INSERT INTO order_audit (ts_ms, source, kind, coin, side, price, size, reduce_only, request_json, ok, error) "
        "VALUES (?1, 'human_click', 'place', 'BTC', ?2, '100', '0.1', 0, '{}', ?3, ?4)");
    for (std::int64_t i = 0; i < 100'000; ++i) {
      (void)st->bind(1, 1'700'000'000'000 + i);
      (void)st->bind(2, std::string_view(i % 2 ? "B" : "A"));
      if (i % 3 == 0) {
        (void)st->bind_null(3);
        (void)st->bind_null(4);
      } else {
        (void)st->bind(3, static_cast<std::int64_t>(i % 3 == 1));
        (void)st->bind(4, std::string_view("insufficient margin to place order with the requested size"));
      }
      (void)st->run();
      st->reset();
    }
    *st = sqlite::Statement();
    (void)tx->commit();
  }
  quillmarch::audit::AuditSlot slot(dir / "audit.db");
  auto* panel = quillmarch::audit_panel::make_panel(
      [&](std::int64_t limit) {
        return slot.with([limit](quillmarch::audit::Audit& a) { return a.recent_rows(limit); });
      },
      std::chrono::hours(1));
  panel->resize(640, 1600);  // every one of the 80 rows in view
  QImage image(panel->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    panel->refresh();
    panel->render(&image);
    benchmark::DoNotOptimize(image.bits());
  }
  delete panel;
  state.SetLabel("target: under 5 ms");
}
BENCHMARK(BM_AuditPanelReloadAndPaint80Of100k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
