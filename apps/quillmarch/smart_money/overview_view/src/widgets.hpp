#pragma once
// The overview's widgets: made once (rows, cards and round rows are kept and reused), shown from
// a frame of plain values on every repaint, restyled only where a look changed.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QColor>
#include <QFrame>
#include <QRectF>
#include <QString>

#include <quillmarch/selectable_text.hpp>
#include <quillmarch/smart_money/overview/frame.hpp>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QHBoxLayout;

namespace quillmarch::smart_money::overview {

class SmartMoneyOverviewView;

using SText = selectable_text::Widget;

// ---- shared helpers -----------------------------------------------------------------------------

QColor colour(const Ink& ink);
QString rgba(const Ink& ink);
QString qs(std::string_view s);
void set_sheet(QWidget* w, const QString& sheet);
// A one-line selectable text cut with an ellipsis, in `px` pixels (the number face when `mono`).
SText* make_text(QWidget* parent, std::string_view key, int px, int weight = 400, bool mono = false);
void show_text(SText* w, const std::string& text, const Ink& ink);
// A flat text button: the element id, its look in `sheet`, no keyboard focus (a click must not
// take the focus from the rename input).
QPushButton* make_button(QWidget* parent, const QString& id);
void set_name(QWidget* w, const QString& name);
QString indexed(const char* name, std::int64_t index);

class OverviewWidgets {
 public:
  OverviewWidgets(SmartMoneyOverviewView& panel, std::function<std::uint64_t()> steady_ms);
  ~OverviewWidgets();

  void show(OverviewFrame frame, const OverviewPanelState& state);
  const OverviewFrame& frame() const { return frame_; }
  QLineEdit* address_input() const { return input_; }
  QLineEdit* rename_input() const { return rename_; }
  QWidget* summary() const { return summary_; }
  QWidget* heat_grid() const { return heat_; }

 private:
  void show_address_section(const OverviewPanelState& state);
  void show_wallet(const OverviewPanelState& state);

  SmartMoneyOverviewView& panel_;
  std::function<std::uint64_t()> steady_ms_;
  OverviewFrame frame_;

  QWidget* header_ = nullptr;
  SText* header_label_ = nullptr;
  SText* header_address_ = nullptr;
  QScrollArea* scroll_ = nullptr;

  QWidget* section_ = nullptr;
  SText* section_title_ = nullptr;
  QPushButton* toggle_ = nullptr;
  QLabel* warning_ = nullptr;
  QWidget* input_block_ = nullptr;
  QLineEdit* input_ = nullptr;
  QPushButton* save_ = nullptr;
  QFrame* list_ = nullptr;
  QVBoxLayout* list_rows_ = nullptr;
  std::vector<QWidget*> rows_;
  QLabel* error_ = nullptr;
  QLineEdit* rename_ = nullptr;
  std::uint64_t rename_focus_seen_ = 0;

  QLabel* placeholder_ = nullptr;
  QWidget* wallet_ = nullptr;
  QWidget* summary_ = nullptr;
  QWidget* heat_section_ = nullptr;
  SText* heat_subtitle_ = nullptr;
  QPushButton* heat_clear_ = nullptr;
  QWidget* heat_ = nullptr;
  QWidget* cards_box_ = nullptr;
  std::vector<QWidget*> cards_;
  SText* rounds_title_ = nullptr;
  QPushButton* rounds_clear_ = nullptr;
  QVBoxLayout* rounds_rows_ = nullptr;
  std::vector<QWidget*> round_rows_;
  QLabel* rounds_empty_ = nullptr;
};

// ---- parts made by wallet_widgets.cpp --------------------------------------------------------------

QWidget* make_account_summary(QWidget* parent, SmartMoneyOverviewView& panel, std::function<std::uint64_t()> steady_ms);
void show_account_summary(QWidget* w, const AccountSummaryView& view);
QWidget* make_heat_grid(QWidget* parent, SmartMoneyOverviewView& panel);
void show_heat_grid(QWidget* w, const HeatMapView& view);
QWidget* make_flow_box(QWidget* parent);
QWidget* make_legend_swatch(QWidget* parent);
QWidget* make_coin_card(QWidget* box, SmartMoneyOverviewView& panel);
void show_coin_card(QWidget* w, const CoinCardView& view);
QWidget* make_round_row(QWidget* parent, SmartMoneyOverviewView& panel);
void show_round_row(QWidget* w, const RoundRowView& view, std::size_t row);
QWidget* make_round_header(QWidget* parent);
void relayout_flow(QWidget* box);
// Where the grid paints the cell at `index` (tests aim clicks with it).
QRectF heat_cell_rect(QWidget* grid, std::size_t index);
// Whether the coverage chip's pulse timer runs.
bool coverage_pulsing(QWidget* summary);

// ---- parts made by address_widgets.cpp -------------------------------------------------------------

QWidget* make_address_row(QWidget* parent, SmartMoneyOverviewView& panel);
void show_address_row(QWidget* w, const AddressRowView& view, QLineEdit* rename_input);

}  // namespace quillmarch::smart_money::overview
