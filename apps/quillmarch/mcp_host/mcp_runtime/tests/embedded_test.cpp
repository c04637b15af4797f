/*
 * Runs the embedded gateway and its reuse check against real loopback ports, with files in
 * temporary directories. The first group starts EmbeddedMcpRuntime and compares three views of it:
 * the process-wide status(), the descriptor file and the holder's own flags. Because status() is
 * shared by the whole process, two runtimes in one test overwrite each other's value, and the
 * tests that start a gateway shut it down before they end. The second group calls
 * authenticated_existing on a descriptor, a token file and a listener that the test controls, so a
 * single mismatch can be introduced at a time.
 */
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <quillmarch/mcp_runtime.hpp>
#include <quillmarch/mcp_ui_standin.hpp>
#include <testkit/http_server.hpp>
#include <testkit/port.hpp>
#include <testkit/temp_dir.hpp>
#include <vorn_mcp/credential_resolver.hpp>
#include <vorn_mcp/quillmarch_broker.hpp>
#include <vorn_mcp/quillmarch_module.hpp>
#include <vorn_mcp/quillmarch_ui.hpp>
#include <vorn_mcp/runtime.hpp>

namespace {

using namespace quillmarch::mcp_runtime;
using namespace std::chrono_literals;
namespace q = vorn_mcp::modules::quillmarch;

// The trading tools are backed by a provider that refuses with "unavailable", which is enough for
// a gateway that only has to start and be found. Passing false leaves out the UI module, so the
// catalogue lacks its canonical tools and start must refuse it.
EmbeddedMcpRuntime::Providers canonical_providers(bool with_ui = true) {
  EmbeddedMcpRuntime::Providers p{std::make_shared<const q::QuillmarchModule>(
      std::make_shared<q::RefusingProvider>(q::QuillmarchProviderError::unavailable("terminal is starting")))};
  if (with_ui)
    p.push_back(std::make_shared<const vorn_mcp::modules::quillmarch_ui::QuillmarchUiModule>(closed_ui_provider()));
  return p;
}

std::shared_ptr<q::TradeProposalBroker> no_broker() { return nullptr; }

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 20s) {
  // The steady clock keeps the limit unaffected by changes to the wall clock.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look after the deadline, so a condition that came true during the final 20 ms sleep
  // still counts.
  return pred();
}

