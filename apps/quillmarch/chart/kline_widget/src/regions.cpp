/*
 * Creates the widgets around and over the chart canvas and wires their clicks; live texts, colours
 * and visibility are left to the sync methods. build_regions is the entry: it stacks the readout,
 * legend, toolbar and replay bar above a row with the draw rail and the canvas. Handlers act on
 * the model, the config or the alerts and then call changed(), without restyling widgets
 * themselves. The canvas must exist beforehand and m() must be usable, since the toolbar takes its
 * buttons from the model. Qt parents own the widgets, so the pointers kept here do not.
 */
#include "flow_layout.hpp"
#include "kline_widget_internal.hpp"
#include "line_layout.hpp"

#include <ui_baseui/wrap_layout.hpp>

namespace quillmarch::kline_widget {

// The order of adding is also the order of survival: LineLayout drops items from the right as the
// panel narrows, so the name stays longest and the countdown goes first. The stats box is a single
// item and goes as a whole.
void KlineChartPanel::Impl::build_readout() {
  readout = new QWidget(self->body());
  readout->setObjectName(QStringLiteral("kline-readout"));
  readout->setFixedHeight(30);
  auto* row = new LineLayout(readout, 12, 12);
  name = plain_label(readout, "kline-readout-name");
  QFont nf = name->font();
  nf.setPixelSize(14);
  name->setFont(nf);
  row->addWidget(name);
  // Label and value share a box so that the line layout treats them as one item and never shows
  // one without the other. The target is a plain QLayout, so the same helper fills the main line
  // and the row inside the stats box.
  const auto labelled = [&](LabelledWidgets& w, QWidget* parent, QLayout* into, const char* id) {
    auto* box = new QWidget(parent);
    box->setObjectName(QString::fromLatin1(id));
    auto* h = new QHBoxLayout(box);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    w.label = plain_label(box);
    w.value = plain_label(box);
    w.label->setFont(small_font(w.label->font()));
    QFont vf = small_font(w.value->font());
    // The second family is the fallback where the first is not installed.
    vf.setFamilies({QStringLiteral("Binance PLEX"), QStringLiteral("monospace")});
    w.value->setFont(vf);
    h->addWidget(w.label);
    h->addWidget(w.value);
    into->addWidget(box);
  };
  static const char* kOhlcIds[] = {"kline-readout-o", "kline-readout-h", "kline-readout-l", "kline-readout-c"};
  for (int i = 0; i < 4; ++i) labelled(ohlc[i], readout, row, kOhlcIds[i]);
  labelled(mark, readout, row, "kline-readout-mark");
  funding = new PressLabel(readout);
  funding->setObjectName(QStringLiteral("kline-funding-mode"));
  funding->setFont(small_font(funding->font()));
  funding->setCursor(Qt::PointingHandCursor);
  funding->on_press = [this](QMouseEvent*) {
    // The mode is kept in the config rather than in this panel's model; sync_readout reads it back
    // from there.
    config::toggle_funding_rate_display();
    // Every panel that shows funding switches together.
    for (QWidget* w : QApplication::topLevelWidgets()) w->update();
    changed();
  };
  row->addWidget(funding);
  stats = new QWidget(readout);
  stats->setObjectName(QStringLiteral("kline-stats"));
  auto* sh = new QHBoxLayout(stats);
  sh->setContentsMargins(0, 0, 0, 0);
  sh->setSpacing(12);
  static const char* kStatIds[] = {"kline-stat-body", "kline-stat-range", "kline-stat-wicks", "kline-stat-volume"};
  for (int i = 0; i < 4; ++i) labelled(stat[i], stats, sh, kStatIds[i]);
  row->addWidget(stats);
  countdown = new QWidget(readout);
  countdown->setObjectName(QStringLiteral("kline-countdown"));
  auto* ch = new QHBoxLayout(countdown);
  ch->setContentsMargins(0, 0, 0, 0);
  ch->setSpacing(4);
  auto* clock = plain_label(countdown);
  clock->setText(QStringLiteral("⏱"));
  clock->setFont(small_font(clock->font()));
  set_style(clock, QStringLiteral("color:%1;").arg(rgba(palette::muted())));
  countdown_text = plain_label(countdown, "kline-countdown-text");
  countdown_text->setFont(small_font(countdown_text->font()));
  ch->addWidget(clock);
  ch->addWidget(countdown_text);
  row->addWidget(countdown);
}

// All four labels are made up front, and sync_legend shows as many as there are entries.
void KlineChartPanel::Impl::build_legend() {
  legend = new QWidget(self->body());
  legend->setObjectName(QStringLiteral("kline-legend"));
  legend->setFixedHeight(20);
  auto* row = new LineLayout(legend, 12, 12);
  for (int i = 0; i < 4; ++i) {
    ma[i] = new PressLabel(legend);
    ma[i]->setObjectName(QStringLiteral("kline-ma-legend-%1").arg(i));
    ma[i]->setFont(small_font(ma[i]->font()));
    ma[i]->on_press = [this, i](QMouseEvent* e) {
      // A quick second press arrives as a double-click event. Dropping it makes a double click
      // toggle once instead of twice.
      if (e->type() == QEvent::MouseButtonDblClick) return;
      if (toggle_ma(m(), static_cast<std::size_t>(i))) changed();
    };
    row->addWidget(ma[i]);
  }
  compare = plain_label(legend, "kline-compare-label");
  compare->setFont(small_font(compare->font()));
  row->addWidget(compare);
  large = plain_label(legend, "kline-large-trade-label");
  large->setFont(small_font(large->font()));
  row->addWidget(large);
}

// The list from toolbar() is used here for ids and count only; labels, colours and visibility come
// with the first sync_toolbar.
void KlineChartPanel::Impl::build_toolbar() {
  toolbar = new QWidget(self->body());
  toolbar->setObjectName(QStringLiteral("kline-toolbar"));
  toolbar->setMinimumHeight(30);
  // Top-aligned lines of buttons, at least the bar's height; a hidden button keeps its place.
  auto* flow = new ui_baseui::WrapLayout(
      {.hspacing = 4, .vspacing = 4, .min_height = 30, .hidden_at_widget_hint = true, .hint_one_line = false}, toolbar);
  flow->setContentsMargins(8, 0, 8, 0);
  for (const auto& b : kline_widget::toolbar(m())) {
    auto* btn = new QToolButton(toolbar);
    btn->setObjectName(qs(b.id));
    btn->setAutoRaise(true);
    btn->setCursor(Qt::PointingHandCursor);
    btn->setFont(small_font(btn->font()));
    QSizePolicy sp = btn->sizePolicy();
    // A hidden button still takes up its space, so its neighbours do not shift when sync_toolbar
    // shows or hides it.
    sp.setRetainSizeWhenHidden(true);
    btn->setSizePolicy(sp);
    // The id is copied into the handler because the list it comes from is gone after this loop.
    QObject::connect(btn, &QToolButton::clicked, self, [this, id = b.id] {
      if (toolbar_click(m(), id)) changed();
    });
    flow->addWidget(btn);
    // sync_toolbar finds the widgets by this order.
    tool_buttons.push_back(btn);
  }
}

void KlineChartPanel::Impl::build_replay_bar() {
  replay_bar = new QWidget(self->body());
  replay_bar->setObjectName(QStringLiteral("kline-replay-bar"));
  replay_bar->setFixedHeight(30);
  // Lets the bare widget draw the background and border that sync_replay gives it by style sheet.
  replay_bar->setAttribute(Qt::WA_StyledBackground);
  auto* row = new QHBoxLayout(replay_bar);
  row->setContentsMargins(8, 0, 8, 0);
  row->setSpacing(4);
  replay_badge = plain_label(replay_bar, "replay-badge");
  replay_badge->setFont(small_font(replay_badge->font()));
  row->addWidget(replay_badge);
  // The model operation is passed as a member pointer and run on whatever m() returns at the time
  // of the click. An empty label, as for speed and exit, is filled in by sync_replay.
  const auto button = [&](const char* id, const char* label, void (kline_panel::KlinePanel::*op)()) {
    auto* b = new QToolButton(replay_bar);
    b->setObjectName(QString::fromLatin1(id));
    b->setText(QString::fromUtf8(label));
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(small_font(b->font()));
    QObject::connect(b, &QToolButton::clicked, self, [this, op] {
      (m().*op)();
      changed();
    });
    row->addWidget(b);
    return b;
  };
  // Each call also appends its button to the row, so the order of these statements is the order on
  // screen, with the scrub bar and position placed before exit.
  replay_back = button("replay-back", "◀|", &kline_panel::KlinePanel::replay_back);
  replay_play = button("replay-play", "▶", &kline_panel::KlinePanel::replay_play);
  replay_fwd = button("replay-fwd", "|▶", &kline_panel::KlinePanel::replay_forward);
  replay_speed = button("replay-speed", "", &kline_panel::KlinePanel::replay_speed);
  scrub = new ReplayScrub(replay_bar);
  scrub->on_seek = [this](double f) {
    m().replay_seek(f);
    changed();
  };
  // The scrub bar alone has a stretch factor, so it takes the spare width.
  row->addWidget(scrub, 1);
  replay_pos = plain_label(replay_bar, "replay-position");
  replay_pos->setFont(small_font(replay_pos->font()));
  row->addWidget(replay_pos);
  replay_exit = button("replay-exit", "", &kline_panel::KlinePanel::exit_replay);
  replay_bar->hide();
}

void KlineChartPanel::Impl::build_rail() {
  rail = new QWidget(self->body());
  rail->setObjectName(QStringLiteral("kline-draw-rail"));
  rail->setAttribute(Qt::WA_StyledBackground);
  // 22-pixel buttons, 3 px apart, continuing in a further column on a short panel.
  auto* flow = new ColumnFlow(rail, QSize(22, 22), 3, QMargins(3, 4, 3, 4));
  // One column: a 22-pixel button with a 3-pixel margin on each side.
  rail->setFixedWidth(28);
  for (const auto tool : kline_draw::kTools) {
    auto* b = new QToolButton(rail);
    b->setObjectName(qs(rail_id(tool)));
    b->setText(qs(kline_draw::glyph(tool)));
    b->setFixedSize(22, 22);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(small_font(b->font()));
    QObject::connect(b, &QToolButton::clicked, self, [this, tool] {
      m().select_tool(tool);
      changed();
    });
    flow->addWidget(b);
    // sync_rail pairs these with kTools by index, so they must be added in that order.
    rail_buttons.push_back(b);
  }
  // The delete box keeps its place (and its 4 px top margin) with or without a selection.
  auto* cell = new QWidget(rail);
  cell->setFixedSize(22, 26);
  rail_delete = new QToolButton(cell);
  rail_delete->setObjectName(QStringLiteral("kline-draw-delete"));
  rail_delete->setGeometry(0, 4, 22, 22);
  rail_delete->setAutoRaise(true);
  rail_delete->setFont(small_font(rail_delete->font()));
  QObject::connect(rail_delete, &QToolButton::clicked, self, [this] {
    // The button can still be clicked while it is blank, so the selection is tested here as well.
    if (!m().selected_drawing) return;
    m().delete_selected();
    changed();
  });
  flow->addWidget(cell);
}

// The guide and the pill are children of the canvas with no layout; sync_overlays places, shows
// and raises them.
void KlineChartPanel::Impl::build_overlays() {
  guide = new QWidget(canvas);
  guide->setObjectName(QStringLiteral("kline-axis-guide"));
  guide->setAttribute(Qt::WA_StyledBackground);
  // Mouse events pass through the line to the canvas, so it does not get in the way of the hover
  // that brought it up.
  guide->setAttribute(Qt::WA_TransparentForMouseEvents);
  guide->hide();
  pill = new PressLabel(canvas);
  pill->setObjectName(QStringLiteral("kline-axis-alert"));
  pill->setAlignment(Qt::AlignCenter);
  // sync_overlays subtracts half this height to centre the pill on the line, so the two must
  // change together.
  pill->setFixedSize(66, 18);
  pill->setCursor(Qt::PointingHandCursor);
  pill->setFont(small_font(pill->font()));
  pill->on_press = [this](QMouseEvent*) {
    // The property is invalid until sync_overlays has placed the pill once, and alerts may be
    // null; in either case no alert is made.
    const auto price = pill->property("price");
    if (alerts && price.isValid()) create_alert_at(m(), *alerts, price.toDouble());
    changed();
  };
  pill->hide();
}

// Each builder sets the pointer that is then added to a layout, so it has to run before that step.
void KlineChartPanel::Impl::build_regions(QVBoxLayout* root) {
  build_readout();
  build_legend();
  build_toolbar();
  build_replay_bar();
  root->addWidget(readout);
  root->addWidget(legend);
  root->addWidget(toolbar);
  root->addWidget(replay_bar);
  auto* main_row = new QHBoxLayout();
  main_row->setContentsMargins(0, 0, 0, 0);
  main_row->setSpacing(0);
  build_rail();
  main_row->addWidget(rail);
  // Beside the fixed-width rail, the canvas takes all the remaining width.
  main_row->addWidget(canvas, 1);
  // This row alone has a stretch factor, so spare height goes to the chart and not to the bars
  // above it.
  root->addLayout(main_row, 1);
  build_overlays();
}

}  // namespace quillmarch::kline_widget
