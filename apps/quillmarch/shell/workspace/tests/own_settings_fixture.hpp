#pragma once
// A workspace test whose settings live in a temporary folder of its own: the test app,
// LOCALAPPDATA pointed there, and the layout and config stores started afresh (the layout store
// again when the test ends), so that no test sees another's saved layouts.
#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/layout.hpp>
#include <testkit/temp_dir.hpp>

namespace workspace_tests {

class OwnSettingsTest : public ::testing::Test {
 protected:
  explicit OwnSettingsTest(std::string_view dir_prefix) : tmp_{dir_prefix} {}

  void SetUp() override {
    qt_testing::app();
    ::setenv("LOCALAPPDATA", tmp_.path().c_str(), 1);
    quillmarch::layout::detail::reset_for_tests();
    quillmarch::config::detail::reset_store_for_tests();
  }
  void TearDown() override { quillmarch::layout::detail::reset_for_tests(); }

  // Declared first, so that it outlives every member of the test that may still write there.
  testkit::TempDir tmp_;
};

}  // namespace workspace_tests
