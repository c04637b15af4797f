/*
 * Draws the trade panel with Qt widgets and turns input into calls on the TradePanel model. A
 * widget signal calls a model method, the model asks its host to repaint, and Host passes that to
 * sync(), which rereads the model and brings the widgets up to date. The constructor builds the
 * widgets before the model, because sync() touches nearly all of them. OrdersList shows the open
 * orders with a pool of cancel buttons reused while scrolling, and SystemHost supplies timers,
 * posting, toasts and the clipboard. The banner is rebuilt as a whole when its value changes.
 */
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <quillmarch/i18n.hpp>
#include <quillmarch/market_drag.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/panel_rows.hpp>
#include <quillmarch/trade_panel_view.hpp>
#include <ui_baseui/post.hpp>
#include <ui_baseui/toast.hpp>
#include <ui_floating/status.hpp>

namespace quillmarch::trade_panel {

using panel_rows::FlatButton;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Looks the colour up at the time of the call, so the model can name roles and a redraw picks up
// the current palette. The return after the switch covers a value outside the enum.
QColor role_color(Role r) {
  switch (r) {
    case Role::Text: return palette::text();
    case Role::Muted: return palette::muted();
    case Role::Accent: return palette::to_color(skin::current().accent);
    case Role::Up: return palette::up();
    case Role::Down: return palette::down();
    case Role::Gold: return palette::gold();
    case Role::PanelBg: return palette::panel_bg();
  }
  return palette::text();
}

// HexArgb puts the alpha first, so translucent colours survive: opaque red at the default size
// gives "color:#ffff0000;font-size:12px;".
QString color_sheet(const QColor& c, int px = 12) {
  return QStringLiteral("color:%1;font-size:%2px;").arg(c.name(QColor::HexArgb)).arg(px);
}

QString input_sheet() {
  return QStringLiteral("QLineEdit{color:%1;background:%2;border:1px solid %3;border-radius:4px;padding:3px 6px;}")
      .arg(palette::text().name(QColor::HexArgb), panel_rows::neutral(0.06).name(QColor::HexArgb),
           palette::line().name(QColor::HexArgb));
}

// Neutral maps to Busy because the model uses it while something is under way, such as loading
// orders or sending one.
ui_floating::status::Tone tone_of(StatusKind k) {
  switch (k) {
    case StatusKind::Neutral: return ui_floating::status::Tone::Busy;
    case StatusKind::Ok: return ui_floating::status::Tone::Live;
    case StatusKind::Error: return ui_floating::status::Tone::Failed;
  }
  return ui_floating::status::Tone::Busy;
}

// The part of the host that needs no view. repaint() and clear_key_input() are empty here because
// TradePanelView::Host answers them itself and forwards the rest.
class SystemHost : public TradeHost {
 public:
  void repaint() override {}
  void post(std::function<void()> fn) override { ui_baseui::post_to_ui(std::move(fn)); }
  TaskHandle start_timer(std::int64_t period_ms, std::function<void()> fn) override {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, std::move(fn));
    timer->start(static_cast<int>(period_ms));
    // The timer has no parent, so this handle is its sole owner. deleteLater() is used because the
    // last handle may go while the timer's own callback is running, and deleting it there would
    // destroy the object under its signal.
    return std::shared_ptr<QTimer>(timer, [](QTimer* t) { t->deleteLater(); });
  }
  void run_after(std::int64_t delay_ms, std::function<void()> fn) override {
    // Tied to the application, not to a panel, so the call still comes after a panel has closed.
    // Callbacks must check that their target is alive, as submit() does with its weak pointer.
    QTimer::singleShot(static_cast<int>(delay_ms), qApp, std::move(fn));
  }
  void toast(ToastTone tone, std::string text) override {
    ui_baseui::ToastSpec item;
    item.title = std::move(text);
    item.kind = tone == ToastTone::Success ? ui_baseui::ToastKind::Success : ui_baseui::ToastKind::Warning;
    ui_baseui::ToastManager::global().add(item);
  }
  void copy_text(const std::string& text) override { QGuiApplication::clipboard()->setText(qs(text)); }
  void clear_key_input() override {}
};

}  // namespace

