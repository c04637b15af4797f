#pragma once
// The indicator script editor panel. It never runs the script: the run button hands the
// editor's text to the script store and switches the script on, every chart runs it over its
// own bars and reports back through the store, and the panel shows that report.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quillmarch/panel.hpp>
#include <quillmarch/script_store.hpp>

class QPlainTextEdit;
class QPushButton;
class QLabel;
class QVBoxLayout;

namespace quillmarch::script_panel {

// The built-in sample: a Bollinger band of period 20 and width 2 (273 bytes).
extern const std::string_view SAMPLE_SCRIPT;

// The panel re-renders this often, so its report follows the charts' runs.
inline constexpr int kRefreshMs = 500;
// Above this live-rerun interval the report warns that the script is heavy.
inline constexpr double kHeavyThrottleMs = 260;
// Characters of one printed line the status area shows (the whole line reaches the terminal
// panel): a script may print 100,000 characters at a time, far more than a label lays out in
// a frame.
inline constexpr std::size_t kShownPrintChars = 300;

// ---- what the panel shows, free of any widget -------------------------------------------------

enum class Role { Text, Muted, Accent, Gold, Rising, Falling };

struct Line {
  std::string text;
  Role role = Role::Text;
  friend bool operator==(const Line&, const Line&) = default;
};

struct View {
  bool modified = false;  // the script is on and the editor differs from the last run
  Role run_role = Role::Accent;
  Line toggle;
  std::optional<Line> notice;
  std::vector<Line> status;  // the status area, top to bottom
  friend bool operator==(const View&, const View&) = default;
};

// The panel's view from the store's report and switch, the editor's text and the text of the
// last press of run.
View view(const script_store::RunStatus& status, bool enabled, std::string_view editor_text, std::string_view last_run);

// The text of the editor when it is first made: the store's source, or the sample when that
// is empty or only white space.
std::string first_text(std::string_view source);

// ---- the panel --------------------------------------------------------------------------------

// Calls `tick` every `period_ms` until the returned handle is dropped.
using StartTimer = std::function<std::shared_ptr<void>(int period_ms, std::function<void()> tick)>;
// A Qt timer on the UI thread.
StartTimer qt_timer();

class ScriptPanel final : public workspace::Panel {
 public:
  explicit ScriptPanel(script_store::Store& store = script_store::S(), StartTimer timer = qt_timer(),
                       QWidget* parent = nullptr);
  ~ScriptPanel() override;

  // The editor's text; empty before the first render.
  std::string text() const;
  // The buttons.
  void run();
  void toggle();
  void sample();
  // Brings every part of the panel up to date with the store. The widgets are set only when
  // the view changed, so the refresh does not lay the texts out again every time.
  void render();
  // After a change of skin or language: everything is set again.
  void redraw_texts() override;

  const std::string& last_run() const { return last_run_; }

 private:
  script_store::Store& store_;
  std::string last_run_;
  QPlainTextEdit* editor_ = nullptr;
  QPushButton* run_ = nullptr;
  QPushButton* toggle_ = nullptr;
  QPushButton* sample_ = nullptr;
  QLabel* notice_ = nullptr;
  QVBoxLayout* editor_box_ = nullptr;
  QWidget* status_area_ = nullptr;
  std::vector<QLabel*> status_lines_;
  std::optional<View> shown_;  // what the widgets show now
  std::shared_ptr<void> refresh_;
};

// Registers the panel as the workspace's script panel, over the application's store.
void install();

}  // namespace quillmarch::script_panel
