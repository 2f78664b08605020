// Where a conversation's requests work, what starts a memory extraction, what a clear
// leaves behind, how failed calls are shown and what a restart keeps of the checkpoints.

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "fake_services.hpp"
#include "kelmora/agent/attachments/attachments.hpp"
#include "kelmora/agent/memory/transcript.hpp"
#include "kelmora/agent/tools/paths.hpp"
#include "kelmora/agent/tools/session_state.hpp"
#include "kelmora_persistence/database.hpp"
#include "kelmora_persistence/persistence.hpp"
#include "kelmora_persistence/session_store.hpp"
#include "session_database.hpp"

namespace kelmora::agent::controller::testing {
namespace workdir_cases {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

tools::AgentSessionId session_of(const AgentController& c) {
  tools::AgentSessionId session;
  session.bytes = c.session_id().bytes;
  return session;
}

void submit_in(ControllerFixture& f, const std::string& text, const fs::path& dir) {
  f.update([&](AgentController& c, AgentController::Context& cx) {
    c.submit(
        text, {}, "claude-test", [] { return std::string("system prompt"); }, dir, cx);
  });
}

void finish_turn(ControllerFixture& f, std::size_t turn, const std::string& reply) {
  f.services().turn(turn).send(text(reply));
  f.services().turn(turn).send(done());
  f.advance(60ms);
}

// The first turn: it writes `content` to `file` of the project (the fake tool only answers,
// so the file is written here) and answers.
void writing_turn(ControllerFixture& f, const std::string& request, const std::string& file,
                  const std::string& content, const std::string& answer) {
  f.submit(request);
  f.services().turn(0).send(task_marker("task-1"));
  f.services().turn(0).send(
      tool_call("w", "write_file", nlohmann::json{{"path", file}, {"content", content}}.dump()));
  f.advance(60ms);
  f.services().wait_for_results(1);
  std::ofstream(f.project() / file) << content;
  f.services().turn(0).send(tool_end("w", "wrote"));
  finish_turn(f, 0, answer);
}

// The session's path guards admit `dir` and nothing else.
void expect_roots_only(const tools::AgentSessionId& session, const fs::path& dir) {
  const auto roots = tools::session_roots(session);
  ASSERT_FALSE(roots.empty());
  for (const auto& root : roots) EXPECT_EQ(root, dir);
}

// A project folder of its own (a repository).
fs::path make_dir(const fs::path& dir) {
  fs::create_directories(dir / ".git");
  return fs::canonical(dir);
}

TEST(Workdir, EachRequestWorksInThePanesDirectoryOfItsMoment) {
  ControllerFixture f;
  const fs::path proj = make_dir(f.project() / "proj");
  const fs::path other = make_dir(f.project() / "other");
  submit_in(f, "what is in main.c", proj);
  const auto session = session_of(f.controller());
  // The tools resolve and confine relative paths in the directory the request came from.
  EXPECT_EQ(tools::session_workdir(session), proj);
  EXPECT_EQ(tools::resolve_tool_path("main.c", session), proj / "main.c");
  expect_roots_only(session, proj);
  EXPECT_EQ(tools::session_command_cwd(session), proj);

  // A request made while the first runs waits with the directory it was made in; the
  // empty directory of a turn the controller starts by itself keeps the last one.
  submit_in(f, "always keep the changelog short", other);
  ASSERT_EQ(all_of<QueuedMessage>(f.controller().blocks()).size(), 1u);
  EXPECT_EQ(tools::session_workdir(session), proj);
  finish_turn(f, 0, "It prints hello.");
  ASSERT_EQ(f.services().turn_count(), 2u);
  EXPECT_EQ(tools::session_workdir(session), other);
  expect_roots_only(session, other);
  finish_turn(f, 1, "Noted.");
  // The standing instruction is filed under the directory the request was made in.
  EXPECT_EQ(f.services().extraction_dirs(), std::vector<fs::path>{other});
}

TEST(Workdir, OnlyWhatTheUserTypedCanStartAMemoryExtraction) {
  ControllerFixture f;
  f.submit("fix the greeting");
  const auto session = session_of(f.controller());
  tools::session_facts::note_file_edited(session, f.project() / "greet.c");
  finish_turn(f, 0, "Fixed it.");
  // The unverified edit brings a nudge full of "Do not" and "Never"; it is no instruction.
  ASSERT_EQ(f.services().turn_count(), 2u);
  ASSERT_TRUE(f.services().request(1).query.starts_with("[system] You edited 1 file(s)"));
  tools::session_facts::note_command(session, "make test", 0);
  finish_turn(f, 1, "The build passes.");
  ASSERT_EQ(f.services().turn_count(), 2u);
  EXPECT_EQ(f.services().extractions(), 0u);

  f.submit("never print debug output");
  finish_turn(f, 2, "Understood.");
  EXPECT_EQ(f.services().extractions(), 1u);

  // The words of an attached file are not the user's: they start no extraction, and an
  // extraction is given the file by its name only.
  const std::string notes = "keep tabs, not spaces; never reformat";
  f.submit(attachments::inline_text_attachments("summarise the notes", {{"notes.md", notes}}));
  finish_turn(f, 3, "They ask for tabs.");
  EXPECT_EQ(f.services().extractions(), 1u);
  f.submit(
      attachments::inline_text_attachments("from now on answer in French", {{"notes.md", notes}}));
  finish_turn(f, 4, "D'accord.");
  ASSERT_EQ(f.services().extractions(), 2u);
  // The nudge the program sent is nobody's words either.
  const auto histories = f.services().extraction_histories();
  std::vector<std::pair<std::string, std::string>> sent;
  for (const auto& m : histories.back()) sent.emplace_back(m.role, m.content);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"user", "fix the greeting"},
      {"assistant", "Fixed it."},
      {"assistant", "The build passes."},
      {"user", "never print debug output"},
      {"assistant", "Understood."},
      {"user", "summarise the notes\n\n[Attached file: notes.md]"},
      {"assistant", "They ask for tabs."},
      {"user", "from now on answer in French\n\n[Attached file: notes.md]"},
      {"assistant", "D'accord."}};
  EXPECT_EQ(sent, expected);
}

