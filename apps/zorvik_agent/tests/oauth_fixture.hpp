#pragma once
// Shared pieces of the login and credential tests: unsigned ID tokens, a fake OAuth issuer on
// a loopback server, environment variables set for one test.
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>
#include <zorvik/oauth.hpp>

namespace zorvik_test {

template <class T>
T run_sync(boost::asio::awaitable<T> aw) {
  boost::asio::io_context io;
  auto fut = boost::asio::co_spawn(io, std::move(aw), boost::asio::use_future);
  io.run();
  return fut.get();
}

// Sets variables for the lifetime of the object and restores what was there before.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<std::string, std::optional<std::string>>> vars) {
    for (const auto& [k, v] : vars) {
      const char* old = std::getenv(k.c_str());
      saved_.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
      if (v)
        ::setenv(k.c_str(), v->c_str(), 1);
      else
        ::unsetenv(k.c_str());
    }
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// "<header>.<payload>.sig" with the payload JSON as given (never signed: the agent does not
// check signatures).
inline std::string id_token(std::string_view payload_json) {
  return zorvik::oauth::base64url(R"({"alg":"none"})") + "." + zorvik::oauth::base64url(payload_json) + ".sig";
}

inline std::string claims_json(std::optional<std::int64_t> exp, std::optional<std::string> account,
                               std::string email = "u@example.com", std::string plan = "plus") {
  std::string auth = "{";
  if (account) auth += R"("chatgpt_account_id":")" + *account + R"(",)";
  auth += R"("chatgpt_plan_type":")" + plan + R"("})";
  std::string p = "{";
  if (exp) p += R"("exp":)" + std::to_string(*exp) + ",";
  p += R"("email":")" + email + R"(","https://api.openai.com/auth":)" + auth + "}";
  return p;
}

// The token endpoint of a fake issuer: each request answers with fresh tokens numbered by the
// request count, so a test can tell which reply was stored.
class FakeIssuer {
 public:
  FakeIssuer() {
    server_.set_handler([this](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
      if (r.target != "/oauth/token") return std::nullopt;
      const int n = ++count_;
      std::lock_guard lock(mu_);
      forms_.push_back(r.body);
      if (status_ != 200) return testkit::HttpReply::json(error_body_, status_);
      const std::string tok = id_token(claims_json(exp_, account_));
      testkit::HttpReply reply =
          testkit::HttpReply::json(R"({"id_token":")" + tok + R"(","access_token":"access-)" + std::to_string(n) +
                                   R"(","refresh_token":"refresh-)" + std::to_string(n) + R"(","expires_in":3600})");
      reply.delay = delay_;
      return reply;
    });
  }
  std::string url() const { return server_.url(); }
  int count() const { return count_.load(); }
  std::vector<std::string> forms() const {
    std::lock_guard lock(mu_);
    return forms_;
  }
  std::vector<testkit::HttpRequest> requests() const { return server_.requests(); }
  void set_claims(std::optional<std::int64_t> exp, std::optional<std::string> account) {
    std::lock_guard lock(mu_);
    exp_ = exp;
    account_ = std::move(account);
  }
  void fail_with(int status, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    error_body_ = std::move(body);
  }
  void set_delay(std::chrono::milliseconds d) {
    std::lock_guard lock(mu_);
    delay_ = d;
  }

 private:
  testkit::HttpServer server_;
  std::atomic<int> count_{0};
  mutable std::mutex mu_;
  std::vector<std::string> forms_;
  std::optional<std::int64_t> exp_ = 4'000'000'000;
  std::optional<std::string> account_ = "acct-1";
  int status_ = 200;
  std::string error_body_;
  std::chrono::milliseconds delay_{0};
};

}  // namespace zorvik_test
