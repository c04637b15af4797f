// The approval server and ceremony: "/status" round trips on kept-alive loopback connections
// (one and eight at once, with the 99th percentile of one round trip), verifying two wallet
// signatures, the server's memory while it refuses oversized POSTs (resident size printed
// before and after), and one paint of the trade panel holding 200 open orders (offscreen).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>

#include <channel/channel.hpp>
#include <hl_exchange/signing.hpp>
#include <hl_exchange/user_signed.hpp>
#include <hl_exchange_approve_agent/approve_agent.hpp>
#include <hl_exchange_approve_builder_fee/approve_builder_fee.hpp>
#include <keychain/keychain.hpp>
#include <qt_testing/qt_testing.hpp>
#include <quillmarch/approval_flow.hpp>
#include <quillmarch/approval_server.hpp>
#include <quillmarch/trade_panel_view.hpp>
#include <quillmarch/wallet.hpp>

namespace {

namespace as = quillmarch::approval_server;
namespace af = quillmarch::approval_flow;
namespace asio = boost::asio;
using asio::ip::tcp;

// Started on the first call and shared by the status and the oversized POST benchmarks, so its
// start is paid once. Both call it before their timed loops.
as::Started& server() {
  static as::Started s = [] {
    as::BootData b;
    b.lang = "en";
    b.fee_rate = "0.01%";
    // The csrf value and the third argument of start are repeated by hand in
    // BM_RefusedOversizedPosts, as its token header and its qm_session cookie. Change them
    // together.
    b.csrf = std::string(32, 'c');
    auto r = as::start(b, std::string(32, 'a'), std::string(32, 'b'));
    return std::move(*r);
  }();
  return s;
}

// Round-trip times of every thread of one run; the last thread to finish reports the 99th
// percentile of them all.
struct Latencies {
  // Guards both fields below, which all threads of a run touch.
  std::mutex m;
  std::vector<double> us;
  int finished = 0;
};

// One kept-alive connection asking "/status" over and over.
void BM_StatusKeepAlive(benchmark::State& state) {
  // Static because every thread runs its own call of this function and they must share one
  // collection.
  static Latencies all;
  // The function is called again for further trials and thread counts, so old samples must go. The
  // threads meet at the start of the timed loop, so this clearing is done before any of them adds
  // its samples after the loop.
  if (state.thread_index() == 0) {
    std::lock_guard g(all.m);
    all.us.clear();
    all.finished = 0;
  }
  std::vector<double> mine;
  // Room for 65,536 samples up front keeps reallocation out of the loop until then.
  mine.reserve(1 << 16);
  const auto port = server().server.port();
  asio::io_context io;
  tcp::socket s(io);
  s.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  // Without this the small request could be held back by Nagle's algorithm, and the delay would
  // count as server time.
  s.set_option(tcp::no_delay(true));
  // HTTP/1.1 keeps a connection open by default, so no Connection header is needed for the next
  // round.
  const std::string req = "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::string buf(4096, '\0');
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    asio::write(s, asio::buffer(req));
    std::size_t got = 0;
    // A reply may come in several pieces, so reads are appended until the headers and the body are
    // in.
    for (;;) {
      got += s.read_some(asio::buffer(buf.data() + got, buf.size() - got));
      std::string_view v(buf.data(), got);
      auto end = v.find("\r\n\r\n");
      // 4 is the blank line and 25 the length of the body shown: with the headers ending at offset
      // 100, 129 bytes are needed. This relies on stage and message being empty; a longer body
      // would leave bytes behind for the next round.
      if (end != std::string_view::npos && got >= end + 4 + 25) break;  // {"stage":"","message":""}
    }
    mine.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetItemsProcessed(state.iterations());
  std::lock_guard g(all.m);
  all.us.insert(all.us.end(), mine.begin(), mine.end());
  if (++all.finished == state.threads() && !all.us.empty()) {
    // Index of the 99th percentile, rounded down: 1,000 samples give 999 * 0.99 = 989.01, so index
    // 989. nth_element puts that one sample in its place without sorting the rest.
    const auto k = static_cast<std::size_t>(static_cast<double>(all.us.size() - 1) * 0.99);
    std::nth_element(all.us.begin(), all.us.begin() + static_cast<std::ptrdiff_t>(k), all.us.end());
    // Counters are summed over threads: only this one sets it.
    state.counters["p99_us"] = all.us[k];
  }
  state.SetLabel("target: p99 under 1 ms at 8 connections");
}
// Real time, because the client thread mostly waits for the server, and its own CPU time would
// leave that wait out.
BENCHMARK(BM_StatusKeepAlive)->Threads(1)->Threads(8)->UseRealTime();

// Building and signing the two steps happens before the loop, so only the verification is timed.
void BM_VerifyTwoSignatures(benchmark::State& state) {
  namespace us = hl_exchange::user_signed;
  const std::string key = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
  // Derived from the signing key, so the signatures below belong to the address they are checked
  // against.
  const std::string address = *hl_exchange::signing::secret_key_to_address(key);
  std::vector<af::Step> steps;
  steps.push_back({"approve_agent", hl_exchange_approve_agent::approve_agent_action(
                                        "0x2222222222222222222222222222222222222222", 1, "quillmarch")});
  steps.push_back({"approve_builder_fee", hl_exchange_approve_builder_fee::approve_builder_fee_action(
                                              "0x3333333333333333333333333333333333333333", "0.01%", 2)});
  std::vector<std::string> sigs;
  // Taken by reference: the digest is made after the retargeting, and verify_signatures must later
  // see the same retargeted actions or the signatures would not match.
  for (auto& s : steps) {
    (void)us::retarget_user_signed_action(s.action, hl_common::Network::Mainnet);
    auto sig = hl_exchange::signing::sign_digest(key, *us::user_signed_digest(s.action));
    char v[3];
    std::snprintf(v, sizeof v, "%02x", sig->v);
    // Joins r, s and v into one hex string. Only r keeps its two-character prefix, and v is two
    // hex digits, so 27 becomes "1b".
    sigs.push_back(sig->r + sig->s.substr(2) + v);
  }
  for (auto _ : state) {
    auto r = af::verify_signatures(steps, address, sigs, {});
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel("target: under 300 us");
}
BENCHMARK(BM_VerifyTwoSignatures);

// Reads this process's resident size from Linux's procfs. The label's six characters are cut off,
// and stol skips the blanks and stops at the unit, so "VmRSS:   5120 kB" gives 5120. The result is
// -1 if the file or the line is absent.
long resident_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

// 10,000 POSTs declaring a body over the cap, each on its own connection.
void BM_RefusedOversizedPosts(benchmark::State& state) {
  // Starts the server if need be, before the first memory reading, so that its start does not look
  // like growth.
  const auto port = server().server.port();
  // The declared length is 2 MiB plus one byte (2,097,152 + 1), though only 64 KiB of body is
  // sent. The cookie and the token match those of server(), which leaves the size as the reason
  // for a refusal.
  const std::string head = "POST /done HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nCookie: qm_session=" + std::string(32, 'b') +
                           "\r\nx-quillmarch-csrf: " + std::string(32, 'c') +
                           "\r\nContent-Type: application/json\r\nContent-Length: 2097153\r\n\r\n";
  const std::string chunk(64 * 1024, ' ');
  asio::io_context io;
  char buf[512];
  const long before = resident_kib();
  for (auto _ : state) {
    for (int i = 0; i < 10'000; ++i) {
      tcp::socket s(io);
      s.connect({asio::ip::make_address_v4("127.0.0.1"), port});
      // Write and read errors are ignored on purpose: the server may answer and close before the
      // chunk is through, which makes the write fail. A failed connect still throws.
      boost::system::error_code ec;
      asio::write(s, asio::buffer(head), ec);
      asio::write(s, asio::buffer(chunk), ec);
      // Waits for the answer or the close, so the socket is not dropped before the server has
      // dealt with the request.
      s.read_some(asio::buffer(buf), ec);
    }
  }
  state.counters["rss_before_kib"] = static_cast<double>(before);
  state.counters["rss_after_kib"] = static_cast<double>(resident_kib());
  state.SetLabel("target: resident memory flat (rss_after_kib near rss_before_kib)");
}
// One iteration already makes 10,000 connections.
BENCHMARK(BM_RefusedOversizedPosts)->Iterations(1)->Unit(benchmark::kMillisecond);

// One whole paint of the trade panel (ticket, banner, wallet row, the visible order rows and
// their cancel buttons) with 200 open orders in its list.
void BM_TradePanelPaint200Orders(benchmark::State& state) {
  namespace tp = quillmarch::trade_panel;
  // Must precede the creation of the application, which is when Qt chooses its platform. The final
  // 0 keeps a value already set by the caller.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  qt_testing::app();
  static keychain::MemoryKeychain keys;
  static quillmarch::wallet::Wallet wallet(keys);
  auto [tx, rx] = channel::unbounded<quillmarch::account_data::OpenOrdersUpdate>();
  // The receiver is held by shared pointer so that the open_orders callback can be copied and
  // still hand out the one receiver. It is moved out, so the callback serves a single call.
  auto feed = std::make_shared<channel::Receiver<quillmarch::account_data::OpenOrdersUpdate>>(std::move(rx));
  const std::string account = "0x1111111111111111111111111111111111111111";
  tp::Deps d;
  d.wallet = &wallet;
  // An idle approval and empty callbacks let the panel paint without a ceremony running.
  d.approval_snapshot = [] { return af::Snapshot{std::nullopt, af::stage::Idle{}, 0}; };
  d.start_approval = [](std::optional<std::string>, bool) {};
  d.dismiss_approval = [] {};
  d.cancel_approval = [] {};
  d.account_address = [account] { return std::optional<std::string>(account); };
  d.open_orders = [feed](std::string) { return std::move(*feed); };
  tp::TradePanelView view(tp::system_host(), std::move(d));
  view.resize(380, 900);
  view.show();
  std::vector<hl_common::types::OpenOrder> orders;
  for (std::uint64_t i = 0; i < 200; ++i)
    orders.push_back(
        {i % 3 ? "BTC" : "ETH", std::to_string(60000 + i) + ".5", 1000 + i, i % 2 ? "B" : "A", "0.0125", i});
  tx.send({account, orders});
  // The orders reach the model through the event loop, so it is turned up to 50 times, for about
  // 10 ms at most each. The check after it keeps an incomplete list from being timed.
  for (int i = 0; i < 50 && view.model().orders().size() != 200; ++i)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  if (view.model().orders().size() != 200) state.SkipWithError("the orders did not arrive");
  QImage img(view.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    view.render(&img);
    benchmark::DoNotOptimize(img.constBits());
  }
  // Shows how many of the 200 rows the last paint drew, as the panel is only 900 pixels high.
  state.counters["painted_rows"] = view.orders_list()->last_painted();
  state.SetLabel("target: under 8 ms");
}
BENCHMARK(BM_TradePanelPaint200Orders)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
