/*
 * Keeps the toast list and its timing rules without widgets or a timer of its own; callers pass in
 * the current time. A toast goes from open to closing, by close() or an expired deadline, and a
 * later tick() erases it once kCloseDelay has passed. An open toast holds a deadline while time
 * runs, a remaining time while paused, or neither when it is sticky.
 */
#include <algorithm>

#include <ui_baseui/toast_state.hpp>

namespace ui_baseui {

std::string ToastState::add(const ToastSpec& desc, Instant now) {
  const Duration lifetime = desc.duration.value_or(kDefaultLifetime);
  std::string id;
  if (desc.id) {
    id = *desc.id;
  } else {
    ++next_id;
    id = "__toast-" + std::to_string(next_id);
  }
  // A zero lifetime is sticky; while paused the time left is kept instead of a deadline.
  auto start_timer = [&](Toast& t) {
    t.deadline.reset();
    t.remaining.reset();
    if (lifetime == Duration::zero()) return;
    if (paused_)
      t.remaining = lifetime;
    else
      t.deadline = now + lifetime;
  };
  for (auto& t : toasts) {
    // A closing toast is not revived: adding its id again creates a new entry.
    if (t.id == id && !t.closing) {
      t.kind = desc.kind;
      t.title = desc.title;
      t.message = desc.message;
      ++t.version;
      start_timer(t);
      apply_visible_limit();
      return id;
    }
  }
  Toast t;
  t.id = id;
  t.title = desc.title;
  t.message = desc.message;
  t.kind = desc.kind;
  t.seq = ++next_seq;
  start_timer(t);
  toasts.insert(toasts.begin(), std::move(t));
  apply_visible_limit();
  return id;
}

void ToastState::apply_visible_limit() {
  std::size_t open = 0;
  for (auto& t : toasts) {
    if (t.closing) {
      t.hidden = false;
      continue;
    }
    // The newest toasts come first, so the limit hides the oldest open ones. Closing entries are
    // not counted.
    t.hidden = open >= kMaxVisible;
    ++open;
  }
}

TickOutcome ToastState::tick(Instant now) {
  TickOutcome out;
  for (auto& t : toasts) {
    if (!t.closing && t.deadline && *t.deadline <= now) {
      t.closing = true;
      t.closed_at = now;
      t.deadline.reset();
      out.changed = true;
    }
  }
  std::erase_if(toasts, [&](const Toast& t) {
    if (t.closing && t.closed_at && now >= *t.closed_at + kCloseDelay) {
      out.removed.push_back(t.id);
      return true;
    }
    return false;
  });
  if (!out.removed.empty()) out.changed = true;
  if (out.changed) apply_visible_limit();
  return out;
}

bool ToastState::close(const std::string& id, Instant now) {
  for (auto& t : toasts) {
    if (t.id == id && !t.closing) {
      t.closing = true;
      t.closed_at = now;
      t.deadline.reset();
      t.remaining.reset();
      // The entry stays in the list until it is removed; the next older one shows then.
      return true;
    }
  }
  return false;
}

bool ToastState::set_paused(bool paused, Instant now) {
  if (paused == paused_) return false;
  paused_ = paused;
  for (auto& t : toasts) {
    if (t.closing) continue;
    if (paused && t.deadline) {
      // With a deadline at 5 s, pausing at 3 s keeps 2 s, and resuming at 10 s sets the deadline
      // to 12 s. An overdue toast keeps zero and expires on the first tick after resuming.
      t.remaining = *t.deadline > now ? std::chrono::duration_cast<Duration>(*t.deadline - now) : Duration::zero();
      t.deadline.reset();
    } else if (!paused && t.remaining) {
      t.deadline = now + *t.remaining;
      t.remaining.reset();
    }
  }
  return true;
}

bool ToastState::set_hovered(std::uint64_t area, bool hovered, Instant now) {
  if (hovered)
    hover_areas_.insert(area);
  else
    hover_areas_.erase(area);
  return set_paused(!hover_areas_.empty(), now);
}

std::vector<std::size_t> toast_depths(const std::vector<Toast>& toasts) {
  std::vector<std::size_t> depth(toasts.size(), 0);
  std::size_t d = 0;
  for (std::size_t i = toasts.size(); i-- > 0;) {
    if (toasts[i].hidden) continue;
    // Counts from the oldest: three open toasts get 2, 1, 0. If the oldest is closing, the result
    // is 1, 0, 0.
    depth[i] = toasts[i].closing ? 0 : d++;
  }
  return depth;
}

}  // namespace ui_baseui
