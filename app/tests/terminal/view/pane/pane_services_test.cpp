/*
 * Checks the decisions a pane makes around its commands: when a failure is analysed unasked, which
 * directories are searched, indexed or given to the agent, and how settings given as text are
 * read. Most tests run a table of inputs through a free function. The tests that need a session
 * fill its state by hand, and the one for the drain fallback also drives a session model through a
 * probe that records its events. The self-heal tests keep the stored state apart from what is
 * shown, since progress rows are built from the former.
 */
#include "kelmora/terminal/view/pane/pane_services.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "session_model_probe.hpp"

namespace kelmora::terminal::view {
namespace {

TEST(ProactiveScan, OnlyNewFailuresThatWereNotStoppedOnPurpose) {
  struct Case {
    const char* name;
    ProactiveScanInputs inputs;
    bool wanted;
  };
  // No self-heal entry at all, which is a different input from an entry that is Idle; both allow a
  // scan.
  constexpr std::optional<SelfHealKind> none;
  // The inputs are, in order: whether the agent ran the command, whether it failed, its exit code,
  // whether scanning is on, and the kind of any self-heal entry. Shells report death by a signal
  // as 128 plus its number, so 130 is SIGINT, 141 SIGPIPE and 143 SIGTERM, which count as
  // deliberate stops. 137 is SIGKILL, which can also come from outside, such as when memory runs
  // out, and is still scanned.
  const Case cases[] = {
      {"failed with a code", {false, true, 2, true, none}, true},
      {"failed without a code", {false, true, std::nullopt, true, none}, true},
      {"interrupted", {false, true, 130, true, none}, false},
      {"broken pipe", {false, true, 141, true, none}, false},
      {"terminated", {false, true, 143, true, none}, false},
      {"killed is still a failure", {false, true, 137, true, none}, true},
      {"succeeded", {false, false, 0, true, none}, false},
      {"the agent's command", {true, true, 2, true, none}, false},
      {"scanning off", {false, true, 2, false, none}, false},
      {"analysing", {false, true, 2, true, SelfHealKind::Analyzing}, false},
      {"already analysed", {false, true, 2, true, SelfHealKind::Ready}, false},
      {"being fixed", {false, true, 2, true, SelfHealKind::AgentRunning}, false},
      {"analysis failed", {false, true, 2, true, SelfHealKind::Error}, false},
      {"dismissed", {false, true, 2, true, SelfHealKind::Dismissed}, false},
      {"an idle entry is untouched", {false, true, 2, true, SelfHealKind::Idle}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(proactive_scan_wanted(c.inputs), c.wanted) << c.name;
}

TEST(ProactiveScan, LogLineNamesBlockCommandAndExitCode) {
  model::BlockContextSnapshot snapshot;
  snapshot.block_id = 7;
  snapshot.command = "make test";
  snapshot.exit_code = 2;
  EXPECT_EQ(proactive_scan_log_line(snapshot),
            "[self-heal] proactive scan triggered \u2014 block 7 (`make test` exited Some(2))");
  // Without a code the line says None, so a missing code can't be mistaken for an exit with 0.
  snapshot.exit_code.reset();
  EXPECT_EQ(proactive_scan_log_line(snapshot),
            "[self-heal] proactive scan triggered \u2014 block 7 (`make test` exited None)");
}

TEST(CandidateSearchPaths, TheDirectoryThenADifferentProjectRoot) {
  using P = std::filesystem::path;
  EXPECT_EQ(candidate_search_paths("/r/src", P("/r")), (std::vector<P>{"/r/src", "/r"}));
  EXPECT_EQ(candidate_search_paths("/r", P("/r")), (std::vector<P>{"/r"}));
  // "/r/" and "/r" are unequal as std::filesystem paths, yet name one directory. It must be listed
  // once, spelled as the caller gave it.
  EXPECT_EQ(candidate_search_paths("/r/", P("/r")), (std::vector<P>{"/r/"}));
  EXPECT_EQ(candidate_search_paths("/r", std::nullopt), (std::vector<P>{"/r"}));
}

TEST(CodeIndexRoot, TheRepositoryElseTheDirectoryButNeverHomeOrTheDiskRoot) {
  using P = std::filesystem::path;
  // The home and disk root rule applies to the root that was chosen, not just to the directory.
  // For "/home/u/dotfiles" in a repository at "/home/u" the result is no index at all, not a fall
  // back to the dotfiles folder; "/srv" under a marker at "/" goes the same way.
  const struct {
    P dir;
    std::optional<P> git_root;
    std::optional<P> expected;
  } cases[] = {
      {"/home/u/proj/src", P("/home/u/proj"), P("/home/u/proj")},
      {"/home/u/notes", std::nullopt, P("/home/u/notes")},
      {"/home/u", std::nullopt, std::nullopt},
      {"/home/u/", std::nullopt, std::nullopt},
      // A repository at the home folder would index all of it too.
      {"/home/u/dotfiles", P("/home/u"), std::nullopt},
      {"/", std::nullopt, std::nullopt},
      {"/srv", P("/"), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code_index_root(c.dir, c.git_root, P("/home/u")), c.expected) << c.dir;
  }
  // With no home folder known there is nothing to compare with, so the same directory is accepted.
  EXPECT_EQ(code_index_root("/home/u", std::nullopt, std::nullopt), P("/home/u"));
}

TEST(BlockListVirtualized, OnlyZeroOrFalseInAnyCaseSwitchItOff) {
  struct Case {
    const char* value;  // unset when null
    bool virtualized;
  };
  // Only the exact texts count, without trimming: " false" and "00" leave the list virtualized, as
  // do an empty value and an unset variable.
  const Case cases[] = {
      {"0", false},     {"false", false}, {"FALSE", false}, {"False", false},
      {"fALsE", false}, {"no", true},     {"off", true},    {"00", true},
      {"", true},       {" false", true}, {"1", true},      {nullptr, true},
  };
  const char* before = std::getenv("KELMORA_BLOCK_LIST_VIRTUALIZED");
  // Copied into a string because the pointer from getenv may no longer be valid once setenv or
  // unsetenv has run.
  const std::optional<std::string> saved =
      before ? std::optional<std::string>(before) : std::nullopt;
  for (const Case& c : cases) {
    // The variable keeps its value from one case to the next, so the null case has to remove it.
    // The function must also read the environment on each call, or the first answer would stand
    // for the whole table.
    if (c.value) {
      ::setenv("KELMORA_BLOCK_LIST_VIRTUALIZED", c.value, 1);
    } else {
      ::unsetenv("KELMORA_BLOCK_LIST_VIRTUALIZED");
    }
    EXPECT_EQ(block_list_virtualized(), c.virtualized) << (c.value ? c.value : "(unset)");
  }
  // The environment belongs to the whole process, so later tests would see the last case's
  // setting. The loop uses EXPECT, which doesn't return on failure, so this step is still reached.
  if (saved) {
    ::setenv("KELMORA_BLOCK_LIST_VIRTUALIZED", saved->c_str(), 1);
  } else {
    ::unsetenv("KELMORA_BLOCK_LIST_VIRTUALIZED");
  }
}

TEST(AgentRootsForDirectory, FollowProjectsAndNeverWidenToTheDisk) {
  using P = std::filesystem::path;
  using Roots = std::vector<P>;
  struct RootsCase {
    Roots current;
    P dir;
    std::optional<P> project;
    Roots roots;
  };
  // Each row gives the current roots, the directory entered, its project if any, and the roots
  // that result. A project replaces the current roots, and a directory without one leaves them as
  // they are. Only when there are none yet does the directory itself become the root, and the
  // disk's root never does, which leaves the list empty.
  const RootsCase cases[] = {
      {{}, "/r/src", P("/r"), {"/r"}},                  // a pane opened inside a project
      {{}, "/scratch", std::nullopt, {"/scratch"}},     // opened outside any project
      {{"/r"}, "/", std::nullopt, {"/r"}},              // cd / keeps the project
      {{"/r"}, "/tmp", std::nullopt, {"/r"}},           // so does any directory of no project
      {{"/r"}, "/", P("/"), {"/r"}},                    // a marker at the disk's root is no project
      {{"/r"}, "/other/lib", P("/other"), {"/other"}},  // into another project
      {{}, "/", std::nullopt, {}},                      // opened at the disk's root
      {{}, "/", P("/"), {}},                            // even with a marker there
      {{}, "//", std::nullopt, {}},                     // however the root is written
      {{}, "/.", std::nullopt, {}},
  };
  for (const RootsCase& c : cases) {
    EXPECT_EQ(agent_roots_for_directory(c.current, c.dir, c.project), c.roots) << c.dir;
  }
}

TEST(AutomationPort, OnlyAWholePortNumber) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> port;
  };
  // The limits are those of a 16-bit port without 0. Narrowed unchecked, 65536 would become 0 and
  // -1 would become 65535. The whole text must be the number, so "80x" and " 80" are refused and
  // not read as 80.
  const Case cases[] = {
      {"7777", 7777},          {"1", 1},           {"65535", 65535},      {"0", std::nullopt},
      {"65536", std::nullopt}, {"", std::nullopt}, {"80x", std::nullopt}, {" 80", std::nullopt},
      {"-1", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(automation_port_from_text(c.text), c.port) << c.text;
}

TEST(NewestFinishedBlockFailed, PassesOverRunningBlocks) {
  model::SessionConfig config;
  model::TerminalSessionState state(config);
  EXPECT_FALSE(newest_finished_block_failed(state));
  // An empty `failed` adds a running block, which has no context. Otherwise the block is finished
  // with code 1 or 0 and carries a context that agrees with it.
  const auto add = [&](model::BlockId id, std::optional<bool> failed) {
    model::Block block;
    block.id = id;
    if (failed) {
      block.status = model::BlockStatus::finished(*failed ? 1 : 0);
      model::BlockContextSnapshot context;
      context.block_id = id;
      context.failed = *failed;
      block.context = std::make_shared<const model::BlockContextSnapshot>(context);
    } else {
      block.status = model::BlockStatus::running();
    }
    state.blocks.push_back(std::move(block));
  };
  add(1, true);
  add(2, std::nullopt);
  // Block 2 is the newest but still running, so block 1's failure decides. Once block 3 finishes
  // well, it hides that older failure.
  EXPECT_TRUE(newest_finished_block_failed(state));
  add(3, false);
  EXPECT_FALSE(newest_finished_block_failed(state));
  EXPECT_EQ(block_analysis_context(state, 3)->block_id, 3u);
  // Null has two causes here: block 2 exists but has no context while it runs, and no block has
  // the id 99.
  EXPECT_EQ(block_analysis_context(state, 2), nullptr);
  EXPECT_EQ(block_analysis_context(state, 99), nullptr);
}

TEST(DrainFallback, SealsTheBlockWhoseFenceNeverCameThenEmits) {
  auto session = std::make_shared<model::SharedSession>(model::SessionConfig{});
  {
    // Sets up a block whose exit code is known while the session still waits for the end of its
    // output: the status is finished, but `draining_block` names it and its terminal is still
    // live. The lock is released before the model is driven.
    std::lock_guard lock(session->mutex);
    auto& s = session->state;
    model::Block block = model::Block::make(4, "make", "/w", 4, 20, {});
    block.terminal->process_bytes(std::string_view("boom\r\n"));
    block.status = model::BlockStatus::finished(2);
    s.blocks.push_back(std::move(block));
    s.draining_block = 4;
    s.pending_exit_code = 2;
  }
  testing::SessionModelProbe probe(session);
  // A reference, so events from the later firing show up here too.
  const auto& seen = probe.events;
  const auto fire = [&] {
    probe.update([](TerminalSessionModel& m, TerminalSessionModel::Context& mcx) {
      m.drain_fallback(mcx, model::ColorTable{});
    });
  };
  fire();
  // Stops the test unless both events came, as they are read by index below. The list change is
  // announced before the finish.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<model::session_event::BlocksChanged>(seen[0]));
  const auto* finished = std::get_if<model::session_event::BlockFinished>(&seen[1]);
  ASSERT_NE(finished, nullptr);
  ASSERT_NE(finished->context, nullptr);
  EXPECT_EQ(finished->context->block_id, 4u);
  EXPECT_EQ(finished->context->exit_code, 2);
  EXPECT_TRUE(finished->context->failed);
  EXPECT_NE(finished->context->output_text.find("boom"), std::string::npos);
  {
    // Sealing ends the drain and drops the block's live terminal. The output "boom" lives on in
    // the text of the context sent with the event.
    std::lock_guard lock(session->mutex);
    EXPECT_FALSE(session->state.draining_block.has_value());
    EXPECT_FALSE(session->state.blocks[0].terminal.has_value());
  }
  // A second firing (the fence came after all) finds nothing to seal.
  fire();
  EXPECT_EQ(seen.size(), 2u);
}

TEST(SelfHealDisplay, AProactiveResultStaysOutOfSightUntilOpenedWhileAutoFixIsOff) {
  using K = SelfHealKind;
  // Fills in the details that go with each kind, so that comparing whole states below notices a
  // field that was lost or one that leaked through.
  const auto state = [](K kind) {
    SelfHealState s;
    s.kind = kind;
    if (kind == K::Ready || kind == K::ReadyCollapsed) {
      s.explanation = "the file is missing";
      s.suggested_command = "touch a";
    }
    if (kind == K::Error) s.error = "Analysis timed out.";
    if (kind == K::AgentRunning) s.round = 3;
    return s;
  };
  struct Case {
    K stored;
    bool auto_fix, proactive, revealed;
    K shown;
  };
  // The columns are the stored kind, automatic fixing, whether the scan was proactive, whether the
  // user opened it, and the kind shown. Only the combination off, proactive and unopened changes
  // anything, and even then Dismissed stays as it is.
  const Case cases[] = {
      // Hidden or collapsed: a proactive scan with automatic fixing off, not yet opened.
      {K::Ready, false, true, false, K::ReadyCollapsed},
      {K::ReadyCollapsed, false, true, false, K::ReadyCollapsed},
      {K::Dismissed, false, true, false, K::Dismissed},
      {K::Analyzing, false, true, false, K::Idle},
      {K::AgentRunning, false, true, false, K::Idle},
      {K::Error, false, true, false, K::Idle},
      {K::Idle, false, true, false, K::Idle},
      // Shown as stored: opened by the user, automatic fixing on, or asked for.
      {K::Error, false, true, true, K::Error},
      {K::Ready, false, true, true, K::Ready},
      {K::Error, true, true, false, K::Error},
      {K::Ready, true, true, false, K::Ready},
      {K::AgentRunning, false, false, false, K::AgentRunning},
      {K::Analyzing, false, false, false, K::Analyzing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(self_heal_kind_name(c.stored)) + " auto " +
                 std::to_string(c.auto_fix) + " proactive " + std::to_string(c.proactive) +
                 " revealed " + std::to_string(c.revealed));
    const SelfHealState shown =
        clone_self_heal_entry(state(c.stored), c.auto_fix, c.proactive, c.revealed);
    EXPECT_EQ(self_heal_kind_name(shown.kind), self_heal_kind_name(c.shown));
    // There are three outcomes. An unchanged kind must keep every field. Ready shown as
    // ReadyCollapsed keeps its explanation and command. Anything else hidden becomes a default
    // state, so an error text or a round number doesn't show through an Idle entry.
    if (c.shown == c.stored) {
      EXPECT_EQ(shown, state(c.stored));
    } else if (c.shown == K::ReadyCollapsed) {
      // The collapsed card keeps the analysis it collapses.
      EXPECT_EQ(shown.explanation, "the file is missing");
      EXPECT_EQ(shown.suggested_command, std::optional<std::string>("touch a"));
    } else {
      EXPECT_EQ(shown, SelfHealState{});
    }
  }
}

TEST(SelfHealDisplay, ProgressRowsComeFromTheStoredStatesAndTheStripShowsTheOldestFour) {
  using K = SelfHealKind;
  EXPECT_TRUE(self_heal_progress_rows({}).empty());
  // The block ids are out of order on purpose: the two functions order their rows differently, and
  // sorted entries would not tell them apart.
  const SelfHealEntries entries = {
      {9, SelfHealState{.kind = K::AgentRunning, .round = 0}},
      {4, SelfHealState{.kind = K::Ready}},
      {2, SelfHealState{.kind = K::Analyzing}},
      {7, SelfHealState{.kind = K::AgentRunning, .round = 9}},
      {5, SelfHealState{.kind = K::Error}},
      {12, SelfHealState{.kind = K::Analyzing}},
      {3, SelfHealState{.kind = K::Dismissed}},
      {1, SelfHealState{.kind = K::Analyzing}},
  };
  // The stored round counts from 0 and the step shown from 1, so round 0 reads "step 1" and round
  // 9 "step 10".
  const SelfHealProgressRow step1{"fixing \u2014 step 1 (diagnosing, editing, verifying)", 9, true};
  const SelfHealProgressRow step10{"fixing \u2014 step 10 (diagnosing, editing, verifying)", 7,
                                   true};
  const auto analysing = [](model::BlockId block) {
    return SelfHealProgressRow{"analyzing failed command", block, false};
  };
  // In the entries' order; finished, failed and dismissed entries have no row.
  EXPECT_EQ(
      self_heal_progress_rows(entries),
      (std::vector<SelfHealProgressRow>{step1, analysing(2), step10, analysing(12), analysing(1)}));
  // The strip sorts by block id and keeps the lowest four. Of the rows for 9, 2, 7, 12 and 1 it
  // shows 1, 2, 7 and 9, and block 12 is left out.
  EXPECT_EQ(self_heal_strip_rows(entries),
            (std::vector<SelfHealProgressRow>{analysing(1), analysing(2), step10, step1}));
}

}  // namespace
}  // namespace kelmora::terminal::view
