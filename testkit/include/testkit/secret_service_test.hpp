#pragma once
// The GoogleTest side of SecretServiceSession: a case that needs the keychain runs twice, first
// here, where it starts a session and runs itself again inside it, then in that child, where it
// does the work:
//
//   TEST(Suite, Case) {
//     if (!testkit::in_secret_service_child())
//       return testkit::run_case_in_session(testkit::SecretServiceSession::Keyring::Unlocked);
//     ... the case itself ...
//   }
#include <string>

#include <gtest/gtest.h>

#include <testkit/secret_service.hpp>

namespace testkit {

inline void run_case_in_session(SecretServiceSession::Keyring keyring) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  SecretServiceSession session(keyring);
  if (!session.bus_running()) GTEST_SKIP() << "no D-Bus session bus can start here: " << session.error();
  ASSERT_EQ(session.error(), "");
  const auto end = session.run_in_child(std::string(info->test_suite_name()) + "." + info->name());
  EXPECT_EQ(end.status, 0) << "the case inside the session ended badly; it said:\n" << end.output;
}

}  // namespace testkit
