/*
 * Runs a server as a child process and exchanges JSON-RPC messages with it, one per line, over two
 * pipes. A request puts its callback in a shared map under its id and its line in a queue; a
 * writer thread empties the queue, and a reader thread matches answers to the map. Whoever removes
 * an entry under the mutex calls it, so an answer, a cancellation and a close cannot both run one
 * callback. Closing happens once: it fails what is still open and starts a thread that ends and
 * collects the process group. The threads share ownership of the state, so it can outlive the
 * client object.
 */
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <child_spawn/child_spawn.hpp>
#include <json_io/parse.hpp>
#include <json_io/read.hpp>
#include <mcp/stdio_client.hpp>
#include <unicode_text/unicode_text.hpp>

namespace mcp {

namespace {

// Children spawned and not yet collected, over all clients of this process.
std::atomic<std::size_t> g_live{0};
std::mutex g_live_mutex;
std::condition_variable g_live_cv;

void child_ended() {
  {
    // The count is atomic, yet it drops under the mutex: otherwise a waiter could read 1, miss the
    // notify before it sleeps, and sit out its whole limit.
    std::lock_guard lock(g_live_mutex);
    g_live.fetch_sub(1);
  }
  g_live_cv.notify_all();
}

std::string sys_error(int err) { return std::strerror(err); }

ClientError closed_error(std::string message = "connection closed") {
  return ClientError{ClientError::Kind::kClosed, std::move(message), std::nullopt};
}

}  // namespace

struct StdioClient::State : std::enable_shared_from_this<State> {
  Options options;
  // Also serves as a process group id, since reap signals -pid; this relies on the child leading
  // its own group.
  pid_t pid = -1;
  int to_child = -1;    // the child's standard input (written by the writer thread)
  int from_child = -1;  // the child's standard output (read by the reader thread)

  std::mutex mutex;
  std::condition_variable cv;
  // Goes from false to true once and never back; from then on neither pending nor outgoing takes
  // new entries.
  bool closed = false;
  bool reaped = false;
  std::int64_t next_id = 0;
  // Open requests by id. Taking an entry out brings the duty to call it, after the mutex is
  // released.
  std::map<std::int64_t, ClientDone> pending;
  std::deque<std::string> outgoing;

  // Queues one whole line; false once closed.
  bool send_line(std::string line) {
    line += '\n';
    {
      std::lock_guard lock(mutex);
      if (closed) return false;
      outgoing.push_back(std::move(line));
    }
    cv.notify_all();
    return true;
  }

  // The callback is registered before the line is queued, so even an immediate answer finds its
  // entry. On a closed connection done runs on the caller's thread, before the id is returned.
  std::int64_t request(std::string_view method, std::optional<std::string> params_json, ClientDone done) {
    std::int64_t id;
    bool taken = false;
    {
      std::lock_guard lock(mutex);
      id = next_id++;
      if (!closed) {
        pending.emplace(id, std::move(done));
        taken = true;
      }
    }
    // Here done was not moved into the map, so it can still be called, and outside the lock so
    // that it may use the client again.
    if (!taken) {  // the connection is closed
      done(std::unexpected(closed_error()));
      return id;
    }
    boost::json::object msg;
    msg["jsonrpc"] = "2.0";
    msg["id"] = id;
    msg["method"] = method;
    std::string line = boost::json::serialize(msg);
    // The text is spliced in unparsed: for method ping and params {}, the ending "method":"ping"}
    // becomes "method":"ping","params":{}}. It must therefore be valid JSON without a raw line
    // break, which would split the message in two.
    if (params_json) {
      line.pop_back();  // the closing brace
      line += ",\"params\":";
      line += *params_json;
      line += '}';
    }
    // If the connection closed since the entry was made, close_now has already taken it; finish
    // then finds nothing and done still runs once.
    if (!send_line(std::move(line))) finish(id, std::unexpected(closed_error()));
    return id;
  }

  // Sole user of to_child, which it closes on leaving, giving the child its end of input. Lines
  // are written with the mutex released, so a full pipe blocks this thread but not those making
  // requests.
  void writer_loop() {
    pthread_setname_np(pthread_self(), "mcp-client-out");
    // A server that has gone makes write() fail with EPIPE here instead of raising SIGPIPE,
    // whatever the program does with that signal.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
    for (;;) {
      std::string line;
      {
        std::unique_lock lock(mutex);
        // A close wakes the thread too, but lines queued before it are still written: the loop
        // ends only on an empty queue or a failed write.
        cv.wait(lock, [&] { return closed || !outgoing.empty(); });
        if (outgoing.empty()) break;  // closed and drained
        line = std::move(outgoing.front());
        outgoing.pop_front();
      }
      std::size_t off = 0;
      bool failed = false;
      // A pipe may take part of a line: if 60 of 100 bytes go, off is 60 and the next write offers
      // the other 40.
      while (off < line.size()) {
        const ssize_t n = ::write(to_child, line.data() + off, line.size() - off);
        if (n < 0) {
          if (errno == EINTR) continue;
          failed = true;
          break;
        }
        off += static_cast<std::size_t>(n);
      }
      if (failed) {
        close_now("connection closed: the server's input failed");
        break;
      }
    }
    ::close(to_child);
  }

