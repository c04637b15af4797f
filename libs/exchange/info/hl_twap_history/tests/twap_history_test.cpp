// TWAP state, status and history rows: both readers, the hand-written status reader, the
// byte-stable writers and the equality of states.
#include <string>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <hl_twap_history/twap_history.hpp>
#include <json_io/parse.hpp>
#include <json_io_testing/json_io_testing.hpp>

namespace {

using hl_twap_history::TwapHistoryRow;
using hl_twap_history::TwapState;
using hl_twap_history::TwapStatus;

// The ten required members, with the closing brace left off so that cases can append more.
const char* const kState =
    R"({"coin":"xyz:TSLA","user":"0xabc","side":"B","sz":"10.0","executedSz":"2.50","executedNtl":"500.1",)"
    R"("minutes":30,"reduceOnly":false,"randomize":true,"timestamp":1700000000000)";

// `extra` must be empty or begin with a comma: `,"stopPx":"3"` gives a valid object of eleven
// members.
std::string state(const std::string& extra = "") { return std::string(kState) + extra + "}"; }

// The same ten fields by position, with the bracket left open so that a case can stop here or add
// trigger and stopPx.
const char* const kStateArr10 = R"(["BTC","0xu","A","1","0","0",5,true,false,7)";

using json_io_testing::Case;
using json_io_testing::check_cases;
using json_io_testing::read_both;
using json_io_testing::text_only;

TEST(TwapState, ReadsAndWrites) {
  const std::string tail = R"(,"trigger":null,"stopPx":null,"unknown":[{"x":1}])";
  // Five spellings of a state with neither trigger nor stop price: an object without them, an
  // object with nulls and an unknown member, and arrays of 10, 11 and 12 elements.
  for (const std::string& text : {state(), state(tail), std::string(kStateArr10) + "]",
                                  std::string(kStateArr10) + ",null]", std::string(kStateArr10) + ",null,null]"}) {
    auto b = read_both<TwapState>(text);
    ASSERT_TRUE(b.text) << text << ": " << b.text.error().to_string();
    ASSERT_TRUE(b.value) << text;
    EXPECT_FALSE(b.text->trigger);
    EXPECT_FALSE(b.text->stopPx);
    EXPECT_TRUE(*b.text == *b.value) << text;
  }
  auto s = json_io::from_text<TwapState>(state());
  ASSERT_TRUE(s);
  // The input had no trigger or stopPx, yet both must appear as null, since every key is written.
  EXPECT_EQ(
      hl_twap_history::to_json_text(*s),
      R"({"coin":"xyz:TSLA","user":"0xabc","side":"B","sz":"10.0","executedSz":"2.50","executedNtl":"500.1",)"
      R"("minutes":30,"reduceOnly":false,"randomize":true,"timestamp":1700000000000,"trigger":null,"stopPx":null})");

  // stopPx comes before trigger here but is written after it. Inside the trigger the member order
  // and the number 1.0 must stay as received.
  auto t = json_io::from_text<TwapState>(state(R"(,"stopPx":"9.5","trigger":{"tp":"1.0","px":1.0,"n":[-1,2,null]})"));
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(hl_twap_history::to_json_text(*t),
            R"({"coin":"xyz:TSLA","user":"0xabc","side":"B","sz":"10.0","executedSz":"2.50","executedNtl":"500.1",)"
            R"("minutes":30,"reduceOnly":false,"randomize":true,"timestamp":1700000000000,)"
            R"("trigger":{"tp":"1.0","px":1.0,"n":[-1,2,null]},"stopPx":"9.5"})");
}

// Pins down what equality of states means for the kept trigger value, then that a copy does not
// share it.
TEST(TwapState, Equality) {
  auto base = json_io::from_text<TwapState>(state(R"(,"trigger":{"a":1,"b":[1.5,"x"]},"stopPx":"1")"));
  ASSERT_TRUE(base);
  // This local type hides the imported Case inside the test.
  struct Case {
    std::string extra;
    bool equal;
  } cases[] = {
      {R"(,"stopPx":"1","trigger":{"b":[1.5,"x"],"a":1})", true},     // members in another order
      {R"(,"trigger":{"a":1.0,"b":[1.5,"x"]},"stopPx":"1")", false},  // 1 and 1.0 differ
      {R"(,"trigger":{"a":1,"b":["x",1.5]},"stopPx":"1")", false},    // array order matters
      {R"(,"trigger":{"a":1,"b":[1.5,"x"]})", false},                 // stop price none
      {R"(,"trigger":{"a":1,"b":[1.5,"x"]},"stopPx":"1.0")", false},  // texts byte for byte
      {R"(,"stopPx":"1")", false},                                    // trigger none
      {R"(,"trigger":null,"stopPx":"1")", false},
  };
  for (const auto& c : cases) {
    auto other = json_io::from_text<TwapState>(state(c.extra));
    ASSERT_TRUE(other) << c.extra;
    EXPECT_EQ(*base == *other, c.equal) << c.extra;
  }
  TwapState copy = *base;
  EXPECT_TRUE(copy == *base);
  // Edits the original through its own trigger; the copy must keep its `a` of 1, so copying a
  // state has to copy the JSON tree.
  base->trigger->get().as_object()["a"] = 2;
  EXPECT_FALSE(copy == *base);
  EXPECT_EQ(copy.trigger->to_compact(), R"({"a":1,"b":[1.5,"x"]})");
  // The original now has a different trigger, so the copy is compared with a newly read state,
  // leaving minutes, 31 against 30, as the only difference.
  copy.minutes = 31;
  auto fresh = json_io::from_text<TwapState>(state(R"(,"trigger":{"a":1,"b":[1.5,"x"]},"stopPx":"1")"));
  EXPECT_FALSE(copy == *fresh);
}

TEST(TwapState, RefusedStates) {
  // The edits below change the first match only: "30" is first found in minutes and "false" in
  // reduceOnly. Changing the literal can move a match to another field.
  const std::string st = kState;
  // The first case cuts at the last comma and so leaves 9 elements; the second appends three to
  // ten and makes 13, which the two readers word differently. Cases with a repeated key are for
  // the text reader only, as a parsed value holds one member per key.
  const Case cases[] = {
      {std::string(kStateArr10).substr(0, std::string(kStateArr10).rfind(',')) + "]",
       "invalid length 9, expected struct TwapState with 12 elements"},
      {std::string(kStateArr10) + ",null,null,1]", "trailing characters",
       "invalid length 13, expected fewer elements in array"},
      {std::string(st).replace(st.find(R"(,"randomize":true)"), 17, "") + "}", "missing field `randomize`"},
      {std::string(st).replace(st.find("30"), 2, "\"30\"") + "}", "invalid type: string \"30\", expected u64"},
      {std::string(st).replace(st.find("30"), 2, "2.5") + "}", "invalid type: floating point `2.5`, expected u64"},
      {std::string(st).replace(st.find("false"), 5, "0") + "}", "invalid type: integer `0`, expected a boolean"},
      {state(R"(,"stopPx":1.5)"), "invalid type: floating point `1.5`, expected a string"},
      {state(R"(,"trigger":null,"trigger":1)"), "duplicate field `trigger`", text_only},
      {state(R"(,"stopPx":null,"stopPx":"1")"), "duplicate field `stopPx`", text_only},
      {R"({"user":"u"})", "missing field `coin`"},
      {"\"s\"", "invalid type: string \"s\", expected struct TwapState"},
  };
  check_cases<TwapState>(cases);
}

// Checks the hand-written status reader together with its writer: the status comes out first and
// the other members follow in their order of arrival.
TEST(TwapStatus, KeepsFurtherMembersInOrder) {
  struct Case {
    const char* text;
    const char* status;
    const char* written;
  } cases[] = {
      {R"({"status":"activated","description":"x"})", "activated", R"({"status":"activated","description":"x"})"},
      {R"({"b":[1.0,{"z":null,"a":-3}],"a":1.0,"status":"finished"})", "finished",
       R"({"status":"finished","b":[1.0,{"z":null,"a":-3}],"a":1.0})"},
      {R"({"status":""})", "", R"({"status":""})"},
      {R"({"description":"old","status":"error","n":1,"description":"new"})", "error",
       R"({"status":"error","description":"new","n":1})"},
      {"{\"status\":\"a\\n\\u0001\\u00e9/\",\"k\\\"\":\"\\u001f\"}", "a\n\x01\xc3\xa9/",
       "{\"status\":\"a\\n\\u0001\xc3\xa9/\",\"k\\\"\":\"\\u001f\"}"},
  };
  for (const auto& c : cases) {
    auto b = read_both<TwapStatus>(c.text);
    ASSERT_TRUE(b.text) << c.text << ": " << b.text.error().to_string();
    EXPECT_EQ(b.text->status, c.status);
    EXPECT_EQ(hl_twap_history::to_json_text(*b.text), c.written) << c.text;
    ASSERT_TRUE(b.value) << c.text << ": " << b.value.error().to_string();
    // Both readers must lead to the same bytes, the repeated "description" included.
    EXPECT_EQ(hl_twap_history::to_json_text(*b.value), c.written) << c.text;
  }
  auto plain = json_io::from_text<TwapStatus>(R"({"status":"open"})");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->extra.get().is_object());
  EXPECT_TRUE(plain->extra.get().as_object().empty());
  // A status that was never read already holds an object, so as_object() works on it at once.
  EXPECT_TRUE(TwapStatus{}.extra.get().is_object());

