#pragma once
// What a task of the runtime threw, when it should have thrown nothing: the exception stops
// at the task's edge (never crossing the library boundary) and goes to the program's log.
#include <exception>
#include <string_view>

namespace hl_common::runtime::detail {

// Logs one line "<task> failed: <what>" under `target`; never throws.
void log_task_failure(std::string_view target, std::string_view task, std::exception_ptr failure) noexcept;

// Completion of a co_spawn'ed task whose outcome nobody waits for: logs what it threw. Both
// texts must outlive the task (string literals).
struct LogFailure {
  std::string_view target;
  std::string_view task;
  void operator()(std::exception_ptr failure) const noexcept {
    if (failure) log_task_failure(target, task, failure);
  }
};

}  // namespace hl_common::runtime::detail
