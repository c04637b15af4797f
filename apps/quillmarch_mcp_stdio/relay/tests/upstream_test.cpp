// The relay's upstream core against a scripted gateway: what a forwarded POST carries, how its
// answer is read, and how the connection follows the runtime descriptor.
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.hpp"

using namespace relay_test;

namespace {

// Keeps the received order, so a comparison with an exact list also catches an extra, absent or
// moved header. Host and Content-Length are dropped wherever they stand.
std::vector<std::string> header_names_after_host(const testkit::HttpRequest& r) {
  std::vector<std::string> out;
  for (const auto& [name, value] : r.headers)
    if (name != "Host" && name != "Content-Length") out.push_back(name);
  return out;
}

}  // namespace

TEST(RelayUpstream, ForwardedRequestsCarryTheirHeadersIdsAndOnlyTheRelayContext) {
  ScriptedGateway gw;
  RelayCore core(gw.arguments(), loopback_client());
  auto s = peer(core);
  ASSERT_TRUE(s) << stage_of(s.error());
  // Connection numbers start at 1; 0 from `current_connection_number()` means that no connection
  // is installed.
  EXPECT_EQ((*s)->connection_number, 1u);
  EXPECT_EQ((*s)->server_info.get().at("serverInfo").at("name").as_string(), "scripted");

  // The caller's `_meta` stands between `arguments` and `task`, and the coin starts with a space.
  // The first shows that the relay replaces and moves the context, the second that the header
  // value needs encoding.
  auto r =
      call(core, *s, R"({"name":"read","arguments":{"coin":" BTC"},"_meta":{"progressToken":7},"task":{"ttl":1}})");
  ASSERT_TRUE(r) << stage_of(r.error());
  auto l = list(core, *s, R"({"cursor":"c2","_meta":{"x":1}})");
  ASSERT_TRUE(l) << stage_of(l.error());

  auto sent = gw.forwarded();
  ASSERT_EQ(sent.size(), 2u);
  // Mcp-Name and Mcp-Param-Coin belong to this call of "read". The listing checked further down
  // must end at Mcp-Method, because it names no tool.
  EXPECT_EQ(header_names_after_host(sent[0]),
            (std::vector<std::string>{"Authorization", "Content-Type", "Accept", "MCP-Protocol-Version", "Mcp-Method",
                                      "Mcp-Name", "Mcp-Param-Coin"}));
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + std::string(kToken));
  EXPECT_EQ(sent[0].header("Accept"), "application/json, text/event-stream");
  EXPECT_EQ(sent[0].header("MCP-Protocol-Version"), "2026-07-28");
  EXPECT_EQ(sent[0].header("Mcp-Name"), "read");
  // HTTP strips spaces around a header value, so " BTC" can't travel as plain text. Its bytes 20
  // 42 54 43 become IEJUQw== in base64, inside the =?base64?...?= wrapper.
  EXPECT_EQ(sent[0].header("Mcp-Param-Coin"), "=?base64?IEJUQw==?=");
  // The caller's `progressToken` and `x` must not appear here: the relay's context takes the place
  // of the whole `_meta` object instead of being merged with it.
  const std::string context =
      R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientInfo":)"
      R"({"name":"quillmarch-mcp-stdio-relay","version":"0.1.0"},"io.modelcontextprotocol/clientCapabilities":{}})";
  // The body is compared as text, so key order counts. `name`, `arguments` and `task` keep the
  // caller's order, and the context comes last even though the caller put `_meta` before `task`.
  EXPECT_EQ(sent[0].body, R"({"jsonrpc":"2.0","id":"relay-1","method":"tools/call","params":{"name":"read",)"
                          R"("arguments":{"coin":" BTC"},"task":{"ttl":1},)" +
                              context + "}}");
  EXPECT_EQ(header_names_after_host(sent[1]).back(), "Mcp-Method");
  EXPECT_EQ(sent[1].body,
            R"({"jsonrpc":"2.0","id":"relay-2","method":"tools/list","params":{"cursor":"c2",)" + context + "}}");

  // A request that fails at the credential uses up no number, and a replaced credential is
  // used by the next request.
  std::filesystem::remove(gw.credential_path);
  auto failed = call(core, *s, R"({"name":"place"})");
  ASSERT_FALSE(failed);
  // `rfind(prefix, 0) == 0` is a starts-with test. The rest of the text is left open because it
  // follows the file path and the system's error.
  EXPECT_EQ(stage_of(failed.error()).rfind("Unavailable inspect credential file ", 0), 0u) << stage_of(failed.error());
  const std::string rotated(64, 'e');
  write_private(gw.credential_path, rotated);
  ASSERT_TRUE(call(core, *s, R"({"name":"place","arguments":{"coin":"BTC"}})"));
  sent = gw.forwarded();
  ASSERT_EQ(sent.size(), 3u);
  // The ids so far were relay-1 and relay-2. The failed call in between would have made this
  // relay-4 if it had taken a number.
  EXPECT_NE(sent[2].body.find(R"("id":"relay-3")"), std::string::npos);
  EXPECT_EQ(sent[2].header("Authorization"), "Bearer " + rotated);
  EXPECT_EQ(sent[2].header("Mcp-Param-Coin"), std::nullopt);  // "place" names no header
  // One kept-alive connection carried the probe, the handshake, the listing and the forwards.
  EXPECT_EQ(gw.server.connection_count(), 1u);
}