std::shared_ptr<TradeHost> system_host() { return std::make_shared<SystemHost>(); }

// The reduce-only toggle: a small square (gold when on) and the label.
class ReduceToggle : public QWidget {
 public:
  std::function<void()> on_press;
  bool on = false;
  QString label;
  explicit ReduceToggle(QWidget* parent) : QWidget(parent) {
    setObjectName("tr-reduce");
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(22);
  }
  // Called on every sync(), so equal values return before any measuring or painting. The width
  // adds 22 to the label: 18 for the box and its gap, where paintEvent() starts the text, and 4 to
  // spare.
  void set(bool value, const QString& text) {
    if (value == on && text == label) return;
    on = value;
    label = text;
    setMinimumWidth(QFontMetrics(panel_rows::text_font(12)).horizontalAdvance(label) + 22);
    update();
  }

 protected:
  void mousePressEvent(QMouseEvent*) override {
    if (on_press) on_press();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Centred vertically: at the fixed height of 22 the box runs from 5 to 17.
    const QRectF box(0.5, height() / 2.0 - 6, 12, 12);
    p.setPen(Qt::NoPen);
    p.setBrush(on ? palette::gold() : panel_rows::neutral(0.06));
    p.drawRoundedRect(box, 2, 2);
    p.setFont(panel_rows::text_font(12));
    p.setPen(palette::muted());
    p.drawText(QRect(18, 0, width() - 18, height()), Qt::AlignVCenter | Qt::AlignLeft, label);
  }
};

// A muted text that acts on a mouse press (the key prompt).
class ClickLabel : public QLabel {
 public:
  std::function<void()> on_press;
  using QLabel::QLabel;

 protected:
  void mousePressEvent(QMouseEvent*) override {
    if (on_press) on_press();
  }
};

// ---- open orders -------------------------------------------------------------------------------

namespace {
constexpr int kPad = 8, kCoinW = 72, kSideW = 22, kSizeW = 84, kCancelW = 52, kGap = 6;

struct RowCells {
  QRect coin, side, px, sz, cancel;
};
// Places the cells from both ends and gives the price what is left. For width 300: coin at 8, side
// at 86, cancel at 240, size at 150, and the price from 114 with 30 pixels. The price has no room
// at width 270 or less, where max() keeps it from going negative. Painting and button placement
// both use this, so they stay aligned.
RowCells row_cells(int width, int top) {
  const int h = OrdersList::kRowHeight;
  RowCells c;
  int x = kPad;
  c.coin = QRect(x, top, kCoinW, h);
  x += kCoinW + kGap;
  c.side = QRect(x, top, kSideW, h);
  x += kSideW + kGap;
  const int right = width - kPad;
  c.cancel = QRect(right - kCancelW, top + 2, kCancelW, h - 4);
  c.sz = QRect(c.cancel.left() - kGap - kSizeW, top, kSizeW, h);
  c.px = QRect(x, top, std::max(0, c.sz.left() - kGap - x), h);
  return c;
}

// Compares by position, so the same orders in another sequence count as changed. A field newly
// painted or used by the list must be added here, or a change in it alone would not be taken up.
bool same_orders(const std::vector<OpenOrder>& a, const std::vector<OpenOrder>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].oid != b[i].oid || a[i].coin != b[i].coin || a[i].side != b[i].side || a[i].limitPx != b[i].limitPx ||
        a[i].sz != b[i].sz)
      return false;
  return true;
}
}  // namespace

// The surface that scrolls inside the area. It is a child of the list and goes with it, so the raw
// owner pointer is enough.
class OrdersList::Canvas : public QWidget {
 public:
  explicit Canvas(OrdersList* owner) : QWidget(owner), owner_(owner) {}

