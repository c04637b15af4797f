// A typed subscription reads a book frame queued whole in one pass, checking repeated keys as
// it reads. Held here to what the connection's check of the whole frame followed by the plain
// read gives, frame by frame: the same book, or the same error. The book's own reader of the
// feed's usual text is held to the general one-pass reader the same way.
#include <cstdint>
#include <expected>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/ws_subscription.hpp>
#include <hl_wss_l2book/ws_book.hpp>
#include <json_io/read_unique_keys.hpp>

namespace {

namespace ws = hl_common::ws;
using hl_wss_l2book::WsBook;
using Typed = ws::WsTypedSubscription<WsBook>;

std::string recorded_file() {
  std::ifstream in(QM_FIXTURE_DIR "/exchange/get_l2_snapshot-1.json");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string recorded_book() { return boost::json::serialize(boost::json::parse(recorded_file()).at("response")); }

// The recorded book as the file spells it, with its white space: the text from the
// "response" member's value up to the file's closing brace.
std::string recorded_book_spaced() {
  const std::string file = recorded_file();
  const auto at = file.find("\"response\": ");
  const auto end = file.rfind('}');
  if (at == std::string::npos || end == std::string::npos) return {};
  const auto start = at + std::string_view("\"response\": ").size();
  return file.substr(start, end - start);
}

// Everything the record holds, as one text.
std::string shown(const WsBook& book) {
  std::string s = book.coin + " " + std::to_string(book.time);
  for (const auto& side : book.levels) {
    s += " |";
    for (const auto& l : side) s += " " + l.px + "/" + l.sz + "/" + std::to_string(l.n);
  }
  return s;
}

std::string shown(const std::optional<Typed::Item>& item) {
  if (!item) return "(no item)";
  if (!*item) return "error: " + item->error().display();
  return shown(**item);
}

template <class T>
std::string shown(const std::expected<T, json_io::ReadError>& read) {
  if (!read) return "error: " + read.error().to_string();
  return shown(*read);
}

// The book through the general one-pass reader alone: this wrapper has no reader of its own
// for the usual text.
struct GeneralBook {
  WsBook book;
};
bool read_json(json_io::Reader& r, GeneralBook& v) { return hl_wss_l2book::read_json(r, v.book); }
std::string shown(const GeneralBook& b) { return shown(b.book); }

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

// Texts the book's own reader takes (true) and those it leaves to the general reader (false).
// Either way the one-pass read gives what the general reader alone gives: the same book, or
// the same error; and a text the book's reader takes is one the general reader takes.
TEST(UsualBookText, TakesTheFeedsShapeAndReadsWhatTheGeneralReaderReads) {
  const std::string level = R"({"px":"1","sz":"2","n":3})";
  const std::string small = R"({"coin":"BTC","time":5,"levels":[[)" + level + "],[]]}";
  const std::string spaced = recorded_book_spaced();
  ASSERT_NE(spaced.find("\"levels\": [[{\"n\": 1, "), std::string::npos) << spaced.substr(0, 200);
  // Prices and sizes of every length from none to past a string's own room.
  std::string lengths = R"({"coin":"BTC","time":5,"levels":[[)";
  for (std::size_t len = 0; len <= 20; ++len) {
    if (len) lengths += ",";
    lengths += R"({"px":")" + std::string("98765432109876543210").substr(0, len) + R"(","sz":")" +
               std::string("12345678901234567890").substr(len) + R"(","n":)" + std::to_string(len) + "}";
  }
  lengths += "]]}";
  struct Case {
    std::string text;
    bool taken;
  };
  const std::vector<Case> cases = {
      {recorded_book(), true},
      {lengths, true},
      {spaced, true},
      {small, true},
      // Members and level keys in any order, white space anywhere between tokens.
      {R"({"levels":[[{"n":3,"sz":"2","px":"1"}]],"time":5,"coin":"BTC"})", true},
      {" \t\r\n{ \"coin\" : \"BTC\" ,\n\"time\":5 , \"levels\" : [ [ { \"px\" : \"1\" , \"sz\":\"2\",\"n\" : 3 } ] , [ "
       "] ] } \n",
       true},
      // Sides: none, empty ones, more than two; the largest numbers each field takes.
      {R"({"coin":"BTC","time":5,"levels":[]})", true},
      {R"({"coin":"BTC","time":5,"levels":[[],[],[]]})", true},
      {R"({"coin":"@107","time":18446744073709551615,"levels":[[{"px":"1","sz":"2","n":4294967295}]]})", true},
      {R"({"coin":"","time":0,"levels":[[{"px":"","sz":"\u007f","n":0}]]})", false},
      {"{\"coin\":\"A~\x7f\",\"time\":0,\"levels\":[[{\"px\":\"0\",\"sz\":\"0\",\"n\":0}]]}", true},
      // Levels near the feed's own spelling: white space, a lone zero, a leading zero, more
      // digits than a count takes, a fraction, something missing or cut after the count.
      {R"({"coin":"BTC","time":5,"levels":[[{"px":"1","sz":"2","n":3 },{"px":"1", "sz":"2","n":3}]]})", true},
      {R"({"coin":"BTC","time":5,"levels":[[{"px":"1","sz":"2","n":0},{ "px":"1","sz":"2","n":30}]]})", true},
      {R"({"coin":"BTC","time":5,"levels":[[{"px":"1","sz":"2","n":03}]]})", false},
      {R"({"coin":"BTC","time":5,"levels":[[{"px":"1","sz":"2","n":12345678901}]]})", false},
      {R"({"coin":"BTC","time":5,"levels":[[{"px":"1","sz":"2","n":3.5}]]})", false},
      {R"({"coin":"BTC","time":5,"levels":[[{"px":"1","sz":"2","n":}]]})", false},
      {R"({"coin":"BTC","time":5,"levels":[[{"px":"1","sz":"2","m":3}]]})", false},
      {R"({"coin":"BTC","time":5,"levels":[[{"px":"1\u0032","sz":"2","n":3}]]})", false},
      {R"({"coin":"BTC","time":5,"levels":[[{"px":"1","sz":"2","n":3)", false},
      {R"({"coin":"BTC","time":5,"levels":[[{"px":"1","sz":"2")", false},
      // Repeated keys, at the top and in a level.
      {R"({"coin":"BTC","time":5,"levels":[],"coin":"ETH"})", false},
      {R"({"coin":"BTC","time":5,"levels":[],"levels":[]})", false},
      {R"({"coin":"BTC","time":5,"levels":[[{"px":"1","sz":"2","n":3,"px":"4"}]]})", false},
      // Missing members: the levels may be left out, the rest may not.
      {R"({"coin":"BTC","time":5})", false},
      {R"({"coin":"BTC","levels":[]})", false},
      {R"({"time":5,"levels":[]})", false},
      {R"({"coin":"BTC","time":5,"levels":[[{"px":"1","sz":"2"}]]})", false},
      {R"({"coin":"BTC","time":5,"levels":[[{}]]})", false},
      {"{}", false},
      // Extra members, once and twice, at the top and in a level.
      {R"({"coin":"BTC","time":5,"levels":[],"x":1})", false},
      {R"({"coin":"BTC","time":5,"levels":[],"x":{"a":1,"a":2}})", false},
      {R"({"coin":"BTC","x":1,"time":5,"levels":[],"x":2})", false},
      {R"({"coin":"BTC","time":5,"levels":[[{"px":"1","sz":"2","n":3,"m":4}]]})", false},
      // Escapes in keys and values, bytes beyond ASCII, a raw control character.
      {R"({"co\u0069n":"BTC","time":5,"levels":[]})", false},
      {R"({"coin":"B\u0054C","time":5,"levels":[]})", false},
      {R"({"coin":"BTC","time":5,"levels":[[{"px":"1\/2","sz":"2","n":3}]]})", false},
      {R"({"coin":"\"","time":5,"levels":[]})", false},
      {"{\"coin\":\"BTC\xe2\x82\xac\",\"time\":5,\"levels\":[]}", false},
      {"{\"coin\":\"BTC\xe2\x82\",\"time\":5,\"levels\":[]}", false},
      {"{\"coin\":\"B\tC\",\"time\":5,\"levels\":[]}", false},
      // Numbers the general reader takes, or refuses with its own message.
      {R"({"coin":"BTC","time":5.0,"levels":[]})", false},
      {R"({"coin":"BTC","time":5e3,"levels":[]})", false},
      {R"({"coin":"BTC","time":-0,"levels":[]})", false},
      {R"({"coin":"BTC","time":-1,"levels":[]})", false},
      {R"({"coin":"BTC","time":05,"levels":[]})", false},
      {R"({"coin":"BTC","time":18446744073709551616,"levels":[]})", false},
      {R"({"coin":"BTC","time":99999999999999999999,"levels":[]})", false},
      {R"({"coin":"BTC","time":5,"levels":[[{"px":"1","sz":"2","n":4294967296}]]})", false},
      {R"({"coin":"BTC","time":"5","levels":[]})", false},
      {R"({"coin":"BTC","time":null,"levels":[]})", false},
      {R"({"coin":5,"time":5,"levels":[]})", false},
      // Other shapes: array forms, null and objects for the sides, trailing commas and bytes,
      // cut and empty texts.
      {R"(["BTC",[[]],5])", false},
      {R"({"coin":"BTC","time":5,"levels":[[["1","2",3]]]})", false},
      {R"({"coin":"BTC","time":5,"levels":null})", false},
      {R"({"coin":"BTC","time":5,"levels":[{"px":"1","sz":"2","n":3}]})", false},
      {R"({"coin":"BTC","time":5,"levels":[[)" + level + ",]]}", false},
      {R"({"coin":"BTC","time":5,"levels":[],})", false},
      {small + " x", false},
      {small + small, false},
      {small + R"(,"channel":"trades")", false},
      {small.substr(0, small.size() - 1), false},
      {small.substr(0, 40), false},
      {"", false},
      {"7", false},
  };
  for (const auto& c : cases) {
    WsBook usual;
    EXPECT_EQ(hl_wss_l2book::read_usual_text(c.text, usual), c.taken) << c.text;
    const auto general = json_io::from_text_unique_keys<GeneralBook>(c.text);
    if (c.taken) {
      ASSERT_TRUE(general) << c.text << ": " << general.error().to_string();
      EXPECT_EQ(shown(usual), shown(*general)) << c.text;
    }
    EXPECT_EQ(shown(json_io::from_text_unique_keys<WsBook>(c.text)), shown(general)) << c.text;
  }
}

