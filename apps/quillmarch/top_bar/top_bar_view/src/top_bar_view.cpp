#include <algorithm>
#include <chrono>
#include <set>
#include <vector>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <hl_common/info.hpp>
#include <hl_common/rate_meter.hpp>
#include <quillmarch/address_bar.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/shell_hooks.hpp>
#include <quillmarch/sidebar_drag.hpp>
#include <quillmarch/smart_money/current_wallet_activity_service.hpp>
#include <quillmarch/sound.hpp>
#include <quillmarch/top_bar_view.hpp>
#include <quillmarch/top_bar_widgets.hpp>
#include <ui_baseui/icon.hpp>
#include <ui_baseui/qstring.hpp>
#include <ui_baseui/toast.hpp>
#include <ui_clock/ui_clock.hpp>
#include <ui_tab_popout/shell.hpp>

#include "bar_sides.hpp"

namespace quillmarch::top_bar_view {

namespace ab = address_bar;

namespace {

// Every live bar, so that a change in one window reaches all of them. Main thread only.
std::set<AddressBar*>& live_bars() {
  static std::set<AddressBar*> bars;
  return bars;
}

void refresh_all_bars() {
  for (auto* bar : live_bars()) bar->refresh();
}

QString bar_qs(std::string_view s) { return ui_baseui::to_qstring(s); }

QColor tone_colour(ab::Tone tone) {
  switch (tone) {
    case ab::Tone::Up: return palette::up();
    case ab::Tone::Gold: return palette::gold();
    case ab::Tone::Down: return palette::down();
    case ab::Tone::Muted: return palette::muted();
    case ab::Tone::Text: break;
  }
  return palette::text();
}

void set_colour(QLabel* label, const QColor& colour) {
  QPalette p = label->palette();
  if (p.color(QPalette::WindowText) == colour) return;
  p.setColor(QPalette::WindowText, colour);
  label->setPalette(p);
}

void set_text(QLabel* label, const std::string& text) {
  const QString q = QString::fromStdString(text);
  if (label->text() != q) label->setText(q);
}

bool bar_zh() { return ab::is_zh(locale()); }

void post_toast(ui_baseui::ToastKind kind, std::string title) {
  ui_baseui::ToastSpec toast;
  toast.kind = kind;
  toast.title = std::move(title);
  ui_baseui::ToastManager::global().add(toast);
}

// A frame that reports left clicks.
class ClickFrame : public QFrame {
 public:
  std::function<void()> on_click;

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && on_click) on_click();
    QFrame::mousePressEvent(e);
  }
};

struct Chip {
  ClickFrame* frame = nullptr;
  QLabel* label = nullptr;  // not laid out when a lead widget stands in its place
  QLabel* value = nullptr;
  QWidget* lead = nullptr;
  int least_width = 0;
  // The texts' shape and the fonts the width was measured for.
  struct Measured {
    QString value, label;
    QFont value_font, label_font;
    bool operator==(const Measured&) const = default;
  };
  std::optional<Measured> measured;
};

Chip make_chip(QWidget* parent, const char* name, int width, QLabel* lead = nullptr) {
  Chip c;
  c.frame = new ClickFrame;
  c.frame->setParent(parent);
  c.frame->setObjectName(name);
  c.frame->setFixedSize(width, 28);
  c.least_width = width;
  c.lead = lead;
  auto* row = new QHBoxLayout(c.frame);
  row->setContentsMargins(8, 0, 8, 0);
  row->setSpacing(4);
  if (lead) row->addWidget(lead);
  c.label = new QLabel(c.frame);
  c.value = new QLabel(c.frame);
  // Outside text (IP, gateway messages) must never be read as markup.
  c.label->setTextFormat(Qt::PlainText);
  c.value->setTextFormat(Qt::PlainText);
  QFont small = c.label->font();
  small.setPixelSize(11);
  c.label->setFont(small);
  QFont value_font("Binance PLEX");
  value_font.setPixelSize(11);
  c.value->setFont(value_font);
  if (lead)
    c.label->hide();
  else
    row->addWidget(c.label);
  row->addWidget(c.value);
  row->addStretch(1);
  return c;
}

