#pragma once
// The private-workspace UI tools: an MCP client inspects and arranges a workspace tab that
// belongs to it alone. This header holds the records the tools return, the argument records
// and the commands built from them, the host interface the desktop program implements, and
// the tool provider itself. Nothing here touches a workspace: every answer comes from the host.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <json_io/read.hpp>
#include <json_io/value.hpp>
#include <mcp/cancel.hpp>
#include <vorn_mcp/common.hpp>
#include <vorn_mcp/provider.hpp>

namespace json_io {
class Writer;
}  // namespace json_io

namespace vorn_mcp::modules::quillmarch_ui {

// ---- errors -------------------------------------------------------------------------------------

enum class QuillmarchUiProviderErrorKind : std::uint8_t {
  InvalidArgument,
  WorkspaceUnavailable,
  WorkspaceAccessDenied,
  RevisionConflict,
  PanelNotFound,
  Unavailable,
  Timeout,
  Cancelled,
  Internal,
};

std::string_view error_code(QuillmarchUiProviderErrorKind kind) noexcept;

struct QuillmarchUiProviderError {
  std::string message;
  bool retryable = false;
  QuillmarchUiProviderErrorKind kind = QuillmarchUiProviderErrorKind::Internal;

  [[nodiscard]] static QuillmarchUiProviderError invalid_argument(std::string message);
  [[nodiscard]] static QuillmarchUiProviderError internal();   // "internal Quillmarch UI service error"
  [[nodiscard]] static QuillmarchUiProviderError cancelled();  // "UI request was cancelled", retryable
  friend bool operator==(const QuillmarchUiProviderError&, const QuillmarchUiProviderError&) = default;
};

// Code of the kind, message and flag unchanged, never a retry-after time.
common::ToolFailure to_tool_failure(QuillmarchUiProviderError error);

// ---- enumerations -------------------------------------------------------------------------------

enum class QuillmarchPanelKind : std::uint8_t {
  Watchlist,
  Kline,
  Positions,
  Trades,
  Account,
  MarketTable,
  Quote,
  OrderbookLive,
  Trade,
  AuditLog,
  Fills,
  Footprint,
  Alerts,
  DomHeatmap,
  Liquidations,
  Renko,
  NonTime,
  PositionWatch,
  Terminal,
  Script,
  AiCopilot,
  Markdown,
  DomLadder,
  FundingRadar,
  SmartMoneyKline,
  SmartMoneyHyperdash,
  SmartMoneyDiscovery,
  SmartMoneySignals,
  SmartMoneyOverview,
  SmartMoneyPositions,
  News,
};
inline constexpr std::size_t panel_kind_count = 31;

enum class QuillmarchLayoutPreset : std::uint8_t {
  MarketOverview,
  PositionsOverview,
  ChartFocus,
  OrderFlow,
  SmartMoneyResearch,
  SmartMoneyMonitor,
  Blank,
};

enum class QuillmarchUiRuntimePhase : std::uint8_t { Idle, Loading, Ready, Error };

std::string_view to_json_text(QuillmarchPanelKind v) noexcept;
std::string_view to_json_text(QuillmarchLayoutPreset v) noexcept;
std::string_view to_json_text(QuillmarchUiRuntimePhase v) noexcept;
std::optional<QuillmarchPanelKind> panel_kind_from_text(std::string_view text) noexcept;
std::optional<QuillmarchLayoutPreset> layout_preset_from_text(std::string_view text) noexcept;
// The kind a panel opened with `kind` is shown as: the market table for the watchlist, the
// consolidated Smart Money positions panel for the three legacy names, itself otherwise.
QuillmarchPanelKind reported_kind(QuillmarchPanelKind kind) noexcept;

bool read_json(json_io::Reader& r, QuillmarchPanelKind& v);
bool read_json(json_io::Reader& r, QuillmarchLayoutPreset& v);

// ---- state records --------------------------------------------------------------------------------

struct QuillmarchUiPanelPlacement {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  std::uint8_t group = 0;
  // The message of the first failed bound, compared as 32-bit floats, bounds inclusive.
  std::optional<std::string> validate() const;
  friend bool operator==(const QuillmarchUiPanelPlacement&, const QuillmarchUiPanelPlacement&) = default;
};

struct QuillmarchUiLayoutPanel {
  QuillmarchPanelKind panel = QuillmarchPanelKind::Kline;
  QuillmarchUiPanelPlacement placement;
  friend bool operator==(const QuillmarchUiLayoutPanel&, const QuillmarchUiLayoutPanel&) = default;
};

bool read_json(json_io::Reader& r, QuillmarchUiPanelPlacement& v);
bool read_json(json_io::Reader& r, QuillmarchUiLayoutPanel& v);
// The forms the reader takes, from the same tables: coordinates as 32-bit floats, the panel
// by its name (a private workspace's saved layout is written this way).
void write_json(json_io::Writer& w, QuillmarchPanelKind v);
void write_json(json_io::Writer& w, const QuillmarchUiPanelPlacement& v);
void write_json(json_io::Writer& w, const QuillmarchUiLayoutPanel& v);

struct QuillmarchUiPanelRuntimeState {
  QuillmarchUiRuntimePhase phase = QuillmarchUiRuntimePhase::Idle;
  std::string status;
  std::optional<std::string> coin;
  std::optional<std::string> interval;
  std::optional<std::string> address;  // left out when empty
  std::optional<std::uint64_t> item_count;
  friend bool operator==(const QuillmarchUiPanelRuntimeState&, const QuillmarchUiPanelRuntimeState&) = default;
};

struct QuillmarchUiPanelSnapshot {
  std::uint64_t panel_id = 0;
  QuillmarchPanelKind kind = QuillmarchPanelKind::Kline;
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  std::uint8_t group = 0;
  std::uint64_t z_index = 0;
  std::optional<QuillmarchUiPanelRuntimeState> runtime;
  friend bool operator==(const QuillmarchUiPanelSnapshot&, const QuillmarchUiPanelSnapshot&) = default;
};

struct QuillmarchUiMarketSelection {
  std::uint8_t group = 0;
  std::string coin;
  std::optional<std::string> interval;
  friend bool operator==(const QuillmarchUiMarketSelection&, const QuillmarchUiMarketSelection&) = default;
};

struct QuillmarchUiWalletSelection {
  std::uint8_t group = 0;
  std::string address;
  std::string note;
  friend bool operator==(const QuillmarchUiWalletSelection&, const QuillmarchUiWalletSelection&) = default;
};

struct QuillmarchUiWorkspaceSnapshot {
  std::uint64_t workspace_id = 0;
  std::uint64_t revision = 0;
  std::string title;
  std::vector<QuillmarchUiPanelSnapshot> panels;  // back to front
  std::vector<QuillmarchUiMarketSelection> selected_markets;
  std::vector<QuillmarchUiWalletSelection> selected_wallets;  // left out when empty
  friend bool operator==(const QuillmarchUiWorkspaceSnapshot&, const QuillmarchUiWorkspaceSnapshot&) = default;
};

struct QuillmarchUiState {
  std::uint8_t schema_version = 1;
  std::optional<QuillmarchUiWorkspaceSnapshot> workspace;
};

struct QuillmarchUiCommandResult {
  std::uint64_t completed_at_ms = 0;
  QuillmarchUiWorkspaceSnapshot workspace;
  std::vector<QuillmarchPanelKind> opened_panels;
  std::vector<std::uint64_t> closed_panel_ids;
  bool layout_saved = false;
  std::optional<bool> account_configured;
};

struct QuillmarchAccountDashboardResult {
  bool account_configured = false;
  std::vector<QuillmarchPanelKind> opened_panels;
};

struct QuillmarchUiWaitResult {
  std::uint64_t matched_at_ms = 0;
  QuillmarchUiWorkspaceSnapshot workspace;
};

// JSON values with the members, order and omissions of each record. Coordinates are widened
// to doubles (0.1f is written 0.10000000149011612, 70 as 70.0).
json_io::JsonValue to_json(const QuillmarchUiState& v);
json_io::JsonValue to_json(const QuillmarchUiWorkspaceSnapshot& v);
json_io::JsonValue to_json(const QuillmarchUiCommandResult& v);
json_io::JsonValue to_json(const QuillmarchAccountDashboardResult& v);
json_io::JsonValue to_json(const QuillmarchUiWaitResult& v);
json_io::JsonValue to_json(const QuillmarchUiLayoutPanel& v);

// The desktop's own compact text of a snapshot, with the members of `to_json` and each
// coordinate in its shortest 32-bit form (0.1f as 0.1). The workspace compares these texts
// (written with revision 0) to decide whether a snapshot changed.
std::string snapshot_text(const QuillmarchUiWorkspaceSnapshot& v);

// A panel list read back from a saved private layout: at most 32 panels, every placement
// within its bounds. The message of the first rule broken; nothing is applied on failure.
std::optional<std::string> check_layout_panels(std::span<const QuillmarchUiLayoutPanel> panels);

// ---- commands ----------------------------------------------------------------------------------------

struct QuillmarchUiLayoutSpec {
  struct Preset {
    QuillmarchLayoutPreset preset;
    friend bool operator==(const Preset&, const Preset&) = default;
  };
  struct Panels {
    std::vector<QuillmarchUiLayoutPanel> panels;
    friend bool operator==(const Panels&, const Panels&) = default;
  };
  std::variant<Preset, Panels> value;
  friend bool operator==(const QuillmarchUiLayoutSpec&, const QuillmarchUiLayoutSpec&) = default;
};

namespace command {
struct EnsureWorkspace {
  std::optional<std::string> title;
  friend bool operator==(const EnsureWorkspace&, const EnsureWorkspace&) = default;
};
struct OpenPanel {
  QuillmarchPanelKind kind = QuillmarchPanelKind::Kline;
  std::optional<QuillmarchUiPanelPlacement> placement;
  std::uint8_t group = 99;
  friend bool operator==(const OpenPanel&, const OpenPanel&) = default;
};
struct ClosePanel {
  std::optional<QuillmarchPanelKind> panel;
  std::optional<std::uint64_t> panel_id;
  bool all = false;
  friend bool operator==(const ClosePanel&, const ClosePanel&) = default;
};
struct UpdatePanel {
  std::uint64_t panel_id = 0;
  std::optional<std::uint8_t> group;
  bool bring_to_front = false;
  friend bool operator==(const UpdatePanel&, const UpdatePanel&) = default;
};
struct ApplyLayout {
  QuillmarchUiLayoutSpec layout;
  friend bool operator==(const ApplyLayout&, const ApplyLayout&) = default;
};
struct OpenMarket {
  std::string coin;
  std::string interval;
  bool apply_layout = true;
  std::uint8_t link_group = 99;
  friend bool operator==(const OpenMarket&, const OpenMarket&) = default;
};
struct OpenWalletChart {
  std::string address;
  std::string note;
  std::string coin;
  std::string interval;
  bool apply_layout = true;
  std::uint8_t link_group = 99;
  friend bool operator==(const OpenWalletChart&, const OpenWalletChart&) = default;
};
struct OpenAccountDashboard {
  bool apply_layout = true;
  friend bool operator==(const OpenAccountDashboard&, const OpenAccountDashboard&) = default;
};
struct SaveLayout {
  friend bool operator==(const SaveLayout&, const SaveLayout&) = default;
};
}  // namespace command

using QuillmarchUiCommand = std::variant<command::EnsureWorkspace, command::OpenPanel, command::ClosePanel,
                                         command::UpdatePanel, command::ApplyLayout, command::OpenMarket,
                                         command::OpenWalletChart, command::OpenAccountDashboard, command::SaveLayout>;

struct CommandRequest {
  std::optional<std::uint64_t> expected_revision;
  QuillmarchUiCommand command;
};

// Reads the tool's arguments (none: an empty object), normalises the texts and checks every
// rule the record's JSON types do not express. Errors are InvalidArgument, not retryable.
[[nodiscard]] std::expected<CommandRequest, QuillmarchUiProviderError> command_from_input(
    std::string_view tool, const json_io::JsonValue* arguments);

std::optional<std::string> validate_coin(std::string_view coin);
std::optional<std::string> validate_address(std::string_view address);
std::optional<std::string> validate_interval(std::string_view interval);
std::optional<std::string> validate_link_group(std::uint8_t group);
inline constexpr std::string_view default_interval() noexcept { return "15m"; }

// ---- waits -------------------------------------------------------------------------------------------

struct WaitInput {
  std::optional<std::uint64_t> min_revision;
  std::optional<std::uint64_t> panel_id;
  std::optional<QuillmarchPanelKind> panel;
  bool panel_ready = false;
  std::optional<std::string> coin;
  std::optional<std::string> address;
  std::uint64_t timeout_ms = 5000;