// Whether the book's own reader takes `text`; either way the one-pass read gives what the
// general reader gives, and a text the book's reader takes reads as the general reader reads it.
bool usual_takes_as_general_reads(const std::string& text) {
  WsBook usual;
  const bool taken = hl_wss_l2book::read_usual_text(text, usual);
  const auto general = json_io::from_text_unique_keys<GeneralBook>(text);
  if (taken) {
    EXPECT_TRUE(general) << text << ": " << general.error().to_string();
    if (general) {
      EXPECT_EQ(shown(usual), shown(*general)) << text;
    }
  }
  EXPECT_EQ(shown(json_io::from_text_unique_keys<WsBook>(text)), shown(general)) << text;
  return taken;
}

// A level in the feed's spelling, and a book of such levels in one side.
std::string compact_level(const std::string& px, const std::string& sz, const std::string& n) {
  return R"({"px":")" + px + R"(","sz":")" + sz + R"(","n":)" + n + "}";
}
std::string book_of(const std::vector<std::string>& levels, const std::string& after_levels = "") {
  std::string s = R"({"coin":"BTC","time":5,"levels":[[)";
  for (std::size_t i = 0; i < levels.size(); ++i) s += (i ? "," : "") + levels[i];
  return s + "]]" + after_levels + "}";
}

