#pragma once
// The scan behind the observed-positions panel. Each pass takes the addresses with the most
// recorded trades (addresses that had positions in the previous pass first), asks the exchange
// for each one's account state and reports its open positions; it holds back while the last
// minute's request weight is close to the exchange's limit, so the foreground keeps its share.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <channel/channel.hpp>
#include <hl_common/network.hpp>
#include <quillmarch/account_data.hpp>

namespace quillmarch::position_index {

inline constexpr std::size_t kTopAddrLimit = 800;
// The page cache of each pass's handle on the recording, in KiB.
inline constexpr int kScanCacheKib = 256;
inline constexpr std::uint32_t kRequestWeight = 2;
inline constexpr std::uint32_t kScanWeightCeiling = 900;
inline constexpr std::uint32_t kExchangeWeightLimit = 1200;

struct ObservedPosition {
  std::string address;
  std::string coin;
  double size = 0;  // negative for a short
  double position_value = 0;
  std::optional<double> liquidation_px;
  std::uint32_t leverage = 1;
  bool is_long = false;
  bool isolated = false;
  friend bool operator==(const ObservedPosition&, const ObservedPosition&) = default;
};

struct Scan {
  std::size_t total = 0;
  std::uint32_t pass = 0;
};
struct Address {
  std::string address;
  std::vector<ObservedPosition> positions;
  std::size_t done = 0;
  std::size_t total = 0;
};
struct PassDone {
  std::size_t with_positions = 0;
};
struct Paused {
  std::uint32_t used_weight = 0;
};
using IndexMsg = std::variant<Scan, Address, PassDone, Paused>;

// "0x1234…abcd" for a text longer than 12 bytes; shorter texts unchanged.
std::string short_addr(std::string_view address);

// The positions of one address from its account-state rows.
std::vector<ObservedPosition> observed_positions(std::string_view address,
                                                 const std::vector<account_data::PositionRow>& rows);

// What the scan talks to. The feed fills it with the depth database, the information
// endpoint, the process-wide rate meter and the clock; tests with fakes.
struct IndexEnv {
  // The most frequent counterparties (limit 800), or the database's error.
  std::function<std::expected<std::vector<std::string>, std::string>(std::size_t limit)> top_addrs;
  // Whether information requests go to the official endpoint; the error's display text when
  // the endpoint is invalid.
  std::function<std::expected<bool, std::string>()> targets_official;
  std::function<std::uint32_t()> used_weight;
  // The account state of an address; none when the request failed.
  std::function<std::optional<account_data::DexState>(const std::string& address)> account_state;
  // Hands a message to the receiver; false once the receiver is gone.
  std::function<bool(IndexMsg)> send;
  std::function<bool()> receiver_alive;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// Runs passes until the receiver is gone or the information endpoint is invalid.
void run_index(const IndexEnv& env);

// The real surroundings on `network` (blocking requests: run it off the I/O runtime).
IndexEnv network_env(hl_common::Network network, std::function<bool(IndexMsg)> send,
                     std::function<bool()> receiver_alive);

// Starts the scan on `network` and returns its receiver at once. The scan's requests and
// database reads block, so it runs on a thread of its own ("pos-index"), never on the I/O
// runtime's threads; it ends at its next send or within a short wait once the receiver is
// dropped, or when the information endpoint is invalid.
channel::Receiver<IndexMsg> stream_index(hl_common::Network network);

}  // namespace quillmarch::position_index
