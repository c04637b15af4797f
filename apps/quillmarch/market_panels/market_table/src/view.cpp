// The market table's Qt panel: toolbar, painted table or empty state, column chooser, status.
#include <array>
#include <cstdio>
#include <optional>
#include <QApplication>
#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cdn_symbol_icons/naming.hpp>
#include <quillmarch/frame_hud.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/logging.hpp>
#include <quillmarch/market_logo.hpp>
#include <quillmarch/market_table_view.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/sidebar_drag.hpp>
#include <quillmarch/workspace.hpp>
#include <ui_baseui/qstring.hpp>
#include <ui_floating/status.hpp>
#include <ui_table/table_view.hpp>
#include <unicode_text/unicode_text.hpp>

#include "cell_text.hpp"

namespace quillmarch::market_table {

namespace {

// Shows the market table in Qt with its toolbar, column chooser and status strip, and acts as the
// panel model's host. Model changes call repaint(), which gathers them into one render() on a
// later turn of the event loop. render() starts the model, builds the table on its first run and
// compares a snapshot of what a paint would read with the last one. Equal snapshots repaint
// nothing, changed cells are repainted alone, and a wider change reloads the table. The table
// reaches the model's rows and cells through the adapter, which also turns presses and drags into
// model or drag-state calls.
constexpr char kColumnMime[] = "application/x-quillmarch-market-column";
const QString kNumberFamily = QStringLiteral("Binance PLEX");

// Default and Text share the plain text colour, which is also the result for a value without a
// case.
QColor tone_color(Tone t) {
  switch (t) {
    case Tone::Muted: return palette::muted();
    case Tone::Up: return palette::up();
    case Tone::Down: return palette::down();
    case Tone::Gold: return palette::gold();
    case Tone::Star: return QColor(0xF5, 0xA6, 0x23);
    case Tone::Default:
    case Tone::Text: break;
  }
  return palette::text();
}

// White on a dark skin and black on a light one, so the same alpha lifts a surface away from its
// background in both.
QColor overlay(double alpha) {
  QColor c = skin::current().dark ? QColor(Qt::white) : QColor(Qt::black);
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

ui_table::TableTheme table_theme() {
  const auto& s = skin::current();
  ui_table::TableTheme t;
  t.background = palette::panel_bg();
  t.header_background = palette::to_color(s.surface_alt);
  t.header_text = palette::muted();
  t.row_border = palette::line();
  t.even_row = overlay(0.03);
  t.hover_row = palette::to_color(s.hover_bg);
  // Hue 0.5833 of a full turn is about 210 degrees, a blue; the fill and the border differ in
  // alpha alone.
  t.active_row = QColor::fromHslF(0.5833f, 0.70f, 0.55f, 0.08f);
  t.active_border = QColor::fromHslF(0.5833f, 0.70f, 0.55f, 0.5f);
  t.scroll_thumb_hover = overlay(0.18);
  return t;
}

// The fonts of the cells, resolved once per base font: {interface, number face} × {1, 0.75, 0.875}.
struct CellFonts {
  // `sizes` and `metrics` run in parallel: the entry at an index in one belongs to the same scale
  // as in the other, and index 0 of each pair is the interface face, 1 the number face.
  QFont base;
  std::vector<std::pair<float, std::array<QFont, 2>>> sizes;
  std::vector<std::pair<float, std::array<QFontMetrics, 2>>> metrics;
  // The skin's colour of each tone, taken once per render.
  std::array<QColor, 7> tones;
  void set_tones() {
    // The array is indexed by the tone's numeric value, so a tone added to the enum needs a larger
    // array.
    for (std::size_t i = 0; i < tones.size(); ++i) tones[i] = tone_color(static_cast<Tone>(i));
  }
  // Has to drop the sizes, metrics and badge font together, since all of them derive from the base
  // font.
  void reset(const QFont& f) {
    base = f;
    sizes.clear();
    metrics.clear();
    badge_font.reset();
  }
  // The letter badge's: the number face at 0.75, demi-bold.
  const QFont& badge() {
    if (!badge_font) {
      QFont f = base;
      f.setFamily(kNumberFamily);
      f.setPointSizeF(base.pointSizeF() * 0.75);
      f.setWeight(QFont::DemiBold);
      badge_font = f;
    }
    return *badge_font;
  }
  std::optional<QFont> badge_font;
  std::size_t index(float scale) {
    // Exact comparison works because scales are a few fixed literals; a computed scale could add a
    // new entry on each call. The returned index holds until reset().
    for (std::size_t i = 0; i < sizes.size(); ++i)
      if (sizes[i].first == scale) return i;
    QFont plain = base;
    plain.setPointSizeF(base.pointSizeF() * scale);
    QFont number = plain;
    number.setFamily(kNumberFamily);
    sizes.push_back({scale, {plain, number}});
    metrics.push_back({scale, {QFontMetrics(plain), QFontMetrics(number)}});
    return sizes.size() - 1;
  }
};

// One line of text placed by hand, its glyphs laid out once per text (cell_text.hpp).
void draw_text_cell(QPainter& p, const QRect& r, const Cell& c, CellFonts& fonts) {
  const std::size_t i = fonts.index(c.scale);
  const int face = c.number_face ? 1 : 0;
  // Reads the colour taken at the last render, so set_tones() must have run before the first
  // paint.
  p.setPen(fonts.tones[static_cast<std::size_t>(c.tone)]);
  const auto place = c.align == Align::Right    ? cell_text::Place::Right
                     : c.align == Align::Center ? cell_text::Place::Center
                                                : cell_text::Place::Left;
  cell_text::draw(p, r, c.text, place, fonts.sizes[i].second[face], fonts.metrics[i].second[face]);
}

// The coin icon at 20 × 20 clipped to a circle, or the letter badge in its place.
void draw_icon(QPainter& p, const QRect& r, const std::string& icon_name, CellFonts& fonts) {
  // Centred in the row's height: a row 36 high leaves 8 above and below the 20-pixel circle.
  const QRectF circle(r.x(), r.y() + (r.height() - 20) / 2.0, 20, 20);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The logo painter returns false when there is no image yet, and the badge fills the same
  // circle, so the label beside it does not shift when the icon arrives.
  if (!paint_round_logo(p, circle, icon_name)) {
    const auto b = market_logo::badge(icon_name);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(b.background_color[0], b.background_color[1], b.background_color[2], b.background_color[3]));
    p.drawEllipse(circle);
    p.setPen(QColor(b.text_color[0], b.text_color[1], b.text_color[2], b.text_color[3]));
    cell_text::draw_line(p, circle, Qt::AlignCenter, std::string(1, b.letter), fonts.badge());
  }
  // Restores pen, brush and antialiasing, which the cells drawn next would otherwise inherit.
  p.restore();
}

// A small chip drawn as a drag image: "<glyph> <label>" with an up-coloured border.
QPixmap drag_chip(const QString& text, const QFont& base) {
  QFont f = base;
  f.setPointSizeF(base.pointSizeF() * 0.875);
  const QFontMetrics fm(f);
  // Leaves 8 pixels left and right and 4 above and below the text.
  const QSize size(fm.horizontalAdvance(text) + 16, fm.height() + 8);
  QPixmap pm(size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(palette::up());
  p.setBrush(palette::panel_bg());
  // The half-pixel offset puts the one-pixel border on pixel centres, so it stays inside the
  // pixmap and sharp.
  p.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 4, 4);
  p.setFont(f);
  p.setPen(palette::text());
  p.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, text);
  return pm;
}

// The kit table's delegate over the panel model.
class Adapter : public ui_table::TableDelegate {
 public:
  explicit Adapter(MarketTablePanel& model) : model_(model) {}
  // Zero columns and rows while the model has no table. The methods below that use the table
  // without a check rely on not being asked for a column then.
  std::size_t column_count() const override { return model_.table() ? model_.table()->column_count() : 0; }
  std::size_t row_count() const override { return model_.table() ? model_.table()->row_count() : 0; }
  ColumnDef column(std::size_t i) const override { return model_.table()->column(i); }
  void column_moved(std::size_t from, std::size_t to) override { model_.table()->column_moved(from, to); }
  void sort_requested(std::size_t column, Sort state) override { model_.table()->sort_requested(column, state); }
  void paint_header(QPainter& p, const QRect& r, std::size_t column) override {
    draw_text_cell(p, r, model_.table()->header_cell(column), fonts);
  }
  void paint_cell(QPainter& p, const QRect& r, std::size_t row, std::size_t column, bool hovered) override {
    Cell c = model_.table()->body_cell(row, column);
    switch (c.kind) {
      case Cell::Kind::Empty: return;
      case Cell::Kind::Fav:
        // An unmarked star brightens under the pointer, while a marked one keeps its own colour.
        if (hovered && !c.favourite) c.tone = Tone::Text;
        [[fallthrough]];
      case Cell::Kind::Text: draw_text_cell(p, r, c, fonts); return;
      case Cell::Kind::Symbol: {
        // The icon covers x 8 to 28 of the cell. The label's rectangle starts at 26 and the text
        // is set 8 further in, at 34, which leaves a gap of 6.
        draw_icon(p, r.adjusted(8, 0, 0, 0), c.icon_name, fonts);
        Cell label = c;
        label.kind = Cell::Kind::Text;
        draw_text_cell(p, r.adjusted(26, 0, 0, 0), label, fonts);
        return;
      }
    }
  }
  bool cell_pressed(std::size_t row, std::size_t column, QPoint, QWidget* view) override {
    const auto* t = model_.table();
    // The row and column are checked against the current table, as the rows may have been filtered
    // anew since the last paint.
    if (!t || column >= t->column_count() || row >= t->row_count()) return false;
    if (t->column(column).key == "name" && drags) {
      // A possible market drag: the connector starts from the press point.
      const QPointF at = view->mapTo(view->window(), view->mapFromGlobal(QCursor::pos()));
      sidebar_drag::press(drags->market, reinterpret_cast<std::uintptr_t>(view->window()), static_cast<float>(at.x()),
                          static_cast<float>(at.y()), true);
      return false;  // the row is still selected
    }
    if (t->column(column).key != "fav") return false;
    // The uid is passed on from the shown row, and toggling rebuilds the shown rows, so no
    // reference to the row may be used afterwards.
    model_.toggle_favourite(t->shown()[row].uid());
    return true;
  }
  void press_ended() override {
    // A press that never became a drag is a click: the tracker goes back to idle.
    if (drags && drags->market.phase == sidebar_drag::Phase::Pressed) drags->market.phase = sidebar_drag::Phase::Idle;
  }
  void cell_dragged(std::size_t row, std::size_t column, QWidget* view) override {
    const auto* t = model_.table();
    if (!t || column >= t->column_count() || row >= t->row_count() || t->column(column).key != "name") return;
    // Taken as a copy before the drag starts: live updates can rebuild the shown rows while the
    // drag's own loop runs.
    const auto payload = drag_payload(t->shown()[row]);
    auto* mime = new QMimeData;
    const std::string bytes = encode_drag(payload);
    mime->setData(ui_baseui::to_qstring(kDragMarketSymbolMime),
                  QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    auto* drag = new QDrag(view);
    // Qt's drag object takes ownership of the mime data here, so it is not deleted in this code.
    drag->setMimeData(mime);
    drag->setPixmap(drag_chip(QStringLiteral("↗ ") + QString::fromStdString(payload.display_name), view_font));
    if (!drags) {
      drag->exec(Qt::CopyAction);
      return;
    }
    // Lives until this method returns, and so covers the whole drag, including one that is
    // cancelled.
    sidebar_drag::SidebarDragGuard guard(drags->market);
    // The drag runs its own loop; the pointer is followed from here for the connector.
    QPointer<QWidget> window = view->window();
    QTimer follow;
    // About 60 pointer updates a second.
    follow.setInterval(16);
    // The window is held by a guarded pointer because it may be closed during the drag, and the
    // lambda keeps a shared reference to the drag states.
    QObject::connect(&follow, &QTimer::timeout, [window, d = drags] {
      if (!window) return;
      const QPointF at = window->mapFromGlobal(QCursor::pos());
      sidebar_drag::move(d->market, static_cast<float>(at.x()), static_cast<float>(at.y()));
      window->update();
    });
    follow.start();
    drag->exec(Qt::CopyAction);
  }
  QFont view_font;
  CellFonts fonts;
  std::shared_ptr<sidebar_drag::DragStates> drags;

 private:
  MarketTablePanel& model_;
};

// A chooser row: a drop target for a dragged column handle.
class ChooserRowWidget : public QWidget {
 public:
  ChooserRowWidget(std::string key, std::function<void(const std::string&)> on_drop)
      : key_(std::move(key)), on_drop_(std::move(on_drop)) {
    setAcceptDrops(true);
  }

