#pragma once
// A scripted host for the positions model: posted work and timers run only when a test says
// so, on a clock the test moves; fetches and live subscriptions hand their sending ends to the
// test; the address book is a real file in a temporary folder; events are recorded in order.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <quillmarch/smart_money/address_prefs.hpp>
#include <quillmarch/smart_money/positions/model.hpp>
#include <testkit/scoped_env.hpp>
#include <testkit/temp_dir.hpp>

namespace positions_testing {

namespace pos = quillmarch::smart_money::positions;
namespace ap = quillmarch::smart_money::address_prefs;
using quillmarch::smart_money::SnapshotMessage;
using quillmarch::smart_money::data::SmartAddress;
using quillmarch::smart_money::data::SmartMoneySnapshot;
using quillmarch::smart_money::data::SnapshotPolicy;

inline const std::string kW1 = "0x1111111111111111111111111111111111111111";
inline const std::string kW2 = "0x2222222222222222222222222222222222222222";
inline const std::string kW3 = "0x3333333333333333333333333333333333333333";

struct FetchCall {
  std::string address, note;
  SnapshotPolicy policy;
  bool force = false;
  ::channel::Sender<SnapshotMessage> tx;
};
struct SubscribeCall {
  std::string address;
  std::vector<std::string> dexes;
  quillmarch::smart_money::live::UpdateSender tx;
};

class FakePositionsHost : public pos::PositionsHost {
 public:
  FakePositionsHost() : env_("LOCALAPPDATA", dir_.path().c_str()) {}

  // ---- the book ----
  std::filesystem::path book_path() const { return dir_ / "smart_money_addresses.json"; }
  void write_book(const std::vector<SmartAddress>& entries, const std::string& selected) {
    auto saved = ap::save_to(book_path(), entries, selected);
    if (!saved) throw std::runtime_error(saved.error());
  }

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

  // ---- the host ----
  void post(std::function<void()> fn) override { posted_.push_back(std::move(fn)); }
  pos::TaskHandle start_timer(std::uint64_t delay_ms, std::function<void()> fn) override {
    auto alive = std::make_shared<int>(0);
    timers_.push_back({now_ + delay_ms, std::move(fn), alive});
    return alive;
  }
  std::uint64_t wall_ms() override { return wall_base_ + now_; }
  ::channel::Receiver<SnapshotMessage> fetch_snapshot(const std::string& address, const std::string& note,
                                                      const SnapshotPolicy& policy, bool force) override {
    auto [tx, rx] = ::channel::unbounded<SnapshotMessage>();
    fetches.push_back({address, note, policy, force, tx});
    return std::move(rx);
  }
  quillmarch::smart_money::live::UpdateReceiver subscribe(
      const std::string& address, const std::vector<std::string>& dexes,
      std::vector<quillmarch::smart_money::data::SmartOpenOrder>) override {
    auto [tx, rx] = ::channel::unbounded<quillmarch::smart_money::live::SharedUpdate>();
    subscriptions.push_back({address, dexes, tx});
    return std::move(rx);
  }
  void register_market_universes(const std::vector<quillmarch::smart_money::data::MarketUniverse>& u) override {
    universes_registered += u.size();
  }
  ap::AddressBook load_book() override {
    if (book_override) return *book_override;
    auto b = ap::load_checked_from(book_path());
    return b ? *b : ap::normalize(ap::AddressFile{});
  }
  std::expected<ap::AddressBook, std::string> load_book_checked() override {
    if (book_override) return *book_override;
    return ap::load_checked_from(book_path());
  }
  std::expected<ap::AddressBook, std::string> select_existing(std::string_view address) override {
    return ap::at::select_existing(book_path(), address);
  }
  std::expected<ap::AddressBook, std::string> add_or_update_and_select(const SmartAddress& entry) override {
    return ap::at::add_or_update_and_select(book_path(), entry);
  }
  void repaint() override { ++repaints; }
  void raise(const pos::PanelEvent& e) override { events.push_back(e); }

  std::vector<FetchCall> fetches;
  std::vector<SubscribeCall> subscriptions;
  std::vector<pos::PanelEvent> events;
  std::size_t universes_registered = 0;
  // A book the file could not hold (entries its checks refuse), read instead of the file.
  std::optional<ap::AddressBook> book_override;
  int repaints = 0;
  std::uint64_t wall_base_ = 1'700'000'000'000;

 private:
  struct Timer {
    std::uint64_t due;
    std::function<void()> fn;
    std::weak_ptr<void> alive;
  };
  testkit::TempDir dir_{"qm-positions"};
  testkit::ScopedEnv env_;
  std::vector<std::function<void()>> posted_;
  std::vector<Timer> timers_;
  std::uint64_t now_ = 0;
};

inline SmartMoneySnapshot snapshot_for(std::string address, std::size_t positions = 1,
                                       std::vector<std::string> dexes = {""}) {
  SmartMoneySnapshot s;
  s.address = std::move(address);
  for (std::size_t i = 0; i < positions; ++i) {
    quillmarch::smart_money::data::PositionSnapshot p;
    p.coin = "C" + std::to_string(i);
    p.size = 1;
    s.positions[p.coin] = p;
  }
  s.perp_dexes = std::move(dexes);
  s.account.order_count = 7;
  return s;
}

}  // namespace positions_testing
