// File checkpoints of a turn's edits, reverting them with the conversation, and clearing.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_services.hpp"
#include "kelmora/agent/tools/dispatcher.hpp"
#include "kelmora/agent/tools/services.hpp"
#include "kelmora_common/files.hpp"

namespace kelmora::agent::controller::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Gives nullopt when the file can't be read, so comparing the result with an expected text fails
// the check instead of dereferencing an error.
std::optional<std::string> read(const fs::path& p) {
  auto r = kelmora_common::read_file(p);
  return r ? std::optional<std::string>(*r) : std::nullopt;
}

// A controller in Auto mode whose file tools really change the project.
struct FileFixture : ControllerFixture {
  // Sets the approval mode first and then registers the handlers, so both are in place before a
  // test submits its first request.
  FileFixture() {
    settings::AgentAutonomySettings s;
    s.approval_mode = settings::ApprovalMode::Auto;
    services().set_autonomy(s);
    // Each handler captures the name as a pointer by value. That holds up after the loop because
    // the names are string literals, which live as long as the program.
    for (const char* tool : {"read_file", "write_file", "edit_file", "create_directory"}) {
      services().on_tool(tool, [tool](const std::string& args, const tools::AgentSessionId& id) {
        return tools::execute_local_tool(tool, args, id, {});
      });
    }
    // Deletion gets a handler of its own that resolves the path against the project. It captures
    // this, so it must not be called once the fixture is gone.
    services().on_tool("delete_file",
                       [this](const std::string& args, const tools::AgentSessionId&) {
                         // The arguments have to be a JSON object with a string under "path";
                         // anything else throws here.
                         auto path = nlohmann::json::parse(args)["path"].get<std::string>();
                         // remove_all takes a whole directory as well as a file and does not
                         // complain when the path is missing, so deleting an absent file is
                         // answered with ok too.
                         fs::remove_all(project() / path);
                         return tools::ToolOutcome::ok("deleted");
                       });
  }
  // Whether the backend reports each call's end after its result, as the real one does.
  bool report_ends = false;
  // One turn that makes these calls, each answered before the turn ends.
  void turn(const std::string& request,
            const std::vector<std::pair<std::string, std::string>>& calls) {
    // Both counts are taken before the submit. The turn it starts gets the old count as its index,
    // and the results are awaited relative to those of earlier turns.
    std::size_t turn_index = services().turn_count();
    std::size_t before = services().results().size();
    submit(request);
    auto& sender = services().turn(turn_index);
    sender.send(task_marker("task"));
    int n = 0;
    for (const auto& [name, args] : calls) {
      // The id joins the turn's index and the call's position, so the second call of turn 3 is
      // "c3-1" and no two calls of a fixture's turns share an id.
      const std::string id = "c" + std::to_string(turn_index) + "-" + std::to_string(n++);
      sender.send(tool_call(id, name, args));
      advance(60ms);
      // Waits for one result more each time, so a call has been answered before the next is sent.
      // Calls that build on one another, such as a read followed by a write of the same file,
      // depend on this order.
      services().wait_for_results(++before);
      if (report_ends) {
        sender.send(tool_end(id));
        advance(60ms);
      }
    }
    sender.send(text("done"));
    sender.send(done());
    advance(60ms);
    // Unverified edits bring follow-up turns of their own; each ends at once here.
    while (controller().run_state() != RunState::Idle) {
      // A follow-up is the newest turn, at index count - 1. It is looked up anew on each pass,
      // since ending one follow-up may start another.
      services().turn(services().turn_count() - 1).send(done());
      advance(60ms);
    }
  }
};