// The levels the feed's spelling allows, from the narrowest to the widest, last in the book
// and followed by none to many bytes (white space, another member): the level then lies at
// every distance from the text's end, nearer than the widest level and farther.
TEST(UsualBookText, LevelsAtAnyDistanceFromTheEndReadAsTheGeneralReaderReadsThem) {
  const std::string digits15 = "123456789012345";
  const std::vector<std::string> counts = {"0", "7", "42", "999999999", "4294967295"};
  const std::vector<std::string> afters = {"", " ", "\n\t ", std::string(40, ' '), R"(,"x":1)"};
  for (std::size_t px_len : {1, 7, 14, 15, 16}) {
    for (std::size_t sz_len : {0, 8, 15}) {
      for (const auto& n : counts) {
        const std::string last =
            compact_level(digits15.substr(0, px_len) + (px_len > 15 ? "6" : ""), digits15.substr(0, sz_len), n);
        for (const auto& after : afters) {
          const bool extra_member = after.find('x') != std::string::npos;
          for (std::size_t pad = 0; pad <= 24; ++pad) {
            // White space after the whole book moves the level by a byte at a time.
            const std::string text = book_of({compact_level("1", "2", "3"), last}, after) + std::string(pad, ' ');
            EXPECT_EQ(usual_takes_as_general_reads(text), !extra_member) << text;
          }
        }
      }
    }
  }
}

