#pragma once
// The process-wide book and its saves, shared by the book's operations and the engine.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <quillmarch/alerts_data.hpp>

namespace quillmarch::alerts_data::detail {

struct Store {
  std::mutex m;
  std::optional<AlertBook> book;  // loaded on first use
  std::uint64_t save_seq = 0;     // numbers the texts in the order the book changed
};

Store& store();
// The book, loaded first when this is the first use. Caller holds the lock.
AlertBook& book_locked(Store& s);

// A file text with its place in the order of changes.
struct PendingSave {
  std::uint64_t seq = 0;
  std::string text;
};
// The current book's text, numbered. Caller holds the lock (the book is loaded).
PendingSave text_locked(Store& s);
// Writes the text unless a newer one has been written already. Called without the book's lock.
void save(const PendingSave& pending);
void set_blocked(bool on);
void reset();

}  // namespace quillmarch::alerts_data::detail
