// A typed subscription reads a book frame queued whole in one pass, checking repeated keys as
// it reads. Held here to what the connection's check of the whole frame followed by the plain
// read gives, frame by frame: the same book, or the same error.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/ws_subscription.hpp>
#include <hl_wss_l2book/ws_book.hpp>

namespace {

namespace ws = hl_common::ws;
using hl_wss_l2book::WsBook;
using Typed = ws::WsTypedSubscription<WsBook>;

std::string recorded_book() {
  std::ifstream in(QM_FIXTURE_DIR "/exchange/get_l2_snapshot-1.json");
  std::stringstream ss;
  ss << in.rdbuf();
  return boost::json::serialize(boost::json::parse(ss.str()).at("response"));
}

// Everything the record holds, as one text.
std::string shown(const std::optional<Typed::Item>& item) {
  if (!item) return "(no item)";
  if (!*item) return "error: " + item->error().display();
  std::string s = (*item)->coin + " " + std::to_string((*item)->time);
  for (const auto& side : (*item)->levels) {
    s += " |";
    for (const auto& l : side) s += " " + l.px + "/" + l.sz + "/" + std::to_string(l.n);
  }
  return s;
}

ws::EnvelopeItem whole(const std::string& frame) {
  ws::WsEnvelope env;
  env.channel = "l2Book";
  env.whole_frame = true;
  env.data_text = frame;
  return env;
}

TEST(WsBookFrames, OnePassGivesWhatTheCheckAndThePlainReadGive) {
  const std::string book = recorded_book();
  const std::string small = R"({"coin":"BTC","time":5,"levels":[[{"px":"1","sz":"2","n":3}],[]]})";
  const std::string head = R"({"channel":"l2Book","data":)";
  std::string many = R"({"coin":"BTC","time":1,"levels":[],"x":{)";
  for (int i = 0; i < 70; ++i) many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  many += "}}";
  const std::vector<std::string> frames = {
      head + book + "}",
      head + small + "}",
      // Repeats the record reader alone would not see: in a skipped member, in a skipped
      // object nested deeper, an unknown key twice, a repeat in the envelope after the data.
      head + R"({"coin":"BTC","time":5,"x":{"a":1,"a":2}})" + "}",
      head + R"({"coin":"BTC","time":5,"x":[{"b":{"c":1,"c":1}}]})" + "}",
      head + R"({"coin":"BTC","x":1,"time":5,"x":2})" + "}",
      head + small + R"(,"channel":"trades"})",
      head + small + R"(,"data":1})",
      // The same key in different objects, and escaped keys that only unescaped repeat.
      head + R"({"coin":"BTC","time":5,"x":{"a":1},"y":{"a":2}})" + "}",
      head + R"({"coin":"BTC","time":5,"x":{"\u0061":1,"a":2}})" + "}",
      head + R"({"coin":"BTC","time":5,"x":{"\u0061":1,"\u0062":2}})" + "}",
      head + R"({"coin":"BTC","time":5,"levels":[[{"px":"1","sz":"2","n":3,"px":"4"}]]})" + "}",
      // Records that do not read, frames that are not JSON, a frame past its data.
      head + R"({"coin":"BTC"})" + "}",
      head + R"({"coin":"BTC","time":-1})" + "}",
      head + R"({"coin":"BTC","time":5)" + "}",
      head + R"({"coin":"BTC","time":5}})" + "}",
      head + small + R"(,"extra":[1,2]})",
      head + small + " }",
      head + "7}",
      // An object of more keys than the one pass checks, read through the tree.
      head + many + "}",
  };
  for (const auto& frame : frames) {
    const auto one_pass = Typed::convert_raw(whole(frame));
    const auto checked = Typed::convert_raw(ws::detail::checked_item(*whole(frame)));
    EXPECT_EQ(shown(one_pass), shown(checked)) << frame;
  }
  // What the whole-frame item holds as its data.
  EXPECT_EQ(ws::detail::whole_frame_data(*whole(head + small + "}")), small);
  EXPECT_EQ(shown(Typed::convert_raw(whole(head + small + "}"))), "BTC 5 | 1/2/3 |");
}

}  // namespace
