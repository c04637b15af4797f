#pragma once
// Handle of one request in flight on the runtime. Dropping the handle abandons the request:
// its connection is closed and its completion function is not started afterwards.
#include <memory>

namespace hl_common {

namespace detail {
struct CallState;
}

class CallHandle {
 public:
  CallHandle() noexcept = default;
  explicit CallHandle(std::shared_ptr<detail::CallState> state) noexcept;
  CallHandle(CallHandle&&) noexcept = default;
  CallHandle& operator=(CallHandle&& other) noexcept;
  CallHandle(const CallHandle&) = delete;
  CallHandle& operator=(const CallHandle&) = delete;
  ~CallHandle();

  // Abandons the request. The completion function does not start after this returns (one
  // that already started may still be running on a worker thread).
  void cancel() noexcept;
  // Lets the request run to its end without this handle.
  void detach() noexcept;
  // Whether the completion function has been started.
  bool finished() const noexcept;

 private:
  std::shared_ptr<detail::CallState> state_;
};

}  // namespace hl_common
