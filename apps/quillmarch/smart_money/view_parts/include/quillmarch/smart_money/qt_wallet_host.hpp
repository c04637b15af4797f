#pragma once
// The Qt half of a single-wallet panel's host (positions, overview): posting to the UI
// thread, single-shot timers whose handle stops them, the snapshot and live sources, and the
// release of large values off the UI thread. Each panel's host adds its own services.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QTimer>

#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/fetch.hpp>
#include <quillmarch/smart_money/wallet_load/wallet_load.hpp>
#include <ui_baseui/post.hpp>

namespace quillmarch::smart_money::wallet_load {

template <class Host, class Sources>
class QtWalletHost : public Host {
 public:
  explicit QtWalletHost(Sources sources) : sources_(std::move(sources)) {}

  void post(std::function<void()> fn) override { ui_baseui::post_to_ui(std::move(fn)); }
  TaskHandle start_timer(std::uint64_t delay_ms, std::function<void()> fn) override {
    auto* timer = new QTimer();
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, std::move(fn));
    timer->start(static_cast<int>(std::min<std::uint64_t>(delay_ms, 1u << 30)));
    return std::shared_ptr<QTimer>(timer, [](QTimer* t) {
      t->stop();
      t->deleteLater();
    });
  }
  channel::Receiver<SnapshotMessage> fetch_snapshot(const std::string& address, const std::string& note,
                                                    const data::SnapshotPolicy& policy, bool force) override {
    return sources_.fetch(address, note, policy, force);
  }
  live::UpdateReceiver subscribe(const std::string& address, const std::vector<std::string>& dexes,
                                 std::vector<data::SmartOpenOrder> open_orders) override {
    return sources_.subscribe(address, dexes, std::move(open_orders));
  }
  void register_market_universes(const std::vector<data::MarketUniverse>& universes) override {
    smart_money::register_market_universes(universes);
  }
  // Freed on the snapshot engine's worker: a replaced picture of a busy wallet is a few
  // hundred thousand allocations the UI thread need not wait for.
  void release_later(std::shared_ptr<void> garbage) override {
    run_on_cache_thread([g = std::move(garbage)]() mutable { g.reset(); });
  }

 protected:
  Sources sources_;
};

}  // namespace quillmarch::smart_money::wallet_load
