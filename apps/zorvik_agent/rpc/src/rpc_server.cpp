// The RPC server loop: standard input is read on a thread of its own (a regular file cannot
// be waited on asynchronously), and its lines and the end of each turn task arrive as
// events on one channel, so the loop waits on a single source. The loop and its turn tasks
// share one strand: a turn is cancelled from the loop without racing it.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <mcp/stdio_client.hpp>
#include <unicode_text/unicode_text.hpp>
#include <zorvik/log.hpp>
#include <zorvik/mcp.hpp>
#include <zorvik/rpc.hpp>
#include <zorvik/stdin_lines.hpp>

namespace zorvik::rpc {
namespace asio = boost::asio;

namespace {

constexpr std::string_view kServerTarget = "zorvik::rpc";

struct InputLine {
  std::string text;
};
struct InputEnd {};
struct InputError {
  std::string message;
};
struct TurnDone {
  std::optional<provider::Backend> backend;  // none when the task crashed
  std::string error;
};
using Event = std::variant<InputLine, InputEnd, InputError, TurnDone>;
using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, Event)>;

// The bytes of input lines handed to the loop and not yet taken up by it. The reader takes
// a line's bytes before sending it and waits while the budget is spent; the loop gives them
// back when it takes the line. Lines the loop sets aside while a cancelled turn stops still
// count, so neither the channel nor what the loop holds back grows beyond the budget.
class InputBudget {
 public:
  void take(std::size_t n) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return closed_ || used_ == 0 || used_ + n <= kMaxPendingInputBytes; });
    used_ += n;
  }
  void give_back(std::size_t n) {
    {
      std::lock_guard lk(mu_);
      used_ -= n;
    }
    cv_.notify_all();
  }
  // The loop has ended: the reader no longer waits.
  void close() {
    {
      std::lock_guard lk(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t used_ = 0;
  bool closed_ = false;
};

// Reads standard input through the agent's shared line source and sends each line to the
// channel; a line longer than kMaxLineBytes ends the reading with an error.
void read_input(int fd, std::shared_ptr<Channel> chan, std::shared_ptr<InputBudget> budget) {
  name_input_thread();
  auto send = [&](Event ev) {
    try {
      chan->async_send(boost::system::error_code{}, std::move(ev), asio::use_future).get();
      return true;
    } catch (...) {
      return false;
    }
  };
  // A line that is not UTF-8 goes to the parser like any other, which drops it as a line
  // that is not JSON: one bad line does not end the mode and lose the conversation.
  LineSource source(fd, kMaxLineBytes);
  for (;;) {
    zorvik::InputLine in = source.next();
    switch (in.kind) {
      case zorvik::InputLine::Kind::Line:
        if (!in.text.empty() && in.text.back() == '\r') in.text.pop_back();
        budget->take(in.text.size());
        if (!send(InputLine{std::move(in.text)})) return;
        continue;
      case zorvik::InputLine::Kind::End: send(InputEnd{}); return;
      case zorvik::InputLine::Kind::TooLong:
        send(InputError{"输入行超过 " + std::to_string(kMaxLineBytes >> 20) + " MiB 上限"});
        return;
      case zorvik::InputLine::Kind::ReadError: send(InputError{std::strerror(in.error)}); return;
    }
  }
}

bool prompt_waits(const CommandQueue& q) {
  for (const auto& c : q)
    if (std::holds_alternative<Prompt>(c)) return true;
  return false;
}

}  // namespace

asio::awaitable<std::expected<void, Error>> serve(int input_fd) {
  auto backend_r = provider::select_backend();
  if (!backend_r) co_return std::unexpected(backend_r.error());
  provider::Backend backend = std::move(*backend_r);

  if (const char* sp = std::getenv("ZORVIK_SYSTEM_PROMPT"); sp && unicode_text::is_valid_utf8(sp)) {
    std::string_view t = unicode_text::trim(sp);
    if (!t.empty()) {
      provider::set_system_prompt(backend, std::string(t));
      log::info(kServerTarget, "已注入宿主 system prompt（ZORVIK_SYSTEM_PROMPT）",
                {{"chars", std::to_string(unicode_text::char_count(t))}});
    }
  }

  auto tools_r = co_await mcp::connect_configured_servers();
  if (!tools_r) co_return std::unexpected(tools_r.error());
  std::shared_ptr<const tools::ToolRegistry> tools = *tools_r;
  // However the mode ends, the MCP servers' process groups end with it, before the process does.
  struct EndServers {
    std::shared_ptr<const tools::ToolRegistry> tools;
    ~EndServers() {
      mcp::close_servers(*tools);
      ::mcp::StdioClient::wait_children_ended(std::chrono::milliseconds(800));
    }
  } end_servers{tools};

  log::info(kServerTarget, "Quillmarch JSONL RPC 模式已就绪",
            {{"backend", std::string(provider::backend_label(backend))}});

  auto ex = co_await asio::this_coro::executor;
  // The channel's own executor is the process-wide system executor, not the loop's: the input
  // thread finishes its last send just after the loop has taken it, possibly after `serve` has
  // returned and the caller has destroyed the loop's thread pool. The loop's receives still
  // complete on the loop's strand.
  auto chan = std::make_shared<Channel>(asio::system_executor(), 64);
  auto budget = std::make_shared<InputBudget>();
  std::thread(read_input, input_fd, chan, budget).detach();
  struct CloseBudget {
    InputBudget& b;
    ~CloseBudget() { b.close(); }
  } close_budget{*budget};

  CommandQueue queue;
  std::optional<std::vector<std::string>> catalogue;
  std::deque<Event> pending;  // input read while an aborted turn was being awaited, in order
  bool running = false;
  std::shared_ptr<asio::cancellation_signal> cancel;

  auto next_event = [&]() -> asio::awaitable<Event> {
    Event e;
    if (!pending.empty()) {
      e = std::move(pending.front());
      pending.pop_front();
    } else {
      e = co_await chan->async_receive(asio::use_awaitable);
    }
    if (const auto* line = std::get_if<InputLine>(&e)) budget->give_back(line->text.size());
    co_return e;
  };

  auto after_turn = [&] {
    running = false;
    cancel.reset();
    if (!prompt_waits(queue)) write_line(simple_line("agent_settled"));
  };

  auto start_turn = [&](Prompt p) {
    cancel = std::make_shared<asio::cancellation_signal>();
    running = true;
    asio::co_spawn(
        ex, handle_prompt(std::move(p), backend, tools),
        asio::bind_cancellation_slot(cancel->slot(), [chan, keep = cancel](std::exception_ptr e, provider::Backend b) {
          TurnDone done;
          if (e) {
            try {
              std::rethrow_exception(e);
            } catch (const std::exception& x) {
              done.error = x.what();
            } catch (...) {
              done.error = "unknown";
            }
          } else {
            done.backend = std::move(b);
          }
          chan->async_send(boost::system::error_code{}, Event{std::move(done)}, asio::detached);
        }));
  };

  // Cancels the running turn and waits for its task. Input that arrives meanwhile, the end
  // of input included, is kept in order for later, so every command the host sent before
  // leaving is still answered. Gives what the task ended with: a turn that had already
  // finished on its own comes back with its backend.
  auto cancel_and_wait = [&]() -> asio::awaitable<TurnDone> {
    cancel->emit(asio::cancellation_type::terminal);
    for (;;) {
      Event e = co_await chan->async_receive(asio::use_awaitable);
      if (auto* done = std::get_if<TurnDone>(&e)) co_return std::move(*done);
      pending.push_back(std::move(e));
    }
  };

  auto exit_on_input_end = [&] { log::info(kServerTarget, "stdin EOF，RPC 收场退出"); };

  for (;;) {
    if (running) {
      Event ev = co_await next_event();
      if (auto* done = std::get_if<TurnDone>(&ev)) {
        if (done->backend) {
          backend = std::move(*done->backend);
        } else {
          log::error(kServerTarget, "turn task 异常结束", {{"error", done->error}});
          finish_failed_turn();
        }
        after_turn();
      } else if (std::holds_alternative<InputEnd>(ev)) {
        // The host has gone: the turn is cancelled and nothing more is written, neither of
        // the turn nor of the commands queued behind it.
        (void)co_await cancel_and_wait();
        log::info(kServerTarget, "stdin EOF，已取消在途 turn");
        exit_on_input_end();
        co_return std::expected<void, Error>{};
      } else if (auto* err = std::get_if<InputError>(&ev)) {
        co_return std::unexpected(Error(err->message));
      } else {
        auto cmd = parse_command(std::get<InputLine>(ev).text);
        if (!cmd) continue;
        if (std::holds_alternative<Abort>(*cmd)) {
          TurnDone done = co_await cancel_and_wait();
          if (done.backend) {
            // The turn had finished and written its own end before the abort reached it: it
            // stands as finished, history and all.
            backend = std::move(*done.backend);
            log::debug(kServerTarget, "abort 到达时 turn 已结束，无需处理");
          } else {
            log::debug(kServerTarget, "在途 turn 已取消");
            log::info(kServerTarget, "已取消当前 turn，并回滚未完成的后端历史");
            finish_aborted_turn();
          }
          after_turn();
        } else {
          enqueue_command(std::move(*cmd), queue, true);
        }
      }
      continue;
    }

    if (!queue.empty()) {
      RpcCommand cmd = std::move(queue.front());
      queue.pop_front();
      if (auto* p = std::get_if<Prompt>(&cmd)) {
        if (p->queued) write_queue_update(queue);
        start_turn(std::move(*p));
      } else if (std::holds_alternative<ImagePrompt>(cmd)) {
        reject_image_prompt();
      } else if (std::holds_alternative<Abort>(cmd)) {
        log::debug(kServerTarget, "空闲时收到 abort，无需处理");
      } else if (auto* sm = std::get_if<SetModel>(&cmd)) {
        co_await answer_set_model(backend, *sm, catalogue);
      } else {
        co_await answer_available_models(backend, catalogue);
      }
      continue;
    }

    Event ev = co_await next_event();
    if (std::holds_alternative<InputEnd>(ev)) {
      exit_on_input_end();
      co_return std::expected<void, Error>{};
    } else if (auto* err = std::get_if<InputError>(&ev)) {
      co_return std::unexpected(Error(err->message));
    } else if (auto* line = std::get_if<InputLine>(&ev)) {
      if (auto cmd = parse_command(line->text)) enqueue_command(std::move(*cmd), queue, false);
    }
  }
}

}  // namespace zorvik::rpc
