// The read_file tool: a regular file's text as valid UTF-8, cut at the keep limit with a note.
// It never waits on a file: a FIFO, socket or device is not opened, nor the kernel log; a file
// of the kernel's own file systems is read without blocking; and every read is bounded in
// bytes and time, so a pseudo file that never ends still ends the call.
#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>

#include <unicode_text/unicode_text.hpp>
#include <zorvik/blocking.hpp>
#include <zorvik/readers.hpp>

#include "builtin_shared.hpp"

namespace zorvik::tools::builtins::internal {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

using detail::on_blocking_pool;

// What one call reads at most. Far above a text a model can use (only 64 KiB is kept), and
// it ends a file that grows as fast as it is read or a pseudo file without an end.
constexpr std::size_t kReadFileMaxBytes = std::size_t{1} << 30;
constexpr auto kReadFileMaxTime = std::chrono::seconds(30);

Result read_file_text(const std::string& path_text, const WorkStop& stop) {
  const fs::path path(path_text);
  auto fail = [&](std::string cause) {
    return std::unexpected(Error("读取 " + path_text + " 失败", {std::move(cause)}));
  };
  const std::string too_large = "refused: the file is larger than " + std::to_string(kReadFileMaxBytes) + " bytes";
  const WorkStop::Attached attached(stop);
  if (is_credential_path(path)) return fail(std::string(kCredentialRefusal));
  const PathWalk walk = walk_path(path);
  if (walk.refused) return fail(std::string(kProcessRefusal));
  // Told on what the walk reached, before any open: opening a device can act on it, and the
  // kernel log gives its messages away to whoever reads it.
  if (walk.held.fd >= 0 && (names_fifo_socket_or_device(walk.held.fd) || is_kernel_log(walk.held.fd)))
    return fail(std::string(kReadBlockingRefusal));
  auto fd = open_regular(path);
  if (!fd) return fail(fd.error());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{*fd};
  if (holds_credentials(*fd, credential_file_ids(credential_places()))) return fail(std::string(kCredentialRefusal));
  if (opened_names_process(*fd, walk)) return fail(std::string(kProcessRefusal));
  struct stat st {};
  if (::fstat(*fd, &st) != 0) return fail(sys_text(errno));
  if (st.st_size > 0 && static_cast<std::size_t>(st.st_size) > kReadFileMaxBytes) return fail(too_large);
  // The kernel's own files may wait for an event (a trace pipe); such a read answers EAGAIN.
  if (on_kernel_interface(*fd)) {
    const int status = ::fcntl(*fd, F_GETFL);
    if (status < 0 || ::fcntl(*fd, F_SETFL, status | O_NONBLOCK) != 0) return fail(sys_text(errno));
  }
  const auto deadline = std::chrono::steady_clock::now() + kReadFileMaxTime;
  // The converted text is kept up to just past the limit; the rest is only counted.
  std::string kept, carry;
  std::size_t total = 0, read_bytes = 0;
  char buf[65536];
  for (;;) {
    if (stop.requested()) return fail(sys_text(EINTR));
    if (std::chrono::steady_clock::now() > deadline)
      return fail("refused: the file did not end within " + std::to_string(kReadFileMaxTime.count()) + " s");
    const ssize_t n = ::read(*fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return fail(std::string(kReadBlockingRefusal));
      return fail(sys_text(errno));
    }
    read_bytes += static_cast<std::size_t>(n);
    if (read_bytes > kReadFileMaxBytes) return fail(too_large);
    std::string chunk = std::move(carry);
    carry.clear();
    chunk.append(buf, static_cast<std::size_t>(n));
    if (n > 0) {
      const std::size_t tail = unfinished_tail(chunk);
      carry = chunk.substr(chunk.size() - tail);
      chunk.resize(chunk.size() - tail);
    }
    const std::string text = unicode_text::to_valid_utf8(chunk);
    total += text.size();
    if (kept.size() < kReadFileKeepBytes + 4)
      kept.append(text.substr(0, std::min(text.size(), kReadFileKeepBytes + 4 - kept.size())));
    if (n == 0) break;
  }
  if (total <= kReadFileKeepBytes) return kept;
  return cut_note(kept, total, kReadFileKeepBytes);
}

class ReadFileTool final : public Tool {
 public:
  std::string name() const override { return "read_file"; }
  std::string description() const override { return "读取文件的 UTF-8 文本内容。超过大小上限会截断并注明。"; }
  json_io::JsonValue parameters() const override {
    return schema("ReadFileArgs", {{"path", "要读取的文件路径（相对当前工作目录，或绝对路径）。"}});
  }
  bool needs_approval() const override { return false; }
  asio::awaitable<Result> call(json_io::JsonValue arguments, std::function<void(std::string)>) const override {
    auto args = read_args("read_file", &read_read_file_args, arguments);
    if (!args) co_return std::unexpected(args.error());
    const WorkStop stop;
    const WorkStop::RequestOnExit stop_on_exit(stop);
    auto work = [path = args->path, stop] { return read_file_text(path, stop); };
    auto pending = on_blocking_pool(std::move(work));
    auto r = co_await std::move(pending);
    co_return r;
  }
};

}  // namespace

std::shared_ptr<const Tool> make_read_file_tool() { return std::make_shared<ReadFileTool>(); }

}  // namespace zorvik::tools::builtins::internal
