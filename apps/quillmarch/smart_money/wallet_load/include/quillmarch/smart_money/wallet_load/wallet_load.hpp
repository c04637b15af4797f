#pragma once
// The load machinery shared by the panels that show one wallet (positions, overview): a
// snapshot load started after a delay, so that rapid switching fetches only the last wallet,
// whose messages apply only while the panel's load generation and address still name it; the
// wallet's live reader, whose updates apply only while the panel's live key and address still
// name it; and one repaint per delivered burst.
//
// Main thread only. The loader lives inside its panel and reads and moves the panel's own
// record fields (`WalletFields`). A load and the live reader are owned tasks: replacing or
// dropping one cancels it (its timer and receiver go with it). Work left with the host holds
// the panel weakly and keeps it alive while a delivery runs.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <channel/channel.hpp>
#include <quillmarch/smart_money/fetch.hpp>
#include <quillmarch/smart_money/live/live.hpp>
#include <quillmarch/smart_money/snapshot.hpp>
#include <quillmarch/smart_money/wallet_load/live_key.hpp>

namespace quillmarch::smart_money::wallet_load {

// Ends its work when dropped.
using TaskHandle = std::shared_ptr<void>;

// What the loader needs of a panel's host; each panel's host adds its own services.
class WalletHost {
 public:
  virtual ~WalletHost() = default;
  // Runs `fn` later on the UI thread; callable from any thread.
  virtual void post(std::function<void()> fn) = 0;
  // Runs `fn` once on the UI thread after `delay_ms`, unless the handle was dropped first.
  virtual TaskHandle start_timer(std::uint64_t delay_ms, std::function<void()> fn) = 0;

  // The snapshot engine: messages for the wallet (cached, progress, final); closes when done.
  virtual channel::Receiver<SnapshotMessage> fetch_snapshot(const std::string& address, const std::string& note,
                                                            const data::SnapshotPolicy& policy, bool force_fresh) = 0;
  // The wallet's shared live session.
  virtual live::UpdateReceiver subscribe(const std::string& address, const std::vector<std::string>& dexes,
                                         std::vector<data::SmartOpenOrder> open_orders) = 0;
  virtual void register_market_universes(const std::vector<data::MarketUniverse>& universes) = 0;

  // Large values the panel is done with (a replaced snapshot, a sent overlay): freeing a
  // wallet's picture takes milliseconds, which a host may spend off the UI thread.
  virtual void release_later(std::shared_ptr<void> garbage) { garbage.reset(); }

  // The panel must be drawn again.
  virtual void repaint() = 0;
};

// Where a panel's host gets snapshots and live updates; tests pass their own.
struct WalletSources {
  std::function<channel::Receiver<SnapshotMessage>(const std::string& address, const std::string& note,
                                                   const data::SnapshotPolicy& policy, bool force_fresh)>
      fetch;
  std::function<live::UpdateReceiver(const std::string& address, const std::vector<std::string>& dexes,
                                     std::vector<data::SmartOpenOrder> open_orders)>
      subscribe;
};
// The snapshot engine (with its local cache) on `network` and the process's live sessions.
WalletSources live_wallet_sources(hl_common::Network network);

// The panel record's fields the loader works with.
struct WalletFields {
  std::uint64_t& load_generation;
  const std::string& address;
  const std::string& note;
  const data::SnapshotPolicy& policy;
  const data::LiveCounters& live_counters;
  std::string& live_key;
};

// What the panel does with what arrives.
struct WalletApply {
  // A message of the current load, with the live counters as they stood when its fetch began.
  std::function<void(const std::string& address, SnapshotResult result, const data::LiveCounters& at_fetch_start)>
      snapshot;
  // The update as published, so that panels folding the same one can share the result.
  std::function<void(const live::SharedUpdate& update)> live_update;
};

// What becomes of the panel's live key when its reader ends (its stream closed, or it found
// the panel moved on to another key or wallet).
enum class LiveKeyOnEnd : std::uint8_t {
  // Forgotten: the next snapshot of the wallet subscribes again.
  Forget,
  // Kept: a subscription is judged by its key alone.
  Keep,
};

class WalletLoader {
 public:
  WalletLoader(std::shared_ptr<WalletHost> host, WalletFields fields, WalletApply apply, LiveKeyOnEnd on_end);
  ~WalletLoader();
  WalletLoader(const WalletLoader&) = delete;
  WalletLoader& operator=(const WalletLoader&) = delete;

  // The panel that owns this loader; set once, before the first load.
  void set_owner(std::weak_ptr<void> owner) { owner_ = std::move(owner); }

  // A new generation for the panel's wallet as it stands now; the fetch begins after
  // `delay_ms` (0: posted). The running load, with its timer and receiver, is dropped.
  void start(std::uint64_t delay_ms, bool force_fresh);
  bool loading() const { return load_ != nullptr; }

  // Subscribes to the snapshot's wallet and venues unless the panel's live key already names
  // them (a snapshot without universes and venues subscribes to nothing).
  void follow_live(const data::SmartMoneySnapshot& snapshot);
  // The live key forgotten and the reader dropped.
  void stop_live();
  bool live_reader_running() const { return live_ != nullptr; }

  // The panel changed: repainted now, or once at the end of the delivery running.
  void notify();

 private:
  struct Load;
  bool current(std::uint64_t generation, const std::string& address) const;
  void begin_fetch(const std::shared_ptr<Load>& load);
  void on_snapshot_batch(std::uint64_t generation, std::vector<SnapshotMessage> batch);
  void on_live_batch(const std::string& key, const std::string& address, std::vector<live::SharedUpdate> batch);
  void end_live_reader(const std::string& key);
  void end_batch();

  std::shared_ptr<WalletHost> host_;
  WalletFields fields_;
  WalletApply apply_;
  LiveKeyOnEnd on_end_;
  std::weak_ptr<void> owner_;
  std::shared_ptr<Load> load_;
  TaskHandle live_;
  int batch_depth_ = 0;
  bool dirty_ = false;
};

}  // namespace quillmarch::smart_money::wallet_load
