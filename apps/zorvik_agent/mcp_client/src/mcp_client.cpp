// The agent's MCP client: mcp.json, the servers it names started over their standard streams,
// and their tools. The protocol work (child process, lines, ids, handshake, pages) is the MCP
// library's stdio client; this file adds the limits, the retries, the texts and the rules of
// approval and cancellation.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include <callback_await/callback_await.hpp>
#include <json_io/read.hpp>
#include <mcp/protocol.hpp>
#include <mcp/stdio_client.hpp>
#include <zorvik/command_line.hpp>
#include <zorvik/config.hpp>
#include <zorvik/log.hpp>
#include <zorvik/mcp.hpp>
#include <zorvik/small_file.hpp>

namespace zorvik::mcp {
namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = "zorvik::mcp";
constexpr std::size_t kMaxConfigBytes = std::size_t{1} << 20;

// `outer` over the whole of `inner`.
Error over(std::string outer, const Error& inner) {
  std::vector<std::string> causes{inner.message};
  causes.insert(causes.end(), inner.causes.begin(), inner.causes.end());
  return Error(std::move(outer), std::move(causes));
}

std::string joined_names(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  return out + "]";
}

// ---- mcp.json ------------------------------------------------------------------------------

struct ServerEntry {
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  ApprovalMode approvalMode = ApprovalMode::Host;
  std::optional<unsigned> startupTimeoutSec;
};

struct ConfigFile {
  std::map<std::string, ServerEntry> mcpServers;
  bool builtinTools = true;
};

bool read_json(json_io::Reader& r, ApprovalMode& v) {
  static constexpr json_io::UnitName names[] = {{"host"}, {"server"}};
  std::size_t i = 0;
  if (!json_io::read_unit_variant(r, names, i)) return false;
  v = i == 0 ? ApprovalMode::Host : ApprovalMode::Server;
  return true;
}

bool read_json(json_io::Reader& r, std::optional<unsigned>& v) {
  json_io::Kind k{};
  if (!r.peek(k)) return false;
  if (k == json_io::Kind::Null) {
    v.reset();
    return r.read_null();
  }
  std::uint64_t n = 0;
  if (!r.read_uint(n, UINT64_MAX, "u64")) return false;
  if (n < 1 || n > kMaxStartupTimeoutSecs)
    return r.fail("startupTimeoutSec 必须在 1..=" + std::to_string(kMaxStartupTimeoutSecs) + " 秒之间");
  v = static_cast<unsigned>(n);
  return true;
}

// The field tables look their members' readers up here first.
bool read_field(json_io::Reader& r, ApprovalMode& v) { return read_json(r, v); }
bool read_field(json_io::Reader& r, std::optional<unsigned>& v) { return read_json(r, v); }

JSON_IO_RECORD(ServerEntry);
JSON_IO_RECORD(ConfigFile);

}  // namespace
}  // namespace zorvik::mcp

namespace json_io {
// The two readers of this file's own kinds, visible to the field tables' lookup.
inline bool read_field(Reader& r, zorvik::mcp::ApprovalMode& v) { return zorvik::mcp::read_field(r, v); }
inline bool read_field(Reader& r, std::optional<unsigned>& v) { return zorvik::mcp::read_field(r, v); }
}  // namespace json_io

