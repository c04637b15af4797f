/*
 * Builds a two-column Qt panel, traders beside coins, with sort headers, a group bar and a card
 * for the hovered trader. State lives in a shared model: clicks and hovers call it, it asks for a
 * repaint through the host callbacks, and sync then copies its state into the widgets and the two
 * row vectors. The canvases own no rows; they paint and hit-test against those vectors, so a
 * vector and its canvas's row count must change together. The free functions at the end create the
 * panel, expose its model, open a row's card and register the panel with the workspace.
 */
#include <quillmarch/smart_money/hyperdash_panel_view.hpp>

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <quillmarch/kline_render_qt.hpp>
#include <quillmarch/market_logo.hpp>
#include <quillmarch/market_table_view.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/selectable_text.hpp>
#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/hyperdash_live.hpp>
#include <quillmarch/smart_money/hyperdash_paint.hpp>
#include <quillmarch/smart_money/view_parts/painted_selection_qt.hpp>
#include <quillmarch/smart_money/view_parts/qt_style.hpp>
#include <quillmarch/smart_money/view_parts/queued_once.hpp>
#include <quillmarch/workspace.hpp>
#include <ui_baseui/post.hpp>
#include <ui_floating/status.hpp>
#include <ui_floating/widgets.hpp>

namespace quillmarch::smart_money::hyperdash_panel {

namespace {

// A list's sort cells at their widths from the left, the one without a width taking what is
// left (at least its row's minimum leaves it). A box layout would squeeze fixed cells over each
// other once the column is narrower than their sum; here they are laid out at the rows' minimum
// width and move with the rows' sideways scroll, so each stays over its own column.
class SortRow final : public QWidget {
 public:
  // A width of 0 marks the flexible cell, and widths must come in the order the cells are added.
  // The scroll area is dereferenced here, so it has to exist before the row does.
  SortRow(std::vector<int> widths, int min_width, QScrollArea* rows, QWidget* parent)
      : QWidget(parent), widths_(std::move(widths)), min_width_(min_width), rows_(rows) {
    setFixedHeight(24);
    // Ignored, with a minimum width of 0, lets the column shrink below the sum of its cells; the
    // size hint would otherwise hold it open.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* bar = rows_->horizontalScrollBar();
    QObject::connect(bar, &QScrollBar::valueChanged, this, [this] { lay_out(); });
    // The range can change while the value stays 0, for example when the column gets too narrow
    // and the bar first appears, so valueChanged alone would miss it.
    QObject::connect(bar, &QScrollBar::rangeChanged, this, [this] { lay_out(); });
  }
  // The nth cell added gets the nth width. Nothing is placed here; positions come with the next
  // resize or scroll bar signal.
  void add(QWidget* cell) {
    cell->setParent(this);
    cells_.push_back(cell);
  }
  QSize minimumSizeHint() const override { return {0, 24}; }
  QSize sizeHint() const override {
    int w = 2 * kPadPx;
    for (int x : widths_) w += x;
    return {w, 24};
  }

 protected:
  void resizeEvent(QResizeEvent*) override { lay_out(); }

 private:
  void lay_out() {
    // While the rows scroll sideways the cells follow the rows' laid-out width and offset.
    const QScrollBar* bar = rows_->horizontalScrollBar();
    // A maximum above 0 means the rows are wider than the viewport, so the canvas's real width and
    // the bar's offset decide the cell positions.
    const bool scrolled = bar->maximum() > 0 && rows_->widget();
    const int width = scrolled ? rows_->widget()->width() : std::max(this->width(), min_width_);
    int fixed = 0;
    for (int w : widths_) fixed += w;
    // With widths 0, 100 and 80 in a 400 px row the flexible cell gets 400 - 24 - 180 = 196. The
    // clamp keeps it from going negative when the fixed cells already fill the row.
    const int flex = std::max(0, width - 2 * kPadPx - fixed);
    // Scrolled by 50, the first cell starts at 12 - 50 = -38 and is cut off at the left edge just
    // as the rows are.
    int x = kPadPx - (scrolled ? bar->value() : 0);
    for (std::size_t i = 0; i < cells_.size() && i < widths_.size(); ++i) {
      // The flexible width is not divided: a second 0 entry would get the whole of it again and
      // push later cells past the right edge.
      const int w = widths_[i] > 0 ? widths_[i] : flex;
      cells_[i]->setGeometry(x, 0, w, height());
      x += w;
    }
  }

