/*
 * Queues a callable for the application object's thread; returns false without an application
 * object.
 */
#include "ui_baseui/post.hpp"

#include <QCoreApplication>
#include <QMetaObject>

namespace ui_baseui {

bool post_to_ui(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

}  // namespace ui_baseui
