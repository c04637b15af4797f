#pragma once
// Gateway failures as error chains: each link an English message naming the action (and, for
// files, the full path); the full chain reads as the messages joined by ": ". The innermost
// operating-system error keeps its errno so that callers can tell contention from failure.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace fs_private {
struct IoError;
}

namespace vorn_mcp::error {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, int os_code = 0) : chain_{std::move(message)}, os_code_(os_code) {}
  // The operating system's error `code` with its own text.
  [[nodiscard]] static Error os(int code);
  [[nodiscard]] static Error io(const fs_private::IoError& e);

  // This error wrapped in an outer message.
  [[nodiscard]] Error context(std::string outer) &&;
  [[nodiscard]] Error context(std::string outer) const&;

  // The outermost message.
  const std::string& message() const { return chain_.front(); }
  // Every message, outermost first.
  const std::vector<std::string>& chain() const { return chain_; }
  std::string text() const;
  // The errno of the innermost operating-system error; 0 when there is none.
  int os_code() const noexcept { return os_code_; }

 private:
  std::vector<std::string> chain_;
  int os_code_ = 0;
};

template <class T = void>
using Result = std::expected<T, Error>;

// Wraps the error of `r`, if any, in `outer`.
template <class T>
[[nodiscard]] Result<T> with_context(std::expected<T, Error> r, std::string_view outer) {
  if (r) return r;
  return std::unexpected(std::move(r.error()).context(std::string(outer)));
}

}  // namespace vorn_mcp::error
