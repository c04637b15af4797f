#include <algorithm>
#include <exception>
#include <iterator>
#include <unordered_map>
#include <utility>

#include <quillmarch/news_panel.hpp>

namespace quillmarch::news_panel {

NewsPanel::NewsPanel(NewsHost& host, std::shared_ptr<NewsSource> source) : host_(host), source_(std::move(source)) {
  // A panel that lags behind a flood keeps only what it could show: the newest rows. The
  // connection's events have their own queue, so rows never push a change of state out.
  auto [rows_tx, rows_rx] = channel::bounded_drop_oldest<RealtimeEvent>(kMaxItems);
  auto [states_tx, states_rx] = channel::bounded_drop_oldest<RealtimeEvent>(kMaxStateEvents);
  events_tx_ = supabase_news::EventSender(std::move(rows_tx), std::move(states_tx));
  rows_rx_ = std::move(rows_rx);
  states_rx_ = std::move(states_rx);
  last_done_ = host_.monotonic_ms() - kRequestGapMs;
}

NewsPanel::~NewsPanel() = default;

std::shared_ptr<NewsPanel> NewsPanel::create(NewsHost& host, std::shared_ptr<NewsSource> source) {
  std::shared_ptr<NewsPanel> panel(new NewsPanel(host, std::move(source)));
  panel->start();
  return panel;
}

void NewsPanel::start() {
  fetch_page(0, PageMode::Replace);
  spawn_realtime();
  spawn_poll();
}

void NewsPanel::fetch_page(std::uint64_t offset, PageMode mode) { request_page(offset, mode, 0); }

void NewsPanel::request_page(std::uint64_t offset, PageMode mode, std::uint64_t catch_up) {
  // The wait is the panel's: a closed panel asks for nothing more. Once asked, the request
  // runs to its end and its result is dropped when the panel has gone.
  auto slot = std::make_shared<TaskHandle>();
  page_waits_.push_back(slot);
  std::weak_ptr<NewsPanel> weak = weak_from_this();
  std::weak_ptr<TaskHandle> weak_slot = slot;
  *slot = host_.after(kPageDelay, [weak, weak_slot, offset, mode, catch_up] {
    auto self = weak.lock();
    if (!self) return;
    if (auto s = weak_slot.lock()) std::erase(self->page_waits_, s);
    self->source_->fetch_page(offset, [weak, offset, mode, catch_up](PageOutcome outcome) {
      if (auto p = weak.lock()) p->page_done(std::move(outcome), offset, mode, catch_up);
    });
  });
}

void NewsPanel::page_done(PageOutcome outcome, std::uint64_t offset, PageMode mode, std::uint64_t catch_up) {
  last_done_ = host_.monotonic_ms();
  // A page of the running catch-up; one of an earlier catch-up (or from before a reconnect)
  // merges like any top refresh and goes no further.
  const bool catching_up = catch_up != 0 && catch_up == catch_up_run_ && catch_up_;
  if (auto* rows = std::get_if<std::vector<SupabaseMessage>>(&outcome)) {
    bool further = false;
    if (catching_up) {
      const CatchUp target = *catch_up_;
      const bool reached = std::any_of(rows->begin(), rows->end(), [&target](const SupabaseMessage& m) {
        const std::int64_t ts = m.timestamp_ms();
        return m.id == target.id || (ts > 0 && static_cast<std::uint64_t>(ts) < target.ts_ms);
      });
      // More than the list keeps would push the held items out anyway.
      further = !reached && rows->size() >= kPageSize && offset + kPageSize < kMaxItems;
    }
    merge_page(std::move(*rows), offset, mode);
    if (further) {
      request_page(offset + kPageSize, PageMode::Prepend, catch_up);
      host_.repaint();
      return;
    }
    if (conn_ == NewsConn::Reconnecting) message_.reset();
  } else if (auto* failed = std::get_if<PageFailed>(&outcome)) {
    message_ = std::move(failed->text);
  } else {
    message_ = "task join error: " + std::get<TaskFailed>(outcome).text;
  }
  if (catching_up) catch_up_.reset();
  loading_ = false;
  refreshing_ = false;
  host_.repaint();
}

void NewsPanel::start_catch_up() {
  if (items_.empty()) return;  // the first page is still to come, or there is nothing to reach
  // A catch-up still running keeps its own (older) target: the gap reaches down to it.
  if (!catch_up_) catch_up_ = CatchUp{items_.front().id, items_.front().ts_ms};
  ++catch_up_run_;
  refreshing_ = true;
  host_.repaint();
  request_page(0, PageMode::Prepend, catch_up_run_);
}

namespace {

std::vector<NewsItem>::iterator find_id(std::vector<NewsItem>& items, std::int64_t id) {
  return std::find_if(items.begin(), items.end(), [id](const NewsItem& i) { return i.id == id; });
}

bool newer(const NewsItem& a, const NewsItem& b) { return a.ts_ms > b.ts_ms; }

// Where each id stands in `items`.
std::unordered_map<std::int64_t, std::size_t> index_by_id(const std::vector<NewsItem>& items) {
  std::unordered_map<std::int64_t, std::size_t> at;
  at.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) at.emplace(items[i].id, i);
  return at;
}

// Newest first; an unknown time (0) last; equal times keep their places. Items are large, so
// the order is found on their indices and each item is moved once.
void sort_items(std::vector<NewsItem>& items) {
  if (std::is_sorted(items.begin(), items.end(), newer)) return;
  std::vector<std::uint32_t> order(items.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&items](std::uint32_t a, std::uint32_t b) { return newer(items[a], items[b]); });
  std::vector<NewsItem> sorted;
  sorted.reserve(items.size());
  for (std::uint32_t i : order) sorted.push_back(std::move(items[i]));
  items.swap(sorted);
}

}  // namespace

