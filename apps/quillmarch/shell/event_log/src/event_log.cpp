/*
 * Keeps the newest events in one process-wide ring behind a mutex. Pushes append until the ring is
 * full and then overwrite the oldest slot, while readers take the same lock and get copies.
 */
#include <chrono>
#include <mutex>

#include <quillmarch/event_log.hpp>

namespace quillmarch::event_log {

namespace {

// Fixed ring reserved once: dropping the oldest entry never shifts memory.
struct Ring {
  std::mutex mu;
  std::vector<Event> slots;
  std::size_t head = 0;  // index of the oldest entry
  std::size_t size = 0;
  std::uint64_t pushed = 0;
  Ring() { slots.reserve(kCapacity); }
};

// Built on first use; the language makes that initialization thread-safe.
Ring& ring() {
  static Ring r;
  return r;
}

std::int64_t now_ms() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

void push_event(EventLevel level, std::string_view source, std::string&& text) {
  auto& r = ring();
  std::lock_guard lock(r.mu);
  // The time is taken under the lock, so stamps are read in storage order.
  Event e{std::string(source), std::move(text), now_ms(), level};
  ++r.pushed;
  if (r.slots.size() < kCapacity) {
    r.slots.push_back(std::move(e));
    ++r.size;
    return;
  }
  // When full, the oldest slot takes the new event and head moves on; after slot 1999 it returns
  // to 0.
  r.slots[r.head] = std::move(e);
  r.head = (r.head + 1) % kCapacity;
}

}  // namespace

std::string_view label(EventLevel level) {
  switch (level) {
    case EventLevel::Info: return "INFO";
    case EventLevel::Warn: return "WARN";
    case EventLevel::Alert: return "ALERT";
    case EventLevel::Error: return "ERROR";
  }
  return "";
}

void push(EventLevel level, std::string_view source, std::string_view text) {
  push_event(level, source, std::string(text));
}

void push(EventLevel level, std::string_view source, std::string&& text) { push_event(level, source, std::move(text)); }

std::size_t len() {
  auto& r = ring();
  std::lock_guard lock(r.mu);
  return r.size;
}

std::uint64_t pushed_count() {
  auto& r = ring();
  std::lock_guard lock(r.mu);
  return r.pushed;
}

void clear() {
  auto& r = ring();
  std::lock_guard lock(r.mu);
  r.slots.clear();  // keeps the reserved room
  // Refilling appends from index 0, so head must match.
  r.head = 0;
  r.size = 0;
}

std::vector<Event> snapshot() {
  auto& r = ring();
  std::lock_guard lock(r.mu);
  std::vector<Event> out;
  out.reserve(r.size);
  // With head at 3, a full ring is read as 3 to 1999, then 0 to 2.
  for (std::size_t i = 0; i < r.size; ++i) out.push_back(r.slots[(r.head + i) % r.slots.size()]);
  return out;
}

}  // namespace quillmarch::event_log
