// The agent's side of the Agent Client Protocol. Standard input is read on a thread of its
// own and each line is dispatched there, one message at a time; a prompt turn runs as a task
// on the runtime so that later messages (a cancel, another prompt) are handled while it runs.
// Everything written goes through the connection's one ordered queue.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include <acp/connection.hpp>
#include <acp/messages.hpp>
#include <callback_await/callback_await.hpp>
#include <mcp/stdio_client.hpp>
#include <unicode_text/unicode_text.hpp>
#include <zorvik/agent.hpp>
#include <zorvik/agent_loop.hpp>
#include <zorvik/log.hpp>
#include <zorvik/mcp.hpp>
#include <zorvik/provider.hpp>
#include <zorvik/stdin_lines.hpp>
#include <zorvik/tools.hpp>

namespace zorvik::agent {
namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = "zorvik::agent";

// Outgoing messages waiting for the client; a turn that outruns a client that stopped
// reading waits for room. Kept short: every queued line is latency added to the next delta
// of a fast turn (64 lines drain in well under a millisecond).
constexpr std::size_t kOutgoingCapacity = 64;

struct Turn {
  std::uint64_t number = 0;
  std::shared_ptr<asio::cancellation_signal> signal;
};

struct Session {
  std::shared_ptr<const tools::ToolRegistry> tools;
  std::mutex backend_mutex;  // held only to copy the backend or to write a turn's copy back
  provider::Backend backend;
};

struct State {
  asio::any_io_executor executor;
  std::shared_ptr<acp::Connection> conn;
  std::mutex mutex;  // guards `sessions` and `turns`, never held across a suspension
  std::map<std::string, std::shared_ptr<Session>> sessions;
  std::map<std::string, Turn> turns;  // the running turn of each session
  std::atomic<std::uint64_t> next_session{0};
  std::atomic<std::uint64_t> next_turn{0};
  std::atomic<bool> ended{false};
  mcp::Timing timing;

  // Ends the server processes of every session (the client has gone).
  void close_all_servers() {
    std::map<std::string, std::shared_ptr<Session>> all;
    {
      std::lock_guard lock(mutex);
      all = sessions;
    }
    for (const auto& [id, s] : all) mcp::close_servers(*s->tools);
  }

  void fire(const Turn& t) {
    // The signal belongs to the turn's executor: it is emitted there.
    asio::post(executor, [sig = t.signal] { sig->emit(asio::cancellation_type::terminal); });
  }

  std::optional<Turn> begin_turn(const std::string& id) {
    std::optional<Turn> earlier;
    Turn t{next_turn.fetch_add(1), std::make_shared<asio::cancellation_signal>()};
    {
      std::lock_guard lock(mutex);
      if (!sessions.contains(id)) return std::nullopt;
      if (auto it = turns.find(id); it != turns.end()) earlier = it->second;
      turns[id] = t;
    }
    if (earlier) fire(*earlier);
    return t;
  }

  bool end_turn(const std::string& id, std::uint64_t number) {
    std::lock_guard lock(mutex);
    auto it = turns.find(id);
    if (it == turns.end() || it->second.number != number) return false;
    turns.erase(it);
    return true;
  }

  bool cancel_turn(const std::string& id) {
    std::optional<Turn> taken;
    {
      std::lock_guard lock(mutex);
      if (auto it = turns.find(id); it != turns.end()) {
        taken = it->second;
        turns.erase(it);
      }
    }
    if (taken) fire(*taken);
    return taken.has_value();
  }

  void cancel_all() {
    std::map<std::string, Turn> taken;
    {
      std::lock_guard lock(mutex);
      taken.swap(turns);
    }
    for (const auto& [id, t] : taken) fire(t);
  }

