// The freedesktop backend for real, on a private session bus: against a stub notification
// service (what it sends, the popup it replaces, a burst folded into one popup), against an
// error reply and against a bus without the service (the fallback runs).
#include <chrono>
#include <functional>
#include <vector>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QVariantMap>
#include <gtest/gtest.h>

#include <notifier/notifier.hpp>
#include <qt_testing/qt_testing.hpp>
#include <testkit/secret_service_test.hpp>

namespace {

using Keyring = testkit::SecretServiceSession::Keyring;

struct Call {
  QString app, summary, body, sound;
  quint32 replaces = 0;
};

// org.freedesktop.Notifications on a connection of its own.
class StubService final : public QDBusVirtualObject {
 public:
  bool fail = false;
  std::vector<Call> calls;
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
    if (m.member() != "Notify") return false;
    const auto a = m.arguments();
    Call call;
    call.app = a.value(0).toString();
    call.replaces = a.value(1).toUInt();
    call.summary = a.value(3).toString();
    call.body = a.value(4).toString();
    call.sound = qdbus_cast<QVariantMap>(a.value(6)).value("sound-name").toString();
    calls.push_back(call);
    if (fail)
      c.send(m.createErrorReply("org.freedesktop.DBus.Error.Failed", "no"));
    else
      c.send(m.createReply(QVariant::fromValue<quint32>(static_cast<quint32>(100 + calls.size()))));
    return true;
  }
};

bool wait_until(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (done()) return true;
  }
  return false;
}

TEST(NotifierSession, SendsReplacesAndFoldsABurst) {
  if (!testkit::in_secret_service_child()) return testkit::run_case_in_session(Keyring::None);
  qt_testing::app();
  QDBusConnection stub_bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "stub");
  ASSERT_TRUE(stub_bus.isConnected());
  StubService stub;
  ASSERT_TRUE(stub_bus.registerVirtualObject("/org/freedesktop/Notifications", &stub));
  ASSERT_TRUE(stub_bus.registerService("org.freedesktop.Notifications"));

  std::vector<notifier::Notice> fell_back;
  auto n = notifier::make_freedesktop_notifier([&](const notifier::Notice& x) { fell_back.push_back(x); });
  n->notify({"关注地址出现新成交", "<b>whale</b> & co · BTC"});
  ASSERT_TRUE(wait_until([&] { return stub.calls.size() == 1; }));
  EXPECT_EQ(stub.calls[0].app, "quillmarch");
  EXPECT_EQ(stub.calls[0].replaces, 0u);
  EXPECT_EQ(stub.calls[0].summary, QString::fromUtf8("关注地址出现新成交"));
  EXPECT_EQ(stub.calls[0].body, QString::fromUtf8("&lt;b&gt;whale&lt;/b&gt; &amp; co · BTC"));
  EXPECT_EQ(stub.calls[0].sound, "message-new-instant");

  // Let the answer (the popup's id) arrive.
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

  // A burst: the first goes out, the rest fold into the newest, which replaces the popup.
  for (int i = 0; i < 5; ++i) n->notify({"t", "n" + std::to_string(i)});
  ASSERT_TRUE(wait_until([&] { return stub.calls.size() == 3; }));
  QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  ASSERT_EQ(stub.calls.size(), 3u);
  EXPECT_EQ(stub.calls[1].replaces, 101u);
  EXPECT_EQ(stub.calls[1].body, "n0");
  EXPECT_EQ(stub.calls[2].replaces, 102u);
  EXPECT_EQ(stub.calls[2].body, "n4");
  EXPECT_TRUE(fell_back.empty());

  stub.fail = true;
  n->notify({"t", "refused"});
  ASSERT_TRUE(wait_until([&] { return fell_back.size() == 1; }));
  EXPECT_EQ(fell_back[0].body, "refused");

  // The service leaves the bus: the request fails and the fallback runs.
  stub_bus.unregisterService("org.freedesktop.Notifications");
  n->notify({"t", "nobody"});
  ASSERT_TRUE(wait_until([&] { return fell_back.size() == 2; }));
}

TEST(Notifier, EscapesMarkupAndTheFakeRecords) {
  EXPECT_EQ(notifier::escape_body("a<b>&c"), "a&lt;b&gt;&amp;c");
  notifier::FakeNotifier f;
  f.notify({"t", "b"});
  EXPECT_EQ(f.shown, (std::vector<notifier::Notice>{{"t", "b"}}));
}

}  // namespace
