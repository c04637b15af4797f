/*
 * Checks the parser, the model table, the formatting helpers and the chat store through their
 * public functions. Parser tests compare whole events, while store tests feed events or raw JSON
 * lines with made-up times and then look at the entries and counters. Passing the time explicitly
 * makes durations exact, so the numbers expected are differences between the times given. The JSON
 * turn in kToolTurnLines is shared by several tests, some of which play only its first lines, so
 * its order and length matter to them.
 */
#include <quillmarch/ai_data.hpp>
#include <quillmarch/ai_tabs.hpp>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <unicode_text/unicode_text.hpp>

namespace ad = quillmarch::ai_data;
namespace ev = quillmarch::ai_data::event;

namespace {

// `expected` is a whole variant, so a case fails on the wrong kind of event as well as on a wrong
// field.
struct LineCase {
  const char* line;
  ad::TurnEvent expected;
};

TEST(AiDataParseLine, EveryKindOfLine) {
  // Many rows probe wrong types: "success":"true" is a string and takes the failure path, an
  // attempt of -1 or 1.5 reads as 0, and a numeric entry in "steering" is skipped. Rows with
  // absent members pin the defaults, such as the tool name "tool" and the error "unknown error".
  const LineCase cases[] = {
      {"  ", ev::Ignored{"empty"}},
      {"not json", ev::Ignored{"non-json"}},
      {"{}", ev::Ignored{""}},
      {R"({"type":7})", ev::Ignored{""}},
      {R"({"type":"something_new"})", ev::Ignored{"something_new"}},
      {R"(  {"type":"agent_start"}  )", ev::AgentStart{}},
      {R"({"type":"agent_end","willRetry":true})", ev::AgentEnd{true}},
      {R"({"type":"agent_end","willRetry":"yes"})", ev::AgentEnd{false}},
      {R"({"type":"agent_settled"})", ev::AgentSettled{}},
      {R"({"type":"message_start","message":{"role":"user","content":[{"type":"text","text":"hi "},{"type":"image"},{"type":"text","text":"there"}]}})",
       ev::UserMessage{"hi there"}},
      {R"({"type":"message_start","message":{"role":"assistant"}})", ev::AssistantStart{}},
      {R"({"type":"message_start"})", ev::Ignored{"message_start"}},
      {R"({"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":"ab"}})", ev::TextDelta{"ab"}},
      {R"({"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":5}})", ev::TextDelta{""}},
      {R"({"type":"message_update","assistantMessageEvent":{"type":"error"}})", ev::Error{"assistant stream error"}},
      {R"({"type":"message_update","assistantMessageEvent":{"type":"thinking_delta"}})",
       ev::Ignored{"message_update:thinking_delta"}},
      {R"({"type":"message_update"})", ev::Ignored{"message_update:"}},
      {R"({"type":"message_end","message":{"role":"user","content":[]}})", ev::Ignored{"message_end"}},
      {R"({"type":"message_end","stopReason":"error","message":{"role":"assistant","content":[{"type":"text","text":"partial"}]}})",
       ev::AssistantEnd{"partial", ""}},
      {R"({"type":"message_end","message":{"role":"assistant","content":[{"type":"thinking","thinking":"a"},{"type":"text","text":"x"},{"type":"thinking","thinking":""},{"type":"thinking","thinking":"b"}]}})",
       ev::AssistantEnd{"x", "a\n\nb"}},
      {R"({"type":"queue_update","steering":["s1",2],"followUp":["f1"]})", ev::QueueUpdate{{"s1", "f1"}}},
      {R"({"type":"queue_update","steering":"s"})", ev::QueueUpdate{}},
      {R"({"type":"auto_retry_start","attempt":2,"maxAttempts":5})", ev::AutoRetry{2, 5}},
      {R"({"type":"auto_retry_start","attempt":-1,"maxAttempts":1.5})", ev::AutoRetry{0, 0}},
      {R"({"type":"tool_execution_start","toolName":"candles","args":{"coin":"BTC","interval":"1h","limit":500}})",
       ev::ToolStart{"candles", "BTC · 1h · ×500"}},
      {R"({"type":"tool_execution_start","args":"x"})", ev::ToolStart{"tool", ""}},
      {R"({"type":"tool_execution_end","toolName":"book","result":{"ok":true},"isError":true})",
       ev::ToolEnd{"book", R"({"ok":true})", true}},
      {R"({"type":"tool_execution_end","result":"  done \n"})", ev::ToolEnd{"tool", "done", false}},
      {R"({"type":"response","command":"prompt","success":true})", ev::PromptAccepted{}},
      {R"({"type":"response","command":"prompt","success":"true","error":"busy"})", ev::Error{"busy"}},
      {R"({"type":"response","success":false})", ev::Error{"unknown error"}},
      {R"({"type":"response","command":"abort","success":true})", ev::Ignored{"response:abort"}},
      {R"({"type":"response","success":true})", ev::Ignored{"response:"}},
      {R"({"type":"response","command":"set_model","success":true,"data":{"provider":"chatgpt","modelId":"gpt-5.4"}})",
       ev::ModelConfirmed{"chatgpt", "gpt-5.4"}},
      {R"({"type":"response","command":"set_model","success":true,"data":{"provider":"","modelId":"gpt-5.4"}})",
       ev::ModelRejected{"zorvik 返回的模型切换确认缺少 provider/modelId"}},
      {R"({"type":"response","command":"set_model","success":false,"error":"no such model"})",
       ev::ModelRejected{"no such model"}},
      {R"({"type":"response","command":"get_available_models","success":false,"error":"x"})",
       ev::Ignored{"response:get_available_models:failed"}},
      {R"({"type":"response","command":"get_available_models","success":true,"data":{"models":[]}})", ev::Models{}},
  };
  // The line itself is printed on failure, since the rows have no names.
  for (const auto& c : cases) EXPECT_EQ(ad::parse_line(c.line), c.expected) << c.line;
}

// The counterpart of the "partial" row above: the same stop reason, but with no text to keep, so
// an Error is expected.
TEST(AiDataParseLine, FailedTurnWithoutTextUsesCatalogueText) {
  auto e = ad::parse_line(R"({"type":"message_end","stopReason":"error","message":{"role":"assistant","content":[]}})");
  auto* err = std::get_if<ev::Error>(&e);
  // An ASSERT, because the pointer is dereferenced next.
  ASSERT_NE(err, nullptr);
  // Looks for one word, so the rest of the message can be reworded without breaking the test.
  EXPECT_NE(err->text.find("proxy"), std::string::npos) << err->text;
}

TEST(AiDataParseModels, TableCompletesCatalogue) {
  // Each row leaves out or spoils something different. The second has an empty provider and is
  // dropped, so the indices below skip it: models[1] is "custom-1".
  auto reply = boost::json::parse(R"({"data":{"models":[
    {"provider":"chatgpt","id":"gpt-5.5","reasoningEfforts":["max","low"],"input":["text",3,"image"]},
    {"provider":"","id":"x"},
    {"provider":"openai","id":"custom-1","supportsFast":true},
    {"provider":"chatgpt","id":"gpt-5.6-sol","defaultReasoningEffort":null,"name":"Sol"},
    {"provider":"chatgpt","id":"gpt-5.4","defaultReasoningEffort":"","supportsFast":false}
  ]}})");
  auto models = ad::parse_models(reply);
  ASSERT_EQ(models.size(), 4u);
  EXPECT_EQ(models[0].name, "gpt-5.5");
  EXPECT_EQ(models[0].input, (std::vector<std::string>{"text", "image"}));
  // The reply's "max" is appended and its "low" is not repeated; the table's order stays in front.
  EXPECT_EQ(models[0].reasoning_efforts, (std::vector<std::string>{"low", "medium", "high", "xhigh", "max"}));
  EXPECT_EQ(models[0].default_effort, "medium");
  EXPECT_TRUE(models[0].supports_fast);
  // An id outside the table has nothing to fall back on, so its efforts are empty and its default
  // is nullopt, while the fast flag comes from the reply.
  EXPECT_TRUE(models[1].reasoning_efforts.empty());
  EXPECT_EQ(models[1].default_effort, std::nullopt);
  EXPECT_TRUE(models[1].supports_fast);
  EXPECT_EQ(models[2].name, "Sol");
  // The reply has null here, which is not a string, so the table's "low" for this id is used.
  EXPECT_EQ(models[2].default_effort, "low");
  // An empty string is a given value and stays distinct from nullopt.
  EXPECT_EQ(models[3].default_effort, "");
  // The table says true for this id; the explicit false in the reply wins.
  EXPECT_FALSE(models[3].supports_fast);
  // "models" is an object instead of an array, which yields an empty list.
  EXPECT_TRUE(ad::parse_models(boost::json::parse(R"({"data":{"models":{}}})")).empty());
}

