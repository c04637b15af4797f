#pragma once
// A scripted host for the overview panel: posted work and timers run only when a test says so,
// on a clock the test moves; fetches, live subscriptions and logo refreshes hand their sending
// ends to the test; the address book and the context document are the real files under a
// temporary configuration folder; events are recorded in order.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <quillmarch/smart_money/address_prefs.hpp>
#include <quillmarch/smart_money/overview/model.hpp>
#include <testkit/scoped_env.hpp>
#include <testkit/temp_dir.hpp>

namespace overview_testing {

namespace ov = quillmarch::smart_money::overview;
namespace ap = quillmarch::smart_money::address_prefs;
namespace live = quillmarch::smart_money::live;
using quillmarch::smart_money::SnapshotMessage;
using quillmarch::smart_money::data::SmartAddress;
using quillmarch::smart_money::data::SmartMoneySnapshot;
using quillmarch::smart_money::data::SnapshotPolicy;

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

class FakeOverviewHost : public ov::OverviewHost {
 public:
  FakeOverviewHost() : env_("LOCALAPPDATA", dir_.path().c_str()) {}

  void write_book(const std::vector<SmartAddress>& entries, const std::string& selected) {
    auto saved = ap::save_to(ap::AddressPaths::current(), entries, selected);
    if (!saved) throw std::runtime_error(saved.error());
  }
  ap::AddressBook stored_book() const { return *ap::load_checked_from(ap::AddressPaths::current()); }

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
  template <class E>
  std::vector<E> events_of() const {
    std::vector<E> out;
    for (const auto& e : events)
      if (auto* v = std::get_if<E>(&e)) out.push_back(*v);
    return out;
  }
  // The event kinds in order: 'S' address selected, 'O' overlay, 'B' book changed.
  std::string event_kinds() const {
    std::string out;
    for (const auto& e : events) out += "SOB"[e.index() == 0 ? 1 : e.index() == 1 ? 0 : 2];
    return out;
  }

  void post(std::function<void()> fn) override { posted_.push_back(std::move(fn)); }
  ov::TaskHandle start_timer(std::uint64_t delay_ms, std::function<void()> fn) override {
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
  void baseline_activity(const SmartMoneySnapshot& s) override { trace.push_back("baseline " + s.address); }
  void observe_live_update(const std::string& address, const live::LiveUpdate&) override {
    // What the service sees must be the picture before the update applies.
    trace.push_back("observe " + address + " counted " + std::to_string(probe ? probe() : 0));
  }
  bool has_logo(const std::string& coin) override { return std::find(logos.begin(), logos.end(), coin) != logos.end(); }
  ::channel::WatchReceiver<std::uint64_t> refresh_logos(const std::vector<std::string>& coins) override {
    logo_requests.push_back(coins);
    auto [tx, rx] = ::channel::watch<std::uint64_t>(0);
    logo_senders.push_back(std::move(tx));
    return std::move(rx);
  }
  void set_clipboard(const std::string& text) override { clipboard = text; }
  void repaint() override { ++repaints; }
  void raise(const ov::OverviewEvent& e) override { events.push_back(e); }

  std::vector<FetchCall> fetches;
  std::vector<SubscribeCall> subscriptions;
  std::vector<ov::OverviewEvent> events;
  std::vector<std::string> trace;
  std::vector<std::string> logos;
  std::vector<std::vector<std::string>> logo_requests;
  std::vector<::channel::WatchSender<std::uint64_t>> logo_senders;
  std::function<std::uint64_t()> probe;
  std::string clipboard;
  std::size_t universes_registered = 0;
  int repaints = 0;

 private:
  struct Timer {
    std::uint64_t due;
    std::function<void()> fn;
    std::weak_ptr<void> alive;
  };
  testkit::TempDir dir_{"qm-overview"};
  testkit::ScopedEnv env_;
  std::vector<std::function<void()>> posted_;
  std::vector<Timer> timers_;
  std::uint64_t now_ = 0;
};

// A distinct wallet per call, so that the process-wide context gate never links two tests.
inline std::string wallet(char digit, unsigned salt = 0) {
  static unsigned counter = 0;
  std::string a = "0x" + std::string(40, digit);
  const std::string tail = std::to_string(salt ? salt : ++counter);
  for (std::size_t i = 0; i < tail.size(); ++i) a[a.size() - tail.size() + i] = tail[i];
  return a;
}

inline SmartMoneySnapshot snapshot_for(const std::string& address, std::vector<std::string> dexes = {""}) {
  SmartMoneySnapshot s;
  s.address = address;
  s.perp_dexes = std::move(dexes);
  s.account.coin_count = 3;
  s.account.order_count = 42;
  return s;
}

}  // namespace overview_testing
