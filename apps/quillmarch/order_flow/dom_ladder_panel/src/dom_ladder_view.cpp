/*
 * Builds the ladder's widgets and keeps them in step with a DomLadderPanel. Clicks, wheel turns
 * and dropped markets go to the model; the model calls its host, and the host calls sync(), which
 * reads the model's state back into the buttons, labels and status and schedules the body's
 * repaint. The widgets are built before the model, so callbacks look model_ up when they run
 * instead of capturing it. The rows and titles are painted from the same cell table and share the
 * sideways scroll offset.
 */
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <quillmarch/dom_ladder_view.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/kline_render.hpp>
#include <quillmarch/kline_render_qt.hpp>
#include <quillmarch/market_drag.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/panel_rows.hpp>
#include <ui_baseui/post.hpp>
#include <ui_floating/status.hpp>

namespace quillmarch::dom_ladder_panel {
namespace {

using panel_rows::draw_cell;
using panel_rows::FlatButton;
using panel_rows::neutral;

QString qs(const std::string& s) { return QString::fromStdString(s); }
// HexArgb keeps the alpha channel, which the plain colour name would lose.
QString colour_sheet(const QColor& c) { return "color:" + c.name(QColor::HexArgb) + ";"; }

// The model owns this host and may call it after the view is gone; the QPointer is null by then
// and the call does nothing.
class ViewHost : public LadderHost {
 public:
  QPointer<DomLadderView> view;
  void repaint() override {
    if (view) view->sync();
  }
};

// The painted rows; the wheel scrolls the ladder.
class LadderBody : public QWidget {
 public:
  // Takes a getter instead of a pointer because the body is built before the model exists. Paint
  // and wheel events that find no model do nothing.
  LadderBody(std::function<DomLadderPanel*()> model, QWidget* parent) : QWidget(parent), model_(std::move(model)) {
    setObjectName("dom-body");
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    const DomLadderPanel* m = model_();
    if (!m) return;
    QPainter p(this);
    kline_render::QPainterSink sink(p);
    const auto env = kline_render::current_env();
    // Only the rows the repainted part reaches (and one each side, for a glyph past its row): a
    // translucent neighbour's small updates repainted the whole ladder several times a second.
    const QRect part = e->rect();
    // QRect::bottom() is the last row of pixels inside the rectangle, hence the + 1 to reach its
    // lower edge.
    paint_body(sink, env.colours, *m, env.text, static_cast<float>(width()), static_cast<float>(height()),
               static_cast<float>(part.top()) - kRowHeight, static_cast<float>(part.bottom() + 1) + kRowHeight);
  }
  void wheelEvent(QWheelEvent* e) override {
    DomLadderPanel* m = model_();
    if (!m) return;
    // A device that reports pixels is scrolled by pixels. Otherwise the angle counts, 120 units a
    // notch: with three lines set per notch, one notch moves the ladder three rows. Turning the
    // wheel away from the user is positive and brings higher prices into view.
    const QPoint px = e->pixelDelta();
    const std::optional<double> lines =
        px.isNull() ? std::optional<double>(e->angleDelta().y() / 120.0 * QApplication::wheelScrollLines())
                    : std::nullopt;
    m->scroll_rows(wheel_rows(lines, px.y()));
    // Accepting ends the event here, so the scroll area around the body does not also act on it.
    e->accept();
  }

