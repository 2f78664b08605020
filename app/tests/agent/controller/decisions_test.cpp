// The user's decisions: approvals, questions, plans, stops and background notices.

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "fake_services.hpp"
#include "kelmora/agent/memory/permission_store.hpp"
#include "kelmora/agent/tools/background.hpp"
#include "kelmora/agent/tools/dispatcher.hpp"
#include "kelmora/agent/tools/services.hpp"
#include "kelmora/agent/tools/session_state.hpp"

namespace kelmora::agent::controller::testing {
namespace {

using namespace std::chrono_literals;
using settings::AgentAutonomySettings;
using settings::ApprovalMode;

// Copies out the recorded events whose variant holds E, in the order they were recorded. Nothing
// here clears the record, so a count covers the test from its first event, not just the last step.
template <typename E>
std::vector<E> events_of(const ControllerFixture& f) {
  std::vector<E> out;
  for (const auto& e : f.events()) {
    if (const auto* typed = std::get_if<E>(&e)) out.push_back(*typed);
  }
  return out;
}

// Brings the controller to the point most decisions start from: turn 0 is running and its backend
// has named the task "task". The approval mode is set before the submit so that it already holds
// when the first call arrives. In Manual mode a write or a shell command waits for the user; in
// Auto mode the tests' tools run unasked.
struct RunFixture : ControllerFixture {
  explicit RunFixture(ApprovalMode mode = ApprovalMode::Manual) {
    AgentAutonomySettings s;
    s.approval_mode = mode;
    services().set_autonomy(s);
    submit("work");
    send(task_marker("task"));
  }
  // Speaks as the backend of the newest turn. Once a stop or a finished turn has let another one
  // start, events meant for the older turn have to go through services().turn(n) instead.
  void send(pipeline::PipelineEvent e) {
    // turn_count() is unsigned, so with no turn started the index wraps to a huge number, which
    // turn() reports as a test failure.
    services().turn(services().turn_count() - 1).send(std::move(e));
    // The event only sits in the channel until the loop runs. 60 ms of fixture time gives the loop
    // six steps of 10 ms to take it in and settle.
    advance(60ms);
  }
  // Looks at the top-level blocks only, which is where a request stands while it waits. A decided
  // request has moved into its turn's steps and is no longer found here. Without a pending request
  // the test is marked failed and a default Uuid comes back, so the caller goes on with an id that
  // matches nothing.
  Uuid shown_approval() {
    for (const auto& b : controller().blocks()) {
      const auto* a = std::get_if<ApprovalRequest>(&b.kind);
      if (a && a->status == ApprovalStatus::Pending) return a->action_id;
    }
    ADD_FAILURE() << "no approval shown";
    return {};
  }
};

// Each case gets a fixture of its own, puts the same write_file call on hold, decides it in one
// way and then checks the posted result, the event, the card and the stored permission against the
// row.
TEST(Decisions, ApprovedRejectedAndAlwaysAllowedCalls) {
  struct Case {
    const char* choice;
    bool runs;
    std::string posted;
    ApprovalStatus status;
  };
  // No feedback and empty feedback are different inputs: std::nullopt posts the bare rejection,
  // while "" still adds the "Feedback: " suffix with nothing after it.
  const Case cases[] = {
      {"approve", true, "ran write_file", ApprovalStatus::Approved},
      {"reject", false, "Operation rejected by user.", ApprovalStatus::Rejected},
      {"reject-feedback", false, "Operation rejected by user. Feedback: use b.txt",
       ApprovalStatus::Rejected},
      {"reject-empty", false, "Operation rejected by user. Feedback: ", ApprovalStatus::Rejected},
      {"always", true, "ran write_file", ApprovalStatus::ApprovedAlways},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice);
    RunFixture f;
    f.send(tool_call("w1", "write_file", R"({"path":"a.txt","content":"x"})", "a.txt"));
    ASSERT_EQ(f.controller().run_state(), RunState::AwaitingApproval);
    // A call that waits is shown as a request only. Its step must not exist yet, or the turn would
    // appear to have done work nobody approved.
    EXPECT_TRUE(all_of<ToolStep>(f.controller().blocks()).empty());
    // The card shows the file operation and the change approving makes, never passing the
    // file off as a command.
    ASSERT_EQ(all_of<ApprovalRequest>(f.controller().blocks()).size(), 1u);
    // The text is built from the call's arguments: path "a.txt" gives the first line and content
    // "x" becomes the added line "+x". The summary passed to tool_call is just "a.txt".
    EXPECT_EQ(all_of<ApprovalRequest>(f.controller().blocks())[0]->command, "write a.txt\n+x");
    Uuid action = f.shown_approval();
    std::string choice = c.choice;
    f.update([&](AgentController& ctl, auto& cx) {
      if (choice == "approve") ctl.answer_approval(action, true, std::nullopt, cx);
      if (choice == "reject") ctl.answer_approval(action, false, std::nullopt, cx);
      if (choice == "reject-feedback") ctl.answer_approval(action, false, "use b.txt", cx);
      if (choice == "reject-empty") ctl.answer_approval(action, false, "", cx);
      if (choice == "always") ctl.allow_tool_always(action, cx);
    });
    // An approved call is answered from a tool thread, so the result has to be waited for rather
    // than read straight after the decision.
    auto posted = f.services().wait_for_results(1);
    EXPECT_EQ(posted[0].call_id, "w1");
    EXPECT_EQ(posted[0].output, c.posted);
    // A rejection goes back to the backend as an error result for the same call id, so the turn
    // gets an answer either way and keeps running.
    EXPECT_EQ(posted[0].is_error, !c.runs);
    EXPECT_EQ(f.controller().run_state(), RunState::Running);
    auto resolved = events_of<event::ApprovalResolved>(f);
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_EQ(resolved[0].approved, c.runs);
    // The decided request left the top level and joined the turn's steps.
    auto approvals = all_of<ApprovalRequest>(f.controller().blocks());
    ASSERT_EQ(approvals.size(), 1u);
    EXPECT_EQ(approvals[0]->status, c.status);
    // all_of also finds blocks nested in a turn, which is why the request is still counted above
    // while this loop over the top level must meet none.
    for (const auto& b : f.controller().blocks()) {
      EXPECT_FALSE(std::holds_alternative<ApprovalRequest>(b.kind));
    }
    // Only "always" may leave a lasting permission. A plain approval covers the one call it was
    // given for.
    EXPECT_EQ(f.controller().permissions().is_always_allowed("write_file"),
              c.status == ApprovalStatus::ApprovedAlways);
    // A second decision on the same request changes nothing.
    f.update([&](AgentController& ctl, auto& cx) { ctl.answer_approval(action, true, {}, cx); });
    EXPECT_EQ(f.services().results().size(), 1u);
  }
  // What an always-allow stored survives the controller.
  EXPECT_FALSE(memory::PermissionStore::load().is_always_allowed("write_file"));
}

// Both calls arrive before either is decided. The run has to stay in AwaitingApproval after the
// first answer, and go back to Running only when the second is decided as well.
TEST(Decisions, QueuedApprovalsShowOneAfterAnother) {
  RunFixture f;
  f.send(tool_call("w1", "write_file", R"({"path":"a","content":""})"));
  f.send(tool_call("w2", "write_file", R"({"path":"b","content":""})"));
  Uuid first = f.shown_approval();
  f.update([&](AgentController& c, auto& cx) { c.answer_approval(first, true, {}, cx); });
  EXPECT_EQ(f.controller().run_state(), RunState::AwaitingApproval);
  Uuid second = f.shown_approval();
  EXPECT_NE(first, second);
  f.update([&](AgentController& c, auto& cx) { c.answer_approval(second, false, {}, cx); });
  EXPECT_EQ(f.controller().run_state(), RunState::Running);
  auto results = f.services().wait_for_results(2);
  // Results are looked up by call id because the approved call is answered by its own runner, so
  // the order in which the two arrive is not fixed.
  std::map<std::string, std::string> by_call;
  for (const auto& r : results) by_call[r.call_id] = r.output;
  EXPECT_EQ(by_call["w1"], "ran write_file");
  EXPECT_EQ(by_call["w2"], "Operation rejected by user.");
}

// An approved run_command takes one of two routes. With a usable command and no folder named, it
// is published as RunInTerminal and the tool service is not called. Otherwise it goes to
// execute_tool like other tools, and the fake answers "ran run_command".
TEST(Decisions, AnApprovedShellCommandRunsInThePane) {
  struct Case {
    const char* args;
    bool in_terminal;
  };
  // A "cwd" that is not a string, such as 7, counts as no folder and leaves the command to the
  // pane. An empty command, a missing "command" key and text that is not JSON give the pane
  // nothing to run.
  const Case cases[] = {
      {R"({"command":"make test"})", true},
      {R"({"command":"make test","cwd":7})", true},
      // The pane's shell runs in a folder of its own, not the one the card names.
      {R"({"command":"rm -rf *","cwd":"/tmp/scratch"})", false},
      {R"({"command":""})", false},
      {R"({"cmd":"make"})", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    RunFixture f;
    // The summary is "make test" in every case, even where the arguments hold no command. The
    // cases that stay out of the pane therefore show that the route is chosen from the arguments
    // and not from the summary.
    f.send(tool_call("r1", "run_command", c.args, "make test"));
    Uuid action = f.shown_approval();
    f.update([&](AgentController& ctl, auto& cx) { ctl.answer_approval(action, true, {}, cx); });
    auto run = events_of<event::RunInTerminal>(f);
    if (c.in_terminal) {
      ASSERT_EQ(run.size(), 1u);
      EXPECT_EQ(run[0].task_id, "task");
      EXPECT_EQ(run[0].call_id, "r1");
      EXPECT_EQ(run[0].command, "make test");
      // The pane now owns the command. Running it through the service as well would execute it
      // twice.
      EXPECT_TRUE(f.services().executed().empty());
    } else {
      EXPECT_TRUE(run.empty()) << c.args;
      EXPECT_EQ(f.services().wait_for_results(1)[0].output, "ran run_command");
    }
  }
}

// Once the pane has the command, its outcome comes back through post_command_output, which posts
// it to the backend under the task and call id carried by the RunInTerminal event.
TEST(Decisions, ThePaneCommandsResultGoesBackWithItsErrorFlag) {
  for (const bool failed : {true, false}) {
    RunFixture f;
    f.send(tool_call("r1", "run_command", R"({"command":"make test"})", "make test"));
    Uuid action = f.shown_approval();
    f.update([&](AgentController& ctl, auto& cx) { ctl.answer_approval(action, true, {}, cx); });
    ASSERT_EQ(events_of<event::RunInTerminal>(f).size(), 1u);
    f.update([&](AgentController& ctl, auto&) {
      // The finished command is reported as "ls" although "make test" was approved, and it is
      // still accepted: on this path the task and call ids decide which call is answered, not the
      // command text.
      ctl.post_command_output("task", "r1", {"make: *** [test] Error 2", failed ? 2 : 0, "ls"},
                              failed);
    });
    const auto posted = f.services().wait_for_results(1);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].call_id, "r1");
    EXPECT_EQ(posted[0].output, "make: *** [test] Error 2");
    EXPECT_EQ(posted[0].is_error, failed) << "failed " << failed;
  }
}

