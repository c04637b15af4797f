#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace testkit {

// A fresh private directory (0700) under the system temporary directory, removed with
// everything in it when the object is destroyed.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "qm-test");
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / name, for brevity in tests.
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  void remove() noexcept;
  std::filesystem::path path_;
};

// The whole content of a file (empty when it cannot be read).
std::string read_file(const std::filesystem::path& path);

// Writes `text` as the whole content of a file, creating its directories.
void write_file(const std::filesystem::path& path, std::string_view text);

}  // namespace testkit
