/*
 * Builds the area where a message is written, its model button with the popup menu, and the keys
 * that tell render() when the tab strip or composer is out of date. render() stores pill_text
 * first, then compares the composer key, and calls composer_widget() only on a difference. That
 * function borrows the lasting input and buttons from the holder, so it must run after the
 * previous composer was released. Whatever the composer displays has to be reflected in its key,
 * or the screen goes stale.
 */
#include <quillmarch/ai_panel_view.hpp>

#include <QIcon>
#include <ui_baseui/icon.hpp>
#include "panel_view_parts.hpp"

namespace quillmarch::ai_panel_view {

// ---- composer -------------------------------------------------------------------------

QWidget* AiPanelView::Impl::composer_widget() {
  AiCopilotPanel& p = *panel;
  auto& c = p.active_conversation();
  auto* outer = new QWidget;
  outer->setObjectName("ai-composer");
  auto* ol = new QVBoxLayout(outer);
  ol->setContentsMargins(8, 8, 8, 4);
  auto* boxw = new QFrame;
  boxw->setObjectName("ai-composer-box");
  set_sheet(boxw, sheets().composer_box);
  auto* bl = new QVBoxLayout(boxw);
  bl->setContentsMargins(8, 4, 8, 4);
  bl->setSpacing(4);
  ol->addWidget(boxw);
  if (!c.chat.queue.empty()) {
    for (std::size_t k = 0; k < c.chat.queue.size(); ++k) {
      auto* ql = label("⏳ " + c.chat.queue[k], xsmall(Tone::Muted));
      ql->setObjectName(QString("ai-queued-%1").arg(k));
      bl->addWidget(ql);
    }
  }
  if (!p.attachments.empty()) {
    auto* row = new QHBoxLayout;
    for (std::size_t k = 0; k < p.attachments.size(); ++k) {
      auto* chip = label(fmt::format("🖼 图{}", k + 1), xsmall(Tone::Text));
      chip->setWordWrap(false);
      row->addWidget(chip);
      // The index stays valid because the key includes the number of attachments: removing one
      // rebuilds the row with fresh indices.
      row->addWidget(button(QString("ai-att-del-%1").arg(k), "✕", [this, k] { panel->remove_attachment(k); }));
    }
    row->addStretch();
    bl->addLayout(row);
  }
  // Samples are offered only in an untouched chat; a queued message already hides them.
  if (c.chat.entries.empty() && c.chat.queue.empty()) {
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    const std::pair<const char*, const char*> samples[] = {{"ai-sample-data", "ai_sample_data"},
                                                           {"ai-sample-ui", "ai_sample_ui"},
                                                           {"ai-sample-report", "ai_sample_report"}};
    for (const auto& [id, key] : samples) {
      // "ai_sample_data" labels the button and "ai_sample_data_prompt" is the text used. The
      // latter is looked up at the click.
      const std::string prompt_key = std::string(key) + "_prompt";
      row->addWidget(button(id, tr_(key), [this, prompt_key] { panel->use_sample_prompt(tr_(prompt_key)); }));
    }
    row->addStretch();
    bl->addLayout(row);
  }
  if (p.composer_input) {
    apply_composer();
    // Adopting a kept widget hides it, hence the show() after each one is added.
    input->setParent(boxw);
    bl->addWidget(input);
    input->show();
  }
  auto* tools = new QHBoxLayout;
  tools->setSpacing(4);
  update_pill();
  pill->setParent(boxw);
  tools->addWidget(pill);
  pill->show();
  tools->addStretch();
  attach->setParent(boxw);
  tools->addWidget(attach);
  attach->show();
  // When nothing is running, the abort button simply stays hidden in the holder.
  if (c.chat.running) {
    abort->setText(q(tr_("ai_abort")));
    abort->setParent(boxw);
    tools->addWidget(abort);
    abort->show();
  }
  send->setText(q(tr_(c.chat.running ? "ai_queue" : "ai_send")));
  send->setParent(boxw);
  tools->addWidget(send);
  send->show();
  bl->addLayout(tools);
  return outer;
}

// The label, then the icon set's chevron: the toolbar's direction is flipped so that the icon
// follows the text.
void AiPanelView::Impl::update_pill() {
  pill->setText(q(pill_text));
  const QColor colour = palette::muted();
  // Drawing the icon is skipped while its colour is unchanged; the text above is set on every
  // call.
  if (pill_icon_rgb == colour.rgba()) return;
  pill_icon_rgb = colour.rgba();
  pill->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  pill->setLayoutDirection(Qt::RightToLeft);
  pill->setIconSize(QSize(12, 12));
  pill->setIcon(QIcon(ui_baseui::icon_pixmap("chevron-down", colour, 12, pill->devicePixelRatioF())));
}

// Appends the options in use to the model's label, as in "X · Y ⚡Fast". An unset or empty effort
// adds nothing.
std::string AiPanelView::Impl::pill_text_now() const {
  AiCopilotPanel& p = *panel;
  std::string text = p.pill_label();
  const auto [effort, fast] = p.active_runtime_options();
  if (effort && !effort->empty()) text += fmt::format(" · {}", ap::reasoning_effort_label(*effort));
  if (fast) text += " ⚡Fast";
  return text;
}

std::string AiPanelView::Impl::tabs_key() const {
  const AiCopilotPanel& p = *panel;
  std::string k = fmt::format("{}", p.active_conversation().id);
  // A missing title is written as a NUL character, so it differs from an empty one. With tab 7
  // active and tabs 3 and 7, the key reads "7|3:Notes|7:Plan".
  for (const auto& c : p.conversations) k += fmt::format("|{}:{}", c->id, c->title.value_or(std::string(1, '\0')));
  return k;
}

std::string AiPanelView::Impl::composer_key_now() const {
  const AiCopilotPanel& p = *panel;
  const auto& c = p.active_conversation();
  std::string k = fmt::format("{}|{}|{}|{}|{}|{}|", c.id, c.chat.running, c.chat.entries.empty(), p.attachments.size(),
                              p.composer_input ? p.composer_input->revision : ~std::uint64_t{0}, pill_text);
  // The terminator keeps the boundaries: "ab","c" and "a","bc" would otherwise give the same key.
  for (const auto& item : c.chat.queue) k += item + '\0';
  return k;
}

void AiPanelView::Impl::open_model_menu() {
  AiCopilotPanel& p = *panel;
  const ap::Signature sig = p.model_menu_signature();
  // The menu is rebuilt only when the model's signature changed; otherwise the existing one is
  // shown again.
  if (!menu || menu_signature != sig) {
    if (menu) menu->deleteLater();
    menu = new QMenu(self);
    menu->setObjectName("ai-model-popover");
    ++menu_builds;
    for (auto& item : p.model_menu_items()) {
      if (item.kind == ap::MenuItem::Kind::Separator) {
        menu->addSeparator();
        continue;
      }
      QAction* a = menu->addAction(q(item.text));
      if (item.kind == ap::MenuItem::Kind::Label) {
        a->setEnabled(false);
        continue;
      }
      a->setCheckable(item.checkable);
      a->setChecked(item.checked);
      // The action is copied into the handler because the item list is a temporary that ends with
      // the loop, while the menu lives on.
      if (item.action) QObject::connect(a, &QAction::triggered, menu, [act = item.action] { act(); });
    }
    menu_signature = sig;
  }
  menu->popup(pill->mapToGlobal(QPoint(0, pill->height())));
}

}  // namespace quillmarch::ai_panel_view