// A text with every digit replaced by `digit`: the shape a ticking figure keeps.
QString with_digits(QString text, QChar digit) {
  for (QChar& ch : text)
    if (ch >= u'0' && ch <= u'9') ch = digit;
  return text;
}

// The width a label needs for its text, with every digit measured as the font's widest digit,
// so that a ticking clock or a counting figure does not make its chip breathe.
int steady_text_width(const QLabel* label) {
  const QString text = label->text();
  const QFontMetrics fm = label->fontMetrics();
  int widest = 0;
  QChar widest_digit = u'0';
  for (char16_t d = u'0'; d <= u'9'; ++d) {
    if (const int w = fm.horizontalAdvance(QChar(d)); w > widest) {
      widest = w;
      widest_digit = QChar(d);
    }
  }
  const int extra = fm.horizontalAdvance(with_digits(text, widest_digit)) - fm.horizontalAdvance(text);
  return label->sizeHint().width() + std::max(0, extra);
}

// A chip is as wide as its texts need in the current font and language, never narrower than
// its own width: a long clock label or gateway state widens the chip instead of being cut.
// Each label is held at its steady width, so the next tick of a figure fits as well; the
// measuring is done again only when the texts' shape or the fonts change.
void fit_chip(Chip& c) {
  Chip::Measured now{with_digits(c.value->text(), u'0'), c.lead ? QString() : with_digits(c.label->text(), u'0'),
                     c.value->font(), c.label->font()};
  if (c.measured == now) return;
  c.measured = std::move(now);
  const QMargins m = c.frame->layout()->contentsMargins();
  const int gap = static_cast<QHBoxLayout*>(c.frame->layout())->spacing();
  const int value = steady_text_width(c.value);
  c.value->setMinimumWidth(value);
  int need = m.left() + m.right() + value + gap;
  if (c.lead) {
    need += c.lead->width();
  } else {
    const int label = steady_text_width(c.label);
    c.label->setMinimumWidth(label);
    need += label;
  }
  const int width = std::max(c.least_width, need);
  if (c.frame->width() != width || c.frame->minimumWidth() != width) c.frame->setFixedWidth(width);
  c.frame->layout()->activate();  // the labels take their new widths now, not on the next turn
}

// The data strip: its items lie side by side at their own widths, in their fixed order. When
// the row is too narrow for all of them, whole items leave from the strip's end until the rest
// fit: an item is either shown whole or not at all, never cut, and never overlaps a neighbour.
class DataStrip : public QWidget {
 public:
  static constexpr int kGap = 4;

  explicit DataStrip(QWidget* parent) : QWidget(parent) {
    setObjectName("data-strip");
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(34);
  }
  void add(QWidget* item) { insert_before(nullptr, item); }
  // Inserts `item` in front of `before` (at the end when `before` is not an item).
  void insert_before(QWidget* before, QWidget* item) {
    item->setParent(this);
    auto at = std::find_if(items_.begin(), items_.end(), [before](const Item& i) { return i.widget == before; });
    items_.insert(at, Item{item, true});
  }
  // Whether the user wants the item shown (its visibility flag); the strip decides the rest.
  void set_wanted(QWidget* item, bool wanted) {
    for (auto& i : items_)
      if (i.widget == item) i.wanted = wanted;
  }
  // Takes the items' current widths: a new natural width is passed on to the bar's row, and
  // the items are placed again.
  void relayout() {
    int natural = 0;
    for (const auto& i : items_)
      if (i.wanted) natural += (natural > 0 ? kGap : 0) + width_of(i.widget);
    if (natural != natural_) {
      natural_ = natural;
      updateGeometry();
      if (parentWidget() && parentWidget()->layout()) parentWidget()->layout()->activate();
    }
    place();
  }
  QSize sizeHint() const override { return {natural_, 34}; }
  QSize minimumSizeHint() const override { return {0, 34}; }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }
  bool event(QEvent* e) override {
    // An item changed its size: take its new width.
    if (e->type() == QEvent::LayoutRequest) relayout();
    return QWidget::event(e);
  }

 private:
  struct Item {
    QWidget* widget;
    bool wanted;
  };
  static int width_of(const QWidget* w) {
    return std::clamp(w->sizeHint().width(), w->minimumWidth(), std::max(w->minimumWidth(), w->maximumWidth()));
  }
  static int height_of(const QWidget* w) {
    return std::clamp(w->sizeHint().height(), w->minimumHeight(), std::max(w->minimumHeight(), w->maximumHeight()));
  }
  void place() {
    int x = 0;
    bool full = false;
    for (const auto& i : items_) {
      const int w = width_of(i.widget);
      full = full || (i.wanted && x + w > width());
      if (!i.wanted || full) {
        if (!i.widget->isHidden()) i.widget->hide();
        continue;
      }
      const int h = height_of(i.widget);
      const QRect r(x, (height() - h) / 2, w, h);
      if (i.widget->geometry() != r) i.widget->setGeometry(r);
      if (i.widget->isHidden()) i.widget->show();
      x += w + kGap;
    }
  }
  std::vector<Item> items_;
  int natural_ = 0;
};

}  // namespace

