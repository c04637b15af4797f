// The agent's MCP client against the scripted test server: start-up and its failures, the
// tools' names, schemas and approval rule, the call results in every form, time-outs and
// cancellation with their notices, and the end of a server's whole process group.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include <gtest/gtest.h>

#include "child_process.hpp"

#include <zorvik/mcp.hpp>

namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using namespace zorvik;
using namespace std::chrono_literals;

asio::thread_pool& pool() {
  static auto* p = new asio::thread_pool(2);
  return *p;
}

template <class T>
T run(asio::awaitable<T> a) {
  return asio::co_spawn(asio::make_strand(pool()), std::move(a), asio::use_future).get();
}

mcp::Timing fast_timing() {
  mcp::Timing t;
  t.attempt_delays = {0ms, 10ms, 20ms};
  t.default_startup = 5s;
  t.tool_call = 300ms;
  return t;
}

struct TestServer {
  std::filesystem::path log = std::filesystem::temp_directory_path() /
                              ("zorvik_mcp_log_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
  mcp::McpServerConfig config(std::vector<std::string> args = {}, mcp::ApprovalMode mode = mcp::ApprovalMode::Host) {
    mcp::McpServerConfig c;
    c.command = ZORVIK_TEST_MCP_SERVER;
    c.args = std::move(args);
    c.env["ZORVIK_TEST_MCP_LOG"] = log.string();
    c.approval_mode = mode;
    return c;
  }
  std::string log_text(std::string_view wait_for = {}) {
    for (int i = 0; i < 200; ++i) {
      std::ifstream f(log);
      std::stringstream ss;
      ss << f.rdbuf();
      if (wait_for.empty() || ss.str().find(wait_for) != std::string::npos) return ss.str();
      std::this_thread::sleep_for(10ms);
    }
    return "<not logged: " + std::string(wait_for) + ">";
  }
  ~TestServer() { std::filesystem::remove(log); }
  static int& counter() {
    static int n = 0;
    return n;
  }
};

using Tools = std::vector<std::shared_ptr<const tools::Tool>>;

const tools::Tool& by_name(const Tools& ts, std::string_view name) {
  for (const auto& t : ts)
    if (t->name() == name) return *t;
  throw std::runtime_error("no tool " + std::string(name));
}

std::expected<std::string, Error> mcp_call(const tools::Tool& t, bj::value args) {
  return run(t.call(json_io::JsonValue(std::move(args)), {}));
}

TEST(McpClient, ListsToolsAsTheServerGaveThem) {
  TestServer s;
  auto tools = run(mcp::start_server("s", s.config(), fast_timing()));
  ASSERT_TRUE(tools) << tools.error().chain();
  std::vector<std::string> names;
  for (const auto& t : *tools) names.push_back(t->name());
  EXPECT_EQ(names, (std::vector<std::string>{"echo", "write", "mixed", "structured", "empty", "fails", "rpc_error",
                                             "slow", "task", "big"}));
  EXPECT_EQ(by_name(*tools, "echo").description(), "Echoes its arguments");
  EXPECT_EQ(bj::serialize(by_name(*tools, "echo").parameters().get()),
            R"({"type":"object","properties":{"text":{"type":"string"}}})");

  // Pages are followed to the last.
  auto paged = run(mcp::start_server("p", s.config({"--pages"}), fast_timing()));
  ASSERT_TRUE(paged) << paged.error().chain();
  EXPECT_EQ(paged->size(), tools->size());
}

TEST(McpClient, ApprovalFollowsModeAndAnnotations) {
  struct Case {
    const char* name;
    mcp::ApprovalMode mode;
    const char* annotations;  // null: none
    bool needs;
  } cases[] = {
      {"server mode, destructive", mcp::ApprovalMode::Server, R"({"destructiveHint":true})", false},
      {"server mode, none", mcp::ApprovalMode::Server, nullptr, false},
      {"host, none", mcp::ApprovalMode::Host, nullptr, true},
      {"host, empty", mcp::ApprovalMode::Host, "{}", true},
      {"host, read-only and destructive", mcp::ApprovalMode::Host, R"({"readOnlyHint":true,"destructiveHint":true})",
       false},
      {"host, not destructive", mcp::ApprovalMode::Host, R"({"destructiveHint":false})", false},
      {"host, read-only false", mcp::ApprovalMode::Host, R"({"readOnlyHint":false})", true},
      {"host, idempotent only", mcp::ApprovalMode::Host, R"({"idempotentHint":true})", true},
  };
  // The rule is the tool's: feed it listings through a server whose names carry no annotations
  // would not cover these, so the real server's two kinds are checked and the table runs on
  // the listing of a server started per mode.
  TestServer s;
  for (const auto mode : {mcp::ApprovalMode::Host, mcp::ApprovalMode::Server}) {
    auto tools = run(mcp::start_server("s", s.config({}, mode), fast_timing()));
    ASSERT_TRUE(tools);
    EXPECT_EQ(by_name(*tools, "write").needs_approval(), mode == mcp::ApprovalMode::Host);
    EXPECT_FALSE(by_name(*tools, "echo").needs_approval());
  }
  for (const auto& c : cases) {
    // A server that lists one tool with the case's annotations.
    std::string annotations = c.annotations ? c.annotations : "";
    auto dir = std::filesystem::temp_directory_path() / ("zorvik_mcp_ann_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto script = dir / "server.sh";
    {
      std::ofstream f(script);
      std::string tool = R"({"name":"t","inputSchema":{"type":"object"})" +
                         (annotations.empty() ? std::string() : ",\"annotations\":" + annotations) + "}";
      f << "read l; echo '{\"jsonrpc\":\"2.0\",\"id\":0,\"result\":{\"protocolVersion\":\"2025-06-18\","
           "\"capabilities\":{},\"serverInfo\":{\"name\":\"x\",\"version\":\"1\"}}}'\n"
        << "read l; read l; echo '{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"tools\":[" << tool << "]}}'\n"
        << "cat >/dev/null\n";
    }
    mcp::McpServerConfig cfg;
    cfg.command = "sh";
    cfg.args = {script.string()};
    cfg.approval_mode = c.mode;
    auto tools = run(mcp::start_server("a", cfg, fast_timing()));
    ASSERT_TRUE(tools) << c.name << ": " << tools.error().chain();
    ASSERT_EQ(tools->size(), 1u);
    EXPECT_EQ(tools->front()->needs_approval(), c.needs) << c.name;
    EXPECT_EQ(tools->front()->description(), "") << c.name;
    std::filesystem::remove_all(dir);
  }
}

TEST(McpClient, CallResultsInEveryForm) {
  TestServer s;
  auto tools = run(mcp::start_server("srv", s.config(), fast_timing()));
  ASSERT_TRUE(tools) << tools.error().chain();
  struct Case {
    const char* tool;
    const char* args;
    bool ok;
    const char* text;  // the output, or the error chain
  } cases[] = {
      {"echo", "null", true, "echo: no arguments"},
      {"echo", "[1,2]", true, "echo: no arguments"},
      {"echo", "\"s\"", true, "echo: no arguments"},
      {"echo", R"({"text":"hi"})", true, R"(echo: {"text":"hi"})"},
      {"mixed", "{}", true, "a\n[image omitted]"},
      {"structured", "{}", true, R"({"k":1,"s":"x"})"},
      {"empty", "{}", true, ""},
      {"fails", "{}", false, "[MCP 工具返回错误]\n"},
      {"rpc_error", "{}", false, "MCP 工具 rpc_error（server srv）调用失败: MCP error -32000: boom"},
  };
  for (const auto& c : cases) {
    auto r = mcp_call(by_name(*tools, c.tool), bj::parse(c.args));
    ASSERT_EQ(r.has_value(), c.ok) << c.tool << " " << c.args;
    EXPECT_EQ(c.ok ? *r : r.error().chain(), c.text) << c.tool << " " << c.args;
  }
}

TEST(McpClient, TimeoutAndDroppedCallTellTheServer) {
  TestServer s;
  auto tools = run(mcp::start_server("srv", s.config(), fast_timing()));
  ASSERT_TRUE(tools);
  const tools::Tool& slow = by_name(*tools, "slow");
  auto r = mcp_call(slow, bj::object{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "MCP 工具 slow（server srv）调用失败");
  ASSERT_EQ(r.error().causes.size(), 2u);
  EXPECT_TRUE(r.error().causes[0].starts_with("tools/call 未在 ")) << r.error().causes[0];
  EXPECT_NE(s.log_text("cancelled request timeout").find("cancelled request timeout"), std::string::npos);

  // The turn drops the call: the server hears why.
  asio::cancellation_signal sig;
  auto fut = asio::co_spawn(asio::make_strand(pool()), slow.call(json_io::JsonValue(bj::object{}), {}),
                            asio::bind_cancellation_slot(sig.slot(), asio::use_future));
  std::this_thread::sleep_for(50ms);
  asio::post(pool(), [&] { sig.emit(asio::cancellation_type::terminal); });
  EXPECT_ANY_THROW(fut.get());
  EXPECT_NE(s.log_text("cancelled downstream turn cancelled").find("downstream turn cancelled"), std::string::npos);

  // The other tools of the server still work after both.
  auto ok = mcp_call(by_name(*tools, "echo"), bj::object{});
  ASSERT_TRUE(ok) << ok.error().chain();
}

TEST(McpClient, StartFailures) {
  TestServer s;
  // A program that does not exist: three spawn failures, the last one shown.
  mcp::McpServerConfig missing;
  missing.command = "/nonexistent/zorvik-mcp-server";
  auto t0 = std::chrono::steady_clock::now();
  mcp::Timing timing = fast_timing();
  timing.attempt_delays = {0ms, 100ms, 200ms};
  auto r = run(mcp::start_server("gone", missing, timing));
  ASSERT_FALSE(r);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
  EXPECT_EQ(r.error().chain(), "连续 3 次连接失败: spawn MCP 子进程失败: spawn 失败: No such file or directory");

  // A server that never answers the handshake ends at the one limit.
  auto silent = s.config({"--silent"});
  silent.startup_timeout_sec = 1;
  r = run(mcp::start_server("mute", silent, fast_timing()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "MCP server mute 启动超时（spawn + 重试退避 + 握手 + tools/list 共用单一 1.000s 上限）");

  // A server that answers with a line past the 16 MiB bound: the connection ends.
  mcp::McpServerConfig flood;
  flood.command = "sh";
  flood.args = {"-c", "read l; head -c 17000000 /dev/zero | tr '\\0' a; echo; cat >/dev/null"};
  flood.startup_timeout_sec = 10;
  mcp::Timing once = fast_timing();
  r = run(mcp::start_server("flood", flood, once));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(),
            "连续 3 次连接失败: MCP 连接建立失败: connection closed: a server line exceeds 16777216 bytes");

  // A server that exits before answering. Whichever end notices first names the closing: the
  // reader's end of output, or the writer's failed handshake when the pipe was already gone.
  r = run(mcp::start_server("quits", s.config({"--exit"}), fast_timing()));
  ASSERT_FALSE(r);
  const std::string quits = r.error().chain();
  EXPECT_TRUE(quits == "连续 3 次连接失败: MCP 连接建立失败: connection closed" ||
              quits == "连续 3 次连接失败: MCP 连接建立失败: connection closed: the server's input failed")
      << quits;
}

TEST(McpClient, ClosedServerEndsItsWholeGroup) {
  TestServer s;
  auto tools = run(mcp::start_server("g", s.config({"--grandchild"}), fast_timing()));
  ASSERT_TRUE(tools);
  std::string log = s.log_text("grandchild ");
  const pid_t grandchild = std::stoi(log.substr(log.find("grandchild ") + 11));
  ASSERT_TRUE(zorvik_test::process_alive(grandchild));
  tools::ToolRegistry reg;
  ASSERT_TRUE(reg.extend(*tools));
  mcp::close_servers(reg);
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i) {
    gone = !zorvik_test::process_alive(grandchild);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "the server's own child outlived the connection";
  auto r = mcp_call(by_name(*tools, "echo"), bj::object{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "MCP 工具 echo（server g）调用失败: 发送 tools/call 失败: connection closed");
}

}  // namespace
