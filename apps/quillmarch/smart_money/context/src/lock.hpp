#pragma once
// The process-wide lock of the context document. An operation that ends by an exception while
// holding it marks it broken; every later operation then fails at once.
#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <string>

namespace quillmarch::smart_money::context::detail {

struct ContextLock {
  std::mutex mutex;
  std::atomic<bool> poisoned{false};
};
ContextLock& context_lock();

inline constexpr const char* kPoisoned = "smart money context lock poisoned";

// Runs `fn` under the lock; `fn` returns std::expected<void, std::string>.
template <class Fn>
std::expected<void, std::string> with_lock(Fn&& fn) {
  ContextLock& lock = context_lock();
  if (lock.poisoned.load()) return std::unexpected(std::string(kPoisoned));
  std::unique_lock guard(lock.mutex);
  if (lock.poisoned.load()) return std::unexpected(std::string(kPoisoned));
  struct Poison {
    ContextLock& lock;
    int exceptions = std::uncaught_exceptions();
    ~Poison() {
      if (std::uncaught_exceptions() > exceptions) lock.poisoned.store(true);
    }
  } poison{lock};
  return fn();
}

}  // namespace quillmarch::smart_money::context::detail
