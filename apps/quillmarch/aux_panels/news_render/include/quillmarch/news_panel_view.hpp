#pragma once
// The news feed panel as a workspace panel and its entry in the panel factory.
#include <memory>

#include <quillmarch/news_panel.hpp>
#include <quillmarch/panel.hpp>

namespace quillmarch::news_render {

struct PanelOptions {
  // Pages and the realtime channel; none: the news backend with its default settings.
  std::shared_ptr<news_panel::NewsSource> source;
  // Timers and clocks (tests drive them by hand); none: the UI toolkit's. Its repaint is not
  // used: the panel repaints itself.
  std::shared_ptr<news_panel::NewsHost> clock;
};

workspace::Panel* make_panel(PanelOptions options = {});

// The model behind a panel that make_panel built (none for any other panel).
std::shared_ptr<news_panel::NewsPanel> model_of(workspace::Panel* panel);

// Puts the panel into the workspace's panel factory for the news kind.
void install();

}  // namespace quillmarch::news_render
