#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <keychain/keychain.hpp>

namespace keychain {
namespace {

constexpr std::string_view kNoApplication = "no Qt application object";
constexpr std::string_view kNoAnswer = "系统钥匙串没有应答（Secret Service 无响应，或仍在等待解锁）";
constexpr std::string_view kQuitting = "应用正在退出，钥匙串调用已放弃";

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

void zero(QByteArray& b) {
  if (!b.isEmpty() && !b.isDetached()) b.detach();
  if (!b.isEmpty()) secure_zero(b.data(), static_cast<std::size_t>(b.size()));
  b.clear();
}

enum class Op { Read, Write, Remove };

// A copy of the secret to write, zeroed when the last holder lets go (also when the job that was
// to take it never starts).
struct SecretBytes {
  QByteArray bytes;
  ~SecretBytes() { zero(bytes); }
};

// One keychain call, shared by the caller and the job's slot on the main thread. Whoever comes
// first settles it: the job's end, the caller's time limit, or the application going away. A
// late job's outcome is dropped (a secret it read is zeroed with the call).
struct Call {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::optional<Error> error;
  SecretText secret;
  QPointer<QEventLoop> loop;  // the main thread's own wait; touched on the main thread only

  void settle(std::optional<Error> e, SecretText s = {}) {
    {
      std::lock_guard g(m);
      if (done) return;
      done = true;
      error = std::move(e);
      secret = std::move(s);
    }
    cv.notify_all();
  }
};

// The calls handed to the application's event loop and not yet settled, so that the loop's end
// releases their callers at once instead of at their time limits.
class Bridge {
 public:
  static Bridge& get() {
    static Bridge* b = new Bridge();  // never destroyed: calls may still end during exit
    return *b;
  }

  // Registers `call` for `app`; false (and the reason) when that application is quitting.
  std::optional<std::string_view> admit(QCoreApplication* app, const std::shared_ptr<Call>& call) {
    std::lock_guard g(m_);
    if (QCoreApplication::closingDown()) return kQuitting;
    if (app_ != app) {
      // A new application object: watch its end. The signals are emitted on its thread; the
      // slots only take this lock.
      app_ = app;
      quitting_ = false;
      QObject::connect(app, &QCoreApplication::aboutToQuit, [app] { get().close(app, false); });
      QObject::connect(app, &QObject::destroyed, [app] { get().close(app, true); });
    }
    if (quitting_) return kQuitting;
    std::erase_if(open_, [](const std::weak_ptr<Call>& w) { return w.expired(); });
    open_.push_back(call);
    return std::nullopt;
  }

 private:
  // The event loop of `app` has ended (or the object is gone): no job will finish any more.
  void close(QCoreApplication* app, bool destroyed) {
    std::vector<std::weak_ptr<Call>> open;
    {
      std::lock_guard g(m_);
      if (app_ != app) return;
      quitting_ = true;
      if (destroyed) app_ = nullptr;
      open.swap(open_);
    }
    for (auto& w : open)
      if (auto c = w.lock()) c->settle(Error{ErrorKind::Failed, std::string(kQuitting)});
  }

  std::mutex m_;
  QCoreApplication* app_ = nullptr;
  bool quitting_ = false;
  std::vector<std::weak_ptr<Call>> open_;
};

// Starts the job on the main thread. The job lives on the heap and deletes itself after its
// `finished` signal (qtkeychain's scheduler still refers to a job until then), so no caller's
// scope bounds its life.
void start_job(Op op, const QString& service, const QString& account, const std::shared_ptr<SecretBytes>& secret,
               const std::shared_ptr<Call>& call) {
  QKeychain::Job* job = nullptr;
  switch (op) {
    case Op::Read: {
      auto* j = new QKeychain::ReadPasswordJob(service);
      j->setKey(account);
      job = j;
      break;
    }
    case Op::Write: {
      auto* j = new QKeychain::WritePasswordJob(service);
      j->setKey(account);
      // qtkeychain keeps its own copy inside the job until the job is destroyed; it is not
      // reachable from here.
      j->setBinaryData(secret->bytes);
      zero(secret->bytes);
      job = j;
      break;
    }
    case Op::Remove: {
      auto* j = new QKeychain::DeletePasswordJob(service);
      j->setKey(account);
      job = j;
      break;
    }
  }
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  QObject::connect(job, &QKeychain::Job::finished, job, [call, op](QKeychain::Job* j) {
    if (j->error() != QKeychain::NoError) {
      const auto kind = j->error() == QKeychain::EntryNotFound ? ErrorKind::NotFound : ErrorKind::Failed;
      call->settle(Error{kind, j->errorString().toStdString()});
    } else if (op == Op::Read) {
      QByteArray bytes = static_cast<QKeychain::ReadPasswordJob*>(j)->binaryData();
      SecretText out(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
      zero(bytes);
      call->settle(std::nullopt, std::move(out));
    } else {
      call->settle(std::nullopt);
    }
    if (call->loop) call->loop->quit();
  });
  job->start();
}

std::expected<SecretText, Error> run(Op op, std::string_view service, std::string_view account, std::string_view secret,
                                     std::chrono::milliseconds limit) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return std::unexpected(Error{ErrorKind::Failed, std::string(kNoApplication)});
  auto call = std::make_shared<Call>();
  if (auto refused = Bridge::get().admit(app, call))
    return std::unexpected(Error{ErrorKind::Failed, std::string(*refused)});
  // Everything the job needs is copied now: the caller's texts may be gone once it gives up.
  auto bytes = std::make_shared<SecretBytes>();
  if (op == Op::Write) bytes->bytes = QByteArray(secret.data(), static_cast<qsizetype>(secret.size()));
  const QString s = qs(service), a = qs(account);

  if (QThread::currentThread() == app->thread()) {
    // Already on the main thread: run the job here, turning the event loop until it ends.
    // Input events wait meanwhile, so a click cannot start a second action under this one.
    QEventLoop loop;
    call->loop = &loop;
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    start_job(op, s, a, bytes, call);
    bool done = false;
    {
      std::lock_guard g(call->m);
      done = call->done;
    }
    if (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
  } else {
    QMetaObject::invokeMethod(
        app, [op, s, a, bytes, call] { start_job(op, s, a, bytes, call); }, Qt::QueuedConnection);
    std::unique_lock g(call->m);
    call->cv.wait_for(g, limit, [&] { return call->done; });
  }
  call->settle(Error{ErrorKind::Failed, std::string(kNoAnswer)});  // no-op when the job has ended
  std::lock_guard g(call->m);
  if (call->error) return std::unexpected(std::move(*call->error));
  return std::move(call->secret);
}

class SystemKeychain final : public Keychain {
 public:
  explicit SystemKeychain(std::chrono::milliseconds limit) : limit_(limit) {}

  std::expected<SecretText, Error> read(std::string_view service, std::string_view account) override {
    return run(Op::Read, service, account, {}, limit_);
  }

  std::expected<void, Error> write(std::string_view service, std::string_view account,
                                   std::string_view secret) override {
    auto r = run(Op::Write, service, account, secret, limit_);
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
  }

  std::expected<void, Error> remove(std::string_view service, std::string_view account) override {
    auto r = run(Op::Remove, service, account, {}, limit_);
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
  }

 private:
  std::chrono::milliseconds limit_;
};

}  // namespace

std::unique_ptr<Keychain> make_system_keychain(std::chrono::milliseconds limit) {
  return std::make_unique<SystemKeychain>(limit);
}

}  // namespace keychain