 protected:
  void dragEnterEvent(QDragEnterEvent* e) override {
    // Accepts the column type alone, so a coin dragged over the chooser is turned away.
    if (e->mimeData()->hasFormat(kColumnMime)) e->acceptProposedAction();
  }
  void dropEvent(QDropEvent* e) override {
    if (!e->mimeData()->hasFormat(kColumnMime)) return;
    const auto dragged = e->mimeData()->data(kColumnMime).toStdString();
    e->acceptProposedAction();
    // Runs after the drag ends: the drop rebuilds the popover, this row among them.
    QTimer::singleShot(0, qApp, [f = on_drop_, dragged] { f(dragged); });
  }

 private:
  std::string key_;
  std::function<void(const std::string&)> on_drop_;
};

// The "≡" handle of a movable column: a drag source carrying the column key.
class DragHandle : public QLabel {
 public:
  DragHandle(std::string key, QString title, bool movable)
      : QLabel(movable ? QStringLiteral("≡") : QStringLiteral("·")),
        key_(std::move(key)),
        title_(std::move(title)),
        movable_(movable) {
    setAlignment(Qt::AlignCenter);
    setFixedSize(22, 24);
    if (movable) setCursor(Qt::OpenHandCursor);
  }

 protected:
  // Remembers where the press began, as the move handler measures its distance from there.
  void mousePressEvent(QMouseEvent* e) override { press_ = e->position().toPoint(); }
  void mouseMoveEvent(QMouseEvent* e) override {
    // Starts a drag at 4 pixels of combined distance: 2 right and 1 down is still a click, 2 right
    // and 2 down is a drag. The "·" handle of a column that can't move stops here.
    if (!movable_ || !(e->buttons() & Qt::LeftButton) || (e->position().toPoint() - press_).manhattanLength() < 4)
      return;
    auto* mime = new QMimeData;
    mime->setData(kColumnMime, QByteArray::fromStdString(key_));
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(drag_chip(QStringLiteral("≡ ") + title_, font()));
    drag->exec(Qt::MoveAction);
  }

