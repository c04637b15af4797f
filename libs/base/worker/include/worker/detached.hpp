#pragma once
// One-off blocking work on a named thread of its own that nobody joins: the work delivers its
// own result (a channel, a callback), and a caller that stops waiting leaves it to finish.
// Work that may queue behind other work belongs on a `Worker` instead.
#include <functional>
#include <string>

namespace worker {

// Starts a detached thread named `name` (at most 15 bytes are kept, the length Linux allows)
// that runs `job`. Throws std::system_error, with `job` dropped unrun, when no thread can be
// started.
void run_detached(std::string name, std::move_only_function<void()> job);

}  // namespace worker
