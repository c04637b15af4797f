/*
 * Takes flock locks without blocking and builds a timed wait by repeating that single attempt
 * until it succeeds, fails for a reason other than contention, or runs out of time.
 */
#include <cerrno>
#include <thread>

#include <sys/file.h>

#include <file_lock/file_lock.hpp>

namespace file_lock {

fs_private::Result<> try_lock(const fs_private::File& file, bool exclusive) {
  for (;;) {
    if (::flock(file.fd(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return {};
    if (errno != EINTR) return std::unexpected(fs_private::IoError::last());
  }
}

bool is_lock_contention(int os_code) noexcept { return os_code == EWOULDBLOCK || os_code == EAGAIN; }

fs_private::Result<> lock_polling(const fs_private::File& file, bool exclusive, std::chrono::milliseconds limit,
                                  std::chrono::milliseconds poll) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto r = try_lock(file, exclusive);
    if (r || !is_lock_contention(r.error().code)) return r;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return r;
    // With a limit of 100 ms and a poll of 30 ms the sleeps are about 30, 30, 30 and 10, and one
    // more attempt follows the last.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(poll, deadline - now));
  }
}

}  // namespace file_lock
