#pragma once
// The local directory scheme of the embedded web view: pages addressed as
// "zudiz://localhost/<path>" are answered from one folder on disk, without a server.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ui_webviews_zudiz {

inline constexpr std::string_view kScheme = "zudiz";

struct Response {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // bytes
};

// Answers one request of the scheme from `served_dir`. `request_path` is the URL's path as
// written (no query, percent-escapes not decoded; "/" for an empty path). A file of the
// folder is answered 200 with its "Content-Type" and "Access-Control-Allow-Origin: *";
// everything else, including any path that would leave the folder (".." or "." pieces, a
// symbolic link pointing outside it, a NUL byte), is 404 with the body "not found".
Response serve_local(const std::filesystem::path& served_dir, std::string_view request_path);

// A file of the served folder, open for reading; closed when dropped.
class LocalFile {
 public:
  LocalFile(int fd, std::uint64_t size, std::string content_type) noexcept
      : fd_(fd), size_(size), content_type_(std::move(content_type)) {}
  LocalFile(LocalFile&& o) noexcept;
  LocalFile& operator=(LocalFile&& o) noexcept;
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;
  ~LocalFile();

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }  // at the time it was opened
  const std::string& content_type() const { return content_type_; }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::string content_type_;
};

// Opens the file that serve_local would answer with, without reading it, so that a large file
// can be sent in pieces; none where serve_local answers 404.
std::optional<LocalFile> open_local(const std::filesystem::path& served_dir, std::string_view request_path);

// The "Content-Type" value for a cleaned request path, chosen by the text after its last ".".
std::string_view content_type_for(std::string_view cleaned_path);

}  // namespace ui_webviews_zudiz