// A file edit stays unverified until a check passes. This follows a build run in the pane: exit
// code 0 clears the edit, while exit code 2 keeps it and adds a note to the output the backend
// receives.
TEST(Decisions, AnApprovedBuildInThePaneCountsAsTheEditsCheck) {
  for (const int exit_code : {0, 2}) {
    SCOPED_TRACE(exit_code);
    RunFixture f;
    tools::AgentSessionId session;
    // The controller and the tools have separate id types for one session. Copying the bytes is
    // what makes the facts noted here belong to the controller's session.
    session.bytes = f.controller().session_id().bytes;
    // The edit must be on record before the build finishes, since a passing build clears the edits
    // known at that point.
    tools::session_facts::note_file_edited(session, f.project() / "main.c");
    f.send(tool_call("r1", "run_command", R"({"command":"make"})", "make"));
    Uuid action = f.shown_approval();
    f.update([&](AgentController& ctl, auto& cx) { ctl.answer_approval(action, true, {}, cx); });
    ASSERT_EQ(events_of<event::RunInTerminal>(f).size(), 1u);
    f.update([&](AgentController& ctl, auto&) {
      ctl.post_command_output("task", "r1", {"cc -o main main.c", exit_code, "make"},
                              exit_code != 0);
    });
    const auto posted = f.services().wait_for_results(1);
    ASSERT_EQ(posted.size(), 1u);
    if (exit_code == 0) {
      EXPECT_EQ(posted[0].output, "cc -o main main.c");
      EXPECT_TRUE(tools::session_facts::unverified_edits(session).empty());
    } else {
      // The note is appended to the build's own output, so the model sees both what failed and
      // that its edit still lacks a passing check.
      EXPECT_EQ(posted[0].output,
                "cc -o main main.c" + std::string(tools::session_facts::kVerificationFailedNote));
      EXPECT_EQ(tools::session_facts::unverified_edits(session).size(), 1u);
    }
    // The turn ends: a passed build leaves nothing to nudge about, a failed one does.
    f.send(text("Built."));
    f.send(done());
    // A nudge is a further turn. After exit code 0 the count stays at 1; after exit code 2 the
    // unverified edit makes the controller start turn 1, giving 2.
    EXPECT_EQ(f.services().turn_count(), exit_code == 0 ? 1u : 2u);
  }
}

