#pragma once
// Open interest per minute: the last value accepted in each minute, quiet minutes filled with
// the last known value while the feed is connected.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <channel/channel.hpp>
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

// Each feed message travels with the coin given to stream_ctx.
using OiMsg = std::pair<std::string, OiEvent>;

// Starts the coin's "activeAssetCtx" feed on the shared runtime and returns its receiver at
// once: Connected when a subscription opens, every usable context, Disconnected when it fails
// or ends, a new subscription 5 s later. The feed ends shortly after the receiver is dropped.
channel::Receiver<OiMsg> stream_ctx(hl_common::Network network, std::string coin);

std::filesystem::path oi_path(std::string_view coin);
OiStore load(std::string_view coin);
// Saves a dirty store (clearing its mark) in the background; does nothing otherwise.
void save(std::string_view coin, OiStore& store);

// The process-wide save counters of open-interest files.
coverage::SaveSeq& save_seq();

}  // namespace quillmarch::kline_oi
