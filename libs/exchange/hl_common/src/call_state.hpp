#pragma once
// Shared state behind a CallHandle: who wins between completion and cancellation.
#include <functional>
#include <memory>
#include <mutex>

#include <hl_common/call.hpp>

namespace hl_common::detail {

struct CallState {
  std::mutex mu;
  bool finished = false;
  bool cancelled = false;
  std::function<void()> on_cancel;  // closes what the request holds open; run at most once

  // Claims the right to run the completion; false when the call was cancelled first.
  bool try_finish() {
    std::function<void()> drop;
    std::lock_guard lock(mu);
    if (cancelled || finished) return false;
    finished = true;
    drop = std::move(on_cancel);
    return true;
  }

  void cancel() {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu);
      if (finished || cancelled) return;
      cancelled = true;
      fn = std::move(on_cancel);
    }
    if (fn) fn();
  }

  void set_on_cancel(std::function<void()> fn) {
    std::lock_guard lock(mu);
    if (!finished && !cancelled) on_cancel = std::move(fn);
  }
};

}  // namespace hl_common::detail