TEST(AiDataModels, CapabilitiesAndLabels) {
  EXPECT_EQ(ad::fallback_model_capabilities("gpt-5.6-sol").reasoning_efforts.back(), "max");
  EXPECT_FALSE(ad::fallback_model_capabilities("gpt-5.4-mini").supports_fast);
  // The lookup is case-sensitive, so the upper-case id counts as unknown.
  EXPECT_EQ(ad::fallback_model_capabilities("GPT-5.5"), ad::ModelCapabilities{});
  const std::pair<const char*, const char*> labels[] = {{"", "默认"},       {"low", "低"},     {"medium", "中"},
                                                        {"high", "高"},     {"xhigh", "极高"}, {"max", "最大"},
                                                        {"ultra", "自定义"}};
  for (auto [id, label] : labels) EXPECT_EQ(ad::reasoning_effort_label(id), label) << id;
}

TEST(AiDataFormat, WorkDurationAndTitles) {
  // The pairs sit on both sides of each change of unit: 59,999 and 60,000 ms, then 3,599,999 and
  // 3,600,000 ms.
  const std::pair<std::uint64_t, const char*> durations[] = {
      {0, "0s"},           {59'999, "59s"}, {60'000, "1m 0s"}, {3'599'999, "59m 59s"}, {3'600'000, "1h 0m"},
      {7'260'000, "2h 1m"}};
  for (auto [ms, text] : durations) EXPECT_EQ(ad::format_work_duration(ms), text) << ms;
  using quillmarch::ai_tabs::derive_title;
  // Runs of white space, the line break included, collapse to one space before the cut. The 16
  // characters "what is BTC doin" are kept and the ellipsis is added to them.
  EXPECT_EQ(derive_title("  what   is\nBTC doing today  "), "what is BTC doin…");
  EXPECT_EQ(derive_title("hello world"), "hello world");
  // Exactly 16 characters stay whole and the next case, with 17, is cut. Each takes three bytes,
  // so the limit counts characters and not bytes.
  EXPECT_EQ(derive_title("一二三四五六七八九十一二三四五六"), "一二三四五六七八九十一二三四五六");
  EXPECT_EQ(derive_title("一二三四五六七八九十一二三四五六七"), "一二三四五六七八九十一二三四五六…");
  // The ideographic space counts as white space too, so nothing is left to make a title from.
  EXPECT_EQ(derive_title(" \u3000\n"), std::nullopt);
}

