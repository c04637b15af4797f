#pragma once
// The scripted part of a one-wallet panel's fake host: posted work and timers run only when a
// test says so, on a clock the test moves; fetches and live subscriptions hand their sending
// ends to the test; repaints are counted and events recorded in order. The configuration
// folder (LOCALAPPDATA) is a temporary one for the host's lifetime. `Host` is the panel's host
// interface, `Event` what its `raise` takes.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/wallet_load/wallet_load.hpp>
#include <testkit/scoped_env.hpp>
#include <testkit/temp_dir.hpp>

namespace wallet_testing {

using quillmarch::smart_money::SnapshotMessage;
using quillmarch::smart_money::data::SmartAddress;
using quillmarch::smart_money::data::SmartMoneySnapshot;
using quillmarch::smart_money::data::SnapshotPolicy;
namespace live = quillmarch::smart_money::live;

struct FetchCall {
  std::string address, note;
  SnapshotPolicy policy;
  bool force = false;
  ::channel::Sender<SnapshotMessage> tx;
};
struct SubscribeCall {
  std::string address;
  std::vector<std::string> dexes;
  live::UpdateSender tx;
};

template <class Host, class Event>
class ScriptedHost : public Host {
 public:
  explicit ScriptedHost(const char* folder_prefix) : dir_(folder_prefix), env_("LOCALAPPDATA", dir_.path().c_str()) {}

  // ---- the script ----
  std::size_t run_posted() {
    std::size_t n = 0;
    while (!posted_.empty()) {
      auto batch = std::move(posted_);
      posted_.clear();
      for (auto& fn : batch) fn(), ++n;
    }
    return n;
  }
  void advance(std::uint64_t ms) {
    now_ += ms;
    for (;;) {
      auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.due <= now_; });
      if (it == timers_.end()) break;
      Timer t = std::move(*it);
      timers_.erase(it);
      if (t.alive.lock()) t.fn();
    }
    run_posted();
  }
  std::size_t live_timers() const {
    return std::count_if(timers_.begin(), timers_.end(), [](const Timer& t) { return !t.alive.expired(); });
  }
  template <class E>
  std::vector<E> events_of() const {
    std::vector<E> out;
    for (const auto& e : events)
      if (auto* v = std::get_if<E>(&e)) out.push_back(*v);
    return out;
  }
  // The fetch a first load makes once its delay has passed, the `n`th fetch of the test.
  FetchCall& fetch_after(std::uint64_t delay_ms, std::size_t n) {
    advance(delay_ms);
    EXPECT_EQ(fetches.size(), n);
    return fetches.back();
  }
  // One message of a fetch, delivered.
  void deliver(FetchCall& f, quillmarch::smart_money::SnapshotResult result) {
    f.tx.send({f.address, std::move(result)});
    run_posted();
  }

  // ---- the host ----
  void post(std::function<void()> fn) override { posted_.push_back(std::move(fn)); }
  quillmarch::smart_money::wallet_load::TaskHandle start_timer(std::uint64_t delay_ms,
                                                               std::function<void()> fn) override {
    auto alive = std::make_shared<int>(0);
    timers_.push_back({now_ + delay_ms, std::move(fn), alive});
    return alive;
  }
  ::channel::Receiver<SnapshotMessage> fetch_snapshot(const std::string& address, const std::string& note,
                                                      const SnapshotPolicy& policy, bool force) override {
    auto [tx, rx] = ::channel::unbounded<SnapshotMessage>();
    fetches.push_back({address, note, policy, force, tx});
    return std::move(rx);
  }
  live::UpdateReceiver subscribe(const std::string& address, const std::vector<std::string>& dexes,
                                 std::vector<quillmarch::smart_money::data::SmartOpenOrder>) override {
    auto [tx, rx] = ::channel::unbounded<live::SharedUpdate>();
    subscriptions.push_back({address, dexes, tx});
    return std::move(rx);
  }
  void register_market_universes(const std::vector<quillmarch::smart_money::data::MarketUniverse>& u) override {
    universes_registered += u.size();
  }
  void repaint() override { ++repaints; }
  // A chart overlay is recorded as the chart keeps one, in copies of its own: the rounds and
  // orders it shares with the panel's snapshot would otherwise keep the snapshot shared.
  void raise(const Event& e) override {
    events.push_back(e);
    std::visit(
        [](auto& v) {
          if constexpr (requires { v.overlay.orders_by_coin; }) {
            auto& o = v.overlay;
            using Rounds = std::vector<std::decay_t<decltype(*o.rounds.begin())>>;
            o.rounds = Rounds(o.rounds.begin(), o.rounds.end());
            for (auto& [coin, orders] : o.orders_by_coin) orders = orders.to_vector();
          }
        },
        events.back());
  }

  std::vector<FetchCall> fetches;
  std::vector<SubscribeCall> subscriptions;
  std::vector<Event> events;
  std::size_t universes_registered = 0;
  int repaints = 0;

 protected:
  std::uint64_t now() const { return now_; }
  const std::filesystem::path& folder() const { return dir_.path(); }

 private:
  struct Timer {
    std::uint64_t due;
    std::function<void()> fn;
    std::weak_ptr<void> alive;
  };
  testkit::TempDir dir_;
  testkit::ScopedEnv env_;
  std::vector<std::function<void()>> posted_;
  std::vector<Timer> timers_;
  std::uint64_t now_ = 0;
};

// A TWAP slice fill of C0 at 10 that counts as fills and orders.
inline live::SharedUpdate slice_update(std::uint64_t tid, std::uint64_t twap_id = 900) {
  live::update::TwapSliceFills u;
  hl_user_twap_slice_fills::TwapSliceFill s;
  s.fill.coin = "C0";
  s.fill.px = "10";
  s.fill.sz = "1";
  s.fill.side = "B";
  s.fill.dir = "Open Long";
  s.fill.startPosition = "0";
  s.fill.closedPnl = "0";
  s.fill.fee = "0";
  s.fill.tid = tid;
  s.fill.oid = tid;
  s.fill.time = 1'700'000'000'000 + tid;
  s.twapId = twap_id;
  u.fills.push_back(s);
  return std::make_shared<const live::LiveUpdate>(std::move(u));
}

}  // namespace wallet_testing
