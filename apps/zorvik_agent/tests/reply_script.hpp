#pragma once
// Scripted replies of a loopback fake provider, for the tests that drive the built program.
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <testkit/http_server.hpp>

namespace zorvik_test {

// Replies in order, one per request; once they are used up the last one repeats. Requests whose
// target ends with `unscripted_suffix` (when it is not empty) are left to the server's other
// replies and use up nothing.
class ReplyScript {
 public:
  explicit ReplyScript(testkit::HttpServer& server, std::string unscripted_suffix = {})
      : unscripted_suffix_(std::move(unscripted_suffix)) {
    server.set_handler([this](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
      if (!unscripted_suffix_.empty() && r.target.ends_with(unscripted_suffix_)) return std::nullopt;
      std::lock_guard lock(mu_);
      if (!replies_.empty()) {
        last_ = replies_.front();
        replies_.erase(replies_.begin());
      }
      return last_;
    });
  }
  ReplyScript(const ReplyScript&) = delete;
  ReplyScript& operator=(const ReplyScript&) = delete;

  void add(testkit::HttpReply r) {
    std::lock_guard lock(mu_);
    replies_.push_back(std::move(r));
  }

 private:
  const std::string unscripted_suffix_;
  std::mutex mu_;
  std::vector<testkit::HttpReply> replies_;
  std::optional<testkit::HttpReply> last_;
};

}  // namespace zorvik_test
