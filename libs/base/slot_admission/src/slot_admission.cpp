#include <list>
#include <mutex>
#include <vector>

#include <slot_admission/slot_admission.hpp>

namespace slot_admission {

namespace {

struct Entry {
  std::uint64_t id = 0;
  // When the connection began waiting for its current head: its acceptance, or the answer
  // of its previous request. Smaller is longer waiting.
  std::uint64_t since = 0;
  std::size_t received = 0;
  bool complete = false;  // the current head is complete (never evicted then)
  bool slot = false;      // holds a slot; otherwise an arrival
  bool evicted = false;
  Hooks hooks;
};

}  // namespace

struct Shared {
  explicit Shared(Limits l) : limits(l) {}

  Limits limits;
  mutable std::mutex mutex;
  std::list<Entry> entries;  // in acceptance order; evicted ones stay until their ticket drops
  std::uint64_t next_id = 0;
  std::uint64_t clock = 0;
  std::size_t holders = 0;
  std::size_t waiting_arrivals = 0;
  // Hooks to run once the lock is released.
  std::vector<std::function<void()>> due;

  Entry* find(std::uint64_t id) {
    for (auto& e : entries)
      if (e.id == id) return &e;
    return nullptr;
  }

  // The place to give up for `e`: among entries on the chosen side (slot holders, or
  // arrivals), one still waiting for its head that has sent no more than `e` (any, once `e`'s
  // head is complete), longest waiting first.
  Entry* victim_for(const Entry& e, bool holders_side) {
    Entry* best = nullptr;
    for (auto& v : entries) {
      if (&v == &e || v.evicted || v.complete || v.slot != holders_side) continue;
      if (!e.complete && v.received > e.received) continue;
      if (!best || v.since < best->since) best = &v;
    }
    return best;
  }

  void evict(Entry& v) {
    v.evicted = true;
    if (v.slot) {
      v.slot = false;
      --holders;
    } else {
      --waiting_arrivals;
    }
    if (v.hooks.evict) due.push_back(v.hooks.evict);
  }

  void take_slot(Entry& e) {
    if (!e.slot) --waiting_arrivals;
    e.slot = true;
    ++holders;
  }

  // An arrival takes a free slot, or the slot of a holder that gives way to it.
  bool try_promote(Entry& e) {
    if (holders < limits.slots) {
      take_slot(e);
      return true;
    }
    if (Entry* v = victim_for(e, true)) {
      evict(*v);
      take_slot(e);
      return true;
    }
    return false;
  }

  // A freed slot goes to the arrival that is furthest: a complete head (longest waiting),
  // else the one that has sent most.
  void hand_over_free_slot() {
    while (holders < limits.slots) {
      Entry* best = nullptr;
      for (auto& e : entries) {
        if (e.evicted || e.slot) continue;
        if (!best ||
            (e.complete != best->complete ? e.complete
                                          : (e.complete ? e.since < best->since : e.received > best->received))) {
          best = &e;
        }
      }
      if (!best) return;
      take_slot(*best);
      if (best->complete && best->hooks.slotted) due.push_back(best->hooks.slotted);
    }
  }

  void run_due(std::unique_lock<std::mutex>& lock) {
    if (due.empty()) return;
    auto hooks = std::move(due);
    due.clear();
    lock.unlock();
    for (auto& h : hooks) h();
  }
};

Ticket::Ticket(std::shared_ptr<Shared> shared, std::uint64_t id) : shared_(std::move(shared)), id_(id) {}

Ticket::~Ticket() {
  std::unique_lock lock(shared_->mutex);
  for (auto it = shared_->entries.begin(); it != shared_->entries.end(); ++it) {
    if (it->id != id_) continue;
    if (!it->evicted) {
      if (it->slot) {
        --shared_->holders;
      } else {
        --shared_->waiting_arrivals;
      }
    }
    shared_->entries.erase(it);
    break;
  }
  shared_->hand_over_free_slot();
  shared_->run_due(lock);
}

void Ticket::received(std::size_t bytes) {
  std::unique_lock lock(shared_->mutex);
  Entry* e = shared_->find(id_);
  if (!e || e->evicted || e->complete) return;
  e->received = bytes;
  if (!e->slot) shared_->try_promote(*e);
  shared_->run_due(lock);
}

Turn Ticket::head_complete() {
  std::unique_lock lock(shared_->mutex);
  Entry* e = shared_->find(id_);
  if (!e || e->evicted) return Turn::Evicted;
  e->complete = true;
  const bool slot = e->slot || shared_->try_promote(*e);
  shared_->run_due(lock);
  return slot ? Turn::Serve : Turn::Wait;
}

bool Ticket::answered(std::size_t buffered) {
  std::unique_lock lock(shared_->mutex);
  Entry* e = shared_->find(id_);
  if (!e || e->evicted) return false;
  e->complete = false;
  e->received = buffered;
  e->since = ++shared_->clock;
  // A complete head waiting for a slot is further than any head still to come.
  bool waiting = false;
  for (const auto& a : shared_->entries) waiting = waiting || (!a.evicted && !a.slot && a.complete);
  if (waiting && e->slot) {
    e->evicted = true;
    e->slot = false;
    --shared_->holders;
    shared_->hand_over_free_slot();
  }
  shared_->run_due(lock);
  return !waiting;
}

bool Ticket::evicted() const {
  std::lock_guard lock(shared_->mutex);
  const Entry* e = shared_->find(id_);
  return !e || e->evicted;
}

Table::Table(Limits limits) : shared_(std::make_shared<Shared>(limits)) {}
Table::Table(Table&&) noexcept = default;
Table& Table::operator=(Table&&) noexcept = default;
Table::~Table() = default;

std::unique_ptr<Ticket> Table::arrive(std::size_t received, Hooks hooks) {
  Shared& s = *shared_;
  std::unique_lock lock(s.mutex);
  Entry& e = s.entries.emplace_back();
  e.id = ++s.next_id;
  e.since = ++s.clock;
  e.received = received;
  e.hooks = std::move(hooks);
  ++s.waiting_arrivals;
  if (!s.try_promote(e) && s.waiting_arrivals > s.limits.arrivals) {
    if (Entry* v = s.victim_for(e, false)) {
      s.evict(*v);
    } else {
      s.entries.pop_back();
      --s.waiting_arrivals;
      return nullptr;
    }
  }
  const std::uint64_t id = e.id;
  s.run_due(lock);
  return std::make_unique<Ticket>(shared_, id);
}

std::size_t Table::open() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->holders + shared_->waiting_arrivals;
}

std::size_t Table::holding() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->holders;
}

}  // namespace slot_admission
