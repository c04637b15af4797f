// The selected wallet's content: the account summary with its painted coverage chip, the painted
// heat grid, the coin cards in a wrapping box and the recent round rows.
#include "widgets.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <cdn_symbol_icons/naming.hpp>
#include <quillmarch/market_logo.hpp>
#include <quillmarch/smart_money/overview_panel.hpp>

namespace quillmarch::smart_money::overview {

namespace {

// A label and its value, as the summary and the cards show their figures.
struct Field {
  // Both pointers are null until the owning widget's constructor fills them; the texts belong to
  // their Qt parents, so a Field deletes nothing.
  SText* label = nullptr;
  SText* value = nullptr;
};

// A click on a widget or any widget inside it: a left press and release without a drag between
// (a drag over selectable text selects it instead).
class ClickFilter final : public QObject {
 public:
  // The filter is a child of `root` and is deleted with it, so `on_click` may capture the root
  // widget's own pointer.
  ClickFilter(QWidget* root, std::function<void()> on_click) : QObject(root), on_click_(std::move(on_click)) {}
  // Call this after the inner widgets are built: the search covers what exists at that moment, at
  // any depth, and a child added later gets no filter.
  void watch(QWidget* w) {
    w->installEventFilter(this);
    for (QWidget* c : w->findChildren<QWidget*>()) c->installEventFilter(this);
  }

 protected:
  // It returns false throughout, so the watched widgets still receive their events and text
  // selection keeps working. The type test comes before the cast because only mouse events may be
  // read as QMouseEvent.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress) {
      auto* me = static_cast<QMouseEvent*>(e);
      // Screen coordinates are kept because the press and the release may reach different child
      // widgets, whose local positions could not be compared.
      if (me->button() == Qt::LeftButton) press_ = me->globalPosition().toPoint();
    } else if (e->type() == QEvent::MouseButtonRelease) {
      auto* me = static_cast<QMouseEvent*>(e);
      // The distance is horizontal plus vertical movement. With a drag distance of 10, a move of 6
      // and 3 pixels makes 9 and is a click; 6 and 4 makes 10 and is not.
      const bool click =
          me->button() == Qt::LeftButton && press_ &&
          (me->globalPosition().toPoint() - *press_).manhattanLength() < QApplication::startDragDistance();
      // A release that a child leaves unaccepted travels on to its parent, which has the same
      // filter. Clearing the press at the first sight makes the second sight no click, so the
      // callback is queued once.
      press_.reset();
      // Later, so the widgets are not restyled under the release being delivered.
      if (click)
        QMetaObject::invokeMethod(
            parent(), [f = on_click_] { f(); }, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  // Copied into the queued call, so the call does not depend on the filter object; Qt drops it if
  // the root widget is destroyed first.
  std::function<void()> on_click_;
  // Where the pending left press happened; empty when there is none, so a release without a press
  // is ignored.
  std::optional<QPoint> press_;
};

// The layout is installed on `w` and owned by it, so call this once per widget. The vertical
// margins are 0 because the rows have fixed heights with no room to spare.
QHBoxLayout* row_of(QWidget* w, int left, int right, int gap) {
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(left, 0, right, 0);
  l->setSpacing(gap);
  return l;
}

// A caption whose text also serves as its key. The summary passes the same width of 74 for its
// captions, which makes the values start on one vertical line.
SText* fixed_label(QWidget* parent, std::string_view text, int width) {
  auto* l = make_text(parent, text, 12);
  l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  l->setFixedWidth(width);
  show_text(l, std::string(text), Ink{Tone::Muted});
  return l;
}

// ---- account summary ---------------------------------------------------------------------------

// The fill-coverage chip: painted background, border and dot, selectable text on top. Only the
// backfilling state pulses; every other state keeps no timer.
class CoverageChipWidget final : public QWidget {
 public:
  // `steady_ms` must be callable: it is read when a pulse starts and again in each paint while the
  // chip pulses.
  CoverageChipWidget(QWidget* parent, std::function<std::uint64_t()> steady_ms)
      : QWidget(parent), steady_ms_(std::move(steady_ms)) {
    setObjectName(QStringLiteral("sm-history-coverage"));
    setFixedHeight(20);
    setMinimumWidth(0);
    // With an ignored width hint and a minimum of 0, a long coverage text cannot widen the
    // summary; the chip takes what the row leaves and cuts its text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    text_ = make_text(this, "coverage", 12, 400, true);
    // One step per 50 ms gives at most 20 repaints a second. The timer only asks for a repaint;
    // the alphas come from the clock, so a late tick does not slow the pulse.
    timer_.setInterval(50);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { update(); });
  }
  // The text goes in before `place_text()`, which measures it. The timer then follows `c.pulse`,
  // and the final update is needed because colours can change without any timer change.
  void show_chip(const CoverageChip& c) {
    chip_ = c;
    show_text(text_, c.text, Ink{c.colour});
    place_text();
    // The start time is taken only when the timer was idle. Showing a pulsing chip again, as
    // repeated repaints do, therefore continues the wave instead of throwing it back to its
    // beginning.
    if (c.pulse && !timer_.isActive()) {
      setProperty("animation", QStringLiteral("sm-history-coverage-loading"));
      started_ = steady_ms_();
      timer_.start();
    } else if (!c.pulse && timer_.isActive()) {
      // An invalid QVariant removes the dynamic property, so it exists only while the timer runs.
      setProperty("animation", QVariant());
      timer_.stop();
    }
    update();
  }
  bool pulsing() const { return timer_.isActive(); }
  // The text starts at 17, right of the dot, and 25 is that offset plus 8 pixels of right padding.
  // In a chip 200 wide, a hint of 150 gives 152, while a hint of 190 is cut to 175. Below 25 the
  // width would be negative, hence the floor of 0.
  void place_text() {
    // The hint is the text's advance rounded down: two pixels more keep it whole.
    const int tw = std::min(text_->sizeHint().width() + 2, width() - 25);
    text_->setGeometry(17, 0, std::max(0, tw), height());
  }

 protected:
  void resizeEvent(QResizeEvent*) override { place_text(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    float border = chip_.border, background = chip_.background;
    // The pair arrives as background first, border second; swapping the names in the tie would
    // swap the two alphas. A chip that does not pulse keeps the alphas it was given.
    if (chip_.pulse) std::tie(background, border) = pulse_alphas(steady_ms_() - started_);
    // 27 is the left offset of 17, the 2 spare pixels and the right padding of 8, so the box hugs
    // the text and must change together with `place_text()`.
    const int w = std::min(width(), text_->sizeHint().width() + 27);
    p.setPen(QPen(colour(Ink{chip_.colour, border}), 1));
    p.setBrush(colour(Ink{chip_.colour, background}));
    // A 1 px pen is centred on its path, so the half-pixel inset puts the border on whole pixels
    // and inside the widget.
    p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, height() - 1), 5, 5);
    p.setPen(Qt::NoPen);
    p.setBrush(colour(Ink{chip_.colour, chip_.dot}));
    // The dot covers x from 8 to 13, which leaves 4 pixels before the text; at the height of 20
    // its top is 7.5.
    p.drawEllipse(QRectF(8, (height() - 5) / 2.0, 5, 5));
  }

