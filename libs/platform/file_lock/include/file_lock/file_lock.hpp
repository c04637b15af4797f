#pragma once
// Advisory whole-file locks (flock) taken without blocking; contention is the would-block
// error, which the callers either report at once or wait out by polling.
#include <chrono>

#include <fs_private/fs_private.hpp>

namespace file_lock {

// One attempt at an exclusive or shared lock on the open file.
[[nodiscard]] fs_private::Result<> try_lock(const fs_private::File& file, bool exclusive);

// Whether an error means that another holder has the lock.
bool is_lock_contention(int os_code) noexcept;

// Retries `try_lock` every `poll` until `limit` has passed since the first attempt (the last
// sleep shortened to what remains). Contention past the limit is returned as the would-block
// error; any other error at once.
[[nodiscard]] fs_private::Result<> lock_polling(const fs_private::File& file, bool exclusive,
                                                std::chrono::milliseconds limit, std::chrono::milliseconds poll);

}  // namespace file_lock