// One turn holds every kind of change: a file written twice, one created, one deleted, a directory
// made and a write that can't succeed. The restore has to handle them together.
TEST(Checkpoints, RevertPutsCreatedEditedAndDeletedFilesAndADirectoryBack) {
  FileFixture f;
  const auto dir = f.project();
  ASSERT_TRUE(kelmora_common::write_file_atomically(dir / "a.txt", "old a"));
  ASSERT_TRUE(kelmora_common::write_file_atomically(dir / "gone.txt", "bye"));
  fs::create_directories(dir / "blocker");  // in the way of a write: not a file, never deleted

  // A turn without calls, to show that a request that changed no files gets no checkpoint.
  f.turn("read only", {});
  // a.txt is written twice on purpose. The restore must return to "old a", the text before the
  // turn, and not to "new a", the text before the last write.
  f.turn("change things", {{"read_file", R"({"path":"a.txt"})"},
                           {"write_file", R"({"path":"a.txt","content":"new a"})"},
                           {"write_file", R"({"path":"a.txt","content":"newer a"})"},
                           {"write_file", R"({"path":"new.txt","content":"created"})"},
                           {"delete_file", R"({"path":"gone.txt"})"},
                           {"create_directory", R"({"path":"made/sub"})"},
                           {"write_file", R"({"path":"blocker","content":"x"})"}});
  EXPECT_EQ(read(dir / "a.txt"), "newer a");
  EXPECT_EQ(read(dir / "new.txt"), "created");
  // Checked before the revert as well, so that finding the file again further down proves the
  // restore brought it back.
  EXPECT_FALSE(fs::exists(dir / "gone.txt"));
  EXPECT_TRUE(fs::is_directory(dir / "made/sub"));

  const auto& blocks = f.controller().blocks();
  auto queries = all_of<UserQuery>(blocks);
  // Exactly two: follow-up turns add no UserQuery block. The loop below relies on it, as it takes
  // any request other than "read only" for the second one.
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_FALSE(queries[0]->checkpoint);
  ASSERT_TRUE(queries[1]->checkpoint);
  std::uint64_t second_id = 0;
  std::uint64_t first_id = 0;
  for (const auto& b : blocks) {
    if (const auto* q = std::get_if<UserQuery>(&b.kind)) {
      (q->text == "read only" ? first_id : second_id) = b.id;
    }
  }
  // The checkpoint's name is built from the id of the request's own block, which ties a restore
  // point to the message it belongs to.
  EXPECT_EQ(*queries[1]->checkpoint, "msg-" + std::to_string(second_id));

  std::expected<std::string, std::string> first, last;
  // The refused restore comes first, so the revert after it also shows that a failed attempt
  // leaves the files and the last checkpoint usable.
  f.update([&](AgentController& c, auto&) {
    first = c.restore_to_message(first_id);
    last = c.revert_last_turn();
  });
  EXPECT_EQ(first, std::unexpected(
                       std::string("That message has no restore point (it changed no files).")));
  ASSERT_TRUE(last) << last.error();
  EXPECT_TRUE(last->starts_with("Restored checkpoint: ")) << *last;
  EXPECT_EQ(read(dir / "a.txt"), "old a");
  EXPECT_FALSE(fs::exists(dir / "new.txt"));
  EXPECT_EQ(read(dir / "gone.txt"), "bye");
  // The created directory goes as well, not only created files.
  EXPECT_FALSE(fs::exists(dir / "made/sub"));
  // The write to this path failed, yet the path was part of the turn. The restore must not treat
  // the directory as something the turn created.
  EXPECT_TRUE(fs::is_directory(dir / "blocker"));

  // The conversation is cut back to the request, and so is the history: the request stays,
  // its answer and the follow-ups it brought go with the turn.
  const auto& after = f.controller().blocks();
  // The request's block is now the last one, so the cut falls right after it and not before it.
  EXPECT_EQ(after.back().id, second_id);
  const std::vector<std::pair<std::string, std::string>> sent = {
      {"user", "read only"}, {"assistant", "done"}, {"user", "change things"}};
  std::vector<std::pair<std::string, std::string>> history;
  for (const auto& m : f.controller().history()) history.emplace_back(m.role, m.content);
  EXPECT_EQ(history, sent);
  EXPECT_TRUE(f.controller().edited_paths().empty());
  // Reverting again writes the same contents again.
  ASSERT_TRUE(kelmora_common::write_file_atomically(dir / "a.txt", "changed by hand"));
  // The restore point outlives its own use, and the content it saved is put back over the text
  // written by hand. Call ends are not reported in this test, unlike in the one where the user's
  // lines are kept.
  f.update([&](AgentController& c, auto&) { EXPECT_TRUE(c.restore_to_message(second_id)); });
  EXPECT_EQ(read(dir / "a.txt"), "old a");
}