  static constexpr int kPadPx = 12;
  std::vector<int> widths_;
  int min_width_;
  QScrollArea* rows_;
  std::vector<QWidget*> cells_;
};

namespace st = ui_floating::status;
using workspace::Panel;

using view_parts::css;
using view_parts::overlay;
using view_parts::q;
Colours current_colours() {
  return colours_of(kline_render::skin_colours(skin::current_index()), skin::current().dark);
}

// The key packs all the sheet depends on: skin 2, selected and inert gives 2 * 4 + 1 + 2 = 11. A
// new input must get its own place in the key, or the button keeps its old look when restyle
// returns false.
void style_button(QPushButton* b, bool selected, bool inert = false) {
  const int key = static_cast<int>(skin::current_index()) * 4 + (selected ? 1 : 0) + (inert ? 2 : 0);
  if (!view_parts::restyle(b, key)) return;
  b->setFixedHeight(26);
  // Inert changes the look alone; the button stays enabled, so its click handler has to check for
  // itself whether to act.
  b->setCursor(inert ? Qt::ArrowCursor : Qt::PointingHandCursor);
  b->setStyleSheet(QStringLiteral("QPushButton{padding:0 12px;border:1px solid %1;border-radius:6px;font-size:12px;"
                                  "color:%2;background:%3;}QPushButton:hover{background:%4;color:%5;}")
                       .arg(css(selected ? palette::gold() : palette::line()),
                            css(inert      ? palette::muted()
                                : selected ? palette::text()
                                           : palette::muted()),
                            selected ? overlay(0.1) : css(palette::panel_bg()), overlay(inert ? 0 : 0.1),
                            css(inert ? palette::muted() : palette::text())));
}

void style_sort(QPushButton* b, bool active) {
  const int key = static_cast<int>(skin::current_index()) * 2 + (active ? 1 : 0);
  if (!view_parts::restyle(b, key)) return;
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setFixedHeight(24);
  b->setStyleSheet(
      QStringLiteral("QPushButton{border:none;font-size:12px;color:%1;text-align:%2;}"
                     "QPushButton:hover{color:%3;}")
          .arg(css(active ? palette::gold() : palette::muted()), QStringLiteral("right"), css(palette::text())));
}

// Loaded coin icons drawn straight from the logo cache's shared pixels.
LogoPainter logo_painter(QPainter& painter, kline_render::QPainterSink& sink) {
  // Painter and sink are captured by reference, so the returned function must not outlive the
  // paint event that owns them.
  return [&painter, &sink](std::string_view coin, kline_render::RectF r) {
    // False tells the row painter that no icon was drawn, and it paints the coin's letter badge
    // instead.
    if (!market_logo::logo(coin)) return false;
    sink.flush();  // the rectangles the sink holds go under the icon
    return market_table::paint_round_logo(painter, QRectF(r.x, r.y, r.w, r.h), std::string(coin));
  };
}

class PanelView;

// The card a hovered trader row opens; it reads the panel on every paint.
class PositionCard final : public QWidget {
 public:
  // A top-level tooltip window, so the panel's edges don't clip it. Showing it without activation
  // leaves keyboard focus, and with it the copy key, in the list.
  explicit PositionCard(QWidget* parent) : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("hyperdash-position-card"));
    setAttribute(Qt::WA_ShowWithoutActivating);
  }
  // Sized before it is moved and shown, so it appears at its final size. When the pointer goes
  // from row to row the card is already visible and show() does nothing, hence the explicit
  // update().
  void show_for(std::shared_ptr<HyperdashPreviewPanel> model, std::string wallet, QPoint at) {
    model_ = std::move(model);
    wallet_ = std::move(wallet);
    refresh_size();
    move(at);
    show();
    update();
  }
  // The height depends on the position data, which can arrive after the card has opened; sync
  // calls this again while the card is visible.
  void refresh_size() {
    if (model_) setFixedSize(static_cast<int>(kCardWidth), static_cast<int>(position_card_height(view())));
  }
  // Needs a model: both callers check model_ first. The inputs are pointers into the model, so the
  // view is built afresh for each use and not stored.
  CardView view() const {
    CardInputs in{wallet_,
                  &model_->position_wallet,
                  model_->position_loading,
                  &model_->position_error,
                  &model_->position_warning,
                  &model_->position_previews};
    return card_view(in);
  }
  const std::string& wallet() const { return wallet_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!model_) return;
    QPainter painter(this);
    kline_render::QPainterSink sink(painter);
    paint_position_card(sink, view(), wallet_, current_colours(), logo_painter(painter, sink));
  }

 private:
  std::shared_ptr<HyperdashPreviewPanel> model_;
  std::string wallet_;
};

