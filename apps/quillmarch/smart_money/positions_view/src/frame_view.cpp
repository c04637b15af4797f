#include "frame_view.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>
#include <QVBoxLayout>

#include <quillmarch/i18n.hpp>
#include <quillmarch/palette.hpp>
#include <ui_baseui/icon.hpp>

namespace quillmarch::smart_money::positions {

namespace {

QColor colour_of(Tone tone) {
  switch (tone) {
    case Tone::Text: return palette::text();
    case Tone::Muted: return palette::muted();
    case Tone::Up: return palette::up();
    case Tone::Gold: return palette::gold();
    case Tone::Line: return palette::line();
    case Tone::PanelBg: return palette::panel_bg();
    case Tone::Down: return palette::down();
    case Tone::Overlay: return skin::current().dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
    case Tone::None: break;
  }
  return QColor(0, 0, 0, 0);
}

QString css(const Ink& ink) {
  QColor c = colour_of(ink.tone);
  if (ink.tone != Tone::None) c.setAlphaF(c.alphaF() * ink.alpha);
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}
QString css(Tone tone) { return css(Ink{tone}); }

QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Outside text (notes, addresses, errors) must never be read as markup.
QLabel* plain_label(QWidget* parent, const char* name) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setTextFormat(Qt::PlainText);
  return l;
}

// Restyling is the costly part of a repaint: only a changed sheet is set.
void set_style(QWidget* w, const QString& sheet) {
  if (w->styleSheet() != sheet) w->setStyleSheet(sheet);
}

// A row of labels inside a button: the labels pass clicks on to it.
QLabel* inner_label(QWidget* parent, QHBoxLayout* row) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  l->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(l);
  return l;
}

}  // namespace

// The text colour of a button whose text is an inner label: the hover colour while the pointer
// is over the button, when the button hovers at all.
class HoverText final : public QObject {
 public:
  HoverText(QWidget* button, QLabel* label) : QObject(button), label_(label) { button->installEventFilter(this); }
  void set(const QString& normal, const QString& hover, bool enabled) {
    normal_ = normal;
    hover_ = hover;
    enabled_ = enabled;
    apply();
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Enter || e->type() == QEvent::Leave) {
      hovered_ = e->type() == QEvent::Enter;
      apply();
    }
    return false;
  }

 private:
  void apply() {
    set_style(label_, QStringLiteral("color:%1;font-size:12px;").arg(hovered_ && enabled_ ? hover_ : normal_));
  }
  QLabel* label_;
  QString normal_, hover_;
  bool enabled_ = false;
  bool hovered_ = false;
};

