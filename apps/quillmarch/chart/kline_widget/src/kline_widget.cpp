#include <quillmarch/kline_widget.hpp>

#include <chrono>
#include <utility>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <quillmarch/chart_feeds.hpp>
#include <quillmarch/kline_canvas.hpp>

namespace quillmarch::kline_widget {

namespace {

// The model's services on the UI thread. Timers and the next-frame call are tied to the
// panel widget, so nothing reaches it once it is gone.
class QtHost final : public kline_panel::ChartHost {
 public:
  explicit QtHost(QWidget* owner) : owner_(owner) { clock_.start(); }

  void set_canvas(kline_canvas::KlineCanvas* canvas) { canvas_ = canvas; }

  void request_next_frame(std::function<void()> fn) override {
    frames_.push_back(std::move(fn));
    if (frames_.size() > 1) return;  // one call per frame runs them all
    QTimer::singleShot(0, owner_, [this] {
      auto pending = std::exchange(frames_, {});
      for (auto& f : pending) f();
    });
  }
  void repaint() override {
    if (canvas_) canvas_->refresh();
  }
  kline_panel::TaskHandle start_timer(std::int64_t period_ms, std::function<void()> fn) override {
    auto* timer = new QTimer(owner_);
    QObject::connect(timer, &QTimer::timeout, owner_, std::move(fn));
    timer->start(static_cast<int>(period_ms));
    // Dropping the handle stops the timer; the widget deletes any still held at its end.
    return std::shared_ptr<void>(nullptr, [t = QPointer<QTimer>(timer)](void*) { delete t.data(); });
  }
  std::int64_t wall_ms() override {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return ms < 0 ? 0 : ms;
  }
  std::int64_t monotonic_ms() override { return clock_.elapsed(); }

 private:
  QWidget* owner_;
  QPointer<kline_canvas::KlineCanvas> canvas_;
  std::vector<std::function<void()>> frames_;
  QElapsedTimer clock_;
};

}  // namespace

struct KlineChartPanel::Impl {
  std::unique_ptr<kline_panel::ChartFeeds> feeds;
  std::unique_ptr<kline_panel::ChartStores> stores;
  QtHost host;
  std::unique_ptr<kline_panel::KlinePanel> model;
  kline_canvas::KlineCanvas* canvas = nullptr;
  QTimer settings_timer;

  Impl(QWidget* owner, std::unique_ptr<kline_panel::ChartFeeds> f, std::unique_ptr<kline_panel::ChartStores> s)
      : feeds(std::move(f)), stores(std::move(s)), host(owner) {}
};

KlineChartPanel::KlineChartPanel(std::unique_ptr<kline_panel::ChartFeeds> feeds,
                                 std::unique_ptr<kline_panel::ChartStores> stores, QWidget* parent)
    : ChartPanel(panels::PanelKind::Kline, parent), d_(std::make_unique<Impl>(this, std::move(feeds), std::move(stores))) {
  setObjectName("kline-panel");
  d_->model = std::make_unique<kline_panel::KlinePanel>(d_->host, *d_->feeds, *d_->stores);
  d_->canvas = new kline_canvas::KlineCanvas(*d_->model, kline_panel::scripts_off(), body());
  d_->host.set_canvas(d_->canvas);
  auto* box = new QVBoxLayout(body());
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(d_->canvas);
  d_->settings_timer.setSingleShot(true);
  // A coarse timer may fire up to 5 % early; the notification waits the whole interval.
  d_->settings_timer.setTimerType(Qt::PreciseTimer);
  d_->settings_timer.setInterval(kSettingsNotifyMs);
  QObject::connect(&d_->settings_timer, &QTimer::timeout, this, [this] { settings_changed.fire(true); });
}

KlineChartPanel::~KlineChartPanel() {
  // The canvas paints from the model: it goes first, then the model ends its feeds and timers.
  delete d_->canvas;
  d_->canvas = nullptr;
  d_->model.reset();
}

void KlineChartPanel::apply_settings(const layout::KlineSettings& settings) {
  d_->model->apply_settings(settings);
  d_->canvas->refresh();
}
layout::KlineSettings KlineChartPanel::settings_snapshot() const { return d_->model->settings_snapshot(); }
std::string KlineChartPanel::coin() const { return d_->model->coin; }
std::string KlineChartPanel::market_provider() const { return d_->model->market.provider; }
std::uint32_t KlineChartPanel::market_sz_decimals() const { return d_->model->market.sz_decimals; }
bool KlineChartPanel::market_is_spot() const { return d_->model->market.spot; }

void KlineChartPanel::set_interval(const std::string& interval) {
  d_->model->set_interval(interval);
  note_settings_changed();
}

void KlineChartPanel::refresh() { d_->model->refresh(); }

kline_panel::KlinePanel& KlineChartPanel::model() { return *d_->model; }

void KlineChartPanel::note_settings_changed() {
  if (!d_->settings_timer.isActive()) d_->settings_timer.start();
}

void install() {
  workspace::set_panel_constructor(panels::PanelKind::Kline, [] {
    auto post = [](std::function<void()> fn) {
      QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
    };
    return new KlineChartPanel(std::make_unique<chart_feeds::LiveChartFeeds>(post),
                               std::make_unique<chart_feeds::FileChartStores>());
  });
}

}  // namespace quillmarch::kline_widget