void NewsPanel::cap_items() {
  if (items_.size() > kMaxItems) items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(kMaxItems), items_.end());
}

void NewsPanel::merge_page(std::vector<SupabaseMessage> rows, std::uint64_t offset, PageMode mode) {
  const std::size_t received = rows.size();
  std::vector<NewsItem> fresh;
  fresh.reserve(received);
  for (const auto& row : rows) fresh.push_back(NewsItem::from_message(row));
  switch (mode) {
    case PageMode::Replace:
      items_ = std::move(fresh);
      next_offset_ = received;
      break;
    case PageMode::Append:
      for (auto& item : fresh) {
        if (auto it = find_id(items_, item.id); it != items_.end())
          *it = std::move(item);
        else
          items_.push_back(std::move(item));
      }
      next_offset_ = offset + received;
      break;
    case PageMode::Prepend: {
      std::size_t k = 0;
      for (auto& item : fresh) {
        if (auto it = find_id(items_, item.id); it != items_.end()) {
          *it = std::move(item);
        } else {
          items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(k), std::move(item));
          ++k;
        }
      }
      break;
    }
  }
  sort_items(items_);
  cap_items();
  has_more_ = received >= kPageSize;
}

void NewsPanel::apply_realtime(std::vector<RealtimeEvent> events) {
  // New items in arrival order; each goes to the front, so the last to arrive ends up first.
  // Ids are looked up in an index, so a batch costs in proportion to its size and the list's.
  std::vector<NewsItem> fresh;
  std::unordered_map<std::int64_t, std::size_t> held;
  std::unordered_map<std::int64_t, std::size_t> fresh_at;
  bool indexed = false;
  for (auto& event : events) {
    if (std::holds_alternative<supabase_news::Subscribed>(event)) {
      conn_ = NewsConn::Live;
      message_.reset();
      // Back after a drop: what was published meanwhile never came over the channel.
      if (dropped_) start_catch_up();
      dropped_ = false;
    } else if (auto* row = std::get_if<supabase_news::Row>(&event)) {
      if (!indexed) {
        held = index_by_id(items_);
        indexed = true;
      }
      NewsItem item = NewsItem::from_message(row->message);
      if (auto it = held.find(item.id); it != held.end()) {
        items_[it->second] = std::move(item);
      } else if (auto f = fresh_at.find(item.id); f != fresh_at.end()) {
        fresh[f->second] = std::move(item);
      } else {
        fresh_at.emplace(item.id, fresh.size());
        fresh.push_back(std::move(item));
      }
    } else if (auto* retry = std::get_if<supabase_news::Disconnected>(&event)) {
      dropped_ = true;
      conn_ = NewsConn::Reconnecting;
      message_ = std::move(retry->error);
    } else if (auto* gave_up = std::get_if<supabase_news::GaveUp>(&event)) {
      conn_ = NewsConn::Dead;
      message_ = std::move(gave_up->error);
    }
  }
  const std::int64_t now = host_.monotonic_ms();
  if (!fresh.empty()) {
    std::vector<NewsItem> merged;
    merged.reserve(fresh.size() + items_.size());
    std::move(fresh.rbegin(), fresh.rend(), std::back_inserter(merged));
    std::move(items_.begin(), items_.end(), std::back_inserter(merged));
    items_.swap(merged);
    sort_items(items_);
    cap_items();
    if (!items_.empty()) {
      flash_ = NewsFlash{now + kTintMs, now + kBorderMs, items_.front().id, items_.front().sentiment};
      selected_ = 0;
      scroll_.x = 0;
      scroll_.y = 0;
    }
  }
  if (flash_ && now >= flash_->border_until) flash_.reset();
}