// A turn the backend ends while a call waits leaves its card as it was: nobody rejected
// it, and a late click on it runs nothing.
TEST(Decisions, ATurnThatEndsWhileACallWaitsLeavesItsCardUndecided) {
  RunFixture f;
  f.send(tool_call("w1", "write_file", R"({"path":"a.txt","content":"x"})", "a.txt"));
  ASSERT_EQ(f.controller().run_state(), RunState::AwaitingApproval);
  const Uuid action = f.shown_approval();
  // The backend ends the turn while the write is still on hold, so the pending call has to be
  // dropped along with the run.
  f.send(done());
  EXPECT_EQ(f.controller().run_state(), RunState::Idle);
  EXPECT_TRUE(f.controller().pending_calls().empty());
  auto approvals = all_of<ApprovalRequest>(f.controller().blocks());
  ASSERT_EQ(approvals.size(), 1u);
  EXPECT_EQ(approvals[0]->status, ApprovalStatus::Pending);
  // The card still shows Pending, so the user can click it. With its call gone, the approval finds
  // nothing to run and must not mark the card as approved either.
  f.update([&](AgentController& ctl, auto& cx) { ctl.answer_approval(action, true, {}, cx); });
  EXPECT_TRUE(f.services().results().empty());
  EXPECT_FALSE(std::filesystem::exists("a.txt"));
  EXPECT_EQ(all_of<ApprovalRequest>(f.controller().blocks())[0]->status, ApprovalStatus::Pending);
}

