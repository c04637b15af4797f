/*
 * Gives the per-minute series their keys, file names, line parsing and background saving. A save
 * takes the next number for its path on the caller's thread and is queued as a job; the saver
 * thread drops it if a higher number has been handed out since, and otherwise formats the text,
 * creates the directory and replaces the file. Loading reads the lines whole, and the stores then
 * split them into fields.
 */
#include <charconv>
#include <memory>
#include <system_error>

#include <file_io/file_io.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/coverage.hpp>
#include <quillmarch/layout_prefs.hpp>
#include <unicode_text/unicode_text.hpp>
#include <worker/worker.hpp>

namespace quillmarch::coverage {

namespace fs = std::filesystem;

std::optional<std::int64_t> forget_in_progress_minute(std::set<std::int64_t>& covered) {
  if (covered.empty()) return std::nullopt;
  auto last = std::prev(covered.end());
  const std::int64_t m = *last;
  covered.erase(last);
  return m;
}

std::int64_t minute_key(std::int64_t t_ms) {
  // Integer division truncates toward zero, so negative times need a step down: -1 gives quotient
  // 0 and remainder -1, hence the key -60000, while -60000 itself divides evenly and stays.
  std::int64_t q = t_ms / 60'000;
  if (t_ms % 60'000 < 0) --q;
  return q * 60'000;
}

// Different coins can map to one name: "A/B" and "A:B" both give "A_B.csv".
std::string series_file_name(std::string_view coin) {
  std::string out;
  for (std::size_t i = 0; i < coin.size(); ++i) {
    const auto c = static_cast<unsigned char>(coin[i]);
    if (c < 0x80) {
      const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      out += keep ? static_cast<char>(c) : '_';
    } else if ((c & 0xC0) != 0x80) {
      out += '_';  // one per code point: continuation bytes add nothing
    }
  }
  out += ".csv";
  return out;
}

fs::path series_path(std::string_view dir, std::string_view coin) {
  return config::config_dir() / std::string(dir) / series_file_name(coin);
}

void append_number(std::string& out, double v) {
  // In fixed form the largest double has 309 digits and the smallest ones need about 325 places
  // after the point, so 400 bytes hold any finite value.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ec == std::errc() ? r.ptr : buf);
}

// A series file grows by a line a sample; far beyond this it is not one of ours.
constexpr std::size_t kSeriesMaxBytes = 64u << 20;

std::vector<std::string> read_lines(const fs::path& file) {
  std::string text;
  std::string why;
  std::vector<std::string> lines;
  // Every failure yields an empty list, so a caller can't tell a missing file from an unreadable
  // one.
  if (layout_prefs::read_text_file(file, kSeriesMaxBytes, text, why) != layout_prefs::ReadOutcome::Ok) return lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The empty piece after a final newline is not a line, but blank lines inside the text are
    // kept: "a\n\nb\n" gives "a", "" and "b".
    if (!(last && line.empty())) lines.emplace_back(line);
    if (last) break;
    start = end + 1;
  }
  return lines;
}

// The fields are views, so the text behind the line must outlive them. An empty line gives one
// empty field, and a trailing comma adds an empty last one.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto comma = line.find(',');
    out.push_back(unicode_text::trim(line.substr(0, comma)));
    if (comma == std::string_view::npos) return out;
    line.remove_prefix(comma + 1);
  }
}

std::optional<std::pair<std::string_view, std::string_view>> split_first(std::string_view line) {
  const auto comma = line.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  return std::make_pair(unicode_text::trim(line.substr(0, comma)), unicode_text::trim(line.substr(comma + 1)));
}

namespace {

struct Job {
  // Not owned: the counters must stay alive until the job has run, as must the text behind the
  // views in the log messages.
  SaveSeq* seq;
  std::string key;
  std::uint64_t number;
  fs::path file;
  std::function<std::string()> format;
  std::optional<SaveLog> log;
};

void log_failure(const SaveLog& log, std::string_view message, std::string_view error) {
  std::string line(message);
  line += " error=";
  line += error;
  log_sink::warn(log.target, line);
}

void run(Job& job) {
  {
    // Held for the comparison only, so formatting and disk work don't block a caller that wants
    // the next number. If save 5 of a path is numbered before job 4 gets here, job 4 ends without
    // touching the file.
    std::lock_guard lock(job.seq->mutex);
    if (job.seq->latest[job.key] > job.number) return;  // a newer save follows
  }
  // Runs on the saver thread, so the function must not read state that the caller may still be
  // changing.
  const std::string text = job.format();
  std::error_code ec;
  fs::create_directories(job.file.parent_path(), ec);
  if (ec) {
    if (job.log) log_failure(*job.log, job.log->dir_failed, ec.message());
    return;
  }
  if (auto r = file_io::replace_file(job.file, text); !r && job.log) {
    log_failure(*job.log, job.log->write_failed, r.error().message());
  }
}

// One saver thread for every series file: jobs run in the order they were queued, so the
// saves of one path never overtake each other. It lives for the process (the thread may
// outlast statics).
worker::Worker& saver() {
  static auto* w = new worker::Worker("series-save");
  return *w;
}

}  // namespace

void save_in_background(SaveSeq& seq, fs::path file, std::function<std::string()> format, std::optional<SaveLog> log) {
  // Taken before the path is moved into the job; it identifies the file in the counters.
  std::string key = file.string();
  std::uint64_t number;
  {
    std::lock_guard lock(seq.mutex);
    // A new path starts from zero, so its first save is number 1. Numbering before queueing lets
    // jobs already waiting see that they are outdated.
    number = ++seq.latest[key];
  }
  const bool queued = saver().post(
      [job = Job{&seq, std::move(key), number, std::move(file), std::move(format), log}]() mutable { run(job); });
  // Only under a flood of saves: the next save of the series writes it whole again.
  if (!queued) log_sink::warn("quillmarch::coverage", "series save refused: the saver's queue is full");
}

void wait_for_saves() { saver().drain(); }

}  // namespace quillmarch::coverage
