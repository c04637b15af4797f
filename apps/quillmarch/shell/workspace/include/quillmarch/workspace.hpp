#pragma once
// The trading workspace of one tab: a floating canvas with its panels, the panel factory,
// the canvas's events turned into actions, the tab's layout in layout.json, focus, the
// time-frame keys and the bus on which its panels publish values for each other.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <QPointer>
#include <QWidget>

#include <quillmarch/focus_bus.hpp>
#include <quillmarch/layout.hpp>
#include <quillmarch/link_hub.hpp>
#include <quillmarch/panel.hpp>
#include <quillmarch/panels.hpp>
#include <ui_floating/types.hpp>
#include <vorn_mcp/quillmarch_ui.hpp>

namespace ui_floating {
class CanvasWidget;
class Canvas;
}  // namespace ui_floating
namespace vorn_mcp::ui_control {
struct UiPanelRuntimeState;
}  // namespace vorn_mcp::ui_control

namespace quillmarch::workspace {

using focus_bus::FocusBus;
using link_hub::LinkHub;
using ui_floating::PanelId;

// ---- the factory table ----------------------------------------------------------------------

enum class LinkRole : std::uint8_t { None, Member, Sink };

struct KindSpec {
  float sidebar_w = 0, sidebar_h = 0;  // default size of a panel opened from the sidebar
  bool entity = false;                 // listed in panel_entities
  bool refresh = false;                // has a refresh sink
  bool settings = false;               // has a settings sink and a settings button
  LinkRole link = LinkRole::None;
  bool market_selected = false;  // subscribes to the panel's market selections
};
const KindSpec& kind_spec(PanelKind kind);

// ---- seeds ------------------------------------------------------------------------------------

struct SeedPanel {
  std::optional<layout::KlineSettings> settings;
  float x = 0, y = 0, w = 0, h = 0;
  PanelKind kind;
  std::uint8_t group = 0;
};
struct SeedLayout {
  float canvas_w = 0, canvas_h = 0;
  std::vector<SeedPanel> panels;
};
// The default chart settings with the interval replaced and every sub-pane collapsed except,
// with `volume_only`, the "volume" pane.
layout::KlineSettings seed_kline(std::string_view interval, bool volume_only);
SeedLayout seed_layout(std::string_view title);

// ---- places -----------------------------------------------------------------------------------

// The k-th cascade place (k = count mod 8): (70 + 26k, 56 + 26k).
std::pair<float, float> cascade_place(std::uint64_t count);
// A panel dropped from the sidebar at `pointer` (canvas coordinates): centred on the pointer
// horizontally, its title bar under it, never left of or above the canvas.
std::pair<float, float> drop_place(PanelKind kind, float pointer_x, float pointer_y);

// The mime type of a panel kind dragged from the sidebar; the data is the kind's sidebar id.
inline constexpr const char* kSidebarPanelMime = "application/x-quillmarch-sidebar-panel";

class RefreshSink {
 public:
  virtual ~RefreshSink() = default;
  virtual void refresh() = 0;
};
class SettingsSink {
 public:
  virtual ~SettingsSink() = default;
  virtual void toggle_settings() = 0;
};

// ---- MCP private workspaces ------------------------------------------------------------------

namespace mcp_ui = vorn_mcp::modules::quillmarch_ui;

// What a command changed; merged by the request handler into the tool's command result.
struct McpWorkspaceMutation {
  std::vector<mcp_ui::QuillmarchPanelKind> opened_panels;
  std::vector<std::uint64_t> closed_panel_ids;
  bool layout_saved = false;
  std::optional<bool> account_configured;
  friend bool operator==(const McpWorkspaceMutation&, const McpWorkspaceMutation&) = default;
};

// A panel that keeps a runtime report of its own implements this (the charts, the Smart Money
// overview, positions, discovery and signals panels, the HyperDash panel); the MCP snapshot
// reads it without changing the panel. Every other panel is reported idle with "runtime state
// unavailable".
class McpRuntimeSource {
 public:
  virtual ~McpRuntimeSource() = default;
  virtual mcp_ui::QuillmarchUiPanelRuntimeState mcp_ui_runtime_state() const = 0;
};
// A panel model's runtime record, in the MCP control layer's form, as the snapshot takes it (the
// two phase enumerations share their values).
mcp_ui::QuillmarchUiPanelRuntimeState mcp_ui_runtime_state(const vorn_mcp::ui_control::UiPanelRuntimeState& record);

// The scope of a link group as a panel of the canvas `canvas_id` sees it: none for an unlinked
// panel, the canvas's own for group 99, one shared by every workspace for groups 1 to 3.
std::optional<std::uint64_t> link_scope(std::uint64_t canvas_id, std::uint8_t group);

// What the workspace itself publishes on its bus, from a panel's entity id: the panel was
// placed (after its link-hub membership), moved to another link group, or unregistered.
struct PanelJoined {
  PanelKind kind;
  std::uint8_t group = 0;
  QPointer<Panel> panel;
};
struct PanelGroupChanged {
  std::uint8_t group = 0;
};
struct PanelLeft {};

// What the workspace asks of the modules above the shell on its bus (from entity 0); a
// subscriber that knows the matter answers in place, through the record's references:
// - a command the workspace leaves to them (`McpCommandAsked`): the one that runs it sets
//   `result` and fills `out`; a command none takes is refused with `kMcpCommandUnavailable`;
// - the MCP snapshot before its revision is taken (`McpSnapshotTaken`): they add what they keep
//   of the listed groups (`groups`, ascending) to it;
// - the stored panels of the tab before it restores them (`StoredPanelsRestoring`): they drop
//   the entries their kinds refuse.
struct McpCommandAsked {
  const mcp_ui::QuillmarchUiCommand& command;
  const std::optional<MarketSel>& market;
  McpWorkspaceMutation& out;
  std::optional<std::expected<void, std::string>>& result;
};
struct McpSnapshotTaken {
  mcp_ui::QuillmarchUiWorkspaceSnapshot& snapshot;
  const std::set<std::uint8_t>& groups;
};
struct StoredPanelsRestoring {
  std::vector<layout::PanelEntry>& panels;
};
inline constexpr std::string_view kMcpCommandUnavailable = "command is not available in this workspace";

class TradingWorkspace;

// What the program shares with every workspace beyond the link hub.
struct WorkspaceServices {
  // Modules above the shell that serve each workspace (the routing of their panels' values):
  // called with the new workspace before its panels are placed; what it returns lives as long
  // as the workspace and ends before its panels and bus.
  std::function<std::shared_ptr<void>(TradingWorkspace&)> attach;
};

// The workspace kind an MCP panel name stands for (aliases folded).
PanelKind workspace_kind(mcp_ui::QuillmarchPanelKind kind);
// The canonical MCP name of a workspace kind; none for None.
std::optional<mcp_ui::QuillmarchPanelKind> mcp_kind_name(PanelKind kind);
// The panels of a preset, every one in link group 99.
std::vector<mcp_ui::QuillmarchUiLayoutPanel> preset_panels(mcp_ui::QuillmarchLayoutPreset preset);
mcp_ui::QuillmarchUiMarketSelection mcp_market_selection(std::uint8_t group, std::string interval,
                                                         const MarketSel& market);
// The text of a command or saved private layout that names a process-global group.
std::string mcp_group_refusal(std::uint8_t group);
// The text of a market command whose coin resolved to no market.
std::string mcp_market_unavailable(const std::string& coin);
// None for a candle interval the charts take, else the text that lists those they do.
std::optional<std::string> check_mcp_interval(std::string_view interval);
inline constexpr std::string_view kMcpNoMatchingPanel = "no matching panel is open in the private workspace";

class WorkspaceView;

class TradingWorkspace : public std::enable_shared_from_this<TradingWorkspace> {
 public:
  // Builds the workspace with its canvas and, unless it starts empty or belongs to an MCP
  // principal, its restored or seeded panels; registers it in the focus bus. `panel_label`
  // turns panel titles into the labels the canvas shows (empty: titles as they are).
  static std::shared_ptr<TradingWorkspace> create(std::uint64_t id, std::string title, bool start_empty,
                                                  FocusBus focus_bus, std::shared_ptr<LinkHub> link_hub,
                                                  ui_floating::LabelResolver panel_label = {},
                                                  WorkspaceServices services = {});
  ~TradingWorkspace();
  TradingWorkspace(const TradingWorkspace&) = delete;
  TradingWorkspace& operator=(const TradingWorkspace&) = delete;