namespace zorvik::mcp {
namespace {

JSON_IO_DEFINE_RECORD(ServerEntry, "McpServerConfig", JSON_IO_FIELD(ServerEntry, command, Required),
                      JSON_IO_FIELD(ServerEntry, args, Default), JSON_IO_FIELD(ServerEntry, env, Default),
                      JSON_IO_FIELD(ServerEntry, approvalMode, Default),
                      JSON_IO_FIELD(ServerEntry, startupTimeoutSec, Default))
JSON_IO_DEFINE_RECORD(ConfigFile, "McpConfig", JSON_IO_FIELD(ConfigFile, mcpServers, Default),
                      JSON_IO_FIELD(ConfigFile, builtinTools, Default))

// ---- awaiting the library's callbacks ------------------------------------------------------

using Clock = std::chrono::steady_clock;

// Starts the library call (`start(deliver)`) and waits for its value: none when the deadline
// passed first. Cancelling the awaiting coroutine ends the wait at once (operation_aborted).
template <class T, class Start>
asio::awaitable<std::optional<T>> receive_until(Clock::time_point deadline, Start start) {
  auto ex = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(ex, deadline);
  auto begin = [timer, start = std::move(start)](auto deliver) mutable {
    timer->async_wait([deliver](const boost::system::error_code& ec) {
      if (!ec) deliver(std::nullopt);
    });
    start([deliver](T value) { deliver(std::optional<T>(std::move(value))); });
    return std::function<void()>([timer] { timer->cancel(); });
  };
  auto wait = callback_await::await_cancellable<std::optional<T>>(std::move(begin));
  std::optional<T> got = co_await std::move(wait);
  timer->cancel();
  co_return got;
}

// Sleeps for `d` unless that passes the deadline; false when the deadline came first.
asio::awaitable<bool> pause_until(std::chrono::milliseconds d, Clock::time_point deadline) {
  if (d.count() <= 0) co_return Clock::now() < deadline;
  auto ex = co_await asio::this_coro::executor;
  const auto until = Clock::now() + d;
  asio::steady_timer timer(ex, std::min(until, deadline));
  co_await timer.async_wait(asio::use_awaitable);
  co_return until <= deadline;
}

std::string library_text(const ::mcp::ClientError& e) { return e.message; }

// ---- the tool -----------------------------------------------------------------------------

class McpTool final : public tools::Tool {
 public:
  McpTool(std::string server, json_io::JsonValue entry, std::shared_ptr<::mcp::StdioClient> client, ApprovalMode mode,
          std::chrono::milliseconds call_timeout)
      : server_(std::move(server)),
        entry_(std::move(entry)),
        client_(std::move(client)),
        mode_(mode),
        call_timeout_(call_timeout) {}

  std::string name() const override { return string_member("name"); }
  std::string description() const override { return string_member("description"); }
  json_io::JsonValue parameters() const override {
    if (const auto* o = object()) {
      if (const auto* s = o->if_contains("inputSchema")) return json_io::JsonValue(*s);
    }
    return json_io::JsonValue(boost::json::object{});
  }
  bool needs_approval() const override {
    if (mode_ == ApprovalMode::Server) return false;
    const auto* o = object();
    const boost::json::value* ann = o ? o->if_contains("annotations") : nullptr;
    if (!ann || !ann->is_object()) return true;
    const auto& a = ann->get_object();
    auto flag = [&](std::string_view key) -> std::optional<bool> {
      const auto* v = a.if_contains(key);
      if (v && v->is_bool()) return v->get_bool();
      return std::nullopt;
    };
    if (flag("readOnlyHint") == true) return false;
    return flag("destructiveHint") != false;
  }

  asio::awaitable<std::expected<std::string, Error>> call(json_io::JsonValue arguments,
                                                          std::function<void(std::string)>) const override;

  ::mcp::StdioClient& client() const { return *client_; }

 private:
  const boost::json::object* object() const { return entry_.get().is_object() ? &entry_.get().get_object() : nullptr; }
  std::string string_member(std::string_view key) const {
    const auto* o = object();
    const boost::json::value* v = o ? o->if_contains(key) : nullptr;
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
  }
  Error context(Error e) const { return over("MCP 工具 " + name() + "（server " + server_ + "）调用失败", e); }