  // Answer callbacks run on this thread, so one that blocks also holds up every later answer.
  void reader_loop() {
    pthread_setname_np(pthread_self(), "mcp-client-in");
    const LineReadResult r = read_lines(
        from_child, options.max_line,
        [this](std::string line) {
          on_line(line);
          return true;
        },
        {},
        [this](std::string line) {
          on_bad_text(line);
          return true;
        });
    ::close(from_child);
    std::string why = "connection closed";
    if (r.end == LineReadEnd::kTooLong)
      why = "connection closed: a server line exceeds " + std::to_string(options.max_line) + " bytes";
    else if (r.end == LineReadEnd::kReadError)
      why = "connection closed: " + sys_error(r.error);
    // Does nothing if the connection is already closed, so the first reason given is the one open
    // requests see.
    close_now(std::move(why));
  }

  // Calls done after releasing the mutex, which is not recursive: a callback may make its next
  // request from inside. An id that is unknown, cancelled or already answered is ignored.
  void finish(std::int64_t id, ClientResult result) {
    ClientDone done;
    {
      std::lock_guard lock(mutex);
      auto it = pending.find(id);
      if (it == pending.end()) return;  // given up already
      done = std::move(it->second);
      pending.erase(it);
    }
    done(std::move(result));
  }

  void on_line(std::string_view line) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
    auto parsed = json_io::parse_value(line);
    if (!parsed || !parsed->is_object()) return;  // nothing can be matched to it
    const boost::json::object& o = parsed->get_object();
    const boost::json::value* method = o.if_contains("method");
    const boost::json::value* id = o.if_contains("id");
    // A method member marks a message the server started; without one the line is taken as an
    // answer.
    if (method) {
      if (!id) return;  // a notification from the server: nothing the client acts on
      // A request from the server: ping is answered, nothing else is offered.
      const std::string id_json = boost::json::serialize(*id);
      if (method->is_string() && method->get_string() == "ping")
        send_line(jsonrpc::result_response(id_json, "{}"));
      else
        send_line(jsonrpc::error_response(id_json, RpcError{code::kMethodNotFound, "Method not found", std::nullopt}));
      return;
    }
    // Ids are handed out as integers, so an answer with "id":"3" does not match open request 3 and
    // is dropped.
    if (!id || !id->is_int64()) return;
    const std::int64_t n = id->get_int64();
    // Looked at before result, so an answer carrying both counts as a failure.
    if (const auto* err = o.if_contains("error")) {
      // Only an object is an error object (the table would also read an array of its members).
      RpcError e;
      // An error that cannot be read leaves e at its defaults, and the request still fails rather
      // than waiting on.
      if (err->is_object())
        if (auto read = json_io::from_value<RpcError>(*err)) e = std::move(*read);
      // Built before e is moved away below. Code -32601 with message "Method not found" gives "MCP
      // error -32601: Method not found".
      std::string text = "MCP error " + std::to_string(e.code) + ": " + e.message;
      finish(n, std::unexpected(ClientError{ClientError::Kind::kRpc, std::move(text), std::move(e)}));
      return;
    }
    if (const auto* res = o.if_contains("result")) {
      finish(n, json_io::JsonValue(*res));
      return;
    }
    finish(n, std::unexpected(ClientError{ClientError::Kind::kProtocol, "response without result or error", {}}));
  }

  // A line that is not UTF-8 is no message, but one bad line need not cost the connection:
  // when it reads as the answer to an open request (its bytes replaced to find the id),
  // that request fails at once instead of waiting for an answer that will not come.
  void on_bad_text(std::string_view line) {
    auto parsed = json_io::parse_value(unicode_text::to_valid_utf8(line));
    if (!parsed || !parsed->is_object()) return;
    const boost::json::object& o = parsed->get_object();
    const boost::json::value* id = o.if_contains("id");
    // Even a result that parses after the replacement is not passed on, as its text may differ
    // from what the server sent.
    if (o.contains("method") || !id || !id->is_int64()) return;
    finish(id->get_int64(), std::unexpected(ClientError{ClientError::Kind::kProtocol,
                                                        "the server's answer is not UTF-8", std::nullopt}));
  }