// What both lists share: row hit-testing, canvas height and selection of painted text. A subclass
// paints the rows and decides what hovering and pressing them does.
template <class Row>
class ListCanvas : public QWidget {
 public:
  ListCanvas(QWidget* parent, float row_height) : QWidget(parent), row_height_(row_height) {
    // Without tracking Qt sends move events only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);  // the copy key reaches the selected text
  }
  const PaintedSelection& selection() const { return selection_; }
  // With 40 px rows y = 95 gives 2.375, so row 2. Negative y is turned away first because
  // converting it to an unsigned index is undefined. The canvas can be taller than its rows, so
  // the space below the last one must give no row.
  std::optional<std::size_t> row_at(QPointF p) const {
    if (p.y() < 0) return std::nullopt;
    const auto i = static_cast<std::size_t>(p.y() / row_height_);
    return i < count_ ? std::optional(i) : std::nullopt;
  }
  // Call it after refilling the row vector: subclasses index that vector with what row_at returns,
  // and count_ is their only bound. An empty list keeps the height of one row for its message.
  void set_count(std::size_t n) {
    count_ = n;
    setMinimumHeight(static_cast<int>(row_height_ * static_cast<float>(std::max<std::size_t>(n, 1))));
    update();
  }
  std::string empty_text;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    // Keys that don't copy go on to QWidget, which lets them reach the parent widgets.
    if (!view_parts::copy_selection(e, selection_)) QWidget::keyPressEvent(e);
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    if (selection_.release()) update();
  }
  // The pointer's part in selecting painted text; rows act on the press as well.
  void select_press(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const bool changed = view_parts::with_measure([&](const PaintedSelection::Measure& m) {
      return selection_.press(static_cast<float>(e->position().x()), static_cast<float>(e->position().y()), m);
    });
    if (changed) update();
  }
  void select_drag(QMouseEvent* e) {
    // A move event reports no single button(), so the held ones are read from buttons().
    if (!(e->buttons() & Qt::LeftButton)) return;
    const bool changed = view_parts::with_measure([&](const PaintedSelection::Measure& m) {
      return selection_.drag(static_cast<float>(e->position().x()), static_cast<float>(e->position().y()), m);
    });
    if (changed) update();
  }
  // The message goes through the selection like row text does, so it can be selected and copied
  // too.
  void paint_empty(kline_render::PaintSink& sink, const Colours& c) {
    view_parts::selectable_text(sink, &selection_, empty_text, c.muted, 12, 12, 12);
    view_parts::paint_highlight(sink, selection_, kline_render::skin_colours(skin::current_index()).accent);
  }

  float row_height_;
  std::size_t count_ = 0;
  PaintedSelection selection_;
  // Only compared with row numbers, never used to look up a row, so an index left over from a
  // longer list just matches nothing.
  std::optional<std::size_t> hovered_;
};