TEST(RelayUpstream, AnswersAreReadByContentTypeAndTheStatusOnlyWhenUnreadable) {
  ScriptedGateway gw;
  using Reply = testkit::HttpReply;
  using Step = testkit::StreamStep;
  // The gateway's hook holds `script` by reference, so `script.set` changes the next answer
  // without a new gateway, core or session.
  ReplyScript script;
  gw.forward = [&](const testkit::HttpRequest&, const std::string& id, const std::string&) { return script(id); };
  RelayCore core(gw.arguments(), loopback_client());
  auto s = peer(core);
  ASSERT_TRUE(s);

  auto ok = [](const std::string& id) { return ScriptedGateway::result(id, R"({"content":[]})"); };
  auto error = [](const std::string& id) {
    return R"({"jsonrpc":"2.0","id":")" + id + R"(","error":{"code":-32602,"message":"bad","data":[1]}})";
  };
  // Assigning the whole header list, rather than adding to it, keeps the reply from carrying two
  // Content-Type headers.
  auto with_type = [](Reply r, std::string type) {
    r.headers = {{"Content-Type", std::move(type)}};
    return r;
  };
  // 16 << 20 is 16,777,216 bytes. The size cases try this length exactly and lengths just over it.
  const std::size_t cap = std::size_t{16} << 20;
  struct Case {
    const char* name;
    std::function<Reply(const std::string&)> reply;
    std::string expect;
  };
  // A JSON-RPC error is reported by its own code whether the status is 400 or 500. The status
  // decides only when the body's type can't be read, as with text on 401; an unreadable type on
  // 200 is an invalid response instead.
  const Case cases[] = {
      {"json", [&](auto& id) { return Reply::json(ok(id)); }, "ok"},
      {"json with charset", [&](auto& id) { return with_type(Reply::json(ok(id)), "Application/JSON; charset=utf-8"); },
       "ok"},
      {"error on 500", [&](auto& id) { return Reply::json(error(id), 500); }, "Mcp -32602"},
      {"error on 400", [&](auto& id) { return Reply::json(error(id), 400); }, "Mcp -32602"},
      {"text on 401", [&](auto&) { return Reply::text("no", 401); }, "Transport http-status"},
      {"text on 503", [&](auto&) { return Reply::text("later", 503); }, "Transport http-status"},
      {"html on 200", [&](auto&) { return with_type(Reply::text("<html/>"), "text/html"); },
       "Transport invalid-http-response"},
      {"other id", [&](auto&) { return Reply::json(ok("relay-999")); }, "UnexpectedResult"},
      {"numeric id", [&](auto&) { return Reply::json(R"({"jsonrpc":"2.0","id":1,"result":{"content":[]}})"); },
       "UnexpectedResult"},
      {"tool list for a call", [&](auto& id) { return Reply::json(ScriptedGateway::result(id, R"({"tools":[]})")); },
       "UnexpectedResult"},
      {"event stream",
       [&](auto& id) {
         // The reader must pass over a notification and an answer to relay-0, then find its own.
         // That last event is split between two chunks, has one CRLF line end, and spreads its
         // JSON over two `data:` lines which form one object only when joined. A foreign id is
         // skipped here, while in a plain JSON answer it is an UnexpectedResult.
         return Reply::streamed({Step::data("event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/"
                                            "progress\"}\n\n"),
                                 Step::data("data: " + ok("relay-0") + "\n\ndata: {\"jsonrpc\":\"2.0\",\r\n"),
                                 Step::data("data: \"id\":\"" + id + "\",\"result\":{\"content\":[]}}\n\n")});
       },
       "ok"},
      {"event stream without the answer",
       [&](auto&) { return Reply::streamed({Step::data("data: {\"jsonrpc\":\"2.0\",\"method\":\"x\"}\n\n")}); },
       "Transport invalid-http-response"},
      {"declared too long", [&](auto&) { return Reply::json(std::string(cap + 1, ' ')); },
       "Transport response-too-large"},
      {"read too long",
       [&](auto&) {
         // Neither piece is over the cap alone: the first fills it exactly and the second adds 2
         // bytes. The limit therefore has to hold for the running total, not for one read.
         return Reply::streamed({Step::data(std::string(cap, ' ')), Step::data("  ")});
       },
       "Transport response-too-large"},
      {"exactly the cap",
       [&](auto& id) {
         // The padding goes in before the last character, where JSON allows white space, so the
         // body stays valid. A body of 60 bytes gets cap - 60 spaces and ends at exactly the cap,
         // which is still accepted.
         std::string body = ok(id);
         body.insert(body.size() - 1, std::string(cap - body.size(), ' '));
         return Reply::json(body);
       },
       "ok"},
      {"cut short",
       [&](auto&) {
         // Here the head and a part of the body arrive before the cut, so the failure is
         // http-body. The next case drops the connection without an answer, which counts as
         // http-send.
         return Reply::streamed({Step::data("{\"jsonrpc\""), Step::cut()}, "application/json");
       },
       "Transport http-body"},
      {"dropped", [&](auto&) { return Reply::dropped(); }, "Transport http-send"},
  };
  // The same session serves every case in turn, so a transport failure must leave it usable:
  // "exactly the cap" has to succeed right after "read too long" failed.
  for (const auto& c : cases) {
    script.set(c.reply);
    auto r = call(core, *s, R"({"name":"read"})");
    EXPECT_EQ(r ? "ok" : stage_of(r.error()), c.expect) << c.name;
  }
  // The table compares only the error's code. This call checks that the message and the data also
  // reach the caller unchanged.
  script.set([&](const std::string& id) { return Reply::json(error(id), 500); });
  auto e = call(core, *s, R"({"name":"read"})");
  ASSERT_FALSE(e);
  auto* mcp = std::get_if<RelayRequestError::Mcp>(&e.error().kind);
  ASSERT_NE(mcp, nullptr);
  EXPECT_EQ(mcp->error.message, "bad");
  EXPECT_EQ(mcp->error.data->to_compact(), "[1]");
}

