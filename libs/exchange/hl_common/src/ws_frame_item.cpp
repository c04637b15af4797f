// The queue items of a data subscription's text frames: checked whole on the connection's
// side, or queued whole for a reader of records that checks them in its own pass.
//
// Why the second way exists: checking an l2Book frame whole (syntax and repeated keys, without
// building it) and then reading the book from the data's text were two JSON passes over every
// book, the check about a third of the client's processor time a book. A reader of records
// that refuses repeated keys while it reads does both in one. Whatever that pass refuses goes
// through `checked_item`, which makes the item the check would have made (the feed tests read
// recorded and made-up frames both ways).
#include <boost/json.hpp>

#include <json_io/parse.hpp>

#include "ws_connection.hpp"
#include "ws_feed.hpp"
#include "ws_other_frame.hpp"

namespace hl_common::ws::detail {

namespace {

namespace json = boost::json;

// The "channel" and "data" members of a frame's top-level object, as text.
struct TopMembers {
  std::optional<std::string_view> channel;
  std::optional<std::string_view> data;

  static void take(void* ctx, std::string_view key, std::string_view value) {
    auto* self = static_cast<TopMembers*>(ctx);
    if (key == "channel")
      self->channel = value;
    else if (key == "data")
      self->data = value;
  }

  // The item of a data subscription to `wanted`, as the tree would give it.
  std::optional<EnvelopeItem> item(std::string_view wanted, Feed* feed) const {
    if (!channel || channel->empty() || channel->front() != '"' || !data) return std::nullopt;
    std::string_view quoted = *channel;
    if (quoted.find('\\') == std::string_view::npos) {
      if (quoted.substr(1, quoted.size() - 2) != wanted) return std::nullopt;
    } else {
      auto name = json_io::from_text<std::string>(quoted);
      if (!name || *name != wanted) return std::nullopt;
    }
    WsEnvelope env;
    if (feed) env.data_text = feed->take_text_buffer();
    env.data_text.assign(*data);
    return EnvelopeItem(std::move(env));
  }
};

}  // namespace

std::optional<EnvelopeItem> data_frame_item(std::string_view frame, std::string_view channel, Feed* feed) {
  if (plainly_other_channel(frame, channel)) return std::nullopt;
  return checked_frame_item(frame, channel, feed);
}

std::optional<EnvelopeItem> checked_frame_item(std::string_view frame, std::string_view channel, Feed* feed) {
  // The usual way: the frame is checked whole without building it, and the data goes on as
  // its text, from which a typed consumer reads its records directly. Anything unusual (a
  // frame that does not read, an object of very many keys) takes the tree, which gives the
  // outcome.
  TopMembers top;
  if (json_io::scan_unique_keys(frame, &TopMembers::take, &top)) return top.item(channel, feed);
  auto arena = json::make_shared_resource<json::monotonic_resource>(frame.size() * 3 + 512);
  auto parsed = json_io::parse_value_unique_keys(frame, std::move(arena));
  if (!parsed) return EnvelopeItem(std::unexpect, json_error(std::move(parsed.error())));
  auto* obj = parsed->if_object();
  if (!obj) return std::nullopt;
  auto ch = obj->find("channel");
  if (ch == obj->end() || !ch->value().is_string()) return std::nullopt;
  if (std::string_view(ch->value().get_string()) != channel) return std::nullopt;
  auto data = obj->find("data");
  if (data == obj->end()) return std::nullopt;
  WsEnvelope env;
  env.data = json_io::JsonValue(std::move(data->value()), json_io::JsonValue::AdoptStorage{});
  return EnvelopeItem(std::move(env));
}

bool usual_frame(std::string_view frame, std::string_view channel) noexcept {
  const std::size_t head = kFrameHead.size() + channel.size() + kFrameMiddle.size();
  if (frame.size() <= head || frame.back() != '}') return false;
  // A channel name that would need escapes never matches its own text here.
  for (char c : channel)
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  return frame.starts_with(kFrameHead) && frame.substr(kFrameHead.size(), channel.size()) == channel &&
         frame.substr(kFrameHead.size() + channel.size(), kFrameMiddle.size()) == kFrameMiddle;
}

}  // namespace hl_common::ws::detail

namespace hl_common::ws {

std::string_view detail::whole_frame_data(const WsEnvelope& env) noexcept {
  const std::string_view frame = env.data_text;
  const std::size_t head = detail::kFrameHead.size() + env.channel.size() + detail::kFrameMiddle.size();
  if (frame.size() <= head) return {};
  return frame.substr(head, frame.size() - head - 1);
}

EnvelopeItem detail::checked_item(WsEnvelope env) {
  auto item = data_frame_item(env.data_text, env.channel, nullptr);
  // A frame queued whole names the channel in its first member, and the check of such a frame
  // gives its data or its error: never nothing.
  if (!item) return EnvelopeItem(std::unexpect, json_error("frame of another channel queued whole"));
  return std::move(*item);
}

}  // namespace hl_common::ws