PositionsFrame::PositionsFrame(QWidget* body, PositionsModel& model) : model_(model) {
  auto* col = new QVBoxLayout(body);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  header_ = new QWidget(body);
  header_->setObjectName("sm-positions-tabs");
  header_->setFixedHeight(static_cast<int>(kHeaderHeightPx));
  auto* row = new QHBoxLayout(header_);
  row->setContentsMargins(12, 0, 12, 0);
  row->setSpacing(8);

  auto* strip = new QScrollArea(header_);
  strip->setObjectName("sm-positions-tab-scroll");
  strip->setFrameShape(QFrame::NoFrame);
  strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  strip->setWidgetResizable(true);
  strip->setMinimumWidth(0);
  strip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* strip_body = new QWidget(strip);
  auto* strip_row = new QHBoxLayout(strip_body);
  strip_row->setContentsMargins(0, 0, 0, 0);
  strip_row->setSpacing(4);
  for (std::size_t i = 0; i < kTabCount; ++i) {
    auto* b = new QPushButton(strip_body);
    b->setFixedHeight(static_cast<int>(kControlHeightPx));
    b->setCursor(Qt::PointingHandCursor);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QObject::connect(b, &QPushButton::clicked, b,
                     [this, i] { model_.select_tab(static_cast<SmartMoneyTab>(static_cast<std::uint8_t>(i))); });
    strip_row->addWidget(b);
    tabs_[i] = b;
  }
  strip_row->addStretch(1);
  strip->setWidget(strip_body);
  row->addWidget(strip, 1);

  switch_ = new QPushButton(header_);
  switch_->setObjectName("sm-positions-account-switch");
  switch_->setFixedHeight(static_cast<int>(kControlHeightPx));
  switch_->setCursor(Qt::PointingHandCursor);
  auto* sw_row = new QHBoxLayout(switch_);
  sw_row->setContentsMargins(0, 0, 0, 0);
  sw_row->setSpacing(4);
  badge_ = inner_label(switch_, sw_row);
  badge_->setObjectName("sm-positions-account-switch-badge");
  badge_->setFixedSize(20, 20);
  badge_->setAlignment(Qt::AlignCenter);
  switch_text_ = inner_label(switch_, sw_row);
  switch_hover_ = new HoverText(switch_, switch_text_);
  QObject::connect(switch_, &QPushButton::clicked, switch_, [this] { model_.toggle_account_popover(); });
  row->addWidget(switch_);

  auto* toggles = new QWidget(header_);
  auto* toggle_row = new QHBoxLayout(toggles);
  toggle_row->setContentsMargins(0, 0, 0, 0);
  toggle_row->setSpacing(8);
  const char* toggle_ids[] = {"sm-fill-grouping-order-id", "sm-history-round-filter", "sm-hide-other-contracts"};
  for (std::size_t i = 0; i < toggles_.size(); ++i) {
    auto* b = new QPushButton(toggles);
    b->setObjectName(toggle_ids[i]);
    b->setFixedHeight(static_cast<int>(kControlHeightPx));
    auto* inner = new QHBoxLayout(b);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(4);
    auto* box = inner_label(b, inner);
    box->setObjectName(i == 1 ? "sm-history-round-filter-checkbox" : "");
    box->setFixedSize(14, 14);
    box->setAlignment(Qt::AlignCenter);
    boxes_[i] = box;
    labels_[i] = inner_label(b, inner);
    hovers_[i] = new HoverText(b, labels_[i]);
    toggles_[i] = b;
    toggle_row->addWidget(b);
  }
  // Each handler gets what the toggle showed when it was drawn.
  QObject::connect(toggles_[0], &QPushButton::clicked, toggles_[0],
                   [this] { model_.toggle_group_fills(model_.state().group_fills_by_order); });
  QObject::connect(toggles_[1], &QPushButton::clicked, toggles_[1], [this] {
    const auto& st = model_.state();
    model_.toggle_round_filter(st.coin_filter.has_value(), st.round_filter && st.round_focus.has_value());
  });
  QObject::connect(toggles_[2], &QPushButton::clicked, toggles_[2],
                   [this] { model_.toggle_hide_other_contracts(model_.state().coin_filter.has_value()); });
  row->addWidget(toggles);
  col->addWidget(header_);

  popover_ = new QFrame(body);
  popover_->setObjectName("sm-positions-account-popover");
  auto* pop = new QVBoxLayout(popover_);
  pop->setContentsMargins(12, 8, 12, 8);
  pop->setSpacing(8);
  auto* top = new QHBoxLayout();
  account_ = plain_label(popover_, "sm-positions-account-label");
  account_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  account_->setMinimumWidth(0);
  top->addWidget(account_, 1);
  close_ = new QPushButton(QStringLiteral("×"), popover_);
  close_->setObjectName("sm-positions-account-popover-close");
  close_->setFixedSize(20, 20);
  close_->setCursor(Qt::PointingHandCursor);
  QObject::connect(close_, &QPushButton::clicked, close_, [this] { model_.close_account_popover(); });
  top->addWidget(close_);
  pop->addLayout(top);
  input_ = new QLineEdit(popover_);
  input_->setObjectName("sm-address-input");
  input_->setPlaceholderText(q(kAddressInputPlaceholder));
  pop->addWidget(input_);
  error_ = plain_label(popover_, "sm-address-error");
  pop->addWidget(error_);
  col->addWidget(popover_);

  scroll_ = new QScrollArea(body);
  scroll_->setObjectName("sm-positions-scroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  placeholder_ = plain_label(scroll_, "sm-positions-placeholder");
  placeholder_->setMinimumHeight(static_cast<int>(kPlaceholderMinHeightPx));
  placeholder_->setAlignment(Qt::AlignCenter);
  placeholder_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  scroll_->setWidget(placeholder_);
  col->addWidget(scroll_, 1);

  QObject::connect(input_, &QLineEdit::textEdited, input_,
                   [this](const QString& text) { model_.set_address_input_text(text.toStdString()); });
  QObject::connect(input_, &QLineEdit::returnPressed, input_, [this] { model_.commit_address_input(); });
}

void PositionsFrame::show(const PositionsPanelState& st) {
  set_style(header_, QStringLiteral("#sm-positions-tabs{border-bottom:1px solid %1;}").arg(css(Tone::Line)));
  for (std::size_t i = 0; i < kTabCount; ++i) {
    const TabButtonLook look = tab_button(static_cast<SmartMoneyTab>(static_cast<std::uint8_t>(i)), st.tab);
    QPushButton* b = tabs_[i];
    b->setObjectName(QString::fromStdString(look.id));
    b->setText(QString::fromStdString(look.label));
    set_style(b, QStringLiteral("QPushButton{padding:0 8px;border:1px solid %1;border-radius:4px;background:%2;"
                                "color:%3;font-size:12px;}QPushButton:hover{background:%4;color:%5;}")
                     .arg(css(look.border), css(Ink{Tone::Overlay, look.wash}), css(look.text),
                          css(Ink{Tone::Overlay, look.hover_wash}), css(look.hover_text)));
  }

  const SwitchButtonLook sw = switch_button(st.account_popover_open);
  switch_text_->setText(q(sw.label));
  if (switch_->toolTip().isEmpty() || shown_open_ != st.account_popover_open) {
    switch_->setToolTip(Qt::convertFromPlainText(QString::fromStdString(t("sm_switch_address"))));
    badge_->setPixmap(ui_baseui::icon_pixmap(sw.icon, colour_of(sw.icon_tone), 12, switch_->devicePixelRatioF()));
    badge_->setProperty("icon", q(sw.icon));
    shown_open_ = st.account_popover_open;
  }
  set_style(switch_, QStringLiteral("QPushButton{border:none;background:transparent;}"));
  switch_hover_->set(css(sw.text), css(sw.hover_text), true);
  set_style(badge_, QStringLiteral("QLabel{border:1px solid %1;border-radius:10px;background:%2;}")
                        .arg(css(sw.badge_border), css(sw.badge_background)));
  switch_->setMinimumWidth(switch_->layout()->sizeHint().width());
  switch_->setVisible(st.account_switch_enabled);

  const std::vector<ToolbarToggle> shown = toolbar_toggles(st);
  for (std::size_t i = 0; i < toggles_.size(); ++i) {
    const auto kind = static_cast<ToggleKind>(static_cast<std::uint8_t>(i));
    const ToolbarToggle* t = nullptr;
    for (const auto& s : shown)
      if (s.kind == kind) t = &s;
    toggles_[i]->setVisible(t != nullptr);
    if (!t) continue;
    QPushButton* b = toggles_[i];
    labels_[i]->setText(q(t->label));
    hovers_[i]->set(css(t->text), css(Tone::Text), t->hover);
    b->setMinimumWidth(b->layout()->sizeHint().width());
    b->setProperty("checked_look", t->checked);
    b->setCursor(t->hover ? Qt::PointingHandCursor : Qt::ArrowCursor);
    const QString tip = t->tooltip.empty() ? QString() : Qt::convertFromPlainText(q(t->tooltip));
    b->setToolTip(tip);
    boxes_[i]->setToolTip(tip);
    set_style(b, QStringLiteral("QPushButton{border:none;background:transparent;}"));
    boxes_[i]->setText(q(t->mark));
    set_style(boxes_[i], QStringLiteral("QLabel{border:1px solid %1;border-radius:3px;background:%2;color:%3;}")
                             .arg(css(t->box_border), css(t->box_background), css(Tone::Up)));
  }

  popover_->setVisible(st.account_switch_enabled && st.account_popover_open);
  set_style(popover_, QStringLiteral("#sm-positions-account-popover{border-bottom:1px solid %1;background:%2;}")
                          .arg(css(Tone::Line), css(Ink{Tone::Overlay, 0.04F})));
  account_->setText(QString::fromStdString(account_label(st.note, st.address)));
  if (st.address_error) {
    error_->setText(QString::fromStdString(*st.address_error));
    set_style(error_, QStringLiteral("color:%1;font-size:12px;").arg(css(Tone::Down)));
    error_->show();
  } else {
    error_->clear();
    error_->hide();
  }
  placeholder_->setText(QString::fromStdString(st.status));
  set_style(placeholder_, QStringLiteral("color:%1;font-size:14px;").arg(css(Tone::Muted)));
}

}  // namespace quillmarch::smart_money::positions