  // Built by hand with a "status" member in `extra`: the text still reads back.
  TwapStatus odd{"open", hl_twap_history::empty_json_object()};
  // Inserted ahead of `k`, so the expected text also shows that skipping the first member leaves
  // the commas right.
  odd.extra.get().as_object()["status"] = "x";
  odd.extra.get().as_object()["k"] = 1;
  EXPECT_EQ(hl_twap_history::to_json_text(odd), R"({"status":"open","k":1})");

  // Spelled out in full because the local Case above hides the imported one.
  const json_io_testing::Case cases_refused[] = {
      {R"({"description":"x"})", "missing field `status`"},
      {R"(["open"])", "invalid type: sequence, expected struct TwapStatus"},
      {R"({"status":5})", "invalid type: integer `5`, expected a string"},
      {R"({"status":null})", "invalid type: null, expected a string"},
      {R"({"status":"a","status":"b"})", "duplicate field `status`", text_only},
      {"null", "invalid type: null, expected struct TwapStatus"},
  };
  check_cases<TwapStatus>(cases_refused);
}

// Has a trigger but no stopPx, so the text written from it is not identical to this input.
const char* const kRow =
    R"({"time":1700000000,"state":{"coin":"BTC","user":"0xabc","side":"A","sz":"0.50","executedSz":"0.1",)"
    R"("executedNtl":"3000.0","minutes":60,"reduceOnly":true,"randomize":false,"timestamp":1700000000001,)"
    R"("trigger":{"kind":"mark","px":1.0}},"status":{"status":"activated","description":"ok"},"twapId":4242})";

