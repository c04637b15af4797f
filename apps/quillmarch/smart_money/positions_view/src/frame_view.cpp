/*
 * Builds the panel's widgets once in the constructor and redraws them from a PositionsPanelState
 * on each show. Clicks and edits go to the model, and their effect on the look arrives with the
 * next show. For the tab body, show turns the model's snapshot and the state into inputs, takes
 * the matching TabBody from the cache and hands it to BodyView, which holds the frame to reach a
 * tab's list. Lists are made on demand and exchange scroll offsets with the model in both
 * directions.
 */
#include "frame_view.hpp"

#include "body_view.hpp"
#include "cells_view.hpp"
#include "date_picker_view.hpp"
#include "tones.hpp"
#include "virtual_list.hpp"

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
#include <quillmarch/smart_money/positions/cells.hpp>
#include <quillmarch/smart_money/positions/history_texts.hpp>
#include <ui_baseui/icon.hpp>

namespace quillmarch::smart_money::positions {

namespace {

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
  // The button becomes the parent and so owns this object; the frame's pointers to it are not
  // owning. Both uses pass a label that sits inside the same button.
  HoverText(QWidget* button, QLabel* label) : QObject(button), label_(label) { button->installEventFilter(this); }
  // With enabled false the normal colour stays even under the pointer. Hovering is still tracked,
  // so enabling it while the pointer is over the button shows the hover colour at once.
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
    // The button must still get its enter and leave events, so nothing is swallowed.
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

// The widgets are Qt children below body and are deleted with it; the frame's raw pointers only
// refer to them. body must not have a layout yet, since Qt does not install a second one.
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
  // With a minimum width of 0 and the row's only stretch, the strip absorbs a lack of space: the
  // tabs scroll while the controls to their right keep their width.
  strip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* strip_body = new QWidget(strip);
  auto* strip_row = new QHBoxLayout(strip_body);
  strip_row->setContentsMargins(0, 0, 0, 0);
  strip_row->setSpacing(4);
  // The index doubles as the SmartMoneyTab value here, in show and in list, so tabs_, lists_ and
  // the model's scroll handles must follow the enum's order.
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

  // The inline form of the account control: label, the address input in its box, the error.
  selector_ = new QWidget(header_);
  selector_->setObjectName("sm-positions-account-selector");
  selector_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* sel_row = new QHBoxLayout(selector_);
  sel_row->setContentsMargins(0, 0, 0, 0);
  sel_row->setSpacing(4);
  selector_account_ = selectable_text::selectable_line_with_key("account-label", "", selector_);
  selector_account_->setMaximumWidth(132);
  selector_account_->setFont(cell_font(CellFont::Plex, 12));
  sel_row->addWidget(selector_account_);
  selector_input_box_ = new QWidget(selector_);
  selector_input_box_->setFixedWidth(218);
  auto* box_row = new QHBoxLayout(selector_input_box_);
  box_row->setContentsMargins(0, 0, 0, 0);
  sel_row->addWidget(selector_input_box_);
  selector_error_ = plain_label(selector_, "sm-address-error-inline");
  selector_error_->setMaximumWidth(120);
  sel_row->addWidget(selector_error_);
  // Hidden until show knows whether the account switch is enabled.
  selector_->hide();
  row->addWidget(selector_);

  auto* toggles = new QWidget(header_);
  auto* toggle_row = new QHBoxLayout(toggles);
  toggle_row->setContentsMargins(0, 0, 0, 0);
  toggle_row->setSpacing(8);
  // The order is that of ToggleKind, because show casts the array index to that enum.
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
  // The second argument is true only if the filter is on and a round is in focus: with
  // round_filter set but no round_focus it is false.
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
  account_ = selectable_text::selectable_line_with_key("account-label", "", popover_);
  account_->setFont(cell_font(CellFont::Plex, 12));
  account_->setMinimumWidth(0);
  top->addWidget(account_, 1);
  close_ = new QPushButton(QStringLiteral("×"), popover_);
  close_->setObjectName("sm-positions-account-popover-close");
  close_->setFixedSize(20, 20);
  close_->setCursor(Qt::PointingHandCursor);
  QObject::connect(close_, &QPushButton::clicked, close_, [this] { model_.close_account_popover(); });
  top->addWidget(close_);
  pop->addLayout(top);
  // Both forms of the account control share this one input. It starts in the popover, and show
  // moves it to the form in use.
  input_ = new QLineEdit(popover_);
  input_->setObjectName("sm-address-input");
  input_->setPlaceholderText(q(kAddressInputPlaceholder));
  pop->addWidget(input_);
  // Kept so that show can put the input back between the top row and the error label.
  popover_col_ = pop;
  error_ = plain_label(popover_, "sm-address-error");
  pop->addWidget(error_);
  col->addWidget(popover_);

