#pragma once
// The one way work reaches the UI thread from any thread. No Qt here: sources and models
// that only need to hand a call over include this instead of the Qt object headers.
#include <functional>

namespace ui_baseui {

// Queues `fn` to run on the UI thread (the application object's thread) after the events
// already queued there. False, with `fn` dropped on the calling thread, when there is no
// application object.
bool post_to_ui(std::function<void()> fn);

}  // namespace ui_baseui
