#include "keychain_worker.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include <worker/worker.hpp>

namespace quillmarch::ai_credentials::detail {

namespace {

// One long-lived thread that makes the calls into a store set by a test. A job that outlives its
// caller's wait still runs to its end; its outcome is then dropped.
worker::Worker& store_worker() {
  static auto* w = new worker::Worker("ai-keychain");  // never destroyed: jobs may still be queued at exit
  return *w;
}

struct Settings {
  std::mutex m;
  std::shared_ptr<keychain::Keychain> store;
  std::chrono::milliseconds read_wait{250};
  std::chrono::milliseconds write_wait{2000};
};

Settings& settings() {
  static Settings s;
  return s;
}

std::shared_ptr<keychain::Keychain> current_store(std::chrono::milliseconds& read_wait,
                                                  std::chrono::milliseconds& write_wait) {
  auto& s = settings();
  std::lock_guard lk(s.m);
  read_wait = s.read_wait;
  write_wait = s.write_wait;
  return s.store;
}

// Runs `call` and waits at most `wait` for its result. The system keychain bounds its own
// calls on any thread and runs its jobs on the main thread: a call from the main thread must
// run right there (a main thread blocked here on the worker could never serve the worker's job),
// and one from any other thread needs no worker of ours either. A store set by a test cannot
// bound itself, so it runs on the worker.
template <class R>
R run(std::chrono::milliseconds wait, std::function<R(keychain::Keychain&)> call, R on_timeout) {
  std::chrono::milliseconds rw{}, ww{};
  auto store = current_store(rw, ww);
  if (!store) {
    const auto system = keychain::make_system_keychain(wait);
    return call(*system);
  }
  struct Slot {
    std::mutex m;
    std::condition_variable cv;
    std::optional<R> result;
  };
  auto slot = std::make_shared<Slot>();
  // A refused call (a full queue) is answered as a store that did not answer in time.
  if (!store_worker().post([slot, store, call = std::move(call)]() mutable {
        R r = call(*store);
        std::lock_guard lk(slot->m);
        slot->result.emplace(std::move(r));
        slot->cv.notify_all();
      }))
    return on_timeout;
  std::unique_lock lk(slot->m);
  if (!slot->cv.wait_for(lk, wait, [&] { return slot->result.has_value(); })) return on_timeout;
  return std::move(*slot->result);
}

keychain::Error timeout_error() { return {keychain::ErrorKind::Failed, "系统钥匙串无响应（可能已锁定）"}; }

}  // namespace

void set_store(std::shared_ptr<keychain::Keychain> store) {
  auto& s = settings();
  std::lock_guard lk(s.m);
  s.store = std::move(store);
}

void set_waits(std::chrono::milliseconds read, std::chrono::milliseconds write) {
  auto& s = settings();
  std::lock_guard lk(s.m);
  s.read_wait = read;
  s.write_wait = write;
}

std::expected<keychain::SecretText, keychain::Error> read(std::string service, std::string account) {
  using R = std::expected<keychain::SecretText, keychain::Error>;
  std::chrono::milliseconds rw{}, ww{};
  current_store(rw, ww);
  // SecretText is move-only; the worker hands it over through a shared slot.
  auto out = run<std::shared_ptr<R>>(
      rw, [service, account](keychain::Keychain& kc) { return std::make_shared<R>(kc.read(service, account)); },
      nullptr);
  if (!out) return std::unexpected(timeout_error());
  return std::move(*out);
}

std::expected<void, keychain::Error> write(std::string service, std::string account, keychain::SecretText secret) {
  using R = std::expected<void, keychain::Error>;
  std::chrono::milliseconds rw{}, ww{};
  current_store(rw, ww);
  auto shared = std::make_shared<keychain::SecretText>(std::move(secret));
  return run<R>(
      ww, [service, account, shared](keychain::Keychain& kc) { return kc.write(service, account, shared->view()); },
      std::unexpected(timeout_error()));
}

std::expected<void, keychain::Error> remove(std::string service, std::string account) {
  using R = std::expected<void, keychain::Error>;
  std::chrono::milliseconds rw{}, ww{};
  current_store(rw, ww);
  return run<R>(
      ww, [service, account](keychain::Keychain& kc) { return kc.remove(service, account); },
      std::unexpected(timeout_error()));
}

}  // namespace quillmarch::ai_credentials::detail