// A request loaded from storage has its display text but no waiting call behind it. That text is a
// summary and not a command to execute, so approving it hands nothing to the terminal, marks the
// card as rejected and tells the user to send the request again.
TEST(Decisions, ARestoredApprovalNeverRunsItsSummary) {
  ControllerFixture f;
  Uuid action = Uuid::new_v4();
  // Going through the JSON form gives the controller the same kind of row that a saved
  // conversation would.
  auto kind = kind_to_json_text(ApprovalRequest{action, "rm -rf /",
                                                "Agent wants to run a shell "
                                                "command",
                                                ApprovalStatus::Pending});
  ASSERT_TRUE(kind);
  f.update([&](AgentController& c, auto&) {
    c.load_persisted_blocks({RestoreRow{*kind, Uuid::new_v4(), 0, 0}}, 0);
  });
  // The start value is neither empty nor a real command, so the std::nullopt checked below can
  // only have come from approve_in_terminal.
  std::optional<std::string> command = std::string("unset");
  f.update([&](AgentController& c, auto& cx) { command = c.approve_in_terminal(action, cx); });
  EXPECT_EQ(command, std::nullopt);
  auto notes = all_of<SystemNote>(f.controller().blocks());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0]->text.find("Send the request again") != std::string::npos);
  EXPECT_EQ(all_of<ApprovalRequest>(f.controller().blocks())[0]->status, ApprovalStatus::Rejected);
  // As no command was handed out, none is being waited for, and a command that finishes now must
  // not be recorded as this request's result.
  f.update([&](AgentController& c, auto& cx) {
    c.record_command_result(FinishedCommand{"out", 0}, cx);
  });
  EXPECT_TRUE(all_of<ActionResult>(f.controller().blocks()).empty());
}

// approve_in_terminal returns the command for the pane to run and leaves the controller waiting
// for its result. record_command_result is then told of every command that ends in the pane and
// has to pick out the right one by its text.
TEST(Decisions, OnlyTheApprovedCommandsOwnBlockBecomesItsResult) {
  RunFixture f;
  f.send(tool_call("r1", "run_command", R"({"command":"make test"})", "make test"));
  const Uuid action = f.shown_approval();
  std::optional<std::string> command;
  f.update([&](AgentController& c, auto& cx) { command = c.approve_in_terminal(action, cx); });
  ASSERT_EQ(command, "make test");
  // A command the user typed ends first: it is not the approved command's result.
  f.update([&](AgentController& c, auto& cx) {
    c.record_command_result(FinishedCommand{"typed", 0, "ls"}, cx);
  });
  EXPECT_TRUE(all_of<ActionResult>(f.controller().blocks()).empty());
  f.update([&](AgentController& c, auto& cx) {
    // Surrounding blanks are ignored, so " make test " matches "make test". Exit code 2 shows that
    // a failed command is recorded like a successful one.
    c.record_command_result(FinishedCommand{"ok\n", 2, " make test "}, cx);
    // The match above used up the wait. A second run of the same text belongs to the user, so
    // there is still one result and it keeps the first run's output.
    c.record_command_result(FinishedCommand{"later", 0, "make test"}, cx);
  });
  const auto results = all_of<ActionResult>(f.controller().blocks());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]->exit_code, 2);
  EXPECT_EQ(results[0]->output_preview, "ok\n");
}

// Approved without a backend task, a command goes to the pane, which runs it in its own
// folder: a call that names another folder is not run there.
TEST(Decisions, ACommandForAnotherFolderIsNotRunInThePane) {
  RunFixture f;
  f.send(
      tool_call("r1", "run_command", R"({"command":"rm -rf *","cwd":"/tmp/scratch"})", "rm -rf *"));
  const Uuid action = f.shown_approval();
  // Starts as a value the call cannot leave behind by accident, so that an empty result proves the
  // refusal.
  std::optional<std::string> command = std::string("unset");
  f.update([&](AgentController& c, auto& cx) { command = c.approve_in_terminal(action, cx); });
  EXPECT_EQ(command, std::nullopt);
  auto notes = all_of<SystemNote>(f.controller().blocks());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0]->text.find("nothing was run") != std::string::npos);
  // The refusal is complete: the command does not fall back to the tool service, and the note is
  // all the user gets.
  EXPECT_TRUE(f.services().executed().empty());
}

// With no backend turn there is no call to answer, so the rejection and its feedback are written
// into the conversation as an agent message and nothing is posted.
TEST(Decisions, RejectWithoutTask) {
  ControllerFixture f;
  Uuid action = Uuid::new_v4();
  Uuid conv = Uuid::new_v4();
  f.update([&](AgentController& c, auto& cx) {
    c.push_block(ApprovalRequest{action, "ls", "r", ApprovalStatus::Pending}, conv);
    c.reject_without_task(action, "not now", cx);
  });
  auto messages = all_of<AgentMessage>(f.controller().blocks());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]->text, "Command rejected. Feedback: not now");
  EXPECT_TRUE(f.services().results().empty());
}

