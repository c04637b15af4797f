// Subscription credentials and login: the credential read before every request, one refresh
// shared by eight callers in two processes, the callback server beside silent and stray
// connections, and a large model catalogue.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <json_io/parse.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>
#include <zorvik/chatgpt.hpp>
#include <zorvik/oauth.hpp>

extern char** environ;

namespace {

namespace asio = boost::asio;
using namespace zorvik;
using Clock = std::chrono::steady_clock;

template <class T>
T run_sync(asio::awaitable<T> aw) {
  asio::io_context io;
  auto fut = asio::co_spawn(io, std::move(aw), asio::use_future);
  io.run();
  return fut.get();
}

std::string token_with(std::string_view payload) {
  return oauth::base64url("{}") + "." + oauth::base64url(payload) + ".sig";
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

long rss_kb() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

int connect_v4(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

std::string request(std::uint16_t port, const std::string& target) {
  const int fd = connect_v4(port);
  const std::string r = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
  ::send(fd, r.data(), r.size(), MSG_NOSIGNAL);
  std::string out;
  char b[2048];
  for (ssize_t n; (n = ::recv(fd, b, sizeof b, 0)) > 0;) out.append(b, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// The stored credentials, read and checked as before every request (no refresh due).
void BM_FreshCredentialsNoRefresh(benchmark::State& state) {
  testkit::TempDir tmp;
  const auto path = tmp / ".zorvik" / "auth.json";
  ::setenv("ZORVIK_AUTH_JSON", path.c_str(), 1);
  oauth::AuthJson a{token_with(R"({"exp":4000000000})"), std::string(1200, 'a'), std::string(600, 'r'), "acct",
                    4'000'000'000};
  if (!oauth::save_auth_json_at(path, a)) state.SkipWithError("save failed");
  asio::io_context io;
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto fut = asio::co_spawn(io, oauth::fresh_credentials_at(1000), asio::use_future);
    io.run();
    io.restart();
    auto r = fut.get();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["p50_us"] = percentile(us, 0.50);
  state.counters["p99_us"] = percentile(us, 0.99);
  ::unsetenv("ZORVIK_AUTH_JSON");
  state.SetLabel("target: p99 under 200 us");
}
BENCHMARK(BM_FreshCredentialsNoRefresh)->Iterations(20000);

// Eight callers in two processes find an expired token: the count of token requests.
void BM_RefreshEightCallersTwoProcesses(benchmark::State& state) {
  for (auto _ : state) {
    testkit::TempDir tmp;
    testkit::HttpServer issuer;
    std::atomic<int> count{0};
    issuer.set_handler([&](const testkit::HttpRequest&) -> std::optional<testkit::HttpReply> {
      const int n = ++count;
      auto reply = testkit::HttpReply::json(R"({"id_token":")" + token_with(R"({"exp":4000000000})") +
                                            R"(","access_token":"a)" + std::to_string(n) + R"(","refresh_token":"r"})");
      reply.delay = std::chrono::milliseconds(100);
      return reply;
    });
    const auto path = tmp / "auth.json";
    oauth::AuthJson a{token_with("{}"), "old", "r0", std::nullopt, 5};
    (void)oauth::save_auth_json_at(path, a);
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) env_s.emplace_back(*e);
    env_s.push_back("ZORVIK_AUTH_JSON=" + path.string());
    env_s.push_back("ZORVIK_OPENAI_ISSUER=" + issuer.url());
    std::vector<char*> envp;
    for (auto& s : env_s) envp.push_back(s.data());
    envp.push_back(nullptr);
    const auto t0 = Clock::now();
    std::vector<pid_t> pids;
    for (int i = 0; i < 2; ++i) {
      std::string self = "/proc/self/exe", flag = "--refresh-child";
      char* argv[] = {self.data(), flag.data(), nullptr};
      pid_t pid = 0;
      ::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data());
      pids.push_back(pid);
    }
    int failures = 0;
    for (pid_t p : pids) {
      int st = 0;
      ::waitpid(p, &st, 0);
      if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) ++failures;
    }
    state.counters["token_requests"] = count.load();
    state.counters["failed_children"] = failures;
    state.counters["wall_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
  state.SetLabel("target: one token request");
}
BENCHMARK(BM_RefreshEightCallersTwoProcesses)->Iterations(3)->UseRealTime();

// The callback answered while sixteen silent connections (browser preconnects) are open.
void BM_CallbackBesideSilentConnections(benchmark::State& state) {
  std::vector<double> ms;
  for (auto _ : state) {
    auto l = oauth::CallbackListener::bind(0);
    if (!l) {
      state.SkipWithError("bind failed");
      break;
    }
    const std::uint16_t port = l->port();
    auto served = std::async(std::launch::async,
                             [l = std::move(*l)]() mutable { return oauth::serve_callback(std::move(l), "S"); });
    std::vector<int> silent;
    for (int i = 0; i < 16; ++i) silent.push_back(connect_v4(port));
    const auto t0 = Clock::now();
    const std::string answer = request(port, "/auth/callback?code=c&state=S");
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!served.get() || answer.rfind("HTTP/1.1 200", 0) != 0) state.SkipWithError("callback not served");
    for (int fd : silent) ::close(fd);
  }
  state.counters["max_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.SetLabel("target: answered within 50 ms");
}
BENCHMARK(BM_CallbackBesideSilentConnections)->Iterations(20)->UseRealTime();

// Ten thousand stray requests (each a 404), then the callback; resident memory before and after.
void BM_StrayRequestsThenCallback(benchmark::State& state) {
  for (auto _ : state) {
    auto l = oauth::CallbackListener::bind(0);
    if (!l) {
      state.SkipWithError("bind failed");
      break;
    }
    const std::uint16_t port = l->port();
    auto served = std::async(std::launch::async,
                             [l = std::move(*l)]() mutable { return oauth::serve_callback(std::move(l), "S"); });
    const long before = rss_kb();
    const auto t0 = Clock::now();
    for (int i = 0; i < 10'000; ++i)
      if (request(port, "/favicon.ico").find(" 404 ") == std::string::npos) {
        state.SkipWithError("stray request not answered 404");
        break;
      }
    request(port, "/auth/callback?code=c&state=S");
    const bool ok = served.get().has_value();
    state.counters["total_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    state.counters["rss_growth_kb"] = static_cast<double>(rss_kb() - before);
    if (!ok) state.SkipWithError("callback not served");
  }
  state.SetLabel("target: under 2 s, memory flat");
}
BENCHMARK(BM_StrayRequestsThenCallback)->Iterations(3)->UseRealTime();

std::string catalogue_text(int n) {
  std::string s = R"({"models":[)";
  for (int i = 0; i < n; ++i) {
    if (i) s += ',';
    s += R"({"slug":"gpt-)" + std::to_string(i) + (i % 7 == 0 ? "-wm" : "") + R"(","display_name":"Model )" +
         std::to_string(i) +
         R"(","supported_reasoning_levels":[{"effort":"low"},{"effort":"high"}],"visibility":"list"})";
  }
  return s + "]}";
}

// A 2,000-model catalogue reply parsed and filtered.
void BM_Catalogue2000Parse(benchmark::State& state) {
  const std::string text = catalogue_text(2000);
  for (auto _ : state) {
    auto v = json_io::parse_value(text);
    auto ids = chatgpt::catalogue_models(json_io::JsonValue(std::move(*v)));
    benchmark::DoNotOptimize(ids);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
  state.SetLabel("target: under 5 ms");
}
BENCHMARK(BM_Catalogue2000Parse)->Unit(benchmark::kMillisecond);

// The same catalogue through the whole request over loopback (credentials read included).
void BM_Catalogue2000Request(benchmark::State& state) {
  testkit::TempDir tmp;
  testkit::HttpServer server;
  server.set_default_reply(testkit::HttpReply::json(catalogue_text(2000)));
  chatgpt::set_subscription_base_url(server.url());
  const auto path = tmp / "auth.json";
  ::setenv("ZORVIK_AUTH_JSON", path.c_str(), 1);
  (void)oauth::save_auth_json_at(path, oauth::AuthJson{token_with("{}"), "a", "r", "acct", 4'000'000'000});
  for (auto _ : state) {
    auto ids = run_sync(chatgpt::list_models());
    if (!ids) state.SkipWithError(ids.error().message.c_str());
    benchmark::DoNotOptimize(ids);
  }
  chatgpt::set_subscription_base_url(std::nullopt);
  ::unsetenv("ZORVIK_AUTH_JSON");
}
BENCHMARK(BM_Catalogue2000Request)->Unit(benchmark::kMillisecond)->UseRealTime();

// Child of BM_RefreshEightCallersTwoProcesses: four callers, exit status 0 when each got the
// refreshed token.
int refresh_child() {
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      auto r = run_sync(oauth::fresh_credentials_at(1000));
      if (!r || r->access_token != "a1") ++bad;
    });
  for (auto& t : threads) t.join();
  return bad.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--refresh-child") == 0) {
    const int rc = refresh_child();
    std::fflush(nullptr);
    _exit(rc);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
