#pragma once
// The four built-in exchange tool modules as far as the gateway core needs them: their tool
// descriptions, their source interfaces (with live sources over the exchange client), the
// order-book input, the WebSocket argument helpers and the offline action builder.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <hl_common/call.hpp>
#include <hl_common/network.hpp>
#include <json_io/read.hpp>
#include <json_io/value.hpp>
#include <mcp/cancel.hpp>
#include <vorn_mcp/admission.hpp>
#include <vorn_mcp/catalog.hpp>
#include <vorn_mcp/policy.hpp>
#include <vorn_mcp/provider.hpp>

namespace vorn_mcp::modules {

using Duration = std::chrono::steady_clock::duration;

// The annotations of a built-in tool, from its server policy (none when it has none).
std::optional<provider::ToolAnnotations> builtin_annotations(std::string_view tool_name, std::string_view title);

namespace info {

class InfoSource {
 public:
  virtual ~InfoSource() = default;
  virtual common::UpstreamHandle fetch(json_io::JsonValue body, hl_common::Network network,
                                       common::UpstreamDone done) const = 0;
};

// Posts the body to the network's information endpoint (`info_post`).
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
};

}  // namespace info

namespace l2book {

struct L2BookRequest {
  std::string coin;
  std::optional<std::uint32_t> n_sig_figs;
  std::optional<std::uint32_t> mantissa;
  hl_common::Network network = hl_common::Network::Mainnet;
};

class L2BookSource {
 public:
  virtual ~L2BookSource() = default;
  virtual common::UpstreamHandle fetch(L2BookRequest request, common::UpstreamDone done) const = 0;
};

class LiveL2BookSource : public L2BookSource {
 public:
  common::UpstreamHandle fetch(L2BookRequest request, common::UpstreamDone done) const override;
};

struct GetL2BookInput {
  std::string coin;
  std::optional<std::string> network;
  std::optional<std::uint32_t> n_sig_figs;
  std::optional<std::uint32_t> mantissa;
  std::uint32_t max_levels_per_side = 20;

  std::optional<std::string> validate() const;
};
JSON_IO_RECORD(GetL2BookInput);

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
};

// The tool's data from the fetched book, or an "UPSTREAM_SCHEMA" failure.
std::expected<json_io::JsonValue, common::ToolFailure> normalize_book(const GetL2BookInput& input,
                                                                      std::string_view network_name,
                                                                      const json_io::JsonValue& book);

}  // namespace l2book

namespace websocket {

struct WsRequest {
  enum class Kind { Subscription, PostInfo, PostAction, Ping };
  Kind kind = Kind::Ping;
  json_io::JsonValue payload;  // the subscribe request, the info body or the signed envelope
  std::string channel;         // a subscription's data channel
  std::uint64_t max_messages = 1;
  std::uint64_t timeout_ms = 3000;
  std::string operation() const;
};

class WebSocketSource {
 public:
  virtual ~WebSocketSource() = default;
  virtual common::UpstreamHandle execute(WsRequest request, hl_common::Network network,
                                         common::UpstreamDone done) const = 0;
};

// Stands in until WebSocket sampling is built: every request fails as unreachable.
class UnavailableWebSocketSource : public WebSocketSource {
 public:
  common::UpstreamHandle execute(WsRequest request, hl_common::Network network,
                                 common::UpstreamDone done) const override;
};

struct WebSocketModule {
  std::shared_ptr<const WebSocketSource> source;
  std::shared_ptr<common::ConcurrencyLimiter> limiter;
  Duration request_timeout{};
  bool allow_signed_submission = false;

  static provider::McpTool subscription_tool(const catalog::WsSubscriptionSpec& entry);
  static provider::McpTool ping_tool();
  static provider::McpTool post_info_tool();
  static provider::McpTool post_action_tool();
  std::vector<provider::McpTool> tools() const;

  // Deadline, permit and cancellation; no request weight.
  void execute(WsRequest request, hl_common::Network network, std::string_view network_name,
               mcp::CancellationToken token, provider::ToolDone done) const;
};

std::expected<std::uint64_t, std::string> take_bounded_u64(json_io::JsonValue& arguments, std::string_view name,
                                                           std::uint64_t default_value, std::uint64_t min,
                                                           std::uint64_t max);
std::expected<void, std::string> validate_l2_precision(std::string_view type, const json_io::JsonValue& validated);

}  // namespace websocket

namespace exchange {

class ExchangeSource {
 public:
  virtual ~ExchangeSource() = default;
  virtual common::UpstreamHandle submit(json_io::JsonValue envelope, hl_common::Network network,
                                        common::UpstreamDone done) const = 0;
};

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
};

// The unsigned action object of one builder call, or the refusal message.
std::expected<json_io::JsonValue, std::string> build_action(const catalog::ActionSpec& entry,
                                                            json_io::JsonValue arguments);
std::uint32_t exchange_weight(const json_io::JsonValue& envelope);
// Removes "signed_envelope" from the arguments and returns it once checked.
std::expected<json_io::JsonValue, std::string> take_signed_envelope(json_io::JsonValue& arguments);

}  // namespace exchange

}  // namespace vorn_mcp::modules