  std::shared_ptr<Session> find_session(const std::string& id) {
    std::lock_guard lock(mutex);
    auto it = sessions.find(id);
    return it == sessions.end() ? nullptr : it->second;
  }
};

// A cause chain: the error's message and its own causes.
std::vector<std::string> chain_of(const Error& e) {
  std::vector<std::string> out{e.message};
  out.insert(out.end(), e.causes.begin(), e.causes.end());
  return out;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  out += "]";
  return out;
}

std::string update_params(const std::string& session, const provider::TurnEvent& event) {
  return std::visit(
      [&](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, provider::TextDelta>)
          return acp::message_chunk_update(session, e.text);
        else if constexpr (std::is_same_v<E, provider::ThinkingDelta>)
          return acp::thought_chunk_update(session, e.text);
        else if constexpr (std::is_same_v<E, provider::ToolStart>)
          return acp::tool_call_update_start(session, e.call_id, e.name, e.arguments);
        else
          return acp::tool_call_update_end(session, e.call_id, e.ok, e.output);
      },
      event);
}

struct TurnOutcome {
  std::expected<void, Error> result;
  provider::Backend copy;
};

// The turn works on a copy of the session's backend: a cancelled turn leaves the session as
// it was, and the lock is never held while the model or a tool runs.
asio::awaitable<TurnOutcome> run_prompt_turn(std::shared_ptr<State> st, std::shared_ptr<Session> s,
                                             std::string session_id, std::string text) {
  TurnOutcome out;
  {
    std::lock_guard lock(s->backend_mutex);
    out.copy = s->backend;
  }
  approval::NonInteractiveApprover approver;
  auto conn = st->conn;
  provider::TurnContext ctx{[conn, session_id](provider::TurnEvent e) -> std::expected<void, Error> {
                              if (!conn->notify("session/update", update_params(session_id, e)))
                                return std::unexpected(Error("送 session/update 失败: connection closed"));
                              return {};
                            },
                            *s->tools, approver, provider::native_web_search(out.copy)};
  out.result = co_await provider::run_agent_loop(out.copy, std::move(text), ctx);
  co_return out;
}

void on_prompt(const std::shared_ptr<State>& st, acp::PromptRequest req, acp::Responder reply) {
  auto session = st->find_session(req.sessionId);
  std::optional<Turn> turn = session ? st->begin_turn(req.sessionId) : std::nullopt;
  if (!turn) return reply.error(acp::internal_error("unknown session"));
  auto answer = std::make_shared<acp::Responder>(std::move(reply));
  asio::co_spawn(st->executor, run_prompt_turn(st, session, req.sessionId, prompt_text(req.prompt)),
                 asio::bind_cancellation_slot(
                     turn->signal->slot(), [st, session, answer, id = req.sessionId, number = turn->number,
                                            sig = turn->signal](std::exception_ptr e, TurnOutcome outcome) {
                       if (st->ended) return;  // the client has gone: nothing more is written
                       // A cancel that took the slot first wins, even over a turn that just finished.
                       if (!st->end_turn(id, number)) {
                         log::info(kTarget, "turn 已按 session/cancel 取消", {{"session", id}});
                         return answer->result(acp::prompt_result("cancelled"));
                       }
                       if (e) {
                         std::string what = "turn task 异常结束";
                         try {
                           std::rethrow_exception(e);
                         } catch (const std::exception& x) {
                           what = x.what();
                         } catch (...) {}
                         log::error(kTarget, "turn 失败", {{"error", what}});
                         return answer->error(acp::internal_error(what));
                       }
                       {
                         std::lock_guard lock(session->backend_mutex);
                         session->backend = std::move(outcome.copy);
                       }
                       if (!outcome.result) {
                         log::error(kTarget, "turn 失败", {{"error", outcome.result.error().chain()}});
                         return answer->error(acp::internal_error(outcome.result.error().message));
                       }
                       answer->result(acp::prompt_result("end_turn"));
                     }));
}

// The client's MCP servers over standard streams, in order; those over HTTP or SSE are
// skipped with a warning naming them by name and address (never their headers).
std::vector<std::pair<std::string, mcp::McpServerConfig>> stdio_mcp_servers(
    const std::vector<acp::McpServer>& servers) {
  std::vector<std::pair<std::string, mcp::McpServerConfig>> out;
  for (const auto& s : servers) {
    if (s.type == "http") {
      log::warn(kTarget, "ACP HTTP MCP transport 未启用，跳过", {{"server", s.name + " (" + s.url + ")"}});
    } else if (s.type == "sse") {
      log::warn(kTarget, "ACP SSE MCP transport 未启用，跳过", {{"server", s.name + " (" + s.url + ")"}});
    } else {
      mcp::McpServerConfig c;
      c.command = s.command;
      c.args = s.args;
      for (const auto& e : s.env) c.env.insert_or_assign(e.name, e.value);
      out.emplace_back(s.name, std::move(c));
    }
  }
  return out;
}