TEST(RelayUpstream, TheConnectionFollowsTheDescriptor) {
  ScriptedGateway gw;
  RelayCore core(gw.arguments(), loopback_client());
  auto s1 = peer(core);
  ASSERT_TRUE(s1);
  // Counted after the connect, so that the handshake's own requests don't enter the comparison.
  const std::size_t exchanges = gw.server.request_count();
  // An unchanged runtime costs no network exchange.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(peer(core)->get(), s1->get());
  EXPECT_EQ(gw.server.request_count(), exchanges);

  // Several callers finding it stale at once all end on one connection, and one session.
  gw.restart("gen-2");
  std::vector<std::thread> callers;
  // Sized before the threads start: each one writes only its own slot, so no lock is needed, and
  // the slots are read only after the joins.
  std::vector<SnapshotPtr> got(8);
  for (int i = 0; i < 8; ++i) callers.emplace_back([&, i] { got[i] = peer(core).value(); });
  for (auto& t : callers) t.join();
  for (auto& g : got) EXPECT_EQ(g.get(), got[0].get());
  EXPECT_EQ(got[0]->descriptor.generation, "gen-2");
  // At least 2, not exactly 2, because racing callers may use up more than one number before they
  // settle on one connection. Later checks therefore take their numbers from the core instead of
  // assuming them.
  EXPECT_GE(got[0]->connection_number, 2u);
  EXPECT_EQ(core.open_sessions(), 1u);
  EXPECT_EQ(core.current_connection_number(), got[0]->connection_number);

  // A late invalidation of the old connection leaves the new one; its own number drops it.
  auto keep =
      wait_for<void>([&](RelayCore::Done<void> d) { core.invalidate({}, (*s1)->connection_number, std::move(d)); });
  // An invalidation whose number is no longer current still reports success; it just drops
  // nothing.
  EXPECT_TRUE(keep);
  EXPECT_EQ(core.current_connection_number(), got[0]->connection_number);
  // Read before the drop, to show that an invalidation takes no number itself: the next connect
  // gets exactly this one.
  const std::uint64_t next = core.next_connection_number();
  wait_for<void>([&](RelayCore::Done<void> d) { core.invalidate({}, got[0]->connection_number, std::move(d)); });
  EXPECT_EQ(core.current_connection_number(), 0u);
  EXPECT_EQ(core.open_sessions(), 0u);
  auto s3 = peer(core);
  ASSERT_TRUE(s3);
  EXPECT_EQ((*s3)->connection_number, next);

  // A fired token changes nothing.
  mcp::CancellationToken fired;
  // The number passed next is the current one, so the fired token alone keeps the connection from
  // being dropped.
  fired.cancel();
  auto c = wait_for<void>([&](RelayCore::Done<void> d) { core.invalidate(fired, next, std::move(d)); });
  EXPECT_EQ(stage_of(c.error()), "Cancelled");
  EXPECT_EQ(core.current_connection_number(), next);
}