TEST(Checkpoints, ThePreviewListsWhatARestoreWouldRevertAndTheLaterRequests) {
  FileFixture f;
  const auto dir = f.project();
  ASSERT_TRUE(kelmora_common::write_file_atomically(dir / "a.txt", "one\ntwo\nthree\n"));
  ASSERT_TRUE(kelmora_common::write_file_atomically(dir / "gone.txt", "bye\n"));
  // Written back below with the same content, to tell a file that was touched from one that was
  // changed.
  ASSERT_TRUE(kelmora_common::write_file_atomically(dir / "same.txt", "kept\n"));

  f.turn("read only", {});
  // The existing files are read before they are written, because a write over a file the agent has
  // not read is refused. Only deleting and creating go without a read.
  f.turn("change things", {{"read_file", R"({"path":"a.txt"})"},
                           {"read_file", R"({"path":"same.txt"})"},
                           {"write_file", R"({"path":"a.txt","content":"one\n2\nthree\nfour\n"})"},
                           {"write_file", R"({"path":"new.txt","content":"x\ny\n"})"},
                           {"delete_file", R"({"path":"gone.txt"})"},
                           {"write_file", R"({"path":"same.txt","content":"kept\n"})"}});
  // Changes no file, but it is the one later request the preview has to count.
  f.turn("and then?", {});
  std::vector<std::uint64_t> ids;
  for (const auto& b : f.controller().blocks()) {
    if (std::holds_alternative<UserQuery>(b.kind)) ids.push_back(b.id);
  }
  ASSERT_EQ(ids.size(), 3u);
  // Only the middle request changed files, so it alone can be restored to; the turns before and
  // after it answer nullopt below.
  EXPECT_EQ(f.controller().restorable_message_ids(), std::set<std::uint64_t>{ids[1]});
  EXPECT_EQ(f.controller().checkpoint_changed_files(ids[0]), std::nullopt);
  EXPECT_EQ(f.controller().checkpoint_changed_files(ids[2]), std::nullopt);

  // A file written back with what it held is not listed; a deleted one counts its lines
  // as removed, a created one as added.
  const auto changes = f.controller().checkpoint_changed_files(ids[1]);
  ASSERT_TRUE(changes);
  // The numbers are lines added, then removed. In a.txt "two" became "2" and "four" was appended:
  // 2 added, 1 removed. The files stand in the order the turn first changed them; sorted by name,
  // gone.txt would come before new.txt.
  EXPECT_EQ(changes->files,
            (std::vector<CheckpointFileChange>{{(dir / "a.txt").string(), 2, 1},
                                               {(dir / "new.txt").string(), 2, 0},
                                               {(dir / "gone.txt").string(), 0, 1}}));
  EXPECT_EQ(changes->later_messages, 1u);

  // After the restore nothing differs any more, and no later request is left; the restore
  // point stays.
  f.update([&](AgentController& c, auto&) { ASSERT_TRUE(c.restore_to_message(ids[1])); });
  // An empty list with a count of 0, not nullopt: the restore point still exists, there is just
  // nothing left to revert.
  EXPECT_EQ(f.controller().checkpoint_changed_files(ids[1]), (CheckpointChanges{{}, 0}));
  EXPECT_EQ(f.controller().restorable_message_ids(), std::set<std::uint64_t>{ids[1]});
}

// The roles and texts of a history.
std::vector<std::pair<std::string, std::string>> messages_of(
    const std::vector<pipeline::ChatMessage>& history) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& m : history) out.emplace_back(m.role, m.content);
  return out;
}

