#pragma once
// The proxy test (is the saved proxy reachable, does it take its credentials, does it reach the
// model provider) and the egress check (which public address the proxy's traffic leaves from,
// compared with the direct one). Each runs on a worker thread of its own, never on the UI or
// the I/O runtime threads, and hands its single result through a one-shot channel.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <channel/channel.hpp>
#include <quillmarch/ai_host.hpp>

namespace hl_common::http {
class Client;
}

namespace quillmarch::ai_host {

// The origin the proxy test requests for the default channel's provider id (none: Anthropic).
std::string proxy_test_target(const std::optional<std::string>& provider_id);

// The public IP echo endpoints, asked in this order.
std::vector<std::string> default_egress_endpoints();

struct ProxyCheckWaits {
  std::chrono::milliseconds proxy_connect{6000};
  std::chrono::milliseconds test_request{20000};
  std::chrono::milliseconds egress_via_proxy{15000};
  std::chrono::milliseconds egress_direct{10000};
};

// The first address one of `endpoints` reports through `client` (blocking; not on a runtime
// thread). At most 4096 characters of each answer are looked at, whatever its status.
std::optional<std::string> fetch_egress_ip(hl_common::http::Client& client, const std::vector<std::string>& endpoints);

// Blocking forms.
ProxyTestOutcome proxy_test(std::string_view proxy_url, std::string_view target_url, const ProxyCheckWaits& waits = {});
EgressVerdict egress_check(std::string_view proxy_url, const std::vector<std::string>& endpoints,
                           const ProxyCheckWaits& waits = {});

// Started on a worker thread; the receiver gets the one result.
channel::Receiver<ProxyTestOutcome> run_proxy_test(std::string proxy_url, std::string target_url,
                                                   ProxyCheckWaits waits = {});
channel::Receiver<EgressVerdict> run_egress_check(std::string proxy_url,
                                                  std::vector<std::string> endpoints = default_egress_endpoints(),
                                                  ProxyCheckWaits waits = {});

}  // namespace quillmarch::ai_host
