// Fill records: both readers, and the compact writer whose bytes other stores hash.
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/types/fill.hpp>
#include <json_io/parse.hpp>
#include <json_io_testing/json_io_testing.hpp>

namespace {

using hl_common::types::Fill;
using hl_common::types::FillLiquidation;

// Holds every required member but no closing brace, so that a test can append members before
// closing it. `builderFee` and `liquidation` are left out for the tests to add.
const char* const kFillObj =
    R"({"closedPnl":"-0.25686","coin":"SUI","crossed":true,"dir":"Close Long","hash":"0x3d47","oid":189324432,)"
    R"("px":"1.3189","side":"A","startPosition":"4623.5","sz":"142.7","time":1683245884863,"fee":"0.0",)"
    R"("feeToken":"USDC","tid":7)";

// `extra` must be empty or start with a comma; the brace that `kFillObj` lacks is added here.
std::string fill_obj(const std::string& extra = "") { return std::string(kFillObj) + extra + "}"; }

// The 14 leading elements of a fill in array form, without the closing bracket.
const char* const kFillArr14 = R"(["-1","BTC",false,"Open Long","0xh",1,"2","B","0","3",4,"0.1","USDC",null)";

// The fixed part ends with a null `builderFee` at position 13, so `tail` supplies position 14, the
// required `tid`, and position 15, the optional `liquidation`. With ",9" the result is a complete
// fill of 15 elements.
std::string fill_arr(const std::string& tail) { return std::string(kFillArr14) + tail + "]"; }

using json_io_testing::Case;
using json_io_testing::check_cases;
using json_io_testing::text_only;

auto read_both(const std::string& s) { return json_io_testing::read_both<Fill>(s); }

TEST(FillReader, AcceptedShapes) {
  // This local `Case` hides the one from json_io_testing within the test. The flags say whether
  // each optional member must be present after the read. In the third row "Coin" is an unknown key
  // because of its capital, so its number is skipped rather than refused as a wrong type.
  struct Case {
    std::string text;
    bool builder;
    bool liq;
    std::uint64_t tid;
  } cases[] = {
      {fill_obj(), false, false, 7},
      {fill_obj(R"(,"builderFee":null,"liquidation":null)"), false, false, 7},
      {fill_obj(R"(,"cloid":"0x1","Coin":5,"nested":{"a":[1,{"b":null}]})"), false, false, 7},
      {fill_obj(R"(,"builderFee":"0.01","liquidation":{"liquidatedUser":"0xu","markPx":"1.50","method":"market"})"),
       true, true, 7},
      {fill_obj(R"(,"liquidation":["0xu","1.50","backstop"])"), false, true, 7},
      {fill_arr(",9"), false, false, 9},
      {fill_arr(",0,null"), false, false, 0},
      {fill_arr(R"(,18446744073709551615,["0xu","2","x"])"), false, true, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto b = read_both(c.text);
    ASSERT_TRUE(b.text) << b.text.error().to_string();
    ASSERT_TRUE(b.value) << b.value.error().to_string();
    // Checks the results of both readers in place, through pointers, without copying either fill.
    for (const Fill* f : {&*b.text, &*b.value}) {
      EXPECT_EQ(f->builderFee.has_value(), c.builder);
      EXPECT_EQ(f->liquidation.has_value(), c.liq);
      EXPECT_EQ(f->tid, c.tid);
    }
    // Comparing the written bytes covers every field the writer puts out, so the two readers
    // cannot disagree on one that the row does not name.
    EXPECT_EQ(hl_common::types::to_json_text(*b.text), hl_common::types::to_json_text(*b.value));
  }
  auto f =
      json_io::from_text<Fill>(fill_obj(R"(,"liquidation":{"liquidatedUser":"0xu","markPx":"1.50","method":"m"})"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->liquidation->markPx, "1.50");
  EXPECT_EQ(f->closedPnl, "-0.25686");
  EXPECT_TRUE(f->crossed);
}

TEST(FillReader, RefusedShapes) {
  // A fill of 14 elements lacks `tid` at position 14. One of 13 reports the same length, since
  // `builderFee` at position 13 is optional and is passed over. The rows built with `replace` swap
  // one value in the sample object and then close it; the length passed must match the text
  // replaced, such as 9 for `189324432`. A negative `oid` is an integer outside the range, hence
  // "invalid value", while `1.5` is of the wrong type.
  const Case cases[] = {
      {R"({"closedPnl":"1","coin":"a","crossed":true,"dir":"d","hash":"h","oid":1,"px":"1","side":"B",)"
       R"("startPosition":"0","sz":"1","time":1,"fee":"0","tid":1})",
       "missing field `feeToken`"},
      {R"({"closedPnl":"1","coin":"a","crossed":true,"dir":"d","hash":"h","oid":1,"px":"1","side":"B",)"
       R"("startPosition":"0","sz":"1","time":1,"fee":"0","feeToken":"USDC"})",
       "missing field `tid`"},
      {fill_obj(R"(,"liquidation":{"liquidatedUser":"0xu","method":"market"})"), "missing field `markPx`"},
      {fill_obj(R"(,"liquidation":["0xu","1"])"), "invalid length 2, expected struct FillLiquidation with 3 elements"},
      {fill_obj(R"(,"liquidation":"x")"), "invalid type: string \"x\", expected struct FillLiquidation"},
      {fill_obj(R"(,"builderFee":null,"builderFee":"1")"), "duplicate field `builderFee`", text_only},
      {fill_obj(R"(,"liquidation":null,"liquidation":null)"), "duplicate field `liquidation`", text_only},
      {fill_arr(""), "invalid length 14, expected struct Fill with 16 elements"},
      {R"(["-1","BTC",false,"Open Long","0xh",1,"2","B","0","3",4,"0.1","USDC"])",
       "invalid length 14, expected struct Fill with 16 elements"},
      {fill_arr(",1,null,null"), "trailing characters", "invalid length 17, expected fewer elements in array"},
      {R"([])", "invalid length 0, expected struct Fill with 16 elements"},
      {R"("fill")", "invalid type: string \"fill\", expected struct Fill"},
      {std::string(kFillObj).replace(std::string(kFillObj).find("\"tid\":7"), 7, "\"tid\":\"7\"") + "}",
       "invalid type: string \"7\", expected u64"},
      {std::string(kFillObj).replace(std::string(kFillObj).find("189324432"), 9, "-1") + "}",
       "invalid value: integer `-1`, expected u64"},
      {std::string(kFillObj).replace(std::string(kFillObj).find("189324432"), 9, "1.5") + "}",
       "invalid type: floating point `1.5`, expected u64"},
      {std::string(kFillObj).replace(std::string(kFillObj).find("true"), 4, "1") + "}",
       "invalid type: integer `1`, expected a boolean"},
      {std::string(kFillObj).replace(std::string(kFillObj).find("\"px\":\"1.3189\""), 13, "\"px\":1.5") + "}",
       "invalid type: floating point `1.5`, expected a string"},
      // A key differing only in case is an unknown key; "coin" is then missing.
      {std::string(kFillObj).replace(std::string(kFillObj).find("\"coin\""), 6, "\"cOin\"") + "}",
       "missing field `coin`"},
  };
  check_cases<Fill>(cases);
}

// read_fill_text takes a short cut for the writer's own bytes; every text, on it or off it,
// must read exactly as the generic reader reads it (same fill, or same error).
TEST(FillReader, StoredTextsReadAsTheGenericReaderReadsThem) {
  // Every member is set, both optionals included, so the text written from it shows the nested
  // liquidation object as well.
  Fill full;
  full.closedPnl = "-0.25686";
  full.coin = "SUI";
  full.crossed = true;
  full.dir = "Close Long";
  full.hash = "0x3d47";
  full.oid = 189324432;
  full.px = "1.3189";
  full.side = "A";
  full.startPosition = "4623.5";
  full.sz = "142.7";
  full.time = 1683245884863;
  full.fee = "0.0";
  full.feeToken = "USDC";
  full.builderFee = "0.001";
  full.tid = 7;
  full.liquidation = FillLiquidation{"0xu", "1.50", "market"};
  // Clearing these members gives the text the pieces that the edits below search for:
  // `"builderFee":null`, `"liquidation":null`, `false` and `"tid":0`.
  Fill plain = full;
  plain.builderFee.reset();
  plain.liquidation.reset();
  plain.crossed = false;
  plain.tid = 0;
  const std::string p = hl_common::types::to_json_text(plain);
  const std::string f = hl_common::types::to_json_text(full);
  // Replaces the first occurrence of `from` in a copy of the text. If the piece is not there, the
  // check fails and the text comes back unchanged; calling `replace` with `npos` would throw
  // instead, and a silent miss would leave the case testing nothing.
  auto with = [](std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  Fill empty;
  // Both integers at 18446744073709551615, the largest 64-bit value. The list below also tries
  // 18446744073709551616, one more than fits.
  Fill extremes = full;
  extremes.oid = std::numeric_limits<std::uint64_t>::max();
  extremes.tid = std::numeric_limits<std::uint64_t>::max();
  const std::string texts[] = {
      p, f, hl_common::types::to_json_text(empty), hl_common::types::to_json_text(extremes),
      // Off the short cut: escapes, bytes outside printable ASCII, other spellings of numbers.
      with(p, "\"SUI\"", R"("S\"UI")"), with(p, "\"SUI\"", R"("S\u0055I")"), with(p, "\"SUI\"", "\"S\xc3\xa9\""),
      with(p, "\"SUI\"", "\"S\xff\""), with(p, "\"SUI\"", "\"S\x7f\""), with(p, "\"SUI\"", "\"S\tI\""),
      with(p, "189324432", "0189324432"), with(p, "189324432", "0"), with(p, "189324432", "-1"),
      with(p, "189324432", "1.5"), with(p, "189324432", "1e3"), with(p, "189324432", "+1"),
      with(p, "189324432", "18446744073709551616"), with(p, "\"tid\":0", "\"tid\":00"),
      with(p, "\"tid\":0", "\"tid\":\"0\""), with(p, "false", "0"), with(p, "false", "falsey"),
      with(p, "\"builderFee\":null", "\"builderFee\":nul"), with(p, "\"builderFee\":null", "\"builderFee\":1"),
      with(f, "\"method\":\"market\"}", "\"method\":\"market\",\"x\":1}"),
      with(f, "{\"liquidatedUser\":\"0xu\",\"markPx\":\"1.50\"", "{\"markPx\":\"1.50\",\"liquidatedUser\":\"0xu\""),
      with(p, "\"px\":\"1.3189\",\"side\":\"A\"", "\"side\":\"A\",\"px\":\"1.3189\""),
      with(p, "\"coin\":", "\"coin\" :"), with(p, ",\"liquidation\":null", ""),
      with(p, ",\"builderFee\":null", ",\"builderFee\":null,\"builderFee\":null"), p + " ", p + "}", " " + p,
      p.substr(0, p.size() - 1), p.substr(0, 40), "", "{}", "null"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto fast = hl_common::types::read_fill_text(text);
    auto generic = json_io::from_text<Fill>(text);
    // Has to stop the test on a mismatch: the branches below look at `fast` alone and then use the
    // value or the error of both.
    ASSERT_EQ(fast.has_value(), generic.has_value());
    if (fast) {
      EXPECT_EQ(hl_common::types::to_json_text(*fast), hl_common::types::to_json_text(*generic));
      EXPECT_EQ(fast->builderFee.has_value(), generic->builderFee.has_value());
      EXPECT_EQ(fast->liquidation.has_value(), generic->liquidation.has_value());
    } else {
      // Compares the complete rendered error, not just its message as other tests here do.
      EXPECT_EQ(fast.error().to_string(), generic.error().to_string());
    }
  }
  // The writer's bytes read back to the same fill.
  for (const Fill* one : {&plain, &full, &extremes}) {
    auto back = hl_common::types::read_fill_text(hl_common::types::to_json_text(*one));
    ASSERT_TRUE(back);
    EXPECT_EQ(hl_common::types::to_json_text(*back), hl_common::types::to_json_text(*one));
  }
}

TEST(FillReader, OneMalformedFillFailsTheList) {
  // Two good fills come before the bad one, and still no partial list is returned. The bad fill
  // lacks nearly everything, and the error names `closedPnl`, the first field in order.
  std::string list = "[" + fill_obj() + "," + fill_obj() + R"(,{"coin":"x"}])";
  auto t = hl_common::types::read_fills_text(list);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message, "missing field `closedPnl`");
  auto v = hl_common::types::read_fills_value(*json_io::parse_value(list));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "missing field `closedPnl`");
  // Object and array forms may be mixed within one list.
  auto ok = hl_common::types::read_fills_text("[" + fill_obj() + "," + fill_arr(",1") + "]");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 2u);
}

