#pragma once
// The loopback exchange and the virtual clock the fetch tests share.
//
// The exchange answers userFillsByTime with the first 2,000 fills of [startTime, endTime) of a
// generated wallet, userTwapSliceFillsByTime likewise from the wallet's slices, and every other
// request from a table (recorded replies or scripted ones). Scripted failures are queued per
// request type and used before the normal answer. One virtual clock gives wall time, steady
// time and the rate meter's seconds; every pause of the engine moves it and is recorded.
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include <hl_common/network.hpp>
#include <hl_common/rate_meter.hpp>
#include <hl_common/runtime.hpp>
#include <hl_common/types/fill.hpp>
#include <quillmarch/smart_money/fetch.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>

namespace fetch_test {

using hl_common::types::Fill;
namespace sm = quillmarch::smart_money;

inline std::atomic<std::uint64_t> g_virtual_ms{0};
inline std::uint64_t virtual_second() { return g_virtual_ms.load() / 1000; }

inline constexpr std::string_view kWallet = "0xabcdef0000000000000000000000000000000001";

inline Fill make_fill(std::uint64_t tid, std::uint64_t time, std::string coin = "BTC", std::uint64_t oid = 0) {
  Fill f;
  f.coin = std::move(coin);
  f.px = "100";
  f.sz = "1";
  f.side = tid % 2 ? "B" : "A";
  f.dir = tid % 2 ? "Open Long" : "Close Long";
  f.closedPnl = "0";
  f.startPosition = tid % 2 ? "0" : "1";
  f.fee = "0.01";
  f.feeToken = "USDC";
  f.hash = "0x" + std::to_string(tid);
  f.oid = oid ? oid : tid;
  f.time = time;
  f.tid = tid;
  return f;
}

inline std::string fills_json(const std::vector<const Fill*>& fills) {
  std::string out = "[";
  for (std::size_t i = 0; i < fills.size(); ++i) {
    if (i) out += ",";
    out += hl_common::types::to_json_text(*fills[i]);
  }
  return out + "]";
}

struct Exchange {
  testkit::HttpServer server;
  mutable std::mutex mu;
  std::vector<Fill> fills;   // sorted by time
  std::vector<Fill> slices;  // TWAP slice fills, sorted by time
  std::map<std::string, std::deque<testkit::HttpReply>> scripted;
  std::map<std::string, testkit::HttpReply> fixed;
  struct Seen {
    std::string type;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t at_ms = 0;
    std::uint32_t weight = 0;  // what the rate meter counts for it (request and reply)
  };
  std::vector<Seen> seen;
  // While set, fill requests wait on the server thread (the test looks at what came first).
  std::atomic<bool> hold_fills{false};
  // Every userFillsByTime reply holds 2,000 rows (copies of one fill): every window is full.
  std::atomic<bool> always_full{false};

  Exchange() {
    server.set_handler([this](const testkit::HttpRequest& r) { return answer(r); });
    hl_common::set_endpoints(hl_common::Network::Mainnet, {server.url(), "ws://127.0.0.1:9"});
  }
  ~Exchange() { hl_common::reset_endpoints(); }

  void script(const std::string& type, testkit::HttpReply reply) {
    std::lock_guard lock(mu);
    scripted[type].push_back(std::move(reply));
  }
  // The recorded reply of testkit/fixtures/exchange/<file> for every request of `type`.
  void fixture(const std::string& type, const std::string& file) {
    auto doc = boost::json::parse(testkit::read_file(std::string(QM_FIXTURE_DIR) + "/exchange/" + file));
    set_fixed(type, testkit::HttpReply::json(boost::json::serialize(doc.at("response"))));
  }
  // The account and market replies of a wallet with positions, orders and ledger rows.
  void base_fixtures() {
    // The recorded account state predates "crossMaintenanceMarginUsed"; today's replies carry it.
    auto state = boost::json::parse(testkit::read_file(std::string(QM_FIXTURE_DIR) + "/exchange/get_user_state.json"))
                     .at("response")
                     .as_object();
    state["crossMaintenanceMarginUsed"] = "0.0";
    state["time"] = 1700000000000;
    set_fixed("clearinghouseState", testkit::HttpReply::json(boost::json::serialize(state)));
    fixture("frontendOpenOrders", "get_frontend_open_orders.json");
    fixture("historicalOrders", "historical_orders.json");
    fixture("metaAndAssetCtxs", "meta_and_asset_ctxs.json");
    fixture("spotMetaAndAssetCtxs", "spot_meta_and_asset_ctxs.json");
    fixture("userFunding", "user_funding_history_with_end_time.json");
    fixture("userNonFundingLedgerUpdates", "user_non_funding_ledger_updates_with_end_time.json");
    set_fixed("spotClearinghouseState", testkit::HttpReply::json("{\"balances\":[]}"));
    set_fixed("perpDexs", testkit::HttpReply::json("[null]"));
  }
  void set_fixed(const std::string& type, testkit::HttpReply reply) {
    std::lock_guard lock(mu);
    fixed[type] = std::move(reply);
  }
  std::vector<Seen> requests(const std::string& type = {}) const {
    std::lock_guard lock(mu);
    std::vector<Seen> out;
    for (const auto& s : seen)
      if (type.empty() || s.type == type) out.push_back(s);
    return out;
  }