// The session's tools: the configured ones, then the client's servers one after the other.
// On an error everything started for the request is ended.
asio::awaitable<std::expected<std::shared_ptr<const tools::ToolRegistry>, Error>> session_tools(
    std::vector<std::pair<std::string, mcp::McpServerConfig>> servers, mcp::Timing timing) {
  auto base = co_await mcp::connect_configured_servers(timing);
  if (!base) co_return std::unexpected(base.error());
  auto registry = std::make_shared<tools::ToolRegistry>(**base);
  struct Release {
    std::shared_ptr<tools::ToolRegistry>& r;
    bool keep = false;
    ~Release() {
      if (!keep) mcp::close_servers(*r);
    }
  } release{registry};
  for (auto& [name, config] : servers) {
    auto started = co_await mcp::start_server(name, std::move(config), timing);
    if (!started)
      co_return std::unexpected(Error("ACP 声明 MCP server " + name + " 连接失败", chain_of(started.error())));
    std::vector<std::string> names;
    for (const auto& t : *started) names.push_back(t->name());
    log::info("zorvik::mcp", "ACP session MCP 服务器已接入", {{"server", name}, {"tools", joined(names)}});
    auto batch = *started;
    if (auto ext = registry->extend(std::move(*started)); !ext) {
      for (const auto& t : batch) mcp::close_servers_of_tool(*t);
      co_return std::unexpected(Error("ACP MCP server " + name + " 工具目录冲突", chain_of(ext.error())));
    }
  }
  release.keep = true;
  co_return std::shared_ptr<const tools::ToolRegistry>(std::move(registry));
}

void on_new_session(const std::shared_ptr<State>& st, acp::NewSessionRequest req, acp::Responder reply) {
  auto backend = provider::select_backend();
  if (!backend) return reply.error(acp::internal_error("后端初始化失败: " + backend.error().message));
  if (const char* sp = std::getenv("ZORVIK_SYSTEM_PROMPT"); sp && unicode_text::is_valid_utf8(sp)) {
    std::string_view t = unicode_text::trim(sp);
    if (!t.empty()) provider::set_system_prompt(*backend, std::string(t));
  }
  // Later messages wait while the servers attach: this runs on the reading thread, which
  // is not one of the runtime's.
  auto pending =
      asio::co_spawn(st->executor, session_tools(stdio_mcp_servers(req.mcpServers), st->timing), asio::use_future);
  std::expected<std::shared_ptr<const tools::ToolRegistry>, Error> tools;
  try {
    tools = pending.get();
  } catch (const std::exception& e) {
    tools = std::unexpected(Error(e.what()));
  }
  if (!tools) return reply.error(acp::internal_error("MCP 工具目录装配失败: " + tools.error().chain()));
  auto session = std::make_shared<Session>();
  session->tools = *tools;
  const std::string label(provider::backend_label(*backend));
  session->backend = std::move(*backend);
  const std::string id = "zorvik-" + std::to_string(st->next_session.fetch_add(1));
  {
    std::lock_guard lock(st->mutex);
    st->sessions.emplace(id, session);
  }
  log::info(kTarget, "session/new",
            {{"session", id}, {"cwd", req.cwd}, {"tools", joined(session->tools->names())}, {"backend", label}});
  reply.result(acp::new_session_result(id));
}