// The text is split at commas, and each piece is read as an option number counted from 1 or as a
// label in any letter case. If one piece fits neither, the whole text is kept as a single free
// answer.
TEST(Decisions, TypedAnswersReadOptionNumbersAndLabels) {
  std::vector<QuestionOption> options{{"Red", ""}, {"Green", ""}, {"Blue", ""}};
  struct Case {
    const char* text;
    std::vector<std::string> answers;
  };
  // "1, 3." loses its full stop and gives options 1 and 3. "1,,2" has an empty middle piece, so it
  // stays as typed. "4" is past the three options and the twenty-digit number is too large to be
  // one, so both are kept as text. "1, 1" names Red twice but lists it once.
  const Case cases[] = {
      {"2", {"Green"}},
      {"1, 3.", {"Red", "Blue"}},
      {"+3)", {"Blue"}},
      {"gREEN", {"Green"}},
      {"4", {"4"}},
      {"purple", {"purple"}},
      {"1,,2", {"1,,2"}},
      {"1, 1", {"Red"}},
      {"99999999999999999999", {"99999999999999999999"}},
      // A no-break space after the number and an IME's ideographic space trim as well.
      {"\u00a02\u3000", {"Green"}},
      {"1,\u2003blue", {"Red", "Blue"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_typed_answer(c.text, options), c.answers) << c.text;
}

// One ask_user call can hold several questions. They are answered in order, and only when the last
// one has its answer is a single JSON result posted for the call.
TEST(Decisions, QuestionsAreAnsweredOneByOneThenPosted) {
  RunFixture f;
  f.send(
      tool_call("q", "ask_user",
                R"({"questions":[{"header":"Color","question":"Which?","options":["Red","Green"]},)"
                R"({"question":"Extras?","multiSelect":true,"options":["A","B","C"]},)"
                R"({"question":"Name?","options":["x","y"]}]})"));
  ASSERT_EQ(f.controller().run_state(), RunState::AwaitingAnswers);
  Uuid action = all_of<UserQuestion>(f.controller().blocks())[0]->action_id;
  // The first pick settles the single-choice question, so the later ones apply to the second. A
  // goes on, B goes on, the second A goes off, blank text changes nothing, and "3" adds the third
  // option: B and C remain.
  f.update([&](AgentController& c, auto& cx) {
    c.pick_question_option(action, "Green", cx);  // single choice: moves on
    c.pick_question_option(action, "A", cx);      // multi: toggles
    c.pick_question_option(action, "B", cx);
    c.pick_question_option(action, "A", cx);
    c.submit_question_text(action, "   ", cx);  // nothing
    c.submit_question_text(action, "3", cx);    // adds C, no submit
  });
  auto q = all_of<UserQuestion>(f.controller().blocks())[0];
  // current counts from 0, so 1 is the second question. It takes several answers and therefore
  // waits for a confirmation instead of moving on.
  EXPECT_EQ(q->current, 1u);
  EXPECT_EQ(q->answers[1], (std::vector<std::string>{"B", "C"}));
  EXPECT_TRUE(f.services().results().empty());
  // A request typed now answers the question instead of queueing.
  f.submit("1");
  // The third question is a single choice that neither option answers, so the free text becomes
  // the answer. As it is the last question, this also posts the result.
  f.submit("my own name");
  auto posted = f.services().wait_for_results(1);
  EXPECT_FALSE(posted[0].is_error);
  auto result = nlohmann::json::parse(posted[0].output);
  EXPECT_EQ(result["answers"][0]["selected"], nlohmann::json::array({"Green"}));
  EXPECT_EQ(result["answers"][0]["header"], "Color");
  // The request typed as "1" replaced the picks B and C with option 1 and confirmed the question,
  // whereas submit_question_text had only added to them.
  EXPECT_EQ(result["answers"][1]["selected"], nlohmann::json::array({"A"}));
  EXPECT_EQ(result["answers"][2]["selected"], nlohmann::json::array({"my own name"}));
  EXPECT_EQ(result["answers"][2]["options"], nlohmann::json::array({"x", "y"}));
  EXPECT_TRUE(result["instruction"].get<std::string>().starts_with("You now have the user's"));
  EXPECT_EQ(all_of<UserQuestion>(f.controller().blocks())[0]->status, QuestionStatus::Answered);
  EXPECT_EQ(f.controller().run_state(), RunState::Running);
  // Neither typed request became a turn or a queued message; both were used up as answers.
  EXPECT_EQ(f.services().turn_count(), 1u);
  EXPECT_EQ(all_of<QueuedMessage>(f.controller().blocks()).size(), 0u);
}

// A question that takes several answers waits for them to be confirmed.
TEST(Decisions, PickedAnswersOfAMultipleChoiceQuestionArePostedWhenConfirmed) {
  RunFixture f;
  f.send(tool_call(
      "q", "ask_user",
      R"({"questions":[{"question":"Extras?","multiSelect":true,"options":["A","B","C"]}]})"));
  ASSERT_EQ(f.controller().run_state(), RunState::AwaitingAnswers);
  Uuid action = all_of<UserQuestion>(f.controller().blocks())[0]->action_id;
  f.update([&](AgentController& c, auto& cx) {
    c.pick_question_option(action, "A", cx);
    c.pick_question_option(action, "C", cx);
  });
  // Picking only toggles. Posting here would cut the user off after the first of several choices.
  EXPECT_TRUE(f.services().results().empty());
  // The confirmation closes this question, and because it is the only one, the result goes out at
  // once.
  f.update([&](AgentController& c, auto& cx) { c.submit_question_answers(action, cx); });
  auto posted = f.services().wait_for_results(1);
  ASSERT_EQ(posted.size(), 1u);
  auto result = nlohmann::json::parse(posted[0].output);
  EXPECT_EQ(result["answers"][0]["selected"], nlohmann::json::array({"A", "C"}));
  EXPECT_EQ(all_of<UserQuestion>(f.controller().blocks())[0]->status, QuestionStatus::Answered);
  EXPECT_EQ(f.controller().run_state(), RunState::Running);
}

// A Plan-mode turn whose text carries the plan_ready marker ends with a review block. Approving it
// starts a turn with a fixed query, while refining only changes the status and leaves the next
// request to the user.
TEST(Decisions, PlanReviewApproveAndRefine) {
  for (bool approve : {true, false}) {
    ControllerFixture f;
    f.update([&](AgentController& c, auto&) { c.set_mode("Plan"); });
    f.submit("plan");
    // Both events are queued before the clock moves. The review is read after the turn's end has
    // been handled, when the block exists.
    f.services().turn(0).send(text("Plan.<!-- plan_ready -->"));
    f.services().turn(0).send(done());
    f.advance(60ms);
    Uuid plan = all_of<PlanReview>(f.controller().blocks())[0]->plan_id;
    f.update([&](AgentController& c, auto& cx) {
      approve ? c.approve_plan(plan, cx) : c.refine_plan(plan, cx);
    });
    auto review = all_of<PlanReview>(f.controller().blocks())[0];
    EXPECT_EQ(review->status, approve ? PlanStatus::Approved : PlanStatus::Refining);
    if (approve) {
      ASSERT_EQ(f.services().turn_count(), 2u);
      EXPECT_EQ(f.services().request(1).query, "Approved. Please implement the plan now.");
      // No prompt source has been set on the controller yet, so the turn that carries out the plan
      // falls back to a short prompt naming the project directory.
      EXPECT_EQ(f.services().request(1).build_system_prompt(),
                "You are the coding agent of the "
                "Kelmora terminal. The user's project directory is " +
                    f.project().string() + ".");
      // With the pane's own prompt source the empty cache is filled from it instead.
      f.update([](AgentController& c, auto&) {
        c.set_system_prompt_source([] { return std::string("the full prompt"); });
      });
      // Turn 1 is ended first, so the second approval finds no run in progress and its query
      // starts turn 2 straight away.
      f.services().turn(1).send(done());
      f.advance(60ms);
      f.update([&](AgentController& c, auto& cx) { c.approve_plan(plan, cx); });
      ASSERT_EQ(f.services().turn_count(), 3u);
      EXPECT_EQ(f.services().request(2).build_system_prompt(), "the full prompt");
      auto queries = all_of<UserQuery>(f.controller().blocks());
      EXPECT_EQ(queries.back()->text, "Approved. Please implement the plan now.");
    } else {
      EXPECT_EQ(f.services().turn_count(), 1u);
    }
  }
}

// The tool only returns once its cancel token is set, so the test would hang there if the stop did
// not reach the runner. The token is read inside the tool body, on the thread that runs the call.
TEST(Decisions, StopDuringAToolCallCancelsItsRunner) {
  RunFixture f(ApprovalMode::Auto);
  std::atomic<bool> saw_cancel{false};
  f.services().on_tool("run_command", [&](const std::string&, const tools::AgentSessionId&) {
    auto token = tools::current_cancel_token();
    while (!token.cancelled()) std::this_thread::yield();
    saw_cancel = true;
    return tools::ToolOutcome::error("killed");
  });
  // Submitted while turn 0 is active, so it waits in the queue until the stop frees the
  // controller.
  f.submit("queued after");
  f.send(tool_call("r1", "run_command", R"({"command":"sleep 100"})"));
  // The stop has to hit a tool that is already running; without this wait it could come before the
  // call begins.
  ASSERT_TRUE(f.run_until([&] { return f.services().executed().size() == 1; }));
  f.update([&](AgentController& c, auto& cx) { c.stop_run(cx); });
  EXPECT_EQ(f.controller().run_state(), RunState::Running);  // the queued request started
  EXPECT_EQ(f.services().turn_count(), 2u);
  // The runner's waits follow the fixture's clock, which stands still until a test moves it. This
  // second lets the runner notice the stop.
  f.clock().advance(1s);
  auto posted = f.services().wait_for_results(1);
  // The posted text is the cancellation message and not the "killed" that the tool itself
  // returned.
  EXPECT_EQ(posted[0].output, "Tool cancelled by user. The call was stopped.");
  EXPECT_TRUE(posted[0].is_error);
  EXPECT_TRUE(saw_cancel);
  const TurnGroup* stopped = nullptr;
  for (const auto& b : f.controller().blocks()) {
    if (const auto* t = std::get_if<TurnGroup>(&b.kind); t && t->status_note) stopped = t;
  }
  ASSERT_NE(stopped, nullptr);
  EXPECT_EQ(stopped->status_note, "Stopped");
  EXPECT_EQ(all_of<ToolStep>(f.controller().blocks())[0]->status, ToolStepStatus::Error);
  // Late events of the stopped run change nothing.
  f.services().turn(0).send(text("late"));
  // The late text went to turn 0 by number, because send() would have reached turn 1. The stopped
  // run's channel must no longer be read into the conversation.
  f.advance(100ms);
  EXPECT_TRUE(all_of<AgentMessage>(f.controller().blocks()).empty());
}

// A stop reaches an approved command that runs outside the pane: it ends with everything it
// started, and its runner answers at once.
TEST(Decisions, StopEndsAnApprovedCommandRunningOutsideThePane) {
  RunFixture f(ApprovalMode::Manual);
  // Replaces the canned answer with the real local tool, so that actual processes are started and
  // have to be killed.
  f.services().on_tool("run_command", [](const std::string& args, const tools::AgentSessionId& s) {
    return tools::execute_local_tool("run_command", args, s, tools::ToolServices{});
  });
  const auto dir = f.project();
  // The shell starts a sleeper in the background, writes down its process id and waits for it. The
  // marker is created only if that wait ends with the shell still alive. Naming "cwd" keeps the
  // command out of the pane.
  const nlohmann::json args = {
      {"command", "sleep 30 & echo $! > sleeper.pid; wait; touch marker.txt"},
      {"cwd", dir.string()}};
  f.send(tool_call("r1", "run_command", args.dump(), "sleep 30"));
  const Uuid action = f.shown_approval();
  f.update([&](AgentController& c, auto& cx) { c.answer_approval(action, true, {}, cx); });
  pid_t sleeper = 0;
  // A missing or still empty pid file makes the extraction fail, so the loop goes on until a
  // number can be read. From then on both the shell and its child exist.
  ASSERT_TRUE(f.run_until([&] {
    std::ifstream pid_file(dir / "sleeper.pid");
    return static_cast<bool>(pid_file >> sleeper);
  })) << "the approved command never started";
  f.update([&](AgentController& c, auto& cx) { c.stop_run(cx); });
  auto posted = f.services().wait_for_results(1);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].call_id, "r1");
  EXPECT_TRUE(posted[0].is_error);
  EXPECT_TRUE(posted[0].output.starts_with("Command cancelled: ")) << posted[0].output;
  // The command's group was killed before the answer: its sleeper is gone or a zombie.
  std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The process name stands in parentheses and may contain some itself, so the last ')' marks its
  // end. In "123 (sleep) Z 1" the state letter is two characters further on, which is why substr
  // starts at close + 2. The line is empty if the process no longer exists.
  const auto close = line.rfind(')');
  EXPECT_TRUE(line.empty() || (close != std::string::npos && line.substr(close + 2, 1) == "Z"))
      << line;
  EXPECT_FALSE(std::filesystem::exists(dir / "marker.txt"));
}

