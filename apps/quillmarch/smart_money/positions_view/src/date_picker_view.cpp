/*
 * Builds the history toolbar and its date range picker from look records and turns clicks into
 * calls on the shared PositionsModel. A click changes no display here: the new state comes back
 * through show_toolbar, which passes the picker's record to show_control, and that opens, restyles
 * or hides the popup. The popup's widgets come from build_popup, run by the queued prepare or by
 * the first opening, and restyle_popup fills them from control_. So control_ has to be stored
 * before the popup is built or restyled.
 */
#include "date_picker_view.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "cells_view.hpp"
#include "month_grid_view.hpp"
#include "tones.hpp"

#include <quillmarch/i18n.hpp>
#include <quillmarch/popover.hpp>
#include <ui_baseui/icon.hpp>

namespace quillmarch::smart_money::positions {

namespace {

// A strip as wide as its content while there is room; narrower, it scrolls.
class ContentScroll final : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  // The height is the widget's current one, which the toolbar fixes with setFixedHeight, so only
  // the width follows the content. With no widget set there is nothing to measure and the stock
  // hint is used.
  QSize sizeHint() const override {
    return widget() ? QSize(widget()->sizeHint().width(), height()) : QScrollArea::sizeHint();
  }
  // A width of 0 lets the layout squeeze the strip below its content's width, which is when it
  // starts to scroll.
  QSize minimumSizeHint() const override { return {0, height()}; }
};

// The popup's box: a 1 px `line` border, 8 px corners, the panel background; the popover casts
// its shadow. Painted: a style sheet here would restyle every child on each opening.
class CalendarBox final : public QWidget {
 public:
  CalendarBox() { setObjectName("sm-date-calendar"); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour_of(Ink{Tone::Line}), 1));
    p.setBrush(colour_of(Ink{Tone::PanelBg}));
    // The 1 px pen is centred on the path, so the half-pixel inset makes it cover whole pixels: in
    // a box 100 px wide the sides run at 0.5 and 99.5 and fill columns 0 and 99. Without it half
    // the line would fall outside the widget and be cut off.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  }
};

// Fields not copied here keep ButtonLook's defaults, so equal records give equal looks.
// show_toolbar relies on that to skip unchanged buttons.
ButtonLook preset_look(const TimeRangePresetButton& b) {
  ButtonLook l;
  l.text = std::string(b.label);
  l.border = b.border;
  l.background = b.background;
  l.text_ink = b.text;
  l.hover_border = b.hover_border;
  l.hover_background = b.hover_background;
  l.radius = b.radius_px;
  return l;
}

ButtonLook plain_look(std::string text, Ink ink = {Tone::Muted}) {
  ButtonLook l;
  l.text = std::move(text);
  l.text_ink = ink;
  l.hover_background = {Tone::Overlay, 0.08F};
  return l;
}

// The colour goes into the palette, where restyle_popup can compare it and replace it without a
// style sheet. The weight is a QFont::Weight number, such as 400 for normal and 600 for the month
// titles.
QLabel* plain_text(const std::string& text, Tone tone, QWidget* parent, int weight = 400) {
  auto* l = new QLabel(q(text), parent);
  l->setTextFormat(Qt::PlainText);
  QFont f = cell_font(CellFont::Default, kExtraSmallPx);
  f.setWeight(static_cast<QFont::Weight>(weight));
  l->setFont(f);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, colour_of(Ink{tone}));
  l->setPalette(pal);
  return l;
}

}  // namespace

DateRangePicker::DateRangePicker(PositionsModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName("sm-date-range-picker");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  input_ = new CellButton("sm-date-range-picker-input", this);
  input_->setFixedHeight(22);
  input_->setMinimumWidth(0);
  input_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  input_->on_click([this] { model_.toggle_date_calendar(); });
  row->addWidget(input_, 1);
  // The clear button and the icon sit over the input's right end.
  clear_ = new CellButton("sm-date-range-picker-clean", input_);
  clear_->set_look([] {
    ButtonLook l = plain_look("×");
    l.radius = 3;
    return l;
  }());
  clear_->set_tip(t("sm_cal_clear"));
  clear_->on_click([this] { model_.clear_calendar_range(); });
  icon_ = new QLabel(input_);
  icon_->setObjectName("sm-date-range-picker-icon");
  // Clicks on the icon fall through to input_, so they toggle the calendar like clicks on the rest
  // of the input.
  icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
  icon_->setFixedSize(13, 13);

  popup_ =
      new popover::Popover(this, "sm-date-range-picker-popup", [this](popover::Popover*) { return build_popup(); });
  popup_->keep_inside_window(static_cast<int>(kPickerPopupMarginPx));
  // build_popup stores raw pointers to the content's widgets in presets_, titles_ and grids_, and
  // later restyles use them, so the content has to outlive a close.
  popup_->keep_content();
  popup_->cast_large_shadow(8);
  // The callback only tells the model; show_control hides the popup when the changed state comes
  // back.
  popup_->close_on_release_outside([this] { model_.close_calendar_on_outside_release(); });
  // Installed last, because eventFilter uses input_, clear_, icon_ and popup_.
  popup_->installEventFilter(this);
  input_->installEventFilter(this);
}

