/*
 * Draws the approval card as a child widget of a window and feeds the process's queue from the
 * executor's channel. A batch arriving on the UI thread is pushed to the store, whose changed()
 * makes each listening card refresh from its model. Button clicks go to the model with the id last
 * drawn, and the card is then redrawn from whatever the model reports. Cards made by overlay()
 * share one store, so a decision in one window also updates the others.
 */
#include <functional>
#include <mutex>
#include <vector>
#include <QApplication>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <quillmarch/mcp_approval_view.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/posted_drain.hpp>
#include <ui_baseui/post.hpp>

namespace quillmarch::mcp_approval {
namespace {

constexpr int kCardWidth = 380;
constexpr int kTopOffset = 72;  // below the window's tab strip

QColor colour(Tone tone) {
  switch (tone) {
    case Tone::Text: return palette::text();
    case Tone::Muted: return palette::muted();
    case Tone::Up: return palette::up();
    case Tone::Down: return palette::down();
    case Tone::Gold: return palette::gold();
  }
  return palette::text();
}

QLabel* plain_label(QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);  // coin, price and size come from outside
  // Wrapping makes a label's height depend on its width, which is why place() asks the layout for
  // a height at the chosen width.
  l->setWordWrap(true);
  return l;
}

void paint_label(QLabel* l, const std::string& text, Tone tone) {
  l->setText(QString::fromStdString(text));
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, colour(tone));
  l->setPalette(p);
}

// The card over one window: sized to its content, centred near the top, hidden while nothing
// waits. It looks at the queue on every change and four times a second, so a request whose
// proposal timed out or was cancelled goes without a click.
class ApprovalCard final : public QWidget {
 public:
  // `window` must not be null, as the event filter is installed on it. The model gets a copy of
  // `store` because `model_` is declared, and so initialised, before `store_`, which then takes
  // the pointer by move.
  ApprovalCard(QWidget* window, std::shared_ptr<ApprovalOverlayStore> store, ApprovalOverlayModel::Clock clock)
      : QWidget(window), model_(store, std::move(clock)), store_(std::move(store)) {
    setObjectName("mcp-approval-overlay");
    setAttribute(Qt::WA_StyledBackground, false);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(14, 12, 14, 12);
    col->setSpacing(6);
    auto* head = new QHBoxLayout();
    title_ = plain_label(this);
    id_ = plain_label(this);
    head->addWidget(title_);
    head->addStretch(1);
    head->addWidget(id_);
    col->addLayout(head);
    order_ = plain_label(this);
    QFont bold = order_->font();
    bold.setBold(true);
    order_->setFont(bold);
    order_->setObjectName("mcp-proposal-order");
    col->addWidget(order_);
    terms_ = plain_label(this);
    terms_->setObjectName("mcp-proposal-terms");
    col->addWidget(terms_);
    warning_ = plain_label(this);
    warning_->setObjectName("mcp-proposal-warning");
    col->addWidget(warning_);
    note_ = plain_label(this);
    note_->setObjectName("mcp-proposal-network");
    col->addWidget(note_);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    decline_ = new QPushButton(QStringLiteral("Decline"), this);
    decline_->setObjectName("mcp-proposal-decline");
    approve_ = new QPushButton(QStringLiteral("Approve"), this);
    approve_->setObjectName("mcp-proposal-approve");
    for (auto* b : {decline_, approve_}) {
      // No keyboard focus: Enter or Space typed for another widget never decides an order.
      b->setFocusPolicy(Qt::NoFocus);
      // In a dialog a default button answers Enter even without the focus, so both default flags
      // are cleared as well.
      b->setAutoDefault(false);
      b->setDefault(false);
      buttons->addWidget(b);
    }
    col->addLayout(buttons);
    // Each click is bound to the proposal the card shows, never to whatever is current when
    // the click is handled.
    connect(decline_, &QPushButton::clicked, this, [this] {
      model_.decline(drawn_id_);
      refresh();
    });
    connect(approve_, &QPushButton::clicked, this, [this] {
      model_.approve(drawn_id_);
      // Arming or ignoring a click doesn't call changed(), so without this refresh the gold border
      // and the new label would wait for the timer.
      refresh();
    });

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(36);
    shadow->setOffset(0, 8);
    shadow->setColor(QColor(0, 0, 0, 150));
    setGraphicsEffect(shadow);

    // The guarded pointer turns a call after the card's destruction into a no-op; the destructor
    // also unregisters the listener.
    listener_ = store_->listen([self = QPointer<ApprovalCard>(this)] {
      if (self) self->refresh();
    });
    auto* timer = new QTimer(this);
    // Each look at the model drops cancelled requests, so this interval is roughly the longest a
    // cancelled card stays in view while the event loop is free.
    timer->setInterval(250);
    connect(timer, &QTimer::timeout, this, [this] { refresh(); });
    timer->start();
    window->installEventFilter(this);
    refresh();
  }
  ~ApprovalCard() override { store_->unlisten(listener_); }

