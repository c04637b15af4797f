#pragma once
// A private D-Bus session bus, optionally with gnome-keyring serving the Secret Service on it
// (its login collection created and unlocked without a prompt), for tests of code that uses the
// system keychain. HOME, the XDG folders and the bus socket live in a temporary directory, so
// nothing touches the user's own session or keyring. The bus activates no services: without
// the keyring, nothing answers the Secret Service's name.
//
// The code under test runs in a re-executed child of the test program (run_in_child): the
// client libraries keep one session-bus connection for the life of a process and end the
// process when that bus goes away, so each session gets a process of its own.
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testkit {

class SecretServiceSession {
 public:
  enum class Keyring { None, Unlocked };
  explicit SecretServiceSession(Keyring keyring);
  ~SecretServiceSession();  // stops the keyring and the bus
  SecretServiceSession(const SecretServiceSession&) = delete;
  SecretServiceSession& operator=(const SecretServiceSession&) = delete;

  // False when no D-Bus session bus could be started here (the test then skips); the reason
  // is in error().
  bool bus_running() const;
  // Empty when everything asked for runs; else why not.
  const std::string& error() const;

  struct ChildEnd {
    int status = -1;     // the exit status, or 128 + the signal that ended it, or -1 (timed out)
    std::string output;  // its standard output and error
  };
  // Runs this test program again with only the tests matching `gtest_filter`, inside the
  // session (and with in_secret_service_child() true there). Waits at most `limit`; a child
  // still running then is killed.
  ChildEnd run_in_child(const std::string& gtest_filter, std::chrono::seconds limit = std::chrono::seconds(120));

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// True in a child started by run_in_child.
bool in_secret_service_child();

// In such a child: stops the session's keyring daemon (SIGSTOP) or lets it go on again; stopped,
// it keeps its bus name and answers nothing. False when there is no keyring to signal.
bool freeze_session_keyring(bool frozen);

}  // namespace testkit
