// The busy window's CPU as a user runs it: the real `quillmarch` program under Xvfb, fed live
// by the loopback exchange of window_soak_bench (each l2Book stream 10 times a second, 200
// trades a second over all trades streams, allMids and the asset contexts every second, the
// two followed wallets' fills and accounts), in the soak's workspace: the thirteen market panels
// (the market watch tab's market table, depth, chart and trades, and from the sidebar quote,
// footprint, heatmap, liquidations, ladder, funding radar, Renko, tick bars and position
// watch), the Smart Money positions and overview panels, alerts, the copilot idle, news, a
// note, the terminal and the sample indicator script switched on (--panels changes it). The
// figure is the program's CPU time (utime + stime of /proc/<pid>/stat) over the measured span
// as a percentage of one core, with the threads' shares beside it by thread name.
//
//   window_cpu_bench [--minutes M | --seconds S] [--warmup S] [--rounds N] [--binary PATH]
//                    [--panels ID,ID,...] [--no-pin]
//
// Each round starts the program twice from the same prepared home, once with the panels' drop
// shadow and once without it (QUILLMARCH_BENCH_NO_SHADOW, read once by the program at start;
// no setting offers it), and measures each for M minutes (5 by default) after S seconds of
// warm-up (30 by default: the first history, the icons and the first paints are start-up).
//
// Where it runs: the program has no address override for the exchange's WebSocket, so the
// bench re-runs itself in its own user, network and mount namespaces (unshare), where only the
// loopback interface exists (nothing of the run can leave the machine), /etc/hosts sends the
// exchange's host to 127.0.0.1 and a TLS front on port 443 (bench/tls_front.hpp, a testkit
// certificate trusted through SSL_CERT_FILE) serves wss:// in front of the plain feed: the
// program's own TLS path is part of the figure, as for a user. The information requests go to
// the feed through HYPERLIQUID_MAINNET_INFO_URL.
//
// Pinning: the program runs on the first processor of the set the bench was started with, the
// feed and Xvfb on the others (run it as `taskset -c 4-6 window_cpu_bench`; with one processor
// all share it). --no-pin leaves the program unpinned. Each measured span reports the core
// check (bench/core_check.hpp, 0.25-0.28 ms on a free core) on the program's processor before
// and after it, and the load average.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QTimer>

#include <hl_common/network.hpp>
#include <quillmarch/shell_hooks.hpp>
#include <quillmarch/smart_money/local_watch_service.hpp>
#include <ui_tab_popout/shell.hpp>
#include <ui_tab_popout/window.hpp>

#include "core_check.hpp"
#include "pin.hpp"
#include "tls_front.hpp"
#include "window_soak_feed.hpp"
#include "window_soak_setup.hpp"

namespace {

namespace sm = quillmarch::smart_money;

constexpr const char* kNamespaceMark = "QM_WINDOW_CPU_BENCH_INSIDE";
constexpr const char* kExchangeHost = "api.hyperliquid.xyz";

// ---- the prepared home: the workspace the program restores ----------------------------------

// Run in a process of its own (`--prepare HOME`): the window in this process, offscreen, adds
// the sidebar items to the market watch tab and stores the layout as the program's quit does;
// the followed wallets and five armed price alerts are stored beside it, as in the soak.
int prepare_home(const std::string& home, const std::vector<std::string>& items, unsigned http_port, unsigned ws_port) {
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("TMPDIR", home.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:" + std::to_string(http_port),
                                                         "ws://127.0.0.1:" + std::to_string(ws_port) + "/ws"});
  if (!store_followed_wallets()) return 2;
  std::optional<SoakWindow> window = start_soak_window();
  if (!window) return 2;
  auto& ctx = window->ctx;
  ui_tab_popout::Config& config = window->config;
  config.state_ready = [ready = std::move(config.state_ready), weak = std::weak_ptr(ctx),
                        items](ui_tab_popout::AppState& state) {
    if (ready) ready(state);
    QTimer::singleShot(500, qApp, [=] {
      auto c = weak.lock();
      if (!c) return;
      open_soak_items(*c, items);
      QTimer::singleShot(1000, qApp, [weak] {
        if (auto c = weak.lock()) quillmarch::shell_hooks::save_on_quit(*c);
        QCoreApplication::quit();
      });
    });
  };
  int qargc = 1;
  char name[] = "quillmarch";
  char* qargv[] = {name, nullptr};
  const int rc = ui_tab_popout::run_with_app_quit(qargc, qargv, std::move(config),
                                                  [] { sm::local_watch::LocalWatchService::install()->shutdown(); });
  std::fflush(nullptr);
  std::_Exit(rc);  // the services' threads need not be stopped: the home is written
}