  scroll_ = new QScrollArea(body);
  scroll_->setObjectName("sm-positions-scroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  body_ = new QWidget(scroll_);
  auto* body_col = new QVBoxLayout(body_);
  body_col->setContentsMargins(12, 12, 12, 12);
  body_col->setSpacing(8);
  history_ = new HistoryToolbarView(model_, body_);
  history_->hide();
  body_col->addWidget(history_);
  placeholder_ = plain_label(body_, "sm-positions-placeholder");
  placeholder_->setMinimumHeight(static_cast<int>(kPlaceholderMinHeightPx));
  placeholder_->setAlignment(Qt::AlignCenter);
  placeholder_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  body_col->addWidget(placeholder_, 1);
  body_col->addStretch(0);  // keeps a body without a growing part at the top
  // Comes after the column and the placeholder it is given. The frame passes itself while still
  // under construction, but body_ is set by now, which list() needs as the parent of a new list.
  view_ = std::make_unique<BodyView>(body_, body_col, placeholder_, *this, model_);
  scroll_->setWidget(body_);
  col->addWidget(scroll_, 1);

  // textEdited fires for the user's edits only, not for setText, so text set by code would not be
  // sent back to the model.
  QObject::connect(input_, &QLineEdit::textEdited, input_,
                   [this](const QString& text) { model_.set_address_input_text(text.toStdString()); });
  // No text is passed along, because each edit has already reached the model through textEdited.
  QObject::connect(input_, &QLineEdit::returnPressed, input_, [this] { model_.commit_address_input(); });
}

// Applies the whole state on each call, so callers need not say what changed. The costly steps
// guard themselves: set_style skips an equal sheet, the badge is redrawn only when the popover
// opens or closes, and bodies go through the cache.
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
  // An empty tooltip marks the first call. shown_open_ starts as false, so without this test a
  // panel that starts with the popover closed would get neither tooltip nor badge icon.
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
  // A QPushButton's own size hint goes by its text and icon, not by a layout inside it, so the
  // width is taken from the layout. This follows setText so that the new label is measured.
  switch_->setMinimumWidth(switch_->layout()->sizeHint().width());
  switch_->setVisible(st.account_switch_enabled);

  // Holds only the toggles to show for this state; a kind missing from it has its button hidden
  // below. The pointer found in the search refers into this vector, which lives to the end of the
  // function.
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
    // convertFromPlainText escapes markup, so a "<" in the tip shows as typed. It wraps even empty
    // text in a paragraph, so an empty tip is passed on as an empty string to get no tooltip at
    // all.
    const QString tip = t->tooltip.empty() ? QString() : Qt::convertFromPlainText(q(t->tooltip));
    b->setToolTip(tip);
    boxes_[i]->setToolTip(tip);
    set_style(b, QStringLiteral("QPushButton{border:none;background:transparent;}"));
    boxes_[i]->setText(q(t->mark));
    set_style(boxes_[i], QStringLiteral("QLabel{border:1px solid %1;border-radius:3px;background:%2;color:%3;}")
                             .arg(css(t->box_border), css(t->box_background), css(Tone::Up)));
  }

