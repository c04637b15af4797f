#pragma once
// Handling of login secrets (codes, verifiers, tokens): buffers are overwritten before they
// are freed, and a text that may quote a request's form has the form's values removed.
#include <string>
#include <string_view>

#include <openssl/crypto.h>

#include <zorvik/http_io.hpp>

namespace zorvik::oauth::secret {

inline void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

// Wipes the referenced text when the scope ends.
struct Wiped {
  std::string& s;
  ~Wiped() { wipe(s); }
};

// `text` without any value of the URL-encoded `form`, in its encoded or decoded spelling.
std::string scrub_form(std::string text, std::string_view form);

}  // namespace zorvik::oauth::secret