 private:
  std::string key_;
  QString title_;
  bool movable_;
  QPoint press_;
};

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

namespace {

// Everything a paint of the table reads: its columns and header, the cells of the rows in view
// (with their icons), the view's scroll, size, selection and pointer, and the colours and font.
// The live feed asks for a render on every update, and the second of a second's two updates
// usually changes nothing shown: a render whose picture would be the last one's paints nothing.
struct DrawnTable {
  // Something new that a paint reads needs a field here, or a change to it would leave the old
  // picture standing. The defaulted comparison takes in each field by itself.
  std::vector<ColumnDef> columns;
  std::vector<Cell> header;
  std::vector<Cell> cells;
  // One entry per symbol cell, in the order of `cells`. An icon that finishes loading changes this
  // and not the cell.
  std::vector<market_logo::LogoRef> logos;
  std::size_t rows = 0, first = 0;
  int scroll_y = 0;
  QSize size;
  std::optional<std::size_t> selected, hovered;
  std::array<QColor, 7> tones;
  QFont font;
  QColor background;
  bool operator==(const DrawnTable&) const = default;
};

// Fills the snapshot from the same calls the adapter paints with. Clearing keeps the vectors'
// memory, so with the two snapshots swapped in render() a steady table allocates little.
void take_drawn(DrawnTable& d, const MarketDelegate& t, const ui_table::TableView& view, const CellFonts& fonts) {
  d.columns.clear();
  d.header.clear();
  d.cells.clear();
  d.logos.clear();
  const std::size_t n = t.column_count();
  for (std::size_t c = 0; c < n; ++c) {
    d.columns.push_back(t.column(c));
    d.header.push_back(t.header_cell(c));
  }
  // The rows the view paints.
  d.rows = t.row_count();
  d.scroll_y = view.scroll_y();
  d.size = view.size();
  const auto [first, last] = view.rows_in_view();
  d.first = first;
  // `last` is one past the final row. Cells are stored row by row, which changed_cells() depends
  // on to turn an index back into a row and column.
  for (std::size_t r = d.first; r < last; ++r)
    for (std::size_t c = 0; c < n; ++c) {
      d.cells.push_back(t.body_cell(r, c));
      if (d.cells.back().kind == Cell::Kind::Symbol) d.logos.push_back(market_logo::logo(d.cells.back().icon_name));
    }
  d.selected = view.selected_row();
  d.hovered = view.hovered_row();
  // Uses the colours stored in the fonts, so set_tones() has to run before this.
  d.tones = fonts.tones;
  d.font = fonts.base;
  d.background = palette::panel_bg();
}

// The cells (row, column) that differ between two pictures alike in everything but their cells'
// contents (the live feed's usual change: a few prices of a few rows), or none when more than
// that differs and the whole table is painted.
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> changed_cells(const DrawnTable& a,
                                                                              const DrawnTable& b) {
  // Columns are compared with their widths, titles and sort marks, so a resize or a new sort leads
  // to a full paint. The check for empty columns also keeps the division below from dividing by
  // zero.
  if (a.cells.size() != b.cells.size() || a.logos.size() != b.logos.size() || a.rows != b.rows || a.first != b.first ||
      a.scroll_y != b.scroll_y || a.size != b.size || a.selected != b.selected || a.hovered != b.hovered ||
      a.tones != b.tones || a.background != b.background || a.columns != b.columns || a.header != b.header ||
      a.font != b.font || a.columns.empty()) {
    return std::nullopt;
  }
  std::vector<std::pair<std::size_t, std::size_t>> out;
  const std::size_t n = a.columns.size();
  // Counts the symbol cells passed so far, which is the index into `logos`.
  std::size_t logo = 0;
  for (std::size_t i = 0; i < a.cells.size(); ++i) {
    bool differs = !(a.cells[i] == b.cells[i]);
    if (a.cells[i].kind == Cell::Kind::Symbol || b.cells[i].kind == Cell::Kind::Symbol) {
      // Both symbol cells here (the kinds are equal or the cells differ already): their icons.
      if (a.cells[i].kind != b.cells[i].kind) return std::nullopt;
      differs = differs || !(a.logos[logo] == b.logos[logo]);
      ++logo;
    }
    // With 5 columns and a first row of 10, index 13 gives row 10 + 2 = 12 and column 3.
    if (differs) out.emplace_back(a.first + i / n, i % n);
  }
  return out;
}

}  // namespace

struct MarketTableView::Ui {
  QWidget* toolbar = nullptr;
  QWidget* search_box = nullptr;
  QLineEdit* search = nullptr;
  QPushButton* placeholder = nullptr;
  QToolButton* tabs[3] = {};
  QToolButton* columns = nullptr;
  QFrame* popover = nullptr;
  QStackedWidget* stack = nullptr;
  QLabel* empty_title = nullptr;
  QLabel* empty_hint = nullptr;
  // Created with the table in render() and passed to it as a plain pointer, so it has to live as
  // long as the table is in use.
  std::unique_ptr<Adapter> adapter;
  ui_table::TableView* table = nullptr;
  QColor table_bg;
  DrawnTable drawn, next;  // the last picture's inputs, and the next one's
};

MarketTableView::MarketTableView(std::unique_ptr<MarketTableSources> sources, QWidget* parent)
    : workspace::Panel(panels::PanelKind::MarketTable, parent), sources_(std::move(sources)), ui_(new Ui) {
  // The model comes first: the widgets' handlers below and the first render() all use it. It keeps
  // references to this view and to the sources.
  model_ = MarketTablePanel::create(*this, *sources_);
  model_->on_market_selected = [this](const MarketSel& sel) { market_selected.fire(sel); };
  model_->on_focus_search = [this] {
    if (ui_->search) ui_->search->setFocus();
  };

  auto* root = new QVBoxLayout(body());
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  ui_->toolbar = new QWidget;
  ui_->toolbar->setFixedHeight(30);
  auto* bar = new QHBoxLayout(ui_->toolbar);
  bar->setContentsMargins(10, 0, 10, 0);
  bar->setSpacing(6);

  ui_->search_box = new QWidget;
  ui_->search_box->setMinimumWidth(96);
  ui_->search_box->setMaximumWidth(220);
  auto* sb = new QHBoxLayout(ui_->search_box);
  sb->setContentsMargins(0, 0, 0, 0);
  ui_->search = new QLineEdit;
  ui_->search->setObjectName("market-search");
  ui_->placeholder = new QPushButton;
  ui_->placeholder->setObjectName("market-search-placeholder");
  ui_->placeholder->setFlat(true);
  ui_->placeholder->setCursor(Qt::IBeamCursor);
  sb->addWidget(ui_->search);
  sb->addWidget(ui_->placeholder);
  bar->addWidget(ui_->search_box);
  // textEdited reports the user's typing alone, so text set by code does not run the filter.
  QObject::connect(ui_->search, &QLineEdit::textEdited, this,
                   [this](const QString& text) { model_->set_filter(text.toStdString()); });
  QObject::connect(ui_->search, &QLineEdit::editingFinished, this, [this] {
    // Return also ends editing but leaves the focus in the box; the model hears of a blur when the
    // focus is really gone.
    if (!ui_->search->hasFocus()) model_->search_blurred();
  });
  QObject::connect(ui_->placeholder, &QPushButton::clicked, this, [this] { model_->activate_search(); });

  for (int i = 0; i < 3; ++i) {
    auto* b = new QToolButton;
    b->setObjectName(QStringLiteral("market-tab-%1").arg(i));
    b->setAutoRaise(true);
    // The button index is cast to the tab, so the buttons must stand in the enum's order; render()
    // makes the same assumption for the labels.
    QObject::connect(b, &QToolButton::clicked, this, [this, i] { model_->set_tab(static_cast<MarketTab>(i)); });
    ui_->tabs[i] = b;
    bar->addWidget(b);
  }
  bar->addStretch(1);
  ui_->columns = new QToolButton;
  ui_->columns->setObjectName("market-columns-button");
  ui_->columns->setFixedHeight(22);
  QObject::connect(ui_->columns, &QToolButton::clicked, this, [this] { open_columns_menu(); });
  bar->addWidget(ui_->columns);
  root->addWidget(ui_->toolbar);

  ui_->stack = new QStackedWidget;
  auto* empty = new QWidget;
  auto* el = new QVBoxLayout(empty);
  el->setSpacing(6);
  el->addStretch(1);
  ui_->empty_title = new QLabel;
  ui_->empty_title->setObjectName("market-empty-title");
  ui_->empty_title->setTextFormat(Qt::PlainText);
  ui_->empty_title->setAlignment(Qt::AlignCenter);
  ui_->empty_hint = new QLabel;
  ui_->empty_hint->setObjectName("market-empty-hint");
  ui_->empty_hint->setTextFormat(Qt::PlainText);
  ui_->empty_hint->setAlignment(Qt::AlignCenter);
  el->addWidget(ui_->empty_title);
  el->addWidget(ui_->empty_hint);
  el->addStretch(1);
  // Takes index 0 so that the empty state is page 1 and the table, added by render(), is page 2.
  ui_->stack->addWidget(new QWidget);  // 0: before the start
  ui_->stack->addWidget(empty);        // 1: empty state
  root->addWidget(ui_->stack, 1);
  // Adds the table page and starts the feed, so the adapter exists once the constructor has
  // finished.
  render();
}

MarketTableView::~MarketTableView() {
  // The model's tasks go first: nothing may call back into a half-destroyed view.
  model_->on_market_selected = nullptr;
  model_->on_focus_search = nullptr;
  model_.reset();
}

void MarketTableView::set_drag_states(std::shared_ptr<sidebar_drag::DragStates> drags) {
  render();
  ui_->adapter->drags = std::move(drags);
}

void MarketTableView::showEvent(QShowEvent* e) {
  workspace::Panel::showEvent(e);
  render();
}

void MarketTableView::refresh() { model_->refresh(); }

void MarketTableView::redraw_texts() {
  // The header titles were looked up when the columns were built: take the new language's.
  if (auto* table = model_->table()) table->retitle();
  render();
}

// Ten requests within one turn of the event loop lead to one render. The delayed call is bound to
// this view and is dropped with it.
void MarketTableView::repaint() {
  if (render_pending_) return;
  render_pending_ = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before rendering, so a request made during render() schedules another one and is not
    // lost.
    render_pending_ = false;
    render();
  });
}