BarDeps with_defaults(BarDeps deps) {
  if (!deps.services) deps.services = std::make_shared<ab::KnowsNothingServices>();
  if (!deps.now_ms) {
    deps.now_ms = [] {
      using namespace std::chrono;
      return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    };
  }
  if (!deps.rate_used) deps.rate_used = [] { return hl_common::rate_meter::used_last_minute(); };
  if (!deps.rate_official) {
    deps.rate_official = []() -> std::optional<bool> {
      auto r = hl_common::info::info_targets_official(hl_common::Network::Mainnet);
      if (!r) return std::nullopt;
      return *r;
    };
  }
  if (!deps.redraw_all) deps.redraw_all = shell_hooks::redraw_every_window;
  if (!deps.tabs_changed) {
    deps.tabs_changed = [] {
      if (auto* shell = ui_tab_popout::Shell::instance()) shell->notify();
    };
  }
  if (!deps.open_url) deps.open_url = [](std::string_view url) { QDesktopServices::openUrl(QUrl(bar_qs(url))); };
  if (!deps.drags) deps.drags = std::make_shared<sidebar_drag::DragStates>();
  if (!deps.activity)
    deps.activity = smart_money::current_wallet_activity_service::CurrentWalletActivityService::install();
  return deps;
}

struct AddressBar::Parts {
  DataStrip* strip = nullptr;
  Chip latency, ip, clock, rate, mcp;
  QLabel* mcp_dot = nullptr;
  QToolButton* sound = nullptr;
  QToolButton* lang = nullptr;
  QToolButton* skin = nullptr;
  std::optional<bool> sound_shown;
  // Browser controls, icon buttons and address input; feature buttons, menus and pin.
  detail::LeftSide* left = nullptr;
  std::unique_ptr<detail::RightSide> right;

  // Market pills, clock picker and Smart Money bell.
  MarketPill* pills[2] = {nullptr, nullptr};
  Popover* clock_popover = nullptr;
  ClockPickerState clock_state;
  SmartMoneyBell* bell = nullptr;
};