// A scripted turn: the panel's own prompt, the echo swallowed, streamed text, a tool call,
// reasoning from two message ends, then the seal.
TEST(AiDataChatStore, TurnLifecycle) {
  ad::ChatStore s;
  // Sets pending_user_echoes to 1, which the UserMessage below uses up without adding an entry.
  s.push_user("hello");
  s.apply(ev::AgentStart{}, 1000);
  s.apply(ev::UserMessage{"hello"}, 1001);
  s.apply(ev::AssistantStart{}, 1002);
  s.apply(ev::TextDelta{"Hel"}, 1003);
  s.apply(ev::TextDelta{"lo"}, 1004);
  // The empty final text leaves the streamed "Hello" as it is; only the thinking "a" is taken
  // over.
  s.apply(ev::AssistantEnd{"", "a"}, 1005);
  s.apply(ev::ToolStart{"book", ""}, 1006);
  s.apply(ev::ToolEnd{"book", "", false}, 1007);
  s.apply(ev::ToolEnd{"fills", "boom", true}, 1007);
  // No AssistantStart came before this one, so the end itself has to create the entry for "Final".
  s.apply(ev::AssistantEnd{"Final", "b"}, 1008);
  // With a retry announced the turn is still running; only the AgentEnd without one clears the
  // flag.
  s.apply(ev::AgentEnd{true}, 1009);
  EXPECT_TRUE(s.running);
  s.apply(ev::AgentEnd{false}, 1010);
  EXPECT_FALSE(s.running);
  // The turn began at 1000, so sealing at 4000 gives the 3000 ms expected below, with the time
  // after AgentEnd included.
  s.apply(ev::AgentSettled{}, 4000);

  ASSERT_EQ(s.entries.size(), 6u);
  EXPECT_EQ(s.entries[0].text, "hello");
  EXPECT_EQ(s.entries[1].text, "Hello");
  EXPECT_FALSE(s.entries[1].streaming);
  // Only the turn's last answer gets the time, so the earlier part has none.
  EXPECT_EQ(s.entries[1].work_ms, std::nullopt);
  EXPECT_EQ(s.entries[2].text, "⚙ book");
  EXPECT_EQ(s.entries[3].text, "⚙ book ✓");
  EXPECT_EQ(s.entries[4].role, ad::ChatRole::Error);
  EXPECT_EQ(s.entries[4].text, "⚙ fills ✗\nboom");
  EXPECT_EQ(s.entries[5].role, ad::ChatRole::Assistant);
  EXPECT_EQ(s.entries[5].text, "Final");
  // Joined from two message ends, with a blank line between them.
  EXPECT_EQ(s.entries[5].thinking, "a\n\nb");
  EXPECT_EQ(s.entries[5].work_ms, 3000u);
  EXPECT_EQ(s.pending_user_echoes, 0u);
  EXPECT_EQ(s.turn_started_ms, std::nullopt);
  EXPECT_TRUE(s.thinking.empty());
}

