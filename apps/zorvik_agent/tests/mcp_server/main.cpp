// A scripted MCP server on the library's stdio server role, started by the agent's tests as a
// child process. Its tools answer in every form the client must handle. Options:
//   --silent         never answers the handshake (reads its input until it ends)
//   --exit           ends at once
//   --tools a,b      lists tools of these names (each answers like "echo") instead of the set
//   --pages          one tool per tools/list page
//   --grandchild     starts a long-running child of its own (its pid goes to the log)
// ZORVIK_TEST_MCP_LOG names a file that gets one line per cancellation notice received
// ("cancelled <reason>") and per started grandchild ("grandchild <pid>").
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <mcp/line_reader.hpp>
#include <mcp/stdio.hpp>

extern char** environ;

namespace {

namespace bj = boost::json;

std::mutex g_log_mutex;
void log_line(const std::string& line) {
  const char* path = std::getenv("ZORVIK_TEST_MCP_LOG");
  if (!path) return;
  std::lock_guard lock(g_log_mutex);
  std::ofstream(path, std::ios::app) << line << "\n";
}

bj::value tool(std::string name, std::string description, bj::value annotations = nullptr) {
  bj::object t;
  t["name"] = std::move(name);
  if (!description.empty()) t["description"] = std::move(description);
  bj::object schema;
  schema["type"] = "object";
  bj::object props;
  props["text"] = bj::object{{"type", "string"}};
  schema["properties"] = std::move(props);
  t["inputSchema"] = std::move(schema);
  if (!annotations.is_null()) t["annotations"] = std::move(annotations);
  return t;
}

bj::value text_result(std::string text) {
  bj::object r;
  r["content"] = bj::array{bj::object{{"type", "text"}, {"text", std::move(text)}}};
  return r;
}

class Handler final : public mcp::ServerHandler {
 public:
  Handler(std::vector<std::string> names, bool pages) : pages_(pages) {
    info_.implementation = {"zorvik-test-server", "1.0", std::nullopt, std::nullopt};
    bj::object init;
    init["protocolVersion"] = "2025-11-25";
    init["capabilities"] = bj::object{{"tools", bj::object{}}};
    init["serverInfo"] = bj::object{{"name", "zorvik-test-server"}, {"version", "1.0"}};
    initialize_ = json_io::JsonValue(bj::value(std::move(init)));
    if (!names.empty()) {
      for (auto& n : names) tools_.push_back(tool(n, "", bj::object{{"readOnlyHint", true}}));
      return;
    }
    tools_ = {
        tool("echo", "Echoes its arguments", bj::object{{"readOnlyHint", true}}),
        tool("write", "Needs approval: no annotations"),
        tool("mixed", "Text and an image", bj::object{{"readOnlyHint", true}}),
        tool("structured", "Only structured content", bj::object{{"readOnlyHint", true}}),
        tool("empty", "Nothing at all", bj::object{{"readOnlyHint", true}}),
        tool("fails", "isError with empty content", bj::object{{"readOnlyHint", true}}),
        tool("rpc_error", "A JSON-RPC error", bj::object{{"readOnlyHint", true}}),
        tool("slow", "Never answers", bj::object{{"readOnlyHint", true}}),
        tool("task", "Answers with a task", bj::object{{"readOnlyHint", true}}),
        tool("big", "Ten thousand characters", bj::object{{"readOnlyHint", true}}),
    };
  }
  const mcp::ServerInfo& server_info() const override { return info_; }
  const json_io::JsonValue* relayed_initialize_result() const override { return &initialize_; }
  mcp::ToolsPage list_tools(const mcp::RequestContext&, std::optional<std::string>) const override { return {}; }
  void call_tool(const mcp::RequestContext&, mcp::CallToolParams, mcp::CallToolDone done) const override {
    done(std::unexpected(mcp::RpcError{mcp::code::kMethodNotFound, "unused", std::nullopt}));
  }
  void relay_list_tools(const mcp::RequestContext&, std::optional<json_io::JsonValue> params,
                        mcp::RelayedDone done) const override {
    std::size_t from = 0;
    if (params && params->get().is_object()) {
      if (const auto* c = params->get().get_object().if_contains("cursor"); c && c->is_string())
        from = std::stoul(std::string(c->get_string()));
    }
    bj::array list;
    std::size_t i = from;
    for (; i < tools_.size(); ++i) {
      list.push_back(tools_[i]);
      if (pages_) {
        ++i;
        break;
      }
    }
    bj::object r;
    r["tools"] = std::move(list);
    if (pages_ && i < tools_.size()) r["nextCursor"] = std::to_string(i);
    done(json_io::JsonValue(bj::value(std::move(r))));
  }
  void relay_call_tool(const mcp::RequestContext& ctx, json_io::JsonValue params,
                       mcp::RelayedDone done) const override {
    const auto& p = params.get().as_object();
    const std::string name(p.at("name").as_string());
    const bj::value* args = p.if_contains("arguments");
    const std::string args_text = args ? bj::serialize(*args) : "no arguments";
    bj::object r;
    if (name == "mixed") {
      r["content"] = bj::array{bj::object{{"type", "text"}, {"text", "a"}},
                               bj::object{{"type", "image"}, {"data", "AA=="}, {"mimeType", "image/png"}}};
    } else if (name == "structured") {
      r["content"] = bj::array{};
      r["structuredContent"] = bj::object{{"k", 1}, {"s", "x"}};
    } else if (name == "empty") {
      r["content"] = bj::array{};
    } else if (name == "fails") {
      r["content"] = bj::array{};
      r["isError"] = true;
    } else if (name == "rpc_error") {
      return done(std::unexpected(mcp::RpcError{-32000, "boom", std::nullopt}));
    } else if (name == "slow") {
      // Answered only when cancelled; the client has given up by then.
      auto shared = std::make_shared<mcp::RelayedDone>(std::move(done));
      std::lock_guard lock(mutex_);
      waits_.push_back(ctx.cancellation.on_cancel([shared] {
        (*shared)(std::unexpected(mcp::RpcError{-32800, "cancelled", std::nullopt}));
      }));
      return;
    } else if (name == "task") {
      r["task"] = bj::object{{"taskId", "t1"}, {"status", "working"}};
    } else if (name == "big") {
      return done(json_io::JsonValue(text_result(std::string(10000, 'x'))));
    } else {
      return done(json_io::JsonValue(text_result(name + ": " + args_text)));
    }
    done(json_io::JsonValue(bj::value(std::move(r))));
  }