DateRangePicker::~DateRangePicker() = default;

// Places the two overlays, which are in no layout, whenever the input is resized, and reports a
// hide of the popup that show_control did not order. The hiding_ flag tells the two kinds of hide
// apart.
bool DateRangePicker::eventFilter(QObject* watched, QEvent* e) {
  if (watched == input_ && e->type() == QEvent::Resize) {
    // Offsets count from the right end: in a 200 px input the clear button spans x 181 to 197 and
    // the icon 182 to 195. Both lie within the 22 px that show_control asks for as right_pad.
    const int right = input_->width();
    clear_->setGeometry(right - 19, 3, 16, 16);
    icon_->setGeometry(right - 18, 4, 13, 13);
  }
  // The popup can also go away on its own (Escape): the state follows it.
  if (watched == popup_ && e->type() == QEvent::Hide && !hiding_ && model_.state().calendar_open)
    model_.close_calendar_on_outside_release();
  // The events are only observed, so the watched widget still handles them.
  return false;
}

void DateRangePicker::show_control(const DateRangePickerControl& c) {
  ButtonLook in;
  in.text = c.input_text;
  in.text_ink = c.input_text_ink;
  in.border = c.input_border;
  in.background = {Tone::PanelBg};
  in.centred = false;
  in.right_pad = 22;
  input_->set_look(in);
  clear_->setVisible(c.show_clear);
  // The button and the icon share one corner, so just one of them is shown. The pixmap is made the
  // first time the icon is needed.
  if (!c.show_clear && icon_->pixmap().isNull())
    icon_->setPixmap(ui_baseui::icon_pixmap("calendar", colour_of(Ink{Tone::Muted}), 13, devicePixelRatioF()));
  icon_->setVisible(!c.show_clear);

  // The popup's content depends on the month shown, the range (the input's text) and today.
  const auto same = [](const DateRangePickerControl& a, const DateRangePickerControl& b) {
    // The presets end today, so a new end date in the first one reveals that the day has changed.
    // For the months only their presence is compared, since their content follows from the other
    // values.
    return a.shown_month == b.shown_month && a.input_text == b.input_text && a.titles == b.titles &&
           a.presets[0].end == b.presets[0].end && a.months.has_value() == b.months.has_value();
  };
  // This must come before control_ is overwritten, or the record would be compared with itself and
  // no change would be seen.
  const bool changed = !control_ || !same(*control_, c);
  control_ = c;
  // A change that arrives while the popup is closed restyles nothing yet; the next opening
  // restyles existing content whether or not it changed.
  if (!c.open) {
    if (popup_->isVisible()) {
      // hide() delivers the Hide event before it returns, so the flag is up just while eventFilter
      // sees it. Otherwise the model could be told of an outside release that never happened.
      hiding_ = true;
      popup_->hide();
      hiding_ = false;
    }
    return;
  }
  // The content is made by the first opening; later ones and changes restyle it.
  if (popup_->content() && (changed || !popup_->isVisible())) restyle_popup();
  // Existing content is restyled before this call, so old dates are not shown first. If there is
  // none yet, opening builds it, and build_popup ends with its own restyle.
  if (!popup_->isVisible()) popup_->open();
}

void DateRangePicker::prepare_popup() {
  if (popup_->content() || prepare_queued_) return;
  prepare_queued_ = true;
  // A zero timer runs after control returns to the event loop, so the current update is not held
  // up. With the picker as context the call is dropped if the picker is destroyed first.
  // prepare_queued_ is not reset, so this is queued at most once.
  QTimer::singleShot(0, this, [this] { popup_->prepare(); });
}

