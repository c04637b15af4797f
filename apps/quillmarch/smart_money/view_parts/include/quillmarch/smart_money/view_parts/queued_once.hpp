#pragma once
// One queued call for a burst of requests: a panel that hears many model changes in one turn
// of the event loop redraws once, after them. Posted against the owning widget, so a call
// still queued when the widget goes is dropped with it.
#include <functional>
#include <utility>

#include <QMetaObject>
#include <QObject>

namespace quillmarch::smart_money::view_parts {

class QueuedOnce {
 public:
  // `owner` holds this object; `fn` runs once on its thread after the requests of this turn.
  void post(QObject* owner, std::function<void()> fn) {
    if (pending_) return;
    pending_ = true;
    QMetaObject::invokeMethod(
        owner,
        [this, fn = std::move(fn)] {
          pending_ = false;
          fn();
        },
        Qt::QueuedConnection);
  }

 private:
  bool pending_ = false;
};

}  // namespace quillmarch::smart_money::view_parts