// Follows a row through read, write, read and write: the first written text must match a fixed
// one, and the second must equal the first.
TEST(TwapHistoryRow, ReadWriteReadWriteIsStable) {
  auto rows = hl_twap_history::read_twap_history_text(std::string("[") + kRow + "]");
  ASSERT_TRUE(rows) << rows.error().to_string();
  auto rows_v = hl_twap_history::read_twap_history_value(*json_io::parse_value(std::string("[") + kRow + "]"));
  ASSERT_TRUE(rows_v);
  // Differs from the input row only by `"stopPx":null` after the trigger. A mismatch here means
  // that rows stored as text would change their bytes.
  const std::string golden =
      R"({"time":1700000000,"state":{"coin":"BTC","user":"0xabc","side":"A","sz":"0.50","executedSz":"0.1",)"
      R"("executedNtl":"3000.0","minutes":60,"reduceOnly":true,"randomize":false,"timestamp":1700000000001,)"
      R"("trigger":{"kind":"mark","px":1.0},"stopPx":null},"status":{"status":"activated","description":"ok"},)"
      R"("twapId":4242})";
  const std::string first = hl_twap_history::to_json_text(rows->front());
  EXPECT_EQ(first, golden);
  EXPECT_EQ(hl_twap_history::to_json_text(rows_v->front()), golden);
  auto again = hl_twap_history::read_twap_history_row_text(first);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(hl_twap_history::to_json_text(*again), first);
  EXPECT_TRUE(again->state == rows->front().state);
  // If 1.0 came back as the integer 1, the state would compare unequal and its text would change.
  EXPECT_TRUE(again->state.trigger->get().as_object()["px"].is_double());

  // write_json appends to what the caller already holds.
  std::string out = "x";
  hl_twap_history::write_json(rows->front(), out);
  EXPECT_EQ(out, "x" + golden);
}