  std::optional<testkit::HttpReply> answer(const testkit::HttpRequest& r) {
    boost::system::error_code ec;
    auto body = boost::json::parse(r.body, ec);
    if (ec || !body.is_object()) return testkit::HttpReply::json("null", 400);
    if (r.body.find("FillsByTime") != std::string::npos)
      while (hold_fills.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto& o = body.get_object();
    const std::string type(o.at("type").as_string());
    std::uint64_t start = 0, end = UINT64_MAX;
    if (auto* s = o.if_contains("startTime")) start = s->to_number<std::uint64_t>();
    if (auto* e = o.if_contains("endTime")) end = e->to_number<std::uint64_t>();
    std::lock_guard lock(mu);
    Seen s{type, start, end, g_virtual_ms.load(), hl_common::rate_meter::info_weight(type)};
    if (auto it = scripted.find(type); it != scripted.end() && !it->second.empty()) {
      auto reply = std::move(it->second.front());
      it->second.pop_front();
      seen.push_back(s);
      return reply;
    }
    if (type == "userFillsByTime" && always_full.load()) {
      const Fill one = make_fill(1'000'000 + seen.size(), start);
      std::vector<const Fill*> page(2000, &one);
      s.weight += 100;
      seen.push_back(s);
      return testkit::HttpReply::json(fills_json(page));
    }
    if (type == "userFillsByTime" || type == "userTwapSliceFillsByTime") {
      const auto& source = type == "userFillsByTime" ? fills : slices;
      std::vector<const Fill*> page;
      auto it = std::lower_bound(source.begin(), source.end(), start,
                                 [](const Fill& f, std::uint64_t t) { return f.time < t; });
      for (; it != source.end() && it->time < end && page.size() < 2000; ++it) page.push_back(&*it);
      s.weight += hl_common::rate_meter::extra_weight(page.size(), 20);
      seen.push_back(s);
      if (type == "userFillsByTime") return testkit::HttpReply::json(fills_json(page));
      std::string out = "[";
      for (std::size_t i = 0; i < page.size(); ++i) {
        if (i) out += ",";
        out += "{\"fill\":" + hl_common::types::to_json_text(*page[i]) + ",\"twapId\":" + std::to_string(page[i]->oid) +
               "}";
      }
      return testkit::HttpReply::json(out + "]");
    }
    seen.push_back(s);
    if (auto it = fixed.find(type); it != fixed.end()) return it->second;
    return testkit::HttpReply::json("[]");
  }
};

// Config folder, loopback exchange and virtual time for one test.
struct Env {
  testkit::TempDir dir{"qm-sm-fetch"};
  std::vector<std::uint64_t> pauses;  // every pause of the engine, in ms
  std::mutex pause_mu;
  Exchange exchange;

  explicit Env(std::uint64_t start_ms = 1'700'000'000'000, bool gate = false) {
    ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);
    g_virtual_ms = start_ms;
    hl_common::rate_meter::set_clock_for_tests(&virtual_second);
    sm::FetchTiming t;
    t.wall_ms = [] { return g_virtual_ms.load(); };
    t.steady_ms = [] { return g_virtual_ms.load(); };
    t.pause = [this](std::chrono::milliseconds d) {
      {
        std::lock_guard lock(pause_mu);
        pauses.push_back(static_cast<std::uint64_t>(d.count()));
      }
      g_virtual_ms += static_cast<std::uint64_t>(d.count());
    };
    t.weight_gate = gate;
    sm::set_fetch_timing(std::move(t));
  }
  ~Env() {
    sm::reset_fetch_timing();
    hl_common::rate_meter::set_clock_for_tests(nullptr);
  }
  std::vector<std::uint64_t> paused() {
    std::lock_guard lock(pause_mu);
    return pauses;
  }
  std::filesystem::path db() const { return dir / "quillmarch" / "smart_money" / "smart_money.sqlite3"; }
};

// Runs a coroutine on the shared runtime and waits for its value.
template <class Aw>
auto run(Aw aw) {
  return boost::asio::co_spawn(hl_common::runtime::io(), std::move(aw), boost::asio::use_future).get();
}

}  // namespace fetch_test