class PanelView final : public Panel, public workspace::McpRuntimeSource {
 public:
  explicit PanelView(std::shared_ptr<HyperdashServices> services) : Panel(panels::PanelKind::SmartHyperdash) {
    build();
    // The model is shared through model() and the card, so it can outlive the panel. The callbacks
    // hold a QPointer and do nothing once the panel is gone.
    QPointer<PanelView> self(this);
    HyperdashHost host;
    host.post = ui_baseui::post_to_ui;
    host.repaint = [self] {
      if (self) self->schedule();
    };
    host.market_selected = [self](const orderbook_data::MarketSel& m) {
      if (self) self->market_selected.fire(m);
    };
    host.import_requested = [self](const std::string& wallet, const std::string& label) {
      if (self) self->publish(SmartMoneyHyperdashImportRequested{wallet, label});
    };
    // A null services pointer selects the live ones.
    model_ = HyperdashPreviewPanel::create(services ? std::move(services) : live_hyperdash_services(live_options()),
                                           std::move(host));
    // Has to come last: it dereferences both the model and the widgets made by build().
    sync();
  }
  // The card is created without a parent, so Qt would not delete it along with the panel. Deleting
  // null is fine if no row was ever hovered.
  ~PanelView() override { delete card_; }

  void refresh() override { model_->refresh(); }
  void redraw_texts() override { sync(); }
  std::shared_ptr<HyperdashPreviewPanel> model() const { return model_; }
  workspace::mcp_ui::QuillmarchUiPanelRuntimeState mcp_ui_runtime_state() const override {
    return workspace::mcp_ui_runtime_state(model_->mcp_runtime_state());
  }
  QWidget* hover_row(std::size_t index);

  static LiveHyperdashOptions live_options() {
    LiveHyperdashOptions o;
    o.logos = [](const std::vector<std::string>& coins) -> std::optional<channel::WatchReceiver<std::uint64_t>> {
      return market_logo::start_cdn_refresh_with_policy(coins, false);
    };
    return o;
  }

  void schedule() {
    sync_once_.post(this, [this] { sync(); });
  }

  // Null while the model has no snapshot. The pointer leads into the model's own optional, so
  // fetch it anew rather than keep it across calls that may replace the snapshot.
  const HyperdashPreview* preview() const { return model_->preview ? &*model_->preview : nullptr; }
  // Rows in display order as sync last computed them, read directly by the canvases. The trader
  // pointers are borrowed; the coin rows below are held by value.
  std::vector<const HyperdashTrader*> traders_;
  std::vector<HyperdashAssetAggregate> assets_;
  std::shared_ptr<HyperdashPreviewPanel> model_;
  PositionCard* card_ = nullptr;

 private:
  void build();
  void sync();

  view_parts::QueuedOnce sync_once_;
  QLabel* title_ = nullptr;
  selectable_text::Widget* summary_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QWidget* groups_ = nullptr;
  QHBoxLayout* groups_layout_ = nullptr;
  std::vector<QPushButton*> group_buttons_;
  // Runs parallel to group_buttons_: entry i is the id behind button i, and sync compares this
  // list with the snapshot's to see whether the buttons must be rebuilt.
  std::vector<std::string> group_ids_;
  QLabel *trader_title_ = nullptr, *trader_sub_ = nullptr, *asset_title_ = nullptr, *asset_sub_ = nullptr;
  // The sizes must match the number of header cells, since build() and sync() index the arrays and
  // the cell lists side by side.
  std::array<QPushButton*, 8> trader_sorts_{};
  std::array<QPushButton*, 4> asset_sorts_{};
  // Held as plain widgets because the canvas classes are defined further down and need this class
  // complete; build(), sync() and hover_row() rely on the real types when they cast back.
  QWidget* trader_canvas_ = nullptr;
  QWidget* asset_canvas_ = nullptr;
};