TEST(AiDataChatStore, AgentEchoedMessageSealsPreviousTurn) {
  ad::ChatStore s;
  // No push_user came first, so no echo is expected and the message is shown. It also starts the
  // turn at 100.
  s.apply(ev::UserMessage{"first"}, 100);
  // A delta with no AssistantStart before it opens an entry of its own.
  s.apply(ev::TextDelta{"one"}, 150);
  s.apply(ev::UserMessage{"second"}, 400);
  ASSERT_EQ(s.entries.size(), 3u);
  // Sealed by the second user message: 400 - 100.
  EXPECT_EQ(s.entries[1].work_ms, 300u);
  EXPECT_EQ(s.entries[1].text, "one");
  EXPECT_EQ(s.turn_started_ms, 400u);
  // A clock that went backwards gives zero, not a huge number.
  s.apply(ev::TextDelta{"two"}, 401);
  // The second turn began at 400, so a time of 10 lies before its start.
  s.apply(ev::Error{"bad"}, 10);
  EXPECT_EQ(s.entries[3].work_ms, 0u);
  EXPECT_FALSE(s.entries[3].streaming);
  EXPECT_EQ(s.entries[4].text, "bad");
}

TEST(AiDataChatStore, HostAndModelEvents) {
  ad::ChatStore s;
  // The fields are set directly to stand for a turn in progress, without the events that would
  // lead there.
  s.running = true;
  s.queue = {"q"};
  s.pending_user_echoes = 2;
  s.apply(ev::TextDelta{"x"}, 1);
  s.apply(ev::AgentExited{}, 2);
  EXPECT_EQ(s.agent_state, ad::AgentState::Restarting);
  EXPECT_FALSE(s.running);
  EXPECT_FALSE(s.entries.back().streaming);
  // The queue and the expected echoes are cleared by the restart, not by the exit before it.
  s.apply(ev::AgentRestarted{}, 3);
  EXPECT_EQ(s.agent_state, ad::AgentState::Up);
  EXPECT_TRUE(s.queue.empty());
  EXPECT_EQ(s.pending_user_echoes, 0u);
  EXPECT_EQ(s.entries.back().text, "zorvik 子进程已重启");
  EXPECT_EQ(s.entries.back().role, ad::ChatRole::Notice);

  ad::ModelChoice m{"chatgpt", "gpt-5.5", "gpt-5.5", {}, {}, {}, false};
  s.apply(ev::Models{{m}}, 4);
  // The empty list that follows must leave the one model in place.
  s.apply(ev::Models{}, 5);
  EXPECT_EQ(s.models.size(), 1u);
  // The next three events must not add an entry; the three after them add one each, so `before` is
  // also the index of the first new line.
  const auto before = s.entries.size();
  s.apply(ev::ModelConfirmed{"a", "b"}, 6);
  s.apply(ev::Ignored{"x"}, 6);
  s.apply(ev::PromptAccepted{}, 6);
  EXPECT_EQ(s.entries.size(), before);
  s.apply(ev::ModelRejected{"no"}, 7);
  s.apply(ev::LocalError{"later"}, 7);
  s.apply(ev::AutoRetry{1, 3}, 7);
  EXPECT_EQ(s.entries[before].role, ad::ChatRole::Error);
  EXPECT_EQ(s.entries[before + 1].text, "later");
  EXPECT_EQ(s.entries[before + 2].text, "↻ retry 1/3");
}