  // Marks the connection closed, fails every open request and ends the process group.
  void close_now(std::string why) {
    // Open requests are swapped out in the same locked step that sets closed, so none can slip in
    // between. Their callbacks then run unlocked, and a request made from one fails at once.
    std::map<std::int64_t, ClientDone> taken;
    {
      std::lock_guard lock(mutex);
      // Lets only the first caller through, so the child is reaped once and g_live drops once per
      // spawn.
      if (closed) return;
      closed = true;
      taken.swap(pending);
    }
    cv.notify_all();
    for (auto& [id, done] : taken) done(std::unexpected(closed_error(why)));
    // The whole group goes: a server's own children must not outlive the connection.
    std::thread([self = shared_from_this()] { self->reap(); }).detach();
  }

  // Asks the group to end, checks every 5 ms until the leader exits or kill_grace runs out, then
  // kills whatever is left and collects the leader.
  void reap() {
    pthread_setname_np(pthread_self(), "mcp-client-reap");
    ::kill(-pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + options.kill_grace;
    for (;;) {
      // With WNOHANG, waitid also returns 0 when nothing has exited; the zeroed si_pid tells that
      // case from a real exit.
      siginfo_t info{};
      // WNOWAIT leaves the leader a zombie, which keeps the group's id from being reused
      // until the group has been killed below.
      const int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
      if (r == 0 && info.si_pid == pid) break;
      if (r < 0 && errno != EINTR) break;
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(-pid, SIGKILL);
    child_spawn::wait_child(pid, nullptr);
    {
      std::lock_guard lock(mutex);
      reaped = true;
    }
    // Comes after the wait, so a count of zero means the children have been waited for, not just
    // signalled.
    child_ended();
  }
};

StdioClient::StdioClient(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Requests still open fail on the destroying thread; the child's end is not waited for.
StdioClient::~StdioClient() { close(); }

std::expected<std::shared_ptr<StdioClient>, std::string> StdioClient::spawn(const ChildCommand& command) {
  return spawn(command, Options{});
}

// Only starts the process and its threads; the protocol handshake is left to initialize.
std::expected<std::shared_ptr<StdioClient>, std::string> StdioClient::spawn(const ChildCommand& command,
                                                                            Options options) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(sys_error(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(in[0]);
    ::close(in[1]);
    return std::unexpected(sys_error(err));
  }
  // The server gets standard streams only: no descriptor of ours (a client's pipe, a socket)
  // stays open in it, so an end of input here is never held up by a child. Its standard error
  // stays ours.
  const std::vector<std::string> env = child_spawn::merged_environment(command.env);
  // The child reads in[0] and writes out[1]. Both are closed here afterwards: while this process
  // held out[1], the reader would never see the end of the output.
  const auto spawned = child_spawn::spawn(command.program, command.args, &env, {.in = in[0], .out = out[1]});
  ::close(in[0]);
  ::close(out[1]);
  if (!spawned) {
    ::close(in[1]);
    ::close(out[0]);
    return std::unexpected(sys_error(spawned.error()));
  }
  const pid_t pid = *spawned;
  // Counted before the threads start, since a child that fails at once could otherwise be
  // subtracted first and wrap the unsigned count.
  g_live.fetch_add(1);
  auto st = std::make_shared<State>();
  st->options = options;
  st->pid = pid;
  st->to_child = in[1];
  st->from_child = out[0];
  std::thread([st] { st->writer_loop(); }).detach();
  std::thread([st] { st->reader_loop(); }).detach();
  return std::shared_ptr<StdioClient>(new StdioClient(std::move(st)));
}

std::int64_t StdioClient::request(std::string_view method, std::optional<std::string> params_json, ClientDone done) {
  return state_->request(method, std::move(params_json), std::move(done));
}

// True means the line was queued, not that the server has received it.
bool StdioClient::notify(std::string_view method, std::string_view params_json) {
  return state_->send_line(jsonrpc::notification(method, params_json));
}

// False when the id is unknown or already settled, and then nothing is sent. The entry goes first,
// so a late answer finds no callback. The reason goes to the server, the message to the caller's
// callback, which runs on this thread.
bool StdioClient::cancel(std::int64_t id, std::string_view reason, std::string message) {
  ClientDone done;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->pending.find(id);
    if (it == state_->pending.end()) return false;
    done = std::move(it->second);
    state_->pending.erase(it);
  }
  boost::json::object p;
  p["requestId"] = id;
  p["reason"] = reason;
  notify("notifications/cancelled", boost::json::serialize(p));
  done(std::unexpected(ClientError{ClientError::Kind::kCancelled, std::move(message), std::nullopt}));
  return true;
}

// The initialized notification is queued before done is called, so requests made from done follow
// it. A failure is reported through done and does not close the connection.
void StdioClient::initialize(Implementation client,
                             std::move_only_function<void(std::expected<PeerInfo, ClientError>)> done) {
  boost::json::object info;
  info["name"] = client.name;
  info["version"] = client.version;
  boost::json::object p;
  p["protocolVersion"] = "2025-11-25";
  p["capabilities"] = boost::json::object{};
  p["clientInfo"] = std::move(info);
  // Weak because the callback is stored in the state's own pending map; a shared pointer there
  // would keep the state alive through itself.
  std::weak_ptr<State> weak = state_;
  request("initialize", boost::json::serialize(p), [weak, done = std::move(done)](ClientResult r) mutable {
    if (!r) return done(std::unexpected(std::move(r.error())));
    const boost::json::value& v = r->get();
    const boost::json::value* version = v.is_object() ? v.get_object().if_contains("protocolVersion") : nullptr;
    if (!version || !version->is_string())
      return done(
          std::unexpected(ClientError{ClientError::Kind::kProtocol, "initialize result without protocolVersion", {}}));
    // Copied out because version points into the result, which is moved on below. The server may
    // choose another version than the one offered, as long as is_supported_version accepts it.
    std::string chosen(version->get_string());
    if (!is_supported_version(chosen))
      return done(std::unexpected(
          ClientError{ClientError::Kind::kProtocol, "server chose an unsupported protocol version " + chosen, {}}));
    auto st = weak.lock();
    if (!st || !st->send_line(jsonrpc::notification("notifications/initialized", "{}")))
      return done(std::unexpected(closed_error()));
    done(PeerInfo{std::move(chosen), std::move(*r)});
  });
}

namespace {

// What one listing carries from page to page: the tools so far and the callback for the end.
struct ListWalk : std::enable_shared_from_this<ListWalk> {
  std::weak_ptr<StdioClient::State> state;
  std::vector<json_io::JsonValue> tools;
  std::move_only_function<void(std::expected<std::vector<json_io::JsonValue>, ClientError>)> done;
};

}  // namespace

void StdioClient::list_tools(
    std::move_only_function<void(std::expected<std::vector<json_io::JsonValue>, ClientError>)> done) {
  // Pages are asked for one after another; the walk holds the client weakly through its state.
  struct Step {
    // Asks for one page; its answer either asks for the next or ends the walk. Pages of 50, 50 and
    // 7 tools, the first two with a nextCursor, give done one list of 107 in order. An error on a
    // later page drops the tools already gathered.
    static void next(const std::shared_ptr<StdioClient::State>& st, std::shared_ptr<ListWalk> walk,
                     std::optional<std::string> cursor) {
      std::optional<std::string> params;
      if (cursor) {
        boost::json::object p;
        p["cursor"] = *cursor;
        params = boost::json::serialize(p);
      }
      st->request("tools/list", std::move(params), [walk](ClientResult r) mutable {
        if (!r) return walk->done(std::unexpected(std::move(r.error())));
        const boost::json::value& v = r->get();
        const boost::json::value* tools = v.is_object() ? v.get_object().if_contains("tools") : nullptr;
        if (!tools || !tools->is_array())
          return walk->done(
              std::unexpected(ClientError{ClientError::Kind::kProtocol, "tools/list result without tools", {}}));
        for (const auto& t : tools->get_array()) walk->tools.emplace_back(t);
        const boost::json::value* nc = v.get_object().if_contains("nextCursor");
        if (nc && nc->is_string()) {
          auto st2 = walk->state.lock();
          if (!st2) return walk->done(std::unexpected(closed_error()));
          return next(st2, walk, std::string(nc->get_string()));
        }
        walk->done(std::move(walk->tools));
      });
    }
  };
  auto walk = std::make_shared<ListWalk>();
  walk->state = state_;
  walk->done = std::move(done);
  Step::next(state_, walk, std::nullopt);
}

std::int64_t StdioClient::call_tool(std::string_view name, const std::optional<json_io::JsonValue>& arguments,
                                    ClientDone done) {
  boost::json::object p;
  p["name"] = name;
  // Without arguments the member is left out, not sent as null.
  if (arguments) p["arguments"] = arguments->get();
  return request("tools/call", boost::json::serialize(p), std::move(done));
}

// Returns once the open requests have been failed; the child may still be running, which
// wait_children_ended can wait for.
void StdioClient::close() {
  if (state_) state_->close_now("connection closed");
}

bool StdioClient::closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

// Needs no lock: the value is set before the threads start and does not change, even after the
// child is reaped.
pid_t StdioClient::pid() const noexcept { return state_->pid; }

std::size_t StdioClient::live_children() { return g_live.load(); }

// Waits for the children of all clients, not one; false when some remain at the limit.
bool StdioClient::wait_children_ended(std::chrono::milliseconds limit) {
  std::unique_lock lock(g_live_mutex);
  return g_live_cv.wait_for(lock, limit, [] { return g_live.load() == 0; });
}

}  // namespace mcp
