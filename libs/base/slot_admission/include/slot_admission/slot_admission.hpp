#pragma once
// The connection slots of a loopback HTTP server that must stay reachable while local
// processes flood it with connections that never finish their heads.
//
// A server accepts every connection at once and asks the table for its place. At most
// `slots` connections hold a slot; while every slot is taken a newcomer takes the slot of a
// holder still waiting for its head that has sent no more of it than the newcomer has,
// longest waiting first (a kept-alive connection waiting for its next request has sent
// nothing of it). A newcomer that finds no such holder waits in one of `arrivals` further
// places, reading its head, and tries again whenever more of it arrives; once its head is
// complete any waiting holder gives way to it, and when every holder is busy with a request
// it is handed the next slot that frees. A full arrival room gives way the same way to a
// newcomer; one that has sent less than every waiting arrival is refused. A connection whose
// head is complete is never evicted for a newcomer, and no connection loses its place to one
// that has sent less.
//
// Thread-safe. The hooks run outside the table's lock, on the thread whose call caused them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace slot_admission {

struct Limits {
  std::size_t slots = 64;
  std::size_t arrivals = 64;
};

struct Hooks {
  // The connection must give up its place now: the server closes it.
  std::function<void()> evict;
  // A connection whose complete head waited for a slot now holds one and may be served.
  std::function<void()> slotted;
};

// What `Ticket::head_complete` tells the server.
enum class Turn {
  Serve,    // the connection holds a slot: serve the request
  Wait,     // every holder is busy: `slotted` runs once a slot is handed over
  Evicted,  // the connection was given up before its head completed: close it
};

struct Shared;

// One accepted connection's place; dropping it (when the connection closes) frees the place.
class Ticket {
 public:
  Ticket(std::shared_ptr<Shared> shared, std::uint64_t id);
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;
  ~Ticket();

  // Bytes of the current head received so far.
  void received(std::size_t bytes);
  // The current head is complete.
  Turn head_complete();
  // The request was answered and the connection waits for its next one, of which `buffered`
  // bytes have arrived. False when it must close instead: a waiting complete head takes its
  // slot.
  bool answered(std::size_t buffered = 0);
  bool evicted() const;

 private:
  std::shared_ptr<Shared> shared_;
  std::uint64_t id_ = 0;
};

class Table {
 public:
  explicit Table(Limits limits);
  Table(Table&&) noexcept;
  Table& operator=(Table&&) noexcept;
  ~Table();

  // A connection just accepted, with `received` bytes of its head already read. None when it
  // must be closed at once (no place for it, and it has sent less than every waiting arrival).
  // The hooks of the connections it displaces run before this returns.
  std::unique_ptr<Ticket> arrive(std::size_t received, Hooks hooks);

  // Connections with a place (evicted ones excluded), and those of them holding a slot.
  std::size_t open() const;
  std::size_t holding() const;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace slot_admission
