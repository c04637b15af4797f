/*
 * Builds error chains by putting each new context at index 0, so text() can join the messages in
 * stored order.
 */
#include <cstring>

#include <fs_private/fs_private.hpp>
#include <vorn_mcp/error.hpp>

namespace vorn_mcp::error {

Error Error::os(int code) { return Error(std::strerror(code), code); }

Error Error::io(const fs_private::IoError& e) { return Error(e.text(), e.code); }

Error Error::context(std::string outer) && {
  chain_.insert(chain_.begin(), std::move(outer));
  return std::move(*this);
}

Error Error::context(std::string outer) const& {
  // Copying first leaves this error unchanged; the rvalue overload then does the wrapping.
  Error copy = *this;
  return std::move(copy).context(std::move(outer));
}

std::string Error::text() const {
  std::string out;
  for (const std::string& m : chain_) {
    if (!out.empty()) out += ": ";
    out += m;
  }
  return out;
}

}  // namespace vorn_mcp::error
