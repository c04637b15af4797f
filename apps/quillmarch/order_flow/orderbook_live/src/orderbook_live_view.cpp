/*
 * Builds the panel's widgets and keeps them in line with the model. Clicks and drops call the
 * model, which asks its host to repaint; the host calls sync, which copies the model's state into
 * the labels and buttons and schedules the book's painting. The canvas and the column titles read
 * the model only when they paint. The widgets are built before the model, because the first sync
 * touches all of them.
 */
#include <cmath>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <quillmarch/frame_hud.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/kline_render.hpp>
#include <quillmarch/kline_render_qt.hpp>
#include <quillmarch/market_drag.hpp>
#include <quillmarch/orderbook_live_view.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/panel_rows.hpp>
#include <ui_baseui/post.hpp>
#include <ui_baseui/qstring.hpp>
#include <ui_floating/status.hpp>

namespace quillmarch::orderbook_live {
namespace {

using panel_rows::draw_cell;
using panel_rows::FlatButton;
using panel_rows::neutral;

QString qs(const std::string& s) { return QString::fromStdString(s); }
QString qs(std::string_view s) { return ui_baseui::to_qstring(s); }
// The form with alpha is used because the palette's colours may be translucent; Qt style sheets
// read it as #AARRGGBB.
QString colour_sheet(const QColor& c) { return "color:" + c.name(QColor::HexArgb) + ";"; }

// The host reaches the view weakly: a model outliving its view repaints nothing.
class ViewHost : public BookHost {
 public:
  QPointer<OrderbookLiveView> view;
  void repaint() override {
    if (view) view->sync();
  }
};

// The painted book: every paint builds the frame from the model through the chart's paint sink.
class BookCanvas : public QWidget {
 public:
  // The canvas asks for the model at each paint instead of storing it, since the view creates the
  // model after the canvas. Until then the getter gives null and nothing is painted.
  BookCanvas(std::function<const OrderbookLivePanel*()> model, QWidget* parent)
      : QWidget(parent), model_(std::move(model)) {
    setObjectName("ob-book");
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    const frame_hud::PaintTimer timer("orderbook_render");
    const OrderbookLivePanel* m = model_();
    if (!m) return;
    QPainter p(this);
    kline_render::QPainterSink sink(p);
    const auto env = kline_render::current_env();
    // Only the rows the repainted part reaches (and one each side, for a glyph past its row): a
    // translucent neighbour's small updates repainted the whole book several times a second.
    const QRect part = e->rect();
    // QRect::bottom() is the last row inside the rectangle, so the edge is one further: a part
    // with top 100 and height 20 has bottom 119 and ends at 120. The extra row height is then
    // added on both sides.
    paint_book(sink, env.colours, *m, env.text, static_cast<float>(width()), static_cast<float>(height()),
               static_cast<float>(part.top()) - kRowHeight, static_cast<float>(part.bottom() + 1) + kRowHeight);
  }

 private:
  std::function<const OrderbookLivePanel*()> model_;
};

QWidget* separator(QWidget* parent) {
  auto* s = new QWidget(parent);
  s->setFixedSize(1, 12);
  s->setObjectName("ob-sep");
  return s;
}

}  // namespace

OrderbookLiveView::OrderbookLiveView(std::shared_ptr<BookSources> sources, QWidget* parent)
    : workspace::Panel(panels::PanelKind::OrderbookLive, parent) {
  auto host = std::make_shared<ViewHost>();
  host->view = this;
  // The model does not exist yet; the callback reads model_ when a drop arrives, by which time the
  // constructor has finished.
  market_table::accept_market_drops(this, [this](market_sel::MarketSel sel) { model_->set_market(sel); });
  auto* col = panel_rows::body_column(body());

  const auto [header, hl] = panel_rows::control_bar(body());
  header->setObjectName("ob-header");
  hl->setSpacing(8);
  name_ = new QLabel(header);
  name_->setObjectName("ob-name");
  name_->setTextFormat(Qt::PlainText);
  pg_ = new FlatButton("ob-pg-popover", header);
  pg_->setFixedHeight(22);
  quote_ = new FlatButton("ob-quote", header);
  hl->addWidget(name_);
  hl->addWidget(pg_);
  hl->addWidget(quote_);
  hl->addStretch(1);
  col->addWidget(header);

  settings_ = new QWidget(body());
  settings_->setObjectName("ob-settings");
  settings_->setFixedHeight(30);
  auto* sl = new QHBoxLayout(settings_);
  sl->setContentsMargins(8, 0, 8, 0);
  sl->setSpacing(8);
  heat_label_ = new QLabel(settings_);
  heat_ = new FlatButton("ob-set-heat", settings_);
  cmap_ = new FlatButton("ob-set-cmap", settings_);
  sl->addWidget(heat_label_);
  sl->addWidget(heat_);
  sl->addWidget(cmap_);
  round_group_ = new QWidget(settings_);
  auto* rl = new QHBoxLayout(round_group_);
  rl->setContentsMargins(0, 0, 0, 0);
  rl->setSpacing(8);
  rl->addWidget(separator(round_group_));
  round_label_ = new QLabel(round_group_);
  round_ = new FlatButton("ob-set-round-dp", round_group_);
  rl->addWidget(round_label_);
  rl->addWidget(round_);
  sl->addWidget(round_group_);
  sl->addWidget(separator(settings_));
  // chips_ has five places, one for each entry of kColumns; both this loop and the one in sync
  // pair them by index.
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    chips_[i] = new FlatButton(qs(kColumns[i].first), settings_);
    sl->addWidget(chips_[i]);
    const std::string_view id = kColumns[i].first;
    connect(chips_[i], &QPushButton::clicked, this, [this, id] { model_->toggle_column(id); });
  }
  sl->addStretch(1);
  col->addWidget(settings_);

