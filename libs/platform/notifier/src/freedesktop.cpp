/*
 * Sends notices to the desktop's notification service as asynchronous D-Bus calls, and hands a
 * notice to the fallback when its call cannot be made or ends in an error. A notice that arrives
 * while a request is out is held in a single slot and sent once the answer is in. The id from the
 * last good answer goes into the next request, so one popup is replaced instead of several piling
 * up.
 */
#include <notifier/notifier.hpp>

#include <optional>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace notifier {

std::string escape_body(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Only the input is scanned, so the ampersand that an escape brings in is not escaped again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

// Lives as long as its notifier; answers reach it through a guarded pointer.
class Freedesktop final : public QObject {
 public:
  Freedesktop(std::function<void(const Notice&)> fallback, FreedesktopOptions options)
      : fallback_(std::move(fallback)), options_(std::move(options)) {}

  void show(const Notice& notice) {
    // While one request is out, only the newest notice waits: a burst ends in one popup that
    // the last notice replaced, and no request queues behind a slow service.
    if (in_flight_) {
      // With n0 out, n1 to n4 overwrite one another here: n4 is sent next, and n1 to n3 are
      // neither shown nor passed to the fallback.
      pending_ = notice;
      return;
    }
    send(notice);
  }

 private:
  void send(const Notice& notice) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Here the fallback runs inside the caller's notify(). in_flight_ stays unset, so the next
    // notice tries the bus again.
    if (!bus.isConnected()) return fall_back(notice);
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify");
    QVariantMap hints;
    hints.insert("sound-name", QString::fromStdString(options_.sound_name));
    // A last_id_ of 0 asks for a new popup, and the final -1 leaves its duration to the service.
    // Only the body is escaped, because the title is not read as markup.
    call << QString::fromStdString(options_.app_name) << last_id_ << QString() << QString::fromStdString(notice.title)
         << QString::fromStdString(escape_body(notice.body)) << QStringList() << hints << qint32(-1);
    // The watcher is a child of this object, so destroying the notifier drops an answer still due,
    // without a fallback.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, static_cast<int>(options_.timeout.count())), this);
    QPointer<Freedesktop> self(this);
    in_flight_ = true;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this, [self, notice](QDBusPendingCallWatcher* w) {
      w->deleteLater();
      if (!self) return;
      self->in_flight_ = false;
      QDBusPendingReply<quint32> reply = *w;
      // An error leaves last_id_ as it was, so the next notice still names the last popup that was
      // shown.
      if (reply.isError())
        self->fall_back(notice);
      else
        self->last_id_ = reply.value();
      if (self->pending_) {
        Notice next = std::move(*self->pending_);
        self->pending_.reset();
        self->send(next);
      }
    });
  }

  void fall_back(const Notice& notice) {
    if (fallback_) fallback_(notice);
  }
  std::function<void(const Notice&)> fallback_;
  FreedesktopOptions options_;
  quint32 last_id_ = 0;
  bool in_flight_ = false;
  std::optional<Notice> pending_;
};

class FreedesktopNotifier final : public Notifier {
 public:
  FreedesktopNotifier(std::function<void(const Notice&)> fallback, FreedesktopOptions options)
      : impl_(new Freedesktop(std::move(fallback), std::move(options))) {}
  ~FreedesktopNotifier() override { delete impl_; }
  void notify(const Notice& notice) override { impl_->show(notice); }

 private:
  Freedesktop* impl_;
};

}  // namespace

std::unique_ptr<Notifier> make_freedesktop_notifier(std::function<void(const Notice&)> fallback,
                                                    FreedesktopOptions options) {
  return std::make_unique<FreedesktopNotifier>(std::move(fallback), std::move(options));
}

}  // namespace notifier