AddressBar::AddressBar(BarDeps deps, QWidget* parent)
    : QWidget(parent), parts_(std::make_unique<Parts>()), deps_(with_defaults(std::move(deps))) {
  setObjectName("address-bar");
  setFixedHeight(38);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 2, 8, 2);
  row->setSpacing(4);
  auto& p = *parts_;
  // ---- left side: tab buttons, back/forward, icon buttons, the address input ----
  p.left = new detail::LeftSide(this, deps_, [this] { refresh(); });
  for (QWidget* w : {static_cast<QWidget*>(p.left->browser.button), static_cast<QWidget*>(p.left->webdemo.button),
                     p.left->nav, p.left->icons}) {
    row->addWidget(w);
  }
  row->addWidget(p.left->region, 1);
  p.right = std::make_unique<detail::RightSide>(this, deps_);
  p.latency = make_chip(this, "latency-pill", 80);
  p.ip = make_chip(this, "ip-pill", 118);
  p.clock = make_chip(this, "clock-tz", 232);
  p.clock.frame->setCursor(Qt::PointingHandCursor);
  p.rate = make_chip(this, "rate-pill", 108);

  p.sound = new QToolButton(this);
  p.sound->setObjectName("sound-toggle");
  p.sound->setFixedSize(28, 28);
  p.sound->setAutoRaise(true);
  p.sound->setCursor(Qt::PointingHandCursor);
  p.sound->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(p.sound, &QToolButton::clicked, this, [this] {
    const bool on = sound::toggle();
    post_toast(ui_baseui::ToastKind::Info, t(on ? "snd_on" : "snd_off"));
    deps_.redraw_all();
  });
  connect(p.sound, &QWidget::customContextMenuRequested, this, [this] {
    const std::string v = std::to_string(sound::cycle_volume());
    post_toast(ui_baseui::ToastKind::Info, t("snd_volume", {{"v", v}}));
    deps_.redraw_all();
  });

  p.mcp_dot = new QLabel;
  p.mcp_dot->setFixedSize(6, 6);
  p.mcp = make_chip(this, "mcp-runtime-status", 72, p.mcp_dot);
  p.mcp.frame->setCursor(Qt::PointingHandCursor);
  p.mcp.frame->on_click = [this] {
    deps_.services->request_mcp_retry();
    deps_.redraw_all();
  };

  p.lang = new QToolButton(this);
  p.lang->setObjectName("lang-toggle");
  p.lang->setFixedHeight(28);
  p.lang->setAutoRaise(true);
  p.lang->setCursor(Qt::PointingHandCursor);
  connect(p.lang, &QToolButton::clicked, this, [this] {
    set_locale(quillmarch::locale() == "zh-CN" ? "en" : "zh-CN");
    deps_.redraw_all();
  });

  p.skin = new QToolButton(this);
  p.skin->setObjectName("skin-toggle");
  p.skin->setFixedSize(28, 28);
  p.skin->setAutoRaise(true);
  p.skin->setCursor(Qt::PointingHandCursor);
  // The switch redraws every window, the bars' own colours among them.
  connect(p.skin, &QToolButton::clicked, this, [] { shell_hooks::switch_skin(); });

  p.strip = new DataStrip(this);
  for (QWidget* w :
       {static_cast<QWidget*>(p.latency.frame), static_cast<QWidget*>(p.ip.frame), static_cast<QWidget*>(p.clock.frame),
        static_cast<QWidget*>(p.rate.frame), static_cast<QWidget*>(p.sound), static_cast<QWidget*>(p.mcp.frame)}) {
    p.strip->add(w);
  }
  row->addWidget(p.strip);
  row->addWidget(p.lang);
  // ---- right side after the language switch: feature buttons, menus, skin, pin ----
  for (auto* b :
       {&p.right->image, &p.right->account, &p.right->news, &p.right->layout, &p.right->visibility, &p.right->gear}) {
    row->addWidget(b->button);
  }
  row->addWidget(p.skin);
  row->addWidget(p.right->pin.button);

  // ---- Market pills, clock picker and Smart Money bell ------------------------------------
  const WidgetDeps wd{deps_.services, deps_.now_ms, deps_.redraw_all, deps_.drags};
  for (std::size_t slot = 0; slot < 2; ++slot) {
    p.pills[slot] = new MarketPill(slot, wd, this);
    p.strip->insert_before(p.latency.frame, p.pills[slot]);
  }
  // The custom offset field starts with a stored fixed offset in its normal form.
  if (auto stored = config::clock_timezone()) {
    if (auto normal = ui_clock::normalize_fixed_offset(*stored)) p.clock_state.offset_text = bar_qs(*normal);
  }
  p.clock_popover = new Popover(p.clock.frame, QStringLiteral("clock-tz-popover"),
                                [this, wd](Popover* pop) { return clock_zone_picker(parts_->clock_state, pop, wd); });
  p.clock.frame->on_click = [this] { parts_->clock_popover->open(); };
  p.bell = new SmartMoneyBell(deps_.activity, wd, this);
  row->insertWidget(row->indexOf(p.right->layout.button), p.bell);  // between the news and layout buttons
  // -------------------------------------------------------------------------------------------

  // A press anywhere on the row hands the keyboard focus back from a browser page.
  installEventFilter(p.left);
  for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(p.left);
  // The bars take part in every redraw of all windows (language, skin, sound, flags).
  static const bool joined = [] {
    shell_hooks::add_redraw_step(refresh_all_bars);
    return true;
  }();
  (void)joined;
  live_bars().insert(this);
  refresh();
}