 private:
  std::function<std::uint64_t()> steady_ms_;
  CoverageChip chip_;
  SText* text_ = nullptr;
  QTimer timer_;
  // Meaningful only while the chip pulses. The elapsed time is an unsigned difference, so the
  // clock must not run backwards.
  std::uint64_t started_ = 0;
};

// The constructor builds the fixed rows once and `show_view()` only fills and restyles them, so
// the pointers below stay valid for the widget's life.
class AccountSummaryWidget final : public QWidget {
 public:
  AccountSummaryWidget(QWidget* parent, SmartMoneyOverviewView& panel, std::function<std::uint64_t()> steady_ms)
      : QWidget(parent), panel_(panel) {
    setObjectName(QStringLiteral("sm-account-summary"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(12, 12, 12, 12);
    col->setSpacing(8);
    auto* title = make_text(this, "summary-title", 12, 600);
    show_text(title, "账户概况", Ink{Tone::Muted});
    col->addWidget(title);
    box_ = new QFrame(this);
    box_->setObjectName(QStringLiteral("sm-account-box"));
    auto* rows = new QVBoxLayout(box_);
    // The 1 px margin keeps the rows off the border that the box's style sheet draws.
    rows->setContentsMargins(1, 1, 1, 1);
    rows->setSpacing(0);
    col->addWidget(box_);

    auto* address = new_row(30);
    auto* arow = row_of(address, 8, 8, 8);
    arow->addWidget(fixed_label(address, "地址", 74));
    address_ = make_text(address, "summary-address", 12, 400, true);
    arow->addWidget(address_, 1);
    copy_ = make_button(address, QStringLiteral("sm-account-copy-address"));
    arow->addWidget(copy_);
    // The address is read at the moment of the click, so the button copies the one shown last.
    // With the button as context, the connection ends when the button is destroyed.
    QObject::connect(copy_, &QPushButton::clicked, copy_, [this] { panel_.model().copy_text(view_.address); });
    rows->addWidget(address);

    auto* range = new_row(26);
    auto* rrow = row_of(range, 8, 8, 0);
    rrow->addWidget(fixed_label(range, "数据区间", 74));
    range_ = make_text(range, "summary-range", 12, 400, true);
    rrow->addWidget(range_, 1);
    rows->addWidget(range);

    auto* coverage = new_row(30);
    auto* crow = row_of(coverage, 8, 8, 0);
    crow->addWidget(fixed_label(coverage, "成交覆盖", 74));
    chip_ = new CoverageChipWidget(coverage, std::move(steady_ms));
    crow->addWidget(chip_, 1);
    rows->addWidget(coverage);

    // Six rows of two cells. Both cells ignore their width hints and have stretch 1, so the halves
    // stay equal however long a value is; the divider goes in after the left cell only.
    for (auto& pair : pairs_) {
      auto* r = new_row(26);
      auto* prow = row_of(r, 0, 0, 0);
      for (std::size_t k = 0; k < 2; ++k) {
        auto* cell = new QWidget(r);
        cell->setMinimumWidth(0);
        cell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        cell->setFixedHeight(26);
        auto* c = row_of(cell, 8, 8, 0);
        pair[k].label = make_text(cell, "field-label", 12);
        pair[k].label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        pair[k].label->setFixedWidth(74);
        pair[k].value = make_text(cell, "field-value", 12, 400, true);
        c->addWidget(pair[k].label);
        c->addWidget(pair[k].value, 1);
        prow->addWidget(cell, 1);
        if (k == 0) {
          auto* divider = new QFrame(r);
          divider->setObjectName(QStringLiteral("sm-account-divider"));
          divider->setFixedSize(1, 26);
          dividers_.push_back(divider);
          prow->addWidget(divider);
        }
      }
      rows->addWidget(r);
    }
    auto* total = new_row(30);
    auto* trow = row_of(total, 8, 8, 0);
    trow->addWidget(fixed_label(total, "总盈亏", 74));
    total_ = make_text(total, "summary-total", 14, 700, true);
    trow->addWidget(total_, 1);
    rows->addWidget(total);
  }

  // The view is stored first because the copy button reads its address from `view_`, not from the
  // label.
  void show_view(const AccountSummaryView& v) {
    view_ = v;
    const QString line = rgba(Ink{Tone::Line});
    const QString faint = rgba(Ink{Tone::Line, 0.55F});
    set_sheet(this, QStringLiteral("#sm-account-summary{border-bottom:1px solid %1;}").arg(line));
    // The selectors name their frames, so the box's border is not repeated on frames inside it. In
    // the row rule `border:none` must come before `border-bottom`, or it would erase the line
    // again.
    set_sheet(box_, QStringLiteral("#sm-account-box{border:1px solid %1;border-radius:6px;}"
                                   "QFrame#sm-account-row{border:none;border-bottom:1px solid %2;}"
                                   "QFrame#sm-account-divider{background:%2;border:none;}")
                        .arg(line, faint));
    show_text(address_, v.address, Ink{Tone::Text});
    copy_->setText(qs(v.copy.text));
    set_sheet(copy_,
              QStringLiteral("QPushButton{padding:2px 8px;border:1px solid %1;border-radius:4px;"
                             "background:%2;color:%3;font-size:12px;}"
                             "QPushButton:hover{background:%4;border-color:%5;}")
                  .arg(rgba(v.copy.border),
                       v.copy.background.tone == Tone::None ? QStringLiteral("transparent") : rgba(v.copy.background),
                       rgba(v.copy.text_ink), rgba(v.copy.hover_background), rgba(v.copy.hover_border)));
    show_text(range_, v.data_range.text, v.data_range.ink);
    chip_->show_chip(v.coverage);
    // Cells are matched by position: `pairs_[i][k]` shows `v.pairs[i][k]`, with k 0 on the left.
    // The order of the view alone decides which figure stands where.
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
      for (std::size_t k = 0; k < 2; ++k) {
        show_text(pairs_[i][k].label, v.pairs[i][k].label, Ink{Tone::Muted});
        show_text(pairs_[i][k].value, v.pairs[i][k].value.text, v.pairs[i][k].value.ink);
      }
    }
    show_text(total_, v.total.value.text, v.total.value.ink);
  }

 private:
  // The row's parent is `box_`, so the box must exist before the first call. The shared object
  // name lets one style rule cover the rows.
  QFrame* new_row(int height) {
    auto* r = new QFrame(box_);
    r->setObjectName(QStringLiteral("sm-account-row"));
    r->setFixedHeight(height);
    return r;
  }

  SmartMoneyOverviewView& panel_;
  AccountSummaryView view_;
  QFrame* box_ = nullptr;
  SText* address_ = nullptr;
  QPushButton* copy_ = nullptr;
  SText* range_ = nullptr;
  CoverageChipWidget* chip_ = nullptr;
  std::array<std::array<Field, 2>, 6> pairs_{};
  std::vector<QFrame*> dividers_;
  SText* total_ = nullptr;
};

// ---- heat grid ---------------------------------------------------------------------------------

class HeatGridWidget final : public QWidget {
 public:
  // Mouse tracking delivers moves without a pressed button, which the hover border and the
  // tooltips need. The height is seven cells of 10 and six gaps of 2, 82 in all.
  HeatGridWidget(QWidget* parent, SmartMoneyOverviewView& panel) : QWidget(parent), panel_(panel) {
    setObjectName(QStringLiteral("sm-heat-grid"));
    setMouseTracking(true);
    setFixedHeight(7 * 10 + 6 * 2);
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }
  void show_view(const HeatMapView& v) {
    // Views arrive on every repaint of the overview, so an equal one stops here and costs no new
    // painting.
    if (view_ == v) return;
    view_ = v;
    update();
  }
  // Cells run down a week first, then on to the next column. With 26 weeks and a width of 310, a
  // column is (310 - 50) / 26 = 10 wide; index 15 is week 2, day 1, and lies at (24, 12).
  QRectF cell_rect(std::size_t i) const {
    const double col_w = (width() - 2.0 * (kHeatWeeks - 1)) / static_cast<double>(kHeatWeeks);
    const auto w = static_cast<double>(i / 7), d = static_cast<double>(i % 7);
    return QRectF(w * (col_w + 2), d * 12, col_w, 10);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (std::size_t i = 0; i < view_.cells.size(); ++i) {
      const HeatCell& c = view_.cells[i];
      const QRectF r = cell_rect(i).adjusted(0.5, 0.5, -0.5, -0.5);
      // An empty `hovered_` equals no index, and a cell that is not interactive keeps its plain
      // border under the mouse.
      p.setPen(QPen(colour(hovered_ == i && c.interactive ? c.hover_border : c.border), 1));
      p.setBrush(c.fill.tone == Tone::None ? QColor(0, 0, 0, 0) : colour(c.fill));
      p.drawRoundedRect(r, 2, 2);
    }
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    const auto i = cell_at(e->position());
    // A repaint is needed only when the cell changes, but the cursor and tooltip below are handled
    // on each move, so they follow the mouse inside one cell.
    if (i != hovered_) {
      hovered_ = i;
      update();
    }
    // `i` is tested first: in the gaps between cells it is empty and must not be used as an index.
    const bool live = i && view_.cells[*i].interactive;
    setCursor(live ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (live)
      QToolTip::showText(e->globalPosition().toPoint(), qs(view_.cells[*i].tooltip), this);
    else
      QToolTip::hideText();
  }
  void leaveEvent(QEvent*) override {
    // Without this the last cell would keep its hover border after the mouse has left the grid.
    hovered_.reset();
    update();
  }
  // The cell under the release decides. Gaps and cells marked not interactive, such as days
  // without activity, do nothing.
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    const auto i = cell_at(e->position());
    if (!i || !view_.cells[*i].interactive) return;
    panel_.click_day(view_.cells[*i].day);
  }

