/*
 * Runs a gateway inside the test process and the relay as a separate program, so that a test plays
 * the agent between them. A test calls `start()` first, since that call fills `credential_file`,
 * and then passes that path and `runtime_file` to the child as arguments. A line given to `send()`
 * travels through the relay and over HTTP to `FakeTools::call` on a loop thread, and its answer
 * comes back through `read_line()`. The tools object, the credential and both paths outlive a
 * `stop()` and `start()`, so one child can be watched across several gateway runs.
 */
#pragma once
// A real gateway on port 0 in a temporary directory, with fake tools and a "local-stdio"
// credential for the relay, and the relay program run as a child on pipes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <json_io/parse.hpp>
#include <testkit/temp_dir.hpp>
#include <vorn_mcp/credentials.hpp>
#include <vorn_mcp/provider.hpp>
#include <vorn_mcp/server.hpp>
#include <vorn_mcp/streamable_http.hpp>

namespace relay_test {

using namespace std::chrono_literals;

// "quote" is read-only and idempotent, "order" read-only but not idempotent, "slow" answers when its call is
// cancelled, "echo" returns its arguments; "big" returns `big_bytes` of text.
class FakeTools : public vorn_mcp::provider::ToolProvider {
 public:
  // One `idempotent` argument feeds both the annotation and the policy, so the two can't drift
  // apart when a tool is added.
  FakeTools() {
    using vorn_mcp::provider::ToolAnnotations;
    // The gateway wants both hints stated, matching the tool's policy.
    auto add = [this](const char* name, bool idempotent) {
      vorn_mcp::provider::RegisteredTool t;
      t.tool.name = name;
      t.tool.input_schema =
          std::make_shared<const json_io::JsonValue>(json_io::parse_value(R"({"type":"object"})").value());
      t.tool.annotations = ToolAnnotations{std::nullopt, true, std::nullopt, idempotent, std::nullopt};
      t.policy = vorn_mcp::access::ToolPolicy{true, idempotent, vorn_mcp::access::ToolAccess::MarketRead};
      tools_.push_back(std::move(t));
    };
    add("quote", true);
    add("order", false);
    add("slow", true);
    add("echo", true);
    add("big", true);
  }
  std::span<const vorn_mcp::provider::RegisteredTool> tools() const override { return tools_; }
  // Runs on the gateway's loop threads and is const, hence the mutable counters, mutex and
  // registrations. Tools other than "slow" and "big" answer with their name, a colon and the
  // compact arguments: "echo" with {"x":1} gives `echo:{"x":1}`, and absent arguments are written
  // as {}.
  void call(std::string_view name, std::optional<json_io::JsonValue> args, vorn_mcp::provider::ToolCallContext ctx,
            vorn_mcp::provider::ToolDone done) const override {
    mcp::CallToolResult r;
    if (name == "slow") {
      // The callback has to outlive this call, because "slow" returns without answering and only
      // the cancellation completes it. The shared pointer keeps it alive inside the registered
      // lambda.
      auto shared = std::make_shared<vorn_mcp::provider::ToolDone>(std::move(done));
      std::lock_guard lock(mutex_);
      ++slow_started;
      // The registration is stored for as long as the tools object lives, and the mutex guards the
      // vector because two loop threads can enter here together. The lambda itself does not take
      // this mutex.
      registrations_.push_back(ctx.cancellation.on_cancel([this, shared] {
        ++slow_cancelled;
        mcp::CallToolResult c;
        c.text_content.push_back("cancelled");
        (*shared)(std::move(c));
      }));
      return;
    }
    if (name == "big")
      r.text_content.push_back(std::string(big_bytes.load(), 'x'));
    else
      r.text_content.push_back(std::string(name) + ":" + (args ? args->to_compact() : "{}"));
    done(std::move(r));
  }
  // Atomic because a test polls these from its own thread while the loop threads count. They are
  // totals over all gateway runs, since the tools object is reused after a restart.
  mutable std::atomic<int> slow_started{0};
  mutable std::atomic<int> slow_cancelled{0};
  // Read on each "big" call, so a test can change it between calls.
  std::atomic<std::size_t> big_bytes{1024};

 private:
  std::vector<vorn_mcp::provider::RegisteredTool> tools_;
  mutable std::mutex mutex_;
  mutable std::vector<mcp::CancellationToken::Registration> registrations_;
};

struct GatewayLoop {
  boost::asio::io_context io;
  // Without this guard `run()` would return as soon as no handler was pending, and both threads
  // would end before the gateway had started.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> threads;
  GatewayLoop() {
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }
  // `stop()` makes `run()` return even with work still queued. The joins must follow, as
  // destroying a joinable thread terminates the process.
  ~GatewayLoop() {
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }
};

// Members are destroyed in reverse order, so the loop, which the gateway runs on, and the
// directory, which holds its files, are declared before it.
struct RealGateway {
  testkit::TempDir dir{"qm-relay-gw"};
  GatewayLoop loop;
  std::shared_ptr<FakeTools> tools = std::make_shared<FakeTools>();
  std::optional<vorn_mcp::transport::HttpGateway> gateway;
  std::filesystem::path runtime_file = dir / "rt" / "runtime.json";
  std::filesystem::path credential_file;