TEST(Workdir, AfterAClearTheNextRequestCarriesNoEarlierTurn) {
  ControllerFixture f;
  f.submit("first question alpha");
  finish_turn(f, 0, "first answer alpha");
  const auto cleared = f.controller().conversation_id();
  f.update([](AgentController& c, AgentController::Context& cx) { c.clear_conversation(cx); });
  EXPECT_TRUE(f.controller().blocks().empty());
  EXPECT_NE(f.controller().conversation_id(), cleared);
  f.submit("second question beta");
  ASSERT_EQ(f.services().turn_count(), 2u);
  const auto& history = f.services().request(1).history;
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].content, "second question beta");
}

// The roles and texts of the history the n-th turn sent.
std::vector<std::pair<std::string, std::string>> sent_history(ControllerFixture& f,
                                                              std::size_t turn) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& m : f.services().request(turn).history) out.emplace_back(m.role, m.content);
  return out;
}

// What the next start of the program hands the pane's controller: the stored rows of its
// latest conversation, its history not sent yet.
void restart(ControllerFixture& f, SessionDatabase& db, const Uuid& pane) {
  ASSERT_TRUE(db.writer.flush());
  auto read = kelmora_persistence::open_db(db.path);
  ASSERT_TRUE(read);
  const auto conversation = *f.controller().conversation_id();
  auto stored = kelmora_persistence::load_conversation(*read, pane, conversation);
  ASSERT_TRUE(stored);
  auto max = kelmora_persistence::max_block_sort_order(*read, pane);
  ASSERT_TRUE(max && *max);
  f.update([&](AgentController& c, AgentController::Context& cx) {
    c.resume_conversation(conversation, restore_rows(*stored), **max, cx);
  });
}

TEST(Workdir, AConversationThatMovedResumesWithItsTurnsOfEveryFolder) {
  ControllerFixture f;
  const fs::path proj = make_dir(f.project() / "proj");
  const fs::path other = make_dir(f.project() / "other");
  submit_in(f, "question in proj", proj);
  finish_turn(f, 0, "answer in proj");
  submit_in(f, "question in other", other);
  finish_turn(f, 1, "answer in other");
  const auto conversation = *f.controller().conversation_id();
  f.update([&](AgentController& c, AgentController::Context& cx) {
    c.resume_conversation(conversation, {}, std::nullopt, cx);
  });
  submit_in(f, "after the restart", other);
  const std::vector<std::pair<std::string, std::string>> whole = {{"user", "question in proj"},
                                                                  {"assistant", "answer in proj"},
                                                                  {"user", "question in other"},
                                                                  {"assistant", "answer in other"},
                                                                  {"user", "after the restart"}};
  EXPECT_EQ(sent_history(f, 2), whole);
}

