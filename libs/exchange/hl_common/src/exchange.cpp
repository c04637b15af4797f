/*
 * Builds one HTTP client on the first call and shares it; the static's initialisation is
 * thread-safe.
 */
#include <hl_common/exchange.hpp>

namespace hl_common::exchange {

http::Client& client() {
  static http::Client c([] {
    http::Options o;
    o.connect_timeout = std::chrono::seconds(10);
    o.total_timeout = std::chrono::seconds(30);
    o.build_failure_text = "build Hyperliquid exchange HTTP client";
    return o;
  }());
  return c;
}

}  // namespace hl_common::exchange