// An approved write is a step of its turn like one that ran unasked: the file it created
// brings its lines to the step, which the turn's header counts.
TEST(Decisions, AnApprovedWriteKeepsTheLinesItWroteForItsStep) {
  RunFixture f(ApprovalMode::Manual);
  // The real tool is needed here because the line counts come from an actual write, which the
  // fake's default answer does not make.
  f.services().on_tool("write_file", [](const std::string& args, const tools::AgentSessionId& s) {
    return tools::execute_local_tool("write_file", args, s, tools::ToolServices{});
  });
  f.send(tool_call("w", "write_file", R"({"path":"made.txt","content":"a\nb\nc\nd\n"})"));
  const Uuid action = f.shown_approval();
  f.update([&](AgentController& c, auto& cx) { c.answer_approval(action, true, {}, cx); });
  auto posted = f.services().wait_for_results(1);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_FALSE(posted[0].is_error) << posted[0].output;
  // The backend closes the step after the result has been posted. The diff must have been kept
  // from the run until then.
  f.send(tool_end("w"));
  const auto steps = all_of<ToolStep>(f.controller().blocks());
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0]->status, ToolStepStatus::Done);
  ASSERT_TRUE(steps[0]->diff);
  ASSERT_EQ(steps[0]->diff->files.size(), 1u);
  // "a\nb\nc\nd\n" is four lines; the closing newline does not start a fifth.
  EXPECT_EQ(steps[0]->diff->files[0].added, 4u);
}

