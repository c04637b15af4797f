#pragma once
// The live fill cache of a test goes to a directory of its own; the cache's worker is drained
// before the directory goes.
#include <cstdlib>
#include <future>
#include <optional>
#include <string>

#include <quillmarch/smart_money/fetch.hpp>
#include <testkit/temp_dir.hpp>

namespace live_testing {

class CacheDir {
 public:
  CacheDir() {
    if (const char* old = std::getenv("LOCALAPPDATA")) saved_ = old;
    ::setenv("LOCALAPPDATA", dir_.path().c_str(), 1);
  }
  ~CacheDir() {
    std::promise<void> done;
    quillmarch::smart_money::run_on_cache_thread([&done] { done.set_value(); });
    done.get_future().wait();
    if (saved_)
      ::setenv("LOCALAPPDATA", saved_->c_str(), 1);
    else
      ::unsetenv("LOCALAPPDATA");
  }
  CacheDir(const CacheDir&) = delete;
  CacheDir& operator=(const CacheDir&) = delete;

 private:
  testkit::TempDir dir_;
  std::optional<std::string> saved_;
};

}  // namespace live_testing
