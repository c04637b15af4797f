/*
 * Checks whether a proxy works and which public IP address its traffic leaves from. The
 * asynchronous HTTP client is wrapped into blocking calls, so the two checks read as plain
 * sequences, and the run_ functions move them onto a worker and hand back a receiver. The proxy
 * test first opens a bare TCP connection, so that a dead proxy can be told apart from a failing
 * target. The egress check asks the same services through the proxy and then directly, and
 * compares the answers.
 */
#include <condition_variable>
#include <mutex>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/url/parse.hpp>

#include <hl_common/http.hpp>
#include <quillmarch/ai_proxy_check.hpp>
#include <worker/detached.hpp>

namespace quillmarch::ai_host {

namespace http = hl_common::http;
namespace asio = boost::asio;

// A missing or unknown id falls through to the last target; comparing an empty optional with a
// string is simply false.
std::string proxy_test_target(const std::optional<std::string>& id) {
  if (id == "openai") return "https://api.openai.com/";
  if (id == "google") return "https://generativelanguage.googleapis.com/";
  if (id == "chatgpt") return "https://chatgpt.com/";
  if (id == "deepseek") return "https://api.deepseek.com/";
  if (id == "github-copilot") return "https://api.individual.githubcopilot.com/";
  return "https://api.anthropic.com/";
}

std::vector<std::string> default_egress_endpoints() {
  return {"https://api.ipify.org/", "https://checkip.amazonaws.com/", "https://www.cloudflare.com/cdn-cgi/trace"};
}

namespace {

constexpr std::size_t kAnswerLimit = 4096;

// A GET whose reply body is read (up to `limit` bytes) whatever its status.
struct Fetched {
  std::uint16_t status = 0;
  std::string body;
};

std::expected<Fetched, hl_common::error::HttpError> fetch(http::Client& client, const std::string& url,
                                                          std::size_t limit) {
  // The callbacks hold the slot through a shared pointer, so one that fires after this function
  // has returned still writes to live memory.
  struct Slot {
    std::mutex m;
    std::condition_variable cv;
    std::optional<http::StreamResult> head;
    std::optional<std::expected<std::string, hl_common::error::HttpError>> piece;
  };
  auto slot = std::make_shared<Slot>();
  http::Request req;
  req.method = "GET";
  req.url = url;
  req.waits.connect = client.options().connect_timeout;
  req.waits.total = client.options().total_timeout;
  auto handle = client.open(std::move(req), [slot](http::StreamResult r) {
    std::lock_guard lk(slot->m);
    slot->head.emplace(std::move(r));
    slot->cv.notify_all();
  });
  std::unique_lock lk(slot->m);
  // The condition is tested before sleeping, so a reply that came before this line is not missed.
  slot->cv.wait(lk, [&] { return slot->head.has_value(); });
  handle.detach();
  auto reply = std::move(*slot->head);
  lk.unlock();
  if (!reply) return std::unexpected(std::move(reply.error()));
  Fetched out;
  out.status = reply->head.status;
  // A limit of 0 skips the loop: just the status is fetched and no body is read.
  while (out.body.size() < limit) {
    {
      std::lock_guard l2(slot->m);
      // The previous piece must be cleared before the next read starts, or the wait below would
      // return at once with old data.
      slot->piece.reset();
    }
    reply->body->read([slot](std::expected<std::string, hl_common::error::HttpError> p) {
      std::lock_guard l3(slot->m);
      slot->piece.emplace(std::move(p));
      slot->cv.notify_all();
    });
    std::unique_lock l4(slot->m);
    slot->cv.wait(l4, [&] { return slot->piece.has_value(); });
    auto piece = std::move(*slot->piece);
    l4.unlock();
    if (!piece) return std::unexpected(std::move(piece.error()));
    // An empty piece marks the end of the body.
    if (piece->empty()) break;
    out.body += *piece;
  }
  reply->body->close();
  // The last piece may overshoot: with a limit of 4096, 4000 bytes plus a piece of 200 make 4200,
  // cut back to 4096.
  if (out.body.size() > limit) out.body.resize(limit);
  return out;
}

std::unique_ptr<http::Client> make_client(http::Proxy::Mode mode, std::string_view proxy_url,
                                          std::chrono::milliseconds wait) {
  http::Options o;
  o.proxy.mode = mode;
  o.proxy.url = std::string(proxy_url);
  o.connect_timeout = wait;
  o.total_timeout = wait;
  o.max_body = 1 << 20;
  return std::make_unique<http::Client>(std::move(o));
}

struct ProxyAddress {
  std::string scheme;
  std::string host;
  std::string port;
};

std::optional<ProxyAddress> proxy_address(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return std::nullopt;
  ProxyAddress a;
  a.scheme = std::string(parsed->scheme());
  std::string host(parsed->encoded_host());
  // The URL writes an IPv6 host in brackets, but the resolver and the address comparison in
  // egress_check() need the bare literal.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  a.host = std::move(host);
  a.port = parsed->has_port() && !parsed->port().empty() ? std::string(parsed->port())
                                                         : (a.scheme == "https" ? "443" : "80");
  return a;
}

// A TCP connection to the proxy itself within `limit`, closed again at once.
bool tcp_reachable(const ProxyAddress& a, std::chrono::milliseconds limit) {
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  asio::ip::tcp::socket socket(io);
  bool ok = false;
  resolver.async_resolve(a.host, a.port, [&](boost::system::error_code ec, asio::ip::tcp::resolver::results_type rs) {
    if (ec) return;
    asio::async_connect(socket, rs, [&](boost::system::error_code cec, const asio::ip::tcp::endpoint&) { ok = !cec; });
  });
  // Lookup and connection share this one time limit, and each resolved address is tried in turn
  // until one accepts. If time runs out, `ok` stays false; handlers still pending are destroyed
  // with `io` without being called, so their references to locals are not used.
  io.run_for(limit);
  boost::system::error_code ignored;
  socket.close(ignored);
  return ok;
}

template <class T, class F>
channel::Receiver<T> on_worker(const char* name, F work) {
  auto [tx, rx] = channel::oneshot<T>();
  try {
    worker::run_detached(name, [tx = std::move(tx), work = std::move(work)]() mutable { std::move(tx).send(work()); });
  } catch (const std::system_error&) {
    // The receiver sees the channel closed: nothing changes for the caller.
  }
  // `rx` is a structured binding, which a plain return would not move implicitly, so the move is
  // spelled out.
  return std::move(rx);
}

}  // namespace

// Tries the services in order and stops at the first answer that holds an address. A failed
// request or an unreadable answer just leads to the next one; none means that the list was empty
// or nobody gave an address.
std::optional<std::string> fetch_egress_ip(http::Client& client, const std::vector<std::string>& endpoints) {
  for (const auto& url : endpoints) {
    auto got = fetch(client, url, kAnswerLimit);
    if (!got) continue;
    if (auto ip = parse_egress_ip(got->body)) return ip;
  }
  return std::nullopt;
}

ProxyTestOutcome proxy_test(std::string_view proxy_url, std::string_view target_url, const ProxyCheckWaits& waits) {
  auto address = proxy_address(proxy_url);
  if (!address) return outcome::ProxyUnreachable{};
  // From here on the proxy is known to accept connections, which is why the classification at the
  // end is given `true`.
  if (!tcp_reachable(*address, waits.proxy_connect)) return outcome::ProxyUnreachable{};
  auto client = make_client(http::Proxy::Mode::Given, proxy_url, waits.test_request);
  auto reply = fetch(*client, std::string(target_url), 0);
  if (reply) {
    // A plain-http target answered by the proxy itself with 407 is a refusal of the
    // credentials, not the provider's answer.
    if (reply->status == 407) return outcome::AuthRejected{};
    // Any other status counts as reachable, even 401 or 404: the test asks whether an answer came
    // back, not whether the request was accepted.
    return outcome::Reachable{reply->status};
  }
  // The client can also report a 407 as an error carrying that status. It is checked before the
  // message text, which is the weaker evidence.
  if (reply.error().status == 407) return outcome::AuthRejected{};
  return classify_proxy_error(true, error_chain(reply.error().message));
}

EgressVerdict egress_check(std::string_view proxy_url, const std::vector<std::string>& endpoints,
                           const ProxyCheckWaits& waits) {
  auto address = proxy_address(proxy_url);
  if (!address) return verdict::Unknown{};
  auto via = make_client(http::Proxy::Mode::Given, proxy_url, waits.egress_via_proxy);
  auto ip = fetch_egress_ip(*via, endpoints);
  if (!ip) return verdict::Unknown{};
  boost::system::error_code ec;
  asio::ip::make_address(address->host, ec);
  // Compared just when the proxy host is itself an IP literal; no lookup is made for a name. A
  // match settles the verdict without the direct request.
  if (!ec && address->host == *ip) return verdict::ProxyHost{*ip};
  auto direct_client = make_client(http::Proxy::Mode::None, "", waits.egress_direct);
  auto direct = fetch_egress_ip(*direct_client, endpoints);
  // The address seen through the proxy is still passed on, although there is nothing to compare it
  // with.
  if (!direct) return verdict::NoDirect{*ip};
  if (*direct == *ip) return verdict::Same{*ip};
  return verdict::Different{*ip, *direct};
}

channel::Receiver<ProxyTestOutcome> run_proxy_test(std::string proxy_url, std::string target_url,
                                                   ProxyCheckWaits waits) {
  // The strings are moved into the job, so the caller's copies need not outlive this call.
  return on_worker<ProxyTestOutcome>("ai-proxy-test",
                                     [proxy_url = std::move(proxy_url), target_url = std::move(target_url), waits] {
                                       return proxy_test(proxy_url, target_url, waits);
                                     });
}

channel::Receiver<EgressVerdict> run_egress_check(std::string proxy_url, std::vector<std::string> endpoints,
                                                  ProxyCheckWaits waits) {
  return on_worker<EgressVerdict>("ai-egress-check",
                                  [proxy_url = std::move(proxy_url), endpoints = std::move(endpoints), waits] {
                                    return egress_check(proxy_url, endpoints, waits);
                                  });
}

}  // namespace quillmarch::ai_host