AddressBar::~AddressBar() { live_bars().erase(this); }

void AddressBar::refresh() {
  auto& p = *parts_;
  const auto& s = *deps_.services;
  const auto flags = config::address_bar_visibility().flags;
  const bool chinese = bar_zh();
  const auto now = deps_.now_ms();

  // Market pills: both symbols are read once per refresh, even when a slot is hidden.
  const auto symbols = config::top_market_symbols();
  for (std::size_t slot = 0; slot < 2; ++slot) {
    p.strip->set_wanted(p.pills[slot], flags[slot]);
    if (flags[slot]) p.pills[slot]->refresh(symbols[slot]);
  }

  // Latency.
  p.strip->set_wanted(p.latency.frame, flags[2]);
  set_text(p.latency.label, t("ab_info_rtt"));
  const auto lat = ab::latency_figure(s.latency_ms());
  set_text(p.latency.value, lat.value);
  set_colour(p.latency.value, tone_colour(lat.tone));

  // Public IP.
  p.strip->set_wanted(p.ip.frame, flags[3]);
  set_text(p.ip.label, "IP");
  const auto ip = s.public_ip();
  set_text(p.ip.value, ip ? *ip : "--");
  set_colour(p.ip.value, ip ? palette::text() : palette::muted());

  // Clock: a preset, a custom offset, or the first preset for anything unusable.
  p.strip->set_wanted(p.clock.frame, flags[4]);
  const auto setting = config::clock_timezone();
  std::optional<ui_clock::ZoneInfo> zone = ui_clock::kZones[0];
  std::optional<std::string> custom;
  if (setting) {
    if (auto found = ui_clock::find(*setting)) {
      zone = found;
    } else if (auto normal = ui_clock::normalize_fixed_offset(*setting)) {
      custom = normal;
      zone.reset();
    }
  }
  if (zone) {
    set_text(p.clock.label, std::string(chinese ? zone->label_zh : zone->label_en) + " (" +
                                ui_clock::utc_offset_at_ms(*zone, now) + ")");
    set_text(p.clock.value, ui_clock::format_at_ms(*zone, now));
  } else {
    set_text(p.clock.label, *custom);
    auto time = ui_clock::format_fixed_at_ms(*custom, now);
    set_text(p.clock.value, time ? *time : ui_clock::format_at_ms(ui_clock::kZones[0], now));
  }
  set_colour(p.clock.value, palette::text());

  // Request budget.
  p.strip->set_wanted(p.rate.frame, flags[5]);
  set_text(p.rate.label, t("ab_rate"));
  const auto official = deps_.rate_official();
  const auto endpoint = !official   ? ab::RateEndpoint::ConfigError
                        : *official ? ab::RateEndpoint::Official
                                    : ab::RateEndpoint::Gateway;
  const auto rate = ab::rate_figure(deps_.rate_used(), endpoint, t("ab_rate_gateway"), t("ab_rate_invalid_config"));
  set_text(p.rate.value, rate.value);
  set_colour(p.rate.value, tone_colour(rate.tone));

  // Sound: the icon changes only when the state does.
  p.strip->set_wanted(p.sound, flags[6]);
  const bool on = sound::enabled();
  if (p.sound_shown != on) {
    p.sound->setIcon(
        QIcon(ui_baseui::icon_pixmap(on ? "volume-2" : "volume-x", on ? palette::up() : palette::muted(), 16)));
    p.sound_shown = on;
  }
  const QString sound_tip =
      chinese ? QStringLiteral("声音（右键调整音量）") : QStringLiteral("Sound (right-click for volume)");
  if (p.sound->toolTip() != sound_tip) p.sound->setToolTip(sound_tip);

  // MCP gateway.
  p.strip->set_wanted(p.mcp.frame, flags[7]);
  struct Shown {
    const char* key;
    ab::Tone tone;
    std::string tip;
  };
  const Shown shown = std::visit(
      [](const auto& st) -> Shown {
        using T = std::decay_t<decltype(st)>;
        if constexpr (std::is_same_v<T, ab::McpStarting>) return {"mcp_starting", ab::Tone::Gold, {}};
        if constexpr (std::is_same_v<T, ab::McpReady>) return {"mcp_ready", ab::Tone::Up, st.endpoint_url};
        if constexpr (std::is_same_v<T, ab::McpExisting>) return {"mcp_existing", ab::Tone::Gold, st.text};
        if constexpr (std::is_same_v<T, ab::McpDegraded>) return {"mcp_degraded", ab::Tone::Down, st.message};
        return {"mcp_stopped", ab::Tone::Down, {}};
      },
      s.mcp_status());
  const std::string mcp_text = t(shown.key);
  set_text(p.mcp.value, mcp_text);
  // The tooltip is plain text: a gateway message or URL is never rendered as rich text.
  const QString tip = Qt::convertFromPlainText(QString::fromStdString(shown.tip.empty() ? mcp_text : shown.tip));
  if (p.mcp.frame->toolTip() != tip) p.mcp.frame->setToolTip(tip);
  const QColor dot = tone_colour(shown.tone);
  const QString dot_style = QStringLiteral("background:%1;border-radius:3px;").arg(dot.name());
  if (p.mcp_dot->styleSheet() != dot_style) p.mcp_dot->setStyleSheet(dot_style);

  // Smart Money bell.
  p.bell->setVisible(flags[12]);
  p.bell->refresh();

  // Language and skin switches.
  p.lang->setVisible(flags[8]);
  const QString lang_label = quillmarch::locale() == "zh-CN" ? QStringLiteral("EN") : QStringLiteral("中");
  if (p.lang->text() != lang_label) p.lang->setText(lang_label);
  const QString lang_tip = chinese ? QStringLiteral("切换语言") : QStringLiteral("Switch language");
  if (p.lang->toolTip() != lang_tip) p.lang->setToolTip(lang_tip);
  p.skin->setVisible(flags[14]);
  if (p.skin->icon().isNull()) p.skin->setIcon(QIcon(ui_baseui::icon_pixmap("shirt", palette::muted(), 16)));
  const auto skin_tip = bar_qs(ab::icon_tooltip_label("shirt", chinese));
  if (p.skin->toolTip() != skin_tip) p.skin->setToolTip(skin_tip);

  // ---- both sides ----
  p.left->refresh();
  p.right->refresh(flags);

  // Every chip takes the width its texts need now; the strip then keeps what fits whole.
  for (Chip* c : {&p.latency, &p.ip, &p.clock, &p.rate, &p.mcp}) fit_chip(*c);
  p.strip->relayout();
}

bool apply_clock_offset(std::string_view text) {
  auto outcome = ab::check_clock_offset(text, bar_zh());
  if (!outcome.stored) {
    post_toast(ui_baseui::ToastKind::Warning, std::move(outcome.toast_title));
    return false;
  }
  config::set_clock_timezone(*outcome.stored);
  post_toast(ui_baseui::ToastKind::Success, std::move(outcome.toast_title));
  refresh_all_bars();
  return true;
}

void refresh_every_bar() { refresh_all_bars(); }

AddressBar* make_address_bar(BarDeps deps, QWidget* parent) {
  auto* bar = new AddressBar(std::move(deps), parent);
  auto* timer = new QTimer(bar);
  timer->setInterval(1000);
  auto services = bar->services();
  // The loop ends with the bar (the timer is its child). Update and alert notices reach every
  // window as toasts; each is taken once, by whichever window's loop comes first.
  QObject::connect(timer, &QTimer::timeout, bar, [bar, services] {
    for (const auto& toast : take_notice_toasts(*services)) ui_baseui::ToastManager::global().add(toast);
    bar->refresh();
  });
  timer->start();
  return bar;
}

}  // namespace quillmarch::top_bar_view