  // The widget that fills the tab; it owns the workspace (dropping it drops the workspace).
  static WorkspaceView* make_view(std::shared_ptr<TradingWorkspace> ws, QWidget* parent = nullptr);

  std::uint64_t id() const { return id_; }
  const std::string& title() const { return title_; }
  void set_title(std::string title) { title_ = std::move(title); }
  std::uint64_t canvas_id() const { return canvas_id_; }
  ui_floating::CanvasWidget* canvas_widget() const;
  ui_floating::Canvas& canvas() const;
  std::uint64_t cascade_count() const { return cascade_count_; }

  PanelId add_panel(PanelKind kind, std::uint8_t group, std::optional<layout::KlineSettings> settings, float x, float y,
                    float w, float h);
  void unregister_panel(PanelId panel);
  void persist_layout();
  void focus_self();
  // The link group of every panel with an entity id that the canvas holds.
  std::map<std::uint64_t, std::uint8_t> entity_groups() const;
  // The bus on which the panels publish values for each other (and the workspace its
  // PanelJoined, PanelGroupChanged and PanelLeft).
  PanelBus& bus() const { return *bus_; }
  PanelId drop_sidebar_panel(PanelKind kind, float canvas_x, float canvas_y);
  PanelId open_at_cascade(PanelKind kind);
  std::size_t set_kline_interval(const std::string& interval);
  // Part of the every-window redraw: the panel titles through the label resolver, then each
  // panel's own texts.
  void redraw_texts();

