#pragma once
// The four built-in exchange tool modules: the order book, the information requests, short
// looks at the WebSocket interface and the exchange actions (offline builders and signed
// submission). Each module lists its tools and answers every call of them with a tool result.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <hl_common/call.hpp>
#include <hl_common/network.hpp>
#include <hl_l2book/l2_book.hpp>
#include <json_io/read.hpp>
#include <json_io/value.hpp>
#include <mcp/cancel.hpp>
#include <vorn_mcp/admission.hpp>
#include <vorn_mcp/catalog.hpp>
#include <vorn_mcp/policy.hpp>
#include <vorn_mcp/provider.hpp>

namespace vorn_mcp::modules {

using Duration = std::chrono::steady_clock::duration;

// ---- information -------------------------------------------------------------------------------

namespace info {

class InfoSource {
 public:
  virtual ~InfoSource() = default;
  virtual common::UpstreamHandle fetch(json_io::JsonValue body, hl_common::Network network,
                                       common::UpstreamDone done) const = 0;
};

// Posts the body to the network's information endpoint; requests to the official endpoint
// are metered (the type's weight before, the extra weight of a list reply after).
class LiveInfoSource : public InfoSource {
 public:
  common::UpstreamHandle fetch(json_io::JsonValue body, hl_common::Network network,
                               common::UpstreamDone done) const override;
};

struct InfoModule {
  std::shared_ptr<const InfoSource> source;
  std::shared_ptr<common::ConcurrencyLimiter> limiter;
  std::shared_ptr<policy::WeightGate> gate;
  Duration request_timeout{};

  static provider::McpTool tool_for(const catalog::InfoSpec& entry);
  // One tool per catalog entry in table order, the order-book entry left to its own module.
  static std::vector<provider::McpTool> tools();

  // `done` runs exactly once, on any thread.
  void call(std::string_view name, std::optional<json_io::JsonValue> arguments, mcp::CancellationToken token,
            provider::ToolDone done) const;
};

}  // namespace info

// ---- order book --------------------------------------------------------------------------------

namespace l2book {

enum class NetworkName : std::uint8_t { Mainnet, Testnet };
bool read_json(json_io::Reader& r, NetworkName& v);
std::string_view network_text(NetworkName n) noexcept;
hl_common::Network to_network(NetworkName n) noexcept;

// Aggregation precision, 2 to 5 significant figures.
struct SignificantFigures {
  std::uint8_t value = 5;
};
bool read_json(json_io::Reader& r, SignificantFigures& v);

// Aggregation mantissa, 1, 2 or 5.
struct Mantissa {
  std::uint8_t value = 1;
};
bool read_json(json_io::Reader& r, Mantissa& v);

struct L2BookRequest {
  hl_common::Network network = hl_common::Network::Mainnet;
  std::string coin;
  std::optional<std::uint8_t> n_sig_figs;
  std::optional<std::uint8_t> mantissa;
};

using L2BookResult = std::expected<hl_l2book::L2Book, hl_common::error::Error>;
using L2BookDone = std::function<void(L2BookResult)>;

class L2BookSource {
 public:
  virtual ~L2BookSource() = default;
  // `done` runs at most once; dropping or cancelling the handle abandons the request.
  virtual common::UpstreamHandle fetch(L2BookRequest request, L2BookDone done) const = 0;
};

// The exchange client's "l2Book" request.
class LiveL2BookSource : public L2BookSource {
 public:
  common::UpstreamHandle fetch(L2BookRequest request, L2BookDone done) const override;
};

struct GetL2BookInput {
  NetworkName network = NetworkName::Mainnet;
  std::string coin;
  std::optional<SignificantFigures> n_sig_figs;
  std::optional<Mantissa> mantissa;
  std::uint8_t max_levels_per_side = 20;

  // The message of the first rule that fails.
  std::optional<std::string> validate() const;
};
JSON_IO_RECORD(GetL2BookInput);

struct BookLevel {
  std::string price;
  std::string size;
  std::uint32_t order_count = 0;
};

struct L2BookData {
  std::uint8_t schema_version = 1;
  std::string network;
  std::string coin;
  std::uint64_t exchange_time_ms = 0;
  std::vector<BookLevel> bids;
  std::vector<BookLevel> asks;
  bool bids_truncated = false;
  bool asks_truncated = false;
};

// The reply cut to the asked number of levels per side, its texts moved unchanged; a reply
// for another coin or without exactly two sides is an "UPSTREAM_SCHEMA" failure.
[[nodiscard]] std::expected<L2BookData, common::ToolFailure> normalize_book(const GetL2BookInput& input,
                                                                            hl_l2book::L2Book reply);

// The exchange client's error in this tool's words (the label is always "l2Book").
common::ToolFailure map_upstream_error(const hl_common::error::Error& error);

// {"ok":true,"data":…} and {"ok":false,"error":…}: the member that does not apply is left
// out, and "retry_after_ms" appears only when the failure has a delay.
mcp::CallToolResult success_result(const L2BookData& data);
mcp::CallToolResult failure_result(const common::ToolFailure& failure);

struct L2BookModule {
  std::shared_ptr<const L2BookSource> source;
  std::shared_ptr<common::ConcurrencyLimiter> limiter;
  std::shared_ptr<policy::WeightGate> gate;
  Duration request_timeout{};

