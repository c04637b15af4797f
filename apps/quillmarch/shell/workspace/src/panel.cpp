#include <array>
#include <atomic>
#include <QVBoxLayout>

#include <hl_candle_snapshot/interval.hpp>
#include <quillmarch/panel.hpp>
#include <ui_floating/widgets.hpp>

namespace quillmarch::workspace {

// Counts up before returning, so the first id is 1 and 0 is never handed out at the start. The
// atomic counter keeps ids distinct across threads.
std::uint64_t next_entity_id() {
  static std::atomic<std::uint64_t> next{0};
  return ++next;
}

Panel::Panel(PanelKind kind, QWidget* parent) : QWidget(parent), kind_(kind), entity_id_(next_entity_id()) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  body_ = new QWidget(this);
  body_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  col->addWidget(body_, 1);
  status_ = new ui_floating::status::StatusBar(this);
  col->addWidget(status_, 0);
}

Panel::~Panel() = default;

void Panel::set_status(const std::optional<ui_floating::status::PanelStatus>& status) { status_->set_status(status); }

QString Panel::status_text() const { return status_->text(); }

// ---- placeholders -----------------------------------------------------------------------------

PlaceholderPanel::PlaceholderPanel(PanelKind kind, QWidget* parent) : Panel(kind, parent) {}

void PlaceholderPanel::toggle_settings() {
  settings_open = !settings_open;
  update();
}

void PlaceholderPanel::deliver_market(const MarketSel& sel) {
  market = sel;
  set_status(ui_floating::status::PanelStatus{sel.coin, ui_floating::status::Tone::Muted});
}

PlaceholderChart::PlaceholderChart(PanelKind kind, QWidget* parent) : ChartPanel(kind, parent) { show_state(); }

// Does not fire settings_changed, unlike set_interval, so restoring stored settings is not
// reported as a change.
void PlaceholderChart::apply_settings(const layout::KlineSettings& settings) {
  settings_ = settings;
  show_state();
}

void PlaceholderChart::set_interval(const std::string& interval) {
  // An unknown interval leaves the settings as they were and fires nothing.
  if (!hl_candle_snapshot::is_interval(interval)) return;
  settings_.interval = interval;
  show_state();
  settings_changed.fire(true);
}

void PlaceholderChart::deliver_market(const MarketSel& sel) {
  market_ = sel;
  show_state();
}

void PlaceholderChart::show_state() {
  set_status(
      ui_floating::status::PanelStatus{market_.coin + " · " + settings_.interval, ui_floating::status::Tone::Muted});
}

// ---- the constructor table --------------------------------------------------------------------

namespace {

std::array<PanelConstructor, PanelKind::kCount>& constructors() {
  static std::array<PanelConstructor, PanelKind::kCount> table;
  return table;
}

Panel* placeholder_for(PanelKind kind) {
  switch (kind.value) {
    case PanelKind::Kline:
    case PanelKind::SmartKline: return new PlaceholderChart(kind);
    default: return new PlaceholderPanel(kind);
  }
}

}  // namespace

void set_panel_constructor(PanelKind kind, PanelConstructor ctor) {
  // A kind outside the table is ignored; a second call for the same kind replaces the first
  // constructor.
  if (kind.value < PanelKind::kCount) constructors()[kind.value] = std::move(ctor);
}

Panel* construct_panel(PanelKind kind) {
  if (kind.value >= PanelKind::kCount) return nullptr;
  if (const auto& c = constructors()[kind.value]) {
    // An installed constructor may return null, which leads to the placeholder just as an empty
    // slot does.
    if (Panel* p = c()) return p;
  }
  return placeholder_for(kind);
}

}  // namespace quillmarch::workspace