  // ---- MCP commands (main thread) ----
  // Executes one command; the market is the one the command's coin resolved to, if any.
  // Canvas events the command raises are handled before it returns.
  [[nodiscard]] std::expected<McpWorkspaceMutation, std::string> apply_mcp_command(mcp_ui::QuillmarchUiCommand command,
                                                                                   std::optional<MarketSel> market);
  // The snapshot the tools read; the revision rises only when its content differs from the
  // last snapshot's.
  mcp_ui::QuillmarchUiWorkspaceSnapshot mcp_snapshot();
  // One panel of `kind` in `group`: the front-most one moved there, or a new one at the
  // next cascade place.
  PanelId ensure_mcp_kind(PanelKind kind, std::uint8_t group);
  // Closes every panel, forgets the MCP market selections, opens the layout's panels; the
  // requested names in layout order.
  std::vector<mcp_ui::QuillmarchPanelKind> replace_mcp_layout(const mcp_ui::QuillmarchUiLayoutSpec& layout);
  // Puts back a saved private layout; a list that breaks any rule is refused whole, before
  // any panel is closed.
  [[nodiscard]] std::expected<void, std::string> restore_mcp_layout(
      std::span<const mcp_ui::QuillmarchUiLayoutPanel> panels);
  void set_groups_for_mcp_kinds(std::span<const PanelKind> kinds, std::uint8_t group);
  // The selected address of the tracked wallets' address book, read fresh on each call; until
  // the address book is part of the build none is installed and the book counts as empty.
  void set_mcp_selected_address_source(std::function<std::string()> source) {
    mcp_selected_address_ = std::move(source);
  }
  // The market a command selected for `group`: broadcast to the group and reported by the
  // snapshot with `interval`.
  void select_mcp_market(std::uint8_t group, const std::string& interval, const MarketSel& market);
  // Whether an MCP principal owns the workspace.
  bool owned_by_mcp() const;
  const std::map<std::uint8_t, mcp_ui::QuillmarchUiMarketSelection>& mcp_market_selections() const {
    return mcp_market_selections_;
  }

