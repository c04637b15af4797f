/*
 * Reads keys straight from a terminal for a one-of-many menu and for a hidden text prompt. Both
 * functions first check for a terminal, then hold a ModeGuard that changes the input mode and
 * restores it on each way out. The menu reads single bytes without echo and redraws itself in
 * place after a move, while the hidden prompt keeps the terminal's line editing and turns off just
 * the echo. Failures come back as message strings for the caller to show. Typed hidden text is
 * zeroed in its working buffer once it has been handed over as a SecretText.
 */
#include <cerrno>
#include <string>

#include <termios.h>
#include <unistd.h>

#include <zorvik/console.hpp>
#include <zorvik/terminal_input.hpp>

namespace zorvik::term {
namespace {

void put(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Puts the terminal into the given mode and back when it goes out of scope.
class ModeGuard {
 public:
  ModeGuard(int fd, bool echo, bool canonical) : fd_(fd) {
    // If the old mode cannot be read, ok_ stays false and the destructor leaves the terminal
    // alone, since saved_ then holds nothing to restore.
    if (::tcgetattr(fd, &saved_) != 0) return;
    termios t = saved_;
    if (!echo) t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    if (!canonical) {
      t.c_lflag &= ~static_cast<tcflag_t>(ICANON);
      // A read then waits without a time limit until at least one byte is there.
      t.c_cc[VMIN] = 1;
      t.c_cc[VTIME] = 0;
    }
    // TCSAFLUSH also drops input typed but not yet read, so earlier key presses do not answer the
    // menu or the prompt.
    ok_ = ::tcsetattr(fd, TCSAFLUSH, &t) == 0;
  }
  ~ModeGuard() {
    if (ok_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  bool ok() const { return ok_; }

 private:
  int fd_;
  termios saved_{};
  bool ok_ = false;
};

// One byte; false at the end of input or on an error.
bool read_byte(int fd, unsigned char& c) {
  for (;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// Produces one title line plus one line per item, each ended by a line feed. The redraw in
// select_one counts on exactly that height, so labels are cleaned to a single line.
std::string draw(std::string_view title, const std::vector<std::string>& items, std::size_t at) {
  using cli::Style;
  std::string out = cli::styled(Style::Bold, "? " + std::string(title)) + "\r\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string label = cli::terminal_safe_line(items[i]);
    out += i == at ? cli::styled(Style::Cyan, "› " + label) : "  " + label;
    out += "\x1b[K\r\n";
  }
  return out;
}

}  // namespace

std::expected<std::size_t, std::string> select_one(int in_fd, int out_fd, std::string_view title,
                                                   const std::vector<std::string>& items, std::size_t preselected) {
  if (items.empty()) return std::unexpected(std::string("没有可选项"));
  if (::isatty(in_fd) != 1 || ::isatty(out_fd) != 1) return std::unexpected(std::string("不是终端"));
  ModeGuard mode(in_fd, false, false);
  if (!mode.ok()) return std::unexpected(std::string("无法设置终端"));
  // An index past the end falls back to the first item.
  std::size_t at = preselected < items.size() ? preselected : 0;
  put(out_fd, "\x1b[?25l" + draw(title, items, at));
  // Moves the cursor up over the title and the items, then draws over them: with 3 items it goes
  // up 4 lines.
  auto redraw = [&] { put(out_fd, "\x1b[" + std::to_string(items.size() + 1) + "A" + draw(title, items, at)); };
  for (;;) {
    unsigned char c = 0;
    if (!read_byte(in_fd, c)) {
      // The cursor was hidden with the first drawing, so each way out from here on has to show it
      // again.
      put(out_fd, "\x1b[?25h");
      return std::unexpected(std::string("输入已结束"));
    }
    if (c == '\r' || c == '\n') break;
    bool up = c == 'k', down = c == 'j';
    if (c == 0x1b) {
      unsigned char b1 = 0, b2 = 0;
      if (!read_byte(in_fd, b1) || !read_byte(in_fd, b2)) {
        put(out_fd, "\x1b[?25h");
        return std::unexpected(std::string("输入已结束"));
      }
      // Arrow keys arrive as three bytes, ESC [ A or ESC O A for up and the same with B for down,
      // depending on the terminal's cursor key mode.
      if (b1 == '[' || b1 == 'O') {
        up = b2 == 'A';
        down = b2 == 'B';
      }
    }
    // The choice stops at both ends instead of wrapping, and nothing is redrawn when it does not
    // move.
    if (up && at > 0) {
      --at;
      redraw();
    } else if (down && at + 1 < items.size()) {
      ++at;
      redraw();
    }
  }
  put(out_fd, "\x1b[?25h");
  return at;
}

std::expected<keychain::SecretText, std::string> read_hidden(int in_fd, int out_fd, std::string_view prompt) {
  if (::isatty(in_fd) != 1) return std::unexpected(std::string("不是终端"));
  ModeGuard mode(in_fd, false, true);
  if (!mode.ok()) return std::unexpected(std::string("无法设置终端"));
  std::string typed;
  typed.reserve(512);
  // Zeroes the buffer on each return path. It is declared after typed and so is destroyed first,
  // while the string still exists.
  struct Wipe {
    std::string& s;
    ~Wipe() { keychain::secure_zero(s); }
  } wipe{typed};
  for (;;) {
    put(out_fd, std::string(prompt) + ": ");
    keychain::secure_zero(typed);
    for (;;) {
      unsigned char c = 0;
      if (!read_byte(in_fd, c)) {
        put(out_fd, "\n");
        return std::unexpected(std::string("输入已结束"));
      }
      if (c == '\n' || c == '\r') break;
      // A push_back on a full string would move to a new buffer and release the old one with the
      // typed text in it. Doubling goes from 512 to 1024 bytes, for example, and the copy fits the
      // space already reserved.
      if (typed.size() == typed.capacity()) {
        // Grow by hand so that the old buffer is zeroed, not just released.
        std::string bigger;
        bigger.reserve(typed.capacity() * 2);
        bigger.assign(typed);
        keychain::secure_zero(typed);
        typed.swap(bigger);
      }
      typed.push_back(static_cast<char>(c));
    }
    put(out_fd, "\n");
    // An empty line is not accepted; the prompt is shown again.
    if (!typed.empty()) break;
  }
  // The result is built from typed before wipe runs, so it receives the text and not the zeroes.
  return keychain::SecretText(typed);
}

}  // namespace zorvik::term