 private:
  mcp::ServerInfo info_;
  json_io::JsonValue initialize_;
  std::vector<bj::value> tools_;
  bool pages_ = false;
  mutable std::mutex mutex_;
  mutable std::vector<mcp::CancellationToken::Registration> waits_;
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  bool silent = false, pages = false, grandchild = false;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--silent") silent = true;
    if (a == "--exit") return 3;
    if (a == "--pages") pages = true;
    if (a == "--grandchild") grandchild = true;
    if (a == "--tools" && i + 1 < argc) {
      std::string list = argv[++i];
      std::size_t start = 0;
      for (;;) {
        auto comma = list.find(',', start);
        names.push_back(list.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
  }
  if (grandchild) {
    pid_t pid = 0;
    char sh[] = "sh", c[] = "-c", cmd[] = "sleep 1000";
    char* args[] = {sh, c, cmd, nullptr};
    if (posix_spawnp(&pid, "sh", nullptr, nullptr, args, environ) == 0) log_line("grandchild " + std::to_string(pid));
  }
  if (silent) {
    char buf[4096];
    while (::read(0, buf, sizeof buf) > 0) {}
    return 0;
  }
  // With a log named, standard input passes through a tee that notes each cancellation notice
  // and its reason; without one the server reads its input directly.
  int input = 0;
  if (std::getenv("ZORVIK_TEST_MCP_LOG")) {
    int fds[2];
    if (::pipe(fds) != 0) return 1;
    input = fds[0];
    std::thread([w = fds[1]] {
      mcp::read_lines(0, mcp::kMaxStdioLineBytes, [w](std::string line) {
        if (line.find("notifications/cancelled") != std::string::npos) {
          auto v = bj::parse(line);
          log_line("cancelled " + std::string(v.at("params").at("reason").as_string()));
        }
        line += '\n';
        std::size_t off = 0;
        while (off < line.size()) {
          ssize_t n = ::write(w, line.data() + off, line.size() - off);
          if (n <= 0) return false;
          off += static_cast<std::size_t>(n);
        }
        return true;
      });
      ::close(w);
    }).detach();
  }
  // Requests run on a few long-lived workers (a "slow" call holds none: it waits on its token).
  struct Workers {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::move_only_function<void()>> q;
  };
  auto workers = std::make_shared<Workers>();
  for (int i = 0; i < 4; ++i)
    std::thread([workers] {
      for (;;) {
        std::move_only_function<void()> task;
        {
          std::unique_lock lock(workers->m);
          workers->cv.wait(lock, [&] { return !workers->q.empty(); });
          task = std::move(workers->q.front());
          workers->q.pop_front();
        }
        task();
      }
    }).detach();
  auto server = std::make_shared<mcp::Server>(std::make_shared<Handler>(names, pages));
  mcp::CancellationToken session;
  mcp::StdioServer stdio(
      server,
      [workers](std::move_only_function<void()> task) {
        {
          std::lock_guard lock(workers->m);
          workers->q.push_back(std::move(task));
        }
        workers->cv.notify_one();
      },
      session, mcp::StdioServer::Options{input, 1, mcp::kMaxStdioLineBytes});
  if (!stdio.start()) return 1;
  stdio.wait();
  return 0;
}
