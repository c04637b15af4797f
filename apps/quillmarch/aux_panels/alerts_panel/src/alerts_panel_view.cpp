/*
 * Shows the alerts panel with Qt widgets and lets charts put alerts into an alert store. A click
 * on the form changes the AlertsPanelModel, and redraw() then brings the toggles, the status strip
 * and the list into line with it. A timer reloads the model before the same redraw(), which is how
 * alerts added elsewhere appear. The list paints its rows itself and puts a real child button on
 * each row in view. The chart side does not go through the model: it writes to an AlertStore and
 * turns a refusal into an error text.
 */
#include <chrono>
#include <cmath>
#include <map>
#include <vector>

#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <quillmarch/alerts_panel.hpp>
#include <quillmarch/alerts_panel_view.hpp>
#include <quillmarch/audit_panel.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/kline_input.hpp>
#include <quillmarch/palette.hpp>
#include <ui_floating/status.hpp>

namespace quillmarch::alerts_panel {
namespace {

constexpr int kRowHeight = 20;      // 12 px text, 2 px above and below, a little air
constexpr int kHeadingHeight = 26;  // 0.5 rem above the heading
constexpr int kPadX = 8;            // 0.5 rem
constexpr int kGap = 8;

QColor tone_colour(Tone tone) {
  switch (tone) {
    case Tone::Text: return palette::text();
    case Tone::Muted: return palette::muted();
    case Tone::Gold: return palette::gold();
    case Tone::Up: return palette::up();
    case Tone::Down: return palette::down();
    case Tone::UpAt75:
    case Tone::DownAt75: {
      // The two faded tones scale the alpha the palette colour already has, so an opaque colour
      // ends at 0.75 and one at 0.5 would end at 0.375.
      QColor c = tone == Tone::UpAt75 ? palette::up() : palette::down();
      c.setAlphaF(c.alphaF() * 0.75f);
      return c;
    }
  }
  // Reached only by a value the switch does not list. With no default case, a compiler can warn
  // when a new Tone is left out.
  return palette::text();
}

// White on the dark skins, black on the light one, at `alpha`.
QString overlay(double alpha) {
  const int v = skin::current().dark ? 255 : 0;
  // One arg() call replaces each %1, so a dark skin at 0.1 gives rgba(255,255,255,0.1).
  return QStringLiteral("rgba(%1,%1,%1,%2)").arg(v).arg(alpha);
}

// HexArgb writes the alpha too (#AARRGGBB). The plain name() would drop it, and the faded op tones
// would look like the full ones.
QString css_colour(const QColor& c) { return c.name(QColor::HexArgb); }

// The colours are baked into the sheet as text, so a change of skin shows only after this has run
// again; redraw_texts() sees to that by resetting styled_.
void style_toggle(QPushButton* b, const QColor& text, double bg, double hover) {
  b->setStyleSheet(QStringLiteral("QPushButton{padding:2px 8px;border:none;border-radius:3px;font-size:12px;"
                                  "color:%1;background:%2;}QPushButton:hover{background:%3;}")
                       .arg(css_colour(text), overlay(bg), overlay(hover)));
}

// Shared by painting and by measuring: delete_width() and the column widths are right only while
// they use the very font the text is drawn in.
QFont small_font(const QFont& base) {
  QFont f = base;
  f.setPixelSize(12);
  return f;
}

// A row's delete button: the small kit button, painted here, since a style sheet on each of
// some hundred rows would cost the refresh more than the rest of the list.
class DeleteButton final : public QPushButton {
 public:
  DeleteButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    // WA_Hover makes Qt repaint when the pointer enters or leaves. Without it the underMouse()
    // test in paintEvent() could go on showing the old shade.
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // A click on a delete button leaves the keyboard focus where it was, for instance in a form
    // field.
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor bg = skin::current().dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
    bg.setAlphaF(underMouse() ? 0.14f : 0.10f);
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(rect()), 3, 3);
    p.setFont(small_font(font()));
    p.setPen(palette::text());
    p.drawText(rect(), Qt::AlignCenter, text());
  }
};

