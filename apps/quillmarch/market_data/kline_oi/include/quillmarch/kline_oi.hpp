#pragma once
// Open interest per minute: the last value accepted in each minute, quiet minutes filled with
// the last known value while the feed is connected.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <hl_common/network.hpp>
#include <quillmarch/coverage.hpp>

namespace json_io {
class JsonValue;
}

namespace quillmarch::kline_oi {

struct OiStore {
  std::optional<double> last_value;
  std::map<std::int64_t, double> buckets;  // minute key -> open interest
  bool dirty = false;

  // Ignores values that are not finite or are negative.
  void ingest(std::int64_t t_ms, double open_interest);
  // Puts the last known value into t's minute when that minute has none yet.
  void heartbeat(std::int64_t t_ms);
};

struct OiSnapshot {
  std::map<std::int64_t, double> buckets;
  std::string to_csv() const;
};

// Messages of the asset-context feed; each travels with its coin.
struct OiCtx {
  std::optional<double> open_interest;
  std::optional<double> funding;
};
struct OiConnected {};
struct OiDisconnected {};
using OiEvent = std::variant<OiCtx, OiConnected, OiDisconnected>;

// One "activeAssetCtx" data value: "openInterest" (a finite, non-negative number text) and
// "funding" (a finite number text); none when neither counts. A value that is not the record
// ("coin" text, "ctx" any value) gives none with the reader's message in `error`.
std::optional<OiCtx> decode_ctx(const json_io::JsonValue& data, std::string& error);

// The feed loop behind stream_ctx: subscribe, send Connected, hand on every usable context,
// send Disconnected when the subscription fails or ends, wait 5 s, again, until `send`
// reports the receiver gone. It reads the subscription blocking, so it runs off the I/O
// runtime threads.
void run_ctx_feed(hl_common::Network network, const std::string& coin, const std::function<bool(OiEvent)>& send,
                  const std::function<void(std::chrono::milliseconds)>& sleep);

std::filesystem::path oi_path(std::string_view coin);
OiStore load(std::string_view coin);
// Saves a dirty store (clearing its mark) in the background; does nothing otherwise.
void save(std::string_view coin, OiStore& store);

// The process-wide save counters of open-interest files.
coverage::SaveSeq& save_seq();

}  // namespace quillmarch::kline_oi
