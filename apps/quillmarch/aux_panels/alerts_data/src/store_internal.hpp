#pragma once
// A store's book, its saves, the engine's context values and the queue of fired alerts, shared
// by the book's operations and the engine.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <quillmarch/alerts_data.hpp>

namespace quillmarch::alerts_data {

// A file text with its place in the order of changes.
struct PendingSave {
  std::uint64_t seq = 0;
  std::string text;
};

struct AlertStore::State {
  // Empty: "alerts.json" of the configuration directory at each use.
  std::optional<std::filesystem::path> file;

  std::mutex m;
  std::optional<AlertBook> book;  // loaded on first use
  std::uint64_t save_seq = 0;     // numbers the texts in the order the book changed

  std::mutex save_m;
  std::uint64_t written = 0;  // the sequence number of the newest text written or skipped
  bool blocked = false;       // a damaged file that could not be set aside stays as it is

  std::mutex ctx_m;
  std::unordered_map<std::string, CoinCtx> ctx;
  std::atomic<bool> ctx_started{false};

  std::mutex triggered_m;
  std::vector<Alert> triggered;

  std::filesystem::path path() const;
  // See AlertStore::load.
  AlertBook load();
  // The book, loaded first when this is the first use. Caller holds `m`.
  AlertBook& book_locked();
  // The current book's text, numbered. Caller holds `m` (the book is loaded).
  PendingSave text_locked();
  // Writes the text unless a newer one has been written already. Called without `m`.
  void save(const PendingSave& pending);
  void set_blocked(bool on);
  // Whether the book's text stays within the file's bound, with room left for every alert to
  // fire once more.
  static bool fits(const AlertBook& book, const std::string& text);
};

}  // namespace quillmarch::alerts_data