// ---- the measured program --------------------------------------------------------------------

struct Cpu {
  double seconds = 0;
  double main_seconds = 0;                  // the window system's thread (the process's first)
  std::map<std::string, double> by_thread;  // thread name -> seconds
};

// utime + stime (fields 14 and 15, after the parenthesised name).
double stat_seconds(const std::string& stat, std::string* name) {
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return 0;
  if (name) *name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

Cpu cpu_of(pid_t pid) {
  Cpu c;
  const std::string dir = "/proc/" + std::to_string(pid);
  c.seconds = stat_seconds(read_text(dir + "/stat"), nullptr);
  c.main_seconds = stat_seconds(read_text(dir + "/task/" + std::to_string(pid) + "/stat"), nullptr);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir + "/task", ec)) {
    std::string name;
    const double s = stat_seconds(read_text(e.path() / "stat"), &name);
    c.by_thread[name] += s;
  }
  return c;
}

std::string load_text() {
  double l[3] = {};
  if (::getloadavg(l, 3) != 3) return "?";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f %.2f %.2f", l[0], l[1], l[2]);
  return buf;
}

double core_check_on(int cpu) {
  if (cpu < 0) return 0;
  const auto before = bench_pin::allowed_cpus();
  bench_pin::pin_to(cpu);
  bench_core::CoreCheck check;
  check.sample(25);
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int c : before) CPU_SET(c, &set);
  ::sched_setaffinity(0, sizeof set, &set);
  return check.median_ms();
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env, int cpu,
            const std::string& log) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  ::signal(SIGPIPE, SIG_DFL);  // as a user's shell starts it (the bench ignores it, below)
  for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
  if (cpu >= 0) bench_pin::pin_to(cpu);
  if (!log.empty()) {
    if (FILE* f = std::fopen(log.c_str(), "w")) {
      ::dup2(fileno(f), 1);
      ::dup2(fileno(f), 2);
    }
  }
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  std::perror("exec");
  std::_Exit(127);
}