TEST(RelayUpstream, ConnectFailures) {
  struct Case {
    const char* name;
    // Runs on a fresh gateway before the core is built, so the core meets the altered state on its
    // first connect.
    std::function<void(ScriptedGateway&)> set_up;
    std::string expect;
  };
  const Case cases[] = {
      {"credential refused", [](ScriptedGateway& g) { g.health_status = 401; },
       "Unavailable Quillmarch MCP health rejected the credential with HTTP 401 Unauthorized"},
      {"another run answers health",
       [](ScriptedGateway& g) {
         // The order matters: the file is written with the changed generation, then the gateway's
         // own copy is put back. The file now says gen-other while the gateway still answers as
         // gen-1. Without the last step both would agree.
         g.descriptor.generation = "gen-other";
         g.write_descriptor();
         g.descriptor.generation = "gen-1";
       },
       "Unavailable Quillmarch MCP health identity does not match the runtime descriptor"},
      {"another catalog",
       [](ScriptedGateway& g) {
         // The same write-then-restore step, with the generation left alone, so the identity check
         // passes and the catalog check is the one that fails.
         g.descriptor.catalog_revision = "rev-other";
         g.write_descriptor();
         g.descriptor.catalog_revision = "rev-1";
       },
       "Unavailable Quillmarch MCP health catalog revision does not match the runtime descriptor"},
      {"duplicate tools",
       [](ScriptedGateway& g) {
         g.tools = R"([{"name":"quillmarch_get_positions"},{"name":"quillmarch_get_positions"}])";
       },
       "Unavailable Quillmarch MCP advertised duplicate tool name \"quillmarch_get_positions\""},
      {"no serverInfo",
       [](ScriptedGateway& g) { g.initialize_result = R"({"protocolVersion":"2025-11-25","capabilities":{}})"; },
       "Unavailable upstream initialization omitted required serverInfo: missing field `serverInfo`"},
      {"initialize refused",
       [](ScriptedGateway& g) {
         // Returning nullopt leaves a request to the gateway's usual answer. The quotes in the
         // search text matter: without them it would also match "notifications/initialized".
         g.session_hook = [](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
           if (r.body.find("\"initialize\"") == std::string::npos) return std::nullopt;
           return testkit::HttpReply::text("no", 500);
         };
       },
       "Unavailable initialize the Quillmarch MCP HTTP endpoint failed"},
      {"listing refused",
       [](ScriptedGateway& g) {
         g.session_hook = [](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
           if (r.body.find("\"tools/list\"") == std::string::npos) return std::nullopt;
           // The id is that of the session's own listing request, so this is read as a refusal of
           // the listing and not as an answer to something else.
           return testkit::HttpReply::json(
               R"({"jsonrpc":"2.0","id":"relay-session-tools-1","error":{"code":1,"message":"x"}})");
         };
       },
       "Unavailable fetch the Quillmarch MCP tool catalog failed"},
      {"initialize too slow",
       [](ScriptedGateway& g) {
         g.session_hook = [](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
           if (r.body.find("\"initialize\"") == std::string::npos) return std::nullopt;
           auto reply = testkit::HttpReply::json("{}");
           // Five times the 300 ms handshake limit set in the loop, so the deadline passes well
           // before the reply.
           reply.delay = 1500ms;
           return reply;
         };
       },
       "Unavailable time out initializing the Quillmarch MCP HTTP endpoint: deadline has elapsed"},
      {"listing too slow",
       [](ScriptedGateway& g) {
         g.session_hook = [](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
           if (r.body.find("\"tools/list\"") == std::string::npos) return std::nullopt;
           auto reply = testkit::HttpReply::json("{}");
           // Initialize gets its normal answer here, so only the separate listing limit can
           // expire.
           reply.delay = 1500ms;
           return reply;
         };
       },
       "Unavailable time out fetching the Quillmarch MCP tool catalog: deadline has elapsed"},
      {"descriptor invalid",
       [](ScriptedGateway& g) {
         g.descriptor.protocol = "grpc";
         g.write_descriptor();
       },
       "Unavailable unsupported runtime protocol \"grpc\""},
      {"no listener",
       [](ScriptedGateway& g) {
         // A port without a listener gives the same message as a port where another user listens,
         // the case tested in AnotherUsersListenerGetsNoToken.
         g.descriptor.endpoint = "http://127.0.0.1:1/mcp";
         g.write_descriptor();
       },
       "Unavailable Quillmarch MCP endpoint 127.0.0.1:1 is not served by this user"},
  };
  for (const auto& c : cases) {
    ScriptedGateway gw;
    c.set_up(gw);
    UpstreamWaits waits;
    waits.handshake = 300ms;
    waits.listing = 300ms;
    RelayCore core(gw.arguments(), loopback_client(), waits);
    auto s = peer(core);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(stage_of(s.error()), c.expect) << c.name;
    // Nothing may stay behind on failure, not even in the listing cases, where initialize had
    // already succeeded before the error.
    EXPECT_EQ(core.current_connection_number(), 0u) << c.name;
    EXPECT_EQ(core.open_sessions(), 0u) << c.name;
    if (gw.health_status != 200) {
      EXPECT_TRUE(gw.forwarded().empty()) << "no handshake after a refused probe";
    }
  }
}