  // Stops the process on a zero time-out: the settings are constants of the application.
  static L2BookModule with_shared_policy(std::shared_ptr<const L2BookSource> source,
                                         std::shared_ptr<common::ConcurrencyLimiter> limiter,
                                         std::shared_ptr<policy::WeightGate> gate, Duration request_timeout);
  static provider::McpTool tool();
  void call(std::optional<json_io::JsonValue> arguments, mcp::CancellationToken token, provider::ToolDone done) const;
};

}  // namespace l2book

// ---- WebSocket -----------------------------------------------------------------------------------

namespace websocket {

// One request handed to the WebSocket source.
struct WsRequest {
  enum class Kind { Subscription, PostInfo, PostAction, Ping };
  Kind kind = Kind::Ping;
  json_io::JsonValue payload;  // the subscribe message, the info body or the signed envelope
  std::string channel;         // a subscription's data channel
  std::uint64_t max_messages = 1;
  std::uint64_t timeout_ms = 3000;  // a subscription's sampling window
  // The longest a ping may keep its socket once nobody waits for it (the module's request
  // time-out); samples and posts close theirs as soon as they are dropped.
  std::chrono::milliseconds bound{12'000};
  std::string operation() const;
};

class WebSocketSource {
 public:
  virtual ~WebSocketSource() = default;
  virtual common::UpstreamHandle execute(WsRequest request, hl_common::Network network,
                                         common::UpstreamDone done) const = 0;
};

// Opens one socket per request and closes it before answering. A sample answers
// {"messages":[…],"message_count":n,"timed_out":bool}; a ping the exchange's "pong" message;
// a post the payload of the exchange's reply.
class LiveWebSocketSource : public WebSocketSource {
 public:
  common::UpstreamHandle execute(WsRequest request, hl_common::Network network,
                                 common::UpstreamDone done) const override;
};

// A "fastAssetCtxs" data value with its compressed string form decoded; any other value
// unchanged.
[[nodiscard]] std::expected<json_io::JsonValue, hl_common::error::Error> decode_fast_asset_contexts(
    json_io::JsonValue value);

struct WebSocketModule {
  std::shared_ptr<const WebSocketSource> source;
  std::shared_ptr<common::ConcurrencyLimiter> limiter;
  Duration request_timeout{};
  bool allow_signed_submission = false;

  static provider::McpTool subscription_tool(const catalog::WsSubscriptionSpec& entry);
  static provider::McpTool ping_tool();
  static provider::McpTool post_info_tool();
  provider::McpTool post_action_tool() const;
  std::vector<provider::McpTool> tools() const;

  void call(std::string_view name, std::optional<json_io::JsonValue> arguments, mcp::CancellationToken token,
            provider::ToolDone done) const;
  // Deadline, permit and cancellation; no request weight.
  void execute(WsRequest request, hl_common::Network network, std::string_view network_name,
               mcp::CancellationToken token, provider::ToolDone done) const;
};

[[nodiscard]] std::expected<std::uint64_t, std::string> take_bounded_u64(json_io::JsonValue& arguments,
                                                                         std::string_view name,
                                                                         std::uint64_t default_value, std::uint64_t min,
                                                                         std::uint64_t max);
[[nodiscard]] std::expected<void, std::string> validate_l2_precision(std::string_view type,
                                                                     const json_io::JsonValue& validated);

// ---- signed envelopes ----

// Removes "signed_envelope" from the remaining arguments (nothing else may be left) and
// returns it once it has exactly the shape of a signed exchange request and holds no key
// that names private key material.
[[nodiscard]] std::expected<json_io::JsonValue, std::string> take_signed_envelope(json_io::JsonValue& arguments);
// The path of the first key, depth first in document order, whose letters and digits spell
// private key material ("privatekey" or "secretkey" inside it, or exactly "seed",
// "mnemonic", "seedphrase", "recoveryphrase"); `path` names `value`.
std::optional<std::string> find_sensitive_key(const json_io::JsonValue& value, std::string_view path);
bool is_sensitive_key(std::string_view key) noexcept;
// "0x" and exactly 40 (64) hexadecimal digits of either case; the prefix is lower case.
bool is_evm_address(std::string_view s) noexcept;
bool is_fixed_signature_scalar(std::string_view s) noexcept;

}  // namespace websocket

// ---- exchange --------------------------------------------------------------------------------------

namespace exchange {

class ExchangeSource {
 public:
  virtual ~ExchangeSource() = default;
  virtual common::UpstreamHandle submit(json_io::JsonValue envelope, hl_common::Network network,
                                        common::UpstreamDone done) const = 0;
};

// Records the envelope's weight in the process-wide meter, then posts it to the network's
// "/exchange" URL.
class LiveExchangeSource : public ExchangeSource {
 public:
  common::UpstreamHandle submit(json_io::JsonValue envelope, hl_common::Network network,
                                common::UpstreamDone done) const override;
};

struct ExchangeModule {
  std::shared_ptr<const ExchangeSource> source;
  std::shared_ptr<common::ConcurrencyLimiter> limiter;
  std::shared_ptr<policy::WeightGate> gate;
  Duration request_timeout{};
  bool allow_signed_submission = false;

  static provider::McpTool action_tool(const catalog::ActionSpec& entry);
  provider::McpTool submit_tool() const;
  std::vector<provider::McpTool> tools() const;

  void call(std::string_view name, std::optional<json_io::JsonValue> arguments, mcp::CancellationToken token,
            provider::ToolDone done) const;
};

// The unsigned action object of one builder call, or the refusal message.
[[nodiscard]] std::expected<json_io::JsonValue, std::string> build_action(const catalog::ActionSpec& entry,
                                                                          json_io::JsonValue arguments);
// 1 + floor(L / 40), L the longest array among the action's own members.
std::uint32_t exchange_weight(const json_io::JsonValue& envelope);

}  // namespace exchange

}  // namespace vorn_mcp::modules