 private:
  std::function<DomLadderPanel*()> model_;
};

}  // namespace

DomLadderView::DomLadderView(std::shared_ptr<LadderSources> sources, QWidget* parent)
    : workspace::Panel(panels::PanelKind::DomLadder, parent) {
  auto host = std::make_shared<ViewHost>();
  host->view = this;
  // model_ is still null at this point; the lambda reads it only when a market is dropped.
  market_table::accept_market_drops(this, [this](market_sel::MarketSel sel) { model_->set_market(sel); });
  auto* col = panel_rows::body_column(body());

  const auto [bar, bl] = panel_rows::control_bar(body());
  bar->setObjectName("dom-toolbar");
  bl->setSpacing(8);
  coin_ = new QLabel(bar);
  coin_->setObjectName("dom-coin");
  coin_->setTextFormat(Qt::PlainText);
  pg_ = new FlatButton("dom-pg", bar);
  quote_ = new FlatButton("dom-quote", bar);
  recenter_ = new FlatButton("dom-recenter", bar);
  bl->addWidget(coin_);
  bl->addWidget(pg_);
  bl->addWidget(quote_);
  bl->addStretch(1);
  bl->addWidget(recenter_);
  col->addWidget(bar);

  settings_ = new QWidget(body());
  settings_->setObjectName("dom-settings");
  settings_->setFixedHeight(30);
  auto* sl = new QHBoxLayout(settings_);
  sl->setContentsMargins(12, 0, 12, 0);
  sl->setSpacing(8);
  retention_label_ = new QLabel(settings_);
  retention_ = new FlatButton("dom-set-retention", settings_);
  edge_label_ = new QLabel(settings_);
  edge_ = new FlatButton("dom-set-edge", settings_);
  sl->addWidget(retention_label_);
  sl->addWidget(retention_);
  sl->addSpacing(8);
  sl->addWidget(edge_label_);
  sl->addWidget(edge_);
  // Label and button share one parent so that sync() can hide both with a single call.
  round_group_ = new QWidget(settings_);
  auto* rl = new QHBoxLayout(round_group_);
  rl->setContentsMargins(8, 0, 0, 0);
  rl->setSpacing(8);
  round_label_ = new QLabel(round_group_);
  round_ = new FlatButton("dom-set-round-dp", round_group_);
  rl->addWidget(round_label_);
  rl->addWidget(round_);
  sl->addWidget(round_group_);
  sl->addStretch(1);
  col->addWidget(settings_);

  // Each title is drawn over the cell with the same index in render_row, so the keys here must
  // follow the column order of cell_spans().
  titles_ = panel_rows::column_titles(
      11,
      [this](QPainter& p, const QRect& r, const QFont& f, const QColor& m) {
        // Over the rows' cells, moved with their sideways scroll.
        const int shift = body_scroll_ ? body_scroll_->horizontalScrollBar()->value() : 0;
        const panel_rows::CellSpans cells = cell_spans();
        auto cell = [&](std::size_t i) {
          return QRect(r.left() + cells[i].x - shift, r.top(), cells[i].width, r.height());
        };
        const char* keys[] = {"dom_vol", "dom_sell_prints", "dom_buy_prints", "dom_bid"};
        for (std::size_t i = 0; i < 4; ++i) draw_cell(p, cell(i), qs(t(keys[i])), m, f, true);
        p.setFont(f);
        p.setPen(m);
        // Centred, as render_row centres the prices below it.
        p.drawText(cell(4), Qt::AlignCenter, qs(t("price")));
        draw_cell(p, cell(5), qs(t("dom_ask")), m, f, true);
        draw_cell(p, cell(6), qs(t("ob_delta")), m, f, true);
      },
      body());
  col->addWidget(titles_);

  // No parent is given because setWidget() below hands ownership to the scroll area.
  body_ = new LadderBody([this]() -> DomLadderPanel* { return model_.get(); }, nullptr);
  // A ladder narrower than its cells scrolls sideways; its height is always the area's, and
  // the wheel still scrolls the rows.
  body_scroll_ = new QScrollArea(body());
  body_scroll_->setObjectName("dom-body-scroll");
  body_scroll_->setFrameShape(QFrame::NoFrame);
  // The body follows the viewport's size but never shrinks below its minimum width. sync() sets
  // that width, and a narrower viewport then gets the horizontal bar.
  body_scroll_->setWidgetResizable(true);
  body_scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  body_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  body_scroll_->viewport()->setAutoFillBackground(false);
  body_scroll_->setWidget(body_);
  // Sideways scrolling moves only the body, so the titles must be asked to repaint with the new
  // offset.
  connect(body_scroll_->horizontalScrollBar(), &QScrollBar::valueChanged, titles_, [this] { titles_->update(); });
  col->addWidget(body_scroll_, 1);

  // Handlers only change the model. The buttons get their new look when the model's repaint
  // request comes back through sync().
  connect(pg_, &QPushButton::clicked, this, [this] { model_->cycle_pg(); });
  connect(quote_, &QPushButton::clicked, this, [this] { model_->toggle_usd_mode(); });
  connect(recenter_, &QPushButton::clicked, this, [this] { model_->recenter(); });
  connect(retention_, &QPushButton::clicked, this, [this] { model_->cycle_retention(); });
  connect(edge_, &QPushButton::clicked, this, [this] { model_->cycle_edge(); });
  connect(round_, &QPushButton::clicked, this, [this] { model_->cycle_round_dp(); });

  // Comes after all the widgets, since sync() touches nearly every one of them. Creating the model
  // opens the feeds but requests no repaint, so the first sync() is called by hand.
  model_ = DomLadderPanel::create(host, std::move(sources));
  sync();
}

DomLadderView::~DomLadderView() = default;

void DomLadderView::refresh() { model_->refresh(); }
void DomLadderView::toggle_settings() { model_->toggle_settings(); }
void DomLadderView::deliver_market(const workspace::MarketSel& sel) { model_->set_market(sel); }
// The status is translated anew before sync() reads it. The titles need their own update because
// sync() does not repaint them.
void DomLadderView::redraw_texts() {
  model_->retranslate();
  titles_->update();
  sync();
}

// Sets everything from the model's current state, so it can be called after any change and in any
// number; it needs model_ to be set.
void DomLadderView::sync() {
  const auto& m = *model_;
  // An empty ladder shows its text centred in view, not over cells scrolled out of it.
  body_->setMinimumWidth(m.rows().empty() ? 0 : min_row_width());
  panel_rows::set_text(coin_, qs(m.coin()));
  panel_rows::set_sheet(coin_, colour_sheet(palette::text()));
  pg_->set_look(qs(m.pg_label()), palette::muted(), neutral(0.10));
  // Dollar mode is marked by a brighter text and a stronger background than coin mode.
  quote_->set_look(m.usd_mode() ? "USD" : "COIN", m.usd_mode() ? palette::text() : palette::muted(),
                   neutral(m.usd_mode() ? 0.18 : 0.10));
  recenter_->set_look(qs(t("dom_recenter")), palette::muted(), neutral(0.10));

  settings_->setVisible(m.settings_open());
  // A closed strip is left stale. Opening it goes through the model's repaint request and so
  // through here, which fills it before it is painted.
  if (m.settings_open()) {
    panel_rows::set_sheet(settings_, "#dom-settings{background:" + neutral(0.06).name(QColor::HexArgb) + ";}");
    panel_rows::set_text(retention_label_, qs(t("dom_set_retention")));
    panel_rows::set_sheet(retention_label_, colour_sheet(palette::muted()));
    retention_->set_look(qs(retention_label(m.ladder().retention_ms)), palette::gold(), neutral(0.12));
    panel_rows::set_text(edge_label_, qs(t("dom_set_edge")));
    panel_rows::set_sheet(edge_label_, colour_sheet(palette::muted()));
    edge_->set_look(QString::number(m.ladder().edge_margin), palette::gold(), neutral(0.12));
    // The group is shown or hidden by the model's own test, while its texts are set either way.
    round_group_->setVisible(m.round_dp_shown());
    panel_rows::set_text(round_label_, qs(t("set_round_dp")));
    panel_rows::set_sheet(round_label_, colour_sheet(palette::muted()));
    round_->set_look(QString::number(m.size_dp()), palette::gold(), neutral(0.12));
  }
  body_->update();  // coalesced: a burst of books paints once

  const auto tone = static_cast<std::uint8_t>(static_cast<std::uint8_t>(m.status_kind()) + 1);
  panel_rows::show_status(shown_status_, m.status(), tone,
                          [this](const std::optional<ui_floating::status::PanelStatus>& s) { set_status(s); });
}

// Bytes that don't decode to a market return false and leave the current market as it is.
bool DomLadderView::drop_symbol(std::string_view bytes) {
  const auto payload = market_table::decode_drag(bytes);
  if (!payload) return false;
  model_->set_market(payload->sel);
  return true;
}

void install() {
  workspace::set_panel_constructor(panels::PanelKind::DomLadder, [] {
    // Made when the first ladder panel is constructed, not at install, then shared by each later
    // one, so the panels draw on one set of sources.
    static const auto sources = live_sources(ui_baseui::post_to_ui);
    return new DomLadderView(sources);
  });
}

}  // namespace quillmarch::dom_ladder_panel