void register_handlers(const std::shared_ptr<State>& st) {
  acp::Connection& c = *st->conn;
  c.on_request<acp::InitializeRequest>("initialize", [](acp::InitializeRequest r, acp::Responder reply) {
    log::info(kTarget, "initialize", {{"protocol_version", std::to_string(r.protocolVersion)}});
    reply.result(acp::initialize_result(r.protocolVersion));
  });
  c.on_request<acp::AuthenticateRequest>("authenticate",
                                         [](acp::AuthenticateRequest, acp::Responder reply) { reply.result("{}"); });
  // The handlers hold the state weakly: the connection is part of it.
  std::weak_ptr<State> weak = st;
  c.on_request<acp::NewSessionRequest>("session/new", [weak](acp::NewSessionRequest r, acp::Responder reply) {
    if (auto s = weak.lock()) on_new_session(s, std::move(r), std::move(reply));
  });
  c.on_request<acp::PromptRequest>("session/prompt", [weak](acp::PromptRequest r, acp::Responder reply) {
    if (auto s = weak.lock()) on_prompt(s, std::move(r), std::move(reply));
  });
  c.on_notification<acp::CancelNotification>("session/cancel", [weak](acp::CancelNotification n) {
    auto s = weak.lock();
    if (!s) return;
    const bool cancelled = s->cancel_turn(n.sessionId);
    log::info(kTarget, "session/cancel", {{"session", n.sessionId}, {"cancelled", cancelled ? "true" : "false"}});
  });
  c.on_other([](std::string_view, acp::Responder* reply) {
    log::warn(kTarget, "未处理的 ACP 消息");
    if (reply) reply->error(acp::internal_error("unhandled message"));
  });
}

bool write_all(int fd, std::string_view line) {
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf += '\n';
  std::string_view rest = buf;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string prompt_text(const std::vector<acp::ContentBlock>& blocks) {
  std::string out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i) out += '\n';
    const auto& b = blocks[i];
    if (b.type == "text")
      out += b.text;
    else if (b.type == "image")
      out += "[image omitted]";
    else if (b.type == "audio")
      out += "[audio omitted]";
    else if (b.type == "resource")
      out += "[resource omitted]";
    else
      out += "[resource link omitted]";
  }
  return out;
}

asio::awaitable<std::expected<void, Error>> serve_acp(int input_fd, int output_fd) {
  auto st = std::make_shared<State>();
  st->executor = co_await asio::this_coro::executor;
  st->conn = std::make_shared<acp::Connection>(
      "zorvik", [output_fd](std::string_view line) { return write_all(output_fd, line); }, kOutgoingCapacity);
  register_handlers(st);

  // The reader's only message: how the input ended (empty for its end, else the failure).
  auto start_reader = [st, input_fd](auto done) {
    std::thread([st, done, input_fd] {
      name_input_thread();
      // A line that is not UTF-8 is answered as any line that is not JSON, an over-long one with
      // the parse error; the rest of the input, and every session, goes on.
      LineSource source(input_fd, kMaxInputLineBytes);
      InputLine in;
      for (in = source.next(); in.kind == InputLine::Kind::Line || in.kind == InputLine::Kind::TooLong;
           in = source.next()) {
        if (in.kind == InputLine::Kind::TooLong) {
          st->conn->reject_long_line(std::move(in.text));
          continue;
        }
        if (!in.text.empty() && in.text.back() == '\r') in.text.pop_back();
        st->conn->handle_line(in.text);
      }
      std::string failure;
      if (in.kind == InputLine::Kind::ReadError) failure = std::strerror(in.error);
      // Running turns are cancelled and write nothing more: the client has gone. Answers
      // already queued for messages it sent still go out, within a second.
      st->ended = true;
      st->cancel_all();
      st->close_all_servers();
      st->conn->close();
      done(std::move(failure));
    }).detach();
  };
  auto reading = callback_await::await_callback<std::string, callback_await::Work::Tracked>(std::move(start_reader));
  std::string failure = co_await std::move(reading);
  // The servers' process groups have been told to end; give them the rest of the second.
  ::mcp::StdioClient::wait_children_ended(std::chrono::milliseconds(800));
  if (!failure.empty()) co_return std::unexpected(Error(failure));
  log::info(kTarget, "stdin EOF，收场退出");
  co_return std::expected<void, Error>{};
}

}  // namespace zorvik::agent