  // Canvas events arrive queued, after the change that raised them has finished; tests run
  // the queue at once with this.
  void process_canvas_events();

  // Registries (read by tests and the MCP commands).
  Panel* panel(PanelId id) const;
  std::optional<std::uint64_t> entity_of(PanelId id) const;
  bool has_refresh_sink(PanelId id) const { return refresh_sinks_.contains(id); }
  bool has_settings_sink(PanelId id) const { return settings_sinks_.contains(id); }
  bool has_kline(PanelId id) const { return klines_.contains(id); }
  bool has_selection_sub(PanelId id) const { return selection_subs_.contains(id); }

 private:
  TradingWorkspace(std::uint64_t id, std::string title, FocusBus focus_bus, std::shared_ptr<LinkHub> link_hub,
                   WorkspaceServices services);
  void build(bool start_empty, ui_floating::LabelResolver panel_label);
  void on_canvas_event(const ui_floating::CanvasEvent& event);
  void on_group_changed(PanelId panel, std::uint8_t group);
  void register_panel(PanelId id, Panel* panel, PanelKind kind, std::uint8_t group,
                      const std::optional<layout::KlineSettings>& settings);
  friend class WorkspaceView;

  std::uint64_t id_;
  std::string title_;
  std::uint64_t canvas_id_;
  QPointer<ui_floating::CanvasWidget> canvas_;
  FocusBus focus_bus_;
  std::shared_ptr<LinkHub> link_hub_;
  std::map<PanelId, std::uint64_t> panel_entities_;
  std::map<std::uint64_t, PanelId> entity_panels_;
  std::map<PanelId, QPointer<Panel>> panels_;  // every panel the factory built
  std::map<PanelId, Subscription> selection_subs_;
  std::map<PanelId, std::shared_ptr<RefreshSink>> refresh_sinks_;
  std::map<PanelId, std::shared_ptr<SettingsSink>> settings_sinks_;
  std::map<PanelId, QPointer<ChartPanel>> klines_;  // both chart kinds
  // The other panels that keep a runtime report of their own, by entity, one registry per kind
  // in the order the MCP snapshot tries them: overview, positions, discovery, signals, HyperDash.
  std::array<std::map<std::uint64_t, QPointer<Panel>>, 5> runtime_panels_;
  std::optional<mcp_ui::QuillmarchUiPanelRuntimeState> mcp_panel_runtime(PanelId id) const;
  PanelId open_mcp_at_cascade(PanelKind kind, std::uint8_t group);
  void group_changed(std::uint64_t entity, std::uint8_t group);
  void close_mcp_panel(PanelId id, McpWorkspaceMutation& out);
  std::optional<std::string> set_mcp_chart_intervals(std::uint8_t group, const std::string& interval);

  std::map<std::uint8_t, mcp_ui::QuillmarchUiMarketSelection> mcp_market_selections_;
  std::function<std::string()> mcp_selected_address_;
  WorkspaceServices services_;
  std::shared_ptr<PanelBus> bus_;
  std::shared_ptr<void> attachment_;
  unsigned skin_index_ = 0;
  std::uint64_t cascade_count_ = 0;
  std::vector<ui_floating::CanvasEvent> pending_events_;
  bool drain_scheduled_ = false;
};

// The widget of a tab's workspace: backdrop, canvas, and the drop target for panels dragged
// from the sidebar. A left press anywhere in it focuses the workspace.
class WorkspaceView : public QWidget {
 public:
  WorkspaceView(std::shared_ptr<TradingWorkspace> ws, QWidget* parent = nullptr);
  ~WorkspaceView() override;
  const std::shared_ptr<TradingWorkspace>& workspace() const { return ws_; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void frame_steps();
  std::shared_ptr<TradingWorkspace> ws_;
};

}  // namespace quillmarch::workspace