TEST(EmbeddedMcpRuntime, StartsReadyFromTheDescriptorAndQuitRemovesIt) {
  testkit::TempDir dir;
  const auto port = testkit::free_loopback_port();
  const auto paths = McpPaths::under(dir.path());
  auto rt = EmbeddedMcpRuntime::start(canonical_providers(), no_broker(), {dir.path(), port});
  ASSERT_TRUE(rt.has_supervisor());
  // The outer value is the read itself and the inner one the presence of a descriptor; either one
  // missing throws and fails the test.
  const auto d = vorn_mcp::runtime::read_runtime_descriptor(paths.runtime_file).value().value();
  EXPECT_EQ(d.endpoint, "http://127.0.0.1:" + std::to_string(port) + "/mcp");
  // The generation comes from the file, so equality shows that the status and the published
  // descriptor describe the same gateway.
  EXPECT_EQ(status(), McpRuntimeStatus(McpReady{d.endpoint, d.generation}));
  // Storage is owner-only.
  EXPECT_EQ(std::filesystem::status(paths.runtime_directory).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // The gateway is found alive with the compatibility token, as a second instance would.
  EXPECT_EQ(authenticated_existing({paths.runtime_file, paths.legacy_token_file, port}).value(), d.endpoint);

  rt.shutdown_inner();
  EXPECT_EQ(status(), McpRuntimeStatus(McpStopped{}));
  EXPECT_FALSE(std::filesystem::exists(paths.runtime_file));
  EXPECT_FALSE(rt.has_runtime());
  // A second shutdown must be harmless: the runtime is already gone and the status stays Stopped.
  rt.shutdown_inner();
  EXPECT_EQ(status(), McpRuntimeStatus(McpStopped{}));
}

// Moving a serving gateway into a holder that has none keeps it serving and its status Ready:
// only a holder that owns a gateway stops one when it is assigned over.
TEST(EmbeddedMcpRuntime, MovingIntoAnEmptyHolderKeepsTheGatewayReady) {
  testkit::TempDir dir;
  const auto port = testkit::free_loopback_port();
  auto rt = EmbeddedMcpRuntime::start(canonical_providers(), no_broker(), {dir.path(), port});
  ASSERT_TRUE(std::holds_alternative<McpReady>(status()));
  // The saved value includes the generation, so a gateway that was stopped and started again
  // during the move would not compare equal.
  const auto ready = status();
  EmbeddedMcpRuntime holder;
  holder = std::move(rt);
  EXPECT_EQ(status(), ready);
  EXPECT_TRUE(holder.has_runtime());
  holder.shutdown_inner();
  EXPECT_EQ(status(), McpRuntimeStatus(McpStopped{}));
}

TEST(EmbeddedMcpRuntime, IncompleteCatalogueIsRefusedWithoutARuntime) {
  testkit::TempDir dir;
  auto rt =
      EmbeddedMcpRuntime::start(canonical_providers(false), no_broker(), {dir.path(), testkit::free_loopback_port()});
  EXPECT_FALSE(rt.has_runtime());
  EXPECT_FALSE(rt.has_supervisor());
  const auto s = status();
  ASSERT_TRUE(std::holds_alternative<McpDegraded>(s));
  EXPECT_TRUE(std::get<McpDegraded>(s).message.starts_with(
      "validate Quillmarch MCP provider catalog: embedded Quillmarch MCP providers are missing canonical tools: "
      "quillmarch_ui_get_state, quillmarch_ui_ensure_workspace"));
  request_retry();  // nothing supervises: no effect
  // The refusal comes before any storage is prepared, so not even the directory exists.
  EXPECT_FALSE(std::filesystem::exists(McpPaths::under(dir.path()).runtime_directory));
  rt.shutdown_inner();
  EXPECT_EQ(status(), McpRuntimeStatus(McpStopped{}));
  // Drains the request made above. The flag is process-wide and would otherwise still be set for a
  // later supervisor test.
  take_retry_request();
}

TEST(EmbeddedMcpRuntime, SecondInstanceReusesTheFirstAndTakesOverWhenItQuits) {
  testkit::TempDir dir;
  const auto port = testkit::free_loopback_port();
  auto first = EmbeddedMcpRuntime::start(canonical_providers(), no_broker(), {dir.path(), port});
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  ASSERT_TRUE(std::holds_alternative<McpReady>(status()));

  // The same directory and port as the first, so this start cannot get a gateway of its own and
  // finds the first one through the shared descriptor and token.
  auto second = EmbeddedMcpRuntime::start(canonical_providers(), no_broker(), {dir.path(), port});
  EXPECT_EQ(status(), McpRuntimeStatus(McpExisting{endpoint}));

  first.shutdown_inner();  // sets Stopped; the second's next check (within 5 s) starts its own
  // The first runtime has just set Stopped, so Ready can only come from the second one's
  // supervisor. The default limit of 20 s leaves ample room for the 5 s check interval.
  EXPECT_TRUE(eventually([] { return std::holds_alternative<McpReady>(status()); }));
  const auto d = vorn_mcp::runtime::read_runtime_descriptor(McpPaths::under(dir.path()).runtime_file).value();
  ASSERT_TRUE(d);
  // Reading the descriptor again proves that the second instance published its own after the first
  // removed its file.
  EXPECT_EQ(status(), McpRuntimeStatus(McpReady{endpoint, d->generation}));
  second.shutdown_inner();
}

// Another instance's gateway, played by a loopback server: its descriptor names `port`.
struct OtherInstance {
  // Must stay declared before paths, whose initializer calls dir.path(); members are initialized
  // in declaration order.
  testkit::TempDir dir;
  testkit::HttpServer server;
  McpPaths paths = McpPaths::under(dir.path());
  vorn_mcp::runtime::RuntimeDescriptor d;

  OtherInstance() {
    d.endpoint = "http://127.0.0.1:" + std::to_string(server.port()) + "/mcp";
    d.pid = 4242;
    d.generation = "0123456789abcdef0123456789abcdef";
    d.protocol = "mcp-streamable-http";
    d.catalog_revision = "rev1";
  }
  // Separate from the constructor so that a test can alter d first; what is written is d as it
  // stands at the call.
  void publish() { EXPECT_TRUE(vorn_mcp::runtime::atomic_write_descriptor(paths.runtime_file, d)); }
  void token() { ASSERT_TRUE(vorn_mcp::auth::BearerToken::load_or_create(paths.legacy_token_file)); }
  // Agrees with the descriptor in every field it shares. A case then breaks one field on one side,
  // or the same field on both.
  vorn_mcp::runtime::HealthSnapshot health() const {
    return {"ok", d.pid, d.generation, d.protocol, d.catalog_revision};
  }
  std::expected<std::optional<std::string>, std::string> check() {
    return authenticated_existing({paths.runtime_file, paths.legacy_token_file, server.port()});
  }
};

// Two kinds of negative answer are kept apart: a well-formed reply that does not fit the
// descriptor gives an empty optional, meaning nothing to reuse, while an undecodable or oversized
// body gives an error text.
TEST(McpReuseCheck, ReusesOnlyAVerifiedGatewayOfTheFixedEndpoint) {
  using Result = std::expected<std::optional<std::string>, std::string>;
  struct Case {
    const char* name;
    // Runs before publish(), so changes made to o.d here reach the descriptor file.
    std::function<void(OtherInstance&)> arrange;
    // A function rather than a value because the expected endpoint contains the server's port,
    // known only once the instance exists.
    std::function<Result(const OtherInstance&)> expected;
  };
  const auto none = [](const OtherInstance&) { return Result(std::optional<std::string>()); };
  const auto reused = [](const OtherInstance& o) { return Result(std::optional<std::string>(o.d.endpoint)); };
  const auto health = [](OtherInstance& o, vorn_mcp::runtime::HealthSnapshot h, int status = 200) {
    o.server.reply_to("GET", "/health", testkit::HttpReply::json(vorn_mcp::runtime::to_health_json(h), status));
  };
  const Case cases[] = {
      {"verified", [&](OtherInstance& o) { health(o, o.health()); }, reused},
      {"no descriptor", [](OtherInstance&) {}, none},
      {"another generation",
       [&](OtherInstance& o) {
         auto h = o.health();
         h.generation = "ffffffffffffffffffffffffffffffff";
         health(o, h);
       },
       none},
      {"not ok",
       [&](OtherInstance& o) {
         auto h = o.health();
         h.status = "starting";
         health(o, h);
       },
       none},
      {"401", [&](OtherInstance& o) { health(o, o.health(), 401); }, none},
      {"another port",
       [&](OtherInstance& o) {
         // The reply itself matches the descriptor, but the descriptor names port 1 while check()
         // asks about the server's port, so the endpoint is not the fixed one.
         o.d.endpoint = "http://127.0.0.1:1/mcp";
         health(o, o.health());
       },
       none},
      {"another protocol",
       [&](OtherInstance& o) {
         // Descriptor and health reply agree here, since health() copies d.protocol; the protocol
         // itself is what rules the gateway out.
         o.d.protocol = "mcp-sse";
         health(o, o.health());
       },
       none},
      {"body is not JSON",
       [](OtherInstance& o) { o.server.reply_to("GET", "/health", testkit::HttpReply::json("{not json")); },
       [](const OtherInstance&) {
         return Result(std::unexpected(std::string("decode MCP health response: not a health snapshot")));
       }},
      {"body over 64 KiB",
       [](OtherInstance& o) {
         // 70 * 1024 spaces plus "{}" make 71,682 bytes, above the limit of 65,536. Leading spaces
         // are legal JSON, so it is the size that fails and not the syntax.
         o.server.reply_to("GET", "/health", testkit::HttpReply::json(std::string(70 * 1024, ' ') + "{}"));
       },
       [](const OtherInstance&) { return Result(std::unexpected(std::string("MCP health response exceeds 64 KiB"))); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory, server and token for each case, so no reply or descriptor carries over.
    OtherInstance o;
    o.token();
    c.arrange(o);
    if (std::string_view(c.name) != "no descriptor") o.publish();
    EXPECT_EQ(o.check(), c.expected(o));
  }
}

TEST(McpReuseCheck, TokenGoesOnlyWithTheHealthProbeAndMustExist) {
  OtherInstance o;
  o.publish();
  o.server.reply_to("GET", "/health", testkit::HttpReply::json(vorn_mcp::runtime::to_health_json(o.health())));
  EXPECT_EQ(o.check(), (std::expected<std::optional<std::string>, std::string>(
                           std::unexpected(std::string("MCP compatibility credential does not exist")))));
  // The missing credential is noticed before any connection is made, and the check does not create
  // one.
  EXPECT_EQ(o.server.request_count(), 0u);

  o.token();
  ASSERT_TRUE(o.check().value());
  const auto reqs = o.server.requests();
  // Exactly one request carried out the whole check, so the token travelled once.
  ASSERT_EQ(reqs.size(), 1u);
  const auto token = vorn_mcp::auth::read_private_token_file(o.paths.legacy_token_file).value().value();
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer " + std::string(token.view()));
}

// On a shared machine another user may listen on the gateway's port: the compatibility token
// never goes there, and there is nothing to reuse.
TEST(McpReuseCheck, AnotherUsersListenerGetsNoToken) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's listener needs a process that can change its user";
  // The ready pipe carries the port from child to parent; the done pipe holds the child until the
  // parent has finished its check.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The user is changed before the socket is made, so the listener belongs to the other user.
    // The child leaves through _exit, which skips the exit handlers and test state copied by fork.
    if (::setuid(65534) != 0) ::_exit(1);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    // The port was left at 0 for the kernel to choose, so it has to be read back before it can be
    // sent.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const std::uint16_t port = ntohs(a.sin_port);
    (void)::write(ready[1], &port, sizeof port);
    // Blocks until the parent writes. A connection made meanwhile waits in the listen queue, so
    // the non-blocking accept finds it and the exit code is 1; with an empty queue accept fails
    // and the code is 0.
    char c;
    (void)::read(done[0], &c, 1);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    ::_exit(::accept(fd, nullptr, nullptr) >= 0 ? 1 : 0);  // whether anyone connected
  }
  std::uint16_t port = 0;
  ASSERT_EQ(::read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  OtherInstance o;
  o.token();
  // Replaces the endpoint of the instance's own server, so the descriptor leads to the child's
  // listener.
  o.d.endpoint = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  o.publish();
  const auto r = authenticated_existing({o.paths.runtime_file, o.paths.legacy_token_file, port});
  (void)::write(done[1], "x", 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(r, (std::expected<std::optional<std::string>, std::string>(std::optional<std::string>())));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user's listener was connected to";
}

}  // namespace