// The armed rows, the heading and the latest triggered rows, painted; what does not fit is cut
// (the list does not scroll). Each shown row's delete button is a real button named "al-del-"
// and the alert's id, kept from one refresh to the next. Outside text is drawn as plain text.
class AlertsList final : public QWidget {
 public:
  // The model is held by reference and belongs to the panel. `changed` is called after a deletion
  // and is expected to lead back to relayout().
  AlertsList(AlertsPanelModel& model, std::function<std::int64_t()> now_ms, std::function<void()> changed,
             QWidget* parent)
      : QWidget(parent), model_(model), now_ms_(std::move(now_ms)), changed_(std::move(changed)) {
    setObjectName("al-list");
  }

  // Lays the rows out again from the model's copy of the book and repaints.
  void relayout() {
    const Lists lists = split(model_.alerts());
    // One offset, that of the present moment, serves all rows, so a trigger time from before a
    // clock change is shown with today's offset.
    const std::int64_t offset = audit_panel::local_offset_at(now_ms_());
    rows_.clear();
    // -1 means there is no heading. Zero cannot mean that, since it is the heading's place when no
    // alert is armed.
    heading_y_ = -1;
    int y = 0;
    for (const auto& a : lists.armed) {
      // Rows get their y here, whether they fit or not. With three armed alerts they sit at 0, 20
      // and 40, the heading at 60 and the first triggered row at 86.
      rows_.push_back({row_view(a, offset), y});
      y += kRowHeight;
    }
    if (lists.heading) {
      heading_y_ = y;
      y += kHeadingHeight;
      for (const auto& a : lists.triggered) {
        rows_.push_back({row_view(a, offset), y});
        y += kRowHeight;
      }
    }
    // The buttons are matched against the new rows at once, while update() only schedules a paint,
    // which then finds rows and buttons in agreement.
    sync_buttons();
    update();
  }

  // A new skin or language: the buttons' label (their colours are read when they paint).
  void restyle() {
    for (auto& [id, b] : buttons_) b->setText(QString::fromStdString(quillmarch::t("al_del")));
  }