// On a time-out the backend gets an answer so the turn can go on, but the tool itself is neither
// cancelled nor reported later. Its eventual "late" is dropped.
TEST(Decisions, ATimedOutCallIsAnsweredAndGoesOn) {
  RunFixture f(ApprovalMode::Auto);
  // Shared with the tool, which goes on after the test has its answer.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto saw_cancel = std::make_shared<std::atomic<bool>>(false);
  f.services().on_tool("web_search",
                       [release, saw_cancel](const std::string&, const tools::AgentSessionId&) {
                         // It would end at once if it were cancelled; the time-out must leave it
                         // running.
                         auto token = tools::current_cancel_token();
                         while (!*release && !token.cancelled()) std::this_thread::yield();
                         *saw_cancel = token.cancelled();
                         return tools::ToolOutcome::ok("late");
                       });
  f.send(tool_call("w", "web_search", R"({"query":"x"})"));
  ASSERT_TRUE(f.run_until([&] { return f.services().executed().size() == 1; }));
  // The runner looks at the clock between its waits; step it until the answer comes.
  for (int i = 0; i < 200 && !f.services().wait_for_result_count(1, 20ms); ++i) {
    // Each round waits up to 20 ms of real time and then moves the fixture's clock by one second.
    // The 90 s limit is reached well within the 200 rounds.
    f.clock().advance(1s);
  }
  auto posted = f.services().wait_for_results(1);
  EXPECT_EQ(posted[0].output,
            "Tool timed out after 90s. Try a narrower query, a more specific path, or a "
            "different approach. The call is still running in the background; its output will "
            "not be reported.");
  EXPECT_FALSE(*saw_cancel);
  *release = true;
}

