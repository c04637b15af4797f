/*
 * Keeps one agent child running per AgentHost, using detached threads that share a HostShared
 * through shared_ptr. The supervisor resolves the program, builds its environment, starts it,
 * turns its output lines into TurnEvents for the channel, and starts it again with growing pauses
 * when it ends. Commands go the other way: the handle queues a line, and the writer thread takes
 * it off and writes it to the pipe of the current child. The stop flag must be set before the
 * child is emptied, because the supervisor looks at the flag just after storing a new child.
 * child_m guards the child, and out_m guards the queue, its byte count and the pipe.
 */
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include <fmt/format.h>

#include <agent_rpc/command.hpp>
#include <json_io/write.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/ai_credentials.hpp>
#include <quillmarch/ai_host.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::ai_host {

namespace ac = ai_credentials;
namespace ev = ai_data::event;

namespace {

constexpr std::string_view kLogTarget = "quillmarch::ai_host";

// A variable that is set but empty counts as present, so it still keeps the host from supplying
// its own value.
bool env_has(const char* name) { return std::getenv(name) != nullptr; }

// Splits at Unicode white space without any quoting or escaping, so a quoted path holding a space
// comes apart. Runs of white space yield no empty words, and blank input yields an empty vector.
std::vector<std::string> split_white(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp = 0;
    std::size_t n = unicode_text::decode_utf8(s, i, cp);
    // A byte that does not decode is taken as one non-space character, which keeps it in its word
    // and guarantees that the loop advances.
    if (n == 0) n = 1, cp = 0;
    if (unicode_text::is_white_space(cp)) {
      i += n;
      continue;
    }
    std::size_t j = i;
    while (j < s.size()) {
      char32_t c2 = 0;
      std::size_t m = unicode_text::decode_utf8(s, j, c2);
      if (m == 0) m = 1, c2 = 0;
      if (unicode_text::is_white_space(c2)) break;
      j += m;
    }
    out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Any kind of entry, a link counting by what it points to.
bool has_metadata(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::status(p, ec));
}

std::string path_text(const std::filesystem::path& p) { return unicode_text::to_valid_utf8(p.native()); }

}  // namespace

std::optional<std::filesystem::path> current_exe_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