 private:
  // It searches with the same rectangles that are painted, so a hit always matches the picture. A
  // position in a 2 px gap finds nothing.
  std::optional<std::size_t> cell_at(QPointF pos) const {
    for (std::size_t i = 0; i < view_.cells.size(); ++i)
      if (cell_rect(i).contains(pos)) return i;
    return std::nullopt;
  }
  SmartMoneyOverviewView& panel_;
  HeatMapView view_;
  // Only compared with cell indices, never used to index the cells, so it may outlive a change of
  // view.
  std::optional<std::size_t> hovered_;
};

// The legend's swatch: a 7 x 7 square with a 1 px gold border.
class LegendSwatch final : public QWidget {
 public:
  explicit LegendSwatch(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sm-heat-legend-swatch"));
    setFixedSize(7, 7);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour(Ink{Tone::Gold}), 1));
    p.setBrush(Qt::NoBrush);
    // The path runs from 0.5 to 6.5, and half the pen on each side fills the widget's 7 pixels
    // exactly.
    p.drawRoundedRect(QRectF(0.5, 0.5, 6, 6), 2, 2);
  }
};

// ---- coin cards --------------------------------------------------------------------------------

// The coin's logo: the cached icon (on a white disc where the icon needs one), else its letter
// badge.
class LogoWidget final : public QWidget {
 public:
  explicit LogoWidget(QWidget* parent) : QWidget(parent) { setFixedSize(18, 18); }
  void set_coin(const std::string& coin) {
    // The logo is looked up even for an unchanged coin, so a result that differs from the held one
    // replaces it; the repaint is skipped only when both agree.
    if (coin_ == coin && logo_ == market_logo::logo(coin)) return;
    coin_ = coin;
    logo_ = market_logo::logo(coin);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF full(0, 0, 18, 18);
    // The byte count must cover the whole picture before it is wrapped: 32 by 32 pixels need 4096
    // bytes. A missing, empty or short logo falls through to the letter badge.
    if (logo_ && logo_->width > 0 && logo_->height > 0 &&
        logo_->bgra.size() >= static_cast<std::size_t>(logo_->width) * logo_->height * 4) {
      // The cache's straight-alpha BGRA bytes are the layout of ARGB32 on this machine: wrapped,
      // not copied.
      const QImage img(logo_->bgra.data(), static_cast<int>(logo_->width), static_cast<int>(logo_->height),
                       static_cast<qsizetype>(logo_->width) * 4, QImage::Format_ARGB32);
      // The clip also rounds square icons. On the white disc the icon is drawn 14 wide with 2
      // pixels around it, otherwise it fills the whole 18.
      QPainterPath clip;
      clip.addEllipse(full);
      p.setClipPath(clip);
      if (cdn_symbol_icons::naming::needs_white_background(cdn_symbol_icons::naming::perp_icon_name(coin_))) {
        p.fillPath(clip, Qt::white);
        p.drawImage(QRectF(2, 2, 14, 14), img);
      } else {
        p.drawImage(full, img);
      }
      return;
    }
    // Reached only without a usable icon. The font size is in pixels, so the letter keeps its
    // proportion to the 18 px disc.
    const auto b = market_logo::badge(coin_);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(b.background_color[0], b.background_color[1], b.background_color[2], b.background_color[3]));
    p.drawEllipse(full);
    QFont f(QStringLiteral("Binance PLEX"));
    f.setPixelSize(11);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(QColor(b.text_color[0], b.text_color[1], b.text_color[2], b.text_color[3]));
    p.drawText(full, Qt::AlignCenter, QString(QChar::fromLatin1(b.letter)));
  }

 private:
  std::string coin_;
  // Kept while the icon is shown, since the image in `paintEvent()` reads its bytes in place.
  market_logo::LogoRef logo_;
};

