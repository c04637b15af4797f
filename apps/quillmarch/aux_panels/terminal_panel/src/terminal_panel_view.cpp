/*
 * Builds the Qt widgets around a TerminalModel and repaints them from its frames. The toolbar
 * buttons, the repaint timer and a skin change all end in `refresh_view`, which renders the model
 * once and hands the result to the badge, the console or the empty label, and the status strip.
 * Scrolling to the end is put off to the event loop, because the console's new height has to reach
 * the scroll area first.
 */
#include <algorithm>
#include <memory>

#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <quillmarch/palette.hpp>
#include <quillmarch/sidebar_drag.hpp>
#include <quillmarch/terminal_panel.hpp>
#include <quillmarch/terminal_panel_view.hpp>
#include <ui_baseui/qstring.hpp>
#include <ui_floating/status.hpp>

namespace quillmarch::terminal_panel {
namespace {

constexpr int kRowHeight = 16;  // 12 px text, 2 px above and below
constexpr int kPad = kLinePad;  // 0.5 rem

// An alpha of 153 out of 255 is 60 percent, over whichever ground the skin has.
QColor dim_colour() { return skin::current().dark ? QColor(255, 255, 255, 153) : QColor(0, 0, 0, 153); }

QColor level_colour(event_log::EventLevel level) {
  switch (level) {
    case event_log::EventLevel::Info: return palette::muted();
    case event_log::EventLevel::Warn: return palette::gold();
    case event_log::EventLevel::Alert: return palette::to_color(skin::current().accent);
    case event_log::EventLevel::Error: return palette::down();
  }
  // Reached only by a value outside the four enumerators; leaving `default` out of the switch lets
  // the compiler warn when a level is added.
  return palette::muted();
}

// The entries, one painted row each; only the rows in view are drawn. Outside text is drawn as
// plain text.
class Console final : public QWidget {
 public:
  Console(std::function<std::int64_t()> offset, QWidget* parent) : QWidget(parent), offset_(std::move(offset)) {
    setObjectName("terminal-lines");
    font_ = QFont(QStringLiteral("Cascadia Mono"));
    font_.setPixelSize(12);
  }

  void set_entries(std::vector<event_log::Event> entries) {
    entries_ = std::move(entries);
    // The height is what gives the scroll area its range: 3 entries make 3 * 16 + 2 * 8 = 64
    // pixels.
    setFixedHeight(static_cast<int>(entries_.size()) * kRowHeight + 2 * kPad);
    // A full log keeps the same number of rows, so the height does not change and would cause no
    // repaint by itself.
    update();
  }
  std::size_t size() const { return entries_.size(); }

 protected:
  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    p.setFont(font_);
    const QFontMetrics fm(font_);
    // Asked once per paint, so that every row of it is written at the same offset.
    const std::int64_t offset = offset_();
    // Maps the exposed rectangle to row indices. For pixels 100 to 199 the rows are (100 - 8) / 16
    // = 5 to (199 - 8) / 16 = 11. The clamps keep both inside the list, and an empty list gives a
    // last row of -1, so the loop does not run.
    const int first = std::max(0, (e->rect().top() - kPad) / kRowHeight);
    const int last = std::min(static_cast<int>(entries_.size()) - 1, (e->rect().bottom() - kPad) / kRowHeight);
    constexpr int flags = Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine;
    const QColor dim = dim_colour();
    const QColor text = palette::text();
    const auto spans = cell_spans(width());
    for (int i = first; i <= last; ++i) {
      const auto& ev = entries_[static_cast<std::size_t>(i)];
      const int y = kPad + i * kRowHeight;
      // Draws one cell of the current row, with text too long for it cut off by an ellipsis so
      // that it cannot run into the next column.
      auto cell = [&](std::size_t col, const QString& s, const QColor& c) {
        const int w = std::max(0, spans[col].width);
        p.setPen(c);
        p.drawText(QRect(spans[col].x, y, w, kRowHeight), flags, fm.elidedText(s, Qt::ElideRight, w));
      };
      cell(0, QString::fromStdString(time_of_day(ev.time_ms, offset)), dim);
      cell(1, ui_baseui::to_qstring(event_log::label(ev.level)), level_colour(ev.level));
      cell(2, QString::fromStdString(ev.source), dim);
      cell(3, QString::fromStdString(ev.text), text);
    }
  }