// Tries the override variable, then the executable's directory, then PATH, and the first hit wins.
// An override that holds only white space falls through to the search. The override is not checked
// for existence, so a wrong one shows up only when the start fails.
std::expected<AgentResolution, std::string> resolve_agent(const std::optional<std::filesystem::path>& exe_dir) {
  if (auto cmd = unicode_text::env_text("QUILLMARCH_ZORVIK_CMD")) {
    auto words = split_white(*cmd);
    if (!words.empty()) {
      // For example, "python3 agent.py rpc" gives the program "python3" and the arguments
      // "agent.py" and "rpc".
      Override o;
      o.program = std::move(words.front());
      o.args.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
      return o;
    }
  }
  if (exe_dir) {
    const auto p = *exe_dir / kProgramName;
    if (has_metadata(p)) return Found{path_text(p)};
  }
  if (auto path = unicode_text::env_text("PATH")) {
    std::string_view rest = *path;
    for (;;) {
      const auto colon = rest.find(':');
      const std::string_view piece = rest.substr(0, colon);
      // Blank PATH entries are passed over, so "/usr/bin::/opt" looks in two directories and never
      // in the current one.
      if (!unicode_text::trim(piece).empty()) {
        const auto p = std::filesystem::path(std::string(piece)) / kProgramName;
        if (has_metadata(p)) return Found{path_text(p)};
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return std::unexpected(
      std::string("找不到 ") +
      "Agent zorvik（应随 Quillmarch 放在可执行文件同目录；开发时也可加入 PATH 或设置 QUILLMARCH_ZORVIK_CMD）");
}

// An override runs exactly as written, so it must carry the mode argument itself; only a found
// program gets it added.
AgentLaunch launch_of(const AgentResolution& r) {
  if (const auto* o = std::get_if<Override>(&r)) return {o->program, o->args};
  return {std::get<Found>(r).path, {std::string(kModeArgument)}};
}

std::vector<EnvVar> agent_environment(const AgentLaunchConfig& config) {
  std::vector<EnvVar> env;
  const auto auth = ac::zorvik_auth_json_path();
  env.push_back({"ZORVIK_AUTH_JSON", auth.native()});
  // A backend already chosen in the inherited environment switches off this whole selection: no
  // model, base URL or key is added, and the child works from what it inherits.
  if (!env_has("ZORVIK_BACKEND")) {
    const auto def = ac::current_default();
    // With no default channel the subscription is assumed. If its login is not ready, no backend
    // variable is set at all, and the same holds for an API provider without a key.
    if (!def || def->provider == ac::kSubscriptionProvider) {
      if (ac::zorvik_oauth_is_ready(auth)) {
        env.push_back({"ZORVIK_BACKEND", "chatgpt"});
        if (def && def->model && !env_has("ZORVIK_CHATGPT_MODEL")) env.push_back({"ZORVIK_CHATGPT_MODEL", *def->model});
      }
    } else if (auto p = ac::api_provider(def->provider)) {
      if (auto key = ac::resolve_api_key(*p)) {
        env.push_back({"ZORVIK_BACKEND", "openai"});
        if (!env_has("ZORVIK_OPENAI_BASE_URL")) env.push_back({"ZORVIK_OPENAI_BASE_URL", p->base_url});
        if (def->model && !def->model->empty() && !env_has("ZORVIK_OPENAI_MODEL"))
          env.push_back({"ZORVIK_OPENAI_MODEL", *def->model});
        if (!env_has("ZORVIK_OPENAI_API_KEY")) env.push_back({"ZORVIK_OPENAI_API_KEY", std::string(key->view())});
      }
    }
  }
  if (auto proxy = ac::http_proxy()) {
    // Loopback hosts are merged into the existing exclusion list, and the result is set under both
    // spellings because programs differ in which one they read.
    const std::string no_proxy = loopback_no_proxy(unicode_text::env_text("NO_PROXY"));
    env.push_back({"HTTP_PROXY", *proxy});
    env.push_back({"HTTPS_PROXY", *proxy});
    env.push_back({"NO_PROXY", no_proxy});
    env.push_back({"no_proxy", no_proxy});
  }
  if (config.system_prompt) env.push_back({"ZORVIK_SYSTEM_PROMPT", *config.system_prompt});
  env.push_back({"ZORVIK_MCP_CONFIG", config.mcp_config});
  return env;
}

// ---- command lines --------------------------------------------------------------------------

namespace {
// Serialises one command; the result is a single line only as long as the writer emits no line
// feed, since queue() refuses a line that holds one.
std::string command_line(const agent_rpc::Command& c) {
  std::string out;
  json_io::Writer w(out);
  write_json(w, c);
  return out;
}
}  // namespace

std::string prompt_line(std::string_view message, const std::vector<json_io::JsonValue>& images,
                        const std::optional<std::string>& effort, bool fast) {
  agent_rpc::Command c;
  c.type = "prompt";
  c.message = std::string(message);
  c.images = images;
  c.reasoning_effort = effort;
  c.fast = fast;
  c.web_search = "auto";
  return command_line(c);
}

std::string get_available_models_line() { return command_line({.type = "get_available_models"}); }
std::string abort_line() { return command_line({.type = "abort"}); }
std::string set_model_line(std::string_view provider, std::string_view model_id) {
  return command_line({.type = "set_model", .provider = std::string(provider), .model_id = std::string(model_id)});
}

// ---- clock ----------------------------------------------------------------------------------

namespace {
class RealClock final : public HostClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};
}  // namespace

std::shared_ptr<HostClock> real_host_clock() { return std::make_shared<RealClock>(); }

// ---- host -----------------------------------------------------------------------------------

// What the handle, the supervisor and the writer share.
struct HostShared {
  std::atomic<bool> stop{false};
  std::shared_ptr<HostClock> clock;

  std::mutex child_m;
  std::optional<ChildProcess> child;

  // The outbox: whole lines for the writer thread, and the pipe they go to.
  std::mutex out_m;
  std::condition_variable out_cv;
  std::deque<std::string> lines;
  std::size_t bytes = 0;
  std::shared_ptr<fs_private::File> pipe;
  bool closed = false;  // the host is gone: the writer ends

  // True means queued, not delivered: the line is dropped if the child goes away before the writer
  // reaches it. A line feed inside would reach the child as two commands, so such a line is
  // refused.
  bool queue(std::string_view line) {
    if (line.find('\n') != std::string_view::npos) return false;
    std::lock_guard lk(out_m);
    if (closed || !pipe) return false;
    // The added line feed counts too. With an empty queue a line of 4194303 bytes just fits the
    // limit of 4194304, and one byte more is refused. The line being written stays in the count
    // until its write returns.
    const std::size_t size = line.size() + 1;
    if (bytes + size > kOutboxLimit) return false;
    std::string item;
    item.reserve(size);
    item.append(line);
    item.push_back('\n');
    lines.push_back(std::move(item));
    bytes += size;
    out_cv.notify_one();
    return true;
  }

  // A new child's input (or none): lines meant for an earlier child are dropped.
  void set_pipe(std::shared_ptr<fs_private::File> p) {
    std::lock_guard lk(out_m);
    pipe = std::move(p);
    lines.clear();
    bytes = 0;
  }

  void close_outbox() {
    {
      std::lock_guard lk(out_m);
      closed = true;
      pipe.reset();
      lines.clear();
      bytes = 0;
    }
    out_cv.notify_all();
  }

  // The child is moved out under the lock and stopped outside it, so killing and waiting never
  // hold child_m. The handle and the supervisor may both call this; only one of them gets the
  // child, and the other does nothing.
  void empty_child() {
    std::optional<ChildProcess> c;
    {
      std::lock_guard lk(child_m);
      c = std::move(child);
      child.reset();
    }
    if (c) c->stop();
  }
};

namespace {

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// Writes queued lines to the current child's input, one whole line at a time. A child that
// stops reading holds up only this thread.
void writer_loop(std::shared_ptr<HostShared> s) {
  name_thread("zorvik-writer");
  for (;;) {
    std::string line;
    std::shared_ptr<fs_private::File> pipe;
    {
      std::unique_lock lk(s->out_m);
      s->out_cv.wait(lk, [&] { return s->closed || !s->lines.empty(); });
      // The queue can be empty here only after close_outbox(), so lines are never left behind by
      // this return.
      if (s->lines.empty()) return;  // closed
      line = std::move(s->lines.front());
      s->lines.pop_front();
      // This copy keeps the descriptor open during the unlocked write, even if set_pipe() replaces
      // the pipe meanwhile. Without it the number could be closed and reused under the write.
      pipe = s->pipe;
    }
    bool ok = pipe && pipe->write_all(line).has_value();
    {
      std::lock_guard lk(s->out_m);
      // set_pipe() or close_outbox() may have zeroed the count during the write, so the
      // subtraction is clamped to keep the unsigned value from wrapping.
      s->bytes -= std::min(s->bytes, line.size());
      // A broken pipe: what is still queued for this child cannot reach it.
      if (!ok && s->pipe == pipe) {
        // The pipe comparison above protects commands already queued for a newer child from the
        // failure of an old one.
        s->lines.clear();
        s->bytes = 0;
      }
    }
  }
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Runs on a thread of its own for each child and ends with that child's standard error. User
// information in URLs is redacted before a line reaches the log.
void stderr_loop(fs_private::File err) {
  LineReader reader(err.fd(), kMaxStderrLine, true);
  std::string line;
  while (reader.next(line) == LineReader::Got::Line) {
    if (unicode_text::trim(line).empty()) continue;
    const std::string shown = redact_userinfo(unicode_text::to_valid_utf8(line));
    const bool loud = contains(line, " WARN ") || contains(line, " ERROR ");
    log_sink::write(loud ? log_sink::Level::Warn : log_sink::Level::Debug, kLogTarget,
                    fmt::format("zorvik stderr: {}", shown));
  }
}

// Doubles from the base: counts 1 to 4 wait 500, 1000, 2000 and 4000 ms, and count 5 would give
// 8000 but is capped at 5000. Limiting the shift to 20 keeps the product far from overflow.
std::chrono::milliseconds backoff(int count) {
  auto d = kRestartBase * (std::int64_t{1} << std::min(count, 20));
  return std::min(std::chrono::duration_cast<std::chrono::milliseconds>(d), kRestartCap);
}

// False when stopped while waiting.
bool sleep_backoff(HostShared& s, int count) {
  auto left = backoff(count);
  while (left.count() > 0) {
    if (s.stop.load()) return false;
    const auto slice = std::min(left, kSleepSlice);
    s.clock->sleep_for(slice);
    left -= slice;
  }
  return !s.stop.load();
}

// Each round is one child's life. The loop ends on a stop, when no program is found, or when too
// many failures come in a row; a failed start and a short run add to the same count.
void supervisor(std::shared_ptr<HostShared> s, channel::Sender<TurnEvent> tx, AgentLaunchConfig config) {
  name_thread("zorvik-host");
  int count = 0;
  bool first_start = true;
  while (!s->stop.load()) {
    // Looked up again in each round, so a program that has moved is picked up. Finding none is
    // final and is not retried.
    auto resolved = resolve_agent(current_exe_dir());
    if (!resolved) {
      tx.send(ev::Error{resolved.error()});
      break;
    }
    const AgentLaunch launch = launch_of(*resolved);
    ChildCommand command{launch.program, launch.args, agent_environment(config), true};
    auto started = ChildProcess::start(command);
    // The values can include an API key and proxy credentials, so this copy is wiped once the
    // start attempt is over, whether or not it succeeded.
    for (auto& v : command.env) keychain::secure_zero(v.value);
    if (!started) {
      tx.send(ev::Error{fmt::format("zorvik 启动失败：{}（program={}）", started.error(), launch.program)});
      // The sixth failure in a row is the one that gives up, after five pauses.
      if (++count > kMaxFailures) break;
      if (!sleep_backoff(*s, count)) break;
      continue;
    }
    // The pipes are taken out of the child object first, because another thread may stop that
    // object, which closes the pipes it still holds, while this one is reading.
    fs_private::File out = std::move(started->stdout_pipe());
    fs_private::File err = std::move(started->stderr_pipe());
    s->set_pipe(std::make_shared<fs_private::File>(std::move(started->stdin_pipe())));
    {
      std::lock_guard lk(s->child_m);
      s->child = std::move(*started);
    }
    // A stop that came while the child was being started ends it at once.
    if (s->stop.load()) s->empty_child();
    if (!first_start) tx.send(ev::AgentRestarted{});
    if (err.is_open()) {
      try {
        std::thread(stderr_loop, std::move(err)).detach();
      } catch (const std::system_error&) {
        // Without its reader the child's standard error is simply not logged.
      }
    }

    const auto started_at = s->clock->now();
    LineReader reader(out.fd(), kMaxAgentLine, false);
    std::string line;
    for (;;) {
      const auto got = reader.next(line);
      if (got == LineReader::Got::End) break;
      // An overlong line is reported and reading goes on. Invalid UTF-8 instead abandons this
      // child: the event is not forwarded, and the child is killed below and counted as a failure.
      TurnEvent e = got == LineReader::Got::Skipped      ? TurnEvent(ev::Ignored{"line-too-long"})
                    : !unicode_text::is_valid_utf8(line) ? TurnEvent(ev::Ignored{"invalid-utf8"})
                                                         : ai_data::parse_line(line);
      if (std::holds_alternative<ev::Ignored>(e) && std::get<ev::Ignored>(e).label == "invalid-utf8") break;
      // An event that cannot be delivered means nobody is listening any more, so the host stops
      // itself instead of restarting the agent.
      if (tx.try_send(std::move(e)) != channel::TrySend::Sent) {
        s->stop.store(true);
        break;
      }
    }
    out = fs_private::File();
    s->set_pipe(nullptr);
    // The end of the output does not prove that the process has ended, so it is killed and reaped
    // before another one may start.
    s->empty_child();
    if (s->stop.load()) break;
    tx.send(ev::AgentExited{});
    // A run of 20 seconds or more clears earlier failures, but its own end still counts as one.
    // After four quick failures, a 25-second run sets the count to 1 and the next pause to 500 ms.
    if (s->clock->now() - started_at >= kResetThreshold)
      count = 1;
    else
      ++count;
    if (count > kMaxFailures) {
      tx.send(ev::Error{fmt::format("zorvik 子进程连续重启 {} 次仍失败，已停止", kMaxFailures)});
      break;
    }
    if (!sleep_backoff(*s, count)) break;
    // Reached only after a child has really run, so failed starts before the first child do not
    // lead to an AgentRestarted event.
    first_start = false;
  }
  s->empty_child();
  s->set_pipe(nullptr);
}

}  // namespace

AgentHost AgentHost::spawn(AgentLaunchConfig config, std::shared_ptr<HostClock> clock) {
  ignore_sigpipe();
  AgentHost h;
  h.shared_ = std::make_shared<HostShared>();
  h.shared_->clock = clock ? std::move(clock) : real_host_clock();
  auto [tx, rx] = channel::unbounded<TurnEvent>();
  h.events_.emplace(std::move(rx));
  try {
    std::thread(writer_loop, h.shared_).detach();
    std::thread(supervisor, h.shared_, std::move(tx), std::move(config)).detach();
  } catch (const std::system_error& e) {
    log_sink::error("ai_host", "zorvik-host 线程启动失败", {{"error", e.what()}});
    // The writer may already be running when the second thread fails to start; closing the outbox
    // lets it end. The caller still gets a host, but its sends return false.
    h.shared_->stop.store(true);
    h.shared_->close_outbox();
  }
  return h;
}

AgentHost::AgentHost(AgentHost&& o) noexcept : shared_(std::move(o.shared_)), events_(std::move(o.events_)) {}
AgentHost& AgentHost::operator=(AgentHost&& o) noexcept {
  if (this != &o) {
    // The host held so far is shut down before the new one is taken over, and the self-move check
    // keeps a host from ending itself.
    release();
    shared_ = std::move(o.shared_);
    events_ = std::move(o.events_);
  }
  return *this;
}
AgentHost::~AgentHost() { release(); }

// Does nothing on a moved-from handle. The detached threads hold their own references to the
// shared state, so it outlives this handle until they finish.
void AgentHost::release() noexcept {
  if (!shared_) return;
  // Set first: a child stored after empty_child() has run is then caught by the supervisor's own
  // look at the flag.
  shared_->stop.store(true);
  shared_->close_outbox();
  shared_->empty_child();
  shared_.reset();
}

bool AgentHost::send_line(std::string_view line) { return shared_ && shared_->queue(line); }
bool AgentHost::send_prompt(std::string_view message, const std::vector<json_io::JsonValue>& images,
                            const std::optional<std::string>& effort, bool fast) {
  return send_line(prompt_line(message, images, effort, fast));
}
bool AgentHost::request_available_models() { return send_line(get_available_models_line()); }
bool AgentHost::set_model(std::string_view provider, std::string_view model_id) {
  return send_line(set_model_line(provider, model_id));
}
// Takes its place in the same queue, so it is written after the commands already waiting; a
// refusal is ignored.
void AgentHost::abort() { (void)send_line(abort_line()); }

// The exchange leaves the member empty, so a second call returns none; a plain move would leave it
// holding a moved-from receiver.
std::optional<channel::Receiver<TurnEvent>> AgentHost::take_events() { return std::exchange(events_, std::nullopt); }

}  // namespace quillmarch::ai_host