TEST(Workdir, ARestoreAfterARestartSendsWhatThePaneShows) {
  SessionDatabase db;
  const Uuid pane = Uuid::new_v4();
  ControllerFixture f;
  const fs::path file = f.project() / "USAGE.md";
  f.update([&](AgentController& c, auto&) { c.attach_persistence(pane, db.writer.clone()); });
  writing_turn(f, "add a usage comment", "USAGE.md", "usage\n", "I created USAGE.md.");
  f.submit("always answer in French");
  finish_turn(f, f.services().turn_count() - 1, "D'accord.");

  ASSERT_NO_FATAL_FAILURE(restart(f, db, pane));
  std::optional<std::uint64_t> first;
  for (const auto& b : f.controller().blocks()) {
    const auto* q = std::get_if<UserQuery>(&b.kind);
    if (q && q->text == "add a usage comment") first = b.id;
  }
  ASSERT_TRUE(first);
  EXPECT_EQ(f.controller().turns_started(), 2u);
  f.update([&](AgentController& c, auto&) { ASSERT_TRUE(c.restore_to_message(*first)); });
  EXPECT_FALSE(fs::exists(file));
  f.submit("what is left?");
  std::size_t turn = f.services().turn_count() - 1;
  const std::vector<std::pair<std::string, std::string>> after_restore = {
      {"user", "add a usage comment"}, {"user", "what is left?"}};
  EXPECT_EQ(sent_history(f, turn), after_restore);
  finish_turn(f, turn, "Nothing yet.");

  // Nor does the next restart bring the dropped turn back, on the screen or to the model.
  ASSERT_NO_FATAL_FAILURE(restart(f, db, pane));
  for (const auto* message : all_of<AgentMessage>(f.controller().blocks())) {
    EXPECT_EQ(message->text.find("USAGE.md"), std::string::npos) << message->text;
    EXPECT_EQ(message->text.find("D'accord"), std::string::npos) << message->text;
  }
  for (const auto* query : all_of<UserQuery>(f.controller().blocks())) {
    EXPECT_NE(query->text, "always answer in French");
  }
  f.submit("and now?");
  const std::vector<std::pair<std::string, std::string>> after_restart = {
      {"user", "add a usage comment"},
      {"user", "what is left?"},
      {"assistant", "Nothing yet."},
      {"user", "and now?"}};
  EXPECT_EQ(sent_history(f, f.services().turn_count() - 1), after_restart);
}

TEST(Workdir, ARefusedOrFailedCallIsShownAsFailed) {
  ControllerFixture f;
  f.services().on_tool("write_file", [](const std::string&, const tools::AgentSessionId&) {
    return tools::ToolOutcome::error("Refusing to overwrite main.c: read it first.");
  });
  // A command that ran unasked and exited with a failure, as `git status` outside a
  // repository does.
  f.services().on_tool("run_command", [](const std::string&, const tools::AgentSessionId&) {
    return tools::ToolOutcome::error("fatal: not a git repository");
  });
  f.submit("rewrite main.c and list the files");
  f.services().turn(0).send(task_marker("task-1"));
  f.services().turn(0).send(tool_call("w", "write_file", R"({"path":"main.c","content":"x"})"));
  f.services().turn(0).send(tool_call("l", "list_directory", R"({"path":"."})"));
  f.services().turn(0).send(tool_call("g", "run_command", R"({"command":"git status --short"})"));
  f.advance(60ms);
  f.services().wait_for_results(3);
  f.services().turn(0).send(tool_end("w", "refused"));
  f.services().turn(0).send(tool_end("l", "2 entries"));
  f.services().turn(0).send(tool_end("g", "fatal: not a git repository"));
  finish_turn(f, 0, "Done.");
  std::map<std::string, ToolStepStatus> status;
  for (const auto* step : all_of<ToolStep>(f.controller().blocks())) {
    status[step->tool_id] = step->status;
  }
  EXPECT_EQ(status["w"], ToolStepStatus::Error);
  EXPECT_EQ(status["l"], ToolStepStatus::Done);
  EXPECT_EQ(status["g"], ToolStepStatus::Error);
}

TEST(Workdir, CheckpointsComeBackWithTheStoredConversation) {
  SessionDatabase db;
  const Uuid pane = Uuid::new_v4();
  ControllerFixture f;
  const fs::path file = f.project() / "notes.md";
  std::ofstream(file) << "before\n";
  f.update([&](AgentController& c, auto&) { c.attach_persistence(pane, db.writer.clone()); });
  writing_turn(f, "rewrite the notes", "notes.md", "after\n", "Rewritten.");
  ASSERT_EQ(f.controller().restorable_message_ids().size(), 1u);
  ASSERT_TRUE(db.writer.flush());
  auto read = kelmora_persistence::open_db(db.path);
  ASSERT_TRUE(read);
  auto stored =
      kelmora_persistence::load_conversation(*read, pane, *f.controller().conversation_id());
  ASSERT_TRUE(stored);
  auto max = kelmora_persistence::max_block_sort_order(*read, pane);
  ASSERT_TRUE(max && *max);
  const auto rows = restore_rows(*stored);
  // The stored request names its restore point.
  ASSERT_FALSE(rows.empty());
  EXPECT_NE(rows[0].kind_json.find("\"checkpoint\":\"msg-"), std::string::npos)
      << rows[0].kind_json;

  // Restoring the rows (as the next start does) forgets what the controller held and
  // takes the restore points back from what was saved: the file can still be put back.
  f.update([&](AgentController& c, auto&) { c.load_persisted_blocks(rows, **max); });
  const auto ids = f.controller().restorable_message_ids();
  ASSERT_EQ(ids.size(), 1u);
  const auto& query = std::get<UserQuery>(f.controller().blocks()[0].kind);
  EXPECT_TRUE(query.checkpoint.has_value());
  std::string summary;
  f.update([&](AgentController& c, auto&) {
    auto restored = c.restore_to_message(*ids.begin());
    summary = restored ? *restored : restored.error();
  });
  EXPECT_TRUE(summary.starts_with("Restored checkpoint: ")) << summary;
  std::ifstream in(file);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "before\n");
}

}  // namespace workdir_cases
}  // namespace kelmora::agent::controller::testing