// A turn that edits a file and answers with `answer`; the follow-ups its unverified edit
// brings answer nothing.
void editing_turn(FileFixture& f, const std::string& request, const std::string& file,
                  const std::string& answer) {
  // As in FileFixture::turn, the index and the result count are read before the submit, so the
  // helper also works after earlier turns.
  const std::size_t turn = f.services().turn_count();
  const std::size_t before = f.services().results().size();
  f.submit(request);
  auto& sender = f.services().turn(turn);
  sender.send(task_marker("task"));
  // The file should not exist yet: nothing reads it first, and a write over an unread file is
  // refused. The call's end is not reported here, whatever report_ends says.
  sender.send(tool_call("write-" + file, "write_file",
                        nlohmann::json{{"path", file}, {"content", "x"}}.dump()));
  f.advance(60ms);
  f.services().wait_for_results(before + 1);
  sender.send(text(answer));
  sender.send(done());
  f.advance(60ms);
  while (f.controller().run_state() != RunState::Idle) {
    f.services().turn(f.services().turn_count() - 1).send(done());
    f.advance(60ms);
  }
}

// Finds the first request with exactly this text, so a test that looks one up should give its
// requests different texts.
std::uint64_t request_id(const AgentController& c, const std::string& text) {
  for (const auto& b : c.blocks()) {
    const auto* q = std::get_if<UserQuery>(&b.kind);
    if (q && q->text == text) return b.id;
  }
  // Records the failure without stopping, since a fatal ASSERT can't be used in a function that
  // returns a value. The test then goes on with id 0.
  ADD_FAILURE() << "no request " << text;
  return 0;
}

// Lines the user wrote into a file after the agent's last write are not the agent's: the
// preview counts only the agent's lines, names the file as changed since, and the revert
// keeps it while it puts back the files only the agent changed.
TEST(Checkpoints, ARevertKeepsWhatTheUserChangedAfterTheAgent) {
  FileFixture f;
  // With ends reported, the controller has been told that each write is over before the file is
  // changed by hand below.
  f.report_ends = true;
  const auto dir = f.project();
  ASSERT_TRUE(kelmora_common::write_file_atomically(dir / "mine.txt", "one\n"));
  ASSERT_TRUE(kelmora_common::write_file_atomically(dir / "theirs.txt", "x\n"));
  f.turn("edit both", {{"read_file", R"({"path":"mine.txt"})"},
                       {"write_file", R"({"path":"mine.txt","content":"one\ntwo\n"})"},
                       {"read_file", R"({"path":"theirs.txt"})"},
                       {"write_file", R"({"path":"theirs.txt","content":"x\ny\n"})"}});
  const std::string by_hand = "one\ntwo\nmine 1\nmine 2\nmine 3\n";
  // Written after the turn has gone idle, so the file on disk no longer matches the agent's last
  // write.
  ASSERT_TRUE(kelmora_common::write_file_atomically(dir / "mine.txt", by_hand));
  const std::uint64_t id = request_id(f.controller(), "edit both");

  const auto changes = f.controller().checkpoint_changed_files(id);
  ASSERT_TRUE(changes);
  // In mine.txt the agent added only "two", hence 1 added. Comparing the original with the file on
  // disk would give 4, the three lines by hand included. The last value marks the file as changed
  // since the agent's edit.
  EXPECT_EQ(changes->files,
            (std::vector<CheckpointFileChange>{{(dir / "mine.txt").string(), 1, 0, true},
                                               {(dir / "theirs.txt").string(), 1, 0, false}}));

  // The edits card counts the same: the agent's lines, not the user's.
  EXPECT_EQ(f.controller().agent_line_counts(), changes->files);

  std::expected<std::string, std::string> reverted;
  f.update([&](AgentController& c, auto&) { reverted = c.revert_last_turn(); });
  // Keeping a file is not an error: the result holds a value, and its text counts restored and
  // kept files separately.
  EXPECT_EQ(reverted,
            "Restored checkpoint: 1 file restored, 1 file kept as changed since the "
            "agent's edit.");
  EXPECT_EQ(read(dir / "mine.txt"), by_hand);
  EXPECT_EQ(read(dir / "theirs.txt"), "x\n");
}