 protected:
  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    owner_->paint_rows(p, e->rect());
  }

 private:
  OrdersList* owner_;
};

OrdersList::OrdersList(Cancel on_cancel, QWidget* parent) : QScrollArea(parent), on_cancel_(std::move(on_cancel)) {
  setObjectName("tr-orders");
  setFrameShape(QFrame::NoFrame);
  // The canvas is sized by hand to the full height of all rows, which gives the scroll bar its
  // range; an automatic resize would override that.
  setWidgetResizable(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* canvas = new Canvas(this);
  canvas->setAttribute(Qt::WA_OpaquePaintEvent, false);
  setWidget(canvas);
  viewport()->setAutoFillBackground(false);
}

OrdersList::~OrdersList() = default;

void OrdersList::set_texts(QString cancel_label) {
  if (cancel_label == cancel_label_) return;
  cancel_label_ = std::move(cancel_label);
  place_buttons();
}

// sync() calls this on every redraw, so an unchanged list has to return early. orders_ is replaced
// first because both the canvas height and place_buttons() are worked out from it: three orders
// make a canvas 72 pixels high.
void OrdersList::set_orders(const std::vector<OpenOrder>& orders) {
  if (same_orders(orders, orders_)) return;
  orders_ = orders;
  widget()->resize(viewport()->width(), static_cast<int>(orders_.size()) * kRowHeight);
  place_buttons();
  widget()->update();
}

// The base class goes first so that the viewport has its new size when the canvas width and the
// visible rows are worked out.
void OrdersList::resizeEvent(QResizeEvent* e) {
  QScrollArea::resizeEvent(e);
  widget()->resize(viewport()->width(), static_cast<int>(orders_.size()) * kRowHeight);
  place_buttons();
}

// A scroll changes which rows are visible, so the pooled buttons are handed out again after the
// base class has moved the canvas.
void OrdersList::scrollContentsBy(int dx, int dy) {
  QScrollArea::scrollContentsBy(dx, dy);
  place_buttons();
}

// Gives a cancel button to each visible row. With 20 orders, scrolled to 50 in a viewport 100
// high, first is 50/24 = 2 and last is 150/24 + 1 = 7, so five buttons serve rows 2 to 6. The pool
// grows to the largest number needed and never shrinks; spare buttons are hidden.
void OrdersList::place_buttons() {
  const int top = verticalScrollBar()->value();
  const int first = std::max(0, top / kRowHeight);
  const int last = std::min(static_cast<int>(orders_.size()), (top + viewport()->height()) / kRowHeight + 1);
  const int need = std::max(0, last - first);
  while (static_cast<int>(pool_.size()) < need) {
    auto* b = new FlatButton(QString(), widget());
    // The handler captures the slot, not the row or the order, because the same button serves
    // different rows over time. pool_rows_ tells at the click which row it stands for.
    const std::size_t slot = pool_.size();
    connect(b, &QPushButton::clicked, this, [this, slot] {
      if (slot >= pool_rows_.size()) return;
      const int row = pool_rows_[slot];
      if (row < 0 || static_cast<std::size_t>(row) >= orders_.size()) return;
      // A copy, so the callback's argument stays valid even if orders_ is replaced while it runs.
      const OpenOrder order = orders_[static_cast<std::size_t>(row)];
      if (on_cancel_) on_cancel_(order);
    });
    pool_.push_back(b);
  }
  // Every slot starts as -1, meaning no row; the click handler ignores such slots.
  pool_rows_.assign(pool_.size(), -1);
  const int width = widget()->width();
  for (std::size_t i = 0; i < pool_.size(); ++i) {
    FlatButton* b = pool_[i];
    const int row = first + static_cast<int>(i);
    if (static_cast<int>(i) >= need) {
      b->hide();
      // Drops the old order's id from the hidden button, so a search for tr-cancel-{oid} finds
      // only a button in use.
      b->setObjectName(QString());
      continue;
    }
    pool_rows_[i] = row;
    const auto& o = orders_[static_cast<std::size_t>(row)];
    b->setObjectName(qs(cancel_button_id(o.oid)));
    b->set_look(cancel_label_, palette::down(), panel_rows::with_alpha(palette::down(), 0.12));
    b->setGeometry(row_cells(width, row * kRowHeight).cancel);
    b->show();
  }
}

// Paints only the rows that meet the clip. QRect::bottom() is the last pixel inside, so a clip
// from 48 to 95 gives first 2 and last 95/24 + 1 = 4, which is rows 2 and 3. min() keeps an area
// below the last row from reading past the list.
void OrdersList::paint_rows(QPainter& p, const QRect& clip) {
  const int first = std::max(0, clip.top() / kRowHeight);
  const int last = std::min(static_cast<int>(orders_.size()), clip.bottom() / kRowHeight + 1);
  const QFont f = panel_rows::text_font(12);
  const QFont mono = panel_rows::mono_font(12);
  const int width = widget()->width();
  last_painted_ = 0;
  for (int i = first; i < last; ++i) {
    const auto& o = orders_[static_cast<std::size_t>(i)];
    const RowCells c = row_cells(width, i * kRowHeight);
    panel_rows::draw_cell(p, c.coin, qs(o.coin), palette::text(), f, false);
    // "B" gets the up colour; any other side gets the down colour.
    panel_rows::draw_cell(p, c.side, qs(o.side), o.side == "B" ? palette::up() : palette::down(), f, false);
    panel_rows::draw_cell(p, c.px, qs(o.limitPx), palette::text(), mono, false);
    panel_rows::draw_cell(p, c.sz, qs(o.sz), palette::muted(), mono, true);
    ++last_painted_;
  }
}

// ---- the panel ---------------------------------------------------------------------------------

class TradePanelView::Host : public TradeHost {
 public:
  std::shared_ptr<TradeHost> base;
  QPointer<TradePanelView> view;
  void repaint() override {
    // Creation redraws before the view holds its model; the constructor draws afterwards.
    if (view && view->model_) view->sync();
  }
  void post(std::function<void()> fn) override { base->post(std::move(fn)); }
  TaskHandle start_timer(std::int64_t period_ms, std::function<void()> fn) override {
    return base->start_timer(period_ms, std::move(fn));
  }
  void run_after(std::int64_t delay_ms, std::function<void()> fn) override { base->run_after(delay_ms, std::move(fn)); }
  void toast(ToastTone tone, std::string text) override { base->toast(tone, std::move(text)); }
  void copy_text(const std::string& text) override { base->copy_text(text); }
  void clear_key_input() override {
    // setText, not clear(): it also drops the undo history that would still hold the key.
    if (view && view->key_) view->key_->setText(QString());
  }
};

TradePanelView::TradePanelView(std::shared_ptr<TradeHost> base, Deps deps, QWidget* parent)
    : workspace::Panel(panels::PanelKind::Trade, parent) {
  // model_ is not set yet at this point. That is fine because a drop is handled from the event
  // loop, after the constructor has finished.
  market_table::accept_market_drops(this, [this](market_sel::MarketSel sel) { model_->set_market(sel.coin); });
  body()->setAutoFillBackground(true);
  auto host = std::make_shared<Host>();
  host->base = std::move(base);
  host->view = this;

  auto* col = panel_rows::body_column(body());
  auto* ticket = new QWidget(body());
  auto* tl = new QVBoxLayout(ticket);
  tl->setContentsMargins(10, 8, 10, 6);
  tl->setSpacing(6);

  auto* header = new QHBoxLayout;
  coin_ = new QLabel(ticket);
  coin_->setObjectName("tr-coin");
  coin_->setTextFormat(Qt::PlainText);
  tif_name_ = new QLabel(ticket);
  tif_name_->setObjectName("tr-tif-name");
  header->addWidget(coin_);
  header->addWidget(tif_name_);
  header->addStretch(1);
  tl->addLayout(header);

  auto* sides = new QHBoxLayout;
  buy_ = new FlatButton("tr-buy", ticket);
  sell_ = new FlatButton("tr-sell", ticket);
  buy_->setMinimumHeight(26);
  sell_->setMinimumHeight(26);
  sides->addWidget(buy_, 1);
  sides->addWidget(sell_, 1);
  tl->addLayout(sides);

  // The inputs exist from the first draw on, which is now.
  px_ = new QLineEdit(ticket);
  px_->setObjectName("tr-px");
  sz_ = new QLineEdit(ticket);
  sz_->setObjectName("tr-sz");
  tl->addWidget(px_);
  tl->addWidget(sz_);

  auto* opts = new QHBoxLayout;
  tif_ = new FlatButton("tr-tif", ticket);
  reduce_ = new ReduceToggle(ticket);
  opts->addWidget(tif_);
  opts->addSpacing(8);
  opts->addWidget(reduce_);
  opts->addStretch(1);
  tl->addLayout(opts);

  notional_ = new QLabel(ticket);
  notional_->setObjectName("tr-notional");
  notional_->setTextFormat(Qt::PlainText);
  tl->addWidget(notional_);

  submit_ = new FlatButton("tr-submit", ticket);
  submit_->setMinimumHeight(30);
  tl->addWidget(submit_);

  tl->addSpacing(4);
  // An always present slot keeps the banner's place in the column while build_banner() replaces
  // the frame inside it.
  banner_slot_ = new QWidget(ticket);
  banner_slot_->setObjectName("ap-banner-slot");
  auto* bl = new QVBoxLayout(banner_slot_);
  bl->setContentsMargins(0, 0, 0, 0);
  tl->addWidget(banner_slot_);

  wallet_label_ = new QLabel(ticket);
  wallet_label_->setObjectName("tr-wallet-label");
  tl->addWidget(wallet_label_);

  address_row_ = new QWidget(ticket);
  auto* al = new QHBoxLayout(address_row_);
  al->setContentsMargins(0, 0, 0, 0);
  agent_ = new QLabel(address_row_);
  agent_->setObjectName("tr-agent");
  agent_->setTextFormat(Qt::PlainText);
  clear_ = new FlatButton("tr-clear-key", address_row_);
  al->addWidget(agent_, 1);
  al->addWidget(clear_);
  tl->addWidget(address_row_);

  key_row_ = new QWidget(ticket);
  auto* kl = new QHBoxLayout(key_row_);
  kl->setContentsMargins(0, 0, 0, 0);
  key_ = new QLineEdit(key_row_);
  key_->setObjectName("tr-key");
  key_->setEchoMode(QLineEdit::Password);  // a pasted key never shows in clear
  import_ = new FlatButton("tr-import", key_row_);
  kl->addWidget(key_, 1);
  kl->addWidget(import_);
  tl->addWidget(key_row_);

  prompt_ = new ClickLabel(ticket);
  prompt_->setObjectName("tr-key-prompt");
  prompt_->setCursor(Qt::PointingHandCursor);
  tl->addWidget(prompt_);

  orders_label_ = new QLabel(ticket);
  orders_label_->setObjectName("tr-orders-label");
  tl->addWidget(orders_label_);
  none_ = new QLabel(ticket);
  none_->setObjectName("tr-none");
  tl->addWidget(none_);
  col->addWidget(ticket);

  orders_ = new OrdersList([this](const OpenOrder& o) { model_->cancel(o.coin, o.oid); }, body());
  col->addWidget(orders_, 1);

  // Comes after all the widgets, since from here on a repaint request may lead to sync(), which
  // uses them without null checks.
  model_ = TradePanel::create(host, std::move(deps));
  // Without this, px_value() and sz_value() stay empty and a successful import does not clear the
  // key field.
  model_->set_inputs_created();
  std::weak_ptr<TradePanel> weak = model_;
  // Side and submit act on the press, the other buttons on the completed click. The handlers hold
  // the model weakly, so the connections do not extend its life.
  connect(buy_, &QPushButton::pressed, this, [weak] {
    if (auto m = weak.lock()) m->select_side(true);
  });
  connect(sell_, &QPushButton::pressed, this, [weak] {
    if (auto m = weak.lock()) m->select_side(false);
  });
  connect(tif_, &QPushButton::clicked, this, [weak] {
    if (auto m = weak.lock()) m->cycle_tif();
  });
  reduce_->on_press = [weak] {
    if (auto m = weak.lock()) m->toggle_reduce_only();
  };
  connect(submit_, &QPushButton::pressed, this, [weak] {
    if (auto m = weak.lock()) m->submit();
  });
  connect(px_, &QLineEdit::textChanged, this, [this](const QString& s) {
    // The model must have the text before sync(), which reads the notional from it. sync() never
    // writes the text of the inputs, so this does not call itself again.
    model_->set_px_text(s.toStdString());
    sync();
  });
  connect(sz_, &QLineEdit::textChanged, this, [this](const QString& s) {
    model_->set_sz_text(s.toStdString());
    sync();
  });
  prompt_->on_press = [weak] {
    if (auto m = weak.lock()) m->open_key_row();
  };
  connect(key_, &QLineEdit::returnPressed, this, [this] { import_from_input(); });
  connect(import_, &QPushButton::clicked, this, [this] { import_from_input(); });
  connect(clear_, &QPushButton::clicked, this, [weak] {
    if (auto m = weak.lock()) m->remove_wallet();
  });
  // Does the first full draw. No banner exists yet, so the sync() inside builds it.
  redraw_texts();
}

TradePanelView::~TradePanelView() = default;

// Reached from both the return key and the import button. The wipe of `bytes` has to follow the
// construction of `text`, which copies from that buffer.
void TradePanelView::import_from_input() {
  QByteArray bytes = key_->text().toUtf8();
  std::string text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  bytes.fill('\0');
  model_->import_wallet_key(text);  // zeroes `text`
}

void TradePanelView::refresh() { model_->refresh(); }

void TradePanelView::deliver_market(const workspace::MarketSel& sel) { model_->set_market(sel.coin); }

// Clears what sync() compares against, so that status and banner are drawn anew even when their
// values are equal. A Banner holds colour roles, not colours, so a palette change alone would
// otherwise go unnoticed: the blank banner built here differs from a shown one and forces the
// rebuild.
void TradePanelView::redraw_texts() {
  px_->setPlaceholderText(qs(t("tr_px")));
  sz_->setPlaceholderText(qs(t("tr_sz")));
  key_->setPlaceholderText(qs(t("tr_key_ph")));
  shown_status_.reset();
  banner_shown_ = Banner{};
  if (banner_) build_banner(Banner{});
  sync();
}

// Brings every widget in line with the model and changes nothing in the model. It runs on each
// keystroke in the price and size fields and on each repaint request, so the costlier parts, the
// banner, the order list and the status, are skipped when unchanged.
void TradePanelView::sync() {
  const auto& m = *model_;
  QPalette pal = body()->palette();
  pal.setColor(QPalette::Window, palette::panel_bg());
  body()->setPalette(pal);

  panel_rows::set_text(coin_, qs(m.header_coin()));
  panel_rows::set_sheet(coin_, color_sheet(palette::text(), 14) + "font-weight:600;");
  panel_rows::set_text(tif_name_, qs(m.tif_name()));
  panel_rows::set_sheet(tif_name_, color_sheet(palette::muted()));

  const QColor bg = palette::panel_bg();
  const QColor faint = panel_rows::neutral(0.06);
  // The chosen side is filled with its colour and has its text in the panel background colour; the
  // other is muted on a faint fill.
  buy_->set_look(qs(t("tr_buy")), m.is_buy() ? bg : palette::muted(), m.is_buy() ? palette::up() : faint);
  sell_->set_look(qs(t("tr_sell")), m.is_buy() ? palette::muted() : bg, m.is_buy() ? faint : palette::down());

  panel_rows::set_sheet(px_, input_sheet());
  panel_rows::set_sheet(sz_, input_sheet());
  panel_rows::set_sheet(key_, input_sheet());
  tif_->set_look(qs("TIF " + m.tif_name()), palette::text(), faint);
  reduce_->set(m.reduce_only(), qs(t("tr_reduce")));
  panel_rows::set_text(notional_, qs(m.notional_line()));
  panel_rows::set_sheet(notional_, color_sheet(palette::muted()));

  // Applied to text and fill alike, so the button fades as a whole.
  const double alpha = m.submit_opacity();
  const QColor side = m.is_buy() ? palette::up() : palette::down();
  submit_->set_look(qs(m.submit_label()), panel_rows::with_alpha(bg, alpha), panel_rows::with_alpha(side, alpha));

  const Banner banner = m.render_approval(m.agent_address().has_value());
  // Rebuilding on every call would remove a banner button between its press and its release, and
  // the click would be lost. The second test covers the first draw, when a blank banner equals the
  // stored value but no frame exists.
  if (!(banner == banner_shown_) || !banner_) build_banner(banner);

  panel_rows::set_text(wallet_label_, qs(t("tr_wallet")));
  panel_rows::set_sheet(wallet_label_, color_sheet(palette::muted()));
  const WalletRow row = m.wallet_row();
  // Exactly one of the three rows shows. The Address row is chosen only when the model has an
  // address, which is what makes the dereference below valid.
  address_row_->setVisible(row == WalletRow::Address);
  key_row_->setVisible(row == WalletRow::KeyEntry);
  prompt_->setVisible(row == WalletRow::Prompt);
  if (row == WalletRow::Address) {
    panel_rows::set_text(agent_, qs(account_data::short_address(*m.agent_address())));
    agent_->setFont(panel_rows::mono_font(12));
    panel_rows::set_sheet(agent_, color_sheet(palette::text()));
  }
  clear_->set_look(qs(t("tr_clear")), palette::muted(), faint);
  import_->set_look(qs(t("tr_import")), palette::text(), faint);
  panel_rows::set_text(prompt_, qs("· " + t("tr_key_ph")));
  panel_rows::set_sheet(prompt_, color_sheet(palette::muted()));

  panel_rows::set_text(orders_label_, qs(t("tr_orders")));
  panel_rows::set_sheet(orders_label_, color_sheet(palette::muted()));
  panel_rows::set_text(none_, qs(t("tr_none")));
  panel_rows::set_sheet(none_, color_sheet(palette::muted()));
  none_->setVisible(m.orders().empty());
  orders_->setVisible(!m.orders().empty());
  // Label before orders, so buttons made by set_orders() carry the right text from the start.
  orders_->set_texts(qs(t("tr_cancel")));
  orders_->set_orders(m.orders());

  std::pair<std::string, StatusKind> status{m.status(), m.status_kind()};
  // An unset shown_status_ differs from any pair, so the first call and the one after
  // redraw_texts() always pass the status on. An empty text is passed as no status.
  if (status != shown_status_) {
    shown_status_ = status;
    if (status.first.empty())
      set_status(std::nullopt);
    else
      set_status(ui_floating::status::PanelStatus{status.first, tone_of(status.second)});
  }
}

// Replaces the banner frame with one made from `b`. A banner that is not shown still gets an empty
// hidden frame, so that banner_ is set and sync() does not rebuild it each time.
void TradePanelView::build_banner(const Banner& b) {
  banner_shown_ = b;
  if (banner_) {
    // The click that led here may come from one of the old buttons: let it return first.
    banner_->hide();
    // Detached at once, because the deletion comes later: until then the old frame would still sit
    // in the slot's layout and answer to the same object name. It is hidden first, as a widget
    // without a parent is a window.
    banner_->setParent(nullptr);
    banner_->deleteLater();
    banner_ = nullptr;
  }
  banner_ = new QFrame(banner_slot_);
  banner_->setObjectName("ap-banner");
  banner_slot_->layout()->addWidget(banner_);
  if (!b.shown) {
    banner_->hide();
    return;
  }
  const QColor accent = role_color(b.accent);
  // The selector names the object because QLabel is itself a QFrame; a plain QFrame rule would put
  // the border and fill on each label inside.
  banner_->setStyleSheet(QStringLiteral("QFrame#ap-banner{background:%1;border:1px solid %2;border-radius:6px;}")
                             .arg(panel_rows::neutral(0.05).name(QColor::HexArgb), accent.name(QColor::HexArgb)));
  auto* l = new QVBoxLayout(banner_);
  l->setContentsMargins(10, 8, 10, 8);
  l->setSpacing(6);
  for (const auto& line : b.lines) {
    auto* label = new QLabel(qs(line.text), banner_);
    // Lines can carry messages and addresses from the flow, which are shown literally and not read
    // as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(color_sheet(role_color(line.role)));
    l->addWidget(label);
  }
  std::weak_ptr<TradePanel> weak = model_;
  if (!b.chips.empty()) {
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(qs(t("ap_browser")), banner_);
    label->setStyleSheet(color_sheet(palette::muted()));
    row->addWidget(label);
    int i = 0;
    for (const auto& chip : b.chips) {
      // Numbered in chip order, so ap-browser-0 is the default choice and the installed browsers
      // follow.
      auto* c = new FlatButton(QStringLiteral("ap-browser-%1").arg(i++), banner_);
      c->set_look(qs(chip.label), chip.selected ? palette::panel_bg() : palette::muted(),
                  chip.selected ? role_color(Role::Accent) : panel_rows::neutral(0.06));
      // The value is copied into the handler, because `b` is only a reference for the duration of
      // this call. A click that changes the choice changes the banner, so this very row is then
      // replaced.
      connect(c, &QPushButton::clicked, this, [weak, value = chip.value] {
        if (auto m = weak.lock()) m->choose_browser(value);
      });
      row->addWidget(c);
    }
    row->addStretch(1);
    l->addLayout(row);
  }
  auto* buttons = new QHBoxLayout;
  for (const auto& button : b.buttons) {
    auto* btn = new FlatButton(qs(button.id), banner_);
    btn->set_look(qs(button.label), palette::panel_bg(), accent);
    btn->setMinimumHeight(24);
    // The whole button is copied, action and link together, so the click does what was on show
    // even if the flow has since moved on.
    connect(btn, &QPushButton::clicked, this, [weak, button] {
      if (auto m = weak.lock()) m->run_banner_action(button);
    });
    buttons->addWidget(btn);
  }
  buttons->addStretch(1);
  l->addLayout(buttons);
}

// Bytes that do not decode return false and leave the market as it was. Otherwise this takes the
// same path as a drop, through set_market(), which also disarms a pending confirmation.
bool TradePanelView::drop_symbol(std::string_view bytes) {
  const auto payload = market_table::decode_drag(bytes);
  if (!payload) return false;
  model_->set_market(payload->sel.coin);
  return true;
}

void install() {
  // Every panel gets its own host, model and Deps, but the Deps lead to the one wallet and
  // approval flow of the process, so open trade panels share those.
  workspace::set_panel_constructor(panels::PanelKind::Trade,
                                   [] { return new TradePanelView(system_host(), live_deps()); });
}

}  // namespace quillmarch::trade_panel
