/*
 * Walks the value depth first with an explicit heap stack, so hostile nesting cannot exhaust the
 * call stack.
 */
#include "depth.hpp"

#include <vector>

#include <boost/json/value.hpp>

namespace vorn_mcp::modules::report::doc::detail {

bool nesting_exceeds(const boost::json::value& value, int limit) {
  struct Item {
    const boost::json::value* v;
    int level;
  };
  std::vector<Item> stack{{&value, 0}};
  while (!stack.empty()) {
    // Copied before the pop, since later pushes may overwrite or reallocate that slot.
    const Item it = stack.back();
    stack.pop_back();
    if (it.v->is_array()) {
      // With limit 1, `[[]]` passes at level 0, then its inner array gives 1 + 1 > 1.
      if (it.level + 1 > limit) return true;
      for (const auto& e : it.v->get_array()) {
        if (e.is_structured()) stack.push_back({&e, it.level + 1});
      }
    } else if (it.v->is_object()) {
      if (it.level + 1 > limit) return true;
      for (const auto& kv : it.v->get_object()) {
        if (kv.value().is_structured()) stack.push_back({&kv.value(), it.level + 1});
      }
    }
  }
  return false;
}

}  // namespace vorn_mcp::modules::report::doc::detail