void DateRangePicker::restyle_popup() {
  // build_popup fills grids_ after presets_ and titles_, so a set grids_[0] means the other two
  // arrays are usable as well.
  if (!control_ || !control_->months || !grids_[0]) return;
  const DateRangePickerControl& c = *control_;
  for (std::size_t i = 0; i < presets_.size(); ++i)
    presets_[i]->set_look(plain_look(std::string(c.presets[i].label), {Tone::Text}));
  for (std::size_t i = 0; i < titles_.size(); ++i) {
    if (titles_[i]->text() != q(c.titles[i])) titles_[i]->setText(q(c.titles[i]));
    // The skin may have changed since the content was made.
    QPalette pal = titles_[i]->palette();
    if (pal.color(QPalette::WindowText) != colour_of(Ink{Tone::Text})) {
      pal.setColor(QPalette::WindowText, colour_of(Ink{Tone::Text}));
      titles_[i]->setPalette(pal);
    }
  }
  for (std::size_t i = 0; i < grids_.size(); ++i) grids_[i]->set_month((*c.months)[i]);
}

// The box is returned without a parent and owns all the widgets made here; the member arrays only
// point into it.
QWidget* DateRangePicker::build_popup() {
  auto* box = new CalendarBox();
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(8, 8, 8, 8);
  row->setSpacing(8);

  auto* presets = new QWidget(box);
  presets->setFixedWidth(78);
  auto* pcol = new QVBoxLayout(presets);
  pcol->setContentsMargins(0, 0, 0, 0);
  pcol->setSpacing(4);
  for (std::uint32_t i = 0; i < presets_.size(); ++i) {
    auto* b = new CellButton(q(element_name("sm-date-calendar-preset", i)), presets);
    b->setFixedHeight(24);
    // The presets end today: their dates are read when clicked.
    b->on_click([this, i] {
      if (control_) model_.select_calendar_preset(control_->presets[i].start, control_->presets[i].end);
    });
    pcol->addWidget(b);
    presets_[i] = b;
  }
  auto* clear = new CellButton("sm-date-calendar-clear", presets);
  clear->set_look(plain_look("清除"));
  clear->setFixedHeight(24);
  clear->on_click([this] { model_.clear_calendar_range(); });
  pcol->addWidget(clear);
  pcol->addStretch(1);
  row->addWidget(presets, 0, Qt::AlignTop);

  auto* right = new QWidget(box);
  auto* rcol = new QVBoxLayout(right);
  rcol->setContentsMargins(0, 0, 0, 0);
  rcol->setSpacing(6);
  auto* header = new QWidget(right);
  header->setFixedHeight(28);
  auto* hrow = new QHBoxLayout(header);
  hrow->setContentsMargins(0, 0, 0, 0);
  hrow->setSpacing(4);
  // The step is signed, -1 for the previous month and 1 for the next. The click handler copies it,
  // because the parameter is gone by the time of a click.
  const auto nav = [this, header](const char* id, std::string_view icon, const char* tip, std::int64_t months) {
    auto* b = new CellButton(id, header);
    ButtonLook l = plain_look({});
    l.icon = icon;
    b->set_look(l);
    b->setFixedSize(26, 26);
    b->set_tip(t(tip));
    b->on_click([this, months] { model_.move_date_calendar(months); });
    return b;
  };
  hrow->addWidget(nav("sm-date-calendar-prev", "chevron-left", "sm_cal_prev_month", -1));
  // The loop variable refers to the array's slot, so the assignment stores the label in titles_.
  // Its text stays empty until the restyle at the end.
  for (QLabel*& title : titles_) {
    title = plain_text({}, Tone::Text, header, 600);
    title->setAlignment(Qt::AlignCenter);
    title->setFixedWidth(static_cast<int>(kCalendarColumnPx));
    hrow->addWidget(title);
  }
  auto* today = new CellButton("sm-date-calendar-today", header);
  ButtonLook tl = plain_look(t("sm_cal_today"), {Tone::Text});
  tl.border = {Tone::Line};
  today->set_look(tl);
  today->setFixedHeight(24);
  today->set_tip(t("sm_cal_today_tip"));
  today->on_click([this] { model_.jump_date_calendar_to_today(); });
  hrow->addWidget(today);
  hrow->addWidget(nav("sm-date-calendar-next", "chevron-right", "sm_cal_next_month", 1));
  rcol->addWidget(header);

  auto* grids = new QWidget(right);
  auto* grow = new QHBoxLayout(grids);
  // The left margin equals the 26 px previous button plus the header's 4 px spacing, so the first
  // grid starts under the first title.
  grow->setContentsMargins(30, 0, 0, 0);
  grow->setSpacing(12);
  for (std::uint32_t i = 0; i < grids_.size(); ++i) {
    grids_[i] = new MonthGridView(i, grids);
    grids_[i]->on_day_click([this](DayNumber day) { model_.select_calendar_day(day); });
    grow->addWidget(grids_[i]);
  }
  rcol->addWidget(grids);
  row->addWidget(right);
  // The titles, preset buttons and grids have no content up to here; this fills them before the
  // box is handed over.
  restyle_popup();
  return box;
}