TEST(AiDataChatStore, SealWithoutAssistantDropsThinking) {
  ad::ChatStore s;
  s.apply(ev::AgentStart{}, 10);
  // With no text there is no entry to create, so the thinking waits in the store and the seal
  // finds nowhere to put it.
  s.apply(ev::AssistantEnd{"", "only thoughts"}, 20);
  EXPECT_EQ(s.thinking, "only thoughts");
  s.apply(ev::AgentSettled{}, 30);
  EXPECT_TRUE(s.entries.empty());
  EXPECT_TRUE(s.thinking.empty());
  // An assistant entry that already has its time keeps it at a later seal.
  s.apply(ev::AgentStart{}, 100);
  s.apply(ev::AssistantEnd{"answer", ""}, 110);
  s.apply(ev::AgentSettled{}, 150);
  // The turn was already sealed at 150, so this later seal has no start time and the entry keeps
  // 150 - 100 = 50.
  s.apply(ev::Error{"late"}, 900);
  EXPECT_EQ(s.entries[0].work_ms, 50u);
}

}  // namespace

namespace {

// The lines `zorvik rpc` writes for a turn in which the model says "Look", lists a folder and
// then says "Done 中" (as the agent's own wire tests capture them).
const char* const kToolTurnLines[] = {
    R"({"type":"response","command":"prompt","success":true})",
    R"({"type":"agent_start"})",
    R"({"type":"message_start","message":{"role":"user","content":[{"type":"text","text":"hi"}]}})",
    R"({"type":"message_end","message":{"role":"user","content":[{"type":"text","text":"hi"}]}})",
    R"({"type":"message_start","message":{"role":"assistant","content":[]}})",
    R"({"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":"Look"}})",
    R"({"type":"tool_execution_start","toolName":"list_dir","args":{"path":"/tmp/x"}})",
    R"({"type":"tool_execution_end","toolName":"list_dir","result":"file\t1\tone.txt","isError":false})",
    R"({"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":"Done"}})",
    R"({"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":" 中"}})",
    R"({"type":"message_end","message":{"role":"assistant","content":[{"type":"text","text":"LookDone 中"}]}})",
    R"({"type":"agent_end","willRetry":false})",
    R"({"type":"agent_settled"})",
};

// Compares texts alone; roles and flags need checks of their own.
std::vector<std::string> chat_entry_texts(const ad::ChatStore& s) {
  std::vector<std::string> out;
  for (const auto& e : s.entries) out.push_back(e.text);
  return out;
}

}  // namespace