  titles_ = panel_rows::column_titles(
      11,
      [this](QPainter& p, const QRect& r, const QFont& f, const QColor& m) {
        // model_ is set last in the constructor, so this check also covers book_, which is used
        // below without one.
        if (!model_) return;
        const Columns& c = model_->columns();
        // Over the book's cells: as wide as the laid-out book and moved with its sideways scroll.
        const int shift = book_scroll_ ? book_scroll_->horizontalScrollBar()->value() : 0;
        const int width = std::max(r.width(), book_->width());
        // The same width as the painted rows get, the book's less its padding on both sides, so
        // the titles stand over their columns. With a strip 300 px wide and a book of 360 scrolled
        // by 40, the cells are laid out for 360 and moved 40 to the left.
        const LevelCells cells = level_cells(c, static_cast<float>(width) - 2 * kBookPad);
        const int left = r.left() + static_cast<int>(kBookPad) - shift;
        // The inset repeats the right-hand padding of the painted numbers: kCellPad for delta and
        // size, none for sum.
        auto cell = [&](const LevelCell& lc, float inset) {
          return QRect(left + static_cast<int>(lc.x), r.top(), static_cast<int>(lc.w - inset), r.height());
        };
        draw_cell(p, cell(cells.price, 0), qs(t("price")), m, f, false);
        if (c.delta) draw_cell(p, cell(cells.delta, kCellPad), qs(t("ob_delta")), m, f, true);
        if (c.size) draw_cell(p, cell(cells.size, kCellPad), qs(t("size")), m, f, true);
        if (c.sum) draw_cell(p, cell(cells.sum, 0), qs(t("ob_sum")), m, f, true);
      },
      body());
  titles_->setObjectName("ob-titles");
  col->addWidget(titles_);

  // No parent is given because setWidget below hands the canvas to the scroll area, which then
  // owns it.
  book_ = new BookCanvas([this]() -> const OrderbookLivePanel* { return model_.get(); }, nullptr);
  // A book narrower than its cells scrolls sideways; its height is always the area's.
  book_scroll_ = new QScrollArea(body());
  book_scroll_->setObjectName("ob-book-scroll");
  book_scroll_->setFrameShape(QFrame::NoFrame);
  // The canvas follows the viewport's size but does not shrink below its minimum width, which sync
  // sets; that minimum is what makes the sideways scroll bar appear.
  book_scroll_->setWidgetResizable(true);
  book_scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  book_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  book_scroll_->viewport()->setAutoFillBackground(false);
  book_scroll_->setWidget(book_);
  // The titles lie outside the scroll area and do not move with it, so each scroll step has to
  // repaint them.
  connect(book_scroll_->horizontalScrollBar(), &QScrollBar::valueChanged, titles_, [this] { titles_->update(); });
  col->addWidget(book_scroll_, 1);

  connect(pg_, &QPushButton::clicked, this, [this] {
    QMenu* m = build_pg_menu();
    // popup returns at once, so feeds and painting go on while the menu is open.
    m->popup(pg_->mapToGlobal(QPoint(0, pg_->height())));
  });
  connect(quote_, &QPushButton::clicked, this, [this] { model_->toggle_usd_mode(); });
  connect(heat_, &QPushButton::clicked, this, [this] { model_->cycle_heat_window(); });
  connect(cmap_, &QPushButton::clicked, this, [this] { model_->cycle_colormap(); });
  connect(round_, &QPushButton::clicked, this, [this] { model_->cycle_round_dp(); });

  // The model keeps the host alive, and the host points back without owning the view. A repaint
  // during create would reach sync while model_ is still null, so the sources must not deliver a
  // change before it returns.
  model_ = OrderbookLivePanel::create(host, std::move(sources));
  sync();
}

OrderbookLiveView::~OrderbookLiveView() = default;

