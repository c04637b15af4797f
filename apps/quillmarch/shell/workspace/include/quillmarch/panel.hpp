#pragma once
// What every floating panel of a workspace is to the workspace: a widget of one panel kind
// with its own entity id, a status strip at its foot, the operations the refresh and
// settings buttons reach, a receiver for its link group's market, and the values it
// publishes on the workspace's bus.
// The real panels of each kind derive from these classes; until a kind's own panel exists,
// the factory builds a placeholder of that kind (title, frame, status strip, link group).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <QPointer>
#include <QWidget>

#include <quillmarch/layout.hpp>
#include <quillmarch/link_hub.hpp>
#include <quillmarch/market_sel.hpp>
#include <quillmarch/panel_bus.hpp>
#include <quillmarch/panels.hpp>

namespace ui_floating::status {
class StatusBar;
struct PanelStatus;
}  // namespace ui_floating::status

namespace quillmarch::workspace {

using market_sel::MarketSel;
using panels::PanelKind;

// A new process-wide entity id (panels, canvases); never 0.
std::uint64_t next_entity_id();

// One kind of event a panel raises, delivered to its subscribers in subscription order.
template <class... Args>
class Emitter {
 public:
  using Handler = std::function<void(const Args&...)>;
  Subscription subscribe(Handler h) { return handlers_.add(std::move(h)); }
  void fire(const Args&... args) const { handlers_.fire(args...); }
  std::size_t subscriber_count() const { return handlers_.size(); }

 private:
  HandlerList<Handler> handlers_;
};

class Panel : public QWidget {
 public:
  explicit Panel(PanelKind kind, QWidget* parent = nullptr);
  ~Panel() override;

  PanelKind kind() const { return kind_; }
  std::uint64_t entity_id() const { return entity_id_; }

  // The refresh button (kinds with a refresh sink) and the settings button (kinds with a
  // settings sink).
  virtual void refresh() {}
  virtual void toggle_settings() {}
  // A market of the panel's link group arrived (kinds with a link sink).
  virtual void deliver_market(const MarketSel&) {}
  // Every window is being redrawn (a new language or skin): a panel sets again the texts it
  // took from the catalogue, its status strip among them.
  virtual void redraw_texts() {}

  // The status strip at the foot of the panel; none or a blank text hides it.
  void set_status(const std::optional<ui_floating::status::PanelStatus>& status);
  QString status_text() const;

  // The body above the status strip, where a panel puts its content.
  QWidget* body() const { return body_; }

  // A market picked in the panel (market table, wallet and news panels).
  Emitter<MarketSel> market_selected;

  // A value for the other panels of the workspace: published on its bus, whose subscribers
  // route it (nothing before the panel is on a workspace).
  template <class T>
  void publish(const T& value) const {
    if (auto bus = bus_.lock()) bus->publish(entity_id_, value);
  }
  // The workspace that places the panel hands it its bus.
  void attach_bus(std::weak_ptr<const PanelBus> bus) { bus_ = std::move(bus); }

 private:
  PanelKind kind_;
  std::uint64_t entity_id_;
  std::weak_ptr<const PanelBus> bus_;
  QWidget* body_ = nullptr;
  ui_floating::status::StatusBar* status_ = nullptr;
};

// The chart panel interface (both chart kinds).
class ChartPanel : public Panel {
 public:
  using Panel::Panel;
  virtual void apply_settings(const layout::KlineSettings& settings) = 0;
  virtual layout::KlineSettings settings_snapshot() const = 0;
  // The chart's market: coin, its venue label, size decimals and spot flag.
  virtual std::string coin() const = 0;
  virtual std::string market_provider() const = 0;
  virtual std::uint32_t market_sz_decimals() const = 0;
  virtual bool market_is_spot() const = 0;
  // A checked candle interval; switches and reloads as a user change would.
  virtual void set_interval(const std::string& interval) = 0;

  // Raised whenever the chart's settings change; the workspace saves the layout on it.
  Emitter<bool> settings_changed;
};

// ---- placeholders -------------------------------------------------------------------------

// A panel of a kind whose own panel is not part of this build: its frame and title come from
// the canvas; it shows its link group's market in its status strip.
class PlaceholderPanel : public Panel {
 public:
  explicit PlaceholderPanel(PanelKind kind, QWidget* parent = nullptr);
  void refresh() override { ++refreshes; }
  void toggle_settings() override;
  void deliver_market(const MarketSel& sel) override;
  std::optional<MarketSel> market;
  bool settings_open = false;
  int refreshes = 0;
};

class PlaceholderChart : public ChartPanel {
 public:
  explicit PlaceholderChart(PanelKind kind, QWidget* parent = nullptr);
  void apply_settings(const layout::KlineSettings& settings) override;
  layout::KlineSettings settings_snapshot() const override { return settings_; }
  std::string coin() const override { return market_.coin; }
  std::string market_provider() const override { return market_.provider; }
  std::uint32_t market_sz_decimals() const override { return market_.sz_decimals; }
  bool market_is_spot() const override { return market_.spot; }
  void set_interval(const std::string& interval) override;
  void deliver_market(const MarketSel& sel) override;
  void refresh() override { ++refreshes; }
  int refreshes = 0;

 private:
  void show_state();
  layout::KlineSettings settings_;
  MarketSel market_{"BTC", "vorn", 0, false};
};

// Builds the panel of a kind. The table starts with placeholders; each kind's own module
// installs its constructor in place of the placeholder.
using PanelConstructor = std::function<Panel*()>;
void set_panel_constructor(PanelKind kind, PanelConstructor ctor);
Panel* construct_panel(PanelKind kind);

}  // namespace quillmarch::workspace
