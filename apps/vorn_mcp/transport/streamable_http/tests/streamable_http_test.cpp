/*
 * Runs real HTTP gateways on loopback ports inside the test process and talks to them over raw
 * sockets, so framing, timing and connection handling show as a client would meet them. Harness
 * supplies the temp directory, io threads, tool provider and recorded lifecycle events; request()
 * and rpc() build the text to send, and read_reply() takes one answer apart. The "slow" tool and
 * its counters are shared between the test thread and the gateway's threads: a test waits for
 * slow_started before it acts on a running call, then watches slow_cancelled. The gateway is a
 * local declared after the Harness it uses, so it is destroyed first. Near the end, a Node child
 * process takes the place of the raw sockets.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <testkit/connection_flood.hpp>
#include <testkit/temp_dir.hpp>
#include <vorn_mcp/credentials.hpp>
#include <vorn_mcp/provider.hpp>
#include <vorn_mcp/streamable_http.hpp>

namespace {

namespace fs = std::filesystem;
using namespace vorn_mcp;
using namespace std::chrono_literals;

// "echo" answers its arguments at once; "slow" answers only when its call is cancelled.
class Tools : public provider::ToolProvider {
 public:
  // Both names get the same schema, annotations and policy, so only call() tells the tools apart.
  Tools() {
    for (const char* name : {"echo", "slow"}) {
      provider::RegisteredTool t;
      t.tool.name = name;
      t.tool.input_schema =
          std::make_shared<const json_io::JsonValue>(json_io::parse_value(R"({"type":"object"})").value());
      t.tool.annotations = provider::ToolAnnotations{std::nullopt, true, std::nullopt, true, std::nullopt};
      // The access level fits the MarketRead toolset that Harness gives its principal and its
      // managed tokens, so both tools can be reached with them.
      t.policy = access::ToolPolicy{true, true, access::ToolAccess::MarketRead};
      tools_.push_back(std::move(t));
    }
  }
  std::span<const provider::RegisteredTool> tools() const override { return tools_; }
  // The override is const, so the bookkeeping it changes is declared mutable. "echo" finishes
  // inside this call; "slow" returns with `done` parked, either in a cancellation callback or in
  // `held`.
  void call(std::string_view name, std::optional<json_io::JsonValue> args, provider::ToolCallContext ctx,
            provider::ToolDone done) const override {
    if (name == "echo") {
      mcp::CallToolResult r;
      // The arguments travel as text inside a JSON result, so {"x":1} reaches the client with its
      // quotes escaped, as {\"x\":1}. A call without arguments gives {}.
      r.text_content.push_back(args ? args->to_compact() : "{}");
      done(std::move(r));
      return;
    }
    // `done` has to outlive this call. Shared ownership lets either the cancellation callback or
    // `held` keep it alive.
    auto shared = std::make_shared<provider::ToolDone>(std::move(done));
    // slow_started is atomic, yet it is raised under the mutex: a waiter that has just tested the
    // count and is about to sleep would otherwise miss the notify and wait out its whole timeout.
    std::lock_guard lock(mutex);
    ++slow_started;
    if (deaf) {  // ignores cancellation and never answers on its own
      // Keeps the callback alive but uncalled, so as long as this object lives the gateway sees
      // neither an answer nor the callback's destruction.
      held.push_back(shared);
      cv.notify_all();
      return;
    }
    // The registration is stored in a member, so it lasts well beyond this function's return.
    registrations.push_back(ctx.cancellation.on_cancel([this, shared] {
      // The callback takes no lock of its own, so it can run on whichever thread cancels, even
      // while call() still holds the mutex. Tests read this counter rather than the reply, because
      // the gateway may answer the client before the tool does.
      ++slow_cancelled;
      mcp::CallToolResult r;
      r.text_content.push_back("cancelled");
      r.is_error = true;
      (*shared)(std::move(r));
    }));
    cv.notify_all();
  }
  mutable std::mutex mutex;
  mutable std::condition_variable cv;
  mutable std::atomic<int> slow_started{0};
  mutable std::atomic<int> slow_cancelled{0};
  mutable std::vector<mcp::CancellationToken::Registration> registrations;
  // Chosen by the test before the call arrives. It is atomic because call() reads it on a gateway
  // thread.
  std::atomic<bool> deaf{false};
  mutable std::vector<std::shared_ptr<provider::ToolDone>> held;

 private:
  std::vector<provider::RegisteredTool> tools_;
};

struct Reply {
  // 0 means that no complete response came: a timeout, a close and a socket error all look alike
  // here.
  int status = 0;
  // Status line and headers, including the CRLF after the last header but not the blank line.
  // has_header() relies on that final CRLF.
  std::string head;
  std::string body;
  // Matches a whole header line by putting CRLF on both sides, so "Allow: POST" would not match
  // "Allow: POST, GET". Letter case counts, and the status line can't match because no CRLF comes
  // before it.
  bool has_header(std::string_view line) const {
    return head.find("\r\n" + std::string(line) + "\r\n") != std::string::npos;
  }
};

// Returns -1 when the connect is refused, which tests use to show that nothing listens any more.
// Success means only that the kernel completed the handshake; the gateway may not have taken the
// connection yet, and the tests of the connection cap build on that.
int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Gives up silently on an error, since the server may answer and close before all of a request is
// sent. What counts is the reply read afterwards.
void send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the whole test program.
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads one response (by Content-Length) within `limit`; status 0 when none came.
Reply read_reply(int fd, std::chrono::milliseconds limit = 5s) {
  std::string data;
  // The deadline is fixed once, so a server that sends a few bytes at a time can't stretch the
  // wait.
  auto deadline = std::chrono::steady_clock::now() + limit;
  Reply r;
  for (;;) {
    auto head_end = data.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      // Adding 2 keeps the CRLF that ends the last header and leaves out the blank line.
      r.head = data.substr(0, head_end + 2);
      std::size_t length = 0;
      // "Content-Length: " is 16 characters long, and stoul stops at the CR after the digits.
      // Without this header the length stays 0 and the reply is complete at its blank line.
      if (auto p = r.head.find("Content-Length: "); p != std::string::npos) length = std::stoul(r.head.substr(p + 16));
      if (data.size() >= head_end + 4 + length) {
        // "HTTP/1.1 " takes nine characters, so the three digits of the status start at index 9.
        r.status = std::stoi(r.head.substr(9, 3));
        r.body = data.substr(head_end + 4, length);
        return r;
      }
    }
    // The cast rounds down to whole milliseconds, so with less than 1 ms left the loop ends
    // instead of polling once more.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return Reply{};
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return Reply{};
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A close before the full Content-Length has arrived discards the partial data, so a truncated
    // answer never passes for a real one.
    if (n <= 0) return Reply{};
    data.append(buf, static_cast<std::size_t>(n));
  }
}

// `extra` holds complete header lines, each with its own CRLF, and goes last before the blank
// line. An empty token leaves out Authorization, and an empty body leaves out both Content
// headers, as a plain GET needs.
std::string request(std::string_view method, std::string_view target, std::uint16_t port, std::string_view token,
                    std::string_view body = "", std::string extra = "") {
  std::string r =
      std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (!token.empty()) r += "Authorization: Bearer " + std::string(token) + "\r\n";
  if (!body.empty()) r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return r + extra + "\r\n" + std::string(body);
}

// Uses a new connection for its one request. If the connect fails, fd is -1, which poll ignores,
// so the result is status 0 after the full default limit.
Reply round_trip(std::uint16_t port, const std::string& text) {
  int fd = connect_to(port);
  send_all(fd, text);
  Reply r = read_reply(fd);
  ::close(fd);
  return r;
}

// Whether the server closes `fd` within `limit` (anything it sends first is read and dropped).
bool closed_by_server(int fd, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    // recv returns 0 for an orderly close and -1 for a reset; both count as closed. Data merely
    // leads to another round until the deadline.
    if (::recv(fd, buf, sizeof buf, 0) <= 0) return true;
  }
}

// `params` is inserted as raw JSON and `method` without escaping, so callers must pass fragments
// that are already valid.
std::string rpc(int id, std::string_view method, std::string_view params = "{}") {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + std::string(method) + R"(","params":)" +
         std::string(params) + "}";
}

const std::string kInit = rpc(
    1, "initialize", R"({"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}})");

struct Loop {
  boost::asio::io_context io;
  // run() returns as soon as there is no work, and none exists yet when the threads start. The
  // guard keeps them running until the destructor.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> threads;
  Loop() {
    // Both threads run the same io_context, so handlers may run at the same time; state they share
    // with a test needs a lock or an atomic.
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~Loop() {
    work.reset();
    // Dropping the guard alone would let run() wait for outstanding operations. stop() makes it
    // return even when some are left, so the joins can't hang on an unfinished connection.
    io.stop();
    for (auto& t : threads) t.join();
  }
};

// Member order matters: `state` is initialised by make_state(), which uses `tools` and captures
// `this` for the hook that fills `events`, so it must stay below them.
struct Harness {
  testkit::TempDir dir{"qm-gateway"};
  Loop loop;
  std::shared_ptr<Tools> tools = std::make_shared<Tools>();
  std::mutex events_mutex;
  std::vector<auth::PrincipalLifecycleEvent> events;
  runtime::GatewayState state = make_state();

  // The lifecycle hook is called from the gateway's side, not from the test thread, so it appends
  // under events_mutex. A test must hold that mutex to look at `events`.
  runtime::GatewayState make_state() {
    auto registry = provider::ProviderRegistry::build({tools}).value();
    auto server = std::make_shared<const server::VornMcpServer>(
        registry, access::ClientPrincipal::local(access::Toolset::MarketRead));
    return runtime::GatewayState(server).with_principal_lifecycle_hook(
        auth::hook_from([this](auth::PrincipalLifecycleEvent e) {
          std::lock_guard lock(events_mutex);
          events.push_back(std::move(e));
        }));
  }
  // Puts the files in an "rt" directory that does not exist beforehand, inside the temp directory,
  // so each Harness has its own lock, token and descriptor.
  config::HttpServerConfig config() const {
    auto c = config::HttpServerConfig::default_value();
    c.runtime_file = dir / "rt" / "runtime.json";
    c.legacy_token_file = dir / "rt" / "credential.token";
    // Port 0 lets the kernel choose a free port, so tests don't collide. The real number comes
    // from port() after the start.
    c.port = 0;
    c.shutdown_grace_timeout = 2s;
    return c;
  }
  // May be called more than once on the same Harness; the starts then compete for, or reuse, the
  // same files, as the lock and restart checks need.
  error::Result<transport::HttpGateway> start(config::HttpServerConfig c, transport::TransportOptions o = {}) {
    return transport::HttpGateway::start(loop.io, state, std::move(c), o);
  }
  // Opens the same credentials.json that the gateway uses, but as a separate store object, so a
  // change made here reaches the gateway only through the file.
  credentials::CredentialStore store() const {
    return *credentials::CredentialStore::open_or_create_with_parent_policy(dir / "rt" / "credentials.json", false);
  }
  // Adds a new credential on each call. Tests call this after the gateway has started, so they
  // also depend on it accepting credentials it did not know at startup.
  std::string managed_token(std::string label = "agent") {
    auto issued = store().create({std::move(label), access::Toolset::MarketRead, {}, std::nullopt});
    EXPECT_TRUE(issued.has_value());
    return std::string(issued->token.view());
  }
  // Read afresh from the file that the config names. This token is accepted on /health but gets
  // 401 on /mcp, where a managed one is needed.
  std::string legacy_token() const { return testkit::read_file(dir / "rt" / "credential.token"); }
};

// lstat reports on a symbolic link itself rather than its target. The mask removes the file type
// bits, so the result compares directly with values such as 0600; a missing path gives 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace

TEST(Gateway, PublishesRuntimeFileAndHealth) {
  Harness h;
  auto gw = h.start(h.config());
  ASSERT_TRUE(gw.has_value()) << gw.error().text();
  const std::uint16_t port = gw->port();
  ASSERT_NE(port, 0);
  const fs::path runtime_file = h.dir / "rt" / "runtime.json";
  // A copy, so it can still be compared after shutdown() has used up the gateway.
  const runtime::RuntimeDescriptor d = gw->runtime_descriptor();
  EXPECT_EQ(d.endpoint, "http://127.0.0.1:" + std::to_string(port) + "/mcp");
  // The file must hold exactly the serialised form of the descriptor the gateway reports, not just
  // equivalent JSON.
  EXPECT_EQ(testkit::read_file(runtime_file), runtime::to_runtime_json(d));
  EXPECT_EQ(mode_of(runtime_file), 0600u);
  EXPECT_EQ(mode_of(h.dir / "rt"), 0700u);
  // The descriptor is written to a temporary file and renamed into place; none of those may be
  // left behind.
  for (const auto& e : fs::directory_iterator(h.dir / "rt")) {
    EXPECT_EQ(e.path().extension() == ".tmp", false) << e.path();
  }
  EXPECT_TRUE(transport::loopback_listener_owned_by_current_user(port));

  // Health needs no token; a token that is sent is still checked.
  Reply health = round_trip(port, request("GET", "/health", port, ""));
  EXPECT_EQ(health.status, 200);
  EXPECT_TRUE(health.has_header("Content-Type: application/json"));
  auto snapshot = runtime::parse_health_snapshot(health.body);
  ASSERT_TRUE(snapshot.has_value()) << health.body;
  EXPECT_EQ(snapshot->generation, d.generation);
  EXPECT_EQ(snapshot->catalog_revision, d.catalog_revision);
  EXPECT_EQ(round_trip(port, request("GET", "/health", port, h.legacy_token())).status, 200);
  Reply unknown = round_trip(port, request("GET", "/health", port, std::string(64, 'f')));
  EXPECT_EQ(unknown.status, 401);
  EXPECT_TRUE(unknown.has_header("WWW-Authenticate: Bearer"));
  EXPECT_EQ(round_trip(port, request("POST", "/health", port, "")).status, 405);

  // A second gateway on the same runtime file fails at the lock, before binding.
  auto second = h.start(h.config());
  // The second start also asks for port 0, so a port clash can't be the reason for the failure.
  ASSERT_FALSE(second.has_value());
  // rfind with position 0 can match only at the start, which makes this a prefix test; the rest of
  // the message is left open.
  EXPECT_EQ(second.error().message().rfind("another VornCLI MCP gateway startup owns runtime lock ", 0), 0u);
  // The refused start must leave the running gateway's descriptor as it was.
  EXPECT_EQ(testkit::read_file(runtime_file), runtime::to_runtime_json(d));

  // shutdown() is called on an rvalue and ends this gateway, so `gw` is not used after it.
  auto stopped = std::move(*gw).shutdown();
  EXPECT_TRUE(stopped.has_value()) << stopped.error().text();
  EXPECT_FALSE(fs::exists(runtime_file));
  EXPECT_EQ(connect_to(port), -1);
  auto again = h.start(h.config());  // the lock is free again
  ASSERT_TRUE(again.has_value()) << again.error().text();
  // A restart on the same files gets a new generation, which lets a client tell the two runs
  // apart.
  EXPECT_NE(again->runtime_descriptor().generation, d.generation);
}

TEST(Gateway, McpOverHttp) {
  Harness h;
  auto gw = h.start(h.config());
  ASSERT_TRUE(gw.has_value()) << gw.error().text();
  const std::uint16_t port = gw->port();
  const std::string token = h.managed_token();

  Reply init = round_trip(port, request("POST", "/mcp", port, token, kInit));
  EXPECT_EQ(init.status, 200);
  EXPECT_TRUE(init.has_header("Content-Type: application/json"));
  EXPECT_NE(init.body.find(R"("protocolVersion":"2025-06-18")"), std::string::npos) << init.body;
  // No session header is handed out, so a request carries all it needs. That is why the next
  // connection can list tools without an initialize.
  EXPECT_EQ(init.head.find("Mcp-Session-Id"), std::string::npos);

  // No initialize needed first, and requests go on over one kept-alive connection.
  int fd = connect_to(port);
  send_all(fd, request("POST", "/mcp", port, token, rpc(2, "tools/list"), "MCP-Protocol-Version: 2025-06-18\r\n"));
  Reply list = read_reply(fd);
  EXPECT_EQ(list.status, 200);
  EXPECT_NE(list.body.find(R"("name":"echo")"), std::string::npos) << list.body;
  send_all(fd, request("POST", "/mcp", port, token, rpc(3, "tools/call", R"({"name":"echo","arguments":{"x":1}})")));
  Reply call = read_reply(fd);
  EXPECT_EQ(call.status, 200);
  EXPECT_NE(call.body.find(R"({\"x\":1})"), std::string::npos) << call.body;
  ::close(fd);

  // The version in `_meta` has to agree with the MCP-Protocol-Version header, and the name with
  // Mcp-Name. The "header mismatch" case below reuses this body with Mcp-Name: other and must get
  // 400.
  const std::string meta26 =
      R"({"name":"echo","_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientInfo":{"name":"t","version":"1"},"io.modelcontextprotocol/clientCapabilities":{}}})";
  Reply stateless =
      round_trip(port, request("POST", "/mcp", port, token, rpc(4, "tools/call", meta26),
                               "MCP-Protocol-Version: 2026-07-28\r\nMcp-Method: tools/call\r\nMcp-Name: echo\r\n"));
  EXPECT_EQ(stateless.status, 200) << stateless.body;

  // An empty body_fragment matches any body, because find("") returns 0; a null header skips the
  // header check.
  struct Case {
    const char* name;
    std::string text;
    int status;
    const char* body_fragment;
    const char* header;
  };
  // The "declared too large" case announces 70,000 bytes and sends none, so its 413 can rest only
  // on the declared length. The foreign host and text/plain cases are written out by hand because
  // request() fixes those two headers.
  const Case cases[] = {
      {"notification",
       request("POST", "/mcp", port, token, R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), 202, "",
       nullptr},
      {"GET", request("GET", "/mcp", port, token), 405, "", "Allow: POST"},
      {"DELETE", request("DELETE", "/mcp", port, token), 405, "", "Allow: POST"},
      {"unknown path", request("GET", "/other", port, ""), 404, "", nullptr},
      {"legacy token", request("POST", "/mcp", port, h.legacy_token(), kInit), 401, "bearer token required",
       "WWW-Authenticate: Bearer"},
      {"no token", request("POST", "/mcp", port, "", kInit), 401, "bearer token required", "WWW-Authenticate: Bearer"},
      {"browser", request("POST", "/mcp", port, token, kInit, "Origin: null\r\n"), 403,
       "browser-originated requests are not allowed", "Content-Type: text/plain; charset=utf-8"},
      {"foreign host",
       "POST /mcp HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) + "\r\nContent-Length: 0\r\n\r\n", 403,
       "request Host is not allowed", nullptr},
      {"text/plain",
       "POST /mcp HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\nAuthorization: Bearer " + token +
           "\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n{}",
       415, "POST /mcp requires application/json", nullptr},
      {"unsupported version", request("POST", "/mcp", port, token, kInit, "MCP-Protocol-Version: 1999-01-01\r\n"), 400,
       "Unsupported protocol version", nullptr},
      {"header mismatch",
       request("POST", "/mcp", port, token, rpc(5, "tools/call", meta26),
               "MCP-Protocol-Version: 2026-07-28\r\nMcp-Method: tools/call\r\nMcp-Name: other\r\n"),
       400, "-32020", nullptr},
      {"declared too large",
       "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAuthorization: Bearer " + token +
           "\r\nContent-Type: application/json\r\nContent-Length: 70000\r\n\r\n",
       413, "length limit exceeded", nullptr},
  };
  for (const Case& c : cases) {
    // A fresh connection for each case, so a refusal that closes its connection can't affect the
    // next one.
    Reply r = round_trip(port, c.text);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.head << r.body;
    EXPECT_NE(r.body.find(c.body_fragment), std::string::npos) << c.name << ": " << r.body;
    if (c.header) {
      EXPECT_TRUE(r.has_header(c.header)) << c.name << "\n" << r.head;
    }
    if (c.status == 202) {
      EXPECT_TRUE(r.body.empty());
    }
  }
  // A refused request's body is never read: the answer comes while the body is still unsent.
  int partial = connect_to(port);
  send_all(partial, "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n");
  // 1,000 bytes are declared, none are sent and the token is missing. A server that waited for the
  // body first would show as status 0 here.
  EXPECT_EQ(read_reply(partial, 2s).status, 401);
  ::close(partial);
  EXPECT_TRUE(std::move(*gw).shutdown().has_value());
}

TEST(Gateway, BindFailureLeavesNothing) {
  Harness h;
  // Takes a port away first: bind with port 0 gets a free one, listen occupies it, and getsockname
  // tells which number to give the gateway.
  int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(blocker, reinterpret_cast<sockaddr*>(&addr), &len);
  auto c = h.config();
  c.port = ntohs(addr.sin_port);
  auto gw = h.start(c);
  ASSERT_FALSE(gw.has_value());
  EXPECT_EQ(gw.error().message(), "bind VornCLI MCP HTTP listener at 127.0.0.1:" + std::to_string(c.port));
  EXPECT_FALSE(fs::exists(h.dir / "rt" / "runtime.json"));
  // Acquiring the claim proves that the failed start gave the runtime lock back. The temporary
  // claim ends with this statement.
  EXPECT_TRUE(runtime::RuntimeClaim::acquire(h.dir / "rt" / "runtime.json").has_value());
  ::close(blocker);
}

TEST(Gateway, RuntimeFileWriteFailureLeavesNothing) {
  Harness h;
  // A directory where runtime.json goes: the temporary file is written, its rename fails.
  const fs::path runtime_file = h.dir / "rt" / "runtime.json";
  // Creates "rt" as well, so here the gateway meets an existing directory.
  fs::create_directories(runtime_file);
  // Learns a free port and releases it again. The failed start returns no gateway to ask for its
  // port, so the number must be known beforehand to check that nothing listens on it.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(probe);
  auto c = h.config();
  c.port = ntohs(addr.sin_port);

  auto gw = h.start(c);
  ASSERT_FALSE(gw.has_value());
  // message() names only the step that failed; text() also carries the cause beneath it, here the
  // system's wording for a rename onto a directory.
  EXPECT_EQ(gw.error().message(), "publish runtime file " + runtime_file.string());
  EXPECT_NE(gw.error().text().find("Is a directory"), std::string::npos) << gw.error().text();
  EXPECT_EQ(connect_to(c.port), -1);  // nothing keeps listening
  EXPECT_TRUE(fs::is_directory(runtime_file));
  for (const auto& e : fs::directory_iterator(h.dir / "rt")) {
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  }
  EXPECT_TRUE(runtime::RuntimeClaim::acquire(runtime_file).has_value());  // the lock is free
  // remove() deletes a directory only when it is empty and throws otherwise, so this also shows
  // that the failed start put nothing inside.
  fs::remove(runtime_file);
  auto again = h.start(c);
  ASSERT_TRUE(again.has_value()) << again.error().text();
  // Getting the same port again shows that the failed start had let go of its listener.
  EXPECT_EQ(again->port(), c.port);
  EXPECT_TRUE(std::move(*again).shutdown().has_value());
}

TEST(Gateway, CredentialLifecycleCancelsAdmittedWork) {
  Harness h;
  auto gw = h.start(h.config());
  ASSERT_TRUE(gw.has_value());
  const std::uint16_t port = gw->port();
  // A second handle on the gateway's store, kept because the rotation below needs the credential's
  // id as well as its token.
  auto store = h.store();
  auto issued = store.create({"agent", access::Toolset::MarketRead, {}, std::nullopt});
  ASSERT_TRUE(issued.has_value());
  int fd = connect_to(port);
  send_all(fd, request("POST", "/mcp", port, issued->token.view(), rpc(9, "tools/call", R"({"name":"slow"})")));
  {
    // The call must be running before the rotation; otherwise the old token could be refused at
    // the door and there would be no admitted work to cancel.
    std::unique_lock lock(h.tools->mutex);
    ASSERT_TRUE(h.tools->cv.wait_for(lock, 5s, [&] { return h.tools->slow_started == 1; }));
  }
  ASSERT_TRUE(store.rotate(issued->summary.credential_id).has_value());
  Reply r = read_reply(fd, 3s);  // the watcher sees the rotation within a period
  // Cancelling ends the call but not the HTTP exchange, so the client still gets a regular 200
  // response.
  EXPECT_EQ(r.status, 200);
  ::close(fd);
  // The cancellation fires before the hook hears of it; the answer may overtake both. Under
  // the sanitizers on a loaded machine the watcher's pool thread can lag by seconds.
  for (int i = 0; i < 1000; ++i) {
    std::lock_guard lock(h.events_mutex);
    if (!h.events.empty() && h.tools->slow_cancelled == 1) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(h.tools->slow_cancelled, 1);
  {
    std::lock_guard lock(h.events_mutex);
    // Exactly one event: one rotation must not be reported twice.
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_EQ(h.events[0].reason, auth::PrincipalLifecycleReason::CredentialRotated);
    EXPECT_EQ(h.events[0].principal_id, issued->summary.principal_id);
  }
  EXPECT_TRUE(std::move(*gw).shutdown().has_value());
}

// A store lock held elsewhere for a moment is waited out away from the connection threads
// (a hold past 500 ms fails closed: the resolver's own tests show that).
TEST(Gateway, BrieflyHeldStoreLockIsWaitedOut) {
  Harness h;
  auto gw = h.start(h.config());
  ASSERT_TRUE(gw.has_value());
  const std::uint16_t port = gw->port();
  auto store = h.store();
  // The lock sits in an optional behind a shared pointer so that the other thread can drop it with
  // reset() while this one waits for its reply.
  auto held = std::make_shared<std::optional<credentials::StoreLock>>(*store.open_lock(true));
  std::thread release([held] {
    // 150 ms is well inside the 500 ms after which a held lock makes the lookup fail.
    std::this_thread::sleep_for(150ms);
    held->reset();
  });
  const auto start = std::chrono::steady_clock::now();
  Reply r = round_trip(port, request("GET", "/health", port, h.legacy_token()));
  release.join();
  EXPECT_EQ(r.status, 200);
  // The clock starts after the release thread does, so part of the 150 ms may already have passed.
  // The bound of 100 ms leaves 50 ms for that.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);  // answered after the release
  // Asks once more with the lock free, to show that the wait left nothing behind that would spoil
  // later lookups.
  EXPECT_EQ(round_trip(port, request("GET", "/health", port, h.legacy_token())).status, 200);
  EXPECT_TRUE(std::move(*gw).shutdown().has_value());
}

TEST(Gateway, ClientAbortCancelsTheCall) {
  Harness h;
  auto gw = h.start(h.config());
  ASSERT_TRUE(gw.has_value());
  const std::uint16_t port = gw->port();
  const std::string token = h.managed_token();
  int fd = connect_to(port);
  send_all(fd, request("POST", "/mcp", port, token, rpc(9, "tools/call", R"({"name":"slow"})")));
  {
    // Closing before the tool has started would only drop a request, with no running call to
    // cancel.
    std::unique_lock lock(h.tools->mutex);
    ASSERT_TRUE(h.tools->cv.wait_for(lock, 5s, [&] { return h.tools->slow_started == 1; }));
  }
  ::close(fd);
  // The closed socket is the only sign the gateway gets, and no reply can confirm it, so the
  // counter is polled for up to 200 × 10 ms = 2 s.
  for (int i = 0; i < 200 && h.tools->slow_cancelled == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(h.tools->slow_cancelled, 1);
  EXPECT_TRUE(std::move(*gw).shutdown().has_value());
}

// A request still arriving when shutdown begins holds the HTTP task past the grace period: the
// connection is cut then, shutdown says so, and the runtime file is still removed.
TEST(Gateway, ShutdownReportsARequestOutlastingTheGrace) {
  Harness h;
  auto c = h.config();
  // Shortened from the Harness's 2 s so that the test reaches the end of the grace period quickly.
  c.shutdown_grace_timeout = 250ms;
  auto gw = h.start(c);
  ASSERT_TRUE(gw.has_value());
  const std::uint16_t port = gw->port();
  const std::string token = h.managed_token();
  int fd = connect_to(port);
  // Declares a body of 100 bytes and sends 10 of them, so the request stays unfinished for as long
  // as the client keeps the socket open.
  send_all(fd, "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAuthorization: Bearer " + token +
                   "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"jsonrpc\"");
  EXPECT_EQ(read_reply(fd, 300ms).status, 0);  // admitted, its body still awaited
  auto result = std::move(*gw).shutdown();
  ASSERT_FALSE(result.has_value());
  // The error names the configured grace period, in the short form that CompactDurations checks.
  EXPECT_EQ(result.error().message(), "VornCLI MCP HTTP shutdown exceeded 250ms");
  EXPECT_FALSE(fs::exists(h.dir / "rt" / "runtime.json"));
  // Even a shutdown that reports an error must release the runtime lock, or the next start would
  // fail.
  EXPECT_TRUE(runtime::RuntimeClaim::acquire(h.dir / "rt" / "runtime.json").has_value());
  EXPECT_EQ(read_reply(fd, 1s).status, 0);  // cut unanswered
  ::close(fd);
}

// A tool that never answers does not hold shutdown: the call is answered as cancelled.
TEST(Gateway, ShutdownIsNotHeldByAToolIgnoringCancellation) {
  Harness h;
  // Must be set before the request is sent: call() reads it once on entry to decide whether to
  // register for cancellation.
  h.tools->deaf = true;
  auto gw = h.start(h.config());
  ASSERT_TRUE(gw.has_value());
  const std::uint16_t port = gw->port();
  const std::string token = h.managed_token();
  int fd = connect_to(port);
  send_all(fd, request("POST", "/mcp", port, token, rpc(9, "tools/call", R"({"name":"slow"})")));
  {
    std::unique_lock lock(h.tools->mutex);
    ASSERT_TRUE(h.tools->cv.wait_for(lock, 5s, [&] { return h.tools->slow_started == 1; }));
  }
  auto result = std::move(*gw).shutdown();
  // This request has arrived in full, unlike the one with the missing body, so shutdown can answer
  // it and finish within the grace period.
  EXPECT_TRUE(result.has_value()) << result.error().text();
  Reply r = read_reply(fd, 1s);
  EXPECT_EQ(r.status, 200);
  // The tool never calls `done` here, so this error result must come from the gateway itself.
  EXPECT_NE(r.body.find(R"("isError":true)"), std::string::npos) << r.body;
  ::close(fd);
}

TEST(Gateway, FailedReconcileStopsTheGateway) {
  Harness h;
  auto gw = h.start(h.config());
  ASSERT_TRUE(gw.has_value());
  const std::uint16_t port = gw->port();
  const fs::path manifest = h.dir / "rt" / "credentials.json";
  // Replaces the store with text that can't be parsed. The mode is then set to 0600, so that the
  // content and not the permissions is what the gateway objects to.
  testkit::write_file(manifest, "{broken");
  ::chmod(manifest.c_str(), 0600);
  // Nothing asks the gateway to stop; it has to notice the changed file by itself, within 300 × 10
  // ms = 3 s.
  for (int i = 0; i < 300 && !gw->is_finished(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(gw->is_finished());
  EXPECT_EQ(connect_to(port), -1);
  // On a gateway that has already stopped, shutdown() hands over the error that stopped it.
  auto r = std::move(*gw).shutdown();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "reconcile Vorn MCP credential lifecycle registry");
  EXPECT_NE(r.error().text().find("parse credential store"), std::string::npos);
  EXPECT_FALSE(fs::exists(h.dir / "rt" / "runtime.json"));
}

// A connection beyond the slots waits unanswered, its head read, until a slot frees.
TEST(Gateway, ConnectionCapHoldsFurtherClientsUnanswered) {
  Harness h;
  auto c = h.config();
  c.max_connections = 1;
  auto gw = h.start(c);
  ASSERT_TRUE(gw.has_value());
  const std::uint16_t port = gw->port();
  const std::string token = h.managed_token();
  int first = connect_to(port);  // busy with a call, so not idle
  send_all(first, request("POST", "/mcp", port, token, rpc(9, "tools/call", R"({"name":"slow"})")));
  {
    std::unique_lock lock(h.tools->mutex);
    ASSERT_TRUE(h.tools->cv.wait_for(lock, 5s, [&] { return h.tools->slow_started == 1; }));
  }
  int second = connect_to(port);
  ASSERT_GE(second, 0);  // connected, but not served
  send_all(second, request("GET", "/health", port, ""));
  // Status 0 here means that the wait ran out: the only slot is taken by the running call.
  EXPECT_EQ(read_reply(second, 300ms).status, 0);
  ::close(first);
  // Closing the first connection cancels its call and frees the slot. The request sent earlier on
  // the second is then answered without being sent again.
  EXPECT_EQ(read_reply(second).status, 200);
  ::close(second);
  EXPECT_TRUE(std::move(*gw).shutdown().has_value());
}

// An idle kept-alive connection gives its slot to a newcomer.
TEST(Gateway, IdleKeptAliveConnectionMakesRoomForAQueuedOne) {
  Harness h;
  auto c = h.config();
  c.max_connections = 1;
  auto gw = h.start(c);
  ASSERT_TRUE(gw.has_value());
  const std::uint16_t port = gw->port();
  int first = connect_to(port);
  send_all(first, request("GET", "/health", port, h.legacy_token(), "", "Connection: keep-alive\r\n"));
  // With its reply read, the first connection is idle but still open on the client's side, so only
  // the server can free the slot.
  EXPECT_EQ(read_reply(first).status, 200);
  int second = connect_to(port);
  send_all(second, request("GET", "/health", port, ""));
  EXPECT_EQ(read_reply(second, 2s).status, 200);
  EXPECT_TRUE(closed_by_server(first, 2s));
  ::close(first);
  ::close(second);
  EXPECT_TRUE(std::move(*gw).shutdown().has_value());
}

// With every slot taken by heads never finished, connections that have sent less wait or
// give way among themselves; a complete head takes the place of one of the unfinished ones.
TEST(Gateway, WaitingHeadsGiveWayOnlyToNewcomersThatSentAsMuch) {
  Harness h;
  auto c = h.config();
  c.max_connections = 2;  // and as many places for connections waiting for a slot
  transport::TransportOptions o;
  o.head_timeout = 20s;  // no head is cut by its time here
  auto gw = h.start(c, o);
  ASSERT_TRUE(gw.has_value());
  const std::uint16_t port = gw->port();
  const std::string token = h.managed_token();
  // One head has sent its start line only (which the parser takes at once), one a field more.
  const std::string start_line = "POST /mcp HTTP/1.1\r\n";
  std::vector<int> heads;
  for (const std::string& partial : {start_line, start_line + "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"}) {
    heads.push_back(connect_to(port));
    send_all(heads.back(), partial);
  }
  std::vector<int> silent;
  // Both slots are held by unfinished heads, which leaves two waiting places for these four
  // connections, so two of them must be cut.
  for (int i = 0; i < 4; ++i) silent.push_back(connect_to(port));
  // Silent newcomers never cut a connection that has sent part of its head; with their own
  // room full they displace each other. They reach the server only once the kernel hands them
  // over without any bytes, about a second after their connects.
  int cut = 0;
  // A closed socket reports closed on every later check, so those already counted are remembered
  // and skipped.
  std::vector<bool> gone(silent.size());
  for (const auto until = std::chrono::steady_clock::now() + 10s;
       cut < 2 && std::chrono::steady_clock::now() < until;) {
    for (std::size_t i = 0; i < silent.size(); ++i) {
      if (!gone[i] && closed_by_server(silent[i], 10ms)) {
        gone[i] = true;
        ++cut;
      }
    }
  }
  // The ternary applies to the whole condition, so this adds 1 for each further cut. Waiting
  // another 300 ms per remaining connection catches a late third one, which would break the
  // expected total of 2.
  for (std::size_t i = 0; i < silent.size(); ++i) cut += !gone[i] && closed_by_server(silent[i], 300ms) ? 1 : 0;
  EXPECT_EQ(cut, 2);
  EXPECT_FALSE(closed_by_server(heads[0], 100ms));
  // 1 ms is enough, as the 100 ms spent on the first head has already given a cut of the second
  // time to show.
  EXPECT_FALSE(closed_by_server(heads[1], 1ms));
  // A complete head is served at once, in the place of one of the unfinished heads.
  Reply r = round_trip(port, request("POST", "/mcp", port, token, rpc(1, "tools/list")));
  EXPECT_EQ(r.status, 200);
  const bool first_cut = closed_by_server(heads[0], 1s);
  const bool second_cut = closed_by_server(heads[1], 1s);
  // Exactly one of the two must have gone; the test does not say which.
  EXPECT_NE(first_cut, second_cut);
  for (int fd : heads) ::close(fd);
  for (int fd : silent) ::close(fd);
  EXPECT_TRUE(std::move(*gw).shutdown().has_value());
}

// A client's head follows its connect closely, yet not at once: connections that have sent
// nothing meanwhile never take its place (they reach the server only once the kernel gives up
// waiting for their first bytes, about a second after their connects).
TEST(Gateway, AHeadShortlyAfterItsConnectKeepsItsPlaceAgainstSilentNewcomers) {
  Harness h;
  auto c = h.config();
  c.max_connections = 1;  // and one place for a connection waiting for it
  auto gw = h.start(c);
  ASSERT_TRUE(gw.has_value());
  const std::uint16_t port = gw->port();
  // Connects first and stays quiet at first, so for a moment it looks just like the silent
  // connections that follow.
  int late = connect_to(port);
  std::vector<int> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(connect_to(port));
  // Long enough to come clearly after the connects, yet far short of the second or so before the
  // silent connections reach the server.
  std::this_thread::sleep_for(50ms);
  send_all(late, request("GET", "/health", port, ""));
  EXPECT_EQ(read_reply(late, 2s).status, 200);
  for (int fd : silent) ::close(fd);
  ::close(late);
  EXPECT_TRUE(std::move(*gw).shutdown().has_value());
}

// Local clients without a token keep opening connections that send part of a head and open
// again as soon as they are cut; calls whose heads come promptly are all answered meanwhile.
TEST(Gateway, PromptCallsAreServedThroughAReconnectingFlood) {
  Harness h;
  auto gw = h.start(h.config());
  ASSERT_TRUE(gw.has_value());
  const std::uint16_t port = gw->port();
  const std::string token = h.managed_token();
  const std::string call = request("POST", "/mcp", port, token, rpc(1, "tools/call", R"({"name":"echo"})"));
  const std::string partial = "POST /mcp HTTP/1.1\r\n";
  // Every other call's head comes in two pieces 50 ms apart (the first already more than a
  // flooding connection ever sends).
  const std::string_view first_piece = std::string_view(call).substr(0, call.find("Content-Type"));
  int answered = 0;
  long cut = 0;
  {
    // The flood lasts as long as this block, so the calls below are made while it runs and the
    // last shutdown comes after it.
    testkit::ConnectionFlood flood(port, 200, partial);
    // The flood has filled every slot once the server has started cutting its connections.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (flood.cut() < 200 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    // Twelve calls with 250 ms after each spread the test over at least 3 s of flooding, rather
    // than one lucky moment.
    for (int i = 0; i < 12; ++i) {
      int fd = connect_to(port);
      ASSERT_GE(fd, 0);
      if (i % 2 == 1) {
        send_all(fd, first_piece);
        std::this_thread::sleep_for(50ms);
      }
      // Calls with an even index send the whole text from offset 0; those with an odd one send
      // what follows the first piece.
      send_all(fd, std::string_view(call).substr(i % 2 == 1 ? first_piece.size() : 0));
      if (read_reply(fd, 5s).status == 200) ++answered;
      ::close(fd);
      std::this_thread::sleep_for(250ms);
    }
    // Copied out because `flood` is gone once the block ends.
    cut = flood.cut();
  }
  EXPECT_EQ(answered, 12);
  EXPECT_GE(cut, 200);  // the flood did reach the server
  EXPECT_TRUE(std::move(*gw).shutdown().has_value());
}

// A head must be complete within the head time of the connection's acceptance or of its
// request's first byte; the wait for a kept-alive connection's next request is not counted.
TEST(Gateway, HeadsAreTimedFromAcceptanceOrTheirFirstByte) {
  Harness h;
  transport::TransportOptions o;
  o.head_timeout = 300ms;
  auto gw = h.start(h.config(), o);
  ASSERT_TRUE(gw.has_value());
  const std::uint16_t port = gw->port();
  const auto start = std::chrono::steady_clock::now();
  int silent = connect_to(port);
  int slow = connect_to(port);
  // Has sent a line but never ends its head, so it must be cut just like the connection that sent
  // nothing.
  send_all(slow, "GET /health HTTP/1.1\r\n");
  EXPECT_TRUE(closed_by_server(silent, 3s));
  EXPECT_TRUE(closed_by_server(slow, 3s));
  // Neither may be cut much before the 300 ms are over; 50 ms are allowed for timer differences.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  int kept = connect_to(port);
  send_all(kept, request("GET", "/health", port, ""));
  EXPECT_EQ(read_reply(kept).status, 200);
  // Longer than the 300 ms head time: had the clock run since the last reply, the connection would
  // be cut by now. The 100 ms pause inside the next head stays within the limit.
  std::this_thread::sleep_for(500ms);
  send_all(kept, "GET /health HTTP/1.1\r\n");
  std::this_thread::sleep_for(100ms);
  send_all(kept, "Host: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  EXPECT_EQ(read_reply(kept).status, 200);
  for (int fd : {silent, slow, kept}) ::close(fd);
  EXPECT_TRUE(std::move(*gw).shutdown().has_value());
}

// Any local process, without a token: 64 heads never finished and 1,000 connections that send
// nothing. A legitimate call is still answered at once.
TEST(Gateway, SlowHeadsAndIdleConnectionsDoNotHoldALegitimateCall) {
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  // The client ends alone take 64 + 1,000 = 1,064 descriptors, and the server's ends live in this
  // same process, so a common soft limit of 1,024 would not do.
  const rlim_t wanted = 4096;
  if (files.rlim_cur < wanted) {
    rlimit raised = files;
    // The soft limit can't exceed the hard one, so the request is capped there. `files` keeps the
    // old values, which are put back at the end.
    raised.rlim_cur = std::min<rlim_t>(wanted, files.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
  }
  {
    // An inner block, so that the sockets and the gateway are gone before the descriptor limit is
    // lowered again.
    Harness h;
    auto gw = h.start(h.config());
    ASSERT_TRUE(gw.has_value());
    const std::uint16_t port = gw->port();
    const std::string token = h.managed_token();
    std::vector<int> attackers;
    const std::string partial = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (int i = 0; i < 64; ++i) {
      attackers.push_back(connect_to(port));
      ASSERT_GE(attackers.back(), 0);
      send_all(attackers.back(), partial);
    }
    for (int i = 0; i < 1000; ++i) {
      attackers.push_back(connect_to(port));
      ASSERT_GE(attackers.back(), 0) << i;
    }
    // Taken before the connect, so the measured time includes any wait for a slot.
    const auto start = std::chrono::steady_clock::now();
    Reply r = round_trip(port, request("POST", "/mcp", port, token, rpc(1, "tools/call", R"({"name":"echo"})")));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 200);
    // Well under the 2 s head limit: the call got a slot at once rather than after the slow heads
    // timed out (a loaded machine stretches "at once", so the bound leaves it room).
    EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    for (int fd : attackers) ::close(fd);
    EXPECT_TRUE(std::move(*gw).shutdown().has_value());
  }
  ::setrlimit(RLIMIT_NOFILE, &files);
}

// Ambiguous requests: a body with a repeated key is a parse error and runs nothing; a second
// copy of a header the guard or the MCP checks read is refused before the guard.
TEST(Gateway, AmbiguousRequestsAreRefused) {
  Harness h;
  auto gw = h.start(h.config());
  ASSERT_TRUE(gw.has_value());
  const std::uint16_t port = gw->port();
  const std::string token = h.managed_token();
  // The id is null although the bodies carry ids: a body that can't be parsed yields no id to
  // answer with.
  const std::string parse_error = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
  // The repeated key is at the top level in the first two bodies and deep inside the tool's
  // arguments in the third, so the check has to cover nested objects too.
  for (const char* body :
       {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","method":"tools/call","params":{"name":"slow"}})",
        R"({"jsonrpc":"2.0","id":1,"id":2,"method":"tools/call","params":{"name":"slow"}})",
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"slow","arguments":{"a":{"b":1,"b":2}}}})"}) {
    Reply r = round_trip(port, request("POST", "/mcp", port, token, body));
    EXPECT_EQ(r.body, parse_error) << body;
  }
  // The three bodies all name "slow", so a count of 0 shows that none of them reached the tool.
  EXPECT_EQ(h.tools->slow_started, 0);

  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string body = rpc(1, "tools/list");
  // Ends the head and carries the body, so it must come last in the requests built below.
  const std::string tail = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  const std::string auth = "Authorization: Bearer " + token + "\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  struct Case {
    const char* name;
    std::string extra;
  };
  // Host, Authorization and Content-Type are already in the base request, so one more copy repeats
  // them; the other cases bring both copies. The two MCP-Protocol-Version lines differ in letter
  // case, since header names are compared without regard to it.
  const Case cases[] = {
      {"Host", "Host: evil.test\r\n"},
      {"Origin", "Origin: http://a\r\nOrigin: http://b\r\n"},
      {"Authorization", auth},
      {"Content-Type", json},
      {"MCP-Protocol-Version", "MCP-Protocol-Version: 2025-06-18\r\nmcp-protocol-version: 2025-06-18\r\n"},
      {"Mcp-Method", "Mcp-Method: tools/list\r\nMcp-Method: tools/list\r\n"},
      {"Mcp-Name", "Mcp-Name: a\r\nMcp-Name: a\r\n"},
  };
  for (const Case& c : cases) {
    int fd = connect_to(port);
    send_all(fd, "POST /mcp HTTP/1.1\r\n" + host + auth + json + c.extra + tail);
    Reply r = read_reply(fd);
    EXPECT_EQ(r.status, 400) << c.name << "\n" << r.head << r.body;
    // The message uses the name as listed in the table, whatever spelling the request used.
    EXPECT_EQ(r.body, "repeated request header: " + std::string(c.name));
    EXPECT_TRUE(closed_by_server(fd, 1s)) << c.name;
    ::close(fd);
  }
  // The same request without the extra lines passes, so the refusals above are due to the repeats
  // alone.
  EXPECT_EQ(round_trip(port, "POST /mcp HTTP/1.1\r\n" + host + auth + json + tail).status, 200);
  EXPECT_TRUE(std::move(*gw).shutdown().has_value());
}

// Under the stateless revision a request without `_meta` is refused as one with a broken
// `_meta`, and one without an Mcp-Method header as one whose header disagrees.
TEST(Gateway, StatelessRevisionNeedsMetaAndMethodHeader) {
  Harness h;
  auto gw = h.start(h.config());
  ASSERT_TRUE(gw.has_value());
  const std::uint16_t port = gw->port();
  const std::string token = h.managed_token();
  Reply bare =
      round_trip(port, request("POST", "/mcp", port, token, rpc(4, "tools/call", R"({"name":"slow"})"),
                               "MCP-Protocol-Version: 2026-07-28\r\nMcp-Method: tools/call\r\nMcp-Name: slow\r\n"));
  // Looks for the start of the message only. The id 4 shows that the body had been parsed before
  // the refusal.
  EXPECT_NE(bare.body.find(R"("id":4,"error":{"code":-32602,"message":"request _meta is missing or has malformed )"),
            std::string::npos)
      << bare.body;
  // Here `_meta` is complete and only the Mcp-Method header is left out, so the refusal can't come
  // from the check before.
  const std::string meta26 =
      R"({"name":"slow","_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientInfo":{"name":"t","version":"1"},"io.modelcontextprotocol/clientCapabilities":{}}})";
  Reply unnamed = round_trip(port, request("POST", "/mcp", port, token, rpc(5, "tools/call", meta26),
                                           "MCP-Protocol-Version: 2026-07-28\r\nMcp-Name: slow\r\n"));
  EXPECT_EQ(unnamed.status, 400);
  EXPECT_NE(unnamed.body.find("Mcp-Method header does not match the body"), std::string::npos) << unnamed.body;
  // Both requests name "slow", so 0 shows that they were refused before the tool was called.
  EXPECT_EQ(h.tools->slow_started, 0);
  EXPECT_TRUE(std::move(*gw).shutdown().has_value());
}

// Heads the parser cannot take are answered with a short text, then the connection closes.
TEST(Gateway, MalformedHeadsAreAnsweredThenClosed) {
  Harness h;
  auto gw = h.start(h.config());
  ASSERT_TRUE(gw.has_value());
  const std::uint16_t port = gw->port();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  std::string many;
  // Short lines, but 34,890 bytes together: this case is about the sum of the headers, while the
  // one with X-Big is about a single long one.
  for (int i = 0; i < 2000; ++i) many += "X-Filler-" + std::to_string(i) + ": v\r\n";
  struct Case {
    const char* name;
    std::string text;
    int status;
  };
  // A body length and a Transfer-Encoding are tried in both orders, as the outcome must not depend
  // on which comes first. The NUL is added through std::string(1, '\0') because a plain literal
  // would end at it.
  const Case cases[] = {
      {"a header over 16 KB", "GET /health HTTP/1.1\r\n" + host + "X-Big: " + std::string(17 * 1024, 'a') + "\r\n\r\n",
       431},
      {"2,000 headers", "GET /health HTTP/1.1\r\n" + host + many + "\r\n", 431},
      {"length with chunked",
       "POST /mcp HTTP/1.1\r\n" + host + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"identity before a length",
       "POST /mcp HTTP/1.1\r\n" + host + "Transfer-Encoding: identity\r\nContent-Length: 2\r\n\r\n{}", 400},
      {"a length before identity",
       "POST /mcp HTTP/1.1\r\n" + host + "Content-Length: 2\r\nTransfer-Encoding: identity\r\n\r\n{}", 400},
      {"chunked not last", "POST /mcp HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked, gzip\r\n\r\n", 400},
      {"identity alone", "POST /mcp HTTP/1.1\r\n" + host + "Transfer-Encoding: identity\r\n\r\n", 400},
      {"negative length", "POST /mcp HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n", 400},
      {"NUL in a value", "GET /health HTTP/1.1\r\n" + host + "X-A: a" + std::string(1, '\0') + "b\r\n\r\n", 400},
      {"garbage request line", "\x01\x02 nonsense\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    int fd = connect_to(port);
    send_all(fd, c.text);
    Reply r = read_reply(fd);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.head;
    // These answers are plain text rather than JSON-RPC, as the request never became a message
    // that could be answered in kind.
    EXPECT_TRUE(r.has_header("Content-Type: text/plain; charset=utf-8")) << c.name << "\n" << r.head;
    EXPECT_FALSE(r.body.empty()) << c.name;
    EXPECT_TRUE(closed_by_server(fd, 1s)) << c.name;
    ::close(fd);
  }
  // A chunked body, the one coding a request may carry, is read.
  const std::string body = rpc(1, "tools/list");
  char size[16];
  // Chunk sizes are written in hexadecimal: this body has 58 bytes, so the line reads 3a. A
  // decimal 58 would be taken as 88 bytes, and the chunk would never be complete.
  std::snprintf(size, sizeof size, "%zx", body.size());
  Reply chunked = round_trip(port, "POST /mcp HTTP/1.1\r\n" + host + "Authorization: Bearer " + h.managed_token() +
                                       "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                       size + "\r\n" + body + "\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.status, 200) << chunked.head;
  EXPECT_TRUE(std::move(*gw).shutdown().has_value());
}

// "Expect: 100-continue" is answered 100 once the head has passed the guard, and with the
// final refusal at once when it has not.
TEST(Gateway, ExpectContinueIsAnswered) {
  Harness h;
  auto gw = h.start(h.config());
  ASSERT_TRUE(gw.has_value());
  const std::uint16_t port = gw->port();
  const std::string token = h.managed_token();
  const std::string body = rpc(1, "tools/call", R"({"name":"echo","arguments":{"x":1}})");
  // Leaves out the token and the closing blank line, so the accepted and the refused request can
  // both be built from it.
  const std::string head =
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n";
  int fd = connect_to(port);
  send_all(fd, head + "Authorization: Bearer " + token + "\r\n\r\n");
  char buf[64] = {};
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 500), 1) << "no interim answer";
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  // Reads exactly the 25 bytes of the interim answer, waiting for them if needed. read_reply()
  // would take it for the final response, and any bytes read too far would be missing from the
  // next call.
  ASSERT_EQ(::recv(fd, buf, interim.size(), MSG_WAITALL), static_cast<ssize_t>(interim.size()));
  EXPECT_EQ(std::string(buf, interim.size()), interim);
  send_all(fd, body);
  Reply r = read_reply(fd);
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find(R"({\"x\":1})"), std::string::npos) << r.body;
  ::close(fd);

  int refused = connect_to(port);
  send_all(refused, head + "\r\n");
  // The body is never sent here, so the answer must come from the head alone. A 100 sent first
  // would be read as the reply and fail the check for 401.
  Reply no_token = read_reply(refused, 500ms);
  EXPECT_EQ(no_token.status, 401) << no_token.head;
  ::close(refused);
  EXPECT_TRUE(std::move(*gw).shutdown().has_value());
}

TEST(Gateway, IdleAndSlowConnectionsAreCut) {
  Harness h;
  auto c = h.config();
  c.max_connections = 1;
  transport::TransportOptions o;
  // Short times keep the test brief; the 3 s allowed for the next client leave ample room beyond
  // them.
  o.request_timeout = 200ms;
  o.idle_timeout = 200ms;
  auto gw = h.start(c, o);
  ASSERT_TRUE(gw.has_value());
  const std::uint16_t port = gw->port();
  int stalled = connect_to(port);
  send_all(stalled, "GET /health HTTP/1.1\r\n");  // never finishes its head
  // Connects while the single slot is meant for the stalled head, so it depends on the server
  // making room.
  int next = connect_to(port);
  send_all(next, request("GET", "/health", port, ""));
  EXPECT_EQ(read_reply(next, 3s).status, 200);  // served once the stalled one was cut
  ::close(stalled);
  ::close(next);
  EXPECT_TRUE(std::move(*gw).shutdown().has_value());
}

TEST(Gateway, OpenListensAreCapped) {
  Harness h;
  auto c = h.config();
  c.max_connections = 4;  // one listen may stay open
  auto gw = h.start(c);
  ASSERT_TRUE(gw.has_value());
  const std::uint16_t port = gw->port();
  const std::string token = h.managed_token();
  const std::string listen = rpc(
      1, "subscriptions/listen",
      R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientInfo":{"name":"t","version":"1"},"io.modelcontextprotocol/clientCapabilities":{}}})");
  int held = connect_to(port);
  send_all(held, request("POST", "/mcp", port, token, listen));
  // Besides showing that no answer comes, this wait lets the first listen take the only place
  // before the second one arrives.
  EXPECT_EQ(read_reply(held, 300ms).status, 0);  // held open
  Reply extra = round_trip(port, request("POST", "/mcp", port, token, listen));
  EXPECT_EQ(extra.status, 200);  // ended at once
  EXPECT_NE(extra.body.find(R"("result")"), std::string::npos) << extra.body;
  auto stopped = std::move(*gw).shutdown();  // the held listen ends with the gateway
  EXPECT_TRUE(stopped.has_value()) << stopped.error().text();
  // Read after shutdown() has returned: the answer was already sent and waits in the socket, so
  // stopping the gateway completed the listen instead of cutting it.
  EXPECT_EQ(read_reply(held, 2s).status, 200);
  ::close(held);
}

TEST(Gateway, CompactDurations) {
  EXPECT_EQ(transport::compact_duration(5s), "5s");
  // The unit is the largest in which the value is at least 1, with a fraction where needed: 1,500
  // ms becomes 1.5s, while 250 ms stays 250ms rather than 0.25s.
  EXPECT_EQ(transport::compact_duration(1500ms), "1.5s");
  EXPECT_EQ(transport::compact_duration(250ms), "250ms");
  EXPECT_EQ(transport::compact_duration(std::chrono::microseconds(20)), "20us");
  EXPECT_EQ(transport::compact_duration(std::chrono::nanoseconds(7)), "7ns");
}

namespace {

// Runs `script` under Node 20 against a fresh gateway with a managed token; the script's output
// when it fails. Expects the script's slow call to have been aborted (its token fired).
void run_official_client(const char* script_name, const char* package, std::string_view ok_line) {
  // The repository root is taken to be two levels above the fixture directory; the script and the
  // npm modules are found from there.
  const fs::path root = fs::path(QM_FIXTURE_DIR).parent_path().parent_path();
  const fs::path script = root / "apps/vorn_mcp/transport/streamable_http/tests" / script_name;
  const fs::path modules = root / "third_party_assets/node_modules";
  const fs::path node = "/usr/bin/node";
  // ASSERT macros return from the function they stand in, so this one returns void and a missing
  // tool fails the test before a gateway is started.
  ASSERT_TRUE(fs::exists(node)) << "node (Node 20) is required at /usr/bin/node; scripts/install-deps installs it";
  ASSERT_TRUE(fs::exists(modules / package / "package.json"))
      << "the npm package " << package << " is missing from " << modules << "; scripts/install-deps installs it";

  Harness h;
  auto gw = h.start(h.config());
  ASSERT_TRUE(gw.has_value()) << gw.error().text();
  const std::string token = h.managed_token();
  const fs::path log = h.dir / "node.log";

  // execve replaces the whole environment, so the script sees these three variables and nothing
  // inherited. NODE_PATH lets it find packages outside its own directory.
  const std::string url_env = "GATEWAY_URL=" + gw->runtime_descriptor().endpoint;
  const std::string token_env = "GATEWAY_TOKEN=" + token;
  const std::string path_env = "NODE_PATH=" + modules.string();
  std::vector<char*> envp;
  // The pointers lead into the three strings above, which must stay alive and unchanged until the
  // child has called execve.
  for (const std::string* e : {&url_env, &token_env, &path_env}) envp.push_back(const_cast<char*>(e->c_str()));
  envp.push_back(nullptr);
  std::vector<std::string> args = {node.string(), script.string()};
  std::vector<char*> argv;
  // Taken only once `args` is complete, because adding to the vector could move its strings and
  // leave these pointers dangling.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The process already runs the io threads, and after a fork only the calling thread exists in
  // the child, where a lock held by another would stay locked. So the arguments and paths are
  // built beforehand, and the child makes only plain system calls until execve.
  pid_t pid = ::fork();
  if (pid == 0) {
    // Both output streams go to one file, which the parent reads after the exit. The alarm set
    // below survives execve, so a script that hangs is ended by SIGALRM.
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::alarm(60);  // never hang the test run
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const std::string output = testkit::read_file(log);
  // A script ended by the alarm did not exit normally and fails the first half; exit code 127
  // means that node could not be started.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  // A zero exit code alone is not enough: the script must also have printed its success line.
  EXPECT_NE(output.find(ok_line), std::string::npos) << output;
  // The script may have exited before the gateway noticed the aborted call, so the counter gets up
  // to 2 s to rise.
  for (int i = 0; i < 200 && h.tools->slow_cancelled == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(h.tools->slow_cancelled, 1);  // the aborted call's token fired
  EXPECT_TRUE(std::move(*gw).shutdown().has_value());
}

}  // namespace

TEST(Gateway, OfficialClientInteroperates) {
  run_official_client("sdk_client.cjs", "@modelcontextprotocol/sdk", "interop ok");
}

// The stateless revision: discovery instead of initialize, and the MCP-Protocol-Version,
// Mcp-Method and Mcp-Name headers the client sends checked against each body.
TEST(Gateway, OfficialClientInteroperatesUnderStatelessRevision) {
  run_official_client("sdk_client_2026.cjs", "@modelcontextprotocol/client", "interop 2026 ok");
}
