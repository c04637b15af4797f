// The browser login: PKCE, the authorisation URL, the loopback callback server and the code
// exchange that ends in auth.json.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <list>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <browser_launcher/browser_launcher.hpp>
#include <callback_await/callback_await.hpp>
#include <fs_private/fs_private.hpp>
#include <slot_admission/slot_admission.hpp>
#include <unicode_text/unicode_text.hpp>
#include <zorvik/oauth.hpp>
#include <zorvik/oauth_secret.hpp>

namespace zorvik::oauth {
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

std::string random_bytes(std::size_t n) {
  std::string b(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), static_cast<int>(n)) != 1) {
    // Without a secure random source no login secret can be made; never fall back to a weak one.
    std::fputs("zorvik: 安全随机数不可用\n", stderr);
    std::abort();
  }
  return b;
}

bool equal_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

PkcePair generate_pkce() {
  std::string raw = random_bytes(64);
  PkcePair p;
  p.verifier = base64url(raw);
  secret::wipe(raw);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(p.verifier.data()), p.verifier.size(), digest);
  p.challenge = base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  return p;
}

std::string generate_state() {
  std::string raw = random_bytes(32);
  std::string s = base64url(raw);
  secret::wipe(raw);
  return s;
}

std::string authorize_url(std::string_view iss, std::string_view client, std::string_view redirect_uri,
                          std::string_view challenge, std::string_view state) {
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"response_type", "code"},
      {"client_id", client},
      {"redirect_uri", redirect_uri},
      {"scope", "openid profile email offline_access api.connectors.read api.connectors.invoke"},
      {"code_challenge", challenge},
      {"code_challenge_method", "S256"},
      {"id_token_add_organizations", "true"},
      {"codex_cli_simplified_flow", "true"},
      {"state", state},
      {"originator", "codex_cli_rs"},
  };
  std::string q;
  for (const auto& [k, v] : pairs) {
    if (!q.empty()) q += '&';
    q += k;
    q += '=';
    q += percent_encode(v);
  }
  return fmt::format("{}/oauth/authorize?{}", iss, q);
}

// ---- listener -------------------------------------------------------------------------

CallbackListener::CallbackListener(CallbackListener&& o) noexcept : fds_(std::move(o.fds_)), port_(o.port_) {
  o.fds_.clear();
}

CallbackListener& CallbackListener::operator=(CallbackListener&& o) noexcept {
  if (this != &o) {
    close();
    fds_ = std::move(o.fds_);
    o.fds_.clear();
    port_ = o.port_;
  }
  return *this;
}

CallbackListener::~CallbackListener() { close(); }

void CallbackListener::close() {
  for (int fd : fds_) ::close(fd);
  fds_.clear();
}