 protected:
  // A resize moves no row up or down. It changes which rows are in view and where the right edge
  // is, and both matter only to the buttons.
  void resizeEvent(QResizeEvent*) override { sync_buttons(); }

  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setClipRect(rect());
    const QFont font = small_font(this->font());
    p.setFont(font);
    const QFontMetrics fm(font);
    if (heading_y_ >= 0 && heading_y_ < height()) {
      p.setPen(palette::muted());
      // The text area starts 8 px below the heading's top and is 18 px high, so the free space
      // lies above the words.
      p.drawText(QRect(kPadX, heading_y_ + 8, width() - 2 * kPadX, kHeadingHeight - 8),
                 Qt::AlignVCenter | Qt::AlignLeft, QString::fromStdString(quillmarch::t("al_history")));
    }
    for (const auto& row : rows_) {
      // Rows are stored from top to bottom, so the first one past the edge ends the loop.
      // sync_buttons() stops at the same test, which gives each painted row its button, a
      // half-visible last row included.
      if (row.y >= height()) break;
      paint_row(p, fm, row.view, row.y);
    }
  }

 private:
  struct Row {
    RowView view;
    int y = 0;
  };

  // Label width plus 8 px on either side. sync_buttons() places the button by it and paint_row()
  // ends the text by it, so the two cannot drift apart when the language changes the label.
  int delete_width() const {
    const QFontMetrics fm(small_font(font()));
    return fm.horizontalAdvance(QString::fromStdString(quillmarch::t("al_del"))) + 16;
  }

  // One button per row in view, placed at the row's right end; the others go.
  void sync_buttons() {
    const int w = delete_width();
    // Buttons still needed move from buttons_ to keep. What is left in buttons_ after the loop
    // belongs to rows that are gone or out of view.
    std::map<std::uint64_t, DeleteButton*> keep;
    for (const auto& row : rows_) {
      if (row.y >= height()) break;
      DeleteButton* b = nullptr;
      if (auto it = buttons_.find(row.view.id); it != buttons_.end()) {
        b = it->second;
        buttons_.erase(it);
      } else {
        b = new DeleteButton(QString::fromStdString(quillmarch::t("al_del")), this);
        b->setObjectName(QStringLiteral("al-del-%1").arg(row.view.id));
        // The id is copied into the handler because rows_ is rebuilt at each relayout and a
        // reference into it would not last. The alert is removed first, then changed_() redraws
        // without it.
        connect(b, &QPushButton::clicked, this, [this, id = row.view.id] {
          model_.remove(id);
          changed_();
        });
      }
      // One pixel stays free above and below, so the buttons of neighbouring rows do not touch.
      const QRect place(width() - kPadX - w, row.y + 1, w, kRowHeight - 2);
      // This runs at each refresh, and a button that has not moved is left alone.
      if (b->geometry() != place) b->setGeometry(place);
      // Qt does not show a child by itself when it is created after its parent became visible.
      if (!b->isVisible()) b->show();
      keep.emplace(row.view.id, b);
    }
    // A button may be the one whose click is being handled: it goes once the click is over.
    for (auto& [id, b] : buttons_) b->deleteLater();
    buttons_ = std::move(keep);
  }

  // Coin and op have fixed widths, metric and trigger are as wide as their text, and the threshold
  // takes what is left. In a 600 px list with a 40 px button and neither metric nor trigger, the
  // threshold starts at 140 and gets 404 px, ending 8 px before the button at 552.
  void paint_row(QPainter& p, const QFontMetrics& fm, const RowView& r, int y) {
    constexpr int flags = Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine;
    const QString trigger = r.trigger ? QString::fromStdString(*r.trigger) : QString();
    const QString metric = r.metric ? QString::fromStdString(*r.metric) : QString();
    int x = kPadX;
    auto cell = [&](const QString& text, int w, const QColor& c) {
      p.setPen(c);
      // In a narrow panel the rest can be negative, so the drawn width is clamped to zero. x still
      // moves by the unclamped w, which keeps the trigger text at its fixed distance from the
      // button.
      p.drawText(QRect(x, y, std::max(0, w), kRowHeight), flags, fm.elidedText(text, Qt::ElideRight, std::max(0, w)));
      x += w + kGap;
    };
    cell(QString::fromStdString(r.coin), 64, palette::text());
    if (r.metric) cell(metric, fm.horizontalAdvance(metric), palette::gold());
    cell(QString::fromStdString(r.op), 52, tone_colour(r.op_tone));
    // The trigger's width is set aside before the threshold is drawn, so a long threshold is
    // elided instead of running into the time.
    const int trigger_w = r.trigger ? fm.horizontalAdvance(trigger) + kGap : 0;
    const int rest = width() - kPadX - x - trigger_w - delete_width() - kGap;
    cell(QString::fromStdString(r.threshold), rest, palette::text());
    if (r.trigger) cell(trigger, fm.horizontalAdvance(trigger), palette::muted());
  }

  AlertsPanelModel& model_;
  std::function<std::int64_t()> now_ms_;
  std::function<void()> changed_;
  // Sorted by rising y; painting and button placement both rely on that to stop early.
  std::vector<Row> rows_;
  int heading_y_ = -1;
  // Keyed by alert id. The list owns the buttons as their Qt parent; the map only finds them
  // again.
  std::map<std::uint64_t, DeleteButton*> buttons_;
};

