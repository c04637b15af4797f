/*
 * Writes the body of an order-book request into a string, then hands it with the network to the
 * shared info helper, typed with the reply to expect.
 */
#include <hl_l2book/request.hpp>
#include <json_io/write.hpp>

namespace hl_l2book {

hl_common::info::Request<L2Book> l2_book_with_options(hl_common::Network network, std::string_view coin,
                                                      std::optional<std::uint32_t> n_sig_figs,
                                                      std::optional<std::uint32_t> mantissa) {
  std::string body;
  json_io::Writer w(body);
  w.begin_object();
  w.key("type");
  w.string("l2Book");
  w.key("coin");
  w.string(coin);
  // Presence decides, not the value: a given 0 is still sent, and only nullopt leaves the key out.
  if (n_sig_figs) {
    w.key("nSigFigs");
    w.uint(*n_sig_figs);
  }
  if (mantissa) {
    w.key("mantissa");
    w.uint(*mantissa);
  }
  w.end_object();
  return hl_common::info::info_post<L2Book>(network, std::move(body));
}

}  // namespace hl_l2book
