/*
 * Shows a news model inside a Qt workspace panel as a painted card list, an error view or an empty
 * note. When the model asks its host for a repaint, the panel chooses one of the three from the
 * model's state, and the list rebuilds its rows before Qt paints them. Wheel, mouse, key and retry
 * input goes back to the model. The list and the model share one scroll position, and the list
 * reads the model through the panel's own raw pointer, which is null before the model is created
 * and again during teardown.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>

#include <quillmarch/i18n.hpp>
#include <quillmarch/news_panel_view.hpp>
#include <quillmarch/news_render.hpp>
#include <quillmarch/palette.hpp>
#include <ui_baseui/post.hpp>
#include <ui_floating/status.hpp>

namespace quillmarch::news_render {
namespace {

namespace np = news_panel;

constexpr int kPad = 4;      // 0.25 rem around the list
constexpr int kGap = 4;      // between the list's rows
constexpr int kTextPx = 12;  // 0.75 rem
constexpr int kNotePx = 14;  // 0.875 rem
constexpr int kCardPadY = 6;
constexpr int kCardPadX = 8;  // 0.5 rem
constexpr int kCardRowGap = 3;
constexpr int kChipGap = 4;      // 0.25 rem
constexpr int kTextRowPadY = 8;  // 0.5 rem above and below a loading row
constexpr int kCardHeight = static_cast<int>(np::kCardHeight);

// Sizes in pixels rather than points, so the text matches the pixel paddings and row heights
// above. Family and other attributes come from the base font.
QFont sized(const QFont& base, int px, QFont::Weight weight = QFont::Normal) {
  QFont f = base;
  f.setPixelSize(px);
  f.setWeight(weight);
  return f;
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The alpha comes first, as Qt style sheets read it: opaque red becomes #ffff0000. This keeps
// translucent overlay colours intact.
QString css(const QColor& c) { return c.name(QColor::HexArgb); }

// Timers and clocks from the UI toolkit, or from a test's hand-driven clock.
class ViewHost final : public np::NewsHost {
 public:
  ViewHost(QObject* context, std::function<void()> repaint, std::shared_ptr<np::NewsHost> clock)
      : context_(context), repaint_(std::move(repaint)), clock_(std::move(clock)) {}

  void repaint() override { repaint_(); }

  np::TaskHandle after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    // With a clock given, delays and both time readings come from it, so a hand-driven test never
    // mixes real time with its own.
    if (clock_) return clock_->after(delay, std::move(fn));
    auto pending = std::make_shared<std::function<void()>>(std::move(fn));
    // The timer holds only a weak pointer, so the returned handle is what keeps the task alive:
    // dropping it before the delay ends cancels the call. Qt also drops the shot if the context
    // object is destroyed first.
    QTimer::singleShot(delay, context_, [weak = std::weak_ptr<std::function<void()>>(pending)] {
      auto p = weak.lock();
      if (!p || !*p) return;
      // The callback is moved out and its slot cleared before the call, so a handle kept
      // afterwards no longer holds the captures.
      auto run = std::move(*p);
      *p = nullptr;
      run();
    });
    return pending;
  }

  std::int64_t monotonic_ms() override {
    if (clock_) return clock_->monotonic_ms();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  std::int64_t wall_ms() override {
    if (clock_) return clock_->wall_ms();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // A system clock set before 1970 would give a negative time; it becomes 0.
    return std::max<std::int64_t>(ms, 0);
  }

 private:
  QObject* context_;
  std::function<void()> repaint_;
  std::shared_ptr<np::NewsHost> clock_;
};

// The painted card list with its loading rows and end marker, in a scrolling area whose
// position lives in the model's scroll handle. Only the rows in view are drawn.
class CardList final : public QWidget {
 public:
  CardList(np::NewsPanel*& model, std::function<void()> focus, QWidget* parent)
      : QWidget(parent), model_(model), focus_(std::move(focus)) {
    setObjectName("news-list");
    // Without tracking, Qt sends move events only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    bar_ = new QScrollBar(Qt::Vertical, this);
    bar_->setObjectName("news-scrollbar");
    // User scrolling reaches the model here. The model's offset is the negated bar value: a bar at
    // 120 stores -120.
    connect(bar_, &QScrollBar::valueChanged, this, [this](int v) {
      if (model_) model_->scroll().y = -v;
      update();
    });
  }

  // Lays the rows out from the model and brings the scroll bar in line with its handle.
  void sync() {
    if (!model_) return;
    rows_.clear();
    // Positions are in content coordinates, independent of scrolling. The gap goes before every
    // row but the first: two cards of height H alone start at 4 and H + 8, and the content is 2H +
    // 12 high with the bottom padding.
    int y = kPad;
    auto add = [&](Row::Kind kind, int h, std::size_t index) {
      if (!rows_.empty()) y += kGap;
      rows_.push_back({kind, y, h, index});
      y += h;
    };
    const int text_h = text_row_height();
    // A refresh puts its loading row above the cards and loading puts one below them; both can be
    // present. The end marker needs at least one card, so an empty list never shows it.
    if (model_->refreshing()) add(Row::Loading, text_h, 0);
    for (std::size_t i = 0; i < model_->items().size(); ++i) add(Row::Card, kCardHeight, i);
    if (model_->loading()) add(Row::Loading, text_h, 0);
    if (!model_->has_more() && !model_->items().empty()) add(Row::End, text_h, 0);
    content_h_ = y + kPad;
    auto& scroll = model_->scroll();
    scroll.viewport_height = height();
    const int max = std::max(0, content_h_ - height());
    // Keeps the position within the new content. If the content shrinks to 500 in a 300 high view
    // while the offset is -600, the maximum is 200, so the bar and the model end at 200 and -200.
    const int value = std::clamp(static_cast<int>(std::lround(-scroll.y)), 0, max);
    {
      // Changing the range can itself move the bar and emit valueChanged, which would write to the
      // model midway. Signals stay blocked, and the settled position is stored once below.
      const QSignalBlocker block(bar_);
      bar_->setRange(0, max);
      bar_->setPageStep(std::max(1, height()));
      bar_->setSingleStep(40);
      bar_->setValue(value);
    }
    scroll.y = -value;
    scroll.x = 0;
    update();
  }

  int hovered() const { return hovered_; }

  // The card under a point of the widget, if any.
  std::optional<std::size_t> card_at(QPoint pos) const {
    // The padding and the scroll bar's column belong to no card. The gaps between rows match none
    // either, as each row covers its top edge but not its bottom one.
    if (pos.x() < kPad || pos.x() >= card_right()) return std::nullopt;
    const int y = pos.y() + bar_->value();
    for (const auto& r : rows_)
      if (r.kind == Row::Card && y >= r.y && y < r.y + r.h) return r.index;
    return std::nullopt;
  }

  // The rectangle of card `index` in widget coordinates (for tests and hit checks).
  QRect card_rect(std::size_t index) const {
    // The result may lie outside the visible area, since scrolling is only subtracted. An index
    // without a row gives an empty rectangle.
    for (const auto& r : rows_)
      if (r.kind == Row::Card && r.index == index) return QRect(kPad, r.y - bar_->value(), card_right() - kPad, r.h);
    return {};
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    const int w = bar_->sizeHint().width();
    // The bar overlays the right edge and is placed by hand, as the list has no layout. The new
    // height changes the scroll range, hence the sync.
    bar_->setGeometry(width() - w, 0, w, height());
    sync();
  }

  void wheelEvent(QWheelEvent* e) override {
    // The list scrolls as usual; the body's listener has already told the model.
    const int dy = !e->pixelDelta().isNull() ? e->pixelDelta().y() : e->angleDelta().y();
    // A positive delta scrolls towards the top: 200 with a delta of 120 becomes 80. The bar clamps
    // to its range.
    bar_->setValue(bar_->value() - dy);
    // Accepting even at either end stops the event from passing on to the body, whose filter would
    // report the same wheel step to the model again.
    e->accept();
  }

  void mouseMoveEvent(QMouseEvent* e) override { set_hovered(e->position().toPoint()); }
  void leaveEvent(QEvent*) override {
    hovered_ = -1;
    unsetCursor();
    update();
  }

  void mousePressEvent(QMouseEvent* e) override {
    // Any button moves focus to the panel, even off the cards, so that the arrow and Enter keys
    // reach its key handler.
    focus_();
    if (e->button() != Qt::LeftButton || !model_) return;
    const auto index = card_at(e->position().toPoint());
    // Only link cards react to a click.
    if (index && model_->card_market(*index)) model_->activate(*index);
  }

  void paintEvent(QPaintEvent*) override {
    if (!model_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int top = bar_->value();
    const int bottom = top + height();
    // Both clocks are read once per paint, so all cards in a frame agree on highlights and ages.
    const std::int64_t mono = now_mono_();
    // An injected clock may return a negative time, which would turn into a huge number in the
    // unsigned cast.
    const std::uint64_t wall = static_cast<std::uint64_t>(std::max<std::int64_t>(now_wall_(), 0));
    const QFont text = sized(font(), kTextPx);
    for (const auto& r : rows_) {
      // Rows are stored from top to bottom, so those above the view are skipped and the first one
      // below it ends the loop.
      if (r.y + r.h <= top) continue;
      if (r.y >= bottom) break;
      const QRect rect(kPad, r.y - top, card_right() - kPad, r.h);
      if (r.kind == Row::Card) {
        paint_card(p, rect, r.index, mono, wall);
      } else {
        const TextRow row = r.kind == Row::Loading ? spinner_row() : end_marker();
        p.setFont(text);
        p.setPen(row.color);
        p.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, qs(row.text));
      }
    }
  }

 public:
  std::function<std::int64_t()> now_mono_;
  std::function<std::int64_t()> now_wall_;

 private:
  // One laid-out row, with y in content coordinates. The index refers to the model's items and has
  // meaning only for a card.
  struct Row {
    enum Kind { Loading, Card, End } kind;
    int y = 0;
    int h = 0;
    std::size_t index = 0;
  };

  // The first x past the cards. With a width of 300 and a bar of 12 it is 284, so cards are 280
  // wide.
  int card_right() const { return width() - bar_->width() - kPad; }
  int text_row_height() const { return QFontMetrics(sized(font(), kTextPx)).height() + 2 * kTextRowPadY; }

  void set_hovered(QPoint pos) {
    const auto index = card_at(pos);
    const int h = index ? static_cast<int>(*index) : -1;
    const bool link = index && model_ && model_->card_market(*index).has_value();
    if (link)
      setCursor(Qt::PointingHandCursor);
    else
      unsetCursor();
    // Repaints only when the hovered card changes, not on every pointer move. The cursor is set
    // above in any case, since a card may gain or lose its link under a resting pointer.
    if (h != hovered_) {
      hovered_ = h;
      update();
    }
  }

  void paint_card(QPainter& p, const QRect& rect, std::size_t index, std::int64_t mono, std::uint64_t wall) {
    // The index is not checked here: it comes from the rows, so they must be synced with the
    // model's items before a paint.
    const auto& item = model_->items()[index];
    const bool selected = model_->selected() == index;
    const bool link = model_->card_market(index).has_value();
    const Card card =
        news_card(index, item, selected, link, model_->tint_for(item, mono), model_->border_for(item, mono), wall);
    const QColor bg = card.hover && hovered_ == static_cast<int>(index) ? hover_color() : card.background;
    QPainterPath shape;
    // The half-pixel inset centres the one-pixel border on pixels, keeping it sharp and inside the
    // row.
    shape.addRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.fillPath(shape, bg);
    p.setPen(QPen(card.border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);

    const QRect inner = rect.adjusted(kCardPadX, kCardPadY, -kCardPadX, -kCardPadY);
    p.save();
    p.setClipRect(inner);
    const QFont title_font = sized(font(), kTextPx, QFont::DemiBold);
    const QFont text_font = sized(font(), kTextPx);
    const QFontMetrics fm(text_font);
    const int line = QFontMetrics(title_font).height();
    const int chip_h = fm.height() + 2;
    p.setFont(title_font);
    p.setPen(card.title_color);
    p.drawText(QRect(inner.left(), inner.top(), inner.width(), line), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
               qs(card.title));
    // The footer is anchored to the bottom and the title to the top; the body gets what remains.
    // QRect::bottom() is the last row inside, hence the + 1.
    const QRect footer(inner.left(), inner.bottom() + 1 - chip_h, inner.width(), chip_h);
    // With an inner top of 10, a title line of 15 and a footer top of 60, the body starts at 28
    // and is 29 high. Too little room gives height 0, not a negative one.
    const QRect body(inner.left(), inner.top() + line + kCardRowGap, inner.width(),
                     std::max(0, footer.top() - kCardRowGap - (inner.top() + line + kCardRowGap)));
    p.setFont(text_font);
    p.save();
    p.setClipRect(body, Qt::IntersectClip);
    p.setPen(card.body_color);
    p.drawText(body, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, qs(card.body));
    p.restore();

    const QString age = qs(card.age);
    const int age_w = fm.horizontalAdvance(age);
    p.setPen(card.age_color);
    p.drawText(QRect(footer.right() + 1 - age_w, footer.top(), age_w, chip_h), Qt::AlignVCenter | Qt::AlignRight, age);
    p.save();
    // The age has priority over the chips: in a footer 200 wide with an age of 30, chips are cut
    // off after 166. Intersecting keeps the card's own clip in force.
    p.setClipRect(QRect(footer.left(), footer.top(), std::max(0, footer.width() - age_w - kChipGap), chip_h),
                  Qt::IntersectClip);
    int x = footer.left();
    for (const auto& c : card.chips) {
      const QString label = qs(c.text);
      // The extra 8 pixels leave 4 on each side of the centred label. A plain chip has no box and
      // needs none.
      const int w = fm.horizontalAdvance(label) + (c.plain ? 0 : 8);
      const QRect box(x, footer.top(), w, chip_h);
      if (!c.plain) {
        QPainterPath chip_shape;
        chip_shape.addRoundedRect(QRectF(box), 3, 3);
        p.fillPath(chip_shape, c.background);
      }
      p.setPen(c.color);
      p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, label);
      x += w + kChipGap;
    }
    p.restore();
    p.restore();
  }

  // A reference to the owner's pointer, not a copy: the list is built before the model and must
  // see it appear and go away.
  np::NewsPanel*& model_;
  std::function<void()> focus_;
  QScrollBar* bar_ = nullptr;
  std::vector<Row> rows_;
  int content_h_ = 0;
  // Index of the card under the pointer, or -1 for none.
  int hovered_ = -1;
};

// The failure heading, its text and the retry button. Outside text is shown as plain text.
class ErrorView final : public QWidget {
 public:
  ErrorView(std::function<void()> retry, QWidget* parent) : QWidget(parent) {
    setObjectName("news-error");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 0, 16, 0);
    column->setSpacing(8);
    column->addStretch(1);
    heading_ = label("news-error-heading");
    text_ = label("news-error-text");
    text_->setWordWrap(true);
    retry_ = new QPushButton(this);
    retry_->setObjectName("news-retry");
    retry_->setCursor(Qt::PointingHandCursor);
    // Clicking the button leaves the keyboard focus where it was.
    retry_->setFocusPolicy(Qt::NoFocus);
    connect(retry_, &QPushButton::clicked, this, [retry = std::move(retry)] { retry(); });
    column->addWidget(heading_, 0, Qt::AlignHCenter);
    // The text takes the whole width and centres itself: an aligned item gets its size hint,
    // one line high, and a failure that wraps would be cut at top and bottom.
    column->addWidget(text_);
    column->addWidget(retry_, 0, Qt::AlignHCenter);
    column->addStretch(1);
  }

  void show_state(const ErrorState& e) {
    heading_->setText(qs(e.heading));
    text_->setText(qs(e.text));
    retry_->setText(qs(e.retry));
    // Each arg fills the lowest marker still left, so the order of calls must follow the numbers.
    // A repeated marker such as %3 is filled everywhere at once.
    const QString sheet =
        QStringLiteral(
            "QLabel#news-error-heading{font-size:%1px;color:%2;}QLabel#news-error-text{font-size:%3px;color:%4;}"
            "QPushButton#news-retry{padding:4px 8px;border:none;border-radius:4px;font-size:%3px;color:%5;"
            "background:%6;}QPushButton#news-retry:hover{background:%7;}")
            .arg(kNotePx)
            .arg(css(e.heading_color))
            .arg(kTextPx)
            .arg(css(e.text_color), css(e.retry_color), css(e.retry_background), css(e.retry_hover));
    // Style sheets are dear: set again only when the skin changed.
    if (sheet != sheet_) {
      sheet_ = sheet;
      setStyleSheet(sheet);
    }
  }

 private:
  QLabel* label(const char* name) {
    auto* l = new QLabel(this);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignCenter);
    return l;
  }

  QLabel* heading_ = nullptr;
  QLabel* text_ = nullptr;
  QPushButton* retry_ = nullptr;
  QString sheet_;
};

class NewsView final : public workspace::Panel {
 public:
  // Order matters: the widgets come first, then the host, which the model needs at creation, and
  // then the raw pointer that lets the list read the model. The first render comes last.
  explicit NewsView(PanelOptions options) : Panel(panels::PanelKind::News) {
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(body());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    body_ = new QWidget(body());
    body_->setObjectName("news-body");
    body_->setAutoFillBackground(true);
    column->addWidget(body_, 1);
    stack_ = new QStackedLayout(body_);
    list_ = new CardList(
        raw_, [this] { setFocus(Qt::MouseFocusReason); }, body_);
    // The button lives inside the panel, so the panel is there when it is clicked.
    error_ = new ErrorView(
        [this] {
          if (model_) model_->reconnect();
        },
        body_);
    note_ = new QLabel(body_);
    note_->setObjectName("news-empty");
    note_->setTextFormat(Qt::PlainText);
    note_->setAlignment(Qt::AlignCenter);
    stack_->addWidget(list_);
    stack_->addWidget(error_);
    stack_->addWidget(note_);
    // The list and its scroll bar take their wheel events; over the other states they reach the
    // body itself.
    body_->installEventFilter(this);
    list_->installEventFilter(this);
    list_->findChild<QScrollBar*>("news-scrollbar")->installEventFilter(this);

    host_ = std::make_unique<ViewHost>(
        this, [this] { render(); }, options.clock);
    list_->now_mono_ = [this] { return host_->monotonic_ms(); };
    list_->now_wall_ = [this] { return host_->wall_ms(); };
    auto source = options.source;
    // Without a given source, a live one is built, with the same configuration for pages and
    // realtime.
    if (!source) {
      np::LiveSourceOptions live;
      live.pages = supabase_news::default_config();
      live.realtime = live.pages;
      live.post = ui_baseui::post_to_ui;
      source = np::live_source(std::move(live));
    }
    model_ = np::NewsPanel::create(*host_, std::move(source));
    raw_ = model_.get();
    model_->on_symbol_selected = [this](const np::NewsSymbolSelected& e) { market_selected.fire(e.selection); };
    render();
  }

  ~NewsView() override {
    // The child widgets are deleted later, by the base destructor. With the pointer cleared, their
    // handlers return early instead of reading a destroyed model or calling the host's clocks.
    raw_ = nullptr;
    model_.reset();
  }

  void refresh() override { model_->reconnect(); }
  void redraw_texts() override { render(); }

  const std::shared_ptr<np::NewsPanel>& model() const { return model_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    // Every wheel event over the body reaches the model, whatever the list's position.
    if (e->type() == QEvent::Wheel && model_) {
      auto* w = static_cast<QWheelEvent*>(e);
      const int dy = !w->pixelDelta().isNull() ? w->pixelDelta().y() : w->angleDelta().y();
      model_->on_wheel(dy);
    }
    // The wheel event is only observed, so the list or scroll bar still handles it after the model
    // has been told.
    return Panel::eventFilter(watched, e);
  }

  void keyPressEvent(QKeyEvent* e) override {
    if (!model_) return Panel::keyPressEvent(e);
    switch (e->key()) {
      case Qt::Key_Up: model_->on_key("up"); break;
      case Qt::Key_Down: model_->on_key("down"); break;
      case Qt::Key_Return:
      case Qt::Key_Enter: model_->on_key("enter"); break;
      // Other keys go to the base panel, and the early return leaves acceptance to it.
      default: return Panel::keyPressEvent(e);
    }
    e->accept();
  }

 private:
  // The whole panel from the model's state; painting itself waits for the next frame.
  void render() {
    // The host can ask for a repaint before create has returned the model.
    if (!model_) return;
    QPalette pal = body_->palette();
    pal.setColor(QPalette::Window, palette::panel_bg());
    body_->setPalette(pal);
    const auto& m = *model_;
    // A failure takes over the panel only when there are no cards; otherwise they stay visible. An
    // empty list still loading shows its loading row, and the note appears only when nothing is
    // loading and no failure is set.
    if (m.message() && m.items().empty()) {
      error_->show_state(error_state(*m.message()));
      stack_->setCurrentWidget(error_);
    } else if (!m.items().empty() || m.loading()) {
      stack_->setCurrentWidget(list_);
      list_->sync();
    } else {
      const TextRow note = centered_note(t("news_empty"));
      note_->setText(qs(note.text));
      QPalette np = note_->palette();
      np.setColor(QPalette::WindowText, note.color);
      note_->setPalette(np);
      note_->setFont(sized(font(), kNotePx));
      stack_->setCurrentWidget(note_);
    }
    const auto conn = static_cast<std::uint8_t>(m.conn());
    // The tone is the connection state's number plus one, so state 0 gets tone 1. Reordering
    // either enum changes the strip's colour.
    set_status(ui_floating::status::PanelStatus{news_render::status_text(m.items().size(), conn),
                                                static_cast<ui_floating::status::Tone>(conn + 1)});
  }

  std::unique_ptr<ViewHost> host_;
  std::shared_ptr<np::NewsPanel> model_;
  np::NewsPanel* raw_ = nullptr;  // what the list reads; cleared before the model goes
  QWidget* body_ = nullptr;
  QStackedLayout* stack_ = nullptr;
  CardList* list_ = nullptr;
  ErrorView* error_ = nullptr;
  QLabel* note_ = nullptr;
};

}  // namespace

workspace::Panel* make_panel(PanelOptions options) { return new NewsView(std::move(options)); }

// The cast yields null for a null pointer or another kind of panel, and so does the result.
std::shared_ptr<news_panel::NewsPanel> model_of(workspace::Panel* panel) {
  if (auto* v = dynamic_cast<NewsView*>(panel)) return v->model();
  return nullptr;
}

void install() {
  workspace::set_panel_constructor(panels::PanelKind::News, [] { return make_panel(); });
}

}  // namespace quillmarch::news_render
