#pragma once
// The event bus of one workspace: a panel publishes a value of its own type, and every
// subscriber of that type receives it with its sender and the link group the sender is in at
// that moment. Modules above the shell route the values they understand (they name the type)
// to the panels of the sender's group, which the bus tells them (`group_of`); the shell itself
// knows none of those types. Main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

namespace quillmarch::workspace {

// Ends a delivery when dropped.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& o) noexcept : cancel_(std::exchange(o.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      reset();
      cancel_ = std::exchange(o.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }
  void reset() {
    if (cancel_) std::exchange(cancel_, nullptr)();
  }

 private:
  std::function<void()> cancel_;
};

// Who sent a value: the panel's entity id and its link group when it sent it (0: not linked,
// or not on the workspace's canvas).
struct Sender {
  std::uint64_t entity = 0;
  std::uint8_t group = 0;
};

class PanelBus {
 public:
  // The link group the canvas shows for an entity's panel now; 0 for an unlinked panel and for
  // an entity the canvas does not hold.
  using GroupOf = std::function<std::uint8_t(std::uint64_t entity)>;
  explicit PanelBus(GroupOf group_of) : group_of_(std::move(group_of)) {}
  PanelBus(const PanelBus&) = delete;
  PanelBus& operator=(const PanelBus&) = delete;

  // Every value of T, in subscription order. A handler may publish, subscribe or end a
  // subscription; one ended meanwhile receives nothing more.
  template <class T>
  Subscription subscribe(std::function<void(const Sender&, const T&)> handler) {
    return add(std::type_index(typeid(T)),
               [h = std::move(handler)](const Sender& s, const void* v) { h(s, *static_cast<const T*>(v)); });
  }
  // A value of T from the entity `source`.
  template <class T>
  void publish(std::uint64_t source, const T& value) const {
    deliver(std::type_index(typeid(T)), Sender{source, group_of(source)}, &value);
  }

  std::uint8_t group_of(std::uint64_t entity) const { return group_of_ ? group_of_(entity) : 0; }
  // Whether `entity` is in the (linked) group `group` now.
  bool in_group(std::uint64_t entity, std::uint8_t group) const { return group != 0 && group_of(entity) == group; }

 private:
  using Erased = std::function<void(const Sender&, const void*)>;
  struct Handlers {
    std::uint64_t next = 0;
    std::map<std::type_index, std::map<std::uint64_t, Erased>> by_type;
  };
  Subscription add(std::type_index type, Erased handler);
  void deliver(std::type_index type, const Sender& sender, const void* value) const;

  GroupOf group_of_;
  std::shared_ptr<Handlers> handlers_ = std::make_shared<Handlers>();
};

}  // namespace quillmarch::workspace
