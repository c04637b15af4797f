#pragma once
// Test support for the search engine's network clients: virtual time shared with the rate
// meter, a loopback information endpoint that pages fills the way the exchange does, and a
// runner that drives one coroutine to its end on the test's thread.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include <hl_common/network.hpp>
#include <hl_common/rate_meter.hpp>
#include <hl_common/types/fill.hpp>
#include <quillmarch/smart_money_search/hyperliquid.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>

namespace fake_exchange {

using hl_common::types::Fill;

inline std::atomic<std::int64_t> g_virtual_ms{1'000'000'000};
inline std::uint64_t virtual_second() { return static_cast<std::uint64_t>(g_virtual_ms.load() / 1000); }

// Virtual monotonic time: sleeps shorter than ten minutes pass at once and move the clock
// (every one is recorded); longer ones (request time-outs) never end and stay armed until
// stopped. The rate meter reads the same clock unless `freeze_meter` is set.
class VirtualTime {
 public:
  explicit VirtualTime(bool meter_follows = true) {
    hl_common::rate_meter::set_clock_for_tests(meter_follows ? &virtual_second : &frozen_second);
  }
  ~VirtualTime() { hl_common::rate_meter::set_clock_for_tests(nullptr); }

  quillmarch::smart_money_search::Timing timing() {
    quillmarch::smart_money_search::Timing t;
    t.now = [] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(g_virtual_ms.load())); };
    t.sleep = [this](std::chrono::milliseconds wait,
                     std::function<void()> done) -> quillmarch::smart_money_search::StopSleep {
      {
        std::lock_guard lock(mu_);
        sleeps_.push_back(wait.count());
        if (wait >= std::chrono::minutes(10)) {
          ++armed_;
          auto stopped = std::make_shared<std::atomic<bool>>(false);
          return [this, stopped] {
            if (!stopped->exchange(true)) --armed_;
          };
        }
      }
      g_virtual_ms += wait.count();
      done();
      return {};
    };
    return t;
  }
  // Long sleeps started and not stopped.
  int armed() const { return armed_.load(); }
  std::vector<std::int64_t> sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
  }
  // The sleeps that passed (request time-outs left out).
  std::vector<std::int64_t> waits() const {
    std::vector<std::int64_t> out;
    for (auto w : sleeps())
      if (w < 600000) out.push_back(w);
    return out;
  }
  // Sleeps of exactly `ms`.
  std::size_t count(std::int64_t ms) const {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(std::count(sleeps_.begin(), sleeps_.end(), ms));
  }

 private:
  static std::uint64_t frozen_second() { return 5'000'000; }
  mutable std::mutex mu_;
  std::vector<std::int64_t> sleeps_;
  std::atomic<int> armed_{0};
};

// The recorded fills, with the "feeToken" and "tid" later replies carry.
inline const std::vector<Fill>& recorded() {
  static const std::vector<Fill> fills = [] {
    auto doc = boost::json::parse(testkit::read_file(QM_FIXTURE_DIR "/exchange/get_user_fills.json"));
    auto& reply = doc.as_object()["response"];
    for (auto& e : reply.as_array()) {
      e.as_object()["feeToken"] = "USDC";
      e.as_object()["tid"] = 1;
    }
    auto parsed = hl_common::types::read_fills_value(reply);
    return parsed ? *parsed : std::vector<Fill>{};
  }();
  return fills;
}

// Recorded fill `i` (cycling) at `time` with trade id `tid`.
inline Fill fill_at(std::size_t i, std::uint64_t time, std::uint64_t tid) {
  Fill f = recorded()[i % recorded().size()];
  f.time = time;
  f.tid = tid;
  return f;
}

inline std::string fills_json(const std::vector<Fill>& fills) {
  std::string out = "[";
  for (std::size_t i = 0; i < fills.size(); ++i) {
    if (i) out += ',';
    hl_common::types::write_json(fills[i], out);
  }
  out += ']';
  return out;
}

struct PageRequest {
  std::string user;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string body;
};

// The information endpoint on loopback as the official one (requests are metered). By
// default it serves each user's history the exchange's way: the first 2000 fills of the
// span in time order.
class FakeInfo {
 public:
  FakeInfo() {
    hl_common::set_endpoints(hl_common::Network::Mainnet, {server.url(), "ws://127.0.0.1:1/ws"});
    server.set_handler([this](const testkit::HttpRequest& req) -> std::optional<testkit::HttpReply> {
      PageRequest p;
      p.body = req.body;
      try {
        auto v = boost::json::parse(req.body).as_object();
        p.user = std::string(v.at("user").as_string());
        p.start = v.at("startTime").to_number<std::uint64_t>();
        p.end = v.at("endTime").to_number<std::uint64_t>();
      } catch (...) {
        return testkit::HttpReply::text("bad request", 400);
      }
      std::function<std::optional<testkit::HttpReply>(const PageRequest&)> s;
      {
        std::lock_guard lock(mu_);
        pages_.push_back(p);
        s = script;
      }
      if (s)
        if (auto r = s(p)) return r;
      return testkit::HttpReply::json(fills_json(page_of(p)));
    });
  }
  ~FakeInfo() { hl_common::reset_endpoints(); }

  void set_history(const std::string& user, std::vector<Fill> fills) {
    std::stable_sort(fills.begin(), fills.end(), [](const Fill& a, const Fill& b) { return a.time < b.time; });
    std::lock_guard lock(mu_);
    histories_[user] = std::move(fills);
  }
  std::vector<Fill> page_of(const PageRequest& p) {
    std::lock_guard lock(mu_);
    std::vector<Fill> out;
    for (const Fill& f : histories_[p.user])
      if (f.time >= p.start && f.time <= p.end && out.size() < 2000) out.push_back(f);
    return out;
  }
  std::vector<PageRequest> pages() const {
    std::lock_guard lock(mu_);
    return pages_;
  }
  void set_script(std::function<std::optional<testkit::HttpReply>(const PageRequest&)> s) {
    std::lock_guard lock(mu_);
    script = std::move(s);
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<Fill>> histories_;
  std::vector<PageRequest> pages_;
  std::function<std::optional<testkit::HttpReply>(const PageRequest&)> script;

 public:
  // Declared last so it stops first: its handler reads the members above.
  testkit::HttpServer server;
};

// Runs `task` on an io_context of the calling thread until it ends.
template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context ctx;
  auto guard = boost::asio::make_work_guard(ctx);
  std::optional<T> out;
  boost::asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr e, T v) {
    if (e) std::rethrow_exception(e);
    out.emplace(std::move(v));
    guard.reset();
  });
  ctx.run();
  return std::move(*out);
}

}  // namespace fake_exchange
