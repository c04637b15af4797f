#pragma once
// The live fill cache of a test goes to a directory of its own; the cache's worker is drained
// before the directory goes.
#include <future>

#include <quillmarch/smart_money/fetch.hpp>
#include <testkit/scoped_env.hpp>
#include <testkit/temp_dir.hpp>

namespace live_testing {

class CacheDir {
 public:
  CacheDir() = default;
  ~CacheDir() {
    std::promise<void> done;
    quillmarch::smart_money::run_on_cache_thread([&done] { done.set_value(); });
    done.get_future().wait();
  }
  CacheDir(const CacheDir&) = delete;
  CacheDir& operator=(const CacheDir&) = delete;

 private:
  testkit::TempDir dir_;
  testkit::ScopedEnv local_app_data_{"LOCALAPPDATA", dir_.path().c_str()};
};

}  // namespace live_testing