namespace {

// A listening socket on one loopback address; -1 with errno set on failure. Close-on-exec so
// a browser started from here inherits no listener; SO_REUSEADDR only lets a port in TIME_WAIT
// be bound again (never SO_REUSEPORT: no second listener may share the port).
int listen_on(int family, std::uint16_t port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // A connection is handed over once its first bytes are in (one that sends nothing, after
  // about a second): its place among the slots is judged by what it has sent, and a
  // browser's head is then there to be counted.
  int defer = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer, sizeof defer);
  int rc;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // A deep queue: a flood's connects wait in it rather than make a browser's connect wait
  // for a repeated SYN.
  if (rc != 0 || ::listen(fd, SOMAXCONN) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

std::uint16_t bound_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

}  // namespace

std::expected<CallbackListener, std::string> CallbackListener::bind(std::uint16_t port) {
  // A free port asked for (port 0) may be held on [::1] by someone else: try a few.
  for (int attempt = 0; attempt < (port == 0 ? 8 : 1); ++attempt) {
    const int v4 = listen_on(AF_INET, port);
    if (v4 < 0) return std::unexpected(fmt::format("127.0.0.1:{}: {}", port, fs_private::IoError::last().text()));
    CallbackListener l;
    l.fds_.push_back(v4);
    l.port_ = bound_port(v4);
    const int v6 = listen_on(AF_INET6, l.port_);
    if (v6 >= 0) {
      l.fds_.push_back(v6);
      return l;
    }
    const int e = errno;
    // No IPv6 loopback on this host: the IPv4 listener alone serves "localhost".
    if (e == EAFNOSUPPORT || e == EADDRNOTAVAIL || e == EPROTONOSUPPORT) return l;
    if (port != 0 || e != EADDRINUSE)
      return std::unexpected(fmt::format("[::1]:{}: {}", l.port_, fs_private::IoError{e, {}}.text()));
  }
  return std::unexpected(std::string("no free loopback port"));
}

std::expected<CallbackListener, Error> bind_callback_listener(const std::vector<std::uint16_t>& ports) {
  std::string last = "no port to try";
  for (std::uint16_t p : ports) {
    auto l = CallbackListener::bind(p);
    if (l) return std::move(*l);
    last = l.error();
  }
  return std::unexpected(Error("回调端口 1455/1457 都被占用", {last}));
}

// ---- callback server ------------------------------------------------------------------

namespace {

struct Conn {
  int fd = -1;
  std::string buf;
  Clock::time_point deadline;
  std::unique_ptr<slot_admission::Ticket> ticket;
  bool evicted = false;   // gave its place up to a newcomer
  bool complete = false;  // its head is complete and waits for a slot
  bool slotted = false;   // the waiting head was handed a slot
};

void close_conn(Conn& c) {
  c.ticket.reset();  // frees the place first: a waiting head may be handed the slot
  if (c.fd >= 0) ::close(c.fd);
  c.fd = -1;
  secret::wipe(c.buf);
}

// Writes the whole answer, waiting at most a second for room; failures are ignored.
void answer(int fd, int status, std::string_view reason, std::string_view body) {
  const std::string text = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      status, reason, body.size(), body);
  std::string_view rest = text;
  const auto until = Clock::now() + std::chrono::seconds(1);
  while (!rest.empty()) {
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return;
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(left));
      continue;
    }
    return;
  }
}

