// The crash log. Records are built in a stack buffer and appended with one write(2), using
// only async-signal-safe calls, so the same code serves fatal signals, the terminate handler
// and explicit fatal errors.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <typeinfo>

#include <execinfo.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <quillmarch/logging.hpp>

namespace quillmarch::logging {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr std::size_t kMaxFrames = 64;

char g_crash_path[4096];
std::atomic<bool> g_installed{false};
// Set while a fatal error other than a signal is being recorded: its own abort() must not
// add a second record.
std::atomic<bool> g_recorded{false};
struct sigaction g_previous[32];
std::terminate_handler g_previous_terminate = nullptr;

// Appends text to a fixed buffer, cutting at its end.
struct Buf {
  char data[16384];
  std::size_t len = 0;
  void add(const char* s, std::size_t n) {
    if (n > sizeof data - len) n = sizeof data - len;
    std::memcpy(data + len, s, n);
    len += n;
  }
  void add(const char* s) { add(s, std::strlen(s)); }
  void add_uint(unsigned long long v) {
    char tmp[24];
    std::size_t i = sizeof tmp;
    do {
      tmp[--i] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    add(tmp + i, sizeof tmp - i);
  }
  void add_hex(std::uintptr_t v) {
    char tmp[2 + 2 * sizeof v];
    std::size_t i = sizeof tmp;
    do {
      tmp[--i] = "0123456789abcdef"[v & 15];
      v >>= 4;
    } while (v != 0);
    tmp[--i] = 'x';
    tmp[--i] = '0';
    add(tmp + i, sizeof tmp - i);
  }
};

unsigned long long epoch_seconds() {
  struct timespec ts {};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<unsigned long long>(ts.tv_sec);
}

// Writes one record. `symbols` may be null (signal context): frames are then addresses.
void write_record(const char* payload, const char* location, void* const* frames, int n, char** symbols) {
  Buf b;
  b.add("==== panic @");
  b.add_uint(epoch_seconds());
  b.add(" ====\n");
  b.add("payload: ");
  b.add(payload);
  b.add("\nlocation: ");
  b.add(location);
  b.add("\nbacktrace:\n");
  for (int i = 0; i < n; ++i) {
    b.add("  ");
    b.add_uint(static_cast<unsigned long long>(i));
    b.add(": ");
    if (symbols != nullptr && symbols[i] != nullptr)
      b.add(symbols[i]);
    else
      b.add_hex(reinterpret_cast<std::uintptr_t>(frames[i]));
    b.add("\n");
  }
  b.add("\n");
  if (g_crash_path[0] == '\0') return;
  const int fd = ::open(g_crash_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, b.data, b.len);
  (void)ignored;
  ::close(fd);
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "fatal signal SIGSEGV";
    case SIGBUS: return "fatal signal SIGBUS";
    case SIGFPE: return "fatal signal SIGFPE";
    case SIGILL: return "fatal signal SIGILL";
    case SIGABRT: return "fatal signal SIGABRT";
    case SIGTRAP: return "fatal signal SIGTRAP";
    case SIGSYS: return "fatal signal SIGSYS";
  }
  return "fatal signal";
}

void on_signal(int sig, siginfo_t*, void*) {
  if (!(sig == SIGABRT && g_recorded.load())) {
    void* frames[kMaxFrames];
    const int n = ::backtrace(frames, static_cast<int>(kMaxFrames));
    write_record(signal_name(sig), "unknown", frames, n, nullptr);
  }
  // Hand the signal to what was there before; the handler was reset on entry.
  ::sigaction(sig, &g_previous[sig], nullptr);
  ::raise(sig);
}

// Records a fatal error outside a signal handler, with symbol names where known.
void record_fatal(const std::string& payload, const std::string& location) {
  error("quillmarch::logging", "panic", {{"payload", payload}, {"location", location}});
  g_recorded.store(true);
  void* frames[kMaxFrames];
  const int n = ::backtrace(frames, static_cast<int>(kMaxFrames));
  char** symbols = ::backtrace_symbols(frames, n);
  write_record(payload.c_str(), location.c_str(), frames, n, symbols);
  std::free(symbols);
}

void on_terminate() {
  std::string payload = "<non-string panic>";
  if (auto ex = std::current_exception()) {
    try {
      std::rethrow_exception(ex);
    } catch (const std::exception& e) {
      payload = e.what();
    } catch (const std::string& s) {
      payload = s;
    } catch (const char* s) {
      payload = s != nullptr ? s : "<non-string panic>";
    } catch (...) {}
  }
  record_fatal(payload, "unknown");
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

}  // namespace

void install_panic_hook(const std::filesystem::path& crash_log) {
  const std::string p = crash_log.string();
  const std::size_t n = std::min(p.size(), sizeof g_crash_path - 1);
  std::memcpy(g_crash_path, p.data(), n);
  g_crash_path[n] = '\0';
  if (g_installed.exchange(true)) return;
  // The first backtrace() may load the unwinder; do it now, outside any signal handler.
  void* warm[2];
  (void)::backtrace(warm, 2);
  // An alternate stack so that a stack overflow can still be recorded.
  static char alt_stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  ::sigaltstack(&ss, nullptr);
  for (int sig : kFatalSignals) {
    struct sigaction sa {};
    sa.sa_sigaction = on_signal;
    sa.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, &g_previous[sig]);
  }
  g_previous_terminate = std::set_terminate(on_terminate);
}

void panic(std::string_view message, std::source_location where) {
  std::string location = where.file_name();
  location += ':';
  location += std::to_string(where.line());
  location += ':';
  location += std::to_string(where.column());
  record_fatal(std::string(message), location);
  std::abort();
}

}  // namespace quillmarch::logging
