/*
 * Turns the Qt events of the chart canvas and its text editor into the plain records and calls of
 * kline_input, and turns the item list from there into a QMenu. The event filter sorts by event
 * type, converts positions to window coordinates, calls one input rule and passes a wanted repaint
 * on through changed(). A right press runs through both halves: it stores the price in the input
 * state first, then the menu is built from that state. Chosen menu entries act on the model later,
 * from their own signal handlers.
 */
#include "kline_widget_internal.hpp"

namespace quillmarch::kline_widget {

namespace internal {

bool CanvasInput::eventFilter(QObject* watched, QEvent* e) {
  auto& d = d_;
  auto* canvas = d.canvas;
  if (watched == d.editor && e->type() == QEvent::KeyPress) {
    // Escape is taken from the editor and cancels the edit; any other key returns false below, so
    // the editor still receives it as typing.
    if (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
      key_press(d.m(), Key::Escape);
      d.changed();
      return true;
    }
    return false;
  }
  if (watched != canvas) return false;
  bool repaint = false;
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      auto* me = static_cast<QMouseEvent*>(e);
      const Point p = d.window_point(canvas, me->position());
      if (me->button() == Qt::LeftButton) {
        canvas->setFocus(Qt::MouseFocusReason);
        // Qt sends the second press of a double click as MouseButtonDblClick instead of another
        // press, so a double click arrives here as one call with clicks 1 and then one with clicks
        // 2.
        PressEvent ev{p, e->type() == QEvent::MouseButtonDblClick ? 2 : 1, {}};
        if (d.editor) ev.editor_text = d.editor->text().toStdString();
        repaint = left_press(d.m(), d.input, ev);
      } else if (me->button() == Qt::RightButton && e->type() == QEvent::MouseButtonPress) {
        // The price has to be captured before open_menu(), because context_menu() reads it from
        // the input state.
        right_press(d.m(), d.input, p);
        d.changed();
        d.open_menu(me->globalPosition().toPoint());
        return true;
      }
      break;
    }
    case QEvent::MouseMove: {
      auto* me = static_cast<QMouseEvent*>(e);
      repaint = pointer_move(d.m(), d.input, d.window_point(canvas, me->position()));
      break;
    }
    case QEvent::MouseButtonRelease: {
      auto* me = static_cast<QMouseEvent*>(e);
      // Qt keeps sending mouse events to the canvas while the button is held, so the release can
      // lie outside its rectangle; left_release() then drops the hover too.
      if (me->button() == Qt::LeftButton)
        repaint = left_release(d.m(), d.input, !canvas->rect().contains(me->position().toPoint()));
      break;
    }
    case QEvent::Leave: {
      // Entering the pill or the editor leaves the canvas for a child of its own: the pointer
      // is still over the chart, and dropping its hover would hide the pill under it.
      const QPoint at = canvas->mapFromGlobal(QCursor::pos());
      if (canvas->rect().contains(at) && canvas->childAt(at)) break;
      // A drag may run past the canvas edge and come back, so its hover stays until the release,
      // which clears it when it happens outside.
      if (!d.input.panning && !d.input.divider_drag) repaint = pointer_left(d.m(), d.input);
      break;
    }
    case QEvent::Wheel: {
      auto* we = static_cast<QWheelEvent*>(e);
      WheelEvent ev;
      ev.pos = d.window_point(canvas, we->position());
      const auto phase = we->phase();
      if (!we->pixelDelta().isNull() && phase != Qt::NoScrollPhase) {
        ev.dx = static_cast<float>(we->pixelDelta().x());
        ev.dy = static_cast<float>(we->pixelDelta().y());
        ev.phase = phase == Qt::ScrollBegin ? WheelPhase::Begin
                   : phase == Qt::ScrollEnd ? WheelPhase::End
                                            : WheelPhase::Update;
      } else if (phase == Qt::ScrollEnd) {
        // An end phase without pixel deltas still has to reach wheel(), or the axis lock of the
        // finished gesture would stay set.
        ev.phase = WheelPhase::End;
      } else {
        // 120 eighths of a degree are one notch: one line.
        ev.lines = true;
        // An angle delta of 240 becomes 2 lines, which wheel() scales to 96 pixels. The phase
        // stays None, so the step picks its own axis.
        ev.dx = static_cast<float>(we->angleDelta().x()) / 120.0f;
        ev.dy = static_cast<float>(we->angleDelta().y()) / 120.0f;
      }
      // wheel() returns nothing because the panel schedules its own frame, so this case leaves
      // without calling changed().
      wheel(d.m(), ev);
      e->accept();
      return true;
    }
    case QEvent::NativeGesture: {
      auto* ge = static_cast<QNativeGestureEvent*>(e);
      if (ge->gestureType() == Qt::ZoomNativeGesture)
        repaint = pinch(d.m(), d.window_point(canvas, ge->position()), static_cast<float>(ge->value()));
      break;
    }
    case QEvent::KeyPress: {
      auto* ke = static_cast<QKeyEvent*>(e);
      const Key k = ke->key() == Qt::Key_Escape      ? Key::Escape
                    : ke->key() == Qt::Key_Backspace ? Key::Backspace
                    : ke->key() == Qt::Key_Delete    ? Key::Delete
                                                     : Key::Other;
      repaint = key_press(d.m(), k);
      break;
    }
    // Unrelated events leave here, before gesture() is reached; the handled ones that break out of
    // the switch run it whether or not they repaint.
    default: return false;
  }
  if (repaint) d.changed();
  d.gesture();
  return false;
}

}  // namespace internal