void NewsPanel::spawn_realtime() {
  realtime_task_.reset();  // aborts the running task
  realtime_task_ = source_->start_realtime(events_tx_);
}

void NewsPanel::spawn_poll() {
  std::weak_ptr<NewsPanel> weak = weak_from_this();
  poll_task_ = host_.after(kPollPeriod, [weak] {
    if (auto self = weak.lock()) self->poll_tick();
  });
}

void NewsPanel::poll_tick() {
  ++ticks_;
  // At most what each queue holds, so a feed that keeps sending cannot keep the poll here.
  // Rows are taken first and applied after the connection's events: a row sent after a
  // subscription is then never counted among what the list held when it came.
  std::vector<RealtimeEvent> rows;
  for (std::size_t n = 0; n < kMaxItems; ++n) {
    auto e = rows_rx_.try_recv();
    if (!e) break;
    rows.push_back(std::move(*e));
  }
  std::vector<RealtimeEvent> taken;
  for (std::size_t n = 0; n < kMaxStateEvents; ++n) {
    auto e = states_rx_.try_recv();
    if (!e) break;
    taken.push_back(std::move(*e));
  }
  taken.reserve(taken.size() + rows.size());
  std::move(rows.begin(), rows.end(), std::back_inserter(taken));
  // Keep the wait going before anything else: the panel's own operations may drop it only by
  // starting a new one.
  spawn_poll();
  if (ticks_ % kForcedRepaintTicks != 0 && taken.empty() && !flash_) return;
  apply_realtime(std::move(taken));
  host_.repaint();
}

bool NewsPanel::request_gap_passed() { return host_.monotonic_ms() - last_done_ >= kRequestGapMs; }

void NewsPanel::start_refresh() {
  refreshing_ = true;
  host_.repaint();
  fetch_page(0, PageMode::Prepend);
}

void NewsPanel::scroll_into_view(std::size_t index) {
  const double h = scroll_.viewport_height;
  if (h <= 0) return;
  const double top = static_cast<double>(index) * kCardPitch;
  const double bottom = top + kCardHeight;
  if (top < -scroll_.y)
    scroll_.y = -top;
  else if (bottom > h - scroll_.y)
    scroll_.y = -(bottom - h);
  scroll_.x = 0;
}

std::optional<MarketSel> NewsPanel::card_market(std::size_t index) const {
  if (index >= items_.size()) return std::nullopt;
  const auto symbol = items_[index].linkable_symbol();
  if (!symbol) return std::nullopt;
  return news_data::resolve_market(*symbol);
}

void NewsPanel::emit_if_link(std::size_t index) {
  if (auto sel = card_market(index); sel && on_symbol_selected) on_symbol_selected(NewsSymbolSelected{std::move(*sel)});
}

