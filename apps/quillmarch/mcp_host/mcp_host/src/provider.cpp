/*
 * Answers the gateway's tool calls without blocking the host's context. Market and position reads
 * are posted to that context; proposing and cancelling go to a worker thread, and their results
 * are posted back so the reply runs on the context. A worker that refuses a job leads to an
 * internal error, so the caller still gets its reply. Looking up a proposal and reading the
 * workspace context start directly on the caller's thread.
 */
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <quillmarch/mcp_host.hpp>
#include <worker/worker.hpp>

namespace quillmarch::mcp_host {

namespace asio = boost::asio;

namespace {

// The blocking worker refused the job (its queue is full, or the program is quitting): the
// request is answered with the internal error instead of never.
template <class T>
void refuse(asio::io_context& io, std::shared_ptr<q::HostReply<T>> answer) {
  // Posted and not called directly, so the reply does not run inside the provider method that is
  // still on the stack.
  asio::post(io, [answer] { (*answer)(std::unexpected(QuillmarchProviderError::internal())); });
}

}  // namespace

QuillmarchHostProvider::QuillmarchHostProvider(std::shared_ptr<q::TradeProposalBroker> broker,
                                               QuillmarchReadService reads)
    : broker_(std::move(broker)), reads_(std::move(reads)), worker_(std::make_shared<worker::Worker>("qm-mcp-block")) {}

// Each read runs as a task of the host's context with its own copy of the read service.
void QuillmarchHostProvider::get_market_snapshot(q::GetMarketSnapshotInput input, mcp::CancellationToken token,
                                                 q::HostReply<q::MarketSnapshot> reply) {
  // The task owns its copy of the read service and its input, so it does not refer back to the
  // provider, which may be gone when the task runs.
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
  // Unlike the other reads, this one is not posted first: the read service is entered on the
  // caller's thread.
  reads_.get_workspace_context(std::move(principal_id), std::move(token), std::move(reply));
}

// The broker writes the proposal audit (a synced SQLite write) and runs the preflight (which
// may read the keychain) while it decides: both block, so the worker does it.
void QuillmarchHostProvider::propose_order(q::TradeProposalIdentity identity, q::ProposeOrderInput input,
                                           mcp::CancellationToken token, q::HostReply<q::OrderProposal> reply) {
  // The reply is shared between the job and the refusal below. Moved into the job alone, it would
  // be lost together with a job the worker does not take.
  auto answer = std::make_shared<q::HostReply<q::OrderProposal>>(std::move(reply));
  const bool queued = worker_->post(
      [broker = broker_, io = &reads_.io(), identity = std::move(identity), input = std::move(input), token, answer] {
        // The token goes along to the broker, so a cancellation while the job sat in the queue can
        // still be seen there.
        auto r = broker->propose_order_for(identity, input, token);
        asio::post(*io, [answer, r = std::move(r)]() mutable { (*answer)(std::move(r)); });
      });
  // A refused job does not run, so exactly one of the two paths uses the reply.
  if (!queued) refuse(reads_.io(), answer);
}

void QuillmarchHostProvider::get_order_proposal(std::string principal_id, std::string proposal_id,
                                                mcp::CancellationToken token, q::HostReply<q::OrderProposal> reply) {
  // The lookup is done at once on the caller's thread and just the reply is posted. The token is
  // checked once, beforehand; a cancellation after that does not change the answer.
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
  // The one look at the call's token. The job below does not carry it, so once queued the cancel
  // goes through even if the call that asked for it is given up.
  if (token.is_cancelled()) {
    asio::post(reads_.io(), [reply = std::move(reply)]() mutable {
      reply(std::unexpected(QuillmarchProviderError::make(Kind::Cancelled, "Quillmarch operation was cancelled")));
    });
    return;
  }
  auto answer = std::make_shared<q::HostReply<q::CancelOrderProposalResult>>(std::move(reply));
  const bool queued = worker_->post([broker = broker_, io = &reads_.io(), principal_id = std::move(principal_id),
                                     proposal_id = std::move(proposal_id), reason = std::move(reason), answer] {
    auto r = broker->cancel_order_proposal(principal_id, proposal_id, reason);
    asio::post(*io, [answer, r = std::move(r)]() mutable { (*answer)(std::move(r)); });
  });
  // Same rule as for proposing: the shared reply is used here when the job was not taken. The
  // proposal is then left as it was, and the caller gets the internal error.
  if (!queued) refuse(reads_.io(), answer);
}

}  // namespace quillmarch::mcp_host
