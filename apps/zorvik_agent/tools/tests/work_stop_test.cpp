// The stop of an aborted call's blocking work, and the kernel's files told apart by their
// descriptors. A FIFO's read stands for a read the kernel would hold for ever (the kernel log
// is never read here: a read takes its messages away from the system's own readers).
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <testkit/temp_dir.hpp>

#include "../src/builtin_shared.hpp"

namespace {

namespace fs = std::filesystem;
namespace in = zorvik::tools::builtins::internal;
using namespace std::chrono_literals;

// A read of a FIFO that the reader also holds open for writing: it waits until data comes.
struct BlockedFifo {
  testkit::TempDir dir{"zorvik-work-stop"};
  int fd = -1;
  BlockedFifo() {
    const fs::path p = dir.path() / "fifo";
    if (::mkfifo(p.c_str(), 0600) == 0) fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
  }
  ~BlockedFifo() {
    if (fd >= 0) ::close(fd);
  }
};

// What the thread's read ended with: the errno, or 0 for data.
std::future<int> read_until_stopped(const in::WorkStop& stop, int fd) {
  return std::async(std::launch::async, [stop, fd] {
    const in::WorkStop::Attached attached(stop);
    char c;
    for (;;) {
      if (stop.requested()) return EINTR;
      if (::read(fd, &c, 1) >= 0) return 0;
      if (errno != EINTR) return errno;
    }
  });
}

TEST(ToolBlocking, AnAbortBreaksTheThreadOutOfABlockingRead) {
  BlockedFifo fifo;
  ASSERT_GE(fifo.fd, 0);
  for (const auto wait_first : {0ms, 100ms}) {  // stopped while in the read, and at once
    in::WorkStop stop;
    auto ended = read_until_stopped(stop, fifo.fd);
    std::this_thread::sleep_for(wait_first);
    EXPECT_EQ(ended.wait_for(0s), std::future_status::timeout);
    {
      const in::WorkStop::RequestOnExit call_ends(stop);  // the awaiting call dropped
    }
    ASSERT_EQ(ended.wait_for(20s), std::future_status::ready) << "the read was not broken off";
    EXPECT_EQ(ended.get(), EINTR);
  }
}

TEST(ToolBlocking, KernelFilesAndDevicesToldByTheirDescriptors) {
  testkit::TempDir dir{"zorvik-kernel-files"};
  std::ofstream(dir.path() / "plain") << "x";
  ::mkfifo((dir.path() / "fifo").c_str(), 0600);
  struct Case {
    fs::path path;
    bool kernel_interface, kernel_log, special;
  } cases[] = {
      {dir.path() / "plain", false, false, false}, {dir.path() / "fifo", false, false, true},
      {"/dev/null", false, false, true},           {"/proc/cpuinfo", true, false, false},
      {"/proc/kmsg", true, true, false},  // opened as a path only: nothing of it is read
      {"/sys/kernel", true, false, false},
  };
  for (const auto& c : cases) {
    const in::OwnedFd fd(::open(c.path.c_str(), O_PATH | O_CLOEXEC));
    if (fd.fd < 0 && c.path.string().starts_with("/sys")) continue;  // no sysfs here
    ASSERT_GE(fd.fd, 0) << c.path;
    EXPECT_EQ(in::on_kernel_interface(fd.fd), c.kernel_interface) << c.path;
    EXPECT_EQ(in::is_kernel_log(fd.fd), c.kernel_log) << c.path;
    EXPECT_EQ(in::names_fifo_socket_or_device(fd.fd), c.special) << c.path;
  }
}

}  // namespace