TEST(RelayUpstream, CancellationDuringTheHandshakeInstallsNothing) {
  ScriptedGateway gw;
  gw.session_hook = [](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
    if (r.body.find("\"initialize\"") == std::string::npos) return std::nullopt;
    auto reply = testkit::HttpReply::json("{}");
    reply.delay = 3s;
    return reply;
  };
  RelayCore core(gw.arguments(), loopback_client());
  mcp::CancellationToken ct;
  std::thread canceller([&] {
    // Cancelling earlier could hit the health probe instead of the handshake. The short sleep
    // after it gives the caller time to be waiting for the delayed answer.
    gw.server.wait_for_requests(2);  // the health probe, then the initialize request
    std::this_thread::sleep_for(50ms);
    ct.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto s = peer(core, ct);
  // Joined before the first ASSERT: a failed ASSERT leaves the function, and destroying a thread
  // that is still joinable ends the whole process.
  canceller.join();
  ASSERT_FALSE(s);
  EXPECT_EQ(stage_of(s.error()), "Cancelled");
  // The reply takes 3 s, so returning in under 2 s shows that the token ended the wait, not the
  // answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(core.current_connection_number(), 0u);
  // The cancelled attempt used up number 1 although it installed nothing. Request ids differ: a
  // call that fails at the credential takes none.
  EXPECT_EQ(core.next_connection_number(), 2u);
  EXPECT_EQ(core.open_sessions(), 0u);
}

// A gateway that goes silent cannot hold a forwarded request for ever: the head and each
// silence in the body are bounded (far above the longest tool; shortened here).
TEST(RelayUpstream, ASilentGatewayEndsAsATransportFailure) {
  ScriptedGateway gw;
  ReplyScript script;
  gw.forward = [&](const testkit::HttpRequest&, const std::string& id, const std::string&) { return script(id); };
  UpstreamWaits waits;
  waits.forward_head = 300ms;
  waits.forward_idle = 300ms;
  RelayCore core(gw.arguments(), loopback_client(), waits);
  auto s = peer(core);
  ASSERT_TRUE(s);
  script.set([](const std::string& id) {
    auto r = testkit::HttpReply::json(ScriptedGateway::result(id, R"({"content":[]})"));
    // The whole answer is held back, head included, so the 300 ms head limit expires and the
    // failure is http-send.
    r.delay = 2s;
    return r;
  });
  auto head = call(core, *s, R"({"name":"read"})");
  EXPECT_EQ(head ? "ok" : stage_of(head.error()), "Transport http-send");
  script.set([](const std::string&) {
    // The head and a first piece arrive at once and then nothing for 2 s. The head limit is met,
    // so the idle limit ends the call, as http-body.
    return testkit::HttpReply::streamed({testkit::StreamStep::data("data: {"), testkit::StreamStep::wait(2s)});
  });
  auto body = call(core, *s, R"({"name":"read"})");
  EXPECT_EQ(body ? "ok" : stage_of(body.error()), "Transport http-body");
}

// On a shared machine another user may listen on the gateway's old port: the relay's token
// never goes there.
TEST(RelayUpstream, AnotherUsersListenerGetsNoToken) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's listener needs a process that can change its user";
  ScriptedGateway gw;
  // `ready` brings the child's port to the parent; `done` keeps the child listening until the
  // parent has finished its connect attempt.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    // The user must change before the socket is made, so that the listener belongs to the other
    // user.
    if (::setuid(65534) != 0) ::_exit(1);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so bind picks a free one. `getsockname` then reads it back for the parent.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const std::uint16_t port = ntohs(a.sin_port);
    (void)::write(ready[1], &port, sizeof port);
    // Blocks until the parent's attempt is over. The kernel completes connections into the listen
    // queue without an accept, so one late, non-blocking accept still finds any that were made:
    // exit code 1 if there was one, 0 if the queue is empty.
    char c;
    (void)::read(done[0], &c, 1);
    // Whether anyone connected meanwhile.
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    ::_exit(::accept(fd, nullptr, nullptr) >= 0 ? 1 : 0);
  }
  std::uint16_t port = 0;
  ASSERT_EQ(::read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  gw.descriptor.endpoint = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  gw.write_descriptor();
  RelayCore core(gw.arguments(), loopback_client());
  auto s = peer(core);
  ASSERT_FALSE(s);
  EXPECT_EQ(stage_of(s.error()),
            "Unavailable Quillmarch MCP endpoint 127.0.0.1:" + std::to_string(port) + " is not served by this user");
  (void)::write(done[1], "x", 1);
  // Code 0 means that nobody connected. Code 1 means a connection, or that the child couldn't
  // change its user.
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the squatter was connected to";
}

TEST(RelayUpstream, ARuntimeThatChangesDuringTheConnectIsFollowed) {
  ScriptedGateway gw;
  std::atomic<bool> once{false};
  gw.session_hook = [&](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
    // The flag limits the restart to the first initialize; otherwise the reconnect's own
    // initialize would trigger another one. The request still gets its usual answer, so the change
    // happens while the connect is under way.
    if (r.body.find("\"initialize\"") != std::string::npos && !once.exchange(true)) gw.restart("gen-2");
    return std::nullopt;
  };
  RelayCore core(gw.arguments(), loopback_client());
  auto s = peer(core);
  ASSERT_TRUE(s) << stage_of(s.error());
  EXPECT_EQ((*s)->descriptor.generation, "gen-2");
  // Number 1 went to the attempt that the restart made stale. The caller sees only the second
  // connection, and the first one's session must not stay open.
  EXPECT_EQ((*s)->connection_number, 2u);
  EXPECT_EQ(core.open_sessions(), 1u);
}