TEST(FillWriter, GoldenBytes) {
  // `builderFee`, `tid` and `liquidation` keep their defaults, so the expected text shows how
  // those are written: null, 0 and null. Absent members are not left out.
  Fill plain;
  plain.closedPnl = "-0.25686";
  plain.coin = "SUI";
  plain.crossed = true;
  plain.dir = "Close Long";
  plain.hash = "0x3d4770d0527317ef77c404017559cb0103000b34010cc95e97b437cbc3b6087a";
  plain.oid = 189324432;
  plain.px = "1.3189";
  plain.side = "A";
  plain.startPosition = "4623.5";
  plain.sz = "142.7";
  plain.time = 1683245884863;
  plain.fee = "0.0";
  plain.feeToken = "USDC";
  // The expected bytes are spelled out instead of being computed, so a change of key order,
  // spacing or number form fails here even if the reader would still accept the result.
  EXPECT_EQ(hl_common::types::to_json_text(plain),
            R"({"closedPnl":"-0.25686","coin":"SUI","crossed":true,"dir":"Close Long",)"
            R"("hash":"0x3d4770d0527317ef77c404017559cb0103000b34010cc95e97b437cbc3b6087a","oid":189324432,)"
            R"("px":"1.3189","side":"A","startPosition":"4623.5","sz":"142.7","time":1683245884863,"fee":"0.0",)"
            R"("feeToken":"USDC","builderFee":null,"tid":0,"liquidation":null})");

  Fill full = plain;  // every optional member present, nothing to escape
  full.crossed = false;
  full.builderFee = "0.001";
  full.tid = 18446744073709551615ull;
  full.liquidation = FillLiquidation{"0x0000000000000000000000000000000000000001", "1.3100", "backstop"};
  EXPECT_EQ(hl_common::types::to_json_text(full),
            R"({"closedPnl":"-0.25686","coin":"SUI","crossed":false,"dir":"Close Long",)"
            R"("hash":"0x3d4770d0527317ef77c404017559cb0103000b34010cc95e97b437cbc3b6087a","oid":189324432,)"
            R"("px":"1.3189","side":"A","startPosition":"4623.5","sz":"142.7","time":1683245884863,"fee":"0.0",)"
            R"("feeToken":"USDC","builderFee":"0.001","tid":18446744073709551615,)"
            R"("liquidation":{"liquidatedUser":"0x0000000000000000000000000000000000000001","markPx":"1.3100",)"
            R"("method":"backstop"}})");

  Fill odd;  // every text empty or awkward, integers at their extremes
  // The two-byte UTF-8 character and the slash must come out unchanged; the quote and the
  // backslash must each gain a backslash.
  odd.coin = "\xc3\xa9/\"\\";
  odd.dir = std::string("a\nb\tc\x01\x1f\x7f\b\f\r", 11);
  odd.oid = std::numeric_limits<std::uint64_t>::max();
  odd.builderFee = "0.010";
  odd.tid = 1;
  odd.liquidation = FillLiquidation{"0xAbC", "1.50", "market\n"};
  EXPECT_EQ(hl_common::types::to_json_text(odd),
            "{\"closedPnl\":\"\",\"coin\":\"\xc3\xa9/\\\"\\\\\",\"crossed\":false,"
            "\"dir\":\"a\\nb\\tc\\u0001\\u001f\x7f\\b\\f\\r\",\"hash\":\"\",\"oid\":18446744073709551615,"
            "\"px\":\"\",\"side\":\"\",\"startPosition\":\"\",\"sz\":\"\",\"time\":0,\"fee\":\"\",\"feeToken\":\"\","
            "\"builderFee\":\"0.010\",\"tid\":1,"
            "\"liquidation\":{\"liquidatedUser\":\"0xAbC\",\"markPx\":\"1.50\",\"method\":\"market\\n\"}}");

  // write_json appends to what the caller already holds.
  std::string out = "[";
  // The bracket already in `out` must survive, and the fill that needs escaping stands between two
  // that do not, so nothing may carry over from one record to the next.
  hl_common::types::write_json(plain, out);
  out += ',';
  hl_common::types::write_json(odd, out);
  out += ',';
  hl_common::types::write_json(full, out);
  out += ']';
  EXPECT_EQ(out, "[" + hl_common::types::to_json_text(plain) + "," + hl_common::types::to_json_text(odd) + "," +
                     hl_common::types::to_json_text(full) + "]");
  auto back = hl_common::types::read_fills_text(out);
  ASSERT_TRUE(back) << back.error().to_string();
  ASSERT_EQ(back->size(), 3u);
  EXPECT_EQ(hl_common::types::to_json_text((*back)[0]), hl_common::types::to_json_text(plain));
  EXPECT_EQ(hl_common::types::to_json_text((*back)[1]), hl_common::types::to_json_text(odd));
  EXPECT_EQ(hl_common::types::to_json_text((*back)[2]), hl_common::types::to_json_text(full));
  // Checks the decoded members directly, not through the writer: the awkward bytes have to come
  // back as they were.
  EXPECT_EQ((*back)[1].dir, odd.dir);
  EXPECT_EQ((*back)[1].coin, odd.coin);

  // Each text that needs escaping, alone, gives the same bytes as the escaping of json_io.
  for (std::string Fill::*member : {&Fill::closedPnl, &Fill::coin, &Fill::dir, &Fill::hash, &Fill::px, &Fill::side,
                                    &Fill::startPosition, &Fill::sz, &Fill::fee, &Fill::feeToken}) {
    // Nothing in `full` needs escaping, so the changed member is the sole reason to escape in each
    // round.
    Fill one = full;
    one.*member += "\"\n";
    const std::string text = hl_common::types::to_json_text(one);
    // The text searched for is an escaped quote, an escaped newline and then the bare closing
    // quote, which shows that the value ends where it should.
    EXPECT_NE(text.find("\\\"\\n\""), std::string::npos) << text;
    auto again = hl_common::types::read_fill_text(text);
    ASSERT_TRUE(again) << text;
    EXPECT_EQ((*again).*member, one.*member);
    EXPECT_EQ(hl_common::types::to_json_text(*again), text);
  }
  // Every byte that needs escaping, at every place within a word of eight, is found.
  for (char c : {'\x00', '\x01', '\n', '\x1f', '"', '\\'}) {
    // Seventeen bytes make two words of eight and one byte over, so `at` puts the character at
    // each place of the first word (0 to 7), of the second (8 to 15) and in the remainder (16).
    for (std::size_t at = 0; at < 17; ++at) {
      Fill one = full;
      one.hash = std::string(17, 'a');
      one.hash[at] = c;
      auto again = hl_common::types::read_fill_text(hl_common::types::to_json_text(one));
      // The character is printed as a number because most of those tried here are not printable.
      ASSERT_TRUE(again) << int(c) << " at " << at;
      EXPECT_EQ(again->hash, one.hash);
    }
  }
  // Neighbours of the bytes that need escaping: the space follows 0x1f, `!` and `#` enclose the
  // quote, and `[` and `]` enclose the backslash. With 0x7f and bytes above it, none may be
  // escaped; a range test that is off by one would show here.
  for (std::string near : {std::string(16, ' '), std::string(16, '!'), std::string(16, '#'), std::string(16, '['),
                           std::string(16, ']'), std::string(16, '\x7f'), std::string(8, '\xff') + "\xc3\xa9/~"}) {
    Fill one = full;
    one.hash = near;
    // The key followed by the raw value must be found at the same offset as the key alone. Were
    // any byte escaped, the longer search would give `npos` and the two results would differ.
    EXPECT_EQ(hl_common::types::to_json_text(one).find("\"hash\":\"" + near + "\""),
              hl_common::types::to_json_text(one).find("\"hash\":"));
  }

  // `builderFee` and the members of the liquidation are not plain string members of the fill, so
  // the loop over member pointers above does not reach them.
  Fill liq = full;
  liq.liquidation->method = "m\x01";
  // `method` is the last thing written, so the two braces after it close the liquidation and the
  // fill.
  EXPECT_NE(hl_common::types::to_json_text(liq).find(R"("method":"m\u0001"}})"), std::string::npos);
  liq.builderFee = "\t";
  EXPECT_NE(hl_common::types::to_json_text(liq).find(R"("builderFee":"\t")"), std::string::npos);
}