class CoinCardWidget final : public QFrame {
 public:
  CoinCardWidget(QWidget* parent, SmartMoneyOverviewView& panel) : QFrame(parent), panel_(panel) {
    // The flow box uses the same 250 and 196 as its smallest card, so change them together.
    setMinimumSize(250, 196);
    setCursor(Qt::PointingHandCursor);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(8, 8, 8, 8);
    col->setSpacing(4);

    auto* head = new QHBoxLayout();
    head->setSpacing(6);
    logo_ = new LogoWidget(this);
    head->addWidget(logo_);
    name_ = make_text(this, "card-name", 14, 600);
    head->addWidget(name_, 1);
    twap_ = new QLabel(this);
    twap_->setTextFormat(Qt::PlainText);
    head->addWidget(twap_);
    chip_ = make_text(this, "card-chip", 12);
    chip_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    head->addWidget(chip_);
    col->addLayout(head);

    // The cells are stored row by row: r 1, k 0 is `pnl_[2]`. The first row holds the main figures
    // and is set larger, 16 against 12.
    for (std::size_t r = 0; r < 2; ++r) {
      auto* line = new QHBoxLayout();
      line->setSpacing(12);
      for (std::size_t k = 0; k < 2; ++k) {
        auto& f = pnl_[r * 2 + k];
        auto* cell = new QVBoxLayout();
        cell->setSpacing(2);
        f.label = make_text(this, "pnl-label", 12);
        f.value = make_text(this, "pnl-value", r == 0 ? 16 : 12, 600);
        cell->addWidget(f.label);
        cell->addWidget(f.value);
        line->addLayout(cell, 1);
      }
      col->addLayout(line);
    }
    stats_box_ = new QFrame(this);
    stats_box_->setObjectName(QStringLiteral("sm-coin-stats"));
    auto* scol = new QVBoxLayout(stats_box_);
    scol->setContentsMargins(0, 4, 0, 0);
    scol->setSpacing(2);
    // Three rows of two, again stored row by row, so r 2, k 1 is `stats_[5]`.
    for (std::size_t r = 0; r < 3; ++r) {
      auto* line = new QHBoxLayout();
      line->setSpacing(12);
      for (std::size_t k = 0; k < 2; ++k) {
        auto& f = stats_[r * 2 + k];
        auto* chip = new QHBoxLayout();
        chip->setSpacing(8);
        f.label = make_text(stats_box_, "stat-label", 12);
        f.label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        f.value = make_text(stats_box_, "stat-value", 12);
        // The value takes the rest of its half and ends at its right edge, away from the label.
        f.value->set_alignment(Qt::AlignRight);
        chip->addWidget(f.label);
        chip->addWidget(f.value, 1);
        line->addLayout(chip, 1);
      }
      scol->addLayout(line);
    }
    col->addWidget(stats_box_);
    footer_ = make_text(this, "card-footer", 12);
    footer_->setFixedHeight(16);
    col->addWidget(footer_);
    // A card can be taller than its content because a line takes the height of its tallest card;
    // the stretch keeps the content at the top.
    col->addStretch(1);

    // Last in the constructor, because `watch()` finds only children that already exist. The
    // queued call reads `view_` when it runs, so it passes the view held at that moment.
    auto* clicks = new ClickFilter(this, [this] { panel_.click_coin_card(view_); });
    clicks->watch(this);
  }

