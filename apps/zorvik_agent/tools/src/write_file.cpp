// The write_file tool and its argument reader: a file created or replaced, its parent folders
// made, never a credential file under any name, and never a FIFO, socket or device (an open
// of a FIFO for writing waits for a reader, a write to one for room).
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>

#include <json_io/read.hpp>
#include <zorvik/blocking.hpp>

#include "builtin_shared.hpp"

namespace zorvik::tools::builtins {

JSON_IO_RECORD(WriteFileArgs);
JSON_IO_DEFINE_RECORD(WriteFileArgs, "WriteFileArgs", JSON_IO_FIELD(WriteFileArgs, path, Required),
                      JSON_IO_FIELD(WriteFileArgs, content, Required))

std::expected<WriteFileArgs, std::string> read_write_file_args(const boost::json::value& v) {
  auto r = json_io::from_value<WriteFileArgs>(v);
  if (!r) return std::unexpected(r.error().message);
  return std::move(*r);
}

}  // namespace zorvik::tools::builtins

namespace zorvik::tools::builtins::internal {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

using detail::on_blocking_pool;

class WriteFileTool final : public Tool {
 public:
  std::string name() const override { return "write_file"; }
  std::string description() const override { return "写入/覆盖文件（父目录不存在会自动创建）。"; }
  json_io::JsonValue parameters() const override {
    return schema("WriteFileArgs", {{"path", "要写入（覆盖）的文件路径。"}, {"content", "文件内容（UTF-8 文本）。"}});
  }
  bool needs_approval() const override { return true; }
  asio::awaitable<Result> call(json_io::JsonValue arguments, std::function<void(std::string)>) const override {
    auto args = read_args("write_file", &read_write_file_args, arguments);
    if (!args) co_return std::unexpected(args.error());
    const WorkStop stop;
    const WorkStop::RequestOnExit stop_on_exit(stop);
    auto work = [a = std::move(*args), stop]() -> Result {
      const fs::path path(a.path);
      auto refused = [&] {
        return std::unexpected(Error("写入 " + a.path + " 失败", {std::string(kCredentialRefusal)}));
      };
      if (is_credential_path(path)) return refused();
      const PathWalk walk = walk_path(path);
      auto refused_process = [&] {
        return std::unexpected(Error("写入 " + a.path + " 失败", {std::string(kProcessRefusal)}));
      };
      if (walk.refused) return refused_process();
      auto refused_blocking = [&] {
        return std::unexpected(Error("写入 " + a.path + " 失败", {std::string(kWriteBlockingRefusal)}));
      };
      if (walk.held.fd >= 0 && names_fifo_socket_or_device(walk.held.fd)) return refused_blocking();
      const fs::path parent = path.parent_path();
      if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return std::unexpected(Error("创建父目录 " + parent.string() + " 失败", {sys_text(ec.value())}));
      }
      // Truncated only once the opened file is known not to be a credential file under
      // another name (a hard link). O_NONBLOCK: a FIFO put in the path's place since the walk
      // answers ENXIO or opens at once, and is then refused below. An abort breaks the open
      // off (it may wait on a network or FUSE file system); a write, once started, completes.
      int fd = -1;
      {
        const WorkStop::Attached attached(stop);
        do {
          fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR && !stop.requested());
      }
      if (fd < 0) return std::unexpected(Error("写入 " + a.path + " 失败", {sys_text(errno)}));
      if (holds_credentials(fd, credential_file_ids(credential_places()))) {
        ::close(fd);
        return refused();
      }
      // A file the walk did not reach is one this open created; it can only be a process's
      // file if the path changed in between, which the descriptor itself shows.
      if (walk.reached ? opened_names_process(fd, walk) : names_process(fd)) {
        ::close(fd);
        return refused_process();
      }
      struct stat st {};
      if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return std::unexpected(Error("写入 " + a.path + " 失败", {sys_text(e)}));
      }
      if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return refused_blocking();
      }
      if (::ftruncate(fd, 0) != 0) {
        const int e = errno;
        ::close(fd);
        return std::unexpected(Error("写入 " + a.path + " 失败", {sys_text(e)}));
      }
      std::string_view rest = a.content;
      while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          const int e = errno;
          ::close(fd);
          return std::unexpected(Error("写入 " + a.path + " 失败", {sys_text(e)}));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      if (::close(fd) != 0) return std::unexpected(Error("写入 " + a.path + " 失败", {sys_text(errno)}));
      return "已写入 " + a.path + "（" + std::to_string(a.content.size()) + " 字节）";
    };
    auto pending = on_blocking_pool(std::move(work));
    auto r = co_await std::move(pending);
    co_return r;
  }
};

}  // namespace

std::shared_ptr<const Tool> make_write_file_tool() { return std::make_shared<WriteFileTool>(); }

}  // namespace zorvik::tools::builtins::internal
