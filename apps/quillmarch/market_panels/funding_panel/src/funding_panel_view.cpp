/*
 * Draws a FundingPanel model with Qt widgets and passes clicks, drops and market changes back to
 * it. The model reports a change through ViewHost, whose repaint() calls sync(); sync() copies
 * texts, row count and status into the widgets and schedules the painting. The paint callbacks
 * then read the model directly, so they hold no copy of its data. Titles and rows take their cells
 * from the same column spans, which keeps them in line. install() registers the constructor that
 * gives each such panel the live source.
 */
#include <chrono>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <quillmarch/funding_panel_view.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/market_drag.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/panel_rows.hpp>
#include <quillmarch/panel_status.hpp>
#include <self_tick_lot/format.hpp>
#include <ui_baseui/post.hpp>
#include <ui_floating/status.hpp>

namespace quillmarch::funding_panel {
namespace {

using panel_rows::draw_cell;
using panel_rows::FlatButton;
using panel_rows::mono_font;
using panel_rows::text_font;

QString qs(const std::string& s) { return QString::fromStdString(s); }

constexpr int kRowHeight = 18, kPad = 8;
constexpr int kCoinW = 88, kRateW = 84, kAprW = 78, kOiW = 84;
// The open interest keeps at least this far from the yearly rate.
constexpr int kMinGap = 8;

// The order of the cells is the index used by the title painter and paint_row: 0 coin, 1 hourly
// rate, 2 yearly rate, 3 open interest.
constexpr panel_rows::Columns kColumns{
    .cells = {{{kCoinW}, {kRateW}, {kAprW}, {kOiW}}},
    .count = 4,
    .first_right = 3,
    .left_pad = kPad,
    // The open interest ends a pixel short of the padding, as it always has.
    .right_pad = kPad + 1,
    .min_gap = kMinGap,
};

// Stands between the model and the real host: the clock is forwarded, while repaint() goes to the
// view and not to the inner host. The QPointer turns null when the view is destroyed, so a late
// repaint() has no effect.
class ViewHost : public FundingHost {
 public:
  explicit ViewHost(std::shared_ptr<FundingHost> inner) : inner(std::move(inner)) {}
  std::shared_ptr<FundingHost> inner;
  QPointer<FundingPanelView> view;
  void repaint() override {
    if (view) view->sync();
  }
  std::int64_t wall_ms() override { return inner->wall_ms(); }
};

// Supplies the wall clock. Its repaint() can stay empty because ViewHost does not forward that
// call.
class SystemHost : public FundingHost {
 public:
  void repaint() override {}
  std::int64_t wall_ms() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

panel_rows::CellSpans cell_spans(int width) { return kColumns.spans(width); }
int min_row_width() { return kColumns.min_width(); }

// A positive rate takes the falling colour and a negative one the rising colour. Zero is muted,
// and so is NaN, since both comparisons fail.
QColor rate_color(double rate) {
  if (rate > 0) return palette::down();
  if (rate < 0) return palette::up();
  return palette::muted();
}

FundingPanelView::FundingPanelView(std::shared_ptr<FundingHost> host, std::shared_ptr<FundingSource> source,
                                   QWidget* parent)
    : workspace::Panel(panels::PanelKind::FundingRadar, parent) {
  auto proxy = std::make_shared<ViewHost>(std::move(host));
  proxy->view = this;
  // This handler and the ones below are set up before model_ exists; they read it when they run,
  // not when they are registered.
  market_table::accept_market_drops(this, [this](market_sel::MarketSel sel) { model_->set_market(sel); });

  auto* col = panel_rows::body_column(body());
  const auto [header, hl] = panel_rows::control_bar(body());
  legend_ = new QLabel(header);
  legend_->setObjectName("fd-legend");
  sort_ = new FlatButton("fd-sort", header);
  hl->addWidget(legend_);
  hl->addStretch(1);
  hl->addWidget(sort_);
  col->addWidget(header);

  columns_ = panel_rows::column_titles(
      12,
      [this](QPainter& p, const QRect& r, const QFont& f, const QColor& m) {
        // rows_ is created further down, but this lambda reads the member at paint time.
        // Subtracting frame.shift from each x moves the titles along with the sideways position of
        // the rows.
        const auto frame = panel_rows::title_frame(rows_, r, min_row_width());
        const auto spans = cell_spans(frame.width);
        auto cell = [&](std::size_t i) {
          return QRect(r.left() + spans[i].x - frame.shift, r.top(), spans[i].width, r.height());
        };
        draw_cell(p, cell(0), qs(t("liq_coin")), m, f, false);
        draw_cell(p, cell(1), qs(t("fd_rate_1h")), m, f, true);
        draw_cell(p, cell(2), qs(t("fd_apr")), m, f, true);
        draw_cell(p, cell(3), qs(t("fd_oi")), m, f, true);
      },
      body());
  columns_->setObjectName("fd-columns");
  col->addWidget(columns_);

  rows_ = new panel_rows::RowList(
      kRowHeight, [this](QPainter& p, int i, const QRect& r) { paint_row(p, i, r); }, body());
  rows_->setObjectName("fd-rows");
  panel_rows::scroll_sideways(rows_, columns_, min_row_width());
  col->addWidget(rows_, 1);

  history_ = new panel_rows::PaintedStrip(
      72, [this](QPainter& p, const QRect& r) { paint_history(p, r); }, body());
  history_->setObjectName("fd-history");
  col->addWidget(history_);

  connect(sort_, &QPushButton::clicked, this, [this] { model_->sort_step(); });

  // create() already starts the requests. The explicit sync() fills the widgets for the first time
  // and must follow the assignment, because it dereferences model_.
  model_ = FundingPanel::create(proxy, std::move(source));
  sync();
}

FundingPanelView::~FundingPanelView() = default;

void FundingPanelView::refresh() { model_->refresh(); }
void FundingPanelView::deliver_market(const workspace::MarketSel& sel) { model_->set_market(sel); }

// retranslate() comes first: it rewrites the status in the current language, and sync() then
// copies that text to the strip.
void FundingPanelView::redraw_texts() {
  model_->retranslate();
  columns_->update();
  sync();
}

void FundingPanelView::sync() {
  const auto& m = *model_;
  panel_rows::set_text(legend_, qs(t("fd_legend")));
  panel_rows::set_sheet(legend_, "color:" + palette::muted().name(QColor::HexArgb) + ";");
  sort_->set_look(qs(t(sort_label_key(m.sort()))), palette::muted(), panel_rows::neutral(0.1), QColor(),
                  panel_rows::neutral(0.14));
  rows_->set_count(static_cast<int>(m.rows().size()));
  rows_->refresh();
  columns_->update();
  history_->update();
  // The strip is set only when its text or tone changed: every set restyles it.
  const auto tone = static_cast<std::uint8_t>(static_cast<std::uint8_t>(m.load()) + 1);
  panel_rows::show_status(shown_status_, m.status(), tone,
                          [this](const std::optional<ui_floating::status::PanelStatus>& s) { set_status(s); });
}

void FundingPanelView::paint_row(QPainter& p, int index, const QRect& r) const {
  const auto& rows = model_->rows();
  // The row count was set by an earlier sync(); an index past the model's present rows paints
  // nothing instead of reading beyond the end.
  if (index < 0 || static_cast<std::size_t>(index) >= rows.size()) return;
  const FundingRow& row = rows[static_cast<std::size_t>(index)];
  const QFont mono = mono_font(12);
  const QColor c = rate_color(row.funding);
  const auto spans = cell_spans(r.width());
  auto cell = [&](std::size_t i) { return QRect(r.left() + spans[i].x, r.top(), spans[i].width, r.height()); };
  draw_cell(p, cell(0), qs(row.display), palette::text(), text_font(12), false);
  draw_cell(p, cell(1), qs(rate_text(row.funding)), c, mono, true);
  draw_cell(p, cell(2), qs(apr_text(row.funding)), c, mono, true);
  draw_cell(p, cell(3), qs(self_tick_lot::format_compact(row.oi_value)), palette::muted(), mono, true);
}

// Splits the 72 px strip from the top: one line, 16 px of caption, then 54 px of bars. With r at 0
// the bar area starts at 17 and the centre line lies at 44. The tallest bars reach up to 19 and
// down to 70, so both fit.
void FundingPanelView::paint_history(QPainter& p, const QRect& r) const {
  const auto& m = *model_;
  p.setPen(palette::line());
  p.drawLine(r.topLeft(), r.topRight());
  const QRect caption(r.left() + kPad, r.top() + 1, r.width() - 2 * kPad, 16);
  const QFont small = text_font(11);
  // The "72h" is fixed text; the status line gives the number of points received.
  draw_cell(p, caption, qs(m.coin() + " · 72h"), palette::muted(), small, false);
  if (!m.history().empty()) draw_cell(p, caption, qs(caption_max(m.history())), palette::muted(), small, true);
  // QRect::bottom() is the last row inside the rectangle, so the next free row is one further
  // down.
  const QRect strip(r.left() + kPad, caption.bottom() + 1, r.width() - 2 * kPad, 54);
  if (m.history().empty()) {
    p.setFont(small);
    p.setPen(palette::muted());
    p.drawText(strip, Qt::AlignCenter, qs(t("fd_no_history")));
    // Leaving here also keeps n above zero for the division below.
    return;
  }
  const auto bars = history_bars(m.history());
  const int n = static_cast<int>(bars.size());
  // The extra pixel puts the last bar's gap outside the strip, so that bar ends at the right edge.
  // 404 px and 72 bars give slots of 5.625 px and bars of 4.625 px.
  const double slot = static_cast<double>(strip.width() + 1) / n;  // 1 px gaps between bars
  const double mid = strip.top() + 27;                             // the centre line's row
  p.fillRect(QRectF(strip.left(), mid, strip.width(), 1), palette::line());
  for (int i = 0; i < n; ++i) {
    const Bar& b = bars[static_cast<std::size_t>(i)];
    if (b.height <= 0) continue;
    const double x = strip.left() + i * slot;
    // With many points a slot can be narrower than 2 px; the bar then stays 1 px wide and the gap
    // shrinks or vanishes.
    const double w = std::max(1.0, slot - 1);
    // An upper bar ends where the centre line starts and a lower one begins a pixel below it, so
    // neither covers the line.
    const QRectF bar = b.upper ? QRectF(x, mid - b.height, w, b.height) : QRectF(x, mid + 1, w, b.height);
    p.fillRect(bar, panel_rows::with_alpha(rate_color(b.rate), 0.85));
  }
}

// Returns false only for bytes that do not decode. Dropping the coin already shown returns true,
// though set_market() then does nothing.
bool FundingPanelView::drop_symbol(std::string_view bytes) {
  const auto payload = market_table::decode_drag(bytes);
  if (!payload) return false;
  model_->set_market(payload->sel);
  return true;
}

void install() {
  workspace::set_panel_constructor(panels::PanelKind::FundingRadar, [] {
    // The static is built when the first panel is constructed and shared by the later ones; each
    // panel still gets its own SystemHost.
    static const auto source = live_source(ui_baseui::post_to_ui);
    return new FundingPanelView(std::make_shared<SystemHost>(), source);
  });
}

}  // namespace quillmarch::funding_panel
