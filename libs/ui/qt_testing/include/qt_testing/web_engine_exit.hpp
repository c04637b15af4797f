#pragma once
// Include from the tests of a test program that starts the web engine (any one of its files
// will do; the listener is added once however many include it).
//
// The program's application object lives to the end (see app()), and so does the web engine,
// whose threads go on running while exit() runs the static destructors of Qt and of the
// program; now and then one of them writes into memory just freed, and the program aborts
// after its tests have passed. Once the tests have run and their results are written, the
// program ends at once with their outcome, leaving nothing to race.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace qt_testing {

class EndBeforeStaticDestructors : public ::testing::EmptyTestEventListener {
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
    std::fflush(nullptr);
    std::_Exit(unit.Passed() ? EXIT_SUCCESS : EXIT_FAILURE);
  }
};

inline const bool kEndsBeforeStaticDestructors = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new EndBeforeStaticDestructors);
  return true;
}();

}  // namespace qt_testing