// Builds the form, the list and the refresh timer. Handlers change model_ and then call redraw(),
// so no handler sets a label or a status by itself.
class AlertsPanelView final : public workspace::Panel {
 public:
  explicit AlertsPanelView(PanelOptions options)
      : Panel(panels::PanelKind::Alerts), model_(options.store ? *options.store : alerts_data::alert_store()) {
    // Only now_ms is moved out of options here; options.refresh is still read for the timer
    // further down.
    auto now = options.now_ms ? std::move(options.now_ms) : [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
    auto* column = new QVBoxLayout(body());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* row1 = new QWidget(body());
    row1->setFixedHeight(30);
    auto* r1 = new QHBoxLayout(row1);
    r1->setContentsMargins(kPadX, 0, kPadX, 0);
    r1->setSpacing(4);
    coin_ = input("al-coin", "al_coin_ph", row1);
    coin_->setFixedWidth(88);
    metric_ = toggle("al-metric", row1);
    op_ = toggle("al-op", row1);
    price_ = input("al-price", "al_price_ph", row1);
    repeat_ = toggle("al-repeat", row1);
    cooldown_ = input("al-cooldown", "al_cooldown_ph", row1);
    cooldown_->setFixedWidth(56);
    cooldown_->setVisible(false);
    add_ = new QPushButton(QString::fromStdString(quillmarch::t("al_add")), row1);
    add_->setObjectName("al-add");
    add_->setCursor(Qt::PointingHandCursor);
    for (QWidget* w : std::initializer_list<QWidget*>{coin_, metric_, op_}) r1->addWidget(w);
    r1->addWidget(price_, 1);
    for (QWidget* w : std::initializer_list<QWidget*>{repeat_, cooldown_, add_}) r1->addWidget(w);
    column->addWidget(row1);

    auto* row2 = new QWidget(body());
    auto* r2 = new QHBoxLayout(row2);
    r2->setContentsMargins(kPadX, 0, kPadX, 4);
    r2->setSpacing(4);
    webhook_ = input("al-webhook", "al_webhook_ph", row2);
    body_input_ = input("al-body", "al_body_ph", row2);
    r2->addWidget(webhook_, 1);
    r2->addWidget(body_input_, 1);
    column->addWidget(row2);

    // A deletion inside the list comes back through redraw(), so it updates the whole panel as a
    // click on the form does.
    list_ = new AlertsList(
        model_, std::move(now), [this] { redraw(); }, body());
    list_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    list_->restyle();
    column->addWidget(list_, 1);

    connect(metric_, &QPushButton::clicked, this, [this] {
      model_.toggle_metric();
      redraw();
    });
    connect(op_, &QPushButton::clicked, this, [this] {
      model_.toggle_op();
      redraw();
    });
    connect(repeat_, &QPushButton::clicked, this, [this] {
      model_.toggle_repeat();
      redraw();
    });
    connect(add_, &QPushButton::clicked, this, [this] {
      // The texts go in by position and must follow the order of FormTexts' fields. The result is
      // not needed here: a refusal shows through status() in redraw(). The fields are not cleared,
      // so the same form can be sent again.
      model_.submit({coin_->text().toStdString(), price_->text().toStdString(), webhook_->text().toStdString(),
                     body_input_->text().toStdString(), cooldown_->text().toStdString()});
      redraw();
    });
    redraw();
    // Owned by the panel: closing it ends the refresh.
    auto* timer = new QTimer(this);
    timer->setInterval(static_cast<int>(options.refresh.count()));
    connect(timer, &QTimer::timeout, this, [this] {
      // reload() fetches what others did to the store; redraw() alone would show the model's older
      // copy. What the user is typing is not touched.
      model_.reload();
      redraw();
    });
    timer->start();
  }

  // A new skin or language: the toggles and the list take its colours and texts.
  void redraw_texts() override {
    // Back to the starting value, so the next redraw() restyles the toggles although metric, op
    // and repeat are the same as before.
    styled_ = -1;
    list_->restyle();
    redraw();
  }

 private:
  QLineEdit* input(const char* name, std::string_view placeholder_key, QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    // The placeholder keeps the language current when the panel was made.
    e->setPlaceholderText(QString::fromStdString(quillmarch::t(placeholder_key)));
    return e;
  }
  QPushButton* toggle(const char* name, QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setObjectName(name);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
  }

  void redraw() {
    // Style sheets are dear: the toggles are styled again only when one of them, the skin or
    // the language changed.
    const int state =
        static_cast<int>(model_.metric()) * 100 + static_cast<int>(model_.op()) * 10 + (model_.repeat() ? 1 : 0);
    if (state != styled_) {
      styled_ = state;
      const bool price = model_.metric() == AlertMetric::Price;
      metric_->setText(QString::fromStdString(quillmarch::t(metric_label_key(model_.metric()))));
      // Price, the metric a new panel starts with, is muted; a percent metric is gold, so it
      // stands out.
      style_toggle(metric_, price ? palette::muted() : palette::gold(), 0.10, 0.14);
      op_->setText(QString::fromStdString(quillmarch::t(op_label_key(model_.op()))));
      style_toggle(op_, tone_colour(op_tone(model_.op())), 0.10, 0.14);
      repeat_->setText(QString::fromStdString(quillmarch::t("al_repeat")));
      const bool on = model_.repeat();
      style_toggle(repeat_, on ? palette::gold() : palette::muted(), on ? 0.18 : 0.10, on ? 0.22 : 0.14);
      // The cooldown counts only while repeat is on, so it is shown only then. Hiding the field
      // keeps its text.
      cooldown_->setVisible(on);
    }
    if (model_.status().empty())
      set_status(std::nullopt);
    else
      set_status(ui_floating::status::PanelStatus{model_.status(), ui_floating::status::Tone::Live});
    // Outside the test above, because rows can come, go or fire while the toggles stay as they
    // are.
    list_->relayout();
  }

  // The list keeps a reference to this member, so the model must stay inside the panel and not be
  // replaced by another object.
  AlertsPanelModel model_;
  QLineEdit *coin_ = nullptr, *price_ = nullptr, *webhook_ = nullptr, *body_input_ = nullptr, *cooldown_ = nullptr;
  QPushButton *metric_ = nullptr, *op_ = nullptr, *repeat_ = nullptr, *add_ = nullptr;
  AlertsList* list_ = nullptr;
  // The toggle state the style sheets were last made for; -1 before the first redraw().
  int styled_ = -1;
};

class BookAlerts final : public kline_widget::ChartAlerts {
 public:
  // The store is not owned and must outlive this object.
  explicit BookAlerts(alerts_data::AlertStore& store) : store_(store) {}
  std::expected<void, std::string> add_full(std::string coin, kline_widget::AlertOp op, double price,
                                            std::optional<std::string> metric, std::optional<std::uint64_t> cooldown_s,
                                            std::optional<std::string> webhook_url,
                                            std::optional<std::string> webhook_body) override {
    // With no metric given, the alert is on the price. Names must match exactly, capitals
    // included, and an unknown one is refused before the store is touched.
    AlertMetric m = AlertMetric::Price;
    if (metric) {
      if (*metric == "ChangePct")
        m = AlertMetric::ChangePct;
      else if (*metric == "Funding")
        m = AlertMetric::Funding;
      else if (*metric != "Price")
        return std::unexpected(std::string());
    }
    // The chart has its own op type, and whatever is not Above becomes Below. The two "at or" ops
    // of the book cannot come from here.
    const AlertOp o = op == kline_widget::AlertOp::Above ? AlertOp::Above : AlertOp::Below;
    auto added =
        store_.add_full(std::move(coin), o, price, m, cooldown_s, std::move(webhook_url), std::move(webhook_body));
    // The store returns the new alert's id, but the chart's interface has room only for success or
    // an error text.
    if (added) return {};
    // The chart checks its own prices; a full book or spent ids are the user's to hear about.
    if (added.error() == alerts_data::AddRefusal::PriceNotFinite) return std::unexpected(std::string());
    // Translated at the moment of the refusal, so the text is in the language then in use.
    return std::unexpected(quillmarch::t(refusal_key(added.error())));
  }

 private:
  alerts_data::AlertStore& store_;
};

}  // namespace

// The caller takes ownership of the panel.
workspace::Panel* make_panel(PanelOptions options) { return new AlertsPanelView(std::move(options)); }

void install() {
  // Panels made by the workspace use make_panel()'s default options, so none of them is given a
  // store of its own here.
  workspace::set_panel_constructor(panels::PanelKind::Alerts, [] { return make_panel(); });
}

kline_widget::ChartAlerts& chart_alerts() {
  // Made on the first call and kept until the program ends, over the same store a panel uses when
  // its options name none.
  static BookAlerts alerts(alerts_data::alert_store());
  return alerts;
}

// The caller owns the adapter and must keep `store` alive for as long as the adapter is used.
std::unique_ptr<kline_widget::ChartAlerts> chart_alerts_of(alerts_data::AlertStore& store) {
  return std::make_unique<BookAlerts>(store);
}

}  // namespace quillmarch::alerts_panel