void stop(pid_t pid) {
  ::kill(pid, SIGTERM);  // the program quits as its menu's Quit does
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

struct Span {
  double percent = 0;
  double main_percent = 0;
  double wall_s = 0;
  double check_before = 0, check_after = 0;
  std::string load_before, load_after;
  std::map<std::string, double> threads_percent;
};

void print_span(const char* label, const Span& s) {
  std::printf("  %-10s %6.1f %% of one core over %.0f s   core_check %.3f / %.3f ms   load %s -> %s\n", label,
              s.percent, s.wall_s, s.check_before, s.check_after, s.load_before.c_str(), s.load_after.c_str());
  if (s.main_percent < 1)
    std::printf("             the window's thread was all but idle (%.1f %%): the window did not run\n",
                s.main_percent);
  std::vector<std::pair<double, std::string>> top;
  for (const auto& [name, pct] : s.threads_percent) top.emplace_back(pct, name);
  std::sort(top.rbegin(), top.rend());
  std::printf("             main thread %.1f, threads by name:", s.main_percent);
  for (std::size_t i = 0; i < top.size() && i < 8; ++i)
    if (top[i].first >= 0.05) std::printf(" %s %.1f", top[i].second.c_str(), top[i].first);
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 300, warmup = 30;
  int rounds = 1;
  bool pin = true;
  std::string binary = QM_PROGRAM_PATH;
  std::string prepare;
  unsigned prepare_http = 0, prepare_ws = 0;
  // The sidebar items added to the market watch tab's four panels: the soak's workspace.
  std::vector<std::string> items = {"quote", "footprint", "heatmap",  "liquidations",    "ladder",      "fundrate",
                                    "renko", "nontime",   "poswatch", "smart_positions", "smart_money", "alerts",
                                    "ai",    "news",      "notes",    "terminal",        "script"};
  for (int i = 1; i < argc; ++i) {
    const std::string k = argv[i];
    const bool more = i + 1 < argc;
    if (k == "--minutes" && more)
      seconds = 60 * std::atof(argv[++i]);
    else if (k == "--seconds" && more)
      seconds = std::atof(argv[++i]);
    else if (k == "--warmup" && more)
      warmup = std::atof(argv[++i]);
    else if (k == "--rounds" && more)
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (k == "--binary" && more)
      binary = argv[++i];
    else if (k == "--no-pin")
      pin = false;
    else if (k == "--panels" && more) {
      items.clear();
      std::stringstream list(argv[++i]);
      for (std::string id; std::getline(list, id, ',');)
        if (!id.empty()) items.push_back(id);
    } else if (k == "--prepare" && i + 3 < argc) {
      prepare = argv[++i];
      prepare_http = static_cast<unsigned>(std::atoi(argv[++i]));
      prepare_ws = static_cast<unsigned>(std::atoi(argv[++i]));
    }
  }
  if (!prepare.empty()) return prepare_home(prepare, items, prepare_http, prepare_ws);

  // Into the bench's own namespaces first (see the top of the file).
  if (!std::getenv(kNamespaceMark)) {
    ::setenv(kNamespaceMark, "1", 1);
    std::vector<std::string> args = {
        "unshare", "--user", "--map-root-user", "--net", "--mount", "--", fs::read_symlink("/proc/self/exe").string()};
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char*> av;
    for (auto& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    ::execvp("unshare", av.data());
    std::perror("window_cpu_bench: unshare");
    return 2;
  }
  if (std::system("ip link set lo up") != 0) {
    std::fputs("window_cpu_bench: could not bring up the loopback interface\n", stderr);
    return 2;
  }
  char work_template[] = "/tmp/qm-window-cpu-XXXXXX";
  const char* work_dir = ::mkdtemp(work_template);
  if (!work_dir) return 2;
  const fs::path work(work_dir);
  {
    std::ofstream hosts(work / "hosts");
    hosts << "127.0.0.1 localhost\n127.0.0.1 " << kExchangeHost << "\n";
  }
  if (::mount((work / "hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
    std::perror("window_cpu_bench: bind /etc/hosts");
    return 2;
  }

  const std::vector<int> cpus = bench_pin::allowed_cpus();
  const int program_cpu = pin && !cpus.empty() ? cpus.front() : -1;
  // The feed and Xvfb keep off the program's processor when the set has others.
  if (program_cpu >= 0 && cpus.size() > 1) {
    cpu_set_t rest;
    CPU_ZERO(&rest);
    for (std::size_t i = 1; i < cpus.size(); ++i) CPU_SET(cpus[i], &rest);
    ::sched_setaffinity(0, sizeof rest, &rest);
  }

  // The feed's process, before any thread of this one starts.
  const std::optional<Feeder> feed = start_feeder(FeedRates{});
  if (!feed) return 2;
  const unsigned http_port = feed->http_port, ws_port = feed->ws_port, news_port = feed->news_port;

  // The TLS front writes to clients that may have gone (OpenSSL's socket writes raise SIGPIPE).
  ::signal(SIGPIPE, SIG_IGN);
  const testkit::Certificate cert = testkit::make_certificate(kExchangeHost);
  {
    std::ofstream ca(work / "ca.pem");
    ca << cert.cert_pem;
  }
  bench_tls::TlsFront front(443, static_cast<std::uint16_t>(ws_port), cert);
  if (!front.ok()) return 2;

  // The prepared home, copied afresh for every start.
  const fs::path home_template = work / "home";
  fs::create_directories(home_template);
  {
    std::vector<std::string> args = {"/proc/self/exe", "--prepare", home_template.string(), std::to_string(http_port),
                                     std::to_string(ws_port)};
    if (!items.empty()) {
      std::string list;
      for (const auto& id : items) list += (list.empty() ? "" : ",") + id;
      args.insert(args.begin() + 1, {"--panels", list});
    }
    const pid_t p = spawn(args, {}, -1, (work / "prepare.log").string());
    int status = 0;
    ::waitpid(p, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        !fs::exists(home_template / ".config/quillmarch/layout.json")) {
      std::fprintf(stderr, "window_cpu_bench: preparing the workspace failed (see %s)\n",
                   (work / "prepare.log").c_str());
      return 2;
    }
  }

  // Xvfb on a display no other server holds (/tmp and its lock files are the host's), ready
  // once its socket is there.
  int display_number = 100 + static_cast<int>(::getpid() % 800);
  while (fs::exists("/tmp/.X" + std::to_string(display_number) + "-lock")) ++display_number;
  const std::string display = ":" + std::to_string(display_number);
  const pid_t xvfb = ::fork();
  if (xvfb == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int log = ::open((work / "xvfb.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(log, 2);
    ::signal(SIGPIPE, SIG_DFL);
    // -noreset: the server stays as it is when a program's run ends; a server reset between the
    // two starts could leave the next one waiting in its connect.
    ::execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  const fs::path x_socket = "/tmp/.X11-unix/X" + std::to_string(display_number);
  for (int i = 0; i < 100 && !fs::exists(x_socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!fs::exists(x_socket) || ::waitpid(xvfb, nullptr, WNOHANG) == xvfb) {
    std::fprintf(stderr, "window_cpu_bench: Xvfb did not start (see %s)\n", (work / "xvfb.log").c_str());
    return 2;
  }

  std::printf("window cpu: %s, %d round(s) of %.0f s per configuration after %.0f s warm-up, program on cpu %d\n",
              binary.c_str(), rounds, seconds, warmup, program_cpu);
  std::fflush(stdout);
  std::map<bool, std::vector<Span>> spans;
  for (int round = 0; round < rounds; ++round) {
    for (const bool shadow : {true, false}) {
      const fs::path home = work / ("run-" + std::to_string(round) + (shadow ? "-shadow" : "-flat"));
      fs::copy(home_template, home, fs::copy_options::recursive);
      std::vector<std::pair<std::string, std::string>> env = {
          {"HOME", home.string()},
          {"TMPDIR", home.string()},
          {"DISPLAY", display},
          {"QT_QPA_PLATFORM", "xcb"},
          {"SSL_CERT_FILE", (work / "ca.pem").string()},
          {"HYPERLIQUID_MAINNET_INFO_URL", "http://127.0.0.1:" + std::to_string(http_port) + "/info"},
          {"QUILLMARCH_NEWS_URL", "http://127.0.0.1:" + std::to_string(news_port)},
          {"QUILLMARCH_NEWS_ANON_KEY", "bench"},
      };
      ::unsetenv("LOCALAPPDATA");
      if (!shadow) env.emplace_back("QUILLMARCH_BENCH_NO_SHADOW", "1");
      const pid_t pid = spawn({binary}, env, program_cpu, (home.string() + ".log"));
      std::this_thread::sleep_for(std::chrono::duration<double>(warmup));
      if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        std::fprintf(stderr, "window_cpu_bench: the program ended early (see %s.log)\n", home.c_str());
        return 2;
      }
      Span s;
      s.load_before = load_text();
      s.check_before = core_check_on(program_cpu);
      const Cpu c0 = cpu_of(pid);
      const auto t0 = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      const Cpu c1 = cpu_of(pid);
      s.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      s.check_after = core_check_on(program_cpu);
      s.load_after = load_text();
      s.percent = 100.0 * (c1.seconds - c0.seconds) / s.wall_s;
      s.main_percent = 100.0 * (c1.main_seconds - c0.main_seconds) / s.wall_s;
      for (const auto& [name, sec] : c1.by_thread) {
        const auto it = c0.by_thread.find(name);
        s.threads_percent[name] = 100.0 * (sec - (it == c0.by_thread.end() ? 0 : it->second)) / s.wall_s;
      }
      stop(pid);
      std::error_code ec;
      fs::remove_all(home, ec);  // the stores a run wrote; its log stays
      print_span(shadow ? "shadow" : "no shadow", s);
      spans[shadow].push_back(std::move(s));
    }
  }
  if (rounds > 1) {
    for (const bool shadow : {true, false}) {
      double sum = 0;
      for (const auto& s : spans[shadow]) sum += s.percent;
      std::printf("  mean %-9s %6.1f %% of one core\n", shadow ? "shadow" : "no shadow",
                  sum / static_cast<double>(spans[shadow].size()));
    }
  }
  {
    std::error_code ec;
    fs::remove_all(home_template, ec);
  }
  std::printf("  (the program's logs: %s)\n", work.c_str());
  std::fflush(stdout);
  ::kill(xvfb, SIGTERM);
  ::waitpid(xvfb, nullptr, 0);
  ::close(feed->alive_fd);
  ::waitpid(feed->pid, nullptr, 0);
  return 0;
}
