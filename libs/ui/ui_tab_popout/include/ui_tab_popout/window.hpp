#pragma once
// One shell window: title row with the tab strip, optional header, sidebar and the active
// tab's content, with the overlays the application adds. It reads its tabs from the shared
// state on every change and turns gestures into state operations.
#include <optional>
#include <QPointer>
#include <QWidget>

#include <ui_tab_popout/shell.hpp>

class QHBoxLayout;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace ui_tab_popout {

class TabChip;
class Sidebar;
class StripOverlay;

class BrowserWindow : public QWidget {
  Q_OBJECT
 public:
  BrowserWindow(Shell& shell, WindowId id);
  ~BrowserWindow() override;

  WindowId window_id() const { return window_id_; }
  Shell& shell() { return shell_; }

  // Redraws from the state.
  void sync();

  // Tab actions of this window.
  void new_tab();
  void close_active_tab();
  void reopen_closed_tab();
  void activate_next();
  void activate_previous();
  void activate_number(int k);
  void toggle_sidebar();
  bool sidebar_expanded() const { return sidebar_expanded_; }
  float sidebar_width() const { return sidebar_width_; }
  void set_sidebar_width_from_pointer(float x);
  const std::string& active_module() const { return active_module_; }
  void on_module_click(const std::string& id);

  // Rename in place.
  void start_rename(TabId tab);
  void finish_rename(TabId tab, std::optional<std::string> text);
  bool renaming() const { return rename_input_ != nullptr; }
  QLineEdit* rename_input() const { return rename_input_; }

  // Context menu actions.
  void pop_out(TabId tab);
  void close_window();
  void close_tab_by_button(TabId tab);

  float chip_width() const { return chip_width_; }
  std::optional<float> frozen_chip_width() const { return frozen_chip_width_; }
  void clear_frozen_width();
  bool overflowing() const { return overflow_; }
  int scroll_offset() const;  // 0 at the start, negative towards the end
  void scroll_by(float delta);
  TabChip* chip(TabId tab) const;
  QWidget* content_area() const { return content_area_; }
  // Records the screen bounds of the strip and of every chip in the state.
  void record_bounds();

 protected:
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class TabChip;
  friend class Sidebar;
  friend class StripOverlay;
  void build();
  void rebuild_chips(const WinState& w);
  void show_content(const WinState* w);
  void keep_active_in_view();
  void apply_palette();

  Shell& shell_;
  WindowId window_id_;
  std::optional<TabId> last_scrolled_tab_;
  std::optional<float> frozen_chip_width_;
  float chip_width_ = 220;
  bool overflow_ = false;
  std::string active_module_;
  float sidebar_width_ = 175;
  bool sidebar_expanded_ = true;
  bool fullscreen_controls_ = false;
  QLineEdit* rename_input_ = nullptr;
  std::optional<TabId> rename_tab_;
  std::string chip_signature_;

  QWidget* title_row_ = nullptr;
  QWidget* strip_ = nullptr;
  QHBoxLayout* strip_layout_ = nullptr;
  QWidget* left_arrow_ = nullptr;
  QWidget* right_arrow_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* chips_host_ = nullptr;
  QHBoxLayout* chips_layout_ = nullptr;
  QWidget* new_tab_button_ = nullptr;
  StripOverlay* overlay_ = nullptr;
  QWidget* header_ = nullptr;
  Sidebar* sidebar_ = nullptr;
  QWidget* content_area_ = nullptr;
  QVBoxLayout* content_layout_ = nullptr;
  QPointer<QWidget> shown_content_;
  QWidget* fullscreen_cluster_ = nullptr;
  std::vector<QPointer<QWidget>> overlays_;
};

}  // namespace ui_tab_popout
