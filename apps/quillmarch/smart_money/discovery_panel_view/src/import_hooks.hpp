#pragma once
// The Smart Money side of the workspace's imports: the address book, the candidate archive's
// pinned run and history, and the agent context document.
#include <quillmarch/workspace.hpp>

namespace quillmarch::smart_money::discovery {

workspace::SmartMoneyImportHooks smart_money_import_hooks();

}  // namespace quillmarch::smart_money::discovery
