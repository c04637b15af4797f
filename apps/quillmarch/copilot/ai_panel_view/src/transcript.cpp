#include <quillmarch/ai_panel_view.hpp>

#include "panel_view_parts.hpp"

namespace quillmarch::ai_panel_view {

// ---- transcript -----------------------------------------------------------------------

namespace {

constexpr int kMarginX = 8, kMarginY = 4, kSpacing = 12;

}  // namespace

Transcript& AiPanelView::Impl::transcript(ap::Conversation& c) {
  Transcript& tr = transcripts[c.id];
  if (!tr.scroll) {
    tr.conversation = c.id;
    tr.scroll = new TranscriptScroll(holder);
    tr.scroll->setObjectName("ai-transcript");
    tr.scroll->setWidgetResizable(true);
    tr.scroll->setFrameShape(QFrame::NoFrame);
    // Always shown: the column keeps one width, so the answers' documents are laid out once
    // per width rather than again for a width with and one without the bar at every change.
    tr.scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tr.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tr.column = new TranscriptColumn;
    // Entries stand from the top: as an answer grows only what the column gained is painted,
    // not the text on screen again at every repaint (the entry boxes do the same).
    tr.column->setAttribute(Qt::WA_StaticContents);
    tr.scroll->setWidget(tr.column);
    const std::uint64_t id = c.id;
    tr.column->on_change = [this, id] { lay_out(id); };
    tr.scroll->on_resize = [this, id] { lay_out(id); };
    QObject::connect(tr.scroll->verticalScrollBar(), &QScrollBar::valueChanged, tr.column, [this, id](int value) {
      auto it = transcripts.find(id);
      if (it == transcripts.end()) return;
      // The user scrolled away from the end, or back to it.
      if (!it->second.scrolling) it->second.follow_end = value == it->second.scroll->verticalScrollBar()->maximum();
      lay_out(id);
    });
  }
  if (tr.scrolled != c.scroll_to_end) {
    tr.scrolled = c.scroll_to_end;
    tr.follow_end = true;
    // Once more at the next turn of the event loop, when the new rows have taken their sizes.
    QTimer::singleShot(0, tr.column, [this, id = c.id] { lay_out(id); });
  }
  lay_out(c.id, true);
  return tr;
}

std::string AiPanelView::Impl::entry_key(const ai_data::ChatEntry& e) {
  // Everything but an answer's text (its Markdown view follows that by itself).
  std::string k = fmt::format("{}|{}|{}|{}|{}|{}|", static_cast<int>(e.role), e.streaming, e.thinking_open,
                              e.work_ms.value_or(~std::uint64_t{0}), e.thinking.size(), e.cut);
  if (e.role != ai_data::ChatRole::Assistant)
    k += e.text;
  else
    k += e.text.empty() ? "0" : "1";
  if (e.thinking_open) k += e.thinking;
  return k;
}

bool AiPanelView::Impl::entry_skipped(const ai_data::ChatEntry& e) {
  return e.role == ai_data::ChatRole::Assistant && !e.streaming && e.text.empty() && e.thinking.empty();
}

int AiPanelView::Impl::estimate_height(const ai_data::ChatEntry& e, const TextMeasure& m) {
  if (entry_skipped(e)) return 0;
  const int line = m.line;
  const std::size_t per_line = m.per_line;
  // Lines of the text wrapped at the width, counting bytes as characters; a long answer is
  // taken by its size alone.
  std::size_t lines = 0;
  const std::string_view text = e.text;
  if (text.size() > (std::size_t{64} << 10)) {
    lines = text.size() / per_line + 1;
  } else {
    std::size_t start = 0;
    while (start <= text.size()) {
      const std::size_t nl = text.find('\n', start);
      const std::size_t len = (nl == std::string_view::npos ? text.size() : nl) - start;
      lines += 1 + len / per_line;
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
  }
  const int body = static_cast<int>(std::min<std::size_t>(lines, 1'000'000)) * line;
  switch (e.role) {
    case ai_data::ChatRole::User: return body + 16;
    case ai_data::ChatRole::Assistant: return body + 2 * line;
    default: return body * 3 / 4 + 2;
  }
}

void AiPanelView::Impl::drop_row(EntryWidgets& ew) {
  if (!ew.box) return;
  // The Markdown view lives on in the model; take it out before the box goes.
  if (auto* old = dynamic_cast<QtDoc*>(ew.doc); old && old->view() && ew.box->isAncestorOf(old->view())) {
    old->view()->hide();
    old->view()->setParent(holder);
  }
  // Later: the box may hold the widget whose event is being handled.
  ew.box->hide();
  ew.box->deleteLater();
  ew.box = nullptr;
}

void AiPanelView::Impl::lay_out(std::uint64_t conversation_id, bool shown) {
  auto it = transcripts.find(conversation_id);
  if (it == transcripts.end()) return;
  // Only the active conversation's views are brought in line, and only while it is shown.
  if (!shown && (!panel || panel->active_conversation().id != conversation_id || !it->second.scroll->isVisible()))
    return;
  Transcript& tr = it->second;
  if (tr.laying_out) {
    tr.lay_out_again = true;
    return;
  }
  ap::Conversation* c = panel ? panel->find(tr.conversation) : nullptr;
  if (!c || !tr.column) return;
  tr.laying_out = true;
  for (int pass = 0; pass < 3; ++pass) {
    tr.lay_out_again = false;
    lay_out_rows(*c, tr);
    if (!tr.lay_out_again) break;
  }
  tr.laying_out = false;
  if (feed_pending && !rendering) {
    feed_pending = false;
    repaint();
  }
}

void AiPanelView::Impl::lay_out_rows(ap::Conversation& c, Transcript& tr) {
  const auto& entries = c.chat.entries;
  const std::size_t n = entries.size();
  QScrollBar* bar = tr.scroll->verticalScrollBar();
  const int viewport_h = std::max(1, tr.scroll->viewport()->height());
  const int width = std::max(1, tr.column->width() - 2 * kMarginX);

  // Heights: new entries get an estimate; a new width makes every measured height an estimate.
  for (auto it = tr.rows.lower_bound(n); it != tr.rows.end();) {
    drop_row(it->second);
    it = tr.rows.erase(it);
  }
  if (width != tr.measured_width) {
    std::fill(tr.measured.begin(), tr.measured.end(), 0);
    tr.measured_width = width;
  }
  tr.heights.resize(n, -1);
  tr.measured.resize(n, 0);
  const QFontMetrics fm(self->font());
  const TextMeasure measure{std::max(1, fm.lineSpacing()),
                            static_cast<std::size_t>(std::max(8, width / std::max(1, fm.averageCharWidth())))};
  // Estimated once, but again for the last entry (it grows) and for one that had nothing to
  // show when it was estimated.
  for (std::size_t i = 0; i < n; ++i)
    if (tr.heights[i] < 0 || (!tr.measured[i] && (i + 1 == n || tr.heights[i] == 0)))
      tr.heights[i] = estimate_height(entries[i], measure);

  std::vector<int> tops(n + 1);
  int total = 0;
  const auto place_all = [&] {
    int y = kMarginY;
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (entry_skipped(entries[i])) {
        tops[i] = y;
        continue;
      }
      if (any) y += kSpacing;
      any = true;
      tops[i] = y;
      y += tr.heights[i];
    }
    tops[n] = y;
    total = y + kMarginY;
  };
  place_all();

  // The entries on screen and near it (at the end while a scroll there is due).
  const int shown_top = tr.follow_end ? std::max(0, total - viewport_h) : bar->value();
  const int margin = viewport_h * kRowMarginPercent / 100;
  const int lo = shown_top - margin;
  const int hi = shown_top + viewport_h + margin;
  std::size_t first =
      static_cast<std::size_t>(std::upper_bound(tops.begin(), tops.begin() + static_cast<long>(n), lo) - tops.begin());
  first = first > 0 ? first - 1 : 0;
  std::vector<std::size_t> wanted;
  for (std::size_t i = first; i < n && tops[i] < hi && wanted.size() < kMaxRows; ++i)
    if (!entry_skipped(entries[i]) && tops[i] + tr.heights[i] > lo) wanted.push_back(i);

  for (auto it = tr.rows.begin(); it != tr.rows.end();) {
    if (std::binary_search(wanted.begin(), wanted.end(), it->first)) {
      ++it;
      continue;
    }
    drop_row(it->second);
    it = tr.rows.erase(it);
  }

  // The first entry on screen keeps its place while rows above it take their real heights.
  std::optional<std::size_t> anchor;
  for (std::size_t i : wanted)
    if (tops[i] + tr.heights[i] > shown_top) {
      anchor = i;
      break;
    }
  const int anchor_top = anchor ? tops[*anchor] : 0;

  const ap::MarkdownTheme th = theme();
  bool changed = false;
  // Rows still taking their size (an ended answer whose view is reading its text): a scroll to
  // the end waits for them. A streaming answer's growth is not waited for.
  bool settling = false;
  for (std::size_t i : wanted) {
    if (panel->sync_markdown_doc(c, i, th)) feed_pending = true;
    EntryWidgets& ew = tr.rows[i];
    update_entry(c, i, ew, tr);
    const int h = ew.box->hasHeightForWidth() ? ew.box->heightForWidth(width) : ew.box->sizeHint().height();
    const bool streaming = entries[i].streaming;
    if (h != tr.heights[i] || !tr.measured[i]) {
      changed = changed || h != tr.heights[i];
      settling = settling || (!streaming && h != tr.heights[i]);
      tr.heights[i] = h;
      tr.measured[i] = 1;
    }
    if (auto* qd = dynamic_cast<QtDoc*>(ew.doc); !streaming && qd && qd->view())
      settling = settling || qd->view()->reading() || qd->view()->render_pending();
  }
  if (changed) place_all();
  for (std::size_t i : wanted) {
    QWidget* box = tr.rows[i].box;
    const QRect r(kMarginX, tops[i], width, tr.heights[i]);
    if (box->geometry() != r) box->setGeometry(r);
    if (box->isHidden()) box->show();
  }
  // Sized at once, so that the scroll bar's range is the new one before a scroll to the end.
  if (tr.column->minimumHeight() != total) tr.column->setMinimumHeight(total);
  if (const int column_h = std::max(total, viewport_h); tr.column->height() != column_h)
    tr.column->resize(tr.column->width(), column_h);
  tr.scrolling = true;
  if (tr.follow_end)
    bar->setValue(bar->maximum());
  else if (anchor && changed && tops[*anchor] != anchor_top)
    bar->setValue(bar->value() + tops[*anchor] - anchor_top);
  tr.scrolling = false;
  // Rows that settle without asking for another size again are looked at once more shortly.
  if (tr.follow_end && settling && !tr.settle_check_queued) {
    tr.settle_check_queued = true;
    QTimer::singleShot(kSettleCheck, tr.column, [this, id = c.id] {
      auto it = transcripts.find(id);
      if (it == transcripts.end()) return;
      it->second.settle_check_queued = false;
      lay_out(id);
    });
  }
}

void AiPanelView::Impl::update_entry(ap::Conversation& c, std::size_t i, EntryWidgets& ew, Transcript& tr) {
  ap::MarkdownDoc* doc = nullptr;
  if (auto it = c.markdown_docs.find(i); it != c.markdown_docs.end()) doc = it->second.view.get();
  std::string key = entry_key(c.chat.entries[i]);
  if (ew.box && ew.key == key && ew.doc == doc) return;
  drop_row(ew);
  ew.box = build_entry(c, i, doc);
  ew.key = std::move(key);
  ew.doc = doc;
  ew.box->setParent(tr.column);
  // A new widget is 640 px wide until it is placed, and showing it lays its content out at
  // once: an answer's documents would all be laid out again at that width and then at the
  // column's (for a megabyte answer ended, a second). It starts at the column's width.
  const int w = tr.column->width() - 2 * kMarginX;
  if (w > 0) ew.box->resize(w, std::max(1, tr.heights[i]));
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
        set_sheet(h, sheets().flat_muted_left);
        l->addWidget(h);
      } else {
        auto* h = label(header, xsmall(Tone::Muted));
        h->setObjectName(QString("ai-think-%1").arg(i));
        l->addWidget(h);
      }
    }
    if (!e.thinking.empty() && e.thinking_open) {
      auto* tb = new QFrame;
      tb->setObjectName(QString("ai-thinking-%1").arg(i));
      set_sheet(tb, sheets().thinking_frame(i));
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
          auto* pl = label(trimmed, xsmall(Tone::Muted));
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
    if (e.cut) {
      auto* note = label(std::string(ai_data::kAnswerCutNote), xsmall(Tone::Muted));
      note->setObjectName(QString("ai-cut-%1").arg(i));
      l->addWidget(note);
    }
    if (e.streaming) {
      auto* cur = label("▌", small(Tone::Muted));
      cur->setObjectName(QString("ai-cursor-%1").arg(i));
      l->addWidget(cur);
    }
    return box;
  }
  auto* text = label(e.text);
  text->setObjectName(QString("ai-entry-%1").arg(i));
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  switch (e.role) {
    case ChatRole::User: set_sheet(text, sheets().user_entry); break;
    case ChatRole::Error: set_sheet(text, xsmall(Tone::Down)); break;
    default: set_sheet(text, xsmall(Tone::Muted)); break;
  }
  l->addWidget(text);
  return box;
}

void AiPanelView::Impl::forget(Transcript& tr) {
  if (tr.scroll) tr.scroll->on_resize = nullptr;
  if (tr.column) {
    tr.column->on_change = nullptr;
    QObject::disconnect(tr.scroll->verticalScrollBar(), nullptr, tr.column, nullptr);
  }
  if (tr.scroll) tr.scroll->deleteLater();
  tr.scroll = nullptr;
  tr.column = nullptr;
}

void AiPanelView::Impl::drop_closed_transcripts() {
  std::set<std::uint64_t> live;
  for (auto& c : panel->conversations) live.insert(c->id);
  for (auto it = transcripts.begin(); it != transcripts.end();) {
    if (live.contains(it->first)) {
      ++it;
      continue;
    }
    forget(it->second);
    it = transcripts.erase(it);
  }
}

}  // namespace quillmarch::ai_panel_view