class TraderCanvas final : public ListCanvas<HyperdashTrader> {
 public:
  TraderCanvas(QWidget* parent, PanelView* view) : ListCanvas(parent, kTraderRowHeight), view_(view) {
    setObjectName(QStringLiteral("hyperdash-trader-list"));
  }
  // The index must be below the row count; it is not checked here. The wallet is copied so that it
  // stays valid whatever the model calls do to the rows. The 16 px offset keeps the card from
  // opening under the pointer, where it would make the canvas lose the hover.
  void hover(std::size_t i, QPoint global) {
    hovered_ = i;
    update();
    const std::string wallet = view_->traders_[i]->wallet;
    view_->model_->hover_entered(wallet);
    if (!view_->card_) view_->card_ = new PositionCard(nullptr);
    view_->model_->tooltip_opened(wallet);
    view_->card_->show_for(view_->model_, wallet, global + QPoint(16, 16));
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    QPainter painter(this);
    const auto c = current_colours();
    kline_render::QPainterSink sink(painter);
    const float w = static_cast<float>(width());
    // Starts collecting the selectable runs anew; the painting below then adds them in step with
    // what is drawn.
    selection_.begin();
    if (view_->traders_.empty()) {
      paint_empty(sink, c);
      return;
    }
    // Paints just the rows that meet the dirty area. With 40 px rows and a rectangle from y 100 to
    // 259, first is 2 and last is 6 + 1 = 7; the extra row lies outside and is clipped.
    const auto first = static_cast<std::size_t>(std::max(0, e->rect().top()) / kTraderRowHeight);
    const auto last = static_cast<std::size_t>(e->rect().bottom() / kTraderRowHeight) + 1;
    const LogoPainter logos = logo_painter(painter, sink);
    for (std::size_t i = first; i < view_->traders_.size() && i <= last; ++i) {
      const auto* t = view_->traders_[i];
      paint_trader_row(sink, i, *t, view_->model_->selected_asset, view_->model_->selected_trader == t->wallet,
                       hovered_ == i, static_cast<float>(i) * kTraderRowHeight, w, c, logos, &selection_);
    }
    // Comes after the rows because their runs, which place the highlight, are known only once they
    // have been painted.
    view_parts::paint_highlight(sink, selection_, kline_render::skin_colours(skin::current_index()).accent);
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    // Before the early return below, so that a drag within one row still extends the selection.
    select_drag(e);
    auto i = row_at(e->position());
    // Moving inside the same row stops here; otherwise each pixel would report a new hover to the
    // model and reopen the card.
    if (i == hovered_) return;
    hovered_.reset();
    if (i) {
      hover(*i, e->globalPosition().toPoint());
    } else if (view_->card_) {
      view_->card_->hide();
    }
    update();
  }
  void leaveEvent(QEvent*) override {
    hovered_.reset();
    // The card is hidden, not deleted, and serves the next hover.
    if (view_->card_) view_->card_->hide();
    update();
  }
  void mousePressEvent(QMouseEvent* e) override {
    select_press(e);
    if (e->button() != Qt::LeftButton) return;
    if (auto i = row_at(e->position())) view_->model_->toggle_trader(view_->traders_[*i]->wallet);
  }
  void contextMenuEvent(QContextMenuEvent* e) override {
    auto i = row_at(e->pos());
    if (!i) return;
    // Copied because the menu runs its own event loop, during which a sync can refill the rows.
    // The panel itself may go away in that time too, hence the QPointer.
    const auto wallet = view_->traders_[*i]->wallet;
    const auto label = view_->traders_[*i]->display_name;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("hyperdash-trader-menu"));
    QPointer<PanelView> v(view_);
    menu.addAction(QStringLiteral("导入聪明钱概览"), [v, wallet, label] {
      if (v) v->model_->request_import(wallet, label);
    });
    menu.exec(e->globalPos());
  }

 private:
  PanelView* view_;
};

class AssetCanvas final : public ListCanvas<HyperdashAssetAggregate> {
 public:
  AssetCanvas(QWidget* parent, PanelView* view) : ListCanvas(parent, kAssetRowHeight), view_(view) {
    setObjectName(QStringLiteral("hyperdash-asset-list"));
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    QPainter painter(this);
    const auto c = current_colours();
    kline_render::QPainterSink sink(painter);
    selection_.begin();
    if (view_->assets_.empty()) {
      paint_empty(sink, c);
      return;
    }
    const auto first = static_cast<std::size_t>(std::max(0, e->rect().top()) / kAssetRowHeight);
    const auto last = static_cast<std::size_t>(e->rect().bottom() / kAssetRowHeight) + 1;
    const LogoPainter logos = logo_painter(painter, sink);
    for (std::size_t i = first; i < view_->assets_.size() && i <= last; ++i) {
      const auto& a = view_->assets_[i];
      paint_asset_row(sink, a, view_->model_->selected_asset == a.coin, hovered_ == i,
                      static_cast<float>(i) * kAssetRowHeight, static_cast<float>(width()), c, logos, &selection_);
    }
    view_parts::paint_highlight(sink, selection_, kline_render::skin_colours(skin::current_index()).accent);
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    select_drag(e);
    auto i = row_at(e->position());
    // Coin rows open no card, so a change of row needs just a repaint for the hover look.
    if (i != hovered_) {
      hovered_ = i;
      update();
    }
  }
  void leaveEvent(QEvent*) override {
    hovered_.reset();
    update();
  }
  void mousePressEvent(QMouseEvent* e) override {
    select_press(e);
    if (auto i = row_at(e->position())) view_->model_->toggle_asset(view_->assets_[*i].coin);
  }

