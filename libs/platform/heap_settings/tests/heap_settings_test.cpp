#include <heap_settings/heap_settings.hpp>

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <gtest/gtest.h>

namespace {

// The allocator would raise its mmap line to the size of a large block once that is freed, and
// then serve the next one from the heap; the process's settings keep it where it is.
TEST(HeapSettings, LargeBlocksStayMappedAfterALargerOneIsFreed) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the heap here is not glibc's";
#else
  heap_settings::configure_process();
  void* big = std::malloc(8 << 20);
  ASSERT_NE(big, nullptr);
  std::free(big);
  const auto mapped_before = ::mallinfo2().hblks;
  void* picture = std::malloc(256 * 1024);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(::mallinfo2().hblks, mapped_before + 1);
  std::free(picture);
  EXPECT_EQ(::mallinfo2().hblks, mapped_before);
#endif
}

}  // namespace
