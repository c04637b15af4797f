#pragma once
// One answer from several racing sources (a fetch, the call's cancellation, a time limit):
// the first to finish wins, the reply runs once on the host's context, and everything kept
// for the race (receivers, requests, timers) is dropped with the win.
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <quillmarch/mcp_host.hpp>

namespace quillmarch::mcp_host::detail {

inline QuillmarchProviderError cancelled_error() {
  return QuillmarchProviderError::make(Kind::Cancelled, "Quillmarch operation was cancelled");
}

template <class T>
class Race : public std::enable_shared_from_this<Race<T>> {
 public:
  using Result = std::expected<T, QuillmarchProviderError>;
  Race(boost::asio::io_context& io, q::HostReply<T> reply) : io_(io), reply_(std::move(reply)) {}

  static std::shared_ptr<Race> start(boost::asio::io_context& io, q::HostReply<T> reply,
                                     const mcp::CancellationToken& token) {
    auto race = std::make_shared<Race>(io, std::move(reply));
    auto reg = token.on_cancel([w = std::weak_ptr<Race>(race)] {
      if (auto r = w.lock()) r->finish(std::unexpected(cancelled_error()));
    });
    std::lock_guard g(race->m_);
    race->reg_ = std::move(reg);
    return race;
  }

  void finish(Result r) {
    q::HostReply<T> reply;
    std::vector<Keep> keeps;
    {
      std::lock_guard g(m_);
      if (done_) return;
      done_ = true;
      reply = std::move(reply_);
      keeps.swap(keeps_);
    }
    keeps.clear();
    boost::asio::post(io_, [reply = std::move(reply), r = std::move(r)]() mutable { reply(std::move(r)); });
  }

  // Kept until the race is won; dropped at once when it already is.
  void keep(Keep k) {
    std::unique_lock g(m_);
    if (done_) {
      g.unlock();
      k.reset();
      return;
    }
    keeps_.push_back(std::move(k));
  }

  bool done() const {
    std::lock_guard g(m_);
    return done_;
  }

 private:
  boost::asio::io_context& io_;
  mutable std::mutex m_;
  bool done_ = false;
  q::HostReply<T> reply_;
  std::vector<Keep> keeps_;
  mcp::CancellationToken::Registration reg_;
};

}  // namespace quillmarch::mcp_host::detail
