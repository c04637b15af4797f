#pragma once
#include <string>
#include <string_view>

namespace vorn_mcp::credentials {

// A token's text, overwritten with zeros when released. Move-only.
class SecretToken {
 public:
  SecretToken() = default;
  explicit SecretToken(std::string text) : text_(std::move(text)) {}
  SecretToken(SecretToken&& o) noexcept;
  SecretToken& operator=(SecretToken&& o) noexcept;
  SecretToken(const SecretToken&) = delete;
  SecretToken& operator=(const SecretToken&) = delete;
  ~SecretToken();
  std::string_view view() const noexcept { return text_; }
  bool empty() const noexcept { return text_.empty(); }

 private:
  void wipe() noexcept;
  std::string text_;
};

// Overwrites a string's whole buffer with zeros in a way the compiler keeps, then clears it.
void wipe(std::string& s) noexcept;

}  // namespace vorn_mcp::credentials