// Bound to this view, so the function is not run after the view is destroyed.
void MarketTableView::request_next_frame(std::function<void()> fn) { QTimer::singleShot(0, this, std::move(fn)); }

// The returned handle owns the timer: dropping it cancels a timer that has not fired. The delay is
// held to 0 at least and to what an int can carry.
TaskHandle MarketTableView::start_timer(std::int64_t delay_ms, std::function<void()> fn) {
  auto* timer = new QTimer;
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, timer, std::move(fn));
  timer->start(static_cast<int>(std::clamp<std::int64_t>(delay_ms, 0, INT32_MAX)));
  // The callback may drop its own handle: the timer goes later, never inside its signal.
  return std::shared_ptr<QTimer>(timer, [](QTimer* t) {
    t->stop();
    t->deleteLater();
  });
}

void MarketTableView::log_stderr(std::string_view line) {
  // A string_view need not end in a null byte, so the length is passed along.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

void MarketTableView::log_icon_retry(std::string_view icon) {
  logging::info("quillmarch::market_table", "用户选中缺失图标的币种，立即重试加载", {{"icon", std::string(icon)}});
}

void MarketTableView::render() {
  const frame_hud::PaintTimer timer("market_table_render");
  // Comes first, because the adapter, the table and the snapshot below all need the model's table.
  model_->ensure_started();
  if (!ui_->table) {
    ui_->adapter = std::make_unique<Adapter>(*model_);
    ui_->table = new ui_table::TableView(ui_->adapter.get());
    ui_->table->setObjectName("market-table");
    ui_->table->on_row_selected = [this](std::size_t i) { model_->row_selected(i); };
    ui_->table->on_widths_changed = [this](const std::vector<float>& w) { model_->column_widths_changed(w); };
    ui_->stack->addWidget(ui_->table);  // 2
  }
  // Fonts are resolved again when the widget's font changes, or when no size has been used yet.
  if (ui_->adapter->view_font != font() || ui_->adapter->fonts.sizes.empty()) {
    ui_->adapter->view_font = font();
    ui_->adapter->fonts.reset(font());
  }
  // Taken on each render, so a change of skin shows up as different tones in the snapshot and
  // forces a full paint.
  ui_->adapter->fonts.set_tones();
  // Theme colours follow the skin; a steady skin costs one comparison.
  if (ui_->table_bg != palette::panel_bg()) {
    ui_->table->set_theme(table_theme());
    ui_->table_bg = palette::panel_bg();
  }
  // Built from the model's current state after the fonts and colours are settled, since it copies
  // both.
  take_drawn(ui_->next, *model_->table(), *ui_->table, ui_->adapter->fonts);
  // `changed` ends up true just when the whole table must be painted; the partial path sets it
  // back to false.
  bool changed = !(ui_->next == ui_->drawn);
  if (changed) {
    // A live update that changed some cells' contents repaints those cells only: every cell
    // in view drawn again for two new prices was most of the table's cost.
    const auto cells = changed_cells(ui_->drawn, ui_->next);
    // Swapped after the comparison. The old snapshot becomes the buffer for the next render, and
    // `drawn` then describes what is about to be painted.
    std::swap(ui_->drawn, ui_->next);
    if (cells) {
      ui_->table->cells_changed(*cells);
      changed = false;
    } else {
      ui_->table->reload_columns();
      ui_->table->rows_changed();
    }
  }

  // Toolbar.
  const bool active = model_->search_active();
  // The line edit and the placeholder button take turns in the same box, so exactly one of them is
  // visible.
  ui_->search->setVisible(active);
  ui_->search->setPlaceholderText(qs(t("m_search_ph")));
  ui_->placeholder->setVisible(!active);
  const std::string trimmed(unicode_text::trim(model_->search_value()));
  // Typed text stays text: a button would read "&" as a shortcut mark.
  QString shown = trimmed.empty() ? qs(t("m_search_ph")) : qs(trimmed);
  shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
  ui_->placeholder->setText(shown);
  const QString placeholder_style =
      QStringLiteral("text-align: left; color: %1;")
          .arg((trimmed.empty() ? palette::muted() : palette::text()).name(QColor::HexArgb));
  // Setting a style sheet makes Qt work out the widget's style again even if the text is the same,
  // and this runs on each live update.
  if (ui_->placeholder->styleSheet() != placeholder_style) ui_->placeholder->setStyleSheet(placeholder_style);
  static constexpr std::string_view kTabKeys[] = {"m_tab_all", "m_tab_fav", "m_tab_hip3"};
  for (int i = 0; i < 3; ++i) {
    ui_->tabs[i]->setText(qs(t(kTabKeys[i])));
    // The position in kTabKeys, the button and the enum value have to agree.
    const bool current = static_cast<int>(model_->tab()) == i;
    const QString style =
        (current ? QStringLiteral("color: %1; background: %2; border-radius: 5px;")
                       .arg(palette::text().name(QColor::HexArgb), overlay(0.10).name(QColor::HexArgb))
                 : QStringLiteral("color: %1;").arg(palette::muted().name(QColor::HexArgb)));
    if (ui_->tabs[i]->styleSheet() != style) ui_->tabs[i]->setStyleSheet(style);
  }
  ui_->columns->setText(qs(t("wl_columns")));

  // Body.
  if (auto empty = model_->empty_state()) {
    ui_->empty_title->setText(qs(empty->title));
    ui_->empty_hint->setVisible(empty->hint.has_value());
    ui_->empty_hint->setText(qs(empty->hint.value_or("")));
    ui_->stack->setCurrentIndex(1);
  } else {
    ui_->stack->setCurrentIndex(2);
  }
  if (changed) ui_->table->update();

  // Status strip.
  if (model_->status_text().empty()) {
    set_status(std::nullopt);
  } else {
    using ST = ui_floating::status::Tone;
    static constexpr ST kTones[] = {ST::Busy, ST::Live, ST::Failed};
    set_status(
        ui_floating::status::PanelStatus{model_->status_text(), kTones[std::min<int>(model_->status_state(), 2)]});
  }
}

// Fills the popover from the stored settings, on the button's click and again after each action.
// The frame is created once and its rows are replaced, so an open popover stays open.
void MarketTableView::open_columns_menu() {
  if (!ui_->popover) {
    ui_->popover = new QFrame(this, Qt::Popup);
    ui_->popover->setObjectName("market-cols-popover");
    ui_->popover->setFixedWidth(260);
    new QVBoxLayout(ui_->popover);
  }
  auto* layout = static_cast<QVBoxLayout*>(ui_->popover->layout());
  // Rebuilt from the stored settings on opening and after every action.
  auto after = [this](auto action) {
    return [this, action] {
      action();
      if (ui_->table) ui_->table->reload_columns();
      render();
      open_columns_menu();
    };
  };
  while (auto* item = layout->takeAt(0)) {
    // The button just clicked may be among these widgets, and its signal is still running, so they
    // are deleted later and not at once.
    if (auto* w = item->widget()) w->deleteLater();
    delete item;
  }
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(2);
  auto* hint = new QLabel(qs(t("m_columns_order_hint")));
  hint->setTextFormat(Qt::PlainText);
  hint->setFixedHeight(24);
  hint->setStyleSheet(QStringLiteral("color: %1;").arg(palette::muted().name(QColor::HexArgb)));
  layout->addWidget(hint);
  // The key is copied from each row into the handlers, which outlive this list.
  for (const auto& r : column_chooser_rows(ColumnSettings::stored())) {
    const std::string key = r.key;
    auto* row = new ChooserRowWidget(key, [this, key, after](const std::string& dragged) {
      // The row is the drop target, so `key` names the column under the pointer and `dragged` the
      // one being moved.
      after([this, dragged, key] { chooser_drop(dragged, key, model_->table()); })();
    });
    row->setObjectName(QStringLiteral("market-col-row-%1").arg(r.position));
    row->setFixedHeight(28);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(2, 2, 2, 2);
    h->setSpacing(4);
    auto* check = new QToolButton;
    check->setObjectName(QStringLiteral("market-col-visible-%1").arg(r.position));
    check->setFixedSize(24, 24);
    check->setText(r.visible ? QStringLiteral("✓") : QStringLiteral("○"));
    check->setCursor(Qt::PointingHandCursor);
    QColor tint = palette::up();
    tint.setAlphaF(0.10f);
    QColor hover_tint = palette::up();
    hover_tint.setAlphaF(0.16f);
    check->setStyleSheet(
        r.visible ? QStringLiteral("QToolButton{color:%1;background:%2;border:none;border-radius:3px;}"
                                   "QToolButton:hover{background:%3;}")
                        .arg(palette::up().name(QColor::HexArgb), tint.name(QColor::HexArgb),
                             hover_tint.name(QColor::HexArgb))
                  : QStringLiteral("QToolButton{color:%1;background:transparent;border:none;border-radius:3px;}"
                                   "QToolButton:hover{background:%2;}")
                        .arg(palette::muted().name(QColor::HexArgb),
                             palette::to_color(skin::current().hover_bg).name(QColor::HexArgb)));
    // Bound to the popover, which stays when the rows are replaced; the connection still ends with
    // the button that sends it.
    QObject::connect(check, &QToolButton::clicked, ui_->popover,
                     after([this, key] { chooser_toggle(key, model_->table()); }));
    auto* handle = new DragHandle(key, qs(r.title), r.movable);
    handle->setObjectName(QStringLiteral("market-col-drag-%1").arg(r.position));
    auto* title = new QLabel(qs(r.title));
    title->setTextFormat(Qt::PlainText);
    auto order_button = [&](const char* name, const QString& label, bool enabled, std::int64_t step) {
      auto* b = new QToolButton;
      b->setObjectName(QStringLiteral("%1-%2").arg(QLatin1String(name)).arg(r.position));
      b->setFixedSize(24, 24);
      b->setText(label);
      b->setEnabled(enabled);
      if (enabled) {
        b->setCursor(Qt::PointingHandCursor);
        QObject::connect(b, &QToolButton::clicked, ui_->popover,
                         after([this, key, step] { chooser_move(key, step, model_->table()); }));
      } else {
        // A disabled arrow is faded and has no handler; it keeps its 24 pixels, so the arrows of
        // all rows line up.
        auto* fade = new QGraphicsOpacityEffect(b);
        fade->setOpacity(0.28);
        b->setGraphicsEffect(fade);
      }
      return b;
    };
    h->addWidget(check);
    h->addWidget(handle);
    h->addWidget(title, 1);
    // Steps are -1 for up and +1 for down, counted in positions of the stored order.
    h->addWidget(order_button("market-col-up", QStringLiteral("↑"), r.up_enabled, -1));
    h->addWidget(order_button("market-col-down", QStringLiteral("↓"), r.down_enabled, +1));
    layout->addWidget(row);
  }
  // Placed on opening alone, so a rebuild after an action does not move the popover under the
  // pointer.
  if (!ui_->popover->isVisible()) {
    ui_->popover->adjustSize();
    // 260 is the popover's fixed width, so its right edge meets the button's: a button 80 wide
    // puts the left edge at -180. It opens 4 pixels below.
    ui_->popover->move(ui_->columns->mapToGlobal(QPoint(ui_->columns->width() - 260, ui_->columns->height() + 4)));
    ui_->popover->show();
  }
}

void draw_text_line(QPainter& p, const QRectF& r, int flags, const std::string& text, const QFont& font) {
  cell_text::draw_line(p, r, flags, text, font);
}

bool paint_round_logo(QPainter& p, const QRectF& circle, const std::string& icon_name) {
  // This local handle keeps the pixel bytes alive while the image below points into them, so it
  // must not be released before the drawing ends.
  auto logo = market_logo::logo(icon_name);
  // Returns false with nothing drawn, which lets the caller draw a badge instead.
  if (!logo || logo->bgra.empty()) return false;
  // The BGRA bytes are wrapped without a copy; the shared image outlives the paint call.
  const QImage img(logo->bgra.data(), static_cast<int>(logo->width), static_cast<int>(logo->height),
                   static_cast<qsizetype>(logo->width) * 4, QImage::Format_ARGB32);
  p.save();
  // These icons are drawn on a white disc and 2 pixels smaller on each side, 16 × 16 in a 20-pixel
  // circle, where the others fill the circle and are clipped to it.
  if (cdn_symbol_icons::naming::needs_white_background(icon_name)) {
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(circle);
    p.drawImage(circle.adjusted(2, 2, -2, -2), img);
  } else {
    QPainterPath clip;
    clip.addEllipse(circle);
    p.setClipPath(clip);
    p.drawImage(circle, img);
  }
  // Also removes the clip, which would otherwise cut off whatever is painted next.
  p.restore();
  return true;
}

}  // namespace quillmarch::market_table
