#pragma once
// A panel's live feed: a channel receiver drained on the thread `post` runs its work on (the UI
// thread), one batch per wake-up; dropping the returned handle ends delivery. The drain itself
// is the shell's, shared with the data modules below the panels.
#include <quillmarch/posted_drain.hpp>

namespace quillmarch::panel_rows {

using posted_drain::drain_batches;

}  // namespace quillmarch::panel_rows
