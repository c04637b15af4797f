#pragma once
// A desktop notification: a title and a plain-text body. Showing one never blocks the caller:
// the freedesktop backend sends its request asynchronously with a 2 s limit, and when there
// is no session bus, no notification service, or the service answers with an error (or not
// in time), it calls the fallback instead (the program sounds the window bell there).
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace notifier {

struct Notice {
  std::string title;
  std::string body;
  friend bool operator==(const Notice&, const Notice&) = default;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void notify(const Notice& notice) = 0;
};

// Records what it was asked to show.
class FakeNotifier final : public Notifier {
 public:
  void notify(const Notice& notice) override { shown.push_back(notice); }
  std::vector<Notice> shown;
};

// The body as the notification service's markup: "&", "<" and ">" escaped, so outside text
// (a wallet's label) is shown as it is.
std::string escape_body(std::string_view text);

struct FreedesktopOptions {
  std::string app_name = "quillmarch";
  std::string sound_name = "message-new-instant";
  std::chrono::milliseconds timeout{2'000};
};

// Notify over the session bus, replacing the previous popup of this notifier, so a burst of
// notices shows one popup. Needs a Qt application object (the answer arrives on its thread);
// `fallback` runs on that thread when the notice could not be shown.
std::unique_ptr<Notifier> make_freedesktop_notifier(std::function<void(const Notice&)> fallback,
                                                    FreedesktopOptions options = {});

}  // namespace notifier