// An edit that was refused or failed changed nothing: the restore point its call alone made
// goes, so the request offers none; one beside an edit that happened stays with that file.
TEST(Checkpoints, ARefusedWriteLeavesNoRestorePoint) {
  FileFixture f;
  f.report_ends = true;
  const auto dir = f.project();
  ASSERT_TRUE(kelmora_common::write_file_atomically(dir / "unread.txt", "as it was\n"));
  // A file the agent never read may not be written over.
  f.turn("refused", {{"write_file", R"({"path":"unread.txt","content":"new\n"})"}});
  EXPECT_EQ(read(dir / "unread.txt"), "as it was\n");
  const std::uint64_t refused = request_id(f.controller(), "refused");
  // The restore point must be gone from each view of it: the list of ids, the last checkpoint, the
  // mark on the request's block and the preview.
  EXPECT_TRUE(f.controller().restorable_message_ids().empty());
  EXPECT_EQ(f.controller().last_checkpoint(), std::nullopt);
  EXPECT_FALSE(all_of<UserQuery>(f.controller().blocks()).back()->checkpoint);
  EXPECT_EQ(f.controller().checkpoint_changed_files(refused), std::nullopt);

  // The first write is refused again, as the file is still unread, and the second succeeds. The
  // restore point stays for made.txt, and unread.txt must not show up in its changes.
  f.turn("one of two", {{"write_file", R"({"path":"unread.txt","content":"new\n"})"},
                        {"write_file", R"({"path":"made.txt","content":"made\n"})"}});
  const std::uint64_t mixed = request_id(f.controller(), "one of two");
  EXPECT_EQ(f.controller().restorable_message_ids(), std::set<std::uint64_t>{mixed});
  const auto changes = f.controller().checkpoint_changed_files(mixed);
  ASSERT_TRUE(changes);
  EXPECT_EQ(changes->files,
            (std::vector<CheckpointFileChange>{{(dir / "made.txt").string(), 1, 0, false}}));
}

// A plan whose implementation was reverted is no longer being implemented: it waits for the
// user's decision again, and Implement starts it anew.
TEST(Checkpoints, APlanWhoseImplementationWasRevertedWaitsAgain) {
  FileFixture f;
  f.report_ends = true;
  // The mode has to be set before the submit, so that the request is answered with a plan to
  // review.
  f.update([](AgentController& c, auto&) { c.set_mode("Plan"); });
  f.submit("plan it");
  f.services().turn(0).send(task_marker("task"));
  // The plan_ready marker inside the answer is what turns it into a PlanReview block once the turn
  // is done.
  f.services().turn(0).send(text("1. Write made.txt<!-- plan_ready -->"));
  f.services().turn(0).send(done());
  f.advance(60ms);
  ASSERT_EQ(all_of<PlanReview>(f.controller().blocks()).size(), 1u);
  // The id is copied out, so it stays usable while the approval and the revert change the blocks.
  const Uuid plan = all_of<PlanReview>(f.controller().blocks())[0]->plan_id;
  f.update([&](AgentController& c, auto& cx) { c.approve_plan(plan, cx); });
  // Approving starts a turn by itself, without a submit: turn 0 made the plan and turn 1
  // implements it.
  ASSERT_EQ(f.services().turn_count(), 2u);
  auto& sender = f.services().turn(1);
  sender.send(task_marker("task-2"));
  sender.send(tool_call("w", "write_file", R"({"path":"made.txt","content":"made\n"})"));
  f.advance(60ms);
  // The planning turn made no calls, so this write brings the first result.
  f.services().wait_for_results(1);
  sender.send(tool_end("w"));
  sender.send(done());
  f.advance(60ms);
  while (f.controller().run_state() != RunState::Idle) {
    f.services().turn(f.services().turn_count() - 1).send(done());
    f.advance(60ms);
  }
  ASSERT_TRUE(fs::exists(f.project() / "made.txt"));
  EXPECT_EQ(all_of<PlanReview>(f.controller().blocks())[0]->status, PlanStatus::Approved);

  std::expected<std::string, std::string> reverted;
  // Takes back the implementation only. The plan's own turn came earlier, so its block survives
  // and just changes status.
  f.update([&](AgentController& c, auto&) { reverted = c.revert_last_turn(); });
  ASSERT_TRUE(reverted) << reverted.error();
  EXPECT_FALSE(fs::exists(f.project() / "made.txt"));
  const auto plans = all_of<PlanReview>(f.controller().blocks());
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0]->status, PlanStatus::Pending);
  const std::size_t turns = f.services().turn_count();
  // The same plan id is accepted a second time because the plan is pending again, and one more
  // turn starts.
  f.update([&](AgentController& c, auto& cx) { c.approve_plan(plan, cx); });
  EXPECT_EQ(f.services().turn_count(), turns + 1);
}

