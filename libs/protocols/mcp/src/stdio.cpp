#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <json_io/parse.hpp>

#include <mcp/stdio.hpp>

namespace mcp {

namespace {

// Bytes of request lines handed to tasks whose answers have not been written yet. The reader
// waits while they are spent, so a client that writes faster than requests end holds up in
// its own pipe, not in this process.
constexpr std::size_t kMaxPendingBytes = std::size_t{64} << 20;

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r") == std::string_view::npos; }

enum class Kind { kInitialize, kPing, kNotification, kOther };

struct Scan {
  bool id = false;
  std::optional<std::string> method;
};

void scan_member(void* ctx, std::string_view key, std::string_view value) {
  auto* scan = static_cast<Scan*>(ctx);
  if (key == "id") scan->id = true;
  if (key != "method") return;
  if (auto v = json_io::parse_value(value); v && v->is_string())
    scan->method = std::string(v->get_string().data(), v->get_string().size());
}

// What a message is, read from its top-level keys without building it (the dispatch builds
// it once). A message that does not scan is a request to the dispatch, which answers it.
Kind classify(std::string_view line, std::string& method) {
  Scan scan;
  if (!json_io::scan_unique_keys(line, &scan_member, &scan) || !scan.method) return Kind::kOther;
  method = std::move(*scan.method);
  if (!scan.id) return Kind::kNotification;
  if (method == "initialize") return Kind::kInitialize;
  if (method == "ping") return Kind::kPing;
  return Kind::kOther;
}

std::string end_text(const LineReadResult& r, std::size_t max_line) {
  switch (r.end) {
    case LineReadEnd::kEnd:
    case LineReadEnd::kStopped: return "connection closed: initialize request";
    case LineReadEnd::kTooLong: return "input line exceeds " + std::to_string(max_line) + " bytes";
    case LineReadEnd::kNotUtf8: return "stream did not contain valid UTF-8";
    case LineReadEnd::kReadError: return std::string("read standard input: ") + std::strerror(r.error);
  }
  return {};
}

}  // namespace

struct StdioServer::State {
  std::shared_ptr<const Server> server;
  Spawn spawn;
  CancellationToken session;
  Options options;

  std::mutex output_mutex;
  bool output_failed = false;

  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::expected<void, std::string>> handshake;
  std::size_t pending_count = 0;
  std::size_t pending_bytes = 0;
  std::size_t dispatching = 0;  // requests whose handle() has not returned yet
  std::thread reader;

  // One whole line, or nothing once the output has failed (which ends the session).
  void write_line(std::string text) {
    text += '\n';
    bool failed = false;
    {
      std::lock_guard lock(output_mutex);
      if (output_failed) return;
      std::size_t off = 0;
      while (off < text.size()) {
        const ssize_t n = ::write(options.output_fd, text.data() + off, text.size() - off);
        if (n < 0) {
          if (errno == EINTR) continue;
          output_failed = failed = true;
          break;
        }
        off += static_cast<std::size_t>(n);
      }
    }
    if (failed) session.cancel();
  }

  void finish_handshake(std::expected<void, std::string> r) {
    {
      std::lock_guard lock(mutex);
      if (handshake) return;
      handshake = std::move(r);
    }
    cv.notify_all();
  }

  RequestContext context() const {
    RequestContext ctx;
    ctx.cancellation = session;
    return ctx;
  }

  // A message before the handshake is answered here, on the reading thread, in order. False
  // when the session cannot start; `started` is set once initialize has been answered.
  bool before_handshake(const std::string& line, bool& started) {
    std::string method;
    switch (classify(line, method)) {
      case Kind::kNotification: server->handle_blocking(line, context()); return true;
      case Kind::kPing:
        if (auto answer = server->handle_blocking(line, context())) write_line(std::move(*answer));
        return true;
      case Kind::kInitialize: {
        auto answer = server->handle_blocking(line, context());
        if (answer) write_line(std::move(*answer));
        finish_handshake({});
        started = true;
        return true;
      }
      case Kind::kOther: break;
    }
    finish_handshake(std::unexpected(method.empty() ? std::string("expected initialize request")
                                                    : "expected initialize request, got " + method));
    return false;
  }

  bool dispatch(const std::shared_ptr<State>& self, std::string line) {
    std::string method;
    if (classify(line, method) == Kind::kNotification) {
      // A notice (a cancellation above all) is taken in order: only once every request before
      // it has reached its handler, so that it finds the request it names.
      {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return dispatching == 0; });
      }
      server->handle_blocking(line, context());
      return true;
    }
    const std::size_t bytes = line.size();
    {
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return pending_bytes == 0 || pending_bytes + bytes <= kMaxPendingBytes; });
      ++pending_count;
      ++dispatching;
      pending_bytes += bytes;
    }
    spawn([self, line = std::move(line)]() mutable {
      const std::size_t bytes = line.size();
      self->server->handle(line, self->context(), [self, bytes](std::optional<std::string> answer) {
        if (answer) self->write_line(std::move(*answer));
        {
          std::lock_guard lock(self->mutex);
          --self->pending_count;
          self->pending_bytes -= bytes;
        }
        self->cv.notify_all();
      });
      {
        std::lock_guard lock(self->mutex);
        --self->dispatching;
      }
      self->cv.notify_all();
    });
    return true;
  }

  void read(const std::shared_ptr<State>& self) {
    pthread_setname_np(pthread_self(), "mcp-stdin");
    bool started = false;
    const LineReadResult r = read_lines(
        options.input_fd, options.max_line,
        [&](std::string line) {
          if (blank(line)) return true;
          if (!started) return before_handshake(line, started);
          return dispatch(self, std::move(line));
        },
        {},
        [&](std::string) {
          // Text that is not UTF-8 is no JSON: once the session runs it gets the parse error
          // any other such line gets, and the session goes on; before it there is none to keep.
          if (!started) {
            finish_handshake(std::unexpected(std::string("stream did not contain valid UTF-8")));
            return false;
          }
          write_line(error_response(jsonrpc::kNullId, {code::kParseError, "Parse error", {}}));
          return true;
        });
    finish_handshake(std::unexpected(end_text(r, options.max_line)));
    // The client's end is closed (or unusable): whatever still runs is for no one.
    session.cancel();
  }
};

StdioServer::StdioServer(std::shared_ptr<const Server> server, Spawn spawn, CancellationToken session, Options options)
    : state_(std::make_shared<State>()) {
  state_->server = std::move(server);
  state_->spawn = std::move(spawn);
  state_->session = std::move(session);
  state_->options = options;
}

StdioServer::StdioServer(std::shared_ptr<const Server> server, Spawn spawn, CancellationToken session)
    : StdioServer(std::move(server), std::move(spawn), std::move(session), Options{}) {}

StdioServer::~StdioServer() { wait(); }

std::expected<void, std::string> StdioServer::start() {
  State& s = *state_;
  if (!s.reader.joinable()) s.reader = std::thread([self = state_] { self->read(self); });
  std::unique_lock lock(s.mutex);
  s.cv.wait(lock, [&] { return s.handshake.has_value(); });
  return *s.handshake;
}

void StdioServer::wait() {
  State& s = *state_;
  if (s.reader.joinable()) s.reader.join();
  std::unique_lock lock(s.mutex);
  s.cv.wait(lock, [&] { return s.pending_count == 0; });
}

}  // namespace mcp