// A finished turn with a tool call: no entry streams any more, the answer's two parts are shown
// once each, and the turn's time sits on its last part.
TEST(AiDataChatStore, ToolCallTurnFromTheAgentsLines) {
  ad::ChatStore s;
  s.push_user("hi");
  std::uint64_t now = 1000;
  // The time grows before each line is applied: agent_start, the second line, gets 1200 and
  // agent_settled, the thirteenth, gets 2300. That is the 1100 ms expected below.
  for (const char* line : kToolTurnLines) s.apply(ad::parse_line(line), now += 100);
  // The final text "LookDone 中" is fully covered by the two streamed parts, so it adds nothing.
  // The tool line has no summary because a path is not among the arguments shown.
  EXPECT_EQ(chat_entry_texts(s), (std::vector<std::string>{"hi", "Look", "⚙ list_dir", "⚙ list_dir ✓", "Done 中"}));
  for (const auto& e : s.entries) EXPECT_FALSE(e.streaming) << e.text;
  EXPECT_EQ(s.entries[1].work_ms, std::nullopt);
  EXPECT_EQ(s.entries[4].work_ms, 1100u);
  EXPECT_FALSE(s.running);

  // While the tool runs the text before it has stopped streaming already.
  ad::ChatStore mid;
  // Stops right after the tool start. Nothing was pushed by hand here, so the user line comes from
  // the agent's own message and makes up the first of three entries.
  for (std::size_t i = 0; i < 7; ++i) mid.apply(ad::parse_line(kToolTurnLines[i]), 1);
  ASSERT_EQ(mid.entries.size(), 3u);
  EXPECT_FALSE(mid.entries[1].streaming);
}

// How a message's final text meets the parts that streamed in between its tool lines.
TEST(AiDataChatStore, FinalTextAddsOnlyWhatThePartsLack) {
  struct Case {
    const char* name;
    std::vector<std::string> parts;  // text streamed, a tool call between each two
    std::string final_text;
    std::vector<std::string> expected;  // the entries' texts after the message end
  };
  // In "final goes on", "A" and "B" cover two characters of "AB!" and the "!" joins the last part.
  // In "final differs early" the first part already fails to match, so both are emptied and "XY"
  // lands in the last one, leaving an empty entry above the tool line.
  const Case cases[] = {
      {"tool first", {"", "Answer"}, "Answer", {"", "⚙ t", "Answer"}},
      {"text only before the tool", {"Look", ""}, "Look", {"Look", "⚙ t"}},
      {"final goes on", {"A", "B"}, "AB!", {"A", "⚙ t", "B!"}},
      {"final goes on after a tool", {"A", ""}, "AB", {"A", "⚙ t", "B"}},
      {"final replaces the last part", {"A", "B"}, "AC", {"A", "⚙ t", "C"}},
      {"final differs early", {"A", "B"}, "XY", {"", "⚙ t", "XY"}},
      {"single part replaced", {"Hel"}, "Hi", {"Hi"}},
      {"nothing streamed", {}, "whole", {"whole"}},
      {"empty final keeps the parts", {"A", "B"}, "", {"A", "⚙ t", "B"}},
  };
  for (const auto& c : cases) {
    ad::ChatStore s;
    s.apply(ev::AgentStart{}, 1);
    // Without parts even the start is left out, so the final text meets no open message.
    if (!c.parts.empty()) s.apply(ev::AssistantStart{}, 1);
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      if (i > 0) s.apply(ev::ToolStart{"t", ""}, 1);
      // An empty part sends no delta. As the first part it leaves the empty entry made by
      // AssistantStart; after a tool call it means that no entry was opened there.
      if (!c.parts[i].empty()) s.apply(ev::TextDelta{c.parts[i]}, 1);
    }
    s.apply(ev::AssistantEnd{c.final_text, ""}, 1);
    s.apply(ev::AgentSettled{}, 1);
    EXPECT_EQ(chat_entry_texts(s), c.expected) << c.name;
    for (const auto& e : s.entries) EXPECT_FALSE(e.streaming) << c.name;
  }
}