// A book cut at every byte, and with each of its bytes in turn changed to bytes that end or
// break a level's parts (a zero byte, white space, a quote, a backslash, a brace, a digit...):
// what the book's own reader takes still reads as the general reader reads it.
TEST(UsualBookText, CutAndChangedBooksReadAsTheGeneralReaderReadsThem) {
  const std::string book =
      book_of({compact_level("67000.5", "1.23456", "1"), compact_level("66999.5", "12.3456789012345", "12")});
  ASSERT_TRUE(usual_takes_as_general_reads(book));
  for (std::size_t cut = 0; cut < book.size(); ++cut)
    EXPECT_FALSE(usual_takes_as_general_reads(book.substr(0, cut))) << cut;
  static constexpr char kChanges[] = "\0 \"\\{}[],:05x\x1f\x7f\x80\xff";
  const std::string changes(kChanges, sizeof kChanges - 1);
  int taken = 0;
  for (std::size_t at = 0; at < book.size(); ++at) {
    for (const char c : changes) {
      if (c == book[at]) continue;
      std::string changed = book;
      changed[at] = c;
      taken += usual_takes_as_general_reads(changed);
    }
  }
  // The changes inside prices and sizes that leave a plain text are taken.
  EXPECT_GT(taken, 50);
}

// Random books as a server would write them (compact JSON, escapes where a text needs them):
// prices and sizes of any length with now and then a byte the book's own reader leaves to the
// general one (a quote, a backslash, a control byte, bytes beyond ASCII), counts up to past
// what a level takes, sides from none to three and from empty to past the room made for them.
// The one-pass read gives what the general reader gives, and so does the book's own reader
// whenever it takes the text.
TEST(UsualBookText, RandomBooksReadAsTheGeneralReaderReadsThem) {
  std::mt19937_64 rng(20260101);
  const auto below = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); };
  const std::string plain = "0123456789.-eE+abcXYZ ~!@#$%^&*()_=[]{}:;,<>/?|";
  const std::vector<std::string> odd = {"\"", "\\", "\x01", "\x1f", "\x7f", "\xc3\xa9", "\xe2\x82\xac"};
  // A third of the books get a byte of the odd ones now and then.
  bool odd_book = false;
  const auto text = [&] {
    std::string t;
    const auto len = below(4) == 0 ? below(24) : 1 + below(10);
    for (std::uint64_t i = 0; i < len; ++i)
      t += odd_book && below(40) == 0 ? odd[below(odd.size())] : std::string(1, plain[below(plain.size())]);
    return t;
  };
  int taken = 0;
  constexpr int kBooks = 2000;
  for (int b = 0; b < kBooks; ++b) {
    odd_book = below(3) == 0;
    boost::json::array sides;
    const auto side_count = below(8) == 0 ? below(4) : 2;
    for (std::uint64_t s = 0; s < side_count; ++s) {
      boost::json::array side;
      const auto levels = below(6) == 0 ? below(26) : 20;
      for (std::uint64_t l = 0; l < levels; ++l) {
        const std::uint64_t n = below(50) == 0 ? (std::uint64_t{1} << 32) - 2 + below(4) : below(1000);
        side.push_back(boost::json::object{{"px", text()}, {"sz", text()}, {"n", n}});
      }
      sides.push_back(std::move(side));
    }
    const std::string coin = below(10) == 0 ? text() : "BTC";
    const std::string book =
        boost::json::serialize(boost::json::object{{"coin", coin}, {"levels", std::move(sides)}, {"time", rng()}});
    const auto general = json_io::from_text_unique_keys<GeneralBook>(book);
    WsBook usual;
    if (hl_wss_l2book::read_usual_text(book, usual)) {
      ++taken;
      ASSERT_TRUE(general) << book << ": " << general.error().to_string();
      EXPECT_EQ(shown(usual), shown(*general)) << book;
    }
    EXPECT_EQ(shown(json_io::from_text_unique_keys<WsBook>(book)), shown(general)) << book;
  }
  // Both ways were taken often enough to mean something.
  EXPECT_GT(taken, kBooks / 10);
  EXPECT_LT(taken, kBooks * 9 / 10);
}

}  // namespace