void NewsPanel::on_key(std::string_view key) {
  if (key == "up") {
    if (items_.empty()) return;
    if (selected_ && *selected_ > 0) {
      selected_ = *selected_ - 1;
      scroll_into_view(*selected_);
      host_.repaint();
      return;
    }
    selected_ = 0;
    host_.repaint();
    if (!loading_ && !refreshing_ && request_gap_passed()) start_refresh();
  } else if (key == "down") {
    if (items_.empty()) return;
    const std::size_t last = items_.size() - 1;
    if (!selected_) {
      selected_ = 0;
      scroll_into_view(0);
      host_.repaint();
    } else if (*selected_ < last) {
      selected_ = *selected_ + 1;
      scroll_into_view(*selected_);
      host_.repaint();
    } else {
      // The last card, or an index a shorter list left beyond the end.
      selected_ = last;
      load_more();
    }
  } else if (key == "enter") {
    if (!selected_ || *selected_ >= items_.size()) return;
    emit_if_link(*selected_);
    host_.repaint();
  }
}

void NewsPanel::load_more() {
  if (loading_ || refreshing_ || !has_more_ || !request_gap_passed()) return;
  loading_ = true;
  host_.repaint();
  fetch_page(next_offset_, PageMode::Append);
}

void NewsPanel::on_wheel(double delta_y) {
  if (delta_y < 0) {
    load_more();
  } else if (delta_y > 0) {
    if (!loading_ && !refreshing_ && request_gap_passed()) start_refresh();
  }
}

void NewsPanel::activate(std::size_t index) {
  if (index >= items_.size()) return;
  selected_ = index;
  emit_if_link(index);
  host_.repaint();
}

void NewsPanel::reconnect() {
  items_.clear();
  catch_up_.reset();
  ++catch_up_run_;   // a catch-up still under way goes no further
  dropped_ = false;  // the first page of the new start covers everything
  selected_.reset();
  next_offset_ = 0;
  loading_ = true;
  refreshing_ = false;
  has_more_ = true;
  conn_ = NewsConn::Reconnecting;
  message_.reset();
  flash_.reset();
  host_.repaint();
  fetch_page(0, PageMode::Replace);
  spawn_realtime();
}

std::optional<Sentiment> NewsPanel::tint_for(const NewsItem& item, std::int64_t now) const {
  if (flash_ && flash_->id == item.id && now < flash_->bg_until) return flash_->sentiment;
  return std::nullopt;
}

std::optional<Sentiment> NewsPanel::border_for(const NewsItem& item, std::int64_t now) const {
  if (flash_ && flash_->id == item.id && now < flash_->border_until) return flash_->sentiment;
  return std::nullopt;
}

// ---- the live source ----------------------------------------------------------------------

namespace {

// Delivers a page's outcome once on the UI thread; a request that was dropped unfinished (the
// runtime stopped under it) still tells the panel, so it does not wait for ever.
struct PageDelivery {
  PageDelivery() = default;
  PageDelivery(const PageDelivery&) = delete;
  PageDelivery& operator=(const PageDelivery&) = delete;
  std::function<void(PageOutcome)> done;
  std::function<void(std::function<void()>)> post;
  bool delivered = false;

  void deliver(PageOutcome outcome) {
    if (delivered) return;
    delivered = true;
    post([done = std::move(done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
  }
  ~PageDelivery() {
    if (!delivered && done && post) deliver(TaskFailed{"the page request ended without a result"});
  }
};

class LiveSource final : public NewsSource {
 public:
  explicit LiveSource(LiveSourceOptions options) : options_(std::move(options)) {}

  void fetch_page(std::uint64_t offset, std::function<void(PageOutcome)> done) override {
    auto delivery = std::make_shared<PageDelivery>();
    delivery->done = std::move(done);
    delivery->post = options_.post;
    try {
      supabase_news::fetch_history(options_.pages, kPageSize, offset, [delivery](supabase_news::PageResult r) {
        if (!r) return delivery->deliver(PageFailed{r.error()});
        std::vector<SupabaseMessage> rows;
        rows.swap(*r);
        delivery->deliver(PageOutcome(std::in_place_index<0>, std::move(rows)));
      });
    } catch (const std::exception& e) {
      delivery->deliver(TaskFailed{e.what()});
    }
  }

  TaskHandle start_realtime(supabase_news::EventSender events) override {
    return std::make_shared<supabase_news::RealtimeHandle>(
        supabase_news::start_realtime(options_.realtime, std::move(events), options_.timing));
  }

 private:
  LiveSourceOptions options_;
};

}  // namespace

std::shared_ptr<NewsSource> live_source(LiveSourceOptions options) {
  return std::make_shared<LiveSource>(std::move(options));
}

}  // namespace quillmarch::news_panel