 private:
  std::function<std::int64_t()> offset_;
  QFont font_;
  std::vector<event_log::Event> entries_;
};

class TerminalPanelView final : public workspace::Panel {
 public:
  explicit TerminalPanelView(PanelOptions options) : Panel(panels::PanelKind::Terminal) {
    // An empty function would throw when the console calls it during a paint, so the default is
    // filled in here.
    auto offset =
        options.offset_secs ? std::move(options.offset_secs) : std::function<std::int64_t()>(&local_offset_now);
    body()->setAutoFillBackground(true);
    QPalette pal = body()->palette();
    pal.setColor(QPalette::Window, palette::panel_bg());
    body()->setPalette(pal);
    auto* column = new QVBoxLayout(body());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(body());
    bar->setFixedHeight(30);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(kPad, 0, kPad, 0);
    row->setSpacing(kPad);
    clear_ = tool("clear", "清空", bar);
    copy_ = tool("copy", "复制", bar);
    follow_ = tool("follow", "跟随", bar);
    only_alerts_ = tool("only-alerts", "只看告警", bar);
    badge_ = new QLabel(bar);
    badge_->setObjectName("badge");
    badge_->setTextFormat(Qt::PlainText);
    badge_->setContentsMargins(4, 4, 4, 4);
    for (QWidget* w : std::initializer_list<QWidget*>{clear_, copy_, follow_, only_alerts_, badge_}) row->addWidget(w);
    row->addStretch(1);
    column->addWidget(bar);

    console_ = new Console(std::move(offset), nullptr);
    scroll_ = scroll_list::scroll_body_tracked(console_);
    scroll_->setParent(body());
    // A console narrower than its cells scrolls its lines sideways.
    console_->setMinimumWidth(min_line_width());
    // The area is looked up by object name inside the wrapper that `scroll_body_tracked` returns;
    // the deferred scroll in `refresh_view` depends on the same name.
    if (auto* area = scroll_->findChild<QScrollArea*>("scroll-area"))
      area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    column->addWidget(scroll_, 1);
    empty_ = new QLabel(body());
    empty_->setObjectName("empty");
    empty_->setTextFormat(Qt::PlainText);
    empty_->setAlignment(Qt::AlignCenter);
    // The label and the scroll container have equal stretch, and `refresh_view` shows exactly one
    // of them, which then takes the whole space.
    column->addWidget(empty_, 1);

    connect(clear_, &QPushButton::clicked, this, [this] {
      model_.clear();
      refresh_view();
    });
    // The text is read from the log at the click, so it can hold entries newer than those last
    // painted.
    connect(copy_, &QPushButton::clicked, this, [this] {
      QApplication::clipboard()->setText(QString::fromStdString(model_.copy_text()));
      refresh_view();
    });
    connect(follow_, &QPushButton::clicked, this, [this] {
      // Remembered here because the render that follows may find no new entries and would then not
      // ask to scroll, although the view can be anywhere after a pause.
      if (model_.toggle_follow()) scroll_to_end_ = true;
      refresh_view();
    });
    connect(only_alerts_, &QPushButton::clicked, this, [this] {
      model_.toggle_alerts_only();
      refresh_view();
    });
    // Fills the panel before the first timer tick, which by default comes a second later.
    refresh_view();
    // Polling picks up new events; the timer is a child of the panel and ends with it.
    auto* timer = new QTimer(this);
    timer->setInterval(static_cast<int>(options.repaint.count()));
    connect(timer, &QTimer::timeout, this, [this] { refresh_view(); });
    timer->start();
  }

