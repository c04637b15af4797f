/*
 * Walks a ranked list of addresses pass after pass and turns account states into position messages
 * for one receiver. run_index holds the loop and reaches the outside only through the IndexEnv
 * callbacks; network_env fills these with the real services, and stream_index swaps in an
 * interruptible sleep and runs the loop on a detached thread. Besides the pass number, only the
 * list of addresses that had positions is carried from one pass to the next. A refused send ends
 * the loop.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <system_error>
#include <thread>

#include <pthread.h>

#include <decimal/decimal.hpp>
#include <hl_clearinghouse_state/clearinghouse_state.hpp>
#include <hl_common/info.hpp>
#include <hl_common/rate_meter.hpp>
#include <quillmarch/depth_store.hpp>
#include <quillmarch/event_log.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/position_index.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::position_index {

using namespace std::chrono_literals;

std::string short_addr(std::string_view a) {
  if (a.size() <= 12) return std::string(a);
  return std::string(a.substr(0, 6)) + "…" + std::string(a.substr(a.size() - 4));
}

std::vector<ObservedPosition> observed_positions(std::string_view address,
                                                 const std::vector<account_data::PositionRow>& rows) {
  std::vector<ObservedPosition> out;
  for (const auto& r : rows) {
    const auto abs_size = decimal::parse_f64(unicode_text::trim(r.size));
    // A size that is unreadable, not finite or zero drops the whole row, while a bad value or
    // liquidation price further down only blanks that field.
    if (!abs_size || !std::isfinite(*abs_size) || *abs_size == 0) continue;
    ObservedPosition p;
    p.address = std::string(address);
    p.coin = r.coin;
    // The sign comes from is_long alone, so the row's size must be a magnitude: "1.5" on a short
    // becomes -1.5.
    p.size = r.is_long ? *abs_size : -*abs_size;
    p.position_value = decimal::parse_f64(unicode_text::trim(r.position_value)).value_or(0.0);
    if (r.liquidation_px) {
      const auto lp = decimal::parse_f64(unicode_text::trim(*r.liquidation_px));
      if (lp && std::isfinite(*lp) && *lp > 0) p.liquidation_px = lp;
    }
    p.leverage = r.leverage;
    p.is_long = r.is_long;
    p.isolated = r.is_isolated;
    out.push_back(std::move(p));
  }
  return out;
}

void run_index(const IndexEnv& env) {
  std::vector<std::string> had_positions;  // of the last complete pass, in the order found
  // The number also rises on passes that find no address: after two empty reads the first Scan
  // carries pass 3.
  for (std::uint32_t pass = 1;; ++pass) {
    std::vector<std::string> list;
    auto fresh = env.top_addrs(kTopAddrLimit);
    if (had_positions.empty()) {
      if (fresh) list = std::move(*fresh);
    } else {
      // Addresses with positions go first, and a database error here still leaves them to scan.
      // With B carried over and A, B, C fresh, the list is B, A, C; it can therefore exceed
      // kTopAddrLimit.
      list = had_positions;
      if (fresh) {
        for (auto& a : *fresh) {
          if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(std::move(a));
        }
      }
    }
    if (list.empty()) {
      env.sleep(30s);
      // An empty pass sends nothing, so this check is what notices that the receiver has gone.
      if (!env.receiver_alive()) return;
      continue;
    }
    if (!env.send(Scan{list.size(), pass})) return;
    std::vector<std::string> found;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string& address = list[i];
      // Asked again for every address, so a changed endpoint takes effect within a pass. An error
      // ends the whole scan, not just this pass.
      const auto official = env.targets_official();
      if (!official) {
        event_log::push(event_log::EventLevel::Error, "index",
                        "Info 路由配置无效，持仓索引已停止：" + official.error());
        return;
      }
      if (*official) {
        bool told = false;
        // The request's own weight is counted in: a reading of 898 goes through (898 + 2 = 900),
        // 899 waits. The meter is read again after each second.
        for (std::uint32_t used = env.used_weight(); used + kRequestWeight > kScanWeightCeiling;
             used = env.used_weight()) {
          // One Paused message and one log line per address, with the first reading that was too
          // high; later waits are silent and so must poll receiver_alive.
          if (!told) {
            told = true;
            if (!env.send(Paused{used})) return;
            event_log::push(event_log::EventLevel::Info, "index",
                            "给前台让路：近一分钟已用权重 " + std::to_string(used) + "/" +
                                std::to_string(kScanWeightCeiling) + "（上限 " + std::to_string(kExchangeWeightLimit) +
                                "），持仓索引暂停，等前台取完数再继续");
          }
          env.sleep(1s);
          if (!env.receiver_alive()) return;
        }
      }
      std::vector<ObservedPosition> positions;
      if (auto state = env.account_state(address)) {
        const account_data::DexState states[] = {std::move(*state)};
        positions = observed_positions(address, account_data::map_positions(states));
        if (!positions.empty()) found.push_back(address);
      }
      // Sent after a failed request too, with no positions, so that done still reaches total.
      if (!env.send(Address{address, std::move(positions), i + 1, list.size()})) return;
      // At 200 ms per address, a list of 800 takes at least 160 seconds.
      env.sleep(200ms);
    }
    if (!env.send(PassDone{found.size()})) return;
    // Replaced only at the end of a full pass. If nothing was found, the next pass uses the
    // database's ranking alone.
    had_positions = std::move(found);
  }
}

IndexEnv network_env(hl_common::Network network, std::function<bool(IndexMsg)> send,
                     std::function<bool()> receiver_alive) {
  IndexEnv env;
  env.top_addrs = [](std::size_t limit) -> std::expected<std::vector<std::string>, std::string> {
    // A handle of its own for each pass list, dropped at once: the scan never holds the file.
    // The ranking reads every recorded trade once, in table order, so a small page cache costs
    // it little, and SQLite's default one would fill with pages read once every couple of
    // minutes.
    depth_store::OpenOptions options;
    options.cache_kib = kScanCacheKib;
    auto db = depth_store::DepthDb::open_at(depth_store::default_path(), options);
    if (!db) return std::unexpected(std::move(db.error()));
    return db->top_addrs_by_trade_count(limit);
  };
  env.targets_official = [network]() -> std::expected<bool, std::string> {
    auto r = hl_common::info::info_targets_official(network);
    if (!r) return std::unexpected(r.error().display());
    return *r;
  };
  env.used_weight = [] { return hl_common::rate_meter::used_last_minute(); };
  env.account_state = [network](const std::string& address) -> std::optional<account_data::DexState> {
    auto r = hl_clearinghouse_state::clearinghouse_state_with_optional_dex(network, address, std::nullopt).get();
    if (!r) return std::nullopt;  // a failed request: no positions, nothing reported
    return std::move(*r);
  };
  env.send = std::move(send);
  env.receiver_alive = std::move(receiver_alive);
  env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return env;
}

channel::Receiver<IndexMsg> stream_index(hl_common::Network network) {
  auto [tx, rx] = channel::unbounded<IndexMsg>();
  // Shared because the send, liveness and sleep callbacks all need the same channel end, and
  // std::function requires callables that can be copied.
  auto sender = std::make_shared<channel::Sender<IndexMsg>>(std::move(tx));
  IndexEnv env = network_env(
      network, [sender](IndexMsg m) { return sender->send(std::move(m)); }, [sender] { return !sender->is_closed(); });
  // Waits in slices, so a scan whose receiver went ends within one slice, not after 30 s.
  env.sleep = [sender](std::chrono::milliseconds d) {
    // The floor of 1 ms keeps the loop below moving: with a slice of zero, d would never shrink.
    const auto slice = std::max(feed_runtime::feed_timing().receiver_check, std::chrono::milliseconds{1});
    while (d.count() > 0 && !sender->is_closed()) {
      const auto step = std::min(d, slice);
      std::this_thread::sleep_for(step);
      d -= step;
    }
  };
  try {
    std::thread([env = std::move(env)] {
      pthread_setname_np(pthread_self(), "pos-index");
      run_index(env);
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the sender goes with `env` and the receiver sees the channel closed.
  }
  // The move is needed because a structured binding is not moved implicitly on return.
  return std::move(rx);
}

}  // namespace quillmarch::position_index
