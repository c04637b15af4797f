/*
 * Builds the panel's widgets around a model and keeps them in line with it. The model calls its
 * host's repaint, which runs sync, and sync pulls each text, visibility and colour afresh; user
 * actions go the other way, as calls on the model that end in another repaint. The view owns the
 * model, the model owns the host, and the host points back only weakly, so there is no ownership
 * cycle. The live sources are shared by the panels, while each panel has its own model.
 */
#include <chrono>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <quillmarch/depth_recorder.hpp>
#include <quillmarch/frame_hud.hpp>
#include <quillmarch/kline_render_qt.hpp>
#include <quillmarch/market_drag.hpp>
#include <quillmarch/nontime_panel_view.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/panel_rows.hpp>
#include <quillmarch/panel_status.hpp>
#include <ui_baseui/post.hpp>
#include <ui_floating/status.hpp>

namespace quillmarch::nontime_panel {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

QString colour_sheet(const QColor& c) { return "color:" + c.name(QColor::HexArgb) + ";"; }

// The host reaches the view weakly: a model outliving its view redraws nothing.
class ViewHost : public NonTimeHost {
 public:
  // Stays null until the view's constructor is done, and turns null again when the view is
  // destroyed; repaint does nothing in both cases.
  QPointer<NonTimePanelView> view;
  std::function<bool(const std::string&)> enrolled_fn;
  std::function<std::int64_t()> now_fn;
  void repaint() override {
    if (view) view->sync();
  }
  std::int64_t now_ms() override { return now_fn(); }
  bool enrolled(const std::string& coin) override { return enrolled_fn(coin); }
};

// The bar canvas: takes keyboard focus on a press and paints the model's bars.
class BarCanvas : public QWidget {
 public:
  BarCanvas(const NonTimePanel* model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("nontime-canvas");
    setFocusPolicy(Qt::ClickFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const frame_hud::PaintTimer timer("nontime");
    QPainter p(this);
    kline_render::QPainterSink sink(p);
    paint_bars(sink, kline_render::skin_colours(skin::current_index()), model_->bars(), model_->price_decimals(),
               {0, 0, static_cast<float>(width()), static_cast<float>(height())});
  }
  void mousePressEvent(QMouseEvent*) override { setFocus(Qt::MouseFocusReason); }

 private:
  // Borrowed from the view, which owns the model, so the canvas must not paint once the view has
  // let it go.
  const NonTimePanel* model_;
};

// Plain text keeps Qt from reading markup into coin names and error messages, which come from
// outside.
QLabel* plain_label(const char* name, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setTextFormat(Qt::PlainText);
  return l;
}

}  // namespace

// The two sources are statics made on the first call, so later panels share them and the post
// function they were given. The returned functions hold no state.
ViewDeps live_deps() {
  const Post post = ui_baseui::post_to_ui;
  static const auto records = live_record_source(post);
  static const auto trades = live_trade_source(post);
  return ViewDeps{records, trades, [](const std::string& coin) { return depth_recorder::is_enrolled(coin); },
                  [] {
                    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count();
                    // A system clock set before 1970 counts as 0, so the model gets no negative
                    // time.
                    return ms < 0 ? std::int64_t{0} : static_cast<std::int64_t>(ms);
                  }};
}

NonTimePanelView::NonTimePanelView(ViewDeps deps, QWidget* parent)
    : workspace::Panel(panels::PanelKind::NonTime, parent) {
  auto host = std::make_shared<ViewHost>();
  host->enrolled_fn = std::move(deps.enrolled);
  host->now_fn = std::move(deps.now_ms);
  // model_ is still null here. The handler reads it when a drop arrives, by which time the
  // constructor has finished.
  market_table::accept_market_drops(this, [this](market_sel::MarketSel sel) { model_->set_market(sel); });

  auto* col = panel_rows::body_column(body());
  const auto [bar, hl] = panel_rows::control_bar(body());
  bar->setObjectName("nontime-header");
  hl->setSpacing(8);
  coin_ = plain_label("nontime-coin", bar);
  kind_ = new panel_rows::FlatButton("nontime-kind", bar);
  count_ = plain_label("nontime-count", bar);
  gaps_ = plain_label("nontime-gaps", bar);
  hl->addWidget(coin_);
  hl->addWidget(kind_);
  hl->addWidget(count_);
  hl->addWidget(gaps_);
  hl->addStretch(1);
  col->addWidget(bar);

  message_ = plain_label("nontime-message", body());
  message_->setAlignment(Qt::AlignCenter);
  col->addWidget(message_, 1);

  // create already starts the read and the stream and asks for a repaint. That repaint has no view
  // to reach yet, which matters because sync would touch the canvas and footer before they exist.
  // The canvas needs the model, so it comes after this.
  model_ = NonTimePanel::create(host, std::move(deps.records), std::move(deps.trades));
  canvas_ = new BarCanvas(model_.get(), body());
  col->addWidget(canvas_, 1);
  footer_ = plain_label("nontime-footer", body());
  footer_->setContentsMargins(12, 2, 12, 4);
  col->addWidget(footer_);

  connect(kind_, &QPushButton::clicked, this, [this] { model_->step_kind(); });
  host->view = this;  // the model redraws the view only once every part of it exists
  sync();
}

NonTimePanelView::~NonTimePanelView() = default;

void NonTimePanelView::deliver_market(const workspace::MarketSel& sel) { model_->set_market(sel); }

// Takes no hint of what changed and sets everything again, so it may be called at any time once
// the constructor has made all the widgets. A skin or language change comes through here too, by
// way of redraw_texts.
void NonTimePanelView::sync() {
  const auto& m = *model_;
  const QString muted = colour_sheet(palette::muted());
  panel_rows::set_text(coin_, qs(m.coin()));
  panel_rows::set_sheet(coin_, colour_sheet(palette::text()));
  kind_->set_look(qs(nontime_bars::label(m.kind())), palette::gold(), panel_rows::neutral(0.1), QColor(),
                  panel_rows::neutral(0.2));
  panel_rows::set_text(count_, qs(m.count_text()));
  panel_rows::set_sheet(count_, muted);
  const auto gaps = m.gap_text();
  panel_rows::set_text(gaps_, qs(gaps.value_or("")));
  panel_rows::set_sheet(gaps_, colour_sheet(palette::gold()));
  gaps_->setVisible(gaps.has_value());

  const auto message = m.message();
  panel_rows::set_text(message_, qs(message.value_or("")));
  panel_rows::set_sheet(message_, muted);
  message_->setVisible(message.has_value());
  // Message and canvas take the same place in the column, so exactly one is shown; the footer goes
  // with the canvas.
  canvas_->setVisible(!message);
  footer_->setVisible(!message);
  panel_rows::set_text(footer_, qs(m.footer()));
  panel_rows::set_sheet(footer_, muted);
  canvas_->update();

  // The tone is the stream state's number plus one, so reordering StreamState would change the
  // colour meaning of the strip.
  const auto tone = static_cast<std::uint8_t>(static_cast<std::uint8_t>(m.state()) + 1);
  panel_rows::show_status(shown_status_, m.status_text(), tone,
                          [this](const std::optional<ui_floating::status::PanelStatus>& s) { set_status(s); });
}

bool NonTimePanelView::drop_symbol(std::string_view bytes) {
  const auto payload = market_table::decode_drag(bytes);
  if (!payload) return false;
  model_->set_market(payload->sel);
  return true;
}

// The constructor function returns a bare new panel, which the caller has to own. live_deps runs
// once per panel built, not once at install.
void install() {
  workspace::set_panel_constructor(panels::PanelKind::NonTime, [] { return new NonTimePanelView(live_deps()); });
}

}  // namespace quillmarch::nontime_panel
