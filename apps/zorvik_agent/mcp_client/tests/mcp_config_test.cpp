// mcp.json: where it is looked for, its format with defaults and validation, and what each
// problem means in the default and the explicit mode, with real servers started from it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <testkit/temp_dir.hpp>
#include <zorvik/mcp.hpp>

namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace fs = std::filesystem;
using namespace zorvik;
using namespace std::chrono_literals;

TEST(McpConfig, FormatTable) {
  struct Case {
    const char* text;
    const char* error;  // a part of the message, or null for a valid file
  } cases[] = {
      {"{}", nullptr},
      {R"({"builtinTools":false})", nullptr},
      {R"({"mcpServers":{"a":{"command":"x","startupTimeoutSec":1}}})", nullptr},
      {R"({"mcpServers":{"a":{"command":"x","startupTimeoutSec":120}}})", nullptr},
      {R"({"mcpServers":{"a":{"command":"x","startupTimeoutSec":null}}})", nullptr},
      {R"({"mcpServers":{"a":{"command":"x","startupTimeoutSec":0}}})", "startupTimeoutSec 必须在 1..=120 秒之间"},
      {R"({"mcpServers":{"a":{"command":"x","startupTimeoutSec":121}}})", "startupTimeoutSec 必须在 1..=120 秒之间"},
      {R"({"mcpServers":{"a":{"command":"x","startupTimeoutSec":-1}}})", "invalid"},
      {R"({"mcpServers":{"a":{"command":"x","startupTimeoutSec":"5"}}})", "invalid type"},
      {R"({"mcpServers":{"a":{"command":"x"},"b":{"args":[]}}})", "missing field `command`"},
      {R"({"mcpServers":{"a":{"command":"x","approvalMode":"client"}}})", "unknown variant `client`"},
      {R"({"builtinTools":true,"builtinTools":false})", "duplicate field `builtinTools`"},
      {R"({"builtinTools":null})", "invalid type: null"},
      {R"({"builtinTools":false,"mcpServers":3})", "invalid type"},
      {R"({"other":1,"mcpServers":{"a":{"command":"x","cwd":"/"}}})", nullptr},
      {"[", "EOF"},
  };
  for (const auto& c : cases) {
    auto r = mcp::parse_mcp_config(c.text);
    if (!c.error) {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << ": " << r.error();
    }
  }
  auto r = mcp::parse_mcp_config(
      R"({"mcpServers":{"b":{"command":"1"},"a":{"command":"2","args":["x","y"],"env":{"K":"V"},"approvalMode":"server"},"b":{"command":"3"}}})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->servers.size(), 2u);
  EXPECT_EQ(r->servers.begin()->first, "a");   // started in name order
  EXPECT_EQ(r->servers.at("b").command, "3");  // a repeated name keeps the later entry
  EXPECT_EQ(r->servers.at("a").approval_mode, mcp::ApprovalMode::Server);
  EXPECT_EQ(r->servers.at("a").env.at("K"), "V");
  EXPECT_EQ(r->servers.at("b").approval_mode, mcp::ApprovalMode::Host);
  EXPECT_FALSE(r->servers.at("b").startup_timeout_sec);
}

class McpModes : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"ZORVIK_MCP_CONFIG", "USERPROFILE", "HOME"}) {
      const char* old = std::getenv(v);
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::unsetenv("ZORVIK_MCP_CONFIG");
    ::unsetenv("USERPROFILE");
    ::setenv("HOME", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [k, v] : saved_)
      if (v)
        ::setenv(k.c_str(), v->c_str(), 1);
      else
        ::unsetenv(k.c_str());
  }
  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  static std::string server(std::string_view tools, std::string_view extra = "") {
    return R"({"command":")" ZORVIK_TEST_MCP_SERVER R"(","args":["--tools",")" + std::string(tools) + "\"]" +
           std::string(extra) + "}";
  }
  // The registry's names, or the error chain.
  std::string load() {
    static asio::thread_pool pool(2);
    mcp::Timing t;
    t.attempt_delays = {0ms, 10ms, 20ms};
    auto r = asio::co_spawn(asio::make_strand(pool), mcp::connect_configured_servers(t), asio::use_future).get();
    if (!r) return "ERR " + r.error().chain();
    std::string out;
    for (const auto& n : (*r)->names()) out += (out.empty() ? "" : ",") + n;
    mcp::close_servers(**r);
    return out;
  }

  testkit::TempDir dir_{"zorvik-mcp-config"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

constexpr const char* kBuiltins = "read_file,list_dir,grep,write_file,shell";

TEST_F(McpModes, DefaultFileProblemsLeaveTheBuiltins) {
  const auto file = dir_ / ".zorvik/mcp.json";
  EXPECT_EQ(load(), kBuiltins);  // no file
  write(file, R"({"builtinTools":false,"mcpServers":3})");
  EXPECT_EQ(load(), kBuiltins);  // unreadable as a configuration: the built-in tools after all
  write(file, R"({"builtinTools":false})");
  EXPECT_EQ(load(), "");
  write(file, R"({"mcpServers":{"b":)" + server("b1") + R"(,"a":)" + server("a1,a2") +
                  R"(,"c":{"command":"/nonexistent"}}})");
  EXPECT_EQ(load(), std::string(kBuiltins) + ",a1,a2,b1");  // c failed and was skipped
  write(file, R"({"mcpServers":{"x":)" + server("read_file") + "}}");
  EXPECT_EQ(load(), "ERR MCP server x 工具目录冲突: 工具名冲突: read_file");
  write(file, R"({"builtinTools":false,"mcpServers":{"x":)" + server("read_file") + "}}");
  EXPECT_EQ(load(), "read_file");
  write(file, R"({"mcpServers":{"a":)" + server("search") + R"(,"b":)" + server("search") + "}}");
  EXPECT_EQ(load(), "ERR MCP server b 工具目录冲突: 工具名冲突: search");
  // A FIFO or an oversized file in its place is refused at once, not waited on or read whole.
  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(load(), kBuiltins);
  fs::remove(file);
  write(file, R"({"builtinTools":false,"pad":")" + std::string((1 << 20) + 1, 'x') + "\"}");
  EXPECT_EQ(load(), kBuiltins);
  ::setenv("ZORVIK_MCP_CONFIG", file.c_str(), 1);
  EXPECT_EQ(load(), "ERR 读取显式 MCP 配置失败: " + file.string() + ": file exceeds 1 MiB");
  ::unsetenv("ZORVIK_MCP_CONFIG");
  // USERPROFILE wins over HOME.
  testkit::TempDir other{"zorvik-mcp-profile"};
  ::setenv("USERPROFILE", other.path().c_str(), 1);
  EXPECT_EQ(mcp::mcp_config_path(), std::make_pair(other.path() / ".zorvik" / "mcp.json", false));
}

