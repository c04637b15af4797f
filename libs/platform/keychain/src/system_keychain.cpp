#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QString>

#include <qt6keychain/keychain.h>

#include <keychain/keychain.hpp>

namespace keychain {
namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

void zero(QByteArray& b) {
  if (!b.isEmpty() && !b.isDetached()) b.detach();
  if (!b.isEmpty()) secure_zero(b.data(), static_cast<std::size_t>(b.size()));
  b.clear();
}

// Runs a job to its end on a local event loop of the calling thread.
std::expected<void, Error> run(QKeychain::Job& job) {
  if (!QCoreApplication::instance()) return std::unexpected(Error{ErrorKind::Failed, "no Qt application object"});
  job.setAutoDelete(false);
  job.setInsecureFallback(false);
  QEventLoop loop;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
  job.start();
  loop.exec();
  if (job.error() == QKeychain::NoError) return {};
  const auto kind = job.error() == QKeychain::EntryNotFound ? ErrorKind::NotFound : ErrorKind::Failed;
  return std::unexpected(Error{kind, job.errorString().toStdString()});
}

class SystemKeychain final : public Keychain {
 public:
  std::expected<SecretText, Error> read(std::string_view service, std::string_view account) override {
    QKeychain::ReadPasswordJob job(qs(service));
    job.setKey(qs(account));
    if (auto r = run(job); !r) return std::unexpected(std::move(r.error()));
    QByteArray bytes = job.binaryData();
    SecretText out(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    zero(bytes);
    return out;
  }

  std::expected<void, Error> write(std::string_view service, std::string_view account,
                                   std::string_view secret) override {
    QKeychain::WritePasswordJob job(qs(service));
    job.setKey(qs(account));
    QByteArray bytes(secret.data(), static_cast<qsizetype>(secret.size()));
    job.setBinaryData(bytes);
    zero(bytes);
    // qtkeychain keeps its own copy inside the job until the job is destroyed; it is not
    // reachable from here.
    return run(job);
  }

  std::expected<void, Error> remove(std::string_view service, std::string_view account) override {
    QKeychain::DeletePasswordJob job(qs(service));
    job.setKey(qs(account));
    return run(job);
  }
};

}  // namespace

std::unique_ptr<Keychain> make_system_keychain() { return std::make_unique<SystemKeychain>(); }

}  // namespace keychain