// The time-out applies to calls that were let through unasked. One the user approved is waited for
// until it ends, and its real output is posted.
TEST(Decisions, AnApprovedCallIsWaitedForPastItsToolTimeOut) {
  RunFixture f(ApprovalMode::Manual);
  std::atomic<bool> release{false};
  f.services().on_tool("write_file", [&](const std::string&, const tools::AgentSessionId&) {
    while (!release) std::this_thread::yield();
    return tools::ToolOutcome::ok("wrote a.txt");
  });
  f.send(tool_call("w", "write_file", R"({"path":"a.txt","content":"x"})"));
  const Uuid action = f.shown_approval();
  f.update([&](AgentController& c, auto& cx) { c.answer_approval(action, true, {}, cx); });
  ASSERT_TRUE(f.run_until([&] { return f.services().executed().size() == 1; }));
  // Well past the 60 s an admitted write_file gets, nothing is posted for it.
  for (int i = 0; i < 70; ++i) f.clock().advance(1s);
  // A wrong time-out answer would come from another thread, so it is given 200 ms of real time to
  // show up before its absence counts.
  EXPECT_FALSE(f.services().wait_for_result_count(1, 200ms));
  release = true;
  auto posted = f.services().wait_for_results(1);
  EXPECT_EQ(posted[0].call_id, "w");
  EXPECT_EQ(posted[0].output, "wrote a.txt");
  EXPECT_FALSE(posted[0].is_error);
}

// Finished background tasks are collected while a run is active and delivered once the controller
// is idle. All waiting notices go into one query, and that query is not shown as something the
// user wrote.
TEST(Decisions, BackgroundNoticesStartOneHiddenTurnWhenIdle) {
  ControllerFixture f;
  f.submit("start");
  Uuid session = f.controller().session_id();
  tools::AgentSessionId id;
  id.bytes = session.bytes;
  tools::deliver_completion(id, {"bg-1", "npm test", "  ok  ", 0});
  // The odd values test the wording: a missing exit code is written as "?", and empty output as
  // "(no output)". The first notice has its output trimmed from "  ok  " to "ok".
  tools::deliver_completion(id, {"bg-2", "./serve.sh", "", std::nullopt});
  f.advance(510ms);
  EXPECT_EQ(f.services().turn_count(), 1u);  // the run is still active
  f.services().turn(0).send(done());
  f.advance(520ms);
  ASSERT_EQ(f.services().turn_count(), 2u);
  EXPECT_EQ(f.services().request(1).query,
            "[Background task bg-1 finished successfully]\nCommand: npm test\nOutput:\nok\n\n"
            "[Background task bg-2 finished with exit code ?]\nCommand: ./serve.sh\nOutput:\n(no "
            "output)");
  // The second turn has a query but no UserQuery block, so the only one is still "start".
  EXPECT_EQ(all_of<UserQuery>(f.controller().blocks()).size(), 1u);
}

// Clearing the conversation stops its background tasks: one that would end later starts
// no turn carrying the cleared conversation's output.
TEST(Decisions, ClearingTheConversationStopsItsBackgroundTasks) {
  ControllerFixture f;
  f.submit("start");
  // The run is ended first because an idle controller is the one that would start a turn for a
  // finished task.
  f.services().turn(0).send(done());
  f.advance(60ms);
  tools::AgentSessionId id;
  id.bytes = f.controller().session_id().bytes;
  const tools::ToolServices no_services;
  // The command lasts two seconds but is waited for only 50 ms, so the tool returns while it is
  // still running and keeps it as a background task of this session.
  const auto started = tools::execute_local_tool(
      "run_command", R"({"command":"sleep 2; echo late","wait_ms_before_async":50})", id,
      no_services);
  ASSERT_NE(started.output.find("in the background"), std::string::npos) << started.output;
  // Makes sure there is a task to stop; otherwise the empty list checked after the clearing would
  // prove nothing.
  ASSERT_EQ(tools::background_items(id).size(), 1u);
  f.update([](AgentController& c, AgentController::Context& cx) { c.clear_conversation(cx); });
  // Gone from the running tasks, stopped or (were it left running) ended on its own.
  ASSERT_TRUE(f.run_until([&] { return tools::background_items(id).empty(); }))
      << tools::background_items(id).size() << " task(s) still running";
  f.advance(1100ms);  // past two polls of the ends reported
  // Still the one turn from the start: the cleared conversation's task has not brought up another.
  EXPECT_EQ(f.services().turn_count(), 1u);
  EXPECT_TRUE(f.controller().blocks().empty());
}

}  // namespace
}  // namespace kelmora::agent::controller::testing