  void show_view(const CoinCardView& v) {
    view_ = v;
    const auto i = static_cast<std::int64_t>(v.index);
    // The name must be set before the style sheet below, which builds its selectors from
    // `objectName()`.
    set_name(this, indexed("sm-coin-card", i));
    set_name(twap_, indexed("sm-coin-twap-history", i));
    logo_->set_coin(v.coin);
    show_text(name_, v.name, Ink{Tone::Text});
    twap_->setVisible(v.twap_chip.has_value());
    if (v.twap_chip) {
      twap_->setText(qs(*v.twap_chip));
      // `twap_tooltip` must hold a value whenever `twap_chip` does; it is read here without a test
      // of its own.
      twap_->setToolTip(qs(*v.twap_tooltip));
      set_sheet(twap_, QStringLiteral("QLabel{padding:0 4px;border:1px solid %1;border-radius:3px;color:%2;"
                                      "font-size:12px;}")
                           .arg(rgba(Ink{Tone::Gold, 0.72F}), rgba(Ink{Tone::Gold})));
    }
    chip_->setVisible(v.position_chip.has_value());
    if (v.position_chip) show_text(chip_, v.position_chip->text, v.position_chip->ink);
    for (std::size_t k = 0; k < pnl_.size(); ++k) {
      show_text(pnl_[k].label, v.pnl[k].label, Ink{Tone::Muted});
      show_text(pnl_[k].value, v.pnl[k].value.text, v.pnl[k].value.ink);
    }
    for (std::size_t k = 0; k < stats_.size(); ++k) {
      show_text(stats_[k].label, v.stats[k].label, Ink{Tone::Muted});
      show_text(stats_[k].value, v.stats[k].value.text, v.stats[k].value.ink);
    }
    show_text(footer_, v.footer, Ink{Tone::Muted});
    // The name in the selector matters: QLabel is itself a QFrame, so a bare QFrame rule would
    // also frame the labels inside the card.
    set_sheet(this, QStringLiteral("QFrame#%1{border:1px solid %2;border-radius:6px;background:%3;}"
                                   "QFrame#%1:hover{border-color:%4;background:%5;}"
                                   "QFrame#sm-coin-stats{border:none;border-top:1px solid %6;background:transparent;}")
                        .arg(objectName(), rgba(v.border), rgba(v.background), rgba(Ink{Tone::Gold}),
                             rgba(Ink{Tone::Overlay, 0.10F}), rgba(Ink{Tone::Line, 0.55F})));
  }