  // The id for clicks and the visible texts are set in the same pass from the same view, so a
  // click names what is on screen. With nothing waiting the id is cleared before the card hides.
  void refresh() {
    auto v = model_.view();
    if (!v) {
      armed_ = false;
      drawn_id_.clear();
      hide();
      return;
    }
    armed_ = v->armed;
    drawn_id_ = v->proposal_id;
    paint_label(title_, v->title, Tone::Text);
    paint_label(id_, v->id_text, Tone::Muted);
    paint_label(order_, v->order, v->order_tone);
    paint_label(terms_, v->terms, Tone::Muted);
    // Visibility and all texts must be settled before place(), since the height it computes
    // depends on them.
    warning_->setVisible(v->warning.has_value());
    if (v->warning) paint_label(warning_, *v->warning, Tone::Down);
    paint_label(note_, v->network_note, v->network_tone);
    approve_->setText(QString::fromStdString(v->approve_label));
    place();
    show();
    // Siblings created or raised later would otherwise cover the card.
    raise();
    // Arming can change the border colour without changing the geometry, so a repaint is asked for
    // explicitly.
    update();
  }

 protected:
  // The filter only observes: it passes the event on, and the window still handles its own resize.
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == parentWidget() && (e->type() == QEvent::Resize || e->type() == QEvent::Show)) place();
    return QWidget::eventFilter(watched, e);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(armed_ ? palette::gold() : palette::line(), 1));
    p.setBrush(palette::panel_bg());
    // The half-pixel inset puts the 1-pixel pen on pixel centres, so the straight edges stay sharp
    // and inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  }

 private:
  // A window 900 wide gives a card of 380 at x = 260. One 150 wide gives the minimum of 200 at x =
  // -25, overhanging both sides. The top is 72 unless the card wouldn't fit below it; then it
  // moves up, at most to 0. A layout without a height for that width falls back to the size hint.
  void place() {
    QWidget* w = parentWidget();
    if (!w) return;
    const int width = std::min(kCardWidth, std::max(200, w->width() - 24));
    const int height = layout()->heightForWidth(width) > 0 ? layout()->heightForWidth(width) : sizeHint().height();
    setGeometry((w->width() - width) / 2, std::min(kTopOffset, std::max(0, w->height() - height)), width, height);
  }

  ApprovalOverlayModel model_;
  std::shared_ptr<ApprovalOverlayStore> store_;
  std::uint64_t listener_ = 0;
  // Copied from the last view so that paintEvent needn't query the model, which would prune the
  // queue during painting.
  bool armed_ = false;
  std::string drawn_id_;  // the proposal the card shows
  QLabel *title_, *id_, *order_, *terms_, *warning_, *note_;
  QPushButton *decline_, *approve_;
};

// The channel's receiving end, drained into the process store on the Qt event loop for the life
// of the process once installed: requests their executor gave up already are skipped, and a
// burst is one `changed()`.
class InstalledReceiver {
 public:
  void install(mcp_host::ApprovalReceiver rx) {
    // The lock covers only the replacement of the handle; the batch callback below is handed to
    // the UI thread and doesn't take it.
    std::lock_guard g(m_);
    drain_ = posted_drain::drain_batches(ui_baseui::post_to_ui, std::move(rx),
                                         [](std::vector<mcp_host::HostApprovalRequest> batch) {
                                           auto store = process_store();
                                           bool any = false;
                                           for (auto& r : batch) {
                                             if (r.cancel_token.is_tripped()) continue;
                                             store->push(std::move(r));
                                             any = true;
                                           }
                                           // One notification follows the whole batch, and none if
                                           // every request in it was already cancelled. A batch of
                                           // duplicates still notifies, which merely redraws.
                                           if (any) store->changed();
                                         });
  }

 private:
  std::mutex m_;
  posted_drain::Handle drain_;
};

// The function-local static is built on first use and keeps the drain handle until the process
// ends.
InstalledReceiver& installed() {
  static InstalledReceiver r;
  return r;
}

}  // namespace

std::shared_ptr<ApprovalOverlayStore> process_store() {
  static const auto store = std::make_shared<ApprovalOverlayStore>();
  return store;
}

void install(mcp_host::ApprovalReceiver receiver) { installed().install(std::move(receiver)); }

QWidget* overlay(QWidget* window) { return make_overlay(window, process_store()); }

QWidget* make_overlay(QWidget* window, std::shared_ptr<ApprovalOverlayStore> store, ApprovalOverlayModel::Clock clock) {
  // The window becomes the Qt parent and deletes the card with itself, so the caller must not keep
  // the pointer beyond the window's life.
  return new ApprovalCard(window, std::move(store), std::move(clock));
}

}  // namespace quillmarch::mcp_approval