  std::string server_;
  json_io::JsonValue entry_;
  std::shared_ptr<::mcp::StdioClient> client_;
  ApprovalMode mode_;
  std::chrono::milliseconds call_timeout_;
};

// Holds an open tools/call: released before its answer (the turn dropped the call), it tells
// the server the request is cancelled.
struct InFlightCall {
  std::weak_ptr<::mcp::StdioClient> client;
  std::int64_t id = -1;
  bool armed = true;
  ~InFlightCall() {
    if (!armed) return;
    if (auto c = client.lock()) c->cancel(id, "downstream turn cancelled", "downstream turn cancelled");
  }
};

std::string result_text(const boost::json::object& result) {
  std::vector<ContentBlock> blocks;
  if (const auto* c = result.if_contains("content"); c && c->is_array()) {
    for (const auto& item : c->get_array()) {
      ContentBlock b;
      const boost::json::value* type = item.is_object() ? item.get_object().if_contains("type") : nullptr;
      const std::string_view t = type && type->is_string() ? std::string_view(type->get_string()) : "";
      if (t == "text") {
        b.kind = ContentBlock::Kind::Text;
        const auto* text = item.get_object().if_contains("text");
        if (text && text->is_string()) b.text = std::string(text->get_string());
      } else if (t == "image") {
        b.kind = ContentBlock::Kind::Image;
      } else if (t == "audio") {
        b.kind = ContentBlock::Kind::Audio;
      } else if (t == "resource") {
        b.kind = ContentBlock::Kind::Resource;
      } else {
        b.kind = ContentBlock::Kind::ResourceLink;
      }
      blocks.push_back(std::move(b));
    }
  }
  std::string text = content_to_text(std::move(blocks));
  if (text.empty()) {
    if (const auto* sc = result.if_contains("structuredContent"); sc && !sc->is_null())
      text = boost::json::serialize(*sc);
  }
  return text;
}

asio::awaitable<std::expected<std::string, Error>> McpTool::call(json_io::JsonValue arguments,
                                                                 std::function<void(std::string)>) const {
  std::optional<json_io::JsonValue> args;
  if (arguments.get().is_object()) args = std::move(arguments);
  if (client_->closed()) co_return std::unexpected(context(Error("发送 tools/call 失败", {"connection closed"})));
  InFlightCall guard;
  guard.client = client_;
  const std::string tool = name();
  auto start = [this, &guard, &tool, &args](auto deliver) { guard.id = client_->call_tool(tool, args, deliver); };
  auto calling = receive_until<::mcp::ClientResult>(Clock::now() + call_timeout_, std::move(start));
  auto got = co_await std::move(calling);
  if (!got) {
    guard.armed = false;
    client_->cancel(guard.id, "request timeout", "request timed out");
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(call_timeout_).count();
    co_return std::unexpected(
        context(Error("tools/call 未在 " + std::to_string(secs) + "s 内完成", {"request timed out"})));
  }
  guard.armed = false;
  ::mcp::ClientResult& r = *got;
  if (!r) co_return std::unexpected(context(Error(library_text(r.error()))));
  switch (::mcp::result_kind(*r)) {
    case ::mcp::ResultKind::kCallTool: break;
    case ::mcp::ResultKind::kCreateTask:
      co_return std::unexpected(context(Error("MCP 工具返回异步 task，zorvik 当前未声明 tasks capability")));
    case ::mcp::ResultKind::kInputRequired:
      co_return std::unexpected(context(Error("MCP 工具要求交互式补充输入，zorvik 当前入口无法提供")));
    default: co_return std::unexpected(context(Error("MCP tools/call 返回了非工具结果")));
  }
  const auto& result = r->get().get_object();
  std::string text = result_text(result);
  if (const auto* e = result.if_contains("isError"); e && e->is_bool() && e->get_bool())
    co_return std::unexpected(Error("[MCP 工具返回错误]\n" + text));
  co_return text;
}

using ToolList = std::vector<std::shared_ptr<const tools::Tool>>;
using HelloResult = std::expected<::mcp::PeerInfo, ::mcp::ClientError>;
using ListResult = std::expected<std::vector<json_io::JsonValue>, ::mcp::ClientError>;

// One attempt, all of its waits bounded by `deadline`. None when the deadline passed.
asio::awaitable<std::optional<std::expected<ToolList, Error>>> attempt(const std::string& name,
                                                                       const McpServerConfig& config,
                                                                       const Timing& timing,
                                                                       Clock::time_point deadline) {
  ::mcp::ChildCommand command{config.command, config.args, {}};
  for (const auto& [k, v] : config.env) command.env.emplace_back(k, v);
  auto spawned = ::mcp::StdioClient::spawn(command);
  if (!spawned)
    co_return std::expected<ToolList, Error>(
        std::unexpected(Error("spawn MCP 子进程失败", {"spawn 失败", spawned.error()})));
  std::shared_ptr<::mcp::StdioClient> client = std::move(*spawned);

  auto start_hello = [&client](auto deliver) {
    client->initialize(::mcp::Implementation{"zorvik", std::string(kVersion), std::nullopt, std::nullopt}, deliver);
  };
  auto greeting = receive_until<HelloResult>(deadline, std::move(start_hello));
  auto peer = co_await std::move(greeting);
  if (!peer) co_return std::nullopt;
  if (!*peer)
    co_return std::expected<ToolList, Error>(std::unexpected(Error("MCP 连接建立失败", {library_text(peer->error())})));

  auto start_list = [&client](auto deliver) { client->list_tools(deliver); };
  auto listing = receive_until<ListResult>(deadline, std::move(start_list));
  auto list = co_await std::move(listing);
  if (!list) co_return std::nullopt;
  if (!*list)
    co_return std::expected<ToolList, Error>(std::unexpected(Error("tools/list 失败", {library_text(list->error())})));

  ToolList out;
  for (auto& entry : **list)
    out.push_back(std::make_shared<McpTool>(name, std::move(entry), client, config.approval_mode, timing.tool_call));
  co_return std::expected<ToolList, Error>(std::move(out));
}

// The attempts against one deadline; none when it passed.
asio::awaitable<std::optional<std::expected<ToolList, Error>>> attempts(const std::string& name,
                                                                        const McpServerConfig& config,
                                                                        const Timing& timing,
                                                                        Clock::time_point deadline) {
  Error last;
  const std::size_t n = timing.attempt_delays.size();
  for (std::size_t i = 0; i < n; ++i) {
    const bool in_time = co_await pause_until(timing.attempt_delays[i], deadline);
    if (!in_time) co_return std::nullopt;
    auto r = co_await attempt(name, config, timing, deadline);
    if (!r) co_return std::nullopt;
    if (*r) co_return std::move(r);
    last = std::move(r->error());
    log::debug(kTarget, "MCP 连接尝试失败",
               {{"server", name},
                {"attempt", std::to_string(i + 1)},
                {"attempts", std::to_string(n)},
                {"error", last.chain()}});
  }
  co_return std::expected<ToolList, Error>(std::unexpected(over("连续 " + std::to_string(n) + " 次连接失败", last)));
}

}  // namespace

std::pair<std::filesystem::path, bool> mcp_config_path() {
  if (const char* p = std::getenv("ZORVIK_MCP_CONFIG")) return {std::filesystem::path(p), true};
  return {home_dir() / ".zorvik" / "mcp.json", false};
}

std::expected<McpConfig, std::string> parse_mcp_config(std::string_view text) {
  auto parsed = json_io::from_text<ConfigFile>(text);
  if (!parsed) return std::unexpected(parsed.error().to_string());
  McpConfig out;
  out.builtin_tools = parsed->builtinTools;
  for (auto& [name, e] : parsed->mcpServers)
    out.servers.emplace(name, McpServerConfig{std::move(e.command), std::move(e.args), std::move(e.env), e.approvalMode,
                                              e.startupTimeoutSec});
  return out;
}

asio::awaitable<std::expected<ToolList, Error>> connect_with_retry(std::string name, McpServerConfig config,
                                                                   Timing timing) {
  auto r = co_await attempts(name, config, timing, Clock::time_point::max());
  co_return std::move(*r);
}

asio::awaitable<std::expected<ToolList, Error>> start_server(std::string name, McpServerConfig config, Timing timing) {
  const std::chrono::milliseconds limit =
      config.startup_timeout_sec ? std::chrono::milliseconds(std::chrono::seconds(*config.startup_timeout_sec))
                                 : timing.default_startup;
  auto r = co_await attempts(name, config, timing, Clock::now() + limit);
  if (r) co_return std::move(*r);
  char secs[32];
  std::snprintf(secs, sizeof secs, "%.3f", static_cast<double>(limit.count()) / 1000.0);
  co_return std::unexpected(
      Error("MCP server " + name + " 启动超时（spawn + 重试退避 + 握手 + tools/list 共用单一 " + secs + "s 上限）"));
}

asio::awaitable<std::expected<std::shared_ptr<const tools::ToolRegistry>, Error>> connect_configured_servers(
    Timing timing) {
  const auto [path, explicit_path] = mcp_config_path();
  auto builtins_only = [] { return std::make_shared<const tools::ToolRegistry>(tools::ToolRegistry::with_builtins()); };
  auto text = detail::read_small_file(path, kMaxConfigBytes);
  if (!text) {
    if (explicit_path) co_return std::unexpected(Error("读取显式 MCP 配置失败: " + path.string(), {text.error().text}));
    if (text.error().code != ENOENT)
      log::warn(kTarget, "读 mcp.json 失败，MCP 禁用", {{"path", path.string()}, {"error", text.error().text}});
    co_return builtins_only();
  }
  auto config = parse_mcp_config(*text);
  if (!config) {
    if (explicit_path)
      co_return std::unexpected(
          Error("解析显式 MCP 配置失败: " + path.string(), {"mcp.json 解析失败", config.error()}));
    log::warn(kTarget, "mcp.json 解析失败，MCP 禁用",
              {{"path", path.string()}, {"error", "mcp.json 解析失败: " + config.error()}});
    co_return builtins_only();
  }
  auto registry = std::make_shared<tools::ToolRegistry>(config->builtin_tools ? tools::ToolRegistry::with_builtins()
                                                                              : tools::ToolRegistry());
  // On an error the registry and the servers started for it go with it.
  struct Release {
    std::shared_ptr<tools::ToolRegistry>* r;
    bool keep = false;
    ~Release() {
      if (!keep && *r) close_servers(**r);
    }
  } release{&registry};
  for (auto& [name, entry] : config->servers) {
    auto started = co_await start_server(name, entry, timing);
    if (!started) {
      if (explicit_path) co_return std::unexpected(over("显式 MCP server " + name + " 连接失败", started.error()));
      log::warn(kTarget, "MCP 服务器连接失败，best-effort 跳过",
                {{"server", name}, {"error", started.error().chain()}});
      continue;
    }
    std::vector<std::string> names;
    for (const auto& t : *started) names.push_back(t->name());
    log::info(kTarget, "MCP 服务器已接入", {{"server", name}, {"tools", joined_names(names)}});
    auto batch = *started;
    if (auto ext = registry->extend(std::move(*started)); !ext) {
      for (const auto& t : batch) close_servers_of_tool(*t);
      co_return std::unexpected(over("MCP server " + name + " 工具目录冲突", ext.error()));
    }
  }
  release.keep = true;
  co_return std::shared_ptr<const tools::ToolRegistry>(std::move(registry));
}

void close_servers(const tools::ToolRegistry& registry) {
  for (const auto& t : registry.all()) close_servers_of_tool(*t);
}

void close_servers_of_tool(const tools::Tool& tool) {
  if (const auto* m = dynamic_cast<const McpTool*>(&tool)) m->client().close();
}

}  // namespace zorvik::mcp
