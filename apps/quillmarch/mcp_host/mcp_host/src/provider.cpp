#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <pthread.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <quillmarch/mcp_host.hpp>

namespace quillmarch::mcp_host {

namespace asio = boost::asio;

struct BlockingWorker::State {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::move_only_function<void()>> work;
  bool stopping = false;
  std::thread thread;
};

BlockingWorker::BlockingWorker(std::string thread_name) : state_(std::make_shared<State>()) {
  if (thread_name.size() > 15) thread_name.resize(15);
  state_->thread = std::thread([s = state_, name = std::move(thread_name)] {
    pthread_setname_np(pthread_self(), name.c_str());
    for (;;) {
      std::move_only_function<void()> job;
      {
        std::unique_lock g(s->m);
        s->cv.wait(g, [&] { return s->stopping || !s->work.empty(); });
        if (s->work.empty()) return;
        job = std::move(s->work.front());
        s->work.pop_front();
      }
      job();
    }
  });
}

BlockingWorker::~BlockingWorker() {
  {
    std::lock_guard g(state_->m);
    state_->stopping = true;
  }
  state_->cv.notify_all();
  if (state_->thread.get_id() == std::this_thread::get_id())
    state_->thread.detach();
  else
    state_->thread.join();
}

void BlockingWorker::post(std::move_only_function<void()> work) {
  {
    std::lock_guard g(state_->m);
    state_->work.push_back(std::move(work));
  }
  state_->cv.notify_one();
}

QuillmarchHostProvider::QuillmarchHostProvider(std::shared_ptr<q::TradeProposalBroker> broker,
                                               QuillmarchReadService reads)
    : broker_(std::move(broker)), reads_(std::move(reads)), worker_(std::make_shared<BlockingWorker>("qm-mcp-block")) {}

// Each read runs as a task of the host's context with its own copy of the read service.
void QuillmarchHostProvider::get_market_snapshot(q::GetMarketSnapshotInput input, mcp::CancellationToken token,
                                                 q::HostReply<q::MarketSnapshot> reply) {
  asio::post(reads_.io(), [reads = reads_, input = std::move(input), token, reply = std::move(reply)]() mutable {
    reads.get_market_snapshot(std::move(input.coin), token, std::move(reply));
  });
}

void QuillmarchHostProvider::get_klines(q::GetKlinesInput input, mcp::CancellationToken token,
                                        q::HostReply<q::KlinesSnapshot> reply) {
  asio::post(reads_.io(), [reads = reads_, input = std::move(input), token, reply = std::move(reply)]() mutable {
    reads.get_klines(std::move(input), token, std::move(reply));
  });
}

void QuillmarchHostProvider::get_orderbook(q::GetOrderbookInput input, mcp::CancellationToken token,
                                           q::HostReply<q::OrderbookSnapshot> reply) {
  asio::post(reads_.io(), [reads = reads_, input = std::move(input), token, reply = std::move(reply)]() mutable {
    reads.get_orderbook(std::move(input), token, std::move(reply));
  });
}

void QuillmarchHostProvider::get_positions(mcp::CancellationToken token, q::HostReply<q::PositionsSnapshot> reply) {
  asio::post(reads_.io(), [reads = reads_, token, reply = std::move(reply)]() mutable {
    reads.get_positions(token, std::move(reply));
  });
}

void QuillmarchHostProvider::get_workspace_context(std::string principal_id, mcp::CancellationToken token,
                                                   q::HostReply<q::WorkspaceContext> reply) {
  reads_.get_workspace_context(std::move(principal_id), std::move(token), std::move(reply));
}

// The broker writes the proposal audit (a synced SQLite write) and runs the preflight (which
// may read the keychain) while it decides: both block, so the worker does it.
void QuillmarchHostProvider::propose_order(q::TradeProposalIdentity identity, q::ProposeOrderInput input,
                                           mcp::CancellationToken token, q::HostReply<q::OrderProposal> reply) {
  worker_->post([broker = broker_, io = &reads_.io(), identity = std::move(identity), input = std::move(input), token,
                 reply = std::move(reply)]() mutable {
    auto r = broker->propose_order_for(identity, input, token);
    asio::post(*io, [reply = std::move(reply), r = std::move(r)]() mutable { reply(std::move(r)); });
  });
}

void QuillmarchHostProvider::get_order_proposal(std::string principal_id, std::string proposal_id,
                                                mcp::CancellationToken token, q::HostReply<q::OrderProposal> reply) {
  std::expected<q::OrderProposal, QuillmarchProviderError> r =
      token.is_cancelled()
          ? std::unexpected(QuillmarchProviderError::make(Kind::Cancelled, "Quillmarch operation was cancelled"))
          : broker_->get_order_proposal(principal_id, proposal_id);
  asio::post(reads_.io(), [reply = std::move(reply), r = std::move(r)]() mutable { reply(std::move(r)); });
}

// A cancel writes the proposal's terminal audit row: on the worker too.
void QuillmarchHostProvider::cancel_order_proposal(std::string principal_id, std::string proposal_id,
                                                   std::optional<std::string> reason, mcp::CancellationToken token,
                                                   q::HostReply<q::CancelOrderProposalResult> reply) {
  if (token.is_cancelled()) {
    asio::post(reads_.io(), [reply = std::move(reply)]() mutable {
      reply(std::unexpected(QuillmarchProviderError::make(Kind::Cancelled, "Quillmarch operation was cancelled")));
    });
    return;
  }
  worker_->post([broker = broker_, io = &reads_.io(), principal_id = std::move(principal_id),
                 proposal_id = std::move(proposal_id), reason = std::move(reason), reply = std::move(reply)]() mutable {
    auto r = broker->cancel_order_proposal(principal_id, proposal_id, reason);
    asio::post(*io, [reply = std::move(reply), r = std::move(r)]() mutable { reply(std::move(r)); });
  });
}

}  // namespace quillmarch::mcp_host
