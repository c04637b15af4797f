#pragma once
// The agent's error value: a display message plus the chain of causes below it
// (outermost first). Front ends show only the message; tool failures show the chain.
#include <string>
#include <utility>
#include <vector>

namespace zorvik {

struct Error {
  std::string message;
  std::vector<std::string> causes;

  Error() = default;
  explicit Error(std::string m) : message(std::move(m)) {}
  Error(std::string m, std::vector<std::string> c) : message(std::move(m)), causes(std::move(c)) {}

  // "message: cause1: cause2".
  std::string chain() const {
    std::string out = message;
    for (const auto& c : causes) {
      out += ": ";
      out += c;
    }
    return out;
  }
};

}  // namespace zorvik
