#include <interned_text/label.hpp>

#include <array>
#include <mutex>
#include <ostream>
#include <unordered_set>

namespace interned_text {

namespace {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
};

// Never destroyed: labels in static objects may outlive any order of destruction.
struct Table {
  std::mutex mutex;
  std::unordered_set<std::string, TextHash, std::equal_to<>> texts;
};
Table& table() {
  static Table* t = new Table;
  return *t;
}

const std::string& empty_text() {
  static const std::string* e = new std::string;
  return *e;
}

// The last texts each thread interned, by hash: a record built from another's texts mostly
// asks for the same few, and this spares it the table's lock.
struct Recent {
  std::array<const std::string*, 64> slots{};
};
thread_local Recent recent;

const std::string* interned(std::string_view text) {
  const std::size_t h = TextHash()(text);
  const std::string*& slot = recent.slots[h % recent.slots.size()];
  if (slot && *slot == text) return slot;
  Table& t = table();
  std::lock_guard lock(t.mutex);
  if (const auto it = t.texts.find(text); it != t.texts.end()) return slot = &*it;
  if (t.texts.size() >= Label::kMaxTexts) return nullptr;
  return slot = &*t.texts.emplace(text).first;
}

}  // namespace

std::uintptr_t Label::empty_bits() noexcept { return reinterpret_cast<std::uintptr_t>(&empty_text()); }

Label::Label() noexcept : p_(empty_bits()) {}

Label::Label(std::string_view text) : p_(empty_bits()) {
  if (text.empty()) return;
  if (text.size() <= kMaxInterned)
    if (const std::string* s = interned(text)) {
      p_ = reinterpret_cast<std::uintptr_t>(s);
      return;
    }
  p_ = own_copy(text);
}

std::uintptr_t Label::own_copy(std::string_view text) {
  return reinterpret_cast<std::uintptr_t>(new std::string(text)) | kOwned;
}

std::size_t Label::interned_texts() {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  return t.texts.size();
}

std::ostream& operator<<(std::ostream& os, const Label& label) { return os << label.view(); }

}  // namespace interned_text
