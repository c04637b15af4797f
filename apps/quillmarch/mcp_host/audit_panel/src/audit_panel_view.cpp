/*
 * Paints the audit rows with QPainter inside a workspace panel and keeps them current. The panel
 * owns the model, and the body widget reads that same model by reference when it paints. A timer,
 * or a refresh from the workspace, reloads the model, then updates the status and schedules a
 * repaint. All of this runs on the main thread, so a slow source holds up the interface.
 */
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <quillmarch/audit_panel_view.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/palette.hpp>
#include <ui_floating/status.hpp>

namespace quillmarch::audit_panel {
namespace {

QFont cell_font(const QFont& base, bool mono) {
  QFont f = base;
  f.setPixelSize(12);  // extra-small text, 0.75 rem
  if (mono) f.setFamily(QStringLiteral("Binance PLEX"));
  return f;
}

// A cell's text cut at the cell's edges, so a long text never runs into its neighbour.
void draw_in_cell(QPainter& p, const QRect& cell, const QString& text) {
  // Replaces the painter's clip and leaves it set, so a caller that draws outside the cell
  // afterwards must reset it.
  p.setClipRect(cell);
  p.drawText(cell, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
}

// The header, the rows (newest on top) or the empty text, painted; what does not fit is cut.
class AuditBody final : public QWidget {
 public:
  AuditBody(const AuditPanelModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setClipRect(rect());
    const QFont plain = cell_font(font(), false);
    // Header.
    p.setPen(palette::line());
    p.drawLine(0, kHeaderHeight - 1, width(), kHeaderHeight - 1);
    p.setFont(plain);
    p.setPen(palette::muted());
    const auto spans = cell_spans(width());
    for (std::size_t i = 0; i < kColumnCount; ++i) {
      const auto& c = kColumns[i];
      // Columns without a key have no header, and a cell squeezed to zero width is skipped.
      if (!c.key.empty() && spans[i].width > 0)
        draw_in_cell(p, QRect(spans[i].x, 0, spans[i].width, kHeaderHeight - 1),
                     QString::fromStdString(quillmarch::t(c.key)));
    }
    // The clip is still that of the last header cell; without this reset the centred empty text
    // would be cut to it.
    p.setClipRect(rect());
    const auto& rows = model_.rows();
    if (rows.empty()) {
      p.setPen(palette::muted());
      p.drawText(QRect(0, kHeaderHeight, width(), height() - kHeaderHeight), Qt::AlignCenter,
                 QString::fromStdString(quillmarch::t("au_empty")));
      return;
    }
    const QFont mono = cell_font(font(), true);
    // Indexed by the value of Tone, so the order must match that enum: Text, Muted, Up, Down,
    // Gold.
    const QColor colours[] = {palette::text(), palette::muted(), palette::up(), palette::down(), palette::gold()};
    int y = kHeaderHeight;
    // Tracks which font the painter holds, so it is set only on a change. False is right at the
    // start because the header left the plain font in place.
    bool mono_set = false;
    for (const auto& row : rows) {
      // A row that starts inside the body is painted even if its lower part is cut. At a height of
      // 100 the rows start at 20, 38, 56, 74 and 92, and the loop stops at 110.
      if (y >= height()) break;
      // The offset is looked up for each row's own time, so rows from either side of a clock
      // change both show the local time that was in force.
      const auto view = row_view(row, local_offset_at(row.ts_ms));
      for (std::size_t i = 0; i < kColumnCount; ++i) {
        const int cx = spans[i].x;
        const int w = spans[i].width;
        const auto& cell = view[i];
        if (!cell.text.empty() && w > 0) {
          if (cell.mono != mono_set) {
            p.setFont(cell.mono ? mono : plain);
            mono_set = cell.mono;
          }
          p.setPen(colours[static_cast<int>(cell.tone)]);
          // Clipped to the cell; QPainter draws outside text as plain text, never as markup.
          draw_in_cell(p, QRect(cx, y, w, kRowHeight), QString::fromStdString(cell.text));
        }
      }
      y += kRowHeight;
    }
  }

 private:
  // Not a copy, so a reload shows at the next paint. The model has to outlive any painting.
  const AuditPanelModel& model_;
};

class AuditPanelView final : public workspace::Panel {
 public:
  AuditPanelView(AuditPanelModel::Source source, std::chrono::milliseconds poll)
      : Panel(panels::PanelKind::Audit), model_(std::move(source), [](std::string_view key, std::string_view n) {
          return quillmarch::t(key, {{"n", n}});
        }) {
    auto* layout = new QVBoxLayout(body());
    layout->setContentsMargins(0, 0, 0, 0);
    body_ = new AuditBody(model_, body());
    body_->setObjectName("audit-panel-body");
    // Works together with setWidgetResizable below: the area stretches the body to its own size
    // but not under this minimum, and the difference becomes sideways scrolling.
    body_->setMinimumWidth(min_row_width());
    // A panel narrower than the cells scrolls them sideways; the body is always the area's
    // height (it draws the rows that fit).
    auto* scroll = new QScrollArea(body());
    scroll->setObjectName("audit-panel-scroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    body_->setParent(nullptr);
    // The scroll area takes ownership of the body here.
    scroll->setWidget(body_);
    layout->addWidget(scroll);
    // Fills the panel at once instead of after the first interval. It must come after body_ is
    // created, since reload() calls update() on it.
    reload();
    // Owned by the panel: closing the panel ends the polling.
    auto* timer = new QTimer(this);
    timer->setInterval(static_cast<int>(poll.count()));
    connect(timer, &QTimer::timeout, this, [this] { reload(); });
    timer->start();
  }

  void refresh() override { reload(); }
  void redraw_texts() override { show_status(); }

 private:
  void reload() {
    // The model goes first, because the status and the repaint both read what it holds. After a
    // failed read the old rows stay on screen under a failed status.
    model_.reload();
    show_status();
    body_->update();
  }
  void show_status() {
    using ui_floating::status::Tone;
    // An empty text clears the panel's status instead of showing a blank one.
    if (model_.status().empty()) {
      set_status(std::nullopt);
      return;
    }
    set_status(ui_floating::status::PanelStatus{model_.status(), model_.level() == 2 ? Tone::Failed : Tone::Live});
  }

  AuditPanelModel model_;
  AuditBody* body_ = nullptr;
};

}  // namespace

workspace::Panel* make_panel(AuditPanelModel::Source source, std::chrono::milliseconds poll) {
  return new AuditPanelView(std::move(source), poll);
}

void install() {
  // Only registers a constructor; the store is first read when the factory builds a panel, which
  // then polls at the default interval.
  workspace::set_panel_constructor(panels::PanelKind::Audit, [] { return make_panel(&live_rows); });
}

}  // namespace quillmarch::audit_panel