 private:
  SmartMoneyOverviewView& panel_;
  CoinCardView view_;
  LogoWidget* logo_ = nullptr;
  SText* name_ = nullptr;
  QLabel* twap_ = nullptr;
  SText* chip_ = nullptr;
  std::array<Field, 4> pnl_{};
  QFrame* stats_box_ = nullptr;
  std::array<Field, 6> stats_{};
  SText* footer_ = nullptr;
};

// Cards side by side, each at least 250 px wide, wrapping to new lines; the cards of a line
// share its width.
class FlowBox final : public QWidget {
 public:
  explicit FlowBox(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sm-coin-cards"));
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }
  // Resizing calls this by itself; after cards are added, shown or hidden the owner must call it
  // through `relayout_flow()`.
  void relayout() {
    std::vector<QWidget*> shown;
    // Children come in the order they were created, which is the order of the cards. `isHidden()`
    // asks for the card's own state, so cards are laid out even while the window is not visible.
    for (QObject* o : children())
      if (auto* w = qobject_cast<QWidget*>(o); w && !w->isHidden()) shown.push_back(w);
    const int gap = 8, min_w = 250;
    const int width = std::max(this->width(), min_w);
    // n cards need n * 250 + (n - 1) * 8 pixels, hence the added gap. A width of 766 gives 774 /
    // 258 = 3 cards; 765 gives 2.
    const auto per_line = static_cast<std::size_t>(std::max(1, (width + gap) / (min_w + gap)));
    int y = 0;
    for (std::size_t i = 0; i < shown.size(); i += per_line) {
      const std::size_t k = std::min(per_line, shown.size() - i);
      // A short last line shares the full width too: at 766, a fourth card alone is 766 wide. The
      // division rounds down, so a few pixels may stay free at the right.
      const int w = (width - gap * static_cast<int>(k - 1)) / static_cast<int>(k);
      int h = 196;
      for (std::size_t j = 0; j < k; ++j) h = std::max(h, shown[i + j]->sizeHint().height());
      for (std::size_t j = 0; j < k; ++j) shown[i + j]->setGeometry(static_cast<int>(j) * (w + gap), y, w, h);
      y += h + gap;
    }
    // `y` ends one gap below the last line, so that gap is taken off; without cards the box has no
    // height.
    const int height = shown.empty() ? 0 : y - gap;
    // Setting the height can cause a resize, which runs this again. The comparison ends that loop
    // once the height fits.
    if (minimumHeight() != height) setFixedHeight(height);
  }