  vorn_mcp::config::HttpServerConfig config() const {
    auto c = vorn_mcp::config::HttpServerConfig::default_value();
    c.runtime_file = runtime_file;
    c.legacy_token_file = dir / "rt" / "credential.token";
    // Port 0 lets the system pick a free port at each start, so the endpoint has to be read from
    // the running gateway or its runtime file.
    c.port = 0;
    c.shutdown_grace_timeout = 2s;
    return c;
  }
  // Builds a new registry, server and gateway at each call. After a restart the caller must call
  // `stop()` first. A false return after the gateway has been stored still leaves it to the
  // destructor to shut down.
  bool start() {
    auto registry = vorn_mcp::provider::ProviderRegistry::build({tools}).value();
    auto server = std::make_shared<const vorn_mcp::server::VornMcpServer>(
        registry, vorn_mcp::access::ClientPrincipal::local(vorn_mcp::access::Toolset::MarketRead));
    auto gw = vorn_mcp::transport::HttpGateway::start(loop.io, vorn_mcp::runtime::GatewayState(server), config());
    if (!gw) return false;
    gateway.emplace(std::move(*gw));
    // The credential is created on the first start only. A relay that was given the file then can
    // go on using it with later runs.
    if (credential_file.empty()) {
      auto store = vorn_mcp::credentials::CredentialStore::open_or_create_with_parent_policy(
          dir / "rt" / "credentials.json", false);
      auto issued = store->create({"local-stdio", vorn_mcp::access::Toolset::MarketRead, {}, std::nullopt});
      if (!issued) return false;
      credential_file = issued->summary.token_file;
    }
    return true;
  }
  // Harmless when nothing is running, so the destructor can call it again after a test has stopped
  // the gateway itself.
  void stop() {
    if (gateway) (void)std::move(*gateway).shutdown();
    gateway.reset();
  }
  ~RealGateway() { stop(); }
};

// The relay program as a child on three pipes.
class RelayChild {
 public:
  explicit RelayChild(std::vector<std::string> args) {
    // The close-on-exec flag keeps the child from inheriting the parent's ends. If it held the
    // write end of its own input, closing ours would never give it end of file. The copies made by
    // `dup2` on 0, 1 and 2 do not carry the flag and survive the exec.
    int in[2], out[2], err[2];
    ::pipe2(in, O_CLOEXEC);
    ::pipe2(out, O_CLOEXEC);
    ::pipe2(err, O_CLOEXEC);
    // Inserted before the pointers are taken, since the insertion may move the strings that `argv`
    // points into.
    args.insert(args.begin(), QM_RELAY_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // `argv` is complete before the fork because the gateway's threads may be running: after it
    // the child may only make async-signal-safe calls, so it must not allocate. The alarm survives
    // the exec and ends a stuck relay after 60 seconds. Status 127 means that the program could
    // not be executed.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::alarm(60);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~RelayChild() {
    close_input();
    // The check on `pid_` matters after a failed fork, when it is -1: `kill(-1, SIGKILL)` would
    // reach every process the user may signal. A child already reaped by `wait()` is skipped, as
    // its number may belong to another process by then.
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }
  void send(std::string line) {
    line += '\n';
    (void)::write(in_, line.data(), line.size());
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    // The -1 makes a second close a no-op; the destructor closes again after a test has done so.
    in_ = -1;
  }
  // The next line of standard output, or none within `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // One read may bring several lines. The surplus stays in `buffer_` and is looked at first by
      // the next call, before any polling.
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      // Recomputed in each round, so output that trickles in cannot stretch the limit.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buf[65536];
      ssize_t n = ::read(out_, buf, sizeof buf);
      // End of file and a read error also give no line; an unfinished last line then stays in
      // `buffer_` for `output_rest()`.
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Waits for the exit (status, or -1 past `limit`), then everything written to standard error.
  int wait(std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      // `exited_` stays false here, so the destructor still kills and reaps the child.
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(5ms);
    }
    exited_ = true;
    // A child ended by a signal is reported as the shell does it: the 60-second alarm (SIGALRM,
    // 14) gives 142.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Non-blocking, so it returns what is in the pipe now even while the relay runs. Call it after
  // `wait()` to get the whole text; what it returns is consumed.
  std::string error_text() {
    std::string out;
    char buf[4096];
    int flags = ::fcntl(err_, F_GETFL);
    ::fcntl(err_, F_SETFL, flags | O_NONBLOCK);
    for (ssize_t n; (n = ::read(err_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  std::string output_rest() {
    // Starts with what `read_line()` had already taken from the pipe but not handed out, so that
    // no output is missed.
    std::string out = buffer_;
    char buf[4096];
    int flags = ::fcntl(out_, F_GETFL);
    ::fcntl(out_, F_SETFL, flags | O_NONBLOCK);
    for (ssize_t n; (n = ::read(out_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool exited_ = false;
  std::string buffer_;
};

}  // namespace relay_test
