#pragma once
// The copilot panel as a workspace panel: widgets built from the panel model at every repaint
// (tab strip, transcript, credentials prompt, composer, settings card), with the widgets that
// hold user state kept across repaints (text inputs, the Markdown views of answers, the model
// menu while its contents are unchanged). Element ids are object names.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <browser_launcher/browser_launcher.hpp>
#include <quillmarch/ai_panel.hpp>
#include <quillmarch/panel.hpp>

namespace ui_markdown::view {
class MarkdownDocView;
}

namespace quillmarch::ai_panel_view {

struct Options {
  // The managed MCP configuration's path, or the error text shown in the transcript.
  std::function<std::expected<std::string, std::string>()> mcp_config_path;
  // Opens links of answers and the login page (http and https only).
  std::shared_ptr<browser_launcher::Launcher> launcher;
  // The file dialog; none: the system's.
  std::function<void(std::function<void(std::vector<std::filesystem::path>)>)> pick_files;
  // The panel's timers; none: Qt timers on the UI thread.
  std::function<ai_panel::Task(std::chrono::milliseconds, std::function<bool()>)> every;
  // Toasts; none: the application's toast manager.
  std::function<void(const std::string&)> toast;
  // Replaces the host core's operations (tests).
  std::function<std::unique_ptr<ai_panel::PanelHost>(ai_panel::PanelHost& base)> wrap_host;
};

class AiPanelView : public workspace::Panel {
 public:
  explicit AiPanelView(Options options, QWidget* parent = nullptr);
  ~AiPanelView() override;

  ai_panel::AiCopilotPanel& model();
  // Builds the widgets from the model now (the repaint requests do this at the next turn of
  // the event loop, once however many were asked for).
  void render_now();
  int render_count() const;
  int menu_builds() const;
  // The Markdown view of entry `index` of the active conversation, if any.
  ui_markdown::view::MarkdownDocView* markdown_view(std::size_t index) const;

  void redraw_texts() override;

 protected:
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

workspace::Panel* make_panel(Options options = {});
// Installs the copilot panel's constructor in the workspace's panel table.
void install();

}  // namespace quillmarch::ai_panel_view
