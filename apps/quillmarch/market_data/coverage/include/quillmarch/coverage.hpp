#pragma once
// Per-minute series (open interest, volume delta, liquidity, tape): one-minute buckets keyed
// by floor(t / 60000) x 60000 ms, at most seven days of keys, kept per coin in a headerless
// CSV file under the configuration directory. Files are replaced through a temporary file and
// a rename by one background saver, so a kill mid-save leaves the old or the new text and an
// older save never lands after a newer one.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillmarch::coverage {

// Seven days of minutes.
inline constexpr std::size_t kWindowMinutes = 10'080;

// Removes the greatest minute from the set and returns it; none for an empty set. The newest
// minute of a saved store was still being filled, so loading forgets it.
std::optional<std::int64_t> forget_in_progress_minute(std::set<std::int64_t>& covered);

// floor(t / 60000) x 60000, rounding toward minus infinity.
std::int64_t minute_key(std::int64_t t_ms);

// Drops the smallest keys until at most kWindowMinutes remain.
template <class Ordered>
void trim_to_window(Ordered& keys) {
  while (keys.size() > kWindowMinutes) keys.erase(keys.begin());
}

// The coin's file name: ASCII letters, digits and "-" kept, every other character (each
// non-ASCII code point counting once) one "_", then ".csv".
std::string series_file_name(std::string_view coin);
// config_dir / dir / series_file_name(coin); creates nothing.
std::filesystem::path series_path(std::string_view dir, std::string_view coin);

// Appends the shortest text that reads back as `v`, never in exponent form and without a
// point when whole (12, 0.5, 0.0000001).
void append_number(std::string& out, double v);

// The lines of a series file, "\r\n" read as "\n"; nothing when the file is missing, cannot be
// read or is not UTF-8 text.
std::vector<std::string> read_lines(const std::filesystem::path& file);
// Fields of a line split at every ",", each trimmed of white space.
std::vector<std::string_view> split_fields(std::string_view line);
// A line split at its first "," only: key and the rest, both trimmed; none without a ",".
std::optional<std::pair<std::string_view, std::string_view>> split_first(std::string_view line);

// The save counters of one series: per file path, the number of the latest save requested.
struct SaveSeq {
  std::mutex mutex;
  std::map<std::string, std::uint64_t> latest;
};

// Messages of a logged save; a save without them fails silently.
struct SaveLog {
  std::string_view target;
  std::string_view dir_failed;
  std::string_view write_failed;
};

// Queues a save of `file`: on the saver thread, unless a newer save of the same path has been
// requested meanwhile, `format` runs, the directory is created and the file is replaced.
void save_in_background(SaveSeq& seq, std::filesystem::path file, std::function<std::string()> format,
                        std::optional<SaveLog> log);
// Waits until every save queued before the call has run (tests; orderly shutdown).
void wait_for_saves();

}  // namespace quillmarch::coverage