TEST(Checkpoints, TheNextRequestCarriesOnlyWhatARestoreLeftOnTheScreen) {
  FileFixture f;
  editing_turn(f, "add a usage comment", "USAGE.md", "I created USAGE.md.");
  f.turn("always answer in French", {});
  ASSERT_TRUE(fs::exists(f.project() / "USAGE.md"));
  // The follow-ups of the edit are in the history, as the program's own requests.
  ASSERT_GT(f.controller().history().size(), 4u);

  const std::uint64_t first = request_id(f.controller(), "add a usage comment");
  // Restoring to the first request also drops the later one, though that turn changed no files.
  f.update([&](AgentController& c, auto&) { ASSERT_TRUE(c.restore_to_message(first)); });
  EXPECT_FALSE(fs::exists(f.project() / "USAGE.md"));
  EXPECT_EQ(f.controller().blocks().back().id, first);
  // The request that stays on the screen no longer counts as a started turn.
  EXPECT_EQ(f.controller().turns_started(), 0u);

  const std::size_t next = f.services().turn_count();
  f.submit("what is left?");
  // Two user messages in a row: the first request keeps its place without an answer, and neither
  // the follow-ups nor the instruction about French is sent on.
  const std::vector<std::pair<std::string, std::string>> sent = {{"user", "add a usage comment"},
                                                                 {"user", "what is left?"}};
  EXPECT_EQ(messages_of(f.services().request(next).history), sent);
}

TEST(Checkpoints, RevertingTheLastTurnTakesItsAnswerOutOfTheHistory) {
  FileFixture f;
  f.turn("what does main.c do", {});
  editing_turn(f, "write the notes", "NOTES.md", "I wrote NOTES.md.");
  // The last turn is the user's last request together with the follow-ups it brought, not just the
  // newest follow-up.
  f.update([&](AgentController& c, auto&) { ASSERT_TRUE(c.revert_last_turn()); });
  EXPECT_FALSE(fs::exists(f.project() / "NOTES.md"));
  const std::size_t next = f.services().turn_count();
  f.submit("and now?");
  const std::vector<std::pair<std::string, std::string>> sent = {{"user", "what does main.c do"},
                                                                 {"assistant", "done"},
                                                                 {"user", "write the notes"},
                                                                 {"user", "and now?"}};
  EXPECT_EQ(messages_of(f.services().request(next).history), sent);
  // The reverted turn is not counted: one for the first request and one for "and now?".
  EXPECT_EQ(f.controller().turns_started(), 2u);
}

TEST(Checkpoints, ARestoreDuringTheRunItDropsEndsThatRun) {
  FileFixture f;
  f.submit("write the notes");
  f.services().turn(0).send(task_marker("task"));
  f.services().turn(0).send(tool_call("w", "write_file", R"({"path":"NOTES.md","content":"x"})"));
  f.advance(60ms);
  // No end of the turn has been sent, so the run is still open when the restore comes, while the
  // file is already on disk.
  f.services().wait_for_results(1);
  ASSERT_TRUE(fs::exists(f.project() / "NOTES.md"));
  const std::uint64_t request = request_id(f.controller(), "write the notes");
  f.update([&](AgentController& c, auto&) { ASSERT_TRUE(c.restore_to_message(request)); });
  // The restore itself ends the run; nothing else here brings it to Idle.
  EXPECT_EQ(f.controller().run_state(), RunState::Idle);
  EXPECT_FALSE(fs::exists(f.project() / "NOTES.md"));
  // The dropped turn's late answer changes nothing and asks for no follow-up.
  f.services().turn(0).send(text("I wrote NOTES.md."));
  f.services().turn(0).send(done());
  f.advance(60ms);
  EXPECT_EQ(f.controller().blocks().back().id, request);
  // Still the one turn of the first submit. This also makes index 1 below the request of "try
  // again".
  EXPECT_EQ(f.services().turn_count(), 1u);
  f.submit("try again");
  const std::vector<std::pair<std::string, std::string>> sent = {{"user", "write the notes"},
                                                                 {"user", "try again"}};
  EXPECT_EQ(messages_of(f.services().request(1).history), sent);
}

