#pragma once
// The agent's side of the Agent Client Protocol on its standard streams (`zorvik acp`):
// sessions, prompt turns streamed as session updates, and their cancellation.
#include <expected>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <zorvik/error.hpp>

namespace acp {
struct ContentBlock;
}

namespace zorvik::agent {

// One prompt content block as the model sees it: a text block its text, other kinds a
// marker ("[image omitted]", ...). The pieces of a prompt are joined with a line feed.
std::string prompt_text(const std::vector<acp::ContentBlock>& blocks);

// Serves one client on `input_fd` / `output_fd` until the input ends (success) or the
// connection fails. Lines are read on a thread of their own and dispatched one at a time.
boost::asio::awaitable<std::expected<void, Error>> serve_acp(int input_fd = 0, int output_fd = 1);

}  // namespace zorvik::agent