 protected:
  void resizeEvent(QResizeEvent*) override { relayout(); }
};

// ---- rounds ------------------------------------------------------------------------------------

constexpr std::array<int, 4> kRoundCellWidths{50, 64, 46, 92};

class RoundRowWidget final : public QFrame {
 public:
  RoundRowWidget(QWidget* parent, SmartMoneyOverviewView& panel) : QFrame(parent), panel_(panel) {
    setFixedHeight(24);
    setCursor(Qt::PointingHandCursor);
    auto* row = row_of(this, 0, 0, 0);
    // The header uses the same minimum widths and equal stretch, which keeps the columns under
    // their titles.
    for (std::size_t k = 0; k < cells_.size(); ++k) {
      cells_[k] = make_text(this, "round-cell", 12, 400, true);
      cells_[k]->setMinimumWidth(kRoundCellWidths[k]);
      row->addWidget(cells_[k], 1);
    }
    // The click passes the round's index from the view, not the number of the row it is shown in;
    // under a filter the two differ.
    auto* clicks = new ClickFilter(this, [this] { panel_.click_round(view_.index); });
    clicks->watch(this);
  }
  void show_view(const RoundRowView& v, std::size_t row) {
    view_ = v;
    set_name(this, indexed("sm-overview-round-row", static_cast<std::int64_t>(row)));
    // The order must match the header's titles: status, coin, direction, profit. The pointers
    // refer to `v` and are used only during this call.
    const Text* texts[] = {&v.status, &v.coin, &v.direction, &v.pnl};
    for (std::size_t k = 0; k < cells_.size(); ++k) show_text(cells_[k], texts[k]->text, texts[k]->ink);
    set_sheet(this, QStringLiteral("QFrame#%1{background:transparent;border:none;border-bottom:1px solid %2;}"
                                   "QFrame#%1:hover{background:%3;}")
                        .arg(objectName(), rgba(Ink{Tone::Line, 0.45F}), rgba(Ink{Tone::Overlay, 0.08F})));
  }

