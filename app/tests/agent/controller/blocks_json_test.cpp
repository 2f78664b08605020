// The stored JSON form of agent blocks: writing, strict reading and lenient group lists.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kelmora/agent/controller/blocks.hpp"

namespace kelmora::agent::controller {
namespace {

// All bytes are zero except the first, 0xAB, and the last, which is n. uuid_of(9) is therefore
// written as ab000000-0000-0000-0000-000000000009, a form the expected texts below rely on.
Uuid uuid_of(std::uint8_t n) {
  Uuid id;
  id.bytes.fill(0);
  id.bytes[15] = n;
  id.bytes[0] = 0xAB;
  return id;
}

// Conversation and time are fixed by the id alone: block(5, ...) is stamped 1700000000005. Two
// calls with equal arguments give equal blocks, so results can be compared whole.
AgentBlock block(std::uint64_t id, AgentBlockKind kind) {
  return AgentBlock{
      id, uuid_of(9), 1700000000000 + static_cast<std::int64_t>(id), std::move(kind), {}};
}

// Sample values for the round trip. They mix present and absent optionals, quotes, line breaks,
// tabs and letters outside ASCII, and the last one nests a step in a group in a turn. The list is
// kept by hand, so a new kind is tested only once it is added here.
std::vector<AgentBlockKind> every_kind() {
  BlockContextSnapshot snap{7, "ls -la", "/tmp/x", -1, 12, "a\nb", true, true};
  EditDiff diff{{FileDiff{
      "src/a.rs",
      2,
      1,
      {{DiffLineKind::Context, "x"}, {DiffLineKind::Add, "y"}, {DiffLineKind::Remove, "z"}},
      false}}};
  return {
      UserQuery{"fix \"it\"\n\ttab",
                {AttachedBlock{7, snap}},
                {UserBlockAttachment{"shot.png", true, std::filesystem::path("/tmp/shot.png")},
                 UserBlockAttachment{"notes", false, std::nullopt}},
                "msg-3"},
      AgentMessage{"**done** ✓", true},
      SystemNote{"note"},
      ApprovalRequest{uuid_of(1), "rm -rf build", "Agent wants to run a shell command",
                      ApprovalStatus::ApprovedAlways},
      UserQuestion{uuid_of(2),
                   {QuestionItem{"Pick", "Which one?", {{"A", "first"}, {"B", ""}}, true}},
                   0,
                   {{"A", "B"}},
                   QuestionStatus::Dismissed},
      ActionResult{uuid_of(3), "make", std::nullopt, "ok"},
      ToolStep{"call-1", "Edit File", "pencil", "src/a.rs", ToolStepStatus::Done, "2 lines", 15,
               true, diff},
      ThinkingStep{"hmm", true, false},
      PlanReview{uuid_of(4), "1. do it", PlanStatus::Refining},
      QueuedMessage{uuid_of(5), "later"},
      Loading{"Working…"},
      ErrorBlock{"Too many", ErrorKind::Busy},
      Empty{},
      ActivityGroup{{block(20, ToolStep{"c", "Grep", "", "", ToolStepStatus::Running, std::nullopt,
                                        std::nullopt, false, std::nullopt})},
                    true},
      TurnGroup{{block(21, AgentMessage{"hi", false}),
                 block(22, ActivityGroup{{block(23, ThinkingStep{"t", false, false})}, false})},
                true,
                1700000000000,
                std::nullopt,
                "Stopped"},
  };
}

TEST(BlocksJson, EveryKindReadsBackEqualFromTextAndValue) {
  for (const auto& kind : every_kind()) {
    SCOPED_TRACE(std::string(kind_name(kind)));
    // Each kind takes two routes, as JSON text and as a JSON value, and must come back equal from
    // both.
    auto text = kind_to_json_text(kind);
    ASSERT_TRUE(text) << text.error().message();
    auto back = kind_from_json_text(*text);
    ASSERT_TRUE(back) << back.error().message() << "\n" << *text;
    EXPECT_EQ(*back, kind);
    auto value = block_to_json_value(block(1, kind));
    ASSERT_TRUE(value);
    // The two writers have to agree. Compared as parsed values, since the order of members does
    // not count here.
    EXPECT_EQ(nlohmann::json::parse(*text), (*value)["kind"]);
    auto from_value = kind_from_json_value((*value)["kind"]);
    ASSERT_TRUE(from_value);
    EXPECT_EQ(*from_value, kind);
  }
  // A nested block is written whole, its own members first and in order.
  auto whole = block(5, AgentMessage{"x", false});
  auto text = kind_to_json_text(ActivityGroup{{whole}, false});
  ASSERT_TRUE(text);
  // Checked on the raw text because nlohmann::json sorts object members by name when parsing,
  // which would hide the order in which they were written.
  EXPECT_TRUE(text->starts_with(R"({"ActivityGroup":{"blocks":[{"id":5,)"
                                R"("conversation_id":"ab000000-0000-0000-0000-000000000009",)"
                                R"("created_at_unix_ms":1700000000005,"kind":)"))
      << *text;
  auto value = block_to_json_value(whole);
  ASSERT_TRUE(value);
  // A block inside a group has the same form as one written on its own, so a single reader can
  // serve both.
  EXPECT_EQ(nlohmann::json::parse(*text)["ActivityGroup"]["blocks"][0], *value);
  auto read = block_from_json_value(*value);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, whole);
}

TEST(BlocksJson, WritesEveryFieldInDeclarationOrderWithNullsForAbsentValues) {
  ToolStep step{"id",         "Read File",  "",    "",          ToolStepStatus::Running,
                std::nullopt, std::nullopt, false, std::nullopt};
  // The expected string fixes names, order and nulls at once. An absent optional is written as
  // null and not left out, so every stored step has the same members.
  EXPECT_EQ(*kind_to_json_text(step),
            R"({"ToolStep":{"tool_id":"id","name":"Read File","icon":"","args_summary":"",)"
            R"("status":"Running","result_summary":null,"duration_ms":null,"expanded":false,)"
            R"("diff":null}})");
  EXPECT_EQ(*kind_to_json_text(TurnGroup{{}, true, 5, std::nullopt, std::nullopt}),
            R"({"TurnGroup":{"children":[],"expanded":true,"started_at_ms":5,)"
            R"("duration_ms":null,"status_note":null}})");
  // This kind has no members, so it is written as a bare string and not as an object.
  EXPECT_EQ(*kind_to_json_text(Empty{}), R"("Empty")");
  const UserQuery query{
      "q", {}, {UserBlockAttachment{"shot.png", true, std::filesystem::path("/tmp/shot.png")}}, {}};
  // A path is stored as a plain string, and the missing checkpoint as null.
  EXPECT_EQ(*kind_to_json_text(query),
            R"({"UserQuery":{"text":"q","attached_blocks":[],"attachments":[{"name":"shot.png",)"
            R"("is_image":true,"path":"/tmp/shot.png"}],"checkpoint":null}})");
  const UserQuestion asked{uuid_of(2),
                           {QuestionItem{"H", "Q?", {{"A", "first"}}, true}},
                           0,
                           {},
                           QuestionStatus::Pending};
  // Questions and options are written as objects with named members, even though the reader
  // accepts arrays for them too.
  EXPECT_EQ(*kind_to_json_text(asked),
            R"({"UserQuestion":{"action_id":"ab000000-0000-0000-0000-000000000002",)"
            R"("questions":[{"header":"H","question":"Q?","options":[{"label":"A",)"
            R"("description":"first"}],"multi_select":true}],"current":0,"answers":[],)"
            R"("status":"Pending"}})");
  ToolStep edited = step;
  edited.diff = EditDiff{{FileDiff{"a.rs", 1, 0, {{DiffLineKind::Add, "x"}}, false}}};
  // The diff is an object holding a list of files, and each changed line carries its kind by name.
  EXPECT_EQ(*kind_to_json_text(edited),
            R"({"ToolStep":{"tool_id":"id","name":"Read File","icon":"","args_summary":"",)"
            R"("status":"Running","result_summary":null,"duration_ms":null,"expanded":false,)"
            R"("diff":{"files":[{"path":"a.rs","added":1,"removed":0,"lines":[{"kind":"Add",)"
            R"("text":"x"}],"truncated":false}]}}})");
}

TEST(BlocksJson, ReadsMissingMembersAsTheirDefaultsOrFails) {
  struct Case {
    const char* text;
    bool readable;
  };
  // A few members may be missing, such as attachments in a query or expanded in a tool step and an
  // activity group; others, such as attached_blocks or a turn's expanded, are required. A snapshot
  // may also be an array, but then needs all eight values: the one with seven fails. An object
  // must name exactly one kind, so {} and an object with two kinds fail, and only Empty may stand
  // as a bare string.
  const Case cases[] = {
      {R"({"UserQuery":{"text":"a","attached_blocks":[]}})", true},
      {R"({"UserQuery":{"text":"a"}})", false},
      {R"({"UserQuery":{"text":"a","attached_blocks":[[7,[7,"ls","/w",null,null,"",false,)"
       R"(true]]],"attachments":[["b.png",true,"/b.png"],{"name":"n","is_image":false}]}})",
       true},
      {R"({"UserQuery":{"text":"a","attached_blocks":[[7,[7,"ls","/w",null,null,"",false]]]}})",
       false},
      {R"({"UserQuery":{"text":"a","attached_blocks":[],"attachments":[{"name":"n"}]}})", false},
      {R"({"ActivityGroup":{"blocks":[]}})", true},
      {R"({"TurnGroup":{"children":[],"started_at_ms":1}})", false},
      {R"({"AgentMessage":{"text":"a","unknown":{"deep":[1,2]}}})", true},
      {R"({"Agentmessage":{"text":"a"}})", false},
      {R"({"Nope":{}})", false},
      {R"({"ErrorBlock":{"message":"a","kind":"Busy"}})", false},
      {R"({"Error":{"message":"a","kind":"busy"}})", false},
      {R"({"ApprovalRequest":{"action_id":"ab000000-0000-0000-0000-000000000001",)"
       R"("command":"","reason":"","status":"pending"}})",
       false},
      {R"({"SystemNote":{"text":"a"},"AgentMessage":{"text":"b"}})", false},
      {R"({})", false},
      {R"("ToolStep")", false},
      {R"("Empty")", true},
      {R"({"Empty":null})", true},
      {R"({"ToolStep":{"tool_id":"c","name":"Edit","icon":"","args_summary":"","status":"Done",)"
       R"("expanded":false,"diff":{"files":[{"path":"p","added":1,"removed":0,"lines":[],)"
       R"("truncated":false}]}}})",
       true},
      {R"({"ToolStep":{"tool_id":"c","name":"Edit","icon":"","args_summary":"","status":"Done",)"
       R"("expanded":false,"diff":{"files":[{"path":"p","path":"q","added":1,"removed":0,)"
       R"("lines":[],"truncated":false}]}}})",
       false},
      {R"(42)", false},
      {R"({"ActionResult":{"action_id":"not-a-uuid","command":"","output_preview":""}})", false},
      {R"({"ActionResult":{"action_id":"ab000000-0000-0000-0000-000000000001","command":"",)"
       R"("output_preview":"","exit_code":3000000000}})",
       false},
      {R"({"UserQuestion":{"action_id":"ab000000-0000-0000-0000-000000000001",)"
       R"("questions":[],"current":-1,"answers":[],"status":"Pending"}})",
       false},
      {R"({"AgentMessage":{"text":"a","text":"b"}})", false},
      {R"({"AgentMessage":{"text":"a","note":1,"note":2}})", true},
      {R"({"AgentMessage":{"text":"a","note":{"x":1,"x":2}}})", true},
      {R"({"UserQuery":{"text":"a","attached_blocks":[],"attachments":[{"name":"n",)"
       R"("is_image":false,"size":1,"size":2}]}})",
       true},
      {R"({"UserQuery":{"text":"a","attached_blocks":[],"attachments":[{"name":"n",)"
       R"("is_image":false,"name":"m"}]}})",
       false},
      {R"({"ToolStep":{"tool_id":"c","name":"Edit","icon":"","args_summary":"","status":"Done",)"
       R"("diff":{"files":[["p",1,0,[{"kind":"Add","text":"x","at":1,"at":2}],false]]}}})",
       true},
      {R"({"ToolStep":{"tool_id":"c","name":"Edit","icon":"","args_summary":"","status":"Done",)"
       R"("diff":{"files":[["p",1,0,[{"kind":"Add","text":"x","kind":"Add"}],false]]}}})",
       false},
      {R"({"UserQuestion":{"action_id":"ab000000-0000-0000-0000-000000000001","questions":)"
       R"([{"question":"q","options":[{"label":"a","hint":1,"hint":2}]}],"current":0,)"
       R"("answers":[[]],"status":"Pending"}})",
       true},
      {R"({"AgentMessage":{"text":"a"}} {"x":1})", false},
      {"{\"AgentMessage\":{\"text\":\"a\"}}  \n", true},
  };
  // Unknown members are skipped, even when repeated, but a known member given twice is an error,
  // and this holds inside attachments, diff lines and options too. Names are matched with their
  // case, so the status "pending" fails. Numbers must fit their field: 3000000000 is past the
  // signed 32-bit maximum of 2147483647, and -1 is no valid current question. After the value only
  // white space may follow.
  for (const auto& c : cases) {
    auto kind = kind_from_json_text(c.text);
    EXPECT_EQ(kind.has_value(), c.readable) << c.text;
  }
  // Succeeding is not enough for a missing member, so its default is checked as well: an empty
  // list for attachments and no value for the checkpoint.
  auto query = kind_from_json_text(R"({"UserQuery":{"text":"a","attached_blocks":[]}})");
  ASSERT_TRUE(query);
  EXPECT_TRUE(std::get<UserQuery>(*query).attachments.empty());
  EXPECT_FALSE(std::get<UserQuery>(*query).checkpoint);
}

TEST(BlocksJson, QuestionsAndDiffsAlsoReadFromTheirArrayForms) {
  // Every level of the diff is given by position: the diff holds its file list, a file holds path,
  // added, removed, lines and the truncated flag, and a line holds kind and text. The kind may be
  // a string or an object with a null, as {"Context":null} shows.
  auto step = kind_from_json_text(
      R"({"ToolStep":{"tool_id":"c","name":"Edit File","icon":"","args_summary":"",)"
      R"("status":"Done","diff":[[["a.txt",1,0,[["Add","x"],[{"Context":null},"y"]],false]]]}})");
  ASSERT_TRUE(step) << step.error().message();
  const auto& diff = std::get<ToolStep>(*step).diff;
  ASSERT_TRUE(diff);
  EXPECT_EQ(*diff,
            (EditDiff{{FileDiff{
                "a.txt", 1, 0, {{DiffLineKind::Add, "x"}, {DiffLineKind::Context, "y"}}, false}}}));
  // Head and tail are shared by both attempts below, so only the question itself can decide
  // whether the text is readable.
  const std::string question_head =
      R"({"UserQuestion":{"action_id":"ab000000-0000-0000-0000-000000000001","questions":[)";
  const std::string question_tail = R"(],"current":0,"answers":[[]],"status":"Answered"}})";
  auto question =
      kind_from_json_text(question_head + R"(["H","Which?",[["A"],["B","b"]]])" + question_tail);
  ASSERT_TRUE(question) << question.error().message();
  // Trailing values may be left out of an array: ["A"] gets an empty description, and a question
  // without a fourth value does not allow several answers.
  EXPECT_EQ(std::get<UserQuestion>(*question).questions,
            (std::vector<QuestionItem>{{"H", "Which?", {{"A", ""}, {"B", "b"}}, false}}));
  EXPECT_EQ(std::get<UserQuestion>(*question).status, QuestionStatus::Answered);
  // A positional question needs its header, text and options.
  EXPECT_FALSE(kind_from_json_text(question_head + R"(["H","Which?"])" + question_tail));
}

TEST(BlocksJson, RefusesNestingOf128Levels) {
  // The two objects around the 127 arrays bring the depth to 129. The arrays belong to an unknown
  // member that would otherwise be skipped, so the depth is limited in ignored parts too.
  std::string deep(127, '[');
  deep += std::string(127, ']');
  std::string text = R"({"AgentMessage":{"text":"a","x":)" + deep + "}}";
  EXPECT_FALSE(kind_from_json_text(text));
  std::string shallow =
      R"({"AgentMessage":{"text":"a","x":)" + std::string(100, '[') + std::string(100, ']') + "}}";
  // 100 arrays and the two objects make 102 levels, which is still accepted.
  EXPECT_TRUE(kind_from_json_text(shallow));
}

TEST(BlocksJson, NestedListsReadEachElementLeniently) {
  // A complete block as the writer makes it, to show that a good element is unharmed by the bad
  // ones beside it.
  auto whole = block_to_json_value(block(40, SystemNote{"kept"}))->dump();
  std::string text = R"({"TurnGroup":{"children":[)" + whole +
                     R"(,{"AgentMessage":{"text":"bare"}},7,)"
                     R"({"id":3,"conversation_id":"nope","created_at_unix_ms":0,"kind":"Empty"},)"
                     R"({"id":4,"conversation_id":"ab000000-0000-0000-0000-000000000009",)"
                     R"("created_at_unix_ms":1,"kind":{"SystemNote":{"text":"x","text":"last"}}},)"
                     R"({"Bogus":{}}],"expanded":false,"started_at_ms":1}})";
  // The six elements are a whole block, a bare kind, a number, a block with a bad conversation id,
  // a block with a repeated member, and an unknown kind. None of them makes the turn fail, and
  // none is dropped, so positions in the list are kept.
  auto kind = kind_from_json_text(text);
  ASSERT_TRUE(kind) << kind.error().message();
  const auto& children = std::get<TurnGroup>(*kind).children;
  ASSERT_EQ(children.size(), 6u);
  EXPECT_EQ(children[0], block(40, SystemNote{"kept"}));
  // A bare kind has no block data around it, so its position in the list, counted from 0, becomes
  // its id and the conversation id stays all zero.
  EXPECT_EQ(children[1].id, 1u);
  EXPECT_EQ(children[1].conversation_id, Uuid{});
  EXPECT_EQ(std::get<AgentMessage>(children[1].kind).text, "bare");
  EXPECT_EQ(children[2].id, 2u);
  // What cannot be read as a block or a kind becomes Empty at its position, here 2 for the number
  // 7.
  EXPECT_TRUE(std::holds_alternative<Empty>(children[2].kind));
  EXPECT_EQ(children[3].id, 3u);
  EXPECT_TRUE(std::holds_alternative<Empty>(children[3].kind));
  // A conversation id that cannot be read is replaced by the zero id instead of failing the list.
  EXPECT_EQ(children[3].conversation_id, Uuid{});
  // Inside a list the last of two equal members wins, while the same repetition in a kind read
  // directly from text is an error.
  EXPECT_EQ(std::get<SystemNote>(children[4].kind).text, "last");
  EXPECT_EQ(children[5].id, 5u);
  EXPECT_TRUE(std::holds_alternative<Empty>(children[5].kind));
  // Leniency covers the elements only. The list itself must be an array.
  EXPECT_FALSE(kind_from_json_text(R"({"ActivityGroup":{"blocks":{}}})"));
}

TEST(BlocksJson, UuidsAreLowerCaseAndPathsMustBeUtf8) {
  // 0xCD has letters in both digits, so the case of the output can be seen.
  ApprovalRequest request{uuid_of(0xCD), "", "", ApprovalStatus::Pending};
  auto text = kind_to_json_text(request);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("ab000000-0000-0000-0000-0000000000cd"), std::string::npos);