  // The address input lives in the popover, or in the inline selector without the switch.
  QWidget* input_home = st.account_switch_enabled ? popover_ : selector_input_box_;
  // Moved only when the home differs, because changing a widget's parent takes away its focus and
  // would interrupt typing on every repaint.
  if (input_->parentWidget() != input_home) {
    if (st.account_switch_enabled) {
      // Index 1 is right after the top row. While the input is away the error label stands there,
      // and inserting moves it back to index 2.
      popover_col_->insertWidget(1, input_);
    } else {
      selector_input_box_->layout()->addWidget(input_);
    }
    // Qt hides a widget when its parent changes, so it has to be shown again.
    input_->show();
  }
  selector_->setVisible(!st.account_switch_enabled);
  // Without the switch the popover stays hidden even if the state still says it is open, because
  // the inline selector takes its place.
  popover_->setVisible(st.account_switch_enabled && st.account_popover_open);
  set_style(popover_, QStringLiteral("#sm-positions-account-popover{border-bottom:1px solid %1;background:%2;}")
                          .arg(css(Tone::Line), css(Ink{Tone::Overlay, 0.04F})));
  const QString label = QString::fromStdString(account_label(st.note, st.address));
  // Both forms get the label, so whichever is shown next is already right. The text is set only
  // when it differs, while the palette is set each time so that it follows a changed skin.
  for (auto* w : {account_, selector_account_}) {
    if (w->text() != label) w->set_text(label);
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, colour_of(Ink{Tone::Muted}));
    w->setPalette(pal);
  }
  for (QLabel* e : {error_, selector_error_}) {
    if (st.address_error) {
      e->setText(QString::fromStdString(*st.address_error));
      set_style(e, QStringLiteral("color:%1;font-size:12px;").arg(css(Tone::Down)));
    } else {
      e->clear();
    }
  }
  error_->setVisible(st.address_error.has_value());
  selector_error_->setVisible(st.address_error.has_value());

  // Once there is a snapshot the selected tab's body replaces the placeholder; the history
  // tabs' toolbar stands above it.
  const auto snapshot = model_.snapshot();
  // Stays null without a snapshot, and view_->show is called with that null as well.
  std::shared_ptr<const TabBody> body;
  // Needs a snapshot too, so the toolbar does not stand above the placeholder, and show_toolbar
  // reads body only where one was fetched.
  const bool history = snapshot && is_history_tab(st.tab);
  if (snapshot) {
    // The cache is given nothing but this record, so whatever a body depends on has to be in it,
    // the clock and the locale included.
    const BodyInputs in = body_inputs(snapshot, st, model_.wall_ms(), quillmarch::locale());
    body = cache_.body(in);
    if (history) {
      // Every history body states the toolbar's summary.
      history_->show_toolbar(positions::history_toolbar(st.time_range, st.date_calendar, st.calendar_open,
                                                        st.calendar_month, model_.today(),
                                                        body->history_summary.value_or(std::string())));
    }
  } else {
    // Bodies made from an earlier snapshot are dropped once there is none.
    cache_.clear();
  }
  // Hiding the toolbar alone would not run show_control, which is what updates the picker and its
  // popup, so an empty record is sent outside the history tabs.
  if (!history) history_->show_toolbar(HistoryToolbar{});
  history_->setVisible(history);
  // body is moved from here and must not be used below. The lists get their offsets afterwards, so
  // a list first made during this call is covered too.
  view_->show(std::move(body));
  for (std::size_t i = 0; i < lists_.size(); ++i)
    if (lists_[i]) lists_[i]->set_offset(st.scroll_handles[i].offset_px);
  // Set after view_->show, which also holds the placeholder, so the snapshot alone decides whether
  // it is visible in the end.
  placeholder_->setVisible(!snapshot);
  if (!snapshot) {
    placeholder_->setText(QString::fromStdString(st.status));
    set_style(placeholder_, QStringLiteral("color:%1;font-size:14px;").arg(css(Tone::Muted)));
  }
}

// Defined here and not in the header, which only declares BodyView: deleting through the
// unique_ptr needs the complete type.
PositionsFrame::~PositionsFrame() = default;

VirtualList* PositionsFrame::list(SmartMoneyTab tab) {
  const auto i = static_cast<std::size_t>(tab);
  // A tab value beyond the array gives null, so the result has to be checked for such values.
  if (i >= lists_.size()) return nullptr;
  if (!lists_[i]) {
    auto* l = new VirtualList(virtual_list_suffix(tab), body_);
    // The model's offset is set before the scroll callback is attached, so restoring it is not
    // reported back as a scroll.
    l->set_offset(model_.state().scroll_handles[i].offset_px);
    l->on_scrolled([this, tab](double offset) { model_.set_list_offset(tab, offset); });
    if (tab == SmartMoneyTab::Fills) l->enable_track_hold(model_.hold_timer());
    l->hide();  // until a body places it
    // The list belongs to body_, its Qt parent. The stored pointer makes later calls return the
    // same list, and show keeps its offset up to date.
    lists_[i] = l;
  }
  return lists_[i];
}

}  // namespace quillmarch::smart_money::positions