void KlineChartPanel::Impl::open_menu(QPoint global) {
  if (menu) menu->close();
  auto* mn = new QMenu(self);
  mn->setObjectName(QStringLiteral("kline-context-menu"));
  mn->setAttribute(Qt::WA_DeleteOnClose);
  const auto items = context_menu(m(), input, alerts != nullptr);
  for (const auto& it : items) {
    if (it.action == MenuAction::Separator) {
      mn->addSeparator();
      continue;
    }
    if (it.action == MenuAction::Settings) {
      auto* sub = mn->addMenu(qs(it.label));
      sub->setObjectName(QStringLiteral("kline-view-menu"));
      auto fill = [this, sub] {
        sub->clear();
        for (const auto& v : view_menu(m())) {
          auto* a = sub->addAction(qs(v.label));
          a->setCheckable(true);
          a->setChecked(v.checked);
          // The switch is captured by value, so the action does not depend on its row or on the
          // list that fill() walked.
          QObject::connect(a, &QAction::triggered, self, [this, which = v.which] {
            toggle_view(m(), which);
            changed();
          });
        }
      };
      fill();
      // The entries are built once now and again each time the submenu is about to show, so the
      // check marks follow the model's current state.
      QObject::connect(sub, &QMenu::aboutToShow, sub, fill);
      continue;
    }
    auto* a = mn->addAction(qs(it.label));
    // The item is copied into the handler, so the bar and price are those from when the menu
    // opened, even if the pointer or the bars have moved since.
    QObject::connect(a, &QAction::triggered, self, [this, it] {
      auto& p = m();
      switch (it.action) {
        case MenuAction::EnterReplay:
        case MenuAction::ExitReplay:
          if (!p.replay)
            p.enter_replay(it.bar);
          else
            p.exit_replay();
          break;
        case MenuAction::ResetView: p.reset_view(); break;
        case MenuAction::AutoFit: p.auto_fit_price(); break;
        case MenuAction::FitPanes: p.fit_all_panes(); break;
        case MenuAction::Alert:
          // Checked again at the click, since set_alerts() can take the store away while the menu
          // is open.
          if (alerts) create_alert_at(p, *alerts, it.price);
          break;
        case MenuAction::Copy:
          QGuiApplication::clipboard()->setText(qs(it.price_text));
          copied_notice(p, it.price_text);
          break;
        case MenuAction::ClearDrawings: p.clear_drawings(); break;
        case MenuAction::Separator:
        case MenuAction::Settings: break;
      }
      changed();
    });
  }
  // The open menu holds the pointer, so the chart hears no leave: when the menu closes with the
  // pointer elsewhere, the crosshair and the readout would keep showing the bar under the press.
  QObject::connect(mn, &QMenu::aboutToHide, self, [this] {
    // The test waits for the next turn of the event loop, when the menu has finished hiding; the
    // canvas may be gone by then, hence the null check.
    QTimer::singleShot(0, self, [this] {
      if (!canvas || canvas->rect().contains(canvas->mapFromGlobal(QCursor::pos()))) return;
      if (input.panning || input.divider_drag) return;
      if (pointer_left(m(), input)) changed();
    });
  });
  // popup() returns at once, so the menu is recorded before it is shown and the handlers above run
  // after this function has ended.
  menu = mn;
  mn->popup(global);
}

}  // namespace quillmarch::kline_widget
