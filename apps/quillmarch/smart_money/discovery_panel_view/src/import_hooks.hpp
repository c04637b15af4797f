#pragma once
// The Smart Money side of the routing's imports: the address book, the candidate archive's
// pinned run and history, and the agent context document.
#include <quillmarch/smart_money/routing.hpp>

namespace quillmarch::smart_money::discovery {

routing::ImportHooks smart_money_import_hooks();

}  // namespace quillmarch::smart_money::discovery
