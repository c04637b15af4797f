/*
 * Cuts the bytes of a file descriptor into bounded lines and hands them to coroutines one request
 * at a time. LineSource does the blocking reads and keeps what follows a newline for the next
 * call. SharedLineReader runs it on one detached thread, started by the first read_line: each call
 * takes the lock channel, raises the request count, wakes the thread and awaits the line on a
 * second channel. The thread shares ownership of the state, so a read still blocked when the
 * reader is destroyed touches nothing freed.
 */
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <zorvik/stdin_lines.hpp>

namespace zorvik {
namespace asio = boost::asio;

InputLine LineSource::next() {
  // The rest of an over-long line handed out before is dropped as it comes.
  while (skipping_) {
    if (const auto nl = buf_.find('\n'); nl != std::string::npos) {
      buf_.erase(0, nl + 1);
      skipping_ = false;
      break;
    }
    // Emptied before each read, so a skipped line of any length never piles up in memory.
    buf_.clear();
    if (ended_) {
      skipping_ = false;
      break;
    }
    if (!fill()) return {InputLine::Kind::ReadError, {}, error_};
  }
  std::size_t scanned = 0;
  for (;;) {
    const auto nl = buf_.find('\n', scanned);
    const std::size_t line_end = nl == std::string::npos ? buf_.size() : nl;
    // The newline is not counted, so a line of exactly max_ bytes passes. Unfinished lines are
    // checked too, which keeps the buffer within max_ plus one 8192-byte chunk.
    if (line_end > max_) {
      // Too long: its beginning is handed out and the rest skipped by the next call.
      InputLine out{InputLine::Kind::TooLong, buf_.substr(0, kTooLongPrefixBytes), 0};
      if (nl != std::string::npos) {
        buf_.erase(0, nl + 1);
      } else {
        buf_.clear();
        skipping_ = !ended_;
      }
      return out;
    }
    if (nl != std::string::npos) {
      InputLine out{InputLine::Kind::Line, buf_.substr(0, nl), 0};
      buf_.erase(0, nl + 1);
      return out;
    }
    // These bytes hold no newline, so the next search starts behind them.
    scanned = buf_.size();
    // A last line without a newline still comes out as a Line; the call after it gives End.
    if (ended_) {
      if (buf_.empty()) return {InputLine::Kind::End, {}, 0};
      InputLine out{InputLine::Kind::Line, std::move(buf_), 0};
      buf_.clear();
      return out;
    }
    if (!fill()) return {InputLine::Kind::ReadError, {}, error_};
  }
}

bool LineSource::fill() {
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    // End of input counts as success, so that next() can first hand out what is still buffered.
    if (n == 0)
      ended_ = true;
    else
      buf_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

void name_input_thread() { pthread_setname_np(pthread_self(), "zorvik-stdin"); }

namespace {
using LineChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, InputLine)>;
using LockChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
}  // namespace

struct SharedLineReader::State {
  explicit State(int fd) : source(fd), lines(asio::system_executor(), 1), lock(asio::system_executor(), 1) {}
  LineSource source;
  LineChannel lines;
  LockChannel lock;  // holds one token while a reader has the lock
  std::mutex m;
  std::condition_variable cv;
  unsigned requests = 0;
  bool stop = false;
  bool thread_started = false;
};

SharedLineReader::SharedLineReader(int fd) : s_(std::make_shared<State>(fd)) {}

SharedLineReader::~SharedLineReader() {
  {
    std::lock_guard lk(s_->m);
    s_->stop = true;
  }
  s_->cv.notify_all();
}

asio::awaitable<InputLine> SharedLineReader::read_line() {
  auto s = s_;
  const boost::system::error_code no_error;
  auto take_lock = s->lock.async_send(no_error, asio::use_awaitable);
  co_await std::move(take_lock);
  // Gives the lock token back on every way out, including an exception from the awaited receive.
  struct Release {
    LockChannel& lock;
    ~Release() {
      lock.try_receive([](boost::system::error_code) {});
    }
  } release{s->lock};
  {
    std::lock_guard lk(s->m);
    ++s->requests;
    if (!s->thread_started) {
      s->thread_started = true;
      // The thread keeps the state alive; it ends once the reader is gone and it is idle.
      std::thread([s] {
        name_input_thread();
        for (;;) {
          {
            std::unique_lock lk(s->m);
            s->cv.wait(lk, [&] { return s->stop || s->requests > 0; });
            // Requests made before the stop are still served; the thread leaves only when none is
            // left.
            if (s->requests == 0) return;
            --s->requests;
          }
          InputLine line = s->source.next();
          try {
            s->lines.async_send(boost::system::error_code{}, std::move(line), asio::use_future).get();
          } catch (...) {
            return;
          }
        }
      }).detach();
    }
  }
  s->cv.notify_all();
  InputLine line = co_await s->lines.async_receive(asio::use_awaitable);
  co_return line;
}

}  // namespace zorvik
