#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include <time.h>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <log_filter/log_filter.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/logging.hpp>
#include <unicode_text/unicode_text.hpp>
#include <worker/worker.hpp>

namespace quillmarch::logging {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kQueueLimit = 128000;

struct Line {
  std::string day;  // "YYYY-MM-DD", chooses the file
  std::string text;
};

// The lines are written, in order, on the "qm-log" worker; a full queue drops the newest
// line. The file is flushed whenever the writer has caught up with the lines offered.
class NonBlockingWriter {
 public:
  explicit NonBlockingWriter(fs::path dir) : dir_(std::move(dir)) {}
  ~NonBlockingWriter() {
    writer_.stop();  // every queued line is written first
    if (file_) std::fclose(file_);
  }
  void offer(Line line) {
    pending_.fetch_add(1, std::memory_order_relaxed);
    if (!writer_.post([this, line = std::move(line)] { write_one(line); }))
      pending_.fetch_sub(1, std::memory_order_relaxed);
  }

 private:
  void write_one(const Line& l) {
    write(l);
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1 && file_) std::fflush(file_);
  }
  void write(const Line& l) {
    if (l.day != day_) {
      if (file_) std::fclose(file_);
      file_ = nullptr;
      day_ = l.day;
      const fs::path p = dir_ / ("quillmarch.log." + l.day);
      file_ = std::fopen(p.c_str(), "ae");
    }
    // Without a file the line is lost; the application goes on without file logging.
    if (file_) std::fwrite(l.text.data(), 1, l.text.size(), file_);
  }

  fs::path dir_;
  std::string day_;  // these two only on the writer's thread
  std::FILE* file_ = nullptr;
  std::atomic<std::size_t> pending_{0};  // lines offered and not yet written
  worker::Worker writer_{"qm-log", kQueueLimit};
};

// The spdlog sink of the program's one logger: the line is finished on the calling thread
// and handed to the non-blocking writer.
class QueueSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit QueueSink(std::shared_ptr<NonBlockingWriter> w) : writer_(std::move(w)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string text(msg.payload.data(), msg.payload.size());
    text += '\n';
    writer_->offer(Line{std::string(text, 0, 10), std::move(text)});
  }
  void flush_() override {}

 private:
  std::shared_ptr<NonBlockingWriter> writer_;
};

struct State {
  log_filter::Filter filter;
  std::shared_ptr<NonBlockingWriter> writer;
  std::shared_ptr<spdlog::logger> logger;
};

std::mutex g_state_mu;
std::shared_ptr<const State> g_state;  // read under g_state_mu, copied out
std::uint64_t g_generation = 0;        // of the current set-up, under g_state_mu

std::shared_ptr<const State> current_state() {
  std::lock_guard lock(g_state_mu);
  return g_state;
}

const char* level_label(Level l) {
  switch (l) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return " INFO";
    case Level::Warn: return " WARN";
    case Level::Error: return "ERROR";
  }
  return "";
}

std::string timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto us = duration_cast<microseconds>(when.time_since_epoch()).count();
  std::int64_t secs = us / 1000000;
  std::int64_t frac = us % 1000000;
  if (frac < 0) {
    frac += 1000000;
    --secs;
  }
  const time_t t = static_cast<time_t>(secs);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(frac));
  return buf;
}

}  // namespace

std::string file_name_for_day(int year, unsigned month, unsigned day) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "quillmarch.log.%04d-%02u-%02u", year, month, day);
  return buf;
}

bool enabled(Level level, std::string_view target) {
  auto st = current_state();
  return st && st->filter.enables(level, target);
}

namespace detail {

void event_at(std::chrono::system_clock::time_point when, Level level, std::string_view target,
              std::string_view message, std::initializer_list<Field> fields) {
  auto st = current_state();
  if (!st || !st->filter.enables(level, target)) return;
  std::string line = timestamp(when);
  line += ' ';
  line += level_label(level);
  line += ' ';
  line += target;
  line += ": ";
  line += message;
  for (const auto& f : fields) {
    line += ' ';
    line += f.name;
    line += '=';
    line += f.value;
  }
  st->logger->log(spdlog::level::info, std::string_view(line));
}

}  // namespace detail

void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  detail::event_at(std::chrono::system_clock::now(), level, target, message, fields);
}

WriterGuard& WriterGuard::operator=(WriterGuard&& o) noexcept {
  if (this != &o) {
    this->~WriterGuard();
    generation_ = o.generation_;
    o.generation_ = 0;
  }
  return *this;
}

WriterGuard::~WriterGuard() {
  if (generation_ == 0) return;
  std::shared_ptr<const State> st;
  {
    std::lock_guard lock(g_state_mu);
    if (g_generation == generation_) {
      st = std::move(g_state);
      g_state.reset();
    }
  }
  generation_ = 0;
  // The writer drains its queue and stops once the last holder of the state lets go.
}

WriterGuard init_at(const fs::path& log_dir, const fs::path& crash_log, std::optional<std::string> filter_text) {
  std::error_code ec;
  fs::create_directories(log_dir, ec);  // a failure is ignored
  auto st = std::make_shared<State>();
  st->writer = std::make_shared<NonBlockingWriter>(log_dir);
  auto sink = std::make_shared<QueueSink>(st->writer);
  sink->set_pattern("%v");
  st->logger = std::make_shared<spdlog::logger>("quillmarch", sink);
  st->logger->set_level(spdlog::level::trace);
  std::optional<log_filter::Filter> f;
  if (filter_text) f = log_filter::parse(*filter_text);
  st->filter = f ? std::move(*f) : *log_filter::parse(kDefaultFilter);
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(g_state_mu);
    g_state = std::move(st);
    generation = ++g_generation;
  }
  log_sink::set_sink([](log_sink::Level level, std::string_view target, std::string_view message) {
    logging::event(level, target, message);
  });
  install_panic_hook(crash_log);
  info("quillmarch::logging", "quillmarch 启动", {{"version", kVersion}});
  return WriterGuard(generation);
}

WriterGuard init(const fs::path& config_dir) {
  return init_at(config_dir / "logs", config_dir / "crash.log", unicode_text::env_text(log_filter::kVariable));
}

}  // namespace quillmarch::logging
