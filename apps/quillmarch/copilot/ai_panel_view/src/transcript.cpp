#include <quillmarch/ai_panel_view.hpp>

#include "panel_view_parts.hpp"

namespace quillmarch::ai_panel_view {

// ---- transcript -----------------------------------------------------------------------

Transcript& AiPanelView::Impl::transcript(ap::Conversation& c) {
  Transcript& tr = transcripts[c.id];
  if (!tr.scroll) {
    tr.scroll = new QScrollArea(holder);
    tr.scroll->setObjectName("ai-transcript");
    tr.scroll->setWidgetResizable(true);
    tr.scroll->setFrameShape(QFrame::NoFrame);
    // Always shown: the column keeps one width, so the answers' documents are laid out once
    // per width rather than again for a width with and one without the bar at every change.
    tr.scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tr.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tr.column = new QWidget;
    // Entries stand from the top: as an answer grows only what the column gained is painted,
    // not the text on screen again at every repaint (the entry boxes do the same).
    tr.column->setAttribute(Qt::WA_StaticContents);
    tr.layout = new QVBoxLayout(tr.column);
    tr.layout->setContentsMargins(8, 4, 8, 4);
    tr.layout->setSpacing(12);
    tr.layout->addStretch();
    tr.scroll->setWidget(tr.column);
  }
  const auto& entries = c.chat.entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (tr.entries.size() <= i) tr.entries.emplace_back();
    update_entry(c, i, tr.entries[i], tr);
  }
  if (tr.scrolled != c.scroll_to_end) {
    tr.scrolled = c.scroll_to_end;
    QPointer<QScrollArea> s = tr.scroll;
    QTimer::singleShot(0, tr.scroll, [s] {
      if (s) s->verticalScrollBar()->setValue(s->verticalScrollBar()->maximum());
    });
  }
  return tr;
}

std::string AiPanelView::Impl::entry_key(const ai_data::ChatEntry& e) {
  // Everything but an answer's text (its Markdown view follows that by itself).
  std::string k = fmt::format("{}|{}|{}|{}|{}|", static_cast<int>(e.role), e.streaming, e.thinking_open,
                              e.work_ms.value_or(~std::uint64_t{0}), e.thinking.size());
  if (e.role != ai_data::ChatRole::Assistant)
    k += e.text;
  else
    k += e.text.empty() ? "0" : "1";
  if (e.thinking_open) k += e.thinking;
  return k;
}

void AiPanelView::Impl::update_entry(ap::Conversation& c, std::size_t i, EntryWidgets& ew, Transcript& tr) {
  const ai_data::ChatEntry& e = c.chat.entries[i];
  ap::MarkdownDoc* doc = nullptr;
  if (auto it = c.markdown_docs.find(i); it != c.markdown_docs.end()) doc = it->second.view.get();
  const std::string key = entry_key(e);
  if (ew.box && ew.key == key && ew.doc == doc) return;
  // The Markdown view lives on in the model; take it out before the old box goes.
  if (ew.box) {
    if (auto* old = dynamic_cast<QtDoc*>(ew.doc); old && old->view() && ew.box->isAncestorOf(old->view()))
      old->view()->setParent(holder);
    tr.layout->removeWidget(ew.box);
    delete ew.box;
  }
  ew.box = build_entry(c, i, doc);
  ew.key = key;
  ew.doc = doc;
  // Entries sit before the trailing stretch, in order.
  tr.layout->insertWidget(static_cast<int>(i), ew.box);
  // A new widget is 640 px wide until its layout places it, and showing it lays its content
  // out at once: an answer's documents would all be laid out again at that width and then at
  // the column's (for a megabyte answer ended, a second). It starts at the column's width.
  // (The layout's own rectangle is emptied by the removal above.)
  const QMargins m = tr.layout->contentsMargins();
  if (const int w = tr.column->width() - m.left() - m.right(); w > 0) ew.box->resize(w, ew.box->height());
  ew.box->setVisible(!ew.box->property("skipped").toBool());
}