  // A new skin: the toolbar takes its colours.
  void redraw_texts() override {
    // No switch state equals -1, so the next `apply_tints` cannot return early even though the
    // switches are unchanged.
    tinted_ = -1;
    refresh_view();
  }

 private:
  QPushButton* tool(const char* id, const char* label, QWidget* parent) {
    auto* b = new QPushButton(QString::fromUtf8(label), parent);
    b->setObjectName(id);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
  }
  // HexArgb keeps the alpha of a translucent colour, which the default name format would drop.
  static void tint(QPushButton* b, const QColor& c) {
    b->setStyleSheet(
        QStringLiteral("QPushButton{border:none;background:transparent;padding:0;font-size:12px;color:%1;}")
            .arg(c.name(QColor::HexArgb)));
  }

  // The colours, again only when a switch or the skin changed: style sheets are dear.
  void apply_tints() {
    // One bit per switch: follow alone is 1, alerts only is 2, both are 3.
    const int state = (model_.follow() ? 1 : 0) | (model_.alerts_only() ? 2 : 0);
    if (state == tinted_) return;
    tinted_ = state;
    tint(clear_, palette::muted());
    tint(copy_, palette::muted());
    tint(follow_, model_.follow() ? palette::gold() : palette::muted());
    tint(only_alerts_, model_.alerts_only() ? palette::gold() : palette::muted());
    badge_->setStyleSheet(QStringLiteral("color:%1;font-size:12px;").arg(palette::gold().name(QColor::HexArgb)));
    empty_->setStyleSheet(QStringLiteral("color:%1;font-size:14px;").arg(palette::muted().name(QColor::HexArgb)));
  }

  void refresh_view() {
    // Call this once per refresh: a second render would find its counts already moved on and lose
    // the scroll request.
    Frame f = model_.render();
    apply_tints();
    badge_->setVisible(!f.badge.empty());
    badge_->setText(QString::fromStdString(f.badge));
    // Has to be read before the entries are moved into the console below.
    const bool any = !f.entries.empty();
    scroll_->setVisible(any);
    empty_->setVisible(!any);
    empty_->setText(QString::fromStdString(f.empty));
    console_->set_entries(std::move(f.entries));
    set_status(ui_floating::status::PanelStatus{f.status, ui_floating::status::Tone::Muted});
    if (f.scroll_to_end || scroll_to_end_) {
      // Cleared before the scroll is queued, so one click on follow gives one jump and later
      // refreshes leave the view alone.
      scroll_to_end_ = false;
      // Once the scroll area has taken the new height.
      QTimer::singleShot(0, this, [this] {
        // The maximum is read when the timer fires, not when it is queued. With the panel as
        // context object, the call is dropped if the panel is destroyed first.
        if (auto* area = scroll_->findChild<QScrollArea*>("scroll-area"))
          area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
      });
    }
  }

  TerminalModel model_;
  QPushButton *clear_ = nullptr, *copy_ = nullptr, *follow_ = nullptr, *only_alerts_ = nullptr;
  QLabel* badge_ = nullptr;
  QLabel* empty_ = nullptr;
  QWidget* scroll_ = nullptr;
  Console* console_ = nullptr;
  // A scroll asked for by the follow button, held until the next refresh.
  bool scroll_to_end_ = false;
  // The switch state the style sheets were last built for, or -1 to force a rebuild.
  int tinted_ = -1;
};

}  // namespace

// The panel is created without a parent, so the caller has to take ownership.
workspace::Panel* make_panel(PanelOptions options) { return new TerminalPanelView(std::move(options)); }

void install() {
  // Panels made by the factory use the default options: a repaint each second and the local time
  // zone.
  workspace::set_panel_constructor(panels::PanelKind::Terminal, [] { return make_panel(); });
}

}  // namespace quillmarch::terminal_panel
