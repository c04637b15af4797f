// The one drop handling of every panel that takes a dragged market.
#include <utility>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QObject>
#include <QWidget>

#include <quillmarch/market_drag.hpp>

namespace quillmarch::market_table {

namespace {

// The length is passed because a string_view does not promise a terminating zero.
QString mime_type() {
  return QString::fromLatin1(kDragMarketSymbolMime.data(), static_cast<qsizetype>(kDragMarketSymbolMime.size()));
}

class MarketDropFilter final : public QObject {
 public:
  MarketDropFilter(QWidget* target, std::function<void(market_sel::MarketSel)> on_drop)
      : QObject(target), on_drop_(std::move(on_drop)) {}

 protected:
  // Returning true ends delivery here, while false lets the event go on to the target's own
  // handlers.
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) {
      return QObject::eventFilter(watched, event);
    }
    // QDragEnterEvent and QDragMoveEvent are drop events too.
    auto* drop = static_cast<QDropEvent*>(event);
    const QMimeData* mime = drop->mimeData();
    const QString format = mime_type();
    // A foreign type is left neither accepted nor ignored, so the target decides.
    if (!mime || !mime->hasFormat(format)) return false;
    const QByteArray bytes = mime->data(format);
    auto payload = decode_drag(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!payload) {
      drop->ignore();
      // Stops the refused event here; passed on, it could still be accepted by the target.
      return true;
    }
    drop->acceptProposedAction();
    // Entering and moving decode the bytes too, but only a drop calls on_drop; an empty on_drop
    // still has the drop accepted.
    if (type == QEvent::Drop && on_drop_) on_drop_(std::move(payload->sel));
    return true;
  }

 private:
  std::function<void(market_sel::MarketSel)> on_drop_;
};

}  // namespace

void accept_market_drops(QWidget* target, std::function<void(market_sel::MarketSel)> on_drop) {
  if (!target) return;
  // Without this flag Qt sends the widget no drag events, and the filter would see nothing.
  target->setAcceptDrops(true);
  target->installEventFilter(new MarketDropFilter(target, std::move(on_drop)));
}

}  // namespace quillmarch::market_table
