/*
 * Provides a uniquely named directory that is deleted with its owner, and helpers that read and
 * write whole files. Ownership is the non-empty path: moving hands it over and leaves the source
 * empty, so one object removes the directory.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#include <testkit/temp_dir.hpp>

#include "loop.hpp"

namespace testkit {

TempDir::TempDir(std::string_view prefix) {
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  // An unusable TMPDIR makes the lookup fail; /tmp is the fallback.
  if (ec) base = "/tmp";
  std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp creates the directory 0700 under a name nobody could have planted.
  if (::mkdtemp(pattern.data()) == nullptr) detail::fatal("cannot create a temporary directory", std::strerror(errno));
  path_ = pattern;
}

TempDir::~TempDir() { remove(); }

// A plain move need not leave the path empty, and the source would then delete the directory too.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void TempDir::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);  // does not follow symbolic links inside
  path_.clear();
}

}  // namespace testkit

namespace testkit {

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates the parent folders and replaces existing content.
void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace testkit