HistoryToolbarView::HistoryToolbarView(PositionsModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName("sm-history-toolbar");
  setFixedHeight(static_cast<int>(kToolbarHeightPx));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);

  auto* strip = new ContentScroll(this);
  strip_ = strip;
  strip->setObjectName("sm-time-range-controls");
  strip->setFrameShape(QFrame::NoFrame);
  strip->setFixedHeight(static_cast<int>(kTimeRangeControlsHeightPx));
  strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  strip->setWidgetResizable(true);
  strip->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* strip_body = new QWidget(strip);
  auto* srow = new QHBoxLayout(strip_body);
  srow->setContentsMargins(0, 0, 0, 0);
  srow->setSpacing(4);
  for (std::uint8_t i = 0; i < presets_.size(); ++i) {
    auto* b = new CellButton(q(element_name("sm-time-range", i)), strip_body);
    b->setFixedHeight(22);
    // The index is cast to the enum, so the buttons, the toolbar record's presets and
    // PositionsTimeRange must share one order.
    b->on_click([this, i] { model_.set_time_range(static_cast<PositionsTimeRange>(i)); });
    srow->addWidget(b);
    presets_[i] = b;
  }
  picker_box_ = new QWidget(strip_body);
  picker_box_->setObjectName("sm-date-range-box");
  picker_box_->setFixedWidth(static_cast<int>(kPickerBoxWidthPx));
  auto* brow = new QHBoxLayout(picker_box_);
  brow->setContentsMargins(0, 0, 0, 0);
  brow->setSpacing(4);
  auto* icon = new QLabel(picker_box_);
  icon->setFixedSize(static_cast<int>(kPickerBoxIconPx), static_cast<int>(kPickerBoxIconPx));
  icon->setPixmap(ui_baseui::icon_pixmap("calendar", colour_of(Ink{Tone::Up}), 14, devicePixelRatioF()));
  brow->addWidget(icon);
  picker_ = new DateRangePicker(model_, picker_box_);
  brow->addWidget(picker_, 1);
  srow->addWidget(picker_box_);
  strip->setWidget(strip_body);
  row->addWidget(strip);

  summary_ = new NoteView(this, true);
  // The summary takes what the controls leave and is clipped there.
  summary_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(summary_, 1, Qt::AlignVCenter);
}

void HistoryToolbarView::show_toolbar(const HistoryToolbar& t) {
  for (std::size_t i = 0; i < presets_.size(); ++i) {
    // Measured once and again only when the look changed (a measure shapes the label).
    const ButtonLook look = preset_look(t.presets[i]);
    // Equal minimum and maximum widths mean that a fixed width was already set. A new button has 0
    // and Qt's large default maximum, so it is measured even if its look happens to match.
    if (look == presets_[i]->look() && presets_[i]->minimumWidth() == presets_[i]->maximumWidth()) continue;
    presets_[i]->set_look(look);
    presets_[i]->setFixedWidth(presets_[i]->sizeHint().width());
  }
  // isHidden() reads the widget's own flag, while isVisible() would also be false under a hidden
  // toolbar. The two sides are equal just when the flag is wrong: hidden with a picker, or shown
  // without one.
  if (picker_box_->isHidden() == t.picker.has_value()) picker_box_->setVisible(t.picker.has_value());
  // The strip's size hint is its body's width, so the body is resized first and the outer layout
  // is then told to ask again. Otherwise the strip could keep its old width when the picker box
  // comes or goes.
  strip_->widget()->adjustSize();
  strip_->updateGeometry();
  if (t.picker) {
    picker_->show_control(*t.picker);
    // Comes after show_control, so control_ is set when the queued build reads it.
    picker_->prepare_popup();
  } else {
    // An empty record replaces the last one, so control_ does not keep a range that is no longer
    // shown.
    picker_->show_control(DateRangePickerControl{});
  }
  summary_->set(t.summary);
}

}  // namespace quillmarch::smart_money::positions
