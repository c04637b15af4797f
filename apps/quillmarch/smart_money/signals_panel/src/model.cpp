/*
 * Keeps the panel's state on the UI thread: it loads the lists, passes edits on and asks for
 * repaints. A load starts the address book and market reads together, gathers both answers in a
 * LoadTask and hands one result to finish_load. Each load takes a new generation number and
 * replaces the previous task, so only the latest can change the state. Callbacks that run later
 * hold weak pointers, so they neither keep the model alive nor touch a dropped one.
 */
#include <quillmarch/smart_money/signals_panel.hpp>

#include <unicode_text/unicode_text.hpp>

#include <quillmarch/posted_drain.hpp>

namespace quillmarch::smart_money::signals_panel {

namespace {

constexpr const char* kBookLost = "聪明钱概览地址簿读取任务意外结束";
constexpr const char* kMarketsLost = "Hyperliquid 市场读取任务意外结束";

// The two answers of one load; the load ends once both are in. Dropping it (a newer load, or
// the panel's release) drops both drains, so nothing of it is applied later.
struct LoadTask {
  // Empty until the read has answered or its channel has closed; the first outcome stays.
  std::optional<BookResult> book;
  std::optional<market_data::RowsResult> markets;
  std::shared_ptr<void> book_drain, markets_drain;
  // Set when the pair is handed on. The market rows are moved out at that point, so settling a
  // second time would read emptied rows.
  bool settled = false;
};

}  // namespace

SignalsModel::SignalsModel(std::shared_ptr<local_watch::LocalWatchService> service,
                           std::shared_ptr<SignalsSources> sources, SignalsHost host)
    : service_(std::move(service)), sources_(std::move(sources)), host_(std::move(host)) {}

std::shared_ptr<SignalsModel> SignalsModel::create(std::shared_ptr<local_watch::LocalWatchService> service,
                                                   std::shared_ptr<SignalsSources> sources, SignalsHost host) {
  // start_sources_load needs weak_from_this, which works only once a shared_ptr owns the model, so
  // the load starts here and not in the constructor. The constructor is private, hence `new`
  // instead of make_shared.
  std::shared_ptr<SignalsModel> m(new SignalsModel(std::move(service), std::move(sources), std::move(host)));
  std::weak_ptr<SignalsModel> weak = m;
  // The callback holds a weak pointer because the model owns the service: a strong one would close
  // a cycle and the destructor, which unregisters it, would never run.
  m->observer_ = m->service_->observe([weak] {
    if (auto p = weak.lock()) p->repaint();
  });
  // The monitor runs only while a signals panel exists: the first one starts it.
  m->service_->attach_panel();
  // Marks the current book revision as covered by the load started next, so before_paint does not
  // load the same book again.
  m->seen_book_revision_ = m->service_->book_revision;
  m->start_sources_load();
  return m;
}

SignalsModel::~SignalsModel() {
  // Undoes both registrations made in create. The weak pointers have expired by now, so an
  // observer call during this teardown does nothing.
  service_->unobserve(observer_);
  service_->detach_panel();
}

void SignalsModel::repaint() const {
  if (host_.repaint) host_.repaint();
}

void SignalsModel::start_sources_load() {
  const std::uint64_t generation = ++load_generation_;
  state_.loading = true;
  // Only the old error is cleared; the previous lists stay in state_.sources and remain usable
  // during the load.
  state_.load_error.reset();
  auto task = std::make_shared<LoadTask>();
  // The task owns the drains and the drains own these callbacks, so a strong pointer here would
  // keep the task alive through itself.
  std::weak_ptr<LoadTask> weak_task = task;
  std::weak_ptr<SignalsModel> weak = weak_from_this();
  // Applied once both answers are in; the book's error wins over the markets'.
  auto settle = [weak, weak_task, generation] {
    auto t = weak_task.lock();
    if (!t || !t->book || !t->markets || t->settled) return;
    t->settled = true;
    auto p = weak.lock();
    if (!p) return;
    if (!*t->book) return p->finish_load(generation, std::unexpected(t->book->error()));
    if (!*t->markets) return p->finish_load(generation, std::unexpected(t->markets->error()));
    p->finish_load(generation, build_sources(**t->book, std::move(**t->markets)));
  };
  task->book_drain = posted_drain::drain(
      host_.post, sources_->load_book(),
      [weak_task, settle](BookResult r) {
        if (auto t = weak_task.lock(); t && !t->book) t->book = std::move(r);
        settle();
      },
      [weak_task, settle] {
        // A channel that closes unanswered counts as a failed read. Without this the pair would
        // never be complete and `loading` would stay true.
        if (auto t = weak_task.lock(); t && !t->book) t->book.emplace(std::unexpect, kBookLost);
        settle();
      });
  task->markets_drain = posted_drain::drain(
      host_.post, sources_->fetch_markets(),
      [weak_task, settle](market_data::RowsResult r) {
        if (auto t = weak_task.lock(); t && !t->markets) t->markets = std::move(r);
        settle();
      },
      [weak_task, settle] {
        if (auto t = weak_task.lock(); t && !t->markets) t->markets.emplace(std::unexpect, kMarketsLost);
        settle();
      });
  load_task_ = std::move(task);  // the previous load's drains go with it
  repaint();
}

void SignalsModel::finish_load(std::uint64_t generation, std::expected<WatchSources, std::string> result) {
  // Turns away a result of an older load: if load 3 has started, an answer tagged 2 changes
  // nothing, and `loading` stays true for load 3.
  if (generation != load_generation_) return;
  state_.loading = false;
  if (result) {
    // Must come before the move below, which empties *result.
    ensure_market_logos(*result);
    state_.sources = std::move(*result);
    state_.load_error.reset();
  } else {
    // The last loaded lists are kept, so a failed reload does not take away the choices already on
    // offer.
    state_.load_error = std::move(result.error());
  }
  repaint();
}

void SignalsModel::ensure_market_logos(const WatchSources& sources) {
  // A name enters requested_logos_ when it is first seen, so later loads ask for new icon names
  // only.
  std::vector<std::string> wanted;
  for (const auto& m : sources.markets)
    if (requested_logos_.insert(m.icon_name).second) wanted.push_back(m.icon_name);
  if (wanted.empty()) return;
  auto updates = sources_->request_logos(wanted);
  // New icons are still requested while a listener exists, but one listener is enough for all
  // repaints. Once it has ended and cleared logo_task_, a later request may install another.
  if (!updates || logo_task_) return;
  // Arrived logos repaint; the listener ends when no logo can come any more.
  std::weak_ptr<SignalsModel> weak = weak_from_this();
  logo_task_ = posted_drain::watch(
      host_.post, std::move(*updates),
      [weak] {
        if (auto p = weak.lock()) p->repaint();
      },
      [weak] {
        if (auto p = weak.lock()) p->logo_task_.reset();
      });
}

Warn SignalsModel::warner() {
  // Captures a bare `this`, so the result must not outlive the model; the callers here use it as a
  // local for one call. The error is already stored when this runs, so the repaint shows it.
  return [this](const std::string& text) {
    if (host_.warn) host_.warn(text);
    repaint();
  };
}

void SignalsModel::show_error(std::string text) {
  signals_panel::show_error(state_, host_.warn, std::move(text));
  repaint();
}

void SignalsModel::select_market(const AlertMarket& market) {
  const Warn warn = warner();
  if (!signals_panel::select_market(state_, *service_, market, warn)) return;
  // Reached only after the selection was saved. Negative decimals are raised to 0 before the
  // unsigned cast, since -1 would become 4294967295.
  if (host_.market_selected)
    host_.market_selected(market_sel::MarketSel{
        market.id, market.provider, static_cast<std::uint32_t>(std::max(market.size_decimals, 0)), market.kind == 1});
}

void SignalsModel::toggle_candidate(std::string_view market_id, std::string_view address) {
  const Warn warn = warner();
  signals_panel::toggle_candidate(state_, *service_, market_id, address, warn);
}

void SignalsModel::toggle_enabled() {
  const Warn warn = warner();
  signals_panel::toggle_enabled(state_, *service_, warn);
}

void SignalsModel::refresh() {
  start_sources_load();
  service_->refresh();
  repaint();
}

void SignalsModel::set_market_query(std::string_view text) {
  // visible_markets lower-cases only the text it searches, so the query must be stored in this
  // form: " BTC " becomes "btc".
  market_query_ = unicode_text::ascii_lower(unicode_text::trim(text));
  repaint();
}

void SignalsModel::before_paint() {
  if (service_->book_revision == seen_book_revision_) return;
  // Recorded before the load starts, because starting it asks for a repaint, and a paint that
  // still saw the old number would start yet another load.
  seen_book_revision_ = service_->book_revision;
  start_sources_load();
}

}  // namespace quillmarch::smart_money::signals_panel
