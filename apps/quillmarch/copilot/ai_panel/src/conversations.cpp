/*
 * Handles what the user does with conversations: sending and stopping prompts, opening, selecting
 * and closing tabs, and attaching files. A prompt goes straight to the agent if it accepts it, or
 * else into the conversation's outbox, which a repeating task empties in order. The composer is
 * not cleared on the spot; submit sets a flag that the next render acts on, and picked files wait
 * in a queue for that same render. The list of conversations is never left empty.
 */
#include <quillmarch/ai_panel.hpp>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include <quillmarch/ai_attach.hpp>
#include <quillmarch/ai_credentials.hpp>
#include <quillmarch/ai_tabs.hpp>
#include <unicode_text/unicode_text.hpp>

#include "panel_shared.hpp"

namespace quillmarch::ai_panel {

std::string AiCopilotPanel::input_value() const {
  if (!composer_input) return {};
  return trimmed(composer_input->text);
}

// Checks run from the general to the particular, and a refused prompt stays in the composer.
// Missing credentials open the settings; attachments are refused before the empty-text check, so
// they get an answer even without any text.
void AiCopilotPanel::submit() {
  if (setup_state != SetupState::Ready) return;
  if (!creds::credential_ready()) {
    needs_credentials = true;
    settings_shown = true;
    host_.repaint();
    return;
  }
  const std::string text = input_value();
  if (!attachments.empty()) {
    active_conversation().chat.apply(ev::LocalError{std::string(kImageRefusal)});
    host_.repaint();
    return;
  }
  if (text.empty()) return;
  needs_credentials = false;
  const std::uint64_t id = active_conversation().id;
  // Read once here, so a prompt that has to wait keeps the effort and fast mode it was submitted
  // with.
  auto [effort, fast] = active_runtime_options();
  ensure_host(id);
  Conversation* c = find(id);
  if (c == nullptr) return;
  if (!c->title) c->title = ai_tabs::derive_title(text);
  // A prompt sent during a running turn still goes to the agent, but adds no user entry here.
  if (!c->chat.running) {
    c->chat.push_user(text);
    c->chat.running = true;
  }
  bool sent = false;
  // Sending directly is allowed just with an empty outbox; otherwise this prompt would overtake
  // older ones still waiting.
  if (c->outbox.empty() && c->host) sent = c->host->send_prompt(text, {}, effort, fast);
  if (!sent) {
    c->outbox.push_back(OutboxItem{text, {}, effort, fast});
    // A task that is already running picks up the new item by itself; a second one would replace
    // it and reset the count of attempts.
    if (!c->flush_task && !c->outbox.empty()) ensure_flush(id);
  }
  clear_input = true;
  host_.repaint();
}

void AiCopilotPanel::ensure_flush(std::uint64_t id) {
  Conversation* c = find(id);
  if (c == nullptr) return;
  // Shared ownership keeps the counter alive after this function has returned.
  auto attempts = std::make_shared<int>(0);
  c->flush_task = host_.every(kFlushInterval, [this, id, attempts]() -> bool {
    ++*attempts;
    Conversation* c = find(id);
    if (c == nullptr) return false;
    while (!c->outbox.empty() && c->host) {
      const OutboxItem& item = c->outbox.front();
      // The first refusal ends this round, and an item is erased only after it was accepted, so
      // order is kept and nothing is dropped.
      if (!c->host->send_prompt(item.message, item.images, item.reasoning_effort, item.fast)) break;
      c->outbox.erase(c->outbox.begin());
    }
    // When the attempts run out, unsent items stay in the outbox. The next submit then queues
    // behind them and starts a new task with a fresh count.
    if (c->outbox.empty() || *attempts >= kFlushAttempts) {
      // Moving the task out leaves the slot empty, which is how submit sees that no flush is
      // running.
      Task ended = std::move(c->flush_task);
      return false;
    }
    return true;
  });
}

void AiCopilotPanel::stop() {
  Conversation& c = active_conversation();
  if (c.host) c.host->abort();
  // Set at once, without waiting for the agent to report the end of the turn.
  c.chat.running = false;
  host_.repaint();
}

// Starts from the host's stored effort and fast mode, so a new tab takes over the choices last
// saved there.
std::unique_ptr<Conversation> AiCopilotPanel::make_conversation(std::uint64_t id) {
  return std::make_unique<Conversation>(id, host_.ai_reasoning_effort(), host_.ai_fast());
}

void AiCopilotPanel::new_conversation() {
  const std::uint64_t id = next_conversation_id++;
  conversations.push_back(make_conversation(id));
  active = conversations.size() - 1;
  host_.repaint();
}

void AiCopilotPanel::select_conversation(std::uint64_t id) {
  for (std::size_t i = 0; i < conversations.size(); ++i) {
    if (conversations[i]->id == id) {
      active = i;
      host_.repaint();
      return;
    }
  }
}

void AiCopilotPanel::close_conversation(std::uint64_t id) {
  std::size_t pos = conversations.size();
  for (std::size_t i = 0; i < conversations.size(); ++i)
    if (conversations[i]->id == id) pos = i;
  if (pos == conversations.size()) return;
  if (conversations.size() == 1) {
    // The last tab is replaced under a new id, so late callbacks for the old id find nothing.
    conversations[0] = make_conversation(next_conversation_id++);
    active = 0;
  } else {
    conversations.erase(conversations.begin() + static_cast<std::ptrdiff_t>(pos));
    // Keeps the same tab selected when one before it goes: with three tabs and active at 2,
    // closing 0 makes active 1. Closing tab 2 itself leaves active at 2, and the clamp below
    // brings it to 1.
    if (pos < active) --active;
    active = std::min(active, conversations.size() - 1);
  }
  host_.repaint();
}

void AiCopilotPanel::use_sample_prompt(std::string_view text) {
  if (composer_input) composer_input->set_text(text);
  submit();
}

void AiCopilotPanel::toggle_fast() {
  if (!active_model_capabilities().supports_fast) return;
  Conversation& c = active_conversation();
  c.fast = !c.fast;
  host_.set_ai_fast(c.fast);
  host_.repaint();
}

void AiCopilotPanel::pick_attachments() {
  // The picker may answer after the panel is gone. The callback therefore holds a weak reference
  // and touches this only if the flag still exists and is true.
  std::weak_ptr<bool> alive = alive_;
  host_.pick_files([this, alive](std::vector<std::filesystem::path> paths) {
    auto a = alive.lock();
    if (!a || !*a || paths.empty()) return;
    for (auto& p : paths) pending_paths.push_back(std::move(p));
    host_.repaint();
  });
}

void AiCopilotPanel::remove_attachment(std::size_t index) {
  if (index >= attachments.size()) return;
  attachments.erase(attachments.begin() + static_cast<std::ptrdiff_t>(index));
  host_.repaint();
}

void AiCopilotPanel::toggle_reasoning(std::size_t i) {
  auto& entries = active_conversation().chat.entries;
  if (i >= entries.size()) return;
  entries[i].thinking_open = !entries[i].thinking_open;
  host_.repaint();
}

// ---- composer ---------------------------------------------------------------------------

void AiCopilotPanel::add_paths(const std::vector<std::filesystem::path>& paths) {
  for (const auto& path : paths) {
    const std::string name = ai_attach::file_name_text(path);
    if (ai_attach::is_image_extension(ai_attach::lower_extension(path))) {
      active_conversation().chat.apply(ev::LocalError{fmt::format("当前 zorvik 暂不支持图片输入，未添加 {}", name)});
      continue;
    }
    auto read = ai_attach::read_text_file(path);
    if (std::holds_alternative<ai_attach::read::TooLarge>(read)) {
      active_conversation().chat.apply(ev::LocalError{fmt::format("文件超过 1 MiB，未添加 {}", name)});
      continue;
    }
    auto* text = std::get_if<ai_attach::read::Text>(&read);
    if (text == nullptr) continue;
    const std::string block = ai_attach::inline_file(name, text->text);
    if (!composer_input) continue;
    const std::string& current = composer_input->text;
    // A blank composer is replaced by the block, while "hi" becomes "hi", a line break and the
    // block. The format call builds a separate string, which matters because set_text wipes the
    // text that current refers to.
    if (unicode_text::trim(current).empty())
      composer_input->set_text(block);
    else
      composer_input->set_text(fmt::format("{}\n{}", current, block));
  }
  host_.repaint();
}

}  // namespace quillmarch::ai_panel