TEST_F(McpModes, ExplicitFileProblemsAreErrors) {
  const auto file = dir_ / "explicit.json";
  ::setenv("ZORVIK_MCP_CONFIG", file.c_str(), 1);
  EXPECT_EQ(load(), "ERR 读取显式 MCP 配置失败: " + file.string() + ": No such file or directory");
  ::setenv("ZORVIK_MCP_CONFIG", "", 1);
  EXPECT_TRUE(load().starts_with("ERR 读取显式 MCP 配置失败: : "));
  ::setenv("ZORVIK_MCP_CONFIG", file.c_str(), 1);
  write(file, R"({"mcpServers":{"a":{}}})");
  EXPECT_TRUE(load().starts_with("ERR 解析显式 MCP 配置失败: " + file.string() +
                                 ": mcp.json 解析失败: missing field `command`"));
  write(file, R"({"builtinTools":false,"mcpServers":{"a":)" + server("t") + R"(,"bad":{"command":"/nonexistent"}}})");
  EXPECT_EQ(load(),
            "ERR 显式 MCP server bad 连接失败: 连续 3 次连接失败: spawn MCP 子进程失败: spawn 失败: No such file or "
            "directory");
  write(file, R"({"builtinTools":false,"mcpServers":{"a":)" + server("t") + "}}");
  EXPECT_EQ(load(), "t");
}

}  // namespace
