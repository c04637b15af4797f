#pragma once
// The agent's one reader of standard input lines, shared by the modes that read it line by
// line (the RPC server, the console and its approval prompt). It reads only when a line is
// asked for, through an 8192-byte buffer, so a terminal's keys are never taken ahead of the
// console (the model picker and the hidden key prompt read the terminal themselves between
// lines). Lines are bounded; reading blocks, so the readers run it on the "zorvik-stdin" thread.
#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace zorvik {

// Longest input line.
inline constexpr std::size_t kMaxInputLineBytes = std::size_t{16} << 20;
// How much of an over-long line is handed out.
inline constexpr std::size_t kTooLongPrefixBytes = 4096;

struct InputLine {
  enum class Kind { Line, End, TooLong, ReadError };
  Kind kind = Kind::End;
  // The line without its "\n" (the last line of the input may have none); for TooLong the
  // line's first kTooLongPrefixBytes bytes.
  std::string text;
  int error = 0;  // errno of a read error
};

// Pulls lines from a file descriptor; not thread-safe (one reading thread at a time).
class LineSource {
 public:
  explicit LineSource(int fd, std::size_t max_line = kMaxInputLineBytes) : fd_(fd), max_(max_line) {}
  // Blocks until a whole line, the end of the input, an over-long line or a read error. After
  // an over-long line the next call goes on after its end: a reader may answer it and read on.
  InputLine next();

 private:
  bool fill();  // one read; false on a read error
  int fd_;
  std::size_t max_;
  std::string buf_;  // bytes read past the last line handed out
  bool ended_ = false;
  bool skipping_ = false;
  int error_ = 0;
};

// Names the calling thread "zorvik-stdin".
void name_input_thread();

// The console's shared reader: one LineSource read on its own thread on demand, behind an
// asynchronous lock that each reader holds for one line, so a line typed while a tool call
// waits for approval goes to the approval prompt and never to the console.
class SharedLineReader {
 public:
  explicit SharedLineReader(int fd);
  ~SharedLineReader();
  SharedLineReader(const SharedLineReader&) = delete;
  SharedLineReader& operator=(const SharedLineReader&) = delete;

  // Waits for the lock, reads one line, releases the lock.
  boost::asio::awaitable<InputLine> read_line();

 private:
  struct State;
  std::shared_ptr<State> s_;
};

}  // namespace zorvik