 private:
  PanelView* view_;
};

// Opens a row's card from code the way the pointer would, placed relative to the canvas's top left
// corner. The bounds check stands in for row_at, since hover() indexes the rows directly.
QWidget* PanelView::hover_row(std::size_t index) {
  if (index >= traders_.size()) return nullptr;
  static_cast<TraderCanvas*>(trader_canvas_)->hover(index, trader_canvas_->mapToGlobal(QPoint(0, 0)));
  return card_;
}

// Runs once, before the model exists. The click handlers may name model_ because they read it when
// clicked, and texts that depend on the model are left to sync().
void PanelView::build() {
  auto* root = new QVBoxLayout(body());
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  auto* header = new QWidget(body());
  header->setFixedHeight(52);
  auto* hl = new QHBoxLayout(header);
  hl->setContentsMargins(12, 0, 12, 0);
  auto* titles = new QVBoxLayout();
  titles->setSpacing(2);
  title_ = new QLabel(QStringLiteral("Hyperdash 聪明钱公开数据"), header);
  summary_ = selectable_text::selectable_text_with_key("summary", "", header);
  summary_->setObjectName(QStringLiteral("hyperdash-summary"));
  titles->addWidget(title_);
  titles->addWidget(summary_);
  hl->addLayout(titles, 1);
  refresh_ = new QPushButton(header);
  refresh_->setObjectName(QStringLiteral("hyperdash-refresh"));
  QObject::connect(refresh_, &QPushButton::clicked, header, [this] {
    // The button stays clickable while loading, so this check is what stops a second refresh from
    // being started there.
    if (!model_->loading) model_->refresh();
  });
  hl->addWidget(refresh_);
  root->addWidget(header);

  groups_ = new QWidget(body());
  groups_->setFixedHeight(40);
  groups_layout_ = new QHBoxLayout(groups_);
  groups_layout_->setContentsMargins(12, 0, 12, 0);
  // The stretch goes in first and group buttons are later inserted in front of it, which keeps
  // them packed to the left.
  groups_layout_->addStretch(1);
  root->addWidget(groups_);
  // The description keeps the side padding of the header and the group bar.
  auto* notice_box = new QHBoxLayout();
  notice_box->setContentsMargins(12, 0, 12, 0);
  auto* notice = selectable_text::selectable_text_with_key("notice", kNotice, body());
  notice_box->addWidget(notice);
  root->addLayout(notice_box);

  auto* bodyw = new QWidget(body());
  auto* bl = new QHBoxLayout(bodyw);
  bl->setContentsMargins(0, 0, 0, 0);
  bl->setSpacing(0);
  // Builds one column and fills the caller's label and button members through references. The
  // button array sets the number of columns, so cells must have at least that many entries.
  auto column = [&](QLabel*& title, QLabel*& sub, auto& sorts, auto cells, const char* scroll_id, QWidget* canvas,
                    int min_width, auto on_sort) {
    auto* col = new QWidget(bodyw);
    auto* cl = new QVBoxLayout(col);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(0);
    auto* head = new QHBoxLayout();
    head->setContentsMargins(12, 6, 12, 6);
    title = new QLabel(col);
    // Names and labels from the data end up in these titles; as plain text, any markup in them is
    // shown literally.
    title->setTextFormat(Qt::PlainText);
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    sub = new QLabel(col);
    sub->setTextFormat(Qt::PlainText);
    sub->setTextInteractionFlags(Qt::TextSelectableByMouse);
    head->addWidget(title, 1);
    head->addWidget(sub);
    cl->addLayout(head);
    std::vector<int> widths;
    for (std::size_t i = 0; i < sorts.size(); ++i) widths.push_back(cells[i].width > 0 ? cells[i].width : 0);
    // Created before the sort row, which connects to its scroll bar, though the layout places it
    // underneath.
    auto* scroll = new QScrollArea(col);
    auto* hdr = new SortRow(std::move(widths), min_width, scroll, col);
    for (std::size_t i = 0; i < sorts.size(); ++i) {
      sorts[i] = new QPushButton(q(cells[i].title), hdr);
      sorts[i]->setObjectName(q(cells[i].id));
      // The handler and the index are captured by value because both are gone by the time a button
      // is clicked.
      QObject::connect(sorts[i], &QPushButton::clicked, col, [on_sort, i] { on_sort(i); });
      hdr->add(sorts[i]);
    }
    cl->addWidget(hdr);
    scroll->setObjectName(QString::fromUtf8(scroll_id));
    // The canvas fills the viewport but does not shrink below its minimum width; from there on the
    // sideways bar appears and the sort row follows it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    canvas->setParent(nullptr);
    canvas->setMinimumWidth(min_width);
    // The scroll area takes ownership of the canvas, which was created without a parent.
    scroll->setWidget(canvas);
    cl->addWidget(scroll, 1);
    return col;
  };
  trader_canvas_ = new TraderCanvas(nullptr, this);
  asset_canvas_ = new AssetCanvas(nullptr, this);
  // The column index is cast straight to the sort key, so the header cells must keep the order of
  // the enum. The same holds for the coin column.
  auto* left = column(trader_title_, trader_sub_, trader_sorts_, trader_header_cells(false, kInitialTraderSort),
                      "hyperdash-trader-scroll", trader_canvas_, kTraderRowMinWidth,
                      [this](std::size_t i) { model_->click_trader_sort(static_cast<TraderSortKey>(i)); });
  auto* right = column(asset_title_, asset_sub_, asset_sorts_, asset_header_cells(std::nullopt),
                       "hyperdash-asset-scroll", asset_canvas_, kAssetRowMinWidth,
                       [this](std::size_t i) { model_->click_asset_sort(static_cast<AssetSortKey>(i)); });
  // Of 1000 px the traders get 720 and the coins 280, as far as the columns' minimum sizes allow.
  bl->addWidget(left, 72);
  bl->addWidget(right, 28);
  root->addWidget(bodyw, 1);
}