  // The bytes 0xFF and 0xFE never occur in UTF-8, and JSON text has to be UTF-8. Such a path makes
  // writing fail instead of being stored in a changed form that would name another file.
  UserQuery bad_cwd{"q",
                    {AttachedBlock{1,
                                   {1, "ls", std::filesystem::path("/tmp/\xff"), std::nullopt,
                                    std::nullopt, "", false, false}}},
                    {},
                    std::nullopt};
  EXPECT_FALSE(kind_to_json_text(bad_cwd));
  UserQuery bad_path{"q", {}, {{"f", false, std::filesystem::path("/tmp/\xfe")}}, std::nullopt};
  EXPECT_FALSE(kind_to_json_text(bad_path));
  // One block that cannot be written fails the whole turn, so a turn is never stored with a part
  // missing.
  EXPECT_FALSE(kind_to_json_text(TurnGroup{{block(1, bad_path)}, true, 0, {}, {}}));
}

TEST(BlocksJson, ConversationTitle) {
  // Exactly the longest text that is kept whole. The cases build on it to reach one character
  // more.
  std::string sixty(60, 'x');
  struct Case {
    std::optional<std::string> kind;
    std::string title;
  };
  // Only a user query gives a title; other kinds, unreadable text, a missing value and a blank
  // query all give "Conversation". Outer white space is trimmed and each line feed becomes a
  // space, while a carriage return stays. The limit counts characters, not bytes: 59 letters and
  // two é are 61 characters, so one é is kept and the ellipsis follows, although the kept part is
  // already 61 bytes long.
  const Case cases[] = {
      {std::nullopt, "Conversation"},
      {R"({"SystemNote":{"text":"a"}})", "Conversation"},
      {"not json", "Conversation"},
      {R"({"UserQuery":{"text":"  \n ","attached_blocks":[]}})", "Conversation"},
      {R"({"UserQuery":{"text":"  fix\nthe\r\nbug ","attached_blocks":[]}})", "fix the\r bug"},
      {R"({"UserQuery":{"text":")" + sixty + R"(","attached_blocks":[]}})", sixty},
      {R"({"UserQuery":{"text":")" + sixty + R"(é","attached_blocks":[]}})", sixty + "…"},
      {R"({"UserQuery":{"text":")" + std::string(59, 'x') + R"(éé","attached_blocks":[]}})",
       std::string(59, 'x') + "é…"},
  };
  for (const auto& c : cases) {
    // The optional string has to be turned into an optional view by hand. The view points into the
    // case table, which outlives the call.
    EXPECT_EQ(conversation_title(c.kind ? std::optional<std::string_view>(*c.kind) : std::nullopt),
              c.title);
  }
}

}  // namespace
}  // namespace kelmora::agent::controller
