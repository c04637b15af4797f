/*
 * Carries a wallet's snapshot messages and live updates from the host to the panel's apply
 * callbacks. A load passes from its timer or post to the fetch and then to batches, and is tested
 * against the panel's fields along the way; the live reader does the same under its key. Callbacks
 * that use the raw loader pointer first lock the owner, so nothing is delivered until an owner is
 * set.
 */
#include <quillmarch/smart_money/wallet_load/wallet_load.hpp>

#include <utility>

#include <quillmarch/posted_drain.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::wallet_load {

// "0xAB" with venues x and y gives "0xab|x,y"; without venues it gives "0xab|". Venue order and
// case count, so the same venues in another order make another key.
std::string live_key_for(std::string_view address, const std::vector<std::string>& dexes) {
  std::string key = unicode_text::ascii_lower(address);
  key += '|';
  for (std::size_t i = 0; i < dexes.size(); ++i) {
    if (i) key += ',';
    key += dexes[i];
  }
  return key;
}

// One load's own copy of the panel's fields, taken at its start, with the handles that end its
// work when it is dropped.
struct WalletLoader::Load {
  std::uint64_t generation = 0;
  std::string address;
  std::string note;
  data::SnapshotPolicy policy;
  bool force = false;
  data::LiveCounters at_fetch_start{};
  TaskHandle timer;
  TaskHandle drain;
};

WalletLoader::WalletLoader(std::shared_ptr<WalletHost> host, WalletFields fields, WalletApply apply,
                           LiveKeyOnEnd on_end)
    : host_(std::move(host)), fields_(fields), apply_(std::move(apply)), on_end_(on_end) {}

WalletLoader::~WalletLoader() = default;

bool WalletLoader::current(std::uint64_t generation, const std::string& address) const {
  // The generation tells apart two loads of one wallet; the address catches a panel that moved on
  // without starting a load.
  return fields_.load_generation == generation && unicode_text::equal_ascii_nocase(fields_.address, address);
}

void WalletLoader::start(std::uint64_t delay_ms, bool force_fresh) {
  auto load = std::make_shared<Load>();
  load->generation = ++fields_.load_generation;
  load->address = fields_.address;
  load->note = fields_.note;
  load->policy = fields_.policy;
  load->force = force_fresh;
  load_ = load;  // the previous load, with its timer and receiver, is dropped here
  // Weak, so that a queued callback does not keep a replaced load alive. A posted start has no
  // handle to drop, and the failed lock is what cancels it.
  std::weak_ptr<Load> weak_load = load;
  auto begin = [owner = owner_, self = this, weak_load] {
    auto keep = owner.lock();
    auto l = weak_load.lock();
    if (keep && l) self->begin_fetch(l);
  };
  if (delay_ms > 0)
    load->timer = host_->start_timer(delay_ms, std::move(begin));
  else
    host_->post(std::move(begin));
}

void WalletLoader::begin_fetch(const std::shared_ptr<Load>& load) {
  if (!current(load->generation, load->address)) return;
  // Read before the fetch is asked for, so that updates counted while it runs show as a difference
  // from this copy.
  load->at_fetch_start = fields_.live_counters;
  auto rx = host_->fetch_snapshot(load->address, load->note, load->policy, load->force);
  // The callbacks below take the number, not the load, which owns the drain that holds them.
  const std::uint64_t generation = load->generation;
  load->drain = posted_drain::drain_batches(
      [host = host_](std::function<void()> fn) { host->post(std::move(fn)); }, std::move(rx),
      [owner = owner_, self = this, generation](std::vector<SnapshotMessage> batch) {
        if (auto keep = owner.lock()) self->on_snapshot_batch(generation, std::move(batch));
      },
      [owner = owner_, self = this, generation] {
        auto keep = owner.lock();
        // A late end of a replaced load must not drop the newer one.
        if (keep && self->load_ && self->load_->generation == generation) self->load_.reset();
      });
}

void WalletLoader::on_snapshot_batch(std::uint64_t generation, std::vector<SnapshotMessage> batch) {
  if (!load_ || load_->generation != generation) return;
  const std::shared_ptr<Load> load = load_;  // kept while its messages are applied
  ++batch_depth_;
  for (auto& msg : batch) {
    // Tested before each message, because applying the last one may have switched the wallet or
    // started another load; a newer load is then left in place.
    if (!current(generation, load->address)) {
      // Replaced or moved on: the rest is dropped with the receiver.
      if (load_ == load) load_.reset();
      break;
    }
    apply_.snapshot(msg.address, std::move(msg.result), load->at_fetch_start);
  }
  end_batch();
}

void WalletLoader::follow_live(const data::SmartMoneySnapshot& snapshot) {
  if (snapshot.market_universes.empty() && snapshot.perp_dexes.empty()) return;
  std::vector<std::string> dexes = live::wallet_dexes(snapshot);
  std::string key = live_key_for(snapshot.address, dexes);
  // The reader for this key goes on undisturbed. Under Keep this also holds after that reader has
  // ended.
  if (key == fields_.live_key) return;
  fields_.live_key = key;
  auto rx = host_->subscribe(snapshot.address, dexes, snapshot.open_orders);
  // The assignment drops the previous reader, whose key no longer matches by now.
  live_ = posted_drain::drain_batches(
      [host = host_](std::function<void()> fn) { host->post(std::move(fn)); }, std::move(rx),
      [owner = owner_, self = this, key, address = snapshot.address](std::vector<live::SharedUpdate> updates) {
        if (auto keep = owner.lock()) self->on_live_batch(key, address, std::move(updates));
      },
      [owner = owner_, self = this, key] {
        if (auto keep = owner.lock()) self->end_live_reader(key);
      });
}

void WalletLoader::stop_live() {
  // Cleared whatever the end policy, so that the next snapshot subscribes again even for the same
  // wallet.
  fields_.live_key.clear();
  live_.reset();
}

void WalletLoader::end_live_reader(const std::string& key) {
  // A newer key's reader is not this one.
  if (fields_.live_key != key) return;
  if (on_end_ == LiveKeyOnEnd::Forget) fields_.live_key.clear();
  live_.reset();
}

void WalletLoader::on_live_batch(const std::string& key, const std::string& address,
                                 std::vector<live::SharedUpdate> updates) {
  ++batch_depth_;
  for (const auto& u : updates) {
    // The address is tested too, since it can change before a new snapshot brings a new key.
    if (fields_.live_key != key || !unicode_text::equal_ascii_nocase(fields_.address, address)) {
      end_live_reader(key);
      break;
    }
    if (u) apply_.live_update(u);
  }
  end_batch();
}

void WalletLoader::end_batch() {
  --batch_depth_;
  // Only the outermost batch repaints: five messages that each call notify() cause one repaint,
  // and a batch without a call causes none.
  if (batch_depth_ == 0 && std::exchange(dirty_, false)) host_->repaint();
}

void WalletLoader::notify() {
  if (batch_depth_ > 0)
    dirty_ = true;
  else
    host_->repaint();
}

// The network applies to the fetches only; subscriptions go to the shared live sessions.
WalletSources live_wallet_sources(hl_common::Network network) {
  WalletSources s;
  s.fetch = [network](const std::string& address, const std::string& note, const data::SnapshotPolicy& policy,
                      bool force) { return fetch_snapshot_with_cache(network, address, note, policy, force); };
  s.subscribe = [](const std::string& address, const std::vector<std::string>& dexes,
                   std::vector<data::SmartOpenOrder> open_orders) {
    return live::live_sessions().subscribe(address, dexes, std::move(open_orders));
  };
  return s;
}

}  // namespace quillmarch::smart_money::wallet_load