TEST(Checkpoints, ARequestIsFoundInTheHistoryBesideTheControllersOwnMessages) {
  const Uuid conversation = Uuid::new_v4();
  std::vector<AgentBlock> blocks;
  // The middle text is a user's request that starts like the controller's own messages. The first
  // and third are equal, so text alone can't tell them apart and their order has to.
  for (const char* text : {"fix it", "[system] fix it", "fix it"}) {
    blocks.push_back({blocks.size(), conversation, 0, UserQuery{text, {}, {}, std::nullopt}, {}});
  }
  // The first request takes message 0. The third must take the next equal text after it, message
  // 4, passing over the controller's own message at 2.
  const std::vector<pipeline::ChatMessage> history = {
      {"user", "fix it", {}},       {"assistant", "fixed", {}}, {"user", "[system] nudge", {}},
      {"assistant", "checked", {}}, {"user", "fix it", {}},     {"assistant", "again", {}}};
  // The second request's text is no message: it matches none, and the third still finds
  // its own.
  EXPECT_EQ(request_messages(blocks, history),
            (std::vector<std::optional<std::size_t>>{0, std::nullopt, 4}));
}

TEST(Checkpoints, OnlyTheTwentyNewestTurnsKeepTheirFiles) {
  FileFixture f;
  for (int i = 0; i < 21; ++i) {
    // Each turn creates a file under a new name, f0.txt to f20.txt, so the write is not refused as
    // one over an unread file and every turn gets a restore point.
    f.turn("edit " + std::to_string(i),
           {{"write_file", R"({"path":"f)" + std::to_string(i) + R"(.txt","content":"x"})"}});
  }
  std::vector<std::uint64_t> ids;
  for (const auto& b : f.controller().blocks()) {
    if (std::holds_alternative<UserQuery>(b.kind)) ids.push_back(b.id);
  }
  ASSERT_EQ(ids.size(), 21u);
  // With 21 turns, one more than is kept, just the oldest loses its restore point; the second
  // oldest marks the edge of the limit.
  EXPECT_FALSE(f.controller().has_restore_point(ids[0]));
  EXPECT_TRUE(f.controller().has_restore_point(ids[1]));
  EXPECT_TRUE(f.controller().has_restore_point(ids[20]));
}

TEST(Checkpoints, ClearingStopsTheRunAndStartsAFreshConversation) {
  ControllerFixture f;
  f.submit("first");
  auto first_conversation = f.controller().conversation_id();
  std::uint64_t next_before = 0;
  f.update([&](AgentController& c, auto& cx) {
    // Block ids count up by one, so the probe's id plus one is the id the next block should get.
    // The probe itself is cleared right after.
    next_before = c.push_block(SystemNote{"probe"}, *first_conversation) + 1;
    c.reset_turn_state(cx);
  });
  EXPECT_TRUE(f.controller().blocks().empty());
  EXPECT_EQ(f.controller().run_state(), RunState::Idle);
  EXPECT_EQ(f.controller().turns_started(), 0u);
  // The old run's events are ignored now.
  f.services().turn(0).send(text("late"));
  f.advance(60ms);
  EXPECT_TRUE(f.controller().blocks().empty());
  f.submit("second");
  EXPECT_NE(f.controller().conversation_id(), first_conversation);
  // Clearing does not start the ids over, so an id from the cleared conversation can't name a
  // block of the new one.
  EXPECT_EQ(f.controller().blocks()[0].id, next_before);
  EXPECT_EQ(f.services().consolidations(), 2u);
}

}  // namespace
}  // namespace kelmora::agent::controller::testing
