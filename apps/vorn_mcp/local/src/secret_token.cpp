/*
 * Zeroes token text on move, assignment and destruction, all through the one free wipe().
 */
#include <openssl/crypto.h>

#include <vorn_mcp/secret_token.hpp>

namespace vorn_mcp::credentials {

void wipe(std::string& s) noexcept {
  if (s.capacity() > 0) OPENSSL_cleanse(s.data(), s.capacity());
  s.clear();
}

// Moving a short string copies it out of its inline buffer, so the source has to be wiped as well.
SecretToken::SecretToken(SecretToken&& o) noexcept : text_(std::move(o.text_)) { o.wipe(); }

SecretToken& SecretToken::operator=(SecretToken&& o) noexcept {
  if (this != &o) {
    wipe();
    text_ = std::move(o.text_);
    o.wipe();
  }
  return *this;
}

SecretToken::~SecretToken() { wipe(); }

void SecretToken::wipe() noexcept { credentials::wipe(text_); }

}  // namespace vorn_mcp::credentials