TEST(FillWriter, ExtraKeysAreNotWrittenAndCopiesAreDeep) {
  auto f = json_io::from_text<Fill>(
      fill_obj(R"(,"cloid":"0xc","liquidation":{"liquidatedUser":"0xu","markPx":"1","method":"market"})"));
  ASSERT_TRUE(f);
  // Taken before the source is changed, as the reference for the copy. The changes below alter the
  // nested liquidation and fill an optional that was empty; the copy must still give these bytes.
  const std::string text = hl_common::types::to_json_text(*f);
  EXPECT_EQ(text.find("cloid"), std::string::npos);
  Fill copy = *f;
  f->liquidation->markPx = "2";
  f->builderFee = "9";
  EXPECT_EQ(hl_common::types::to_json_text(copy), text);
}

// The 2023 replies predate "feeToken" and "tid"; the records require both, so the bare
// replies are refused naming the first of them, and read once the two are supplied.
TEST(FillFixtures, RecordedRepliesRoundTripByteForByte) {
  for (const char* name : {"get_user_fills.json", "get_user_fills_by_time.json"}) {
    SCOPED_TRACE(name);
    std::string path = QM_FIXTURE_DIR "/exchange/";
    path += name;
    const std::string text = json_io_testing::read_file(path).value_or("");
    ASSERT_FALSE(text.empty()) << "fixture missing";
    auto doc = json_io::parse_value(text);
    ASSERT_TRUE(doc);
    boost::json::value& reply = doc->as_object()["response"];
    // Serialized before the two keys are added below, so this text still lacks both. The list
    // reader takes the bare array, which is why the reply is lifted out of the recorded document
    // first.
    const std::string reply_text = boost::json::serialize(reply);

    auto bare = hl_common::types::read_fills_text(reply_text);
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().message, "missing field `feeToken`");

    // Numbers the fills from 0 so that each has a `tid` of its own; the expected text at the end
    // relies on the first one having 0. New keys go to the end of each object, which also shows
    // that the reader does not depend on key order.
    std::uint64_t tid = 0;
    for (auto& e : reply.as_array()) {
      e.as_object()["feeToken"] = "USDC";
      e.as_object()["tid"] = tid++;
    }
    auto from_value = hl_common::types::read_fills_value(reply);
    ASSERT_TRUE(from_value) << from_value.error().to_string();
    auto from_text = hl_common::types::read_fills_text(boost::json::serialize(reply));
    ASSERT_TRUE(from_text) << from_text.error().to_string();
    ASSERT_EQ(from_value->size(), reply.as_array().size());
    ASSERT_EQ(from_text->size(), from_value->size());
    // For each fill, the bytes written after the parsed-value read are the reference. The text
    // reader has to lead to the same bytes, and reading those bytes back and writing them again
    // has to reproduce them.
    for (std::size_t i = 0; i < from_value->size(); ++i) {
      const std::string first = hl_common::types::to_json_text((*from_value)[i]);
      ASSERT_EQ(hl_common::types::to_json_text((*from_text)[i]), first);
      auto again = hl_common::types::read_fill_text(first);
      ASSERT_TRUE(again) << first;
      ASSERT_EQ(hl_common::types::to_json_text(*again), first);
    }
    // Both recordings begin with the same fill, so one expected text serves the two rounds. It
    // equals the first text of the golden test, which ties the recorded data to the hand-built
    // fill.
    EXPECT_EQ(hl_common::types::to_json_text(from_value->front()),
              R"({"closedPnl":"-0.25686","coin":"SUI","crossed":true,"dir":"Close Long",)"
              R"("hash":"0x3d4770d0527317ef77c404017559cb0103000b34010cc95e97b437cbc3b6087a","oid":189324432,)"
              R"("px":"1.3189","side":"A","startPosition":"4623.5","sz":"142.7","time":1683245884863,"fee":"0.0",)"
              R"("feeToken":"USDC","builderFee":null,"tid":0,"liquidation":null})");
  }
}

}  // namespace