// The head ends at an empty line.
bool head_complete(std::string_view buf) {
  return buf.find("\r\n\r\n") != std::string_view::npos || buf.find("\n\n") != std::string_view::npos;
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    char32_t cp = 0;
    const std::size_t n = unicode_text::decode_utf8(s, i, cp);
    const bool ws = unicode_text::is_white_space(cp);
    if (ws && start != std::string_view::npos) {
      words.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!ws && start == std::string_view::npos) {
      start = i;
    }
    i += n ? n : 1;
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

enum class Outcome { Continue, Done };

struct Served {
  std::optional<std::string> code;
  std::optional<std::string> state;
};

// One complete request head. Gives the callback's parameters when it was the callback.
std::optional<Served> handle_head(Conn& c) {
  const std::string text = unicode_text::to_valid_utf8(c.buf);
  std::string_view first = text;
  if (auto nl = first.find('\n'); nl != std::string_view::npos) first = first.substr(0, nl);
  if (first.ends_with('\r')) first.remove_suffix(1);
  const auto words = split_white_space(first);
  if (words.size() < 2) return std::nullopt;
  const std::string_view target = words[1];
  if (!(target.size() >= 14 && target.starts_with("/auth/callback"))) {
    answer(c.fd, 404, "Not Found", "not found");
    return std::nullopt;
  }
  Served s;
  std::string_view query;
  if (auto q = target.find('?'); q != std::string_view::npos) query = target.substr(q + 1);
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (auto eq = piece.find('='); eq != std::string_view::npos) {
      const std::string_view key = piece.substr(0, eq);
      std::string value = percent_decode(piece.substr(eq + 1));
      if (!unicode_text::is_valid_utf8(value)) value.clear();
      if (key == "code")
        s.code = std::move(value);
      else if (key == "state")
        s.state = std::move(value);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return s;
}

}  // namespace

std::expected<CallbackParams, CallbackFailure> serve_callback(CallbackListener listener,
                                                              std::string_view expected_state,
                                                              const CallbackLimits& limits) {
  using Result = std::expected<CallbackParams, CallbackFailure>;
  // Every connection is accepted at once and placed by the slot table: while every slot is
  // taken, one still waiting for its head gives way to a newcomer that has sent as much,
  // longest waiting first, and a complete head is never given up. So local connections that
  // send nothing or never finish their heads cannot keep the browser's callback out. As many
  // again as the slots may wait for one.
  const std::size_t slots = std::max<std::size_t>(limits.max_connections, 1);
  slot_admission::Table table({slots, slots});
  std::list<Conn> conns;  // the hooks point into it: addresses must stay put
  struct Cleanup {
    std::list<Conn>& conns;
    ~Cleanup() {
      for (auto& c : conns) close_conn(c);
    }
  } cleanup{conns};
  auto sweep = [&conns] {
    for (auto& c : conns)
      if (c.fd >= 0 && c.evicted) close_conn(c);
    std::erase_if(conns, [](const Conn& c) { return c.fd < 0; });
  };
  // Answers one complete head; a result once the callback has been served.
  auto serve = [&](Conn& c) -> std::optional<Result> {
    auto served = handle_head(c);
    if (!served) {
      close_conn(c);
      return std::nullopt;
    }
    const bool matches = served->code && served->state && equal_constant_time(*served->state, expected_state);
    if (matches) {
      answer(c.fd, 200, "OK", kSuccessPage);
      close_conn(c);
      return CallbackParams{std::move(*served->code), std::move(*served->state)};
    }
    answer(c.fd, 400, "Bad Request", kFailurePage);
    close_conn(c);
    if (served->code) secret::wipe(*served->code);
    if (!served->code || !served->state) return std::unexpected(CallbackFailure{CallbackFailure::Kind::Missing, {}});
    return std::unexpected(CallbackFailure{CallbackFailure::Kind::StateMismatch, {}});
  };
  // After more of a head arrived: the head waits on, is served, or the connection closes.
  auto progress = [&](Conn& c) -> std::optional<Result> {
    if (!head_complete(c.buf)) {
      if (c.buf.size() >= limits.max_head) {
        close_conn(c);
      } else {
        c.ticket->received(c.buf.size());
      }
      return std::nullopt;
    }
    switch (c.ticket->head_complete()) {
      case slot_admission::Turn::Serve: return serve(c);
      case slot_admission::Turn::Evicted: close_conn(c); return std::nullopt;
      case slot_admission::Turn::Wait: c.complete = true; return std::nullopt;
    }
    return std::nullopt;
  };
  // Reads what has come (the sockets do not block); false when the connection ended or failed.
  std::vector<char> chunk(4096);
  auto read_more = [&](Conn& c) {
    const std::size_t room = limits.max_head - c.buf.size();
    const ssize_t n = ::recv(c.fd, chunk.data(), std::min(room, chunk.size()), 0);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (n == 0) return false;
    c.buf.append(chunk.data(), static_cast<std::size_t>(n));
    OPENSSL_cleanse(chunk.data(), static_cast<std::size_t>(n));
    return true;
  };
  std::vector<pollfd> polled;
  std::vector<Conn*> polled_conns;
  for (;;) {
    const auto now = Clock::now();
    if (now >= limits.deadline) return std::unexpected(CallbackFailure{CallbackFailure::Kind::TimedOut, {}});
    // Connections that did not finish their head in time are dropped without an answer.
    for (auto& c : conns)
      if (c.fd >= 0 && now >= c.deadline) close_conn(c);
    sweep();
    auto wake = limits.deadline;
    for (const auto& c : conns) wake = std::min(wake, c.deadline);
    const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1;
    polled.clear();
    polled_conns.clear();
    for (int fd : listener.fds()) polled.push_back({fd, POLLIN, 0});
    for (auto& c : conns) {
      // A complete head waiting for a slot is not read further; its hang-up still shows.
      polled.push_back({c.fd, static_cast<short>(c.complete ? 0 : POLLIN), 0});
      polled_conns.push_back(&c);
    }
    const int rc = ::poll(polled.data(), polled.size(), static_cast<int>(std::min<long long>(wait_ms, 60'000)));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0)
      return std::unexpected(CallbackFailure{CallbackFailure::Kind::Accept, fs_private::IoError::last().text()});
    const std::size_t listeners = listener.fds().size();
    // Read the connections first: nothing is added to or removed from the list until the
    // accepts below.
    for (std::size_t i = listeners; i < polled.size(); ++i) {
      if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Conn& c = *polled_conns[i - listeners];
      if (c.fd < 0 || c.evicted) continue;
      if (c.complete) {
        if (polled[i].revents & (POLLHUP | POLLERR)) close_conn(c);
        continue;
      }
      if (!read_more(c)) {
        close_conn(c);
        continue;
      }
      if (auto done = progress(c)) return std::move(*done);
    }
    for (auto& c : conns) {
      if (c.fd < 0 || c.evicted || !c.complete || !c.slotted) continue;
      if (auto done = serve(c)) return std::move(*done);
    }
    // One newcomer per listener and round: the connections are read between two accepts, so
    // a browser's head that follows its connect closely is seen before a flood of newcomers
    // that have sent as little can push it out.
    for (std::size_t i = 0; i < listeners; ++i) {
      if (!(polled[i].revents & POLLIN)) continue;
      const int fd = ::accept4(polled[i].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
        return std::unexpected(CallbackFailure{CallbackFailure::Kind::Accept, fs_private::IoError::last().text()});
      }
      Conn& c = conns.emplace_back();
      c.fd = fd;
      c.deadline = Clock::now() + limits.head_wait;
      // What the newcomer has sent already decides its place: read it without waiting.
      if (read_more(c)) {
        slot_admission::Hooks hooks;
        hooks.evict = [&c] { c.evicted = true; };
        hooks.slotted = [&c] { c.slotted = true; };
        c.ticket = table.arrive(c.buf.size(), std::move(hooks));
      }
      if (!c.ticket) {
        close_conn(c);
      } else if (auto done = progress(c)) {
        return std::move(*done);
      }
      sweep();
    }
  }
}

// ---- login ----------------------------------------------------------------------------

namespace {

void open_in_browser(const std::string& url) {
  // The opener's own chatter must not reach standard output, which the desktop parses.
  browser_launcher::Programs programs;
  programs.quiet = true;
  // The address is printed for the user to open by hand; a browser that does not start
  // changes nothing else.
  (void)browser_launcher::open_default(url, programs);
}

bool write_stdout(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return false;
  return std::fflush(stdout) == 0;
}

void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

using ServeResult = std::optional<std::expected<CallbackParams, CallbackFailure>>;

// Runs the blocking callback server on a thread of its own and completes on the caller's
// executor; an exception in the server is reported as none.
asio::awaitable<ServeResult> serve_on_thread(CallbackListener listener, std::string state, CallbackLimits limits) {
  auto start = [listener = std::move(listener), state = std::move(state), limits](auto deliver) mutable {
    std::thread([listener = std::move(listener), state = std::move(state), limits, deliver]() mutable {
      pthread_setname_np(pthread_self(), "zorvik-oauth");
      ServeResult r;
      try {
        r = serve_callback(std::move(listener), state, limits);
      } catch (...) {
        r.reset();
      }
      secret::wipe(state);
      deliver(std::move(r));
    }).detach();
  };
  // The thread owes the executor a value: it keeps the executor running meanwhile.
  auto serving = callback_await::await_callback<ServeResult, callback_await::Work::Tracked>(std::move(start));
  ServeResult r = co_await std::move(serving);
  co_return r;
}

}  // namespace

asio::awaitable<std::expected<AuthJson, Error>> login_with(LoginOptions o) {
  if (!o.out) o.out = write_stdout;
  if (!o.err) o.err = write_stderr;
  if (!o.browser) o.browser = open_in_browser;

  PkcePair pkce = generate_pkce();
  std::string state = generate_state();
  secret::Wiped wipe_verifier{pkce.verifier};
  secret::Wiped wipe_state{state};

  auto listener = bind_callback_listener(o.ports);
  if (!listener) co_return std::unexpected(listener.error());
  const std::string redirect_uri = fmt::format("http://localhost:{}/auth/callback", listener->port());
  const std::string iss = issuer();
  if (auto ok = check_issuer(iss); !ok) co_return std::unexpected(Error("OAuth issuer 不可用", {ok.error()}));
  const std::string client = client_id();
  const std::string url = authorize_url(iss, client, redirect_uri, pkce.challenge, state);

  if (!o.out(fmt::format("\nOpen this URL in your browser:\n{}\n", url)))
    co_return std::unexpected(Error("输出授权 URL 失败"));
  o.err(fmt::format("\n请在浏览器完成 ChatGPT 登录：\n{}\n\n", url));
  if (o.open_browser) o.browser(url);

  CallbackLimits limits = o.limits;
  limits.deadline = std::min(limits.deadline, Clock::now() + o.time_limit);
  auto served = co_await serve_on_thread(std::move(*listener), state, limits);
  if (!served) co_return std::unexpected(Error("回调任务 panic"));
  if (!*served) {
    const CallbackFailure& f = served->error();
    switch (f.kind) {
      case CallbackFailure::Kind::Accept:
        co_return std::unexpected(Error("回调服务器出错", {"接受回调连接失败", f.cause}));
      case CallbackFailure::Kind::Missing: co_return std::unexpected(Error("回调服务器出错", {"回调缺 code/state"}));
      case CallbackFailure::Kind::StateMismatch:
        co_return std::unexpected(Error("state 不匹配（可能的 CSRF），已中止"));
      case CallbackFailure::Kind::TimedOut:
        co_return std::unexpected(
            Error(fmt::format("登录超时：{} 分钟内未收到浏览器回调",
                              std::chrono::duration_cast<std::chrono::minutes>(o.time_limit).count())));
    }
  }
  CallbackParams params = std::move(**served);
  secret::Wiped wipe_code{params.code};
  if (!equal_constant_time(params.state, state))
    co_return std::unexpected(Error("state 不匹配（可能的 CSRF），已中止"));

  std::string form = "grant_type=authorization_code&code=" + percent_encode(params.code) +
                     "&redirect_uri=" + percent_encode(redirect_uri) + "&client_id=" + percent_encode(client) +
                     "&code_verifier=" + percent_encode(pkce.verifier);
  auto tokens = co_await request_tokens(std::move(form));
  if (!tokens) co_return std::unexpected(tokens.error());
  auto claims = parse_id_token(tokens->id_token);
  if (!claims) co_return std::unexpected(claims.error());
  AuthJson record{std::move(tokens->id_token), std::move(tokens->access_token), std::move(tokens->refresh_token),
                  claims->chatgpt_account_id, claims->exp};
  const auto path = auth_json_path();
  if (auto s = save_auth_json_at(path, record); !s) co_return std::unexpected(s.error());
  if (!o.out(fmt::format("Credentials saved to {}\n", fs_private::display(path))))
    co_return std::unexpected(Error("输出登录完成事件失败"));
  o.err(fmt::format("✓ 登录成功：{}（plan: {}）\n", claims->email.value_or("<unknown>"),
                    claims->chatgpt_plan_type.value_or("?")));
  co_return record;
}

asio::awaitable<std::expected<AuthJson, Error>> login(bool open_browser) {
  LoginOptions o;
  o.open_browser = open_browser;
  co_return co_await login_with(std::move(o));
}

}  // namespace zorvik::oauth
