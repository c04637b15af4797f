#pragma once
// The toast manager is one for the whole program and outlives every test: each fixture starts
// from an empty list on a clock of its own, and finds the cards a viewport shows.
#include <chrono>
#include <vector>

#include <QString>
#include <QWidget>

#include <ui_baseui/toast.hpp>

namespace ui_baseui::toast_test {

// Puts the manager on `clock`, closes what earlier tests left and lets it be removed.
inline void empty_list(Instant& clock) {
  using namespace std::chrono_literals;
  auto& m = ToastManager::global();
  m.now = [&clock] { return clock; };
  for (const auto& t : std::vector<Toast>(m.state().toasts)) m.close(t.id);
  clock += 1s;
  m.tick_now();
}

// The cards a viewport shows, in the order it holds them.
inline std::vector<QWidget*> cards(QWidget& viewport) {
  std::vector<QWidget*> out;
  for (QWidget* c : viewport.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (c->objectName().startsWith("toast-")) out.push_back(c);
  return out;
}

}  // namespace ui_baseui::toast_test
