/*
 * Implements the Keychain interface with blocking libsecret calls under a time limit. read, write
 * and remove first ask unavailable() whether a session bus is configured and connected. The
 * library call then runs on the caller's thread inside run_limited, while a Watchdog thread waits
 * to cancel it. Afterwards the GError decides: if set, failure() turns it into an Error and frees
 * it; if not, a null password or a false removal means NotFound. Concurrent calls share only the
 * limit, which never changes, and prepare_bus's flag, which has its own mutex.
 */
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <keychain/secret_service.hpp>

namespace keychain {
namespace {

constexpr std::string_view kNoAnswer = "系统钥匙串没有应答（Secret Service 无响应，或仍在等待解锁）";

const SecretSchema* schema() {
  static const SecretSchema s = {"org.quillmarch.Keychain",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Whether a session bus can be reached without starting one (autolaunching a bus would leave
// a stray daemon and can wait for a display).
bool session_bus_configured() {
  // An empty variable counts as unset, here and below.
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return true;
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) {
    std::error_code ec;
    // With the error_code overload, a path that cannot be examined gives false and no exception.
    return std::filesystem::exists(std::filesystem::path(r) / "bus", ec);
  }
  return false;
}

// The process's shared session-bus connection, told not to end the process when the bus goes
// away (GLib's default): a keyring that disappears is a failed call, not a lost conversation.
bool prepare_bus(std::string& why) {
  // The flag is set only on success, so a failed connection is tried again by the next call.
  static std::mutex m;
  static bool ready = false;
  std::lock_guard lk(m);
  if (ready) return true;
  GError* err = nullptr;
  GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (c == nullptr) {
    why = err ? err->message : "no session bus";
    if (err) g_error_free(err);
    return false;
  }
  g_dbus_connection_set_exit_on_close(c, FALSE);
  g_object_unref(c);  // the shared connection stays alive for the process
  ready = true;
  return true;
}

// Cancels the call's GCancellable when the limit passes first.
class Watchdog {
 public:
  Watchdog(GCancellable* c, std::chrono::milliseconds limit)
      : t_([this, c, limit] {
          std::unique_lock lk(m_);
          // Waiting on done_ means that a finish() arriving before this thread starts to wait is
          // not missed, and that a spurious wakeup cancels nothing.
          if (!cv_.wait_for(lk, limit, [this] { return done_; })) {
            fired_ = true;
            g_cancellable_cancel(c);
          }
        }) {}
  ~Watchdog() {
    // Without this, join would wait out the rest of the limit after a quick call.
    finish();
    t_.join();
  }
  bool fired() {
    std::lock_guard lk(m_);
    return fired_;
  }
  void finish() {
    {
      std::lock_guard lk(m_);
      done_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  // Declared last: members are initialized in order, and the thread uses the mutex, the condition
  // variable and both flags as soon as it starts.
  std::thread t_;
};

// Runs one blocking library call with a cancellable that a watchdog cancels when the limit
// passes first; `timed_out` says whether it did.
template <class Call>
auto run_limited(std::chrono::milliseconds limit, bool& timed_out, Call&& call) {
  GCancellable* c = g_cancellable_new();
  std::invoke_result_t<Call&, GCancellable*> result{};
  {
    // The inner scope joins the watchdog before the unref below, so the thread cannot cancel a
    // released object.
    Watchdog w(c, limit);
    result = call(c);
    // Must precede fired(): once done_ is set under the lock the watchdog can no longer fire, so
    // the value read next is final.
    w.finish();
    timed_out = w.fired();
  }
  g_object_unref(c);
  return result;
}

Error not_found() { return Error{ErrorKind::NotFound, "No matching entry found in secure storage"}; }

// Takes ownership of `err`, which may be null. After a timeout the library's message would only
// report the cancellation, so the fixed text replaces it.
Error failure(GError* err, bool timed_out) {
  Error e{ErrorKind::Failed,
          timed_out ? std::string(kNoAnswer) : std::string("系统钥匙串调用失败: ") + (err ? err->message : "unknown")};
  if (err) g_error_free(err);
  return e;
}

class SecretServiceKeychain final : public Keychain {
 public:
  explicit SecretServiceKeychain(std::chrono::milliseconds limit) : limit_(limit) {}

  std::expected<SecretText, Error> read(std::string_view service, std::string_view account) override {
    if (auto bad = unavailable()) return std::unexpected(*bad);
    // The library wants null-terminated strings, which a string_view does not promise.
    const std::string s(service), a(account);
    GError* err = nullptr;
    bool timed_out = false;
    gchar* pw = run_limited(limit_, timed_out, [&](GCancellable* c) {
      return secret_password_lookup_sync(schema(), c, &err, "service", s.c_str(), "account", a.c_str(), nullptr);
    });
    // Tests the error and not timed_out: the limit can pass just as the call succeeds, and that
    // result still counts.
    if (err != nullptr) {
      if (pw) secret_password_free(pw);
      return std::unexpected(failure(err, timed_out));
    }
    if (pw == nullptr) return std::unexpected(not_found());
    SecretText out{std::string_view(pw)};
    secret_password_free(pw);  // zeroes the library's copy
    return out;
  }

  std::expected<void, Error> write(std::string_view service, std::string_view account,
                                   std::string_view secret) override {
    if (auto bad = unavailable()) return std::unexpected(*bad);
    const std::string s(service), a(account);
    std::string pw(secret);
    // Service "app" and account "key" give the label "app/key"; lookups go by the attributes and
    // do not use it.
    const std::string label = s + "/" + a;
    GError* err = nullptr;
    bool timed_out = false;
    run_limited(limit_, timed_out, [&](GCancellable* c) {
      return secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), pw.c_str(), c, &err,
                                        "service", s.c_str(), "account", a.c_str(), nullptr);
    });
    // Comes before the error check so that both ways out zero this copy.
    secure_zero(pw);
    if (err != nullptr) return std::unexpected(failure(err, timed_out));
    return {};
  }

  std::expected<void, Error> remove(std::string_view service, std::string_view account) override {
    if (auto bad = unavailable()) return std::unexpected(*bad);
    const std::string s(service), a(account);
    GError* err = nullptr;
    bool timed_out = false;
    const gboolean removed = run_limited(limit_, timed_out, [&](GCancellable* c) {
      return secret_password_clear_sync(schema(), c, &err, "service", s.c_str(), "account", a.c_str(), nullptr);
    });
    if (err != nullptr) return std::unexpected(failure(err, timed_out));
    // No match is not an error to the library; it only returns false.
    if (!removed) return std::unexpected(not_found());
    return {};
  }

 private:
  std::optional<Error> unavailable() {
    // Checked before connecting, because g_bus_get_sync may try to launch a bus when none is
    // configured.
    if (!session_bus_configured())
      return Error{ErrorKind::Failed, "系统钥匙串不可用：没有 D-Bus 会话总线（Secret Service）"};
    std::string why;
    if (!prepare_bus(why)) return Error{ErrorKind::Failed, "系统钥匙串不可用: " + why};
    return std::nullopt;
  }

  std::chrono::milliseconds limit_;
};

}  // namespace

std::unique_ptr<Keychain> make_secret_service_keychain(std::chrono::milliseconds limit) {
  return std::make_unique<SecretServiceKeychain>(limit);
}

}  // namespace keychain