// Rows in array form, mixed forms, and the field that is blamed when a row is refused.
TEST(TwapHistoryRow, ArrayFormsAndErrors) {
  // The `]` at the start of the last piece closes the state array. The status remains an object
  // even in an array row, because its reader accepts nothing else.
  auto arr = read_both<TwapHistoryRow>(std::string(R"([5,)") + kStateArr10 + R"(],{"status":"open"},9])");
  ASSERT_TRUE(arr.text) << arr.text.error().to_string();
  ASSERT_TRUE(arr.value);
  EXPECT_EQ(arr.text->state.coin, "BTC");
  EXPECT_EQ(arr.text->twapId, 9u);
  // The form is chosen at each level: an array row may hold a state in object form.
  auto obj_state = json_io::from_text<TwapHistoryRow>(std::string("[5,") + state() + R"(,{"status":"open"},9])");
  ASSERT_TRUE(obj_state);

  // A state with only a coin is blamed for `user`, the next required field in table order. The
  // last text also lacks three fields, yet the bad time is reported, because a wrong value fails
  // as soon as it is read.
  const Case cases[] = {
      {std::string(R"([5,)") + kStateArr10 + R"(],{"status":"open"}])",
       "invalid length 3, expected struct TwapHistoryRow with 4 elements"},
      {std::string(R"([5,)") + kStateArr10 + R"(],"open",9])",
       "invalid type: string \"open\", expected struct TwapStatus"},
      {std::string(R"({"time":5,"state":)") + state() + R"(,"status":{"status":"open"}})", "missing field `twapId`"},
      {std::string(R"({"time":5,"state":)") + state() + R"(,"status":{},"twapId":1})", "missing field `status`"},
      {std::string(R"({"time":5,"state":{"coin":"x"},"status":{"status":"open"},"twapId":1})"), "missing field `user`"},
      {std::string(R"({"time":-5})"), "invalid value: integer `-5`, expected u64"},
  };
  check_cases<TwapHistoryRow>(cases);

  // One malformed row makes the whole history unreadable.
  auto list = hl_twap_history::read_twap_history_text(std::string("[") + kRow + R"(,{"time":1}])");
  // The valid first row is not returned either; the result is an error as a whole.
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message, "missing field `state`");
}

// Reads a state from a value parsed beforehand, with no text reader involved.
TEST(TwapState, ReadFromKeptValue) {
  auto v = json_io::parse_value(state(R"(,"stopPx":"3")"));
  ASSERT_TRUE(v);
  auto s = hl_twap_history::read_twap_state_value(*v);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->stopPx, "3");
  // `[1]` counts as the array form, so the 1 is tried as the coin and refused by type before the
  // short length matters.
  auto bad = hl_twap_history::read_twap_state_value(*json_io::parse_value("[1]"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid type: integer `1`, expected a string");
}

}  // namespace
