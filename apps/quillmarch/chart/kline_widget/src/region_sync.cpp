/*
 * Copies the state of the panel's model into the widgets around and over the chart. sync() runs
 * the whole pass: it works out the price decimals once for the readout and the legend, then brings
 * the other regions up to date in turn. Data flows from the model returned by m() to the widgets,
 * except that the return key in the note editor commits its text back. The toolbar, rail, status
 * and settings steps remember what they last handled and return early when it is unchanged. The
 * widgets must already be built, because their pointers are used without a check.
 */
#include "kline_widget_internal.hpp"

namespace quillmarch::kline_widget {

// chart_stats::readout decides the texts, the tones and which optional parts exist, from a plain
// copy of the inputs. This method only puts the result on the labels.
void KlineChartPanel::Impl::sync_readout(std::uint32_t d) {
  auto& p = m();
  chart_stats::ReadoutInput in;
  in.bars = p.shown();
  in.hovered_bar = p.hovered_bar;
  in.replay = p.replay.has_value();
  in.mark_price = p.mark_price;
  in.funding_rate = p.funding_rate;
  in.funding_mode = config::funding_rate_display();
  in.interval = p.interval;
  in.show_stats = p.show_stats;
  in.show_countdown = p.show_countdown;
  in.last_flow_ms = p.last_flow_ms;
  in.decimals = d;
  in.now_ms = host.wall_ms();
  const auto r = chart_stats::readout(in);
  // One sheet per tone, made once per update.
  QString sheets[5];
  // The tone's number is the index into the five slots, so tones must stay within 0 to 4. An empty
  // slot means that sheet has not been made yet.
  const auto sheet = [&](chart_stats::Tone tone) -> const QString& {
    QString& s = sheets[static_cast<int>(tone)];
    if (s.isEmpty()) s = QStringLiteral("color:") + rgba(tone_colour(tone)) + QLatin1Char(';');
    return s;
  };
  // The coin name stands in only when no display name is set at all; one that is set but empty is
  // shown as it is.
  set_text(name, p.display_name.value_or(p.coin));
  set_style(name, sheet(chart_stats::Tone::Text));
  const auto put = [&](LabelledWidgets& w, const chart_stats::Labelled& l) {
    set_text(w.label, l.label);
    set_style(w.label, sheet(chart_stats::Tone::Muted));
    set_text(w.value, l.value.text);
    set_style(w.value, sheet(l.value.tone));
  };
  for (int i = 0; i < 4; ++i) put(ohlc[i], r.ohlc[static_cast<std::size_t>(i)]);
  put(mark, r.mark);
  set_text(funding, "F " + r.funding.text);
  // The hover rule needs selectors, so the shared per-tone sheets, which are bare declarations,
  // cannot serve here.
  set_style(funding, QStringLiteral("QLabel{color:%1;padding:0 4px;border-radius:3px;}QLabel:hover{background:%2;}")
                         .arg(rgba(tone_colour(r.funding.tone)), rgba(skin_colour(skin::current().hover_bg))));
  // When there are no stats the four pairs keep their old texts, out of sight because the box that
  // holds them is hidden.
  stats->setVisible(r.stats.has_value());
  if (r.stats)
    for (int i = 0; i < 4; ++i) put(stat[i], (*r.stats)[static_cast<std::size_t>(i)]);
  countdown->setVisible(r.countdown.has_value());
  if (r.countdown) {
    set_text(countdown_text, r.countdown->text);
    set_style(countdown_text, sheet(r.countdown->tone));
  }
}

// Entry i of ma_legend goes to label i, and the press handler from build_legend passes the same i
// to toggle_ma, so both must number the averages alike.
void KlineChartPanel::Impl::sync_legend(std::uint32_t d) {
  auto& p = m();
  legend->setVisible(p.show_legend);
  if (!p.show_legend) return;
  const auto set = p.indicator_set();
  const auto entries = ma_legend(p, *set, d);
  // With two entries, labels 0 and 1 show and 2 and 3 hide; a fifth entry would have no label.
  for (std::size_t i = 0; i < 4; ++i) {
    if (i >= entries.size()) {
      ma[i]->hide();
      continue;
    }
    ma[i]->show();
    set_text(ma[i], entries[i].text);
    QColor c = role_colour(entries[i].role);
    // A dim entry is faded but stays visible, so it can still be pressed.
    if (entries[i].dim) c = with_alpha(c, 0.4);
    set_style(ma[i], QStringLiteral("color:%1;").arg(rgba(c)));
  }
  const std::string cmp = compare_label(p);
  compare->setVisible(!cmp.empty());
  set_text(compare, cmp);
  set_style(compare, QStringLiteral("color:%1;").arg(rgba(role_colour(Role::Compare))));
  const auto lt = large_trade_label(p, kline_panel::local_offset_s(host.wall_ms()));
  large->setVisible(lt.has_value());
  if (lt) set_text(large, *lt);
  set_style(large, QStringLiteral("color:%1;").arg(rgba(palette::gold())));
}

// Buttons and widgets are paired by position. build_toolbar made one widget for each entry of the
// same toolbar() list, so its order must stay fixed while the panel lives; only state such as
// label, enabled, active and visible may vary.
void KlineChartPanel::Impl::sync_toolbar() {
  auto buttons = kline_widget::toolbar(m());
  if (buttons == shown_toolbar) return;
  for (std::size_t i = 0; i < buttons.size() && i < tool_buttons.size(); ++i) {
    const auto& b = buttons[i];
    auto* w = tool_buttons[i];
    const QString label = qs(b.label);
    if (w->text() != label) w->setText(label);
    QString sheet;
    // Disabled is tested before active, so a button that is both looks disabled and gets no hover
    // colour.
    if (!b.enabled) {
      sheet = QStringLiteral("QToolButton{color:%1;padding:1px 8px;border:none;border-radius:3px;}")
                  .arg(rgba(with_alpha(palette::muted(), 0.35)));
    } else if (b.active) {
      sheet = QStringLiteral("QToolButton{color:%1;background:%2;padding:1px 8px;border:none;border-radius:3px;}")
                  .arg(rgba(role_colour(b.role)), rgba(tint(0.10)));
    } else {
      sheet = QStringLiteral(
                  "QToolButton{color:%1;padding:1px 8px;border:none;border-radius:3px;}QToolButton:hover{color:%2;}")
                  .arg(rgba(palette::muted()), rgba(palette::text()));
    }
    set_style(w, sheet);
    set_cursor(w, b.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    w->setVisible(b.visible);
  }
  // Stored last, since the loop still reads the list and a move would empty it.
  shown_toolbar = std::move(buttons);
}

// Nothing is remembered between calls, so the bar is refreshed on each sync while a replay exists.
// Without one it is hidden, and the return keeps the empty optional from being read.
void KlineChartPanel::Impl::sync_replay() {
  auto& p = m();
  replay_bar->setVisible(p.replay.has_value());
  if (!p.replay) return;
  // The id selector confines the background and border to the bar itself; bare declarations would
  // spread to its child widgets.
  set_style(replay_bar, QStringLiteral("#kline-replay-bar{background:%1;border-bottom:1px solid %2;}")
                            .arg(rgba(with_alpha(palette::gold(), 0.10)), rgba(with_alpha(palette::gold(), 0.35))));
  set_text(replay_badge, t("kline_replay_badge"));
  set_style(replay_badge, QStringLiteral("color:%1;").arg(rgba(palette::gold())));
  const QString inactive =
      QStringLiteral("QToolButton{color:%1;padding:1px 6px;border:none;border-radius:3px;}QToolButton:hover{color:%2;}")
          .arg(rgba(palette::muted()), rgba(palette::text()));
  for (auto* b : {replay_back, replay_fwd, replay_speed, replay_exit}) set_style(b, inactive);
  const bool playing = p.replay->playing;
  replay_play->setText(playing ? QStringLiteral("⏸") : QStringLiteral("▶"));
  QString play_sheet = playing ? QStringLiteral(
                                     "QToolButton{color:%1;background:%2;padding:1px 6px;border:none;"
                                     "border-radius:3px;}")
                                     .arg(rgba(palette::gold()), rgba(tint(0.14)))
                               : inactive;
  // The end of the replay overrides both sheets above: the play button is faded and has no hover,
  // even if playing is still set.
  if (replay_at_end(p))
    play_sheet =
        QStringLiteral("QToolButton{color:%1;padding:1px 6px;border:none;border-radius:3px;}").arg(rgba(tint(0.35)));
  set_style(replay_play, play_sheet);
  replay_speed->setText(qs(speed_name(p.replay->speed)));
  replay_exit->setText(qs(t("kline_replay_exit")));
  // Writing the field repaints nothing by itself, hence the update() after it.
  scrub->fill = replay_fill(p);
  scrub->update();
  set_text(replay_pos, replay_position(p));
  set_style(replay_pos, QStringLiteral("color:%1;").arg(rgba(palette::text())));
}

void KlineChartPanel::Impl::sync_rail() {
  auto& p = m();
  rail->setVisible(p.show_draw_rail);
  if (!p.show_draw_rail) return;
  // The rail's look depends on the tool and on whether something is selected, not on which drawing
  // it is. The last value is true for a real key and false in the one sync() stores to force a
  // restyle, so those two never match.
  const std::tuple<int, bool, bool> key{static_cast<int>(p.active_tool), p.selected_drawing.has_value(), true};
  if (key == shown_rail) return;
  shown_rail = key;
  set_style(rail, QStringLiteral("#kline-draw-rail{border-right:1px solid %1;}").arg(rgba(tint(0.08))));
  for (std::size_t i = 0; i < rail_buttons.size() && i < kline_draw::kTools.size(); ++i) {
    const auto tool = kline_draw::kTools[i];
    auto* b = rail_buttons[i];
    set_tip(b, qs(t(kline_draw::text_key(tool))));
    const bool active = p.active_tool == tool;
    set_style(b, active ? QStringLiteral("QToolButton{color:%1;background:%2;border:none;border-radius:3px;}")
                              .arg(rgba(palette::gold()), rgba(tint(0.14)))
                        : QStringLiteral("QToolButton{color:%1;border:none;border-radius:3px;}"
                                         "QToolButton:hover{color:%2;background:%3;}")
                              .arg(rgba(palette::muted()), rgba(palette::text()), rgba(tint(0.08))));
  }
  // Without a selection the delete button is blanked rather than hidden: no cross, tip, hand
  // cursor or hover.
  const bool selected = p.selected_drawing.has_value();
  rail_delete->setText(selected ? QStringLiteral("✕") : QString());
  set_tip(rail_delete, selected ? qs(t("draw_delete")) : QString());
  set_cursor(rail_delete, selected ? Qt::PointingHandCursor : Qt::ArrowCursor);
  set_style(rail_delete,
            QStringLiteral("QToolButton{color:%1;border:none;border-radius:3px;}%2")
                .arg(rgba(palette::down()),
                     selected ? QStringLiteral("QToolButton:hover{background:%1;}").arg(rgba(tint(0.12))) : QString()));
}

void KlineChartPanel::Impl::sync_status() {
  auto line = status_line(m());
  // status_set separates "nothing sent yet" from "sent as no status"; without it a first empty
  // line could match an empty shown_status and never reach the panel.
  if (status_set && line == shown_status) return;
  status_set = true;
  shown_status = line;
  if (!line) {
    self->set_status(std::nullopt);
    return;
  }
  // The kind becomes a tone by its number, so the two enums must keep matching values.
  self->set_status(ui_floating::status::PanelStatus{line->text, static_cast<ui_floating::status::Tone>(line->kind)});
}

// The first snapshot only sets the baseline, so opening a panel does not count as a change of
// settings.
void KlineChartPanel::Impl::sync_settings() {
  auto& p = m();
  auto s = p.settings_snapshot();
  if (!p.saved_settings) {
    p.saved_settings = std::move(s);
    return;
  }
  if (s == *p.saved_settings) return;
  // Stored before the notice goes out, so a sync that runs because of it finds no difference and
  // does not notify again.
  p.saved_settings = std::move(s);
  self->note_settings_changed();
}

// The price tag is settled first, because the method returns early when no note is being edited.
void KlineChartPanel::Impl::sync_overlays() {
  auto& p = m();
  // The price tag over the price axis: only where alerts are kept.
  bool tag = false;
  // The optionals are dereferenced below and the tag's colour needs the last shown bar, so an
  // empty bar list must stop here too.
  if (alerts && p.hover_point && p.chart_bounds && p.price_range && std::isfinite(p.price_range->low) &&
      std::isfinite(p.price_range->high) && !p.shown().empty()) {
    const auto& b = *p.chart_bounds;
    const float plot_w = std::max(b.width - kline_panel::kPlotInset, 1.0f);
    const float lx = p.hover_point->x - b.x;
    // Only a pointer between the plot's right edge and the chart's right edge, over the price
    // axis, brings up the tag.
    if (lx <= b.width && lx >= plot_w + kline_panel::kPlotLeft) {
      const auto layout = kline_layout::compute(p.panes, b.height);
      const double pane_h = std::max(layout.price_height, 1.0);
      // Zoom narrows the visible range about its middle. With low 100, high 200, zoom 2 and offset
      // 0, span is 50 and top is 175, so a price of 160 lies 15/50, or 0.3, of the pane height
      // down. The floor keeps a flat range from dividing by zero.
      const double span = std::max((p.price_range->high - p.price_range->low) / p.price_zoom, 1e-9);
      const double top = (p.price_range->low + p.price_range->high) / 2 + p.price_offset + span / 2;
      if (const auto price = p.price_at_canvas_y(p.hover_point->y - b.y)) {
        const double y = layout.price_top + pane_h * (top - *price) / span;
        // A price equal to the last close counts as up.
        const QColor c = *price >= p.shown().back().close ? palette::up() : palette::down();
        const std::string text = self_tick_lot::format_dp(menu_price_decimals(p), *price);
        const int iy = static_cast<int>(std::lround(y));
        guide->setGeometry(static_cast<int>(kline_panel::kPlotLeft), iy, static_cast<int>(plot_w), 1);
        set_style(guide, QStringLiteral("background:%1;").arg(rgba(with_alpha(c, 0.55))));
        // Half the pill's 18 pixels, so it is centred on the guide line: a line at 200 puts its
        // top at 191.
        pill->move(static_cast<int>(plot_w) + 55, iy - 9);
        pill->setText(QStringLiteral("＋%1").arg(qs(text)));
        // The press handler in build_overlays reads the exact number from here instead of parsing
        // the rounded text.
        pill->setProperty("price", *price);
        set_style(pill, QStringLiteral("QLabel{background:%1;color:%2;border-radius:3px;}")
                            .arg(rgba(with_alpha(c, 0.9)), rgba(palette::text())));
        tag = true;
      }
    }
  }
  guide->setVisible(tag);
  pill->setVisible(tag);
  if (tag) {
    guide->raise();
    pill->raise();
  }

  // The text editor at its anchor.
  if (!p.text_edit) {
    if (editor) {
      // The keys after a note is saved or dropped (delete, escape) are the chart's: a focused
      // editor going away would otherwise leave the window with no focused widget.
      if (editor->hasFocus()) canvas->setFocus(Qt::OtherFocusReason);
      // deleteLater keeps the object alive until control is back in the event loop, so one of its
      // own signals may still be running here.
      editor->deleteLater();
      editor = nullptr;
    }
    return;
  }
  // A new serial means another note and gets a fresh editor. With the same serial the widget is
  // kept, so a sync in the middle of typing does not put the initial text back.
  if (!editor || editor_serial != p.text_edit->serial) {
    if (editor) editor->deleteLater();
    editor = new QLineEdit(canvas);
    editor->setObjectName(QStringLiteral("kline-text-edit"));
    editor->setPlaceholderText(qs(t("draw_text_ph")));
    editor->setText(qs(p.text_edit->initial));
    editor->setFixedWidth(220);
    // The canvas's input object is looked up by name and sees the editor's events before the
    // editor does, so the name must match the one it was given.
    editor->installEventFilter(canvas->findChild<QObject*>(QStringLiteral("kline-input"), Qt::FindDirectChildrenOnly));
    editor_serial = p.text_edit->serial;
    QObject::connect(editor, &QLineEdit::returnPressed, self, [this, e = QPointer<QLineEdit>(editor)] {
      // A replaced editor lives on until its deferred deletion; a late return key from it must not
      // be committed as the new note's text.
      if (!e || e != editor) return;
      m().commit_text_edit(e->text().toStdString());
      changed();
    });
    editor->show();
    QTimer::singleShot(0, editor, [e = QPointer<QLineEdit>(editor)] {
      if (e) e->setFocus(Qt::OtherFocusReason);
    });
  }
  if (p.chart_bounds) {
    // Without axes, or with a zero interval that would be a division by zero, the editor stays
    // where it was.
    if (const auto a = p.axes(*p.chart_bounds); a && a->interval_ms != 0) {
      // Bars from the left edge times bar width, with 0.5 to reach the bar's middle. A note 5
      // intervals after the first bar, with first_bar_frac 0.25 and bars 10 wide, gives (5 - 0.25
      // + 0.5) * 10 = 52.5 from the origin.
      const double x = a->bar_width * (static_cast<double>(p.text_edit->time_ms - a->first_bar_time) /
                                           static_cast<double>(a->interval_ms) -
                                       a->first_bar_frac + 0.5) +
                       a->bar_origin_x;
      // With a top price of 200, a span of 100 and a pane 400 high, a note at 150 lies 200 pixels
      // below the pane's top.
      const double y = a->pane_top + (a->top_price - p.text_edit->price) / a->price_span * a->pane_height;
      editor->move(static_cast<int>(std::lround(x)) - 4, static_cast<int>(std::lround(y)) - 13);
    }
  }
  editor->raise();
}

void KlineChartPanel::Impl::sync() {
  // The regions' upkeep is timed for the frame-time overlay.
  const frame_hud::PaintTimer timer("kline_render");
  sync_scheduled = false;
  // A new skin or language redraws every region.
  std::pair<unsigned, std::string> look{skin::current_index(), quillmarch::locale()};
  if (look != shown_look) {
    shown_look = std::move(look);
    // An empty list and tool -1 stand for no real state, so the toolbar and rail restyle in full.
    // The readout, legend and replay bar set their colours without such a check and need no reset.
    shown_toolbar.clear();
    shown_rail = {-1, false, false};
  }
  const std::uint32_t d = view_decimals(m());
  sync_readout(d);
  sync_legend(d);
  sync_toolbar();
  sync_replay();
  sync_rail();
  sync_status();
  sync_overlays();
  sync_settings();
}

}  // namespace quillmarch::kline_widget
