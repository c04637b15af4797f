#pragma once
// The event bus of one workspace: a panel publishes a value of its own type, and every
// subscriber of that type receives it with its sender and the link group the sender is in at
// that moment. Modules above the shell route the values they understand (they name the type)
// to the panels of the sender's group, which the bus tells them (`group_of`); the shell itself
// knows none of those types. Main thread only.
#include <cstddef>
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

// The handlers of one kind of event, called in the order they subscribed. A handler may add or
// end subscriptions while the list fires: one added meanwhile waits for the next fire, one ended
// meanwhile is not called again. A Subscription that outlives the list ends nothing.
template <class Handler>
class HandlerList {
 public:
  Subscription add(Handler handler) {
    const std::uint64_t id = ++state_->next;
    state_->handlers.emplace(id, std::move(handler));
    return Subscription([weak = std::weak_ptr<State>(state_), id] {
      if (auto s = weak.lock()) s->handlers.erase(id);
    });
  }
  template <class... Args>
  void fire(const Args&... args) const {
    // The list as it stands now. Its handlers stay alive while one of them runs (it may drop
    // the list's owner), so nothing of `this` is read once the first one has been called.
    const std::shared_ptr<State> keep = state_;
    std::vector<std::uint64_t> ids;
    ids.reserve(keep->handlers.size());
    for (const auto& [id, h] : keep->handlers) ids.push_back(id);
    for (const std::uint64_t id : ids) {
      auto it = keep->handlers.find(id);
      if (it == keep->handlers.end()) continue;
      const Handler handler = it->second;  // the handler may end its own subscription
      handler(args...);
    }
  }
  std::size_t size() const { return state_->handlers.size(); }

 private:
  struct State {
    std::uint64_t next = 0;
    std::map<std::uint64_t, Handler> handlers;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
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
  Subscription add(std::type_index type, Erased handler);
  void deliver(std::type_index type, const Sender& sender, const void* value) const;

  GroupOf group_of_;
  std::map<std::type_index, HandlerList<Erased>> by_type_;
};

}  // namespace quillmarch::workspace
