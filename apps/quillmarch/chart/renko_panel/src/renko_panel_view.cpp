/*
 * Connects the model to Qt widgets. Market drops, workspace deliveries and refreshes go to the
 * model, which calls back through ViewHost into sync; sync then copies the model's state into the
 * labels, the canvas and the status strip. The canvas reads the model again on each paint, so sync
 * only has to schedule an update. install registers the constructor through which the workspace
 * obtains such a panel.
 */
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <quillmarch/frame_hud.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/kline_render_qt.hpp>
#include <quillmarch/market_drag.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/panel_rows.hpp>
#include <quillmarch/panel_status.hpp>
#include <quillmarch/renko_panel_view.hpp>
#include <ui_baseui/post.hpp>
#include <ui_floating/status.hpp>

namespace quillmarch::renko_panel {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

QString colour_sheet(const QColor& c) { return "color:" + c.name(QColor::HexArgb) + ";"; }

// The host reaches the view weakly: a model outliving its view redraws nothing.
class ViewHost : public RenkoHost {
 public:
  QPointer<RenkoPanelView> view;
  void repaint() override {
    if (view) view->sync();
  }
};

// The brick canvas: takes keyboard focus on a press and paints the model's bricks.
class BrickCanvas : public QWidget {
 public:
  BrickCanvas(const RenkoPanel* model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("renko-canvas");
    setFocusPolicy(Qt::ClickFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const frame_hud::PaintTimer timer("renko");
    QPainter p(this);
    kline_render::QPainterSink sink(p);
    const auto bricks = model_->bricks();  // the list stays whole for this paint
    const auto box = model_->box();
    // With no box the size passed is 0 and sized is false, so paint_bricks returns without
    // drawing.
    paint_bricks(sink, kline_render::skin_colours(skin::current_index()), *bricks, box.has_value(),
                 model_->price_decimals(), box.value_or(0),
                 {0, 0, static_cast<float>(width()), static_cast<float>(height())});
  }
  void mousePressEvent(QMouseEvent*) override { setFocus(Qt::MouseFocusReason); }

 private:
  // Not owned: the view keeps the model alive through its own shared_ptr.
  const RenkoPanel* model_;
};

}  // namespace

RenkoPanelView::RenkoPanelView(std::shared_ptr<CandleSource> source, QWidget* parent)
    : workspace::Panel(panels::PanelKind::Renko, parent) {
  auto host = std::make_shared<ViewHost>();
  host->view = this;
  // The callback reads model_ when a drop arrives, not here, where it is still null.
  market_table::accept_market_drops(this, [this](market_sel::MarketSel sel) { model_->set_market(sel); });

  auto* col = panel_rows::body_column(body());
  const auto [bar, hl] = panel_rows::control_bar(body());
  bar->setObjectName("renko-header");
  hl->setSpacing(8);
  coin_ = new QLabel(bar);
  coin_->setObjectName("renko-coin");
  coin_->setTextFormat(Qt::PlainText);
  header_ = new QLabel(bar);
  header_->setObjectName("renko-info");
  header_->setTextFormat(Qt::PlainText);
  hl->addWidget(coin_);
  hl->addWidget(header_);
  hl->addStretch(1);
  col->addWidget(bar);

  no_data_ = new QLabel(body());
  no_data_->setObjectName("renko-no-data");
  no_data_->setTextFormat(Qt::PlainText);
  no_data_->setAlignment(Qt::AlignCenter);
  col->addWidget(no_data_, 1);

  // The model comes before the canvas, which takes its raw pointer, and sync comes last because it
  // touches every widget made above.
  model_ = RenkoPanel::create(host, std::move(source));
  canvas_ = new BrickCanvas(model_.get(), body());
  col->addWidget(canvas_, 1);
  sync();
}

RenkoPanelView::~RenkoPanelView() = default;

void RenkoPanelView::refresh() { model_->refresh(); }
void RenkoPanelView::deliver_market(const workspace::MarketSel& sel) { model_->set_market(sel); }
void RenkoPanelView::redraw_texts() {
  // retranslate asks for no redraw itself, so sync follows; it also fetches the header and
  // no-history texts anew.
  model_->retranslate();
  sync();
}

void RenkoPanelView::sync() {
  const auto& m = *model_;
  panel_rows::set_text(coin_, qs(m.coin()));
  panel_rows::set_sheet(coin_, colour_sheet(palette::text()));
  panel_rows::set_text(header_, qs(m.header_text()));
  panel_rows::set_sheet(header_, colour_sheet(palette::muted()));
  const bool sized = m.box().has_value();
  panel_rows::set_text(no_data_, qs(t("renko_no_data")));
  panel_rows::set_sheet(no_data_, colour_sheet(palette::muted()));
  // The two widgets share the same stretch in the column and exactly one is visible, so whichever
  // is shown fills the body.
  no_data_->setVisible(!sized);
  canvas_->setVisible(sized);
  canvas_->update();
  // The tone is the state's number plus one: Connecting gives 1, Live 2 and Error 3.
  const auto tone = static_cast<std::uint8_t>(static_cast<std::uint8_t>(m.state()) + 1);
  panel_rows::show_status(shown_status_, m.status(), tone,
                          [this](const std::optional<ui_floating::status::PanelStatus>& s) { set_status(s); });
}

bool RenkoPanelView::drop_symbol(std::string_view bytes) {
  const auto payload = market_table::decode_drag(bytes);
  if (!payload) return false;
  // A valid payload counts as handled even when it names the coin already shown, for which
  // set_market does nothing.
  model_->set_market(payload->sel);
  return true;
}

void install() {
  workspace::set_panel_constructor(panels::PanelKind::Renko, [] {
    // Created when the first panel is built and then shared by every later one; each panel still
    // opens its own stream from it.
    static const auto source = live_candle_source(ui_baseui::post_to_ui);
    return new RenkoPanelView(source);
  });
}

}  // namespace quillmarch::renko_panel
