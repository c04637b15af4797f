/*
 * Defines the values exchanged when a client controls the workspaces: argument records read from
 * JSON, a UiCommand that holds one request, and the snapshots, diffs and results written back as
 * JSON. Reading settles only the shape and type of a value. Ranges and combinations of fields are
 * judged by validate(), so a command has to be validated after it is filled in and before it is
 * acted on. The types are plain data without locks, and the enums rely on name tables kept in the
 * same order as their enumerators.
 */
#pragma once
// Plain values through which MCP clients look at and change the desktop workspaces, with
// their checks (each returns nothing or one message) and their JSON forms (every key always
// written, an absent value as null).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <json_io/read.hpp>
#include <json_io/value.hpp>
#include <json_io/write.hpp>

namespace vorn_mcp::ui_control {

// Each enumerator's number is its index in the matching name table: Kline is 2, and entry 2 of the
// table is "kline". Writing looks the name up by that index and reading casts the index back, so a
// new kind must go in at the same position in both lists.
enum class UiPanelKind : std::uint8_t {
  Watchlist,
  Orderbook,
  Kline,
  Trades,
  Account,
  MarketTable,
  Quote,
  OrderbookLive,
  SmartMoneyKline,
  SmartMoneyHyperdash,
  SmartMoneyDiscovery,
  SmartMoneySignals,
  SmartMoneyOverview,
  SmartMoneyPositions,
};
// Presets follow the same index rule as panel kinds, and so do the runtime phases below.
enum class UiLayoutPreset : std::uint8_t { SmartMoneyResearch, SmartMoneyMonitor, MarketOverview, ChartFocus, Blank };
enum class UiRuntimePhase : std::uint8_t { Idle, Loading, Ready, Error };

std::string_view to_string(UiPanelKind v) noexcept;
std::string_view to_string(UiLayoutPreset v) noexcept;
std::string_view to_string(UiRuntimePhase v) noexcept;

using LinkGroup = std::uint8_t;
// The refusal message of validate_interval lists these in this order. Matching is case-sensitive,
// so "1m" and "1M" are two different intervals.
inline constexpr std::array<std::string_view, 14> kCandleIntervals = {"1m", "3m", "5m",  "15m", "30m", "1h", "2h",
                                                                      "4h", "8h", "12h", "1d",  "3d",  "1w", "1M"};

using Check = std::optional<std::string>;  // none, or the refusal message

// A default-constructed placement does not pass its own check, because a width and height of 0 lie
// below the minimum of 80.
struct UiPanelPlacement {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  LinkGroup group = 0;
  Check validate() const;
};

struct UiLayoutPanel {
  UiPanelKind panel = UiPanelKind::Watchlist;
  UiPanelPlacement placement;
};

struct UiClientIdentity {
  std::string principal_id;
  std::string client_name;
  Check validate() const;
};

struct UiWorkspaceOwner {
  std::optional<UiClientIdentity> principal;  // none: the user's own workspace
};

struct UiMarketSelection {
  LinkGroup group = 0;
  std::string coin;
  std::string display_coin;
};

struct UiWalletSelection {
  LinkGroup group = 0;
  std::string address;
  std::string note;
};

struct UiPanelRuntimeState {
  UiRuntimePhase phase = UiRuntimePhase::Idle;
  std::string status;
  std::optional<std::string> coin;
  std::optional<std::string> interval;
  std::optional<std::string> address;
  std::optional<std::uint64_t> item_count;
};

struct UiPanelSnapshot {
  std::uint64_t panel_id = 0;
  UiPanelKind kind = UiPanelKind::Watchlist;
  float x = 0, y = 0, width = 0, height = 0;
  LinkGroup group = 0;
  std::uint64_t z_index = 0;
  UiPanelRuntimeState runtime;
};

struct UiWorkspaceSnapshot {
  std::uint64_t workspace_id = 0;
  std::uint64_t revision = 0;
  UiWorkspaceOwner owner;
  std::string title;
  std::vector<UiPanelSnapshot> panels;
  std::vector<UiMarketSelection> selected_markets;
  std::vector<UiWalletSelection> selected_wallets;
};

// The active workspace appears both as an id and as a full snapshot. The two are independent
// optionals and nothing here ties them to each other or to the list, so whoever fills the state
// must keep them in step.
struct UiControlState {
  std::uint32_t protocol_version = 0;
  std::string app;
  std::uint32_t pid = 0;
  std::string instance_id;
  std::uint64_t heartbeat_at_ms = 0;
  std::optional<std::uint64_t> active_workspace_id;
  std::optional<UiWorkspaceSnapshot> active_workspace;
  std::vector<UiWorkspaceSnapshot> workspaces;
};

struct UiPanelChange {
  std::uint64_t panel_id = 0;
  UiPanelSnapshot before;
  UiPanelSnapshot after;
};

// Panels are split into added, removed and changed, with a changed one carrying its full snapshot
// from both sides. Markets and wallets are instead given as whole lists from before and after,
// which the receiver compares.
struct UiWorkspaceDiff {
  std::uint64_t workspace_id = 0;
  std::uint64_t before_revision = 0;
  std::uint64_t after_revision = 0;
  std::vector<UiPanelSnapshot> added_panels;
  std::vector<UiPanelSnapshot> removed_panels;
  std::vector<UiPanelChange> changed_panels;
  std::vector<UiMarketSelection> markets_before;
  std::vector<UiMarketSelection> markets_after;
  std::vector<UiWalletSelection> wallets_before;
  std::vector<UiWalletSelection> wallets_after;
};

struct UiCommandError {
  std::string code;
  std::string message;
};

// The flag, the error and the optional payloads are separate members that the writer copies out as
// they are, so the code that fills in a result must make them agree.
struct UiCommandResult {
  std::string command_id;
  std::uint64_t completed_at_ms = 0;
  bool ok = false;
  std::optional<UiCommandError> error;
  json_io::JsonValue details;
  std::optional<UiWorkspaceSnapshot> workspace;
  std::optional<UiWorkspaceDiff> diff;
};

// ---- commands ------------------------------------------------------------------------------

struct EnsureWorkspace {
  std::optional<std::string> title;
};
struct OpenPanel {
  UiPanelKind panel = UiPanelKind::Watchlist;
  // 99 is the workspace-local group. A placement starts with group 0, so anyone adding one to a
  // default OpenPanel must also copy the group across, or the check refuses the mismatch.
  LinkGroup group = 99;
  std::optional<UiPanelPlacement> placement;
};
// Exactly one of the kind and the id must be set, and the flag for all may accompany only a kind.
struct ClosePanel {
  std::optional<UiPanelKind> panel;
  std::optional<std::uint64_t> panel_id;
  bool all = false;
};
// At least one change has to be requested: a group, bringing the panel to the front, or both.
struct UpdatePanel {
  std::uint64_t panel_id = 0;
  std::optional<LinkGroup> group;
  bool bring_to_front = false;
};
struct ApplyLayout {
  std::optional<UiLayoutPreset> preset;
  std::optional<std::vector<UiLayoutPanel>> panels;
};
struct OpenMarket {
  std::string coin;
  std::string interval;
  bool apply_layout = false;
  LinkGroup group = 0;
};
struct OpenWalletChart {
  std::string address;
  std::string note;
  std::string coin;
  std::string interval;
  bool apply_layout = false;
  LinkGroup group = 0;
};
struct SaveLayout {};

// A default-constructed command holds the first alternative, EnsureWorkspace without a title, and
// that passes validation. Reordering the alternatives would change this default.
struct UiCommand {
  std::variant<EnsureWorkspace, OpenPanel, ClosePanel, UpdatePanel, ApplyLayout, OpenMarket, OpenWalletChart,
               SaveLayout>
      value;
  Check validate() const;
};

// ---- checks ----------------------------------------------------------------------------------

Check validate_coin(std::string_view coin);
Check validate_address(std::string_view address);
Check validate_interval(std::string_view interval);
Check validate_link_group(LinkGroup group);
Check validate_identity_field(std::string_view field, std::string_view value, std::size_t max_chars);

// Wall-clock milliseconds since the Unix epoch; 0 before it, saturating on overflow.
std::uint64_t now_ms();

// ---- JSON writing ----------------------------------------------------------------------------

void write_json(json_io::Writer& w, const UiPanelPlacement& v);
void write_json(json_io::Writer& w, const UiLayoutPanel& v);
void write_json(json_io::Writer& w, const UiClientIdentity& v);
void write_json(json_io::Writer& w, const UiWorkspaceOwner& v);
void write_json(json_io::Writer& w, const UiMarketSelection& v);
void write_json(json_io::Writer& w, const UiWalletSelection& v);
void write_json(json_io::Writer& w, const UiPanelRuntimeState& v);
void write_json(json_io::Writer& w, const UiPanelSnapshot& v);
void write_json(json_io::Writer& w, const UiWorkspaceSnapshot& v);
void write_json(json_io::Writer& w, const UiControlState& v);
void write_json(json_io::Writer& w, const UiPanelChange& v);
void write_json(json_io::Writer& w, const UiWorkspaceDiff& v);
void write_json(json_io::Writer& w, const UiCommandError& v);
void write_json(json_io::Writer& w, const UiCommandResult& v);

// The write_json overload is picked by the type of the value, so a type without an overload fails
// to compile. The writer works on the local string, which is returned once the value is complete.
template <class T>
std::string to_json(const T& v) {
  std::string out;
  json_io::Writer w(out);
  write_json(w, v);
  return out;
}

// ---- reading -----------------------------------------------------------------------------------

JSON_IO_RECORD(UiPanelKind);
JSON_IO_RECORD(UiLayoutPreset);
JSON_IO_RECORD(UiPanelPlacement);
JSON_IO_RECORD(UiLayoutPanel);

// The workspace a UI tool acts on, accepted beside every strict argument record.
struct WorkspaceTargetInput {
  // Both are optional, so a call may name no workspace and state no revision. In JSON they sit at
  // the top level of the arguments, not inside a nested object.
  std::optional<std::uint64_t> workspace_id;
  std::optional<std::uint64_t> expected_revision;
};

// Strict argument records: unknown, repeated and missing keys are refused.
struct OpenPanelInput {
  UiPanelKind panel = UiPanelKind::Watchlist;
  // Each of the four may be missing on its own, so reading accepts an x without a width. They are
  // doubles here, whereas a UiPanelPlacement stores floats and needs all of its values.
  std::optional<double> x, y, width, height;
  LinkGroup group = 99;
  WorkspaceTargetInput target;
};
struct ClosePanelInput {
  std::optional<UiPanelKind> panel;
  std::optional<std::uint64_t> panel_id;
  bool all = false;
  WorkspaceTargetInput target;
};
struct ApplyLayoutInput {
  std::optional<UiLayoutPreset> preset;
  std::optional<std::vector<UiLayoutPanel>> panels;
  WorkspaceTargetInput target;
};
struct WaitInput {
  std::optional<std::uint64_t> min_revision;
  std::optional<std::uint64_t> panel_id;
  std::optional<UiPanelKind> panel;
  std::optional<bool> panel_ready;
  std::optional<std::string> coin;
  std::optional<std::string> address;
  // Used when the key is absent. Reading puts no upper limit of its own on a supplied value.
  std::uint64_t timeout_ms = 5000;
  WorkspaceTargetInput target;
};
// Records that ignore unknown keys.
struct OrderBookLevelInput {
  std::string px;
  std::string sz;
  std::uint64_t n = 0;
};
struct CandleRequestInput {
  std::string coin;
  // These defaults stand when the keys are absent. Reading takes any string as the interval; only
  // validate_interval compares it with the list.
  std::string interval = "15m";
  std::uint64_t limit = 200;
};

JSON_IO_RECORD(OpenPanelInput);
JSON_IO_RECORD(ClosePanelInput);
JSON_IO_RECORD(ApplyLayoutInput);
JSON_IO_RECORD(WaitInput);
JSON_IO_RECORD(OrderBookLevelInput);
JSON_IO_RECORD(CandleRequestInput);

}  // namespace vorn_mcp::ui_control