 private:
  SmartMoneyOverviewView& panel_;
  RoundRowView view_;
  std::array<SText*, 4> cells_{};
};

}  // namespace

// Callers see a plain QWidget because the class is local to this file; the parent owns the result.
QWidget* make_account_summary(QWidget* parent, SmartMoneyOverviewView& panel,
                              std::function<std::uint64_t()> steady_ms) {
  return new AccountSummaryWidget(parent, panel, std::move(steady_ms));
}
// The cast is not checked at run time, so `w` must come from `make_account_summary()`. The other
// show functions have the same rule with their own make functions.
void show_account_summary(QWidget* w, const AccountSummaryView& view) {
  static_cast<AccountSummaryWidget*>(w)->show_view(view);
}
QWidget* make_heat_grid(QWidget* parent, SmartMoneyOverviewView& panel) { return new HeatGridWidget(parent, panel); }
void show_heat_grid(QWidget* w, const HeatMapView& view) { static_cast<HeatGridWidget*>(w)->show_view(view); }
// The rectangle is in the grid's own coordinates and depends on its present width, so ask again
// after a resize.
QRectF heat_cell_rect(QWidget* grid, std::size_t index) { return static_cast<HeatGridWidget*>(grid)->cell_rect(index); }
QWidget* make_flow_box(QWidget* parent) { return new FlowBox(parent); }
QWidget* make_legend_swatch(QWidget* parent) { return new LegendSwatch(parent); }
QWidget* make_coin_card(QWidget* box, SmartMoneyOverviewView& panel) { return new CoinCardWidget(box, panel); }
void show_coin_card(QWidget* w, const CoinCardView& view) { static_cast<CoinCardWidget*>(w)->show_view(view); }
void relayout_flow(QWidget* box) { static_cast<FlowBox*>(box)->relayout(); }
QWidget* make_round_row(QWidget* parent, SmartMoneyOverviewView& panel) { return new RoundRowWidget(parent, panel); }
void show_round_row(QWidget* w, const RoundRowView& view, std::size_t row) {
  static_cast<RoundRowWidget*>(w)->show_view(view, row);
}
QWidget* make_round_header(QWidget* parent) {
  auto* h = new QFrame(parent);
  h->setObjectName(QStringLiteral("sm-overview-round-header"));
  h->setFixedHeight(22);
  auto* row = row_of(h, 0, 0, 0);
  const char* names[] = {"状态", "币种", "方向", "盈亏"};
  // The count of 4 must fit both the titles and `kRoundCellWidths`.
  for (std::size_t k = 0; k < 4; ++k) {
    auto* t = make_text(h, names[k], 12, 400, true);
    t->setMinimumWidth(kRoundCellWidths[k]);
    show_text(t, names[k], Ink{Tone::Muted});
    row->addWidget(t, 1);
  }
  h->setStyleSheet(QStringLiteral("QFrame#sm-overview-round-header{border:none;border-bottom:1px solid %1;}")
                       .arg(rgba(Ink{Tone::Line})));
  return h;
}
// The chip is found by its object name, and the cast relies on that name being given only to the
// coverage chip. A summary without such a child reports false; the pointer itself must not be
// null.
bool coverage_pulsing(QWidget* summary) {
  auto* chip = summary->findChild<QWidget*>(QStringLiteral("sm-history-coverage"));
  return chip && static_cast<CoverageChipWidget*>(chip)->pulsing();
}

}  // namespace quillmarch::smart_money::overview