void OrderbookLiveView::refresh() { model_->refresh(); }
void OrderbookLiveView::toggle_settings() { model_->toggle_settings(); }
void OrderbookLiveView::deliver_market(const workspace::MarketSel& sel) { model_->set_market(sel); }
void OrderbookLiveView::redraw_texts() {
  // This comes before sync, which copies the model's status text; the other way round, the status
  // strip would keep the old language.
  model_->retranslate();
  titles_->update();
  sync();
}

QMenu* OrderbookLiveView::build_pg_menu() {
  // The labels depend on the current price decimals and grouping, so the old menu is thrown away
  // with its actions. On the first opening the pointer is null and delete does nothing. The
  // returned menu stays owned by the view and is valid until the next call.
  delete menu_;
  menu_ = new QMenu(this);
  menu_->setObjectName("ob-pg-menu");
  const auto labels = model_->pg_menu_labels();
  for (std::size_t i = 0; i < labels.size(); ++i) {
    QAction* a = menu_->addAction(qs(labels[i]));
    // The action's index is the grouping index, as pg_menu_labels lists one label for each in
    // order.
    connect(a, &QAction::triggered, this, [this, i] { model_->set_pg(i); });
  }
  return menu_;
}

// Reads the model and never changes it, so it can run on every repaint request. It needs model_ to
// be set.
void OrderbookLiveView::sync() {
  const auto& m = *model_;
  panel_rows::set_text(name_, qs(m.display_name()));
  panel_rows::set_sheet(name_, colour_sheet(palette::text()));
  pg_->set_look(qs(m.pg_label()), palette::muted(), neutral(0.10), palette::text(), neutral(0.18));
  quote_->set_look(m.usd_mode() ? "USD" : "COIN", m.usd_mode() ? palette::text() : palette::muted(),
                   neutral(m.usd_mode() ? 0.18 : 0.10));

  settings_->setVisible(m.settings_open());
  // A closed strip is left as it is. Opening it goes through toggle_settings, whose repaint brings
  // it back here, so its texts and colours are current when it shows.
  if (m.settings_open()) {
    panel_rows::set_sheet(settings_, "#ob-settings{background:" + neutral(0.06).name(QColor::HexArgb) +
                                         ";} #ob-sep{background:" + palette::line().name(QColor::HexArgb) + ";}");
    panel_rows::set_text(heat_label_, qs(t("ob_set_heat_window")));
    panel_rows::set_sheet(heat_label_, colour_sheet(palette::muted()));
    heat_->set_look(kHeatWindowLabels[m.heat_window_index()], palette::gold(), neutral(0.12));
    cmap_->set_look(kColormapNames[static_cast<std::size_t>(m.colormap())], palette::gold(), neutral(0.12));
    round_group_->setVisible(m.round_dp_shown());
    panel_rows::set_text(round_label_, qs(t("set_round_dp")));
    panel_rows::set_sheet(round_label_, colour_sheet(palette::muted()));
    round_->set_look(QString::number(m.size_dp()), palette::gold(), neutral(0.12));
    // The order must match kColumns, which toggle_column also relies on; otherwise a button would
    // light up for another column.
    const bool flags[] = {m.columns().heat, m.columns().depth, m.columns().delta, m.columns().size, m.columns().sum};
    for (std::size_t i = 0; i < chips_.size(); ++i)
      chips_[i]->set_look(qs(t(kColumns[i].second)), flags[i] ? palette::text() : palette::muted(),
                          neutral(flags[i] ? 0.18 : 0.06));
  }
  // An empty book shows its text centred in view, not over cells scrolled out of it.
  const bool empty = m.bid_rows().empty() && m.ask_rows().empty();
  // Rounded up, because a fraction cut off would leave the canvas narrower than its cells. The
  // minimum changes as columns are switched on and off, so it is set again each time.
  book_->setMinimumWidth(empty ? 0 : static_cast<int>(std::ceil(min_book_width(m.columns()))));
  titles_->update();
  book_->update();  // coalesced: a burst of books paints once

  // The tone is the status kind's number plus one, so reordering StatusKind would change the
  // tones.
  const auto tone = static_cast<std::uint8_t>(static_cast<std::uint8_t>(m.status_kind()) + 1);
  panel_rows::show_status(shown_status_, m.status(), tone,
                          [this](const std::optional<ui_floating::status::PanelStatus>& s) { set_status(s); });
}

bool OrderbookLiveView::drop_symbol(std::string_view bytes) {
  const auto payload = market_table::decode_drag(bytes);
  if (!payload) return false;
  model_->set_market(payload->sel);
  return true;
}

void install() {
  workspace::set_panel_constructor(panels::PanelKind::OrderbookLive, [] {
    // Created when the first panel is built and shared by all later ones; its callbacks are posted
    // to the UI thread, where the model and widgets are used.
    static const auto sources = live_sources(ui_baseui::post_to_ui);
    return new OrderbookLiveView(sources);
  });
}

}  // namespace quillmarch::orderbook_live
