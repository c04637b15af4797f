#pragma once
// The search engine's error: a message with the chain of causes under it. Shown to a user it
// is the message followed, for each cause from the outermost inward, by ": " and the cause.
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace quillmarch::smart_money_search {

struct Error {
  std::string message;
  std::vector<std::string> causes;  // outermost first

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}
  Error(std::string msg, std::vector<std::string> chain) : message(std::move(msg)), causes(std::move(chain)) {}

  // This error placed under a new outer message.
  [[nodiscard]] Error context(std::string outer) const& {
    Error e(std::move(outer));
    e.causes.reserve(causes.size() + 1);
    e.causes.push_back(message);
    e.causes.insert(e.causes.end(), causes.begin(), causes.end());
    return e;
  }
  [[nodiscard]] Error context(std::string outer) && {
    causes.insert(causes.begin(), std::move(message));
    message = std::move(outer);
    return std::move(*this);
  }

  // The message with its chain: "outer: cause: root".
  std::string display() const {
    std::string out = message;
    for (const auto& c : causes) {
      out += ": ";
      out += c;
    }
    return out;
  }
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// An error from a message alone, ready to return.
inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
// An error with one cause under it.
inline std::unexpected<Error> fail(std::string message, std::string cause) {
  return std::unexpected(Error(std::move(message), {std::move(cause)}));
}

}  // namespace quillmarch::smart_money_search