// Brings the whole panel in line with the model and can be repeated at will. It copes with a
// missing snapshot, in which case the lists show their empty messages.
void PanelView::sync() {
  const auto* p = preview();
  summary_->set_text(q(summary_line(p, model_->loading)));
  refresh_->setText(model_->loading ? QStringLiteral("读取中") : QStringLiteral("刷新快照"));
  style_button(refresh_, false, model_->loading);
  // Group bar.
  std::vector<std::string> ids;
  if (p)
    for (const auto& g : p->groups) ids.push_back(g.id);
  if (ids != group_ids_) {
    // A rebuild can follow from a click on one of these very buttons, so they are deleted later,
    // from the event loop, and not inside their own signal.
    for (auto* b : group_buttons_) b->deleteLater();
    group_buttons_.clear();
    if (p)
      for (const auto& g : p->groups) {
        auto* b = new QPushButton(q(g.label + " · " + std::to_string(g.traders.size())), groups_);
        b->setObjectName(q("hyperdash-group-" + g.id));
        // Copied into the handler because the snapshot this group belongs to may be replaced
        // before the click.
        const std::string id = g.id;
        QObject::connect(b, &QPushButton::clicked, groups_, [this, id] { model_->select_group(id); });
        // The number of buttons placed so far is the next free position, so the stretch stays
        // last.
        groups_layout_->insertWidget(static_cast<int>(group_buttons_.size()), b);
        group_buttons_.push_back(b);
      }
    group_ids_ = ids;
  }
  // With groups a and b and nothing selected, a is highlighted. Without any group the value stays
  // empty and equals no id.
  const std::optional<std::string> effective =
      model_->selected_group ? model_->selected_group
                             : (p && !p->groups.empty() ? std::optional(p->groups.front().id) : std::nullopt);
  for (std::size_t i = 0; i < group_buttons_.size(); ++i) style_button(group_buttons_[i], effective == group_ids_[i]);

  // Traders.
  const bool coin = model_->selected_asset.has_value();
  traders_ = visible_traders(p, model_->selected_group, model_->selected_asset, model_->trader_sort);
  const auto* group = current_group(p, model_->selected_group);
  // A selected coin takes precedence over the group in the heading, and the plain title is left
  // for when there is neither.
  trader_title_->setText(coin    ? q(*model_->selected_asset + " · 全部相关交易员")
                         : group ? q(group->label + " · 交易员")
                                 : QStringLiteral("交易员"));
  trader_sub_->setText(q((coin ? "跨分类去重 · 当前显示 " : "当前显示 ") + std::to_string(traders_.size()) + " 个"));
  const auto tcells = trader_header_cells(coin, model_->trader_sort);
  for (std::size_t i = 0; i < tcells.size(); ++i) {
    trader_sorts_[i]->setText(q(tcells[i].title));
    // The ids are set again along with the titles, since the trader cells are computed anew for
    // whether a coin is selected.
    trader_sorts_[i]->setObjectName(q(tcells[i].id));
    style_sort(trader_sorts_[i], tcells[i].active);
  }
  auto* tc = static_cast<TraderCanvas*>(trader_canvas_);
  tc->empty_text = p ? "当前分类或币种没有交易员记录" : "没有可展示的 Hyperdash 快照";
  tc->set_count(traders_.size());

  // Coins.
  const auto* trader = selected_trader_record(p, model_->selected_trader);
  assets_ = visible_assets(p, trader, model_->asset_sort);
  asset_title_->setText(trader ? q(trader->display_name + " · 关联币种") : QStringLiteral("全局币种榜"));
  asset_sub_->setText(model_->selected_asset ? q("正在反查 " + *model_->selected_asset + " · 再点一次清除")
                                             : QStringLiteral("点击币种反查全部地址"));
  const auto acells = asset_header_cells(model_->asset_sort);
  for (std::size_t i = 0; i < acells.size(); ++i) {
    asset_sorts_[i]->setText(q(acells[i].title));
    style_sort(asset_sorts_[i], acells[i].active);
  }
  auto* ac = static_cast<AssetCanvas*>(asset_canvas_);
  ac->empty_text = trader ? "该地址没有 Hyperdash 关联币种" : "当前快照没有币种摘要";
  ac->set_count(assets_.size());

  std::optional<std::string> none;
  StatusInputs in{
      p, &model_->error, &model_->position_error, &model_->position_warning, model_->loading, model_->position_loading};
  const auto status = status_line(in);
  // A plain cast, so the status kinds and the tones must keep the same numeric values.
  set_status(st::PanelStatus{status.text, static_cast<st::Tone>(status.kind)});
  // A hidden card is left alone; show_for() sizes and repaints it when it next opens.
  if (card_ && card_->isVisible()) {
    card_->refresh_size();
    card_->update();
  }
}

}  // namespace

// The caller receives a raw pointer to a new panel and has to give it an owner, such as a parent
// widget.
workspace::Panel* make_hyperdash_panel(std::shared_ptr<HyperdashServices> services) {
  return new PanelView(std::move(services));
}

// Null for a null panel as well as for one of another kind, since dynamic_cast gives null in both
// cases.
std::shared_ptr<HyperdashPreviewPanel> hyperdash_model(workspace::Panel* panel) {
  auto* view = dynamic_cast<PanelView*>(panel);
  return view ? view->model() : nullptr;
}

// Also null when the index is past the last visible trader; otherwise it returns the card, which
// still belongs to the panel.
QWidget* hover_trader_row(workspace::Panel* panel, std::size_t index) {
  auto* view = dynamic_cast<PanelView*>(panel);
  return view ? view->hover_row(index) : nullptr;
}

// Just registers the function; no panel is built until the workspace calls it.
void install() {
  workspace::set_panel_constructor(panels::PanelKind::SmartHyperdash, [] { return make_hyperdash_panel(); });
}

}  // namespace quillmarch::smart_money::hyperdash_panel