  std::optional<std::string> validate() const;
  bool matches(const QuillmarchUiWorkspaceSnapshot& snapshot) const;
};

// A numeric "panel" becomes "panel_id"; then the record is read.
[[nodiscard]] std::expected<WaitInput, QuillmarchUiProviderError> parse_wait_input(const json_io::JsonValue* arguments);
// "UI_TIMEOUT", retryable, naming the requested time and the last revision seen (or that no
// private workspace was visible).
common::ToolFailure wait_timeout(std::uint64_t timeout_ms, std::optional<std::uint64_t> last_revision);

// ---- host contract -----------------------------------------------------------------------------------

// Runs once with the host's answer, on any thread.
template <class T>
using UiReply = std::move_only_function<void(std::expected<T, QuillmarchUiProviderError>)>;

// Implemented by the desktop program on its main thread. Each operation answers exactly once
// through its reply; a host that gives up on a cancelled token answers Cancelled.
class QuillmarchUiProvider {
 public:
  virtual ~QuillmarchUiProvider() = default;
  virtual void get_state(std::string principal_id, mcp::CancellationToken token, UiReply<QuillmarchUiState> reply) = 0;
  virtual void execute(std::string principal_id, std::optional<std::uint64_t> expected_revision,
                       QuillmarchUiCommand command, mcp::CancellationToken token,
                       UiReply<QuillmarchUiCommandResult> reply) = 0;
};

// The clocks and the pause of the wait loop; tests replace them.
class WaitClock {
 public:
  using Cancel = std::move_only_function<void()>;
  virtual ~WaitClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual std::uint64_t wall_ms() = 0;
  // Runs `fn` once after `delay` on some thread; the returned function stops it if it has not
  // started.
  virtual Cancel after(std::chrono::milliseconds delay, std::move_only_function<void()> fn) = 0;
};
// The real clocks with one timer thread, made on first use.
std::shared_ptr<WaitClock> system_wait_clock();

inline constexpr std::chrono::milliseconds wait_poll_pause{50};

// ---- schemas -----------------------------------------------------------------------------------------

using Schema = std::shared_ptr<const json_io::JsonValue>;
// Input schema by argument record name ("OpenPanelInput", ..., "WaitInput"); null if unknown.
Schema input_schema(std::string_view record_name);
// The result envelope around a result record ("QuillmarchUiState", ...); null if unknown.
Schema output_schema(std::string_view record_name);

// ---- the tool provider -------------------------------------------------------------------------------

class QuillmarchUiModule final : public provider::ToolProvider {
 public:
  explicit QuillmarchUiModule(std::shared_ptr<QuillmarchUiProvider> host,
                              std::shared_ptr<WaitClock> clock = system_wait_clock());
  ~QuillmarchUiModule() override;

  std::span<const provider::RegisteredTool> tools() const override { return tools_; }
  void call(std::string_view name, std::optional<json_io::JsonValue> arguments, provider::ToolCallContext context,
            provider::ToolDone done) const override;
  // The dispatch after the principal is known.
  void call_as(std::string_view name, const json_io::JsonValue* arguments, std::string principal_id,
               mcp::CancellationToken token, provider::ToolDone done) const;

  struct Shared;

 private:
  std::vector<provider::RegisteredTool> tools_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace vorn_mcp::modules::quillmarch_ui
