// The handler list that a panel's events and the workspace bus deliver through: the order of
// delivery, what a handler that subscribes or ends subscriptions while the list fires does to
// that fire and the next, and subscriptions and fires that outlive the list.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <quillmarch/panel_bus.hpp>

namespace {

namespace ws = quillmarch::workspace;
using IntHandlerList = ws::HandlerList<std::function<void(int)>>;

// What a handler does the first time it is called.
struct HandlerAct {
  int ends = -1;      // the handler whose subscription it ends (-1: none)
  bool adds = false;  // whether it subscribes a new handler, "n"
};

struct HandlerListCase {
  const char* what;
  std::vector<HandlerAct> acts;  // one a handler, subscribed in this order as "0", "1", ...
  std::string first, second;     // who the first fire and the next one call, in order
  std::size_t left;              // the subscribers after both
};

TEST(HandlerList, CallsInSubscriptionOrderAndKeepsToChangesMadeWhileFiring) {
  const HandlerListCase cases[] = {
      {"subscription order", {{}, {}, {}}, "012", "012", 3},
      {"an earlier handler ends a later one", {{.ends = 1}, {}, {}}, "02", "02", 2},
      {"a handler ends itself", {{}, {.ends = 1}, {}}, "012", "02", 2},
      {"a later handler ends an earlier one", {{}, {}, {.ends = 0}}, "012", "12", 2},
      {"a handler subscribes another", {{.adds = true}, {}, {}}, "012", "012n", 4},
      {"a handler ends the next and subscribes", {{}, {.ends = 2, .adds = true}, {}}, "01", "01n", 3},
  };
  for (const auto& c : cases) {
    IntHandlerList list;
    std::string log;
    std::vector<ws::Subscription> subs;
    subs.reserve(c.acts.size() + 1);
    std::vector<bool> acted(c.acts.size(), false);
    for (std::size_t i = 0; i < c.acts.size(); ++i)
      subs.push_back(list.add([&, i](int) {
        log += static_cast<char>('0' + i);
        if (acted[i]) return;
        acted[i] = true;
        if (c.acts[i].ends >= 0) subs[static_cast<std::size_t>(c.acts[i].ends)].reset();
        if (c.acts[i].adds) subs.push_back(list.add([&](int) { log += 'n'; }));
      }));
    EXPECT_EQ(list.size(), c.acts.size()) << c.what;
    list.fire(0);
    EXPECT_EQ(log, c.first) << c.what;
    log.clear();
    list.fire(0);
    EXPECT_EQ(log, c.second) << c.what;
    EXPECT_EQ(list.size(), c.left) << c.what;
  }
}

TEST(HandlerList, PassesTheFiredValues) {
  ws::HandlerList<std::function<void(int, const std::string&)>> list;
  std::vector<std::string> got;
  auto sub = list.add([&](int n, const std::string& s) { got.push_back(std::to_string(n) + s); });
  list.fire(3, std::string("x"));
  list.fire(4, std::string("y"));
  EXPECT_EQ(got, (std::vector<std::string>{"3x", "4y"}));
}

TEST(HandlerList, ASubscriptionOutlivingItsListEndsNothing) {
  ws::Subscription ended_late;
  ws::Subscription dropped_late;
  {
    IntHandlerList list;
    ended_late = list.add([](int) {});
    dropped_late = list.add([](int) {});
    EXPECT_EQ(list.size(), 2u);
  }
  ended_late.reset();
  ended_late.reset();
}  // dropped_late goes with the list already gone

TEST(HandlerList, AFireGoesOnWhenAHandlerDropsTheListsOwner) {
  auto list = std::make_unique<IntHandlerList>();
  std::string log;
  auto a = list->add([&](int) {
    log += 'a';
    list.reset();
  });
  auto b = list->add([&](int) { log += 'b'; });
  list->fire(0);
  EXPECT_EQ(log, "ab");
  EXPECT_EQ(list, nullptr);
}

}  // namespace
