// The read_file tool: a regular file's text as valid UTF-8, cut at the keep limit with a note.
#include <algorithm>
#include <cerrno>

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

Result read_file_text(const std::string& path_text) {
  const fs::path path(path_text);
  auto fail = [&](std::string cause) {
    return std::unexpected(Error("读取 " + path_text + " 失败", {std::move(cause)}));
  };
  if (is_credential_path(path)) return fail(std::string(kCredentialRefusal));
  const PathWalk walk = walk_path(path);
  if (walk.refused) return fail(std::string(kProcessRefusal));
  auto fd = open_regular(path);
  if (!fd) return fail(fd.error());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{*fd};
  if (holds_credentials(*fd, credential_file_ids(credential_places()))) return fail(std::string(kCredentialRefusal));
  if (opened_names_process(*fd, walk)) return fail(std::string(kProcessRefusal));
  // The converted text is kept up to just past the limit; the rest is only counted.
  std::string kept, carry;
  std::size_t total = 0;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(*fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys_text(errno));
    }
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
    auto work = [path = args->path] { return read_file_text(path); };
    auto pending = on_blocking_pool(std::move(work));
    auto r = co_await std::move(pending);
    co_return r;
  }
};

}  // namespace

std::shared_ptr<const Tool> make_read_file_tool() { return std::make_shared<ReadFileTool>(); }

}  // namespace zorvik::tools::builtins::internal
