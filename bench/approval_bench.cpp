// The approval server and ceremony: "/status" round trips on kept-alive loopback connections
// (one and eight at once), verifying two wallet signatures, and the server's memory while it
// refuses oversized POSTs (resident size printed before and after).
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>

#include <hl_exchange/signing.hpp>
#include <hl_exchange/user_signed.hpp>
#include <hl_exchange_approve_agent/approve_agent.hpp>
#include <hl_exchange_approve_builder_fee/approve_builder_fee.hpp>
#include <quillmarch/approval_flow.hpp>
#include <quillmarch/approval_server.hpp>

namespace {

namespace as = quillmarch::approval_server;
namespace af = quillmarch::approval_flow;
namespace asio = boost::asio;
using asio::ip::tcp;

as::Started& server() {
  static as::Started s = [] {
    as::BootData b;
    b.lang = "en";
    b.fee_rate = "0.01%";
    b.csrf = std::string(32, 'c');
    auto r = as::start(b, std::string(32, 'a'), std::string(32, 'b'));
    return std::move(*r);
  }();
  return s;
}

// One kept-alive connection asking "/status" over and over.
void BM_StatusKeepAlive(benchmark::State& state) {
  const auto port = server().server.port();
  asio::io_context io;
  tcp::socket s(io);
  s.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  s.set_option(tcp::no_delay(true));
  const std::string req = "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::string buf(4096, '\0');
  for (auto _ : state) {
    asio::write(s, asio::buffer(req));
    std::size_t got = 0;
    for (;;) {
      got += s.read_some(asio::buffer(buf.data() + got, buf.size() - got));
      std::string_view v(buf.data(), got);
      auto end = v.find("\r\n\r\n");
      if (end != std::string_view::npos && got >= end + 4 + 25) break;  // {"stage":"","message":""}
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatusKeepAlive)->Threads(1)->Threads(8)->UseRealTime();

void BM_VerifyTwoSignatures(benchmark::State& state) {
  namespace us = hl_exchange::user_signed;
  const std::string key = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
  const std::string address = *hl_exchange::signing::secret_key_to_address(key);
  std::vector<af::Step> steps;
  steps.push_back({"approve_agent", hl_exchange_approve_agent::approve_agent_action(
                                        "0x2222222222222222222222222222222222222222", 1, "quillmarch")});
  steps.push_back({"approve_builder_fee", hl_exchange_approve_builder_fee::approve_builder_fee_action(
                                              "0x3333333333333333333333333333333333333333", "0.01%", 2)});
  std::vector<std::string> sigs;
  for (auto& s : steps) {
    (void)us::retarget_user_signed_action(s.action, hl_common::Network::Mainnet);
    auto sig = hl_exchange::signing::sign_digest(key, *us::user_signed_digest(s.action));
    char v[3];
    std::snprintf(v, sizeof v, "%02x", sig->v);
    sigs.push_back(sig->r + sig->s.substr(2) + v);
  }
  for (auto _ : state) {
    auto r = af::verify_signatures(steps, address, sigs, {});
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_VerifyTwoSignatures);

long resident_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

// 10,000 POSTs declaring a body over the cap, each on its own connection.
void BM_RefusedOversizedPosts(benchmark::State& state) {
  const auto port = server().server.port();
  const std::string head = "POST /done HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nCookie: qm_session=" + std::string(32, 'b') + "\r\nx-quillmarch-csrf: " +
                           std::string(32, 'c') + "\r\nContent-Type: application/json\r\nContent-Length: 2097153\r\n\r\n";
  const std::string chunk(64 * 1024, ' ');
  asio::io_context io;
  char buf[512];
  const long before = resident_kib();
  for (auto _ : state) {
    for (int i = 0; i < 10'000; ++i) {
      tcp::socket s(io);
      s.connect({asio::ip::make_address_v4("127.0.0.1"), port});
      boost::system::error_code ec;
      asio::write(s, asio::buffer(head), ec);
      asio::write(s, asio::buffer(chunk), ec);
      s.read_some(asio::buffer(buf), ec);
    }
  }
  state.counters["rss_before_kib"] = static_cast<double>(before);
  state.counters["rss_after_kib"] = static_cast<double>(resident_kib());
}
BENCHMARK(BM_RefusedOversizedPosts)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