// The agent going away in the middle of a turn leaves the partial answer and an entry saying
// the turn was cut short; going away between turns says nothing of the kind.
TEST(AiDataChatStore, AgentExitMidTurnIsMarkedInterrupted) {
  ad::ChatStore s;
  s.push_user("q");
  // Six lines reach as far as the "Look" delta. The agent's message says "hi" and not "q", yet it
  // is swallowed, because echoes are counted and not compared.
  for (std::size_t i = 0; i < 6; ++i) s.apply(ad::parse_line(kToolTurnLines[i]), 1000);
  s.apply(ev::AgentExited{}, 3000);
  EXPECT_EQ(chat_entry_texts(s), (std::vector<std::string>{"q", "Look", std::string(ad::kTurnInterrupted)}));
  EXPECT_EQ(s.entries.back().role, ad::ChatRole::Error);
  EXPECT_FALSE(s.entries[1].streaming);
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.agent_state, ad::AgentState::Restarting);

  ad::ChatStore done;
  // The whole turn is played, so running is already false when the agent exits.
  for (const char* line : kToolTurnLines) done.apply(ad::parse_line(line), 1000);
  const auto before = done.entries.size();
  done.apply(ev::AgentExited{}, 2000);
  EXPECT_EQ(done.entries.size(), before);
}

// A reply longer than the bound keeps its first kMaxAnswerBytes (whole characters) and is
// marked cut; the rest of the message, its final text included, adds nothing. The next
// message has the whole bound again.
TEST(AiDataChatStore, LongAnswerIsCutAtTheBound) {
  ad::ChatStore s;
  s.apply(ev::AgentStart{}, 1);
  s.apply(ev::AssistantStart{}, 1);
  // The lengths add up to 2 + 65,531 + 3 = 65,536 bytes.
  const std::string piece = "ab" + std::string(64 * 1024 - 5, 'x') + "中";  // ends in a 3-byte character
  std::string all;
  // Runs past the bound by at least one more piece, so text arrives both across the bound and
  // after it.
  while (all.size() < ad::kMaxAnswerBytes + piece.size()) {
    s.apply(ev::TextDelta{piece}, 1);
    all += piece;
  }
  s.apply(ev::ToolStart{"t", ""}, 1);
  // Comes after a tool line, where a delta would normally open a new entry. The message is already
  // cut, so the count below stays at two: the answer and the tool line.
  s.apply(ev::TextDelta{"after"}, 1);
  s.apply(ev::AssistantEnd{all + "after", ""}, 1);
  s.apply(ev::AgentSettled{}, 1);
  ASSERT_EQ(s.entries.size(), 2u);
  const auto& e = s.entries[0];
  EXPECT_TRUE(e.cut);
  EXPECT_LE(e.text.size(), ad::kMaxAnswerBytes);
  // Backing up to a character boundary costs at most three bytes of the bound.
  EXPECT_GT(e.text.size(), ad::kMaxAnswerBytes - 4);
  EXPECT_TRUE(all.starts_with(e.text));
  EXPECT_TRUE(unicode_text::is_valid_utf8(e.text));

  // A second message in the same store shows that neither the byte count nor the cut flag carries
  // over.
  s.apply(ev::AgentStart{}, 2);
  s.apply(ev::AssistantStart{}, 2);
  s.apply(ev::TextDelta{"short"}, 2);
  s.apply(ev::AssistantEnd{"short", ""}, 2);
  EXPECT_EQ(s.entries.back().text, "short");
  EXPECT_FALSE(s.entries.back().cut);
}

TEST(AiDataFormat, Utf8PrefixEndsOnACharacter) {
  // The bytes are "a" at 0, the three-byte character at 1 to 3 and "b" at 4. Limits 1 to 3
  // therefore all give "a", and 4 is the first that takes in the whole character.
  EXPECT_EQ(ad::utf8_prefix("a中b", 1), "a");
  EXPECT_EQ(ad::utf8_prefix("a中b", 2), "a");
  EXPECT_EQ(ad::utf8_prefix("a中b", 3), "a");
  EXPECT_EQ(ad::utf8_prefix("a中b", 4), "a中");
  // A limit past the end returns the whole text.
  EXPECT_EQ(ad::utf8_prefix("a中b", 99), "a中b");
  EXPECT_EQ(ad::utf8_prefix("中", 0), "");
}