QWidget* AiPanelView::Impl::build_entry(ap::Conversation& c, std::size_t i, ap::MarkdownDoc* doc) {
  const ai_data::ChatEntry& e = c.chat.entries[i];
  auto* box = new QWidget;
  box->setAttribute(Qt::WA_StaticContents);
  box->setObjectName(QString("ai-item-%1").arg(i));
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(4);
  using ai_data::ChatRole;
  if (e.role == ChatRole::Assistant) {
    if (!e.streaming && e.text.empty() && e.thinking.empty()) {
      box->setProperty("skipped", true);
      return box;
    }
    std::string header;
    if (e.work_ms)
      header = t("ai_thought_for", {{"d", ai_data::format_work_duration(*e.work_ms)}});
    else if (e.streaming)
      header = tr_("ai_thinking_now");
    if (!header.empty()) {
      if (!e.thinking.empty()) {
        auto* h = button(QString("ai-think-%1").arg(i), fmt::format("{} {}", e.thinking_open ? "▾" : "▸", header),
                         [this, i] { panel->toggle_reasoning(i); });
        h->setFlat(true);
        h->setStyleSheet(xsmall(palette::muted()) + "border: none; text-align: left;");
        l->addWidget(h);
      } else {
        auto* h = label(header, xsmall(palette::muted()));
        h->setObjectName(QString("ai-think-%1").arg(i));
        l->addWidget(h);
      }
    }
    if (!e.thinking.empty() && e.thinking_open) {
      auto* tb = new QFrame;
      tb->setObjectName(QString("ai-thinking-%1").arg(i));
      tb->setStyleSheet(
          QString("QFrame#ai-thinking-%1 { border-left: 2px solid %2; background: %3; border-radius: 6px; }")
              .arg(i)
              .arg(css(palette::line()))
              .arg(overlay(4)));
      auto* tl = new QVBoxLayout(tb);
      tl->setContentsMargins(8, 6, 8, 6);
      tl->setSpacing(6);
      std::size_t n = 0, start = 0;
      const std::string_view th = e.thinking;
      while (start <= th.size()) {
        const std::size_t end = th.find("\n\n", start);
        const std::string_view piece =
            th.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const std::string trimmed(unicode_text::trim(piece));
        if (!trimmed.empty()) {
          auto* pl = label(trimmed, xsmall(palette::muted()));
          pl->setObjectName(QString("ai-thinking-%1-%2").arg(i).arg(n++));
          pl->setTextInteractionFlags(Qt::TextSelectableByMouse);
          tl->addWidget(pl);
        }
        if (end == std::string_view::npos) break;
        start = end + 2;
      }
      l->addWidget(tb);
    }
    if (auto* qd = dynamic_cast<QtDoc*>(doc); qd && qd->view()) {
      qd->view()->setParent(box);
      qd->view()->setObjectName(QString("ai-answer-%1").arg(i));
      l->addWidget(qd->view());
      qd->view()->show();
    }
    if (e.streaming) {
      auto* cur = label("▌", small(palette::muted()));
      cur->setObjectName(QString("ai-cursor-%1").arg(i));
      l->addWidget(cur);
    }
    return box;
  }
  auto* text = label(e.text);
  text->setObjectName(QString("ai-entry-%1").arg(i));
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  switch (e.role) {
    case ChatRole::User:
      text->setStyleSheet(small(palette::text()) +
                          QString("padding: 8px 12px; border-radius: 8px; background: %1;").arg(overlay(7)));
      break;
    case ChatRole::Error: text->setStyleSheet(xsmall(palette::down())); break;
    default: text->setStyleSheet(xsmall(palette::muted())); break;
  }
  l->addWidget(text);
  return box;
}

void AiPanelView::Impl::drop_closed_transcripts() {
  std::set<std::uint64_t> live;
  for (auto& c : panel->conversations) live.insert(c->id);
  for (auto it = transcripts.begin(); it != transcripts.end();) {
    if (live.contains(it->first)) {
      ++it;
      continue;
    }
    if (it->second.scroll) it->second.scroll->deleteLater();
    it = transcripts.erase(it);
  }
}

}  // namespace quillmarch::ai_panel_view
