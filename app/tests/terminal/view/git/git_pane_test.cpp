// Panes with a real bash in real git repositories: the chips over the input, the folder
// picker and the git changes panel with its tasks.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "drawn_glyphs.hpp"
#include "drawn_text.hpp"
#include "input_editor/input_bar_text.hpp"
#include "input_editor/input_editor.hpp"
#include "kelmora/git_status/git.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "pembraui_core/core/headless.hpp"
#include "terminal_view_fixture.hpp"

namespace kelmora::terminal::view {
namespace {

// A clean filter for the *.txt files of `repo` that holds the first `git add` reading one
// through it, once `armed` exists, until `release` exists; `started` appears when it holds.
// A held add keeps the index locked, as the add of a big file does.
struct HeldAdd {
  std::filesystem::path armed, started, release;
};

HeldAdd hold_git_add(const std::filesystem::path& repo, const std::filesystem::path& gates) {
  HeldAdd held{gates / "armed", gates / "started", gates / "release"};
  const auto filter = gates / "hold-add.sh";
  std::ofstream(filter) << "#!/bin/sh\n"
                           "adding() {\n"
                           "  p=$PPID\n"
                           "  for _ in 1 2 3; do\n"
                           "    tr '\\0' ' ' < /proc/$p/cmdline | grep -q ' add ' && return 0\n"
                           "    p=$(cut -d' ' -f4 /proc/$p/stat)\n"
                           "  done\n"
                           "  return 1\n"
                           "}\n"
                           "if [ -e '"
                        << held.armed.string() << "' ] && adding && mkdir '"
                        << held.started.string()
                        << "' 2>/dev/null; then\n"
                           "  while [ ! -e '"
                        << held.release.string()
                        << "' ]; do sleep 0.02; done\n"
                           "fi\n"
                           "exec cat\n";
  std::filesystem::permissions(filter, std::filesystem::perms::owner_all);
  std::ofstream(repo / ".git" / "info" / "attributes") << "*.txt filter=hold\n";
  std::ofstream(repo / ".git" / "config", std::ios::app)
      << "[filter \"hold\"]\n\tclean = " << filter.string() << "\n";
  return held;
}

// A repository at `repo` with the committed files `names`, each changed since.
void changed_repository(const std::filesystem::path& repo, const std::vector<std::string>& names) {
  std::filesystem::create_directories(repo);
  const auto git = git_in(repo);
  ASSERT_TRUE(git({"init", "-q", "-b", "trunk"}).has_value());
  std::ofstream(repo / ".git" / "config", std::ios::app)
      << "[user]\n\tname = t\n\temail = t@example.com\n";
  for (const auto& name : names) std::ofstream(repo / name) << "one\n";
  ASSERT_TRUE(git({"add", "."}).has_value());
  ASSERT_TRUE(git({"commit", "-q", "-m", "start"}).has_value());
  for (const auto& name : names) std::ofstream(repo / name) << "two\n";
}

// Where the last frame drew the character `c` in `font`, every occurrence.
std::vector<core::Vector2F> drawn_glyphs(core::HeadlessLoop& loop, core::WindowId window,
                                         pembraui_core::fonts::FontStore& store,
                                         pembraui_core::fonts::FontId font, char c) {
  const std::uint32_t wanted = store.glyph_for_char(font, c).value_or(0);
  std::vector<core::Vector2F> found;
  for (const auto* layer : loop.windowing().window(window)->scene()->layers()) {
    for (const auto& glyph : testing::drawn_glyphs(*layer)) {
      if (glyph.glyph_key.font_id == font && glyph.glyph_key.glyph_id == wanted)
        found.push_back(glyph.position);
    }
  }
  return found;
}

// Over the input, the chips tell the repository's branch, its changed files, the commits
// to push and the uncommitted lines; the branch chip opens the branch picker, the current
// branch ticked, above the chip.
TEST_F(TerminalViewTest, TheChipsOverTheInputShowTheRepositoryAndTheBranchChipOpensItsPicker) {
  const auto repo = home_.home() / "repo";
  const auto origin = home_.root() / "origin.git";
  std::filesystem::create_directories(repo);
  const auto git = git_in(repo);
  ASSERT_TRUE(git_in(home_.root())({"init", "-q", "--bare", origin.string()}).has_value());
  ASSERT_TRUE(git({"init", "-q", "-b", "trunk"}).has_value());
  std::ofstream(repo / "a.txt") << "one\ntwo\n";
  ASSERT_TRUE(git({"add", "a.txt"}).has_value());
  ASSERT_TRUE(git({"commit", "-q", "-a", "-m", "start"}).has_value());
  ASSERT_TRUE(git({"remote", "add", "origin", origin.string()}).has_value());
  ASSERT_TRUE(git({"push", "-q", "-u", "origin", "trunk"}).has_value());
  std::ofstream(repo / "a.txt") << "one\ntwo\nthree\n";
  ASSERT_TRUE(git({"commit", "-q", "-a", "-m", "ahead"}).has_value());
  // Two lines added and one removed, not committed; one new file.
  std::ofstream(repo / "a.txt") << "one\nfour\nfive\nthree\n";
  std::ofstream(repo / "new.txt") << "new\n";

  open_pane_in_repository("repo", [](const auto& status) { return status.added == 2; });
  const auto chip = drawn("trunk");
  ASSERT_TRUE(chip.has_value());
  // The changes chip counts the changed and the new file, the ahead chip the commit to
  // push, the diff chip the lines; all on the chip's line.
  for (const char* text : {"2", "1", "+2", "-1"}) {
    const auto at = drawn(text);
    ASSERT_TRUE(at.has_value()) << text;
  }
  EXPECT_NEAR(drawn("+2")->y, chip->y, 4.0f);
  EXPECT_FALSE(drawn("Enter to create branch").has_value());

  click_at(*loop_, window_, {chip->x + 4, chip->y - 4});
  ASSERT_TRUE(wait_for([&] {
    return view().git_panel.branch_menu_open && view().git_panel.branch_list.has_value();
  }));
  settle();
  const auto hint = drawn("Enter to create branch");
  ASSERT_TRUE(hint.has_value());
  EXPECT_LT(hint->y, chip->y);  // the picker opens upwards
  // The topmost "trunk" is the picker's row of the current branch.
  EXPECT_LT(drawn("trunk")->y, chip->y);
}

// The folder picker lists the folders of the directory the chip names, outside any
// repository as in a repository's sub-folder, and a click on a row enters that folder.
TEST_F(TerminalViewTest, TheFolderPickerListsTheWorkingDirectoryAndAClickEntersARow) {
  const auto plain = home_.home() / "plain";
  for (const char* name : {"beta", "Alpha"}) std::filesystem::create_directories(plain / name);
  const auto repo = home_.home() / "repo";
  commit_files(repo, {{"a.txt", "one\n"}});
  std::filesystem::create_directories(repo / "sub" / "inner");
  std::filesystem::create_directories(repo / "other");
  register_fonts();
  open_pane();
  // Enters `dir` by `command` and clicks the folder chip, which draws the folder's label
  // lowest of all the places showing it.
  const auto open_picker_in = [&](const std::filesystem::path& dir, const std::string& command) {
    run(command);
    ASSERT_TRUE(wait_for([&] { return with_state([&](const auto& s) { return s.cwd == dir; }); }));
    settle();
    const auto font =
        store_->select_font(view().font_family_id, pembraui_core::fonts::FontStyle::Normal,
                            pembraui_core::fonts::kWeightNormal);
    std::string label = console::input_editor::abbreviate_cwd(dir.string());
    label = label.substr(label.find('/'));  // past the "~" or "…"
    const auto places = drawn_text_places(*loop_, window_, *store_, font, label);
    ASSERT_FALSE(places.empty()) << label;
    click_at(*loop_, window_, {places.back().x + 4, places.back().y - 4});
    ASSERT_TRUE(wait_for([&] {
      return view().git_panel.folder_menu_open && view().git_panel.folder_list.has_value();
    }));
    settle();
    EXPECT_FALSE(drawn("Loading").has_value());
  };

  ASSERT_NO_FATAL_FAILURE(open_picker_in(plain, "cd plain"));
  EXPECT_EQ(view().git_panel.folder_list->names, (std::vector<std::string>{"Alpha", "beta"}));
  const auto alpha = drawn("Alpha");
  const auto beta = drawn("beta");
  ASSERT_TRUE(alpha && beta);
  EXPECT_LT(alpha->y, beta->y);
  act(actions::CloseFolderMenu{});

  // In a repository's sub-folder the rows are that folder's, not the repository root's.
  ASSERT_NO_FATAL_FAILURE(open_picker_in(repo / "sub", "cd ../repo/sub"));
  ASSERT_TRUE(
      wait_for([&] { return view().git_status() && view().git_status()->git_status_snapshot(); }));
  settle();
  EXPECT_FALSE(drawn("other").has_value());
  const auto inner = drawn("inner");
  ASSERT_TRUE(inner.has_value());
  click_at(*loop_, window_, {inner->x + 4, inner->y - 4});
  ASSERT_TRUE(wait_for(
      [&] { return with_state([&](const auto& s) { return s.cwd == repo / "sub" / "inner"; }); }));
  EXPECT_FALSE(view().git_panel.folder_menu_open);
}

// The diff chip opens the git panel over the input: the changed files with their counts,
// a row's toggle stages its file in the repository, and Commit commits what is staged
// with the message typed in the panel.
TEST_F(TerminalViewTest, TheGitPanelStagesAFileFromItsRowAndCommitsIt) {
  const auto repo = home_.home() / "repo";
  std::filesystem::create_directories(repo);
  const auto git = git_in(repo);
  ASSERT_TRUE(git({"init", "-q", "-b", "trunk"}).has_value());
  // The pane commits as the user git knows.
  std::ofstream(repo / ".git" / "config", std::ios::app)
      << "[user]\n\tname = t\n\temail = t@example.com\n";
  std::ofstream(repo / "a.txt") << "one\ntwo\n";
  std::ofstream(repo / "tool.py") << "x = 1\ny = 2\nz = 3\n";
  ASSERT_TRUE(git({"add", "."}).has_value());
  ASSERT_TRUE(git({"commit", "-q", "-m", "start"}).has_value());
  // a.txt: two lines added, one removed; tool.py: one added, two removed.
  std::ofstream(repo / "a.txt") << "one\nfour\nfive\n";
  std::ofstream(repo / "tool.py") << "x = 1\nw = 0\n";

  open_pane_in_repository("repo", [](const auto& status) { return status.files.size() == 2; });
  const std::uint8_t medium = rich_output::kWeightMedium;
  EXPECT_FALSE(drawn("None staged").has_value());
  const auto chip = drawn("+3");
  ASSERT_TRUE(chip.has_value());
  // The chip opens the panel on the press; the release after it changes nothing.
  core::LeftMouseDown press;
  press.position = {chip->x + 4, chip->y - 4};
  loop_->send_event(window_, press);
  ASSERT_TRUE(wait_for([&] { return view().git_panel.branch_diff_open; }));
  core::LeftMouseUp release;
  release.position = press.position;
  loop_->send_event(window_, release);
  settle();
  EXPECT_TRUE(view().git_panel.branch_diff_open);
  ASSERT_TRUE(drawn("2 files changed", medium).has_value());
  ASSERT_TRUE(drawn("tool.py", medium).has_value());
  EXPECT_TRUE(drawn("None staged").has_value());
  EXPECT_TRUE(drawn("Commit & Push").has_value());
  const auto panel_total = drawn("+3");
  ASSERT_TRUE(panel_total.has_value());
  EXPECT_LT(panel_total->y, chip->y);  // the panel sits over the chips

  // The toggle follows the row's counts: a.txt's "-1" is the only one drawn.
  const auto removed = drawn("-1");
  ASSERT_TRUE(removed.has_value());
  click_at(*loop_, window_, {removed->x + 28, removed->y - 4});
  const auto staged_in_git = [&] {
    const auto out = git({"diff", "--cached", "--name-only"});
    return out ? out->out : std::string();
  };
  ASSERT_TRUE(wait_for([&] { return staged_in_git() == "a.txt\n"; }));
  EXPECT_EQ(view().staged_paths, std::set<std::string>{"a.txt"});
  settle();
  EXPECT_TRUE(drawn("1 staged").has_value());
  EXPECT_TRUE(drawn("Commit 1 file").has_value());

  with_view([](TerminalView& v, auto&) { v.commit_editor().set_text("Add four and five"); });
  settle();
  const auto commit = drawn("Commit 1 file");
  ASSERT_TRUE(commit.has_value());
  click_at(*loop_, window_, {commit->x + 10, commit->y - 4});
  ASSERT_TRUE(wait_for([&] {
    const auto log = git({"log", "-1", "--format=%s", "--name-only"});
    return log && log->out == "Add four and five\n\na.txt\n";
  }));
  ASSERT_TRUE(wait_for([&] {
    return view().git_panel.op == GitOpState::None && view().commit_editor().text().empty() &&
           view().staged_paths.empty();
  }));
  // tool.py is still changed and the panel lists it alone.
  ASSERT_TRUE(wait_for([&] {
    const auto* status = view().git_status();
    return status && status->git_status_snapshot() &&
           status->git_status_snapshot()->files.size() == 1;
  }));
  settle();
  EXPECT_TRUE(drawn("1 file changed", medium).has_value());
}

// The panel's operations on a repository with a local bare origin: one file staged and
// unstaged, all staged and unstaged, one discarded. A commit whose push the origin rejects
// stays made and the banner says the push failed; the retry pushes without committing
// again; a pull of diverged branches fails until git is told to merge, and then the push
// goes through.
TEST_F(TerminalViewTest, TheGitPanelsOperationsReachALocalOrigin) {
  const auto origin = home_.root() / "origin.git";
  const auto repo = home_.home() / "repo";
  const auto other = home_.root() / "other";
  const auto at_root = git_in(home_.root());
  ASSERT_TRUE(at_root({"init", "-q", "--bare", "-b", "trunk", origin.string()}).has_value());
  ASSERT_NO_FATAL_FAILURE(changed_repository(repo, {"a.txt", "b.txt"}));
  const auto git = git_in(repo);
  const auto out = [](const auto& run) { return run && run->success() ? run->out : "<failed>"; };
  ASSERT_EQ(out(git({"remote", "add", "origin", origin.string()})), "");
  ASSERT_EQ(out(git({"push", "-q", "-u", "origin", "trunk"})), "");
  // Someone else pushes first: the next push from the pane is not a fast-forward.
  ASSERT_EQ(out(at_root({"clone", "-q", origin.string(), other.string()})), "");
  std::ofstream(other / "theirs.txt") << "t\n";
  const auto theirs = git_in(other);
  ASSERT_EQ(out(theirs({"add", "theirs.txt"})), "");
  ASSERT_EQ(out(theirs({"commit", "-q", "-m", "theirs"})), "");
  ASSERT_EQ(out(theirs({"push", "-q", "origin", "trunk"})), "");

  open_pane_in_repository("repo", [](const auto& status) { return status.files.size() == 2; });
  const auto staged = [&] { return out(git({"diff", "--cached", "--name-only"})); };
  const auto finished = [&] {
    return wait_for([&] {
      const auto* status = view().git_status();
      return view().git_panel.op == GitOpState::None && status->operations_running() == 0 &&
             !status->loading();
    });
  };
  act(actions::StageBranchFile{"a.txt"});
  ASSERT_TRUE(finished());
  EXPECT_EQ(staged(), "a.txt\n");
  act(actions::StageBranchFile{"a.txt"});
  ASSERT_TRUE(finished());
  EXPECT_EQ(staged(), "");
  act(actions::StageAllBranchFiles{});
  ASSERT_TRUE(finished());
  EXPECT_EQ(staged(), "a.txt\nb.txt\n");
  act(actions::UnstageAllBranchFiles{});
  ASSERT_TRUE(finished());
  EXPECT_EQ(staged(), "");
  act(actions::DiscardBranchFile{"b.txt"});
  act(actions::ResolveConfirm{true,
                              actions::box_action(actions::DiscardBranchFileConfirmed{"b.txt"})});
  ASSERT_TRUE(finished());
  EXPECT_EQ(out(git({"status", "--porcelain"})), " M a.txt\n");
  EXPECT_FALSE(view().git_panel.error.has_value());
  // A discard git refuses is told on the notice line, not as a banner.
  act(actions::DiscardBranchFile{"missing.txt"});
  act(actions::ResolveConfirm{
      true, actions::box_action(actions::DiscardBranchFileConfirmed{"missing.txt"})});
  ASSERT_TRUE(finished());
  ASSERT_TRUE(view().input_notice.has_value());
  EXPECT_TRUE(view().input_notice->starts_with("Could not discard file: ")) << *view().input_notice;
  EXPECT_FALSE(view().git_panel.error.has_value());

  act(actions::StageBranchFile{"a.txt"});
  ASSERT_TRUE(finished());
  with_view([](TerminalView& v, auto&) { v.commit_editor().set_text("mine"); });
  act(actions::CommitAndPushBranch{});
  ASSERT_TRUE(finished());
  const auto commits = [&] { return out(git({"rev-list", "--count", "trunk"})); };
  EXPECT_EQ(commits(), "2\n");
  ASSERT_TRUE(view().git_panel.error.has_value());
  EXPECT_EQ(view().git_panel.error->title, "Push failed");
  EXPECT_NE(view().git_panel.error->details.find("rejected"), std::string::npos)
      << view().git_panel.error->details;
  EXPECT_EQ(view().commit_editor().text(), "");
  EXPECT_TRUE(view().staged_paths.empty());
  act(actions::CommitAndPushBranch{});
  ASSERT_TRUE(finished());
  EXPECT_EQ(commits(), "2\n");
  ASSERT_TRUE(view().git_panel.error.has_value());
  EXPECT_EQ(view().git_panel.error->title, "Push failed");
  act(actions::PushBranchChanges{});
  ASSERT_TRUE(finished());
  ASSERT_TRUE(view().git_panel.error.has_value());
  EXPECT_EQ(view().git_panel.error->title, "Push failed");
  EXPECT_EQ(out(git_in(origin)({"log", "-1", "--format=%s", "trunk"})), "theirs\n");

  act(actions::PullBranchChanges{});
  ASSERT_TRUE(finished());
  ASSERT_TRUE(view().git_panel.error.has_value());
  EXPECT_EQ(view().git_panel.error->title, "Branch operation failed");
  EXPECT_FALSE(std::filesystem::exists(repo / "theirs.txt"));
  ASSERT_EQ(out(git({"config", "pull.rebase", "false"})), "");
  act(actions::DismissCommitError{});
  act(actions::PullBranchChanges{});
  ASSERT_TRUE(finished());
  EXPECT_FALSE(view().git_panel.error.has_value())
      << (view().git_panel.error ? view().git_panel.error->details : "");
  EXPECT_TRUE(std::filesystem::exists(repo / "theirs.txt"));
  act(actions::PushBranchChanges{});
  ASSERT_TRUE(finished());
  EXPECT_FALSE(view().git_panel.error.has_value())
      << (view().git_panel.error ? view().git_panel.error->details : "");
  EXPECT_EQ(out(git_in(origin)({"rev-list", "--count", "trunk"})), "4\n");
}

// A pane in a folder below the top of the work tree stages the panel's rows, whose paths
// git gives from the top, and "stage all" takes the whole work tree.
TEST_F(TerminalViewTest, TheGitPanelStagesFromTheTopOfTheWorkTreeInASubFolder) {
  const auto repo = home_.home() / "deep";
  ASSERT_NO_FATAL_FAILURE(changed_repository(repo, {"a.txt", "b.txt"}));
  std::filesystem::create_directories(repo / "sub");
  std::ofstream(repo / "sub" / "keep") << "";
  open_pane_in_repository("deep/sub", [](const auto& status) { return status.files.size() == 2; });
  const auto git = git_in(repo);
  const auto staged = [&] {
    const auto run = git({"diff", "--cached", "--name-only"});
    return run && run->success() ? run->out : "<failed>";
  };
  const auto finished = [&] {
    return wait_for([&] {
      const auto* status = view().git_status();
      return status->operations_running() == 0 && !status->loading();
    });
  };
  act(actions::StageBranchFile{"a.txt"});
  ASSERT_TRUE(finished());
  EXPECT_FALSE(view().git_panel.error.has_value())
      << (view().git_panel.error ? view().git_panel.error->details : "");
  EXPECT_EQ(staged(), "a.txt\n");
  act(actions::StageAllBranchFiles{});
  ASSERT_TRUE(finished());
  EXPECT_EQ(staged(), "a.txt\nb.txt\nsub/keep\n");
  EXPECT_EQ(view().git_status()->git_repo_root(), repo / "sub");
}

// A git task whose worker is gone before it answers still ends: the git buttons come back
// and the error card says the task stopped.
TEST_F(TerminalViewTest, AGitTaskWhoseWorkerEndsUnansweredEndsWithAnError) {
  commit_files(home_.home() / "repo", {{"a.txt", "one\n"}});
  ASSERT_TRUE(git_in(home_.home() / "repo")({"branch", "other"}).has_value());
  std::size_t started = 0;
  git_worker_ = [&](std::string, std::move_only_function<void()>) { ++started; };
  open_pane_in_repository("repo", [](const auto& status) { return status.branch == "trunk"; });
  act(actions::SwitchBranch{"other", false});
  EXPECT_EQ(started, 1u);
  ASSERT_TRUE(wait_for([&] { return view().git_panel.op == GitOpState::None; }));
  ASSERT_TRUE(view().git_panel.error.has_value());
  EXPECT_EQ(view().git_panel.error->title, "Branch switch failed");
  EXPECT_EQ(view().git_panel.error->details, "the git task stopped without an answer");
  settle();
  EXPECT_TRUE(drawn("Branch switch failed").has_value());
}

// Generate sends the staged diff of the ticked files to the model, leaving out the ones
// that look like secrets (the panel says so), and the reply becomes the commit message.
TEST_F(TerminalViewTest, AFileTickedWhileTheWatcherRefreshesStaysTicked) {
  const auto repo = home_.home() / "held";
  ASSERT_NO_FATAL_FAILURE(changed_repository(repo, {"a.txt"}));
  const HeldAdd held = hold_git_add(repo, home_.root());
  open_pane_in_repository("held", [](const auto& status) { return status.files.size() == 1; });
  std::ofstream(held.armed) << "";
  act(actions::StageBranchFile{"a.txt"});
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(held.started); }));
  // The repository watcher's signal comes while git still adds the file: the status is
  // not read halfway through, so the tick stays.
  with_view([&](TerminalView& v, TerminalView::Context&) { v.refresh_git_status(repo); });
  ASSERT_TRUE(wait_for([&] { return !view().git_status()->loading(); }));
  settle();
  EXPECT_EQ(view().staged_paths, std::set<std::string>{"a.txt"});
  EXPECT_EQ(view().git_status()->operations_running(), 1u);
  std::ofstream(held.release) << "";
  ASSERT_TRUE(wait_for([&] {
    const auto* git = view().git_status();
    return git->operations_running() == 0 && !git->loading() && git->git_status_snapshot() &&
           git->git_status_snapshot()->staged == 1;
  }));
  EXPECT_EQ(view().staged_paths, std::set<std::string>{"a.txt"});
  EXPECT_FALSE(view().git_panel.error.has_value());
}

TEST_F(TerminalViewTest, GitTasksOfOneRepositoryRunOneAfterAnother) {
  const auto repo = home_.home() / "lane";
  ASSERT_NO_FATAL_FAILURE(changed_repository(repo, {"a.txt", "b.txt"}));
  const HeldAdd held = hold_git_add(repo, home_.root());
  open_pane_in_repository("lane", [](const auto& status) { return status.files.size() == 2; });
  std::ofstream(held.armed) << "";
  // Staging everything holds the index; the commit asked for meanwhile waits for it
  // instead of finding the index locked.
  act(actions::StageAllBranchFiles{});
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(held.started); }));
  EXPECT_EQ(view().staged_paths, (std::set<std::string>{"a.txt", "b.txt"}));
  with_view([](TerminalView& v, auto&) { v.commit_editor().set_text("Both"); });
  act(actions::CommitBranchChanges{});
  EXPECT_EQ(view().git_panel.op, GitOpState::Committing);
  loop_->run_until_idle();
  std::ofstream(held.release) << "";
  ASSERT_TRUE(wait_for([&] { return view().git_panel.op == GitOpState::None; }));
  EXPECT_FALSE(view().git_panel.error.has_value())
      << (view().git_panel.error ? view().git_panel.error->details : "");
  const auto git = git_in(repo);
  const auto log = git({"log", "-1", "--format=%s", "--name-only"});
  ASSERT_TRUE(log.has_value());
  EXPECT_EQ(log->out, "Both\n\na.txt\nb.txt\n");
  // The ticks are the index's: nothing is staged any more.
  ASSERT_TRUE(wait_for([&] {
    const auto* status = view().git_status();
    return status->operations_running() == 0 && !status->loading() &&
           status->git_status_snapshot() && status->git_status_snapshot()->changed == 0;
  }));
  EXPECT_TRUE(view().staged_paths.empty());
  const auto staged = git({"diff", "--cached", "--name-only"});
  ASSERT_TRUE(staged.has_value());
  EXPECT_EQ(staged->out, "");
}

TEST_F(TerminalViewTest, TheGitPanelsGenerateWritesTheMessageFromTheDiffWithoutTheSecrets) {
  const auto repo = home_.home() / "repo";
  std::filesystem::create_directories(repo);
  const auto git = git_in(repo);
  ASSERT_TRUE(git({"init", "-q", "-b", "trunk"}).has_value());
  std::ofstream(repo / "a.txt") << "one\n";
  std::ofstream(repo / ".env") << "TOKEN=old\n";
  ASSERT_TRUE(git({"add", "."}).has_value());
  ASSERT_TRUE(git({"commit", "-q", "-m", "start"}).has_value());
  std::ofstream(repo / "a.txt") << "one\nfour\n";
  std::ofstream(repo / ".env") << "TOKEN=hunter2\n";
  ASSERT_TRUE(git({"add", "a.txt", ".env"}).has_value());

  struct Seen {
    std::mutex lock;
    std::vector<std::string> files;
    std::string prompt;
  };
  auto seen = std::make_shared<Seen>();
  commit_writer_ =
      [seen](const std::filesystem::path& root,
             const std::vector<std::string>& files) -> kelmora_common::Result<std::string> {
    auto request = commit_message_request(root, files);
    if (!request) return std::unexpected(request.error());
    std::lock_guard lock(seen->lock);
    seen->files = files;
    seen->prompt = request->prompt;
    return std::string("feat: add four");
  };
  open_pane_in_repository("repo", [](const auto& status) { return status.files.size() == 2; });
  ASSERT_TRUE(wait_for([&] { return view().staged_paths.size() == 2; }));
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::ToggleBranchDiff{}, cx);
  });
  settle();
  ASSERT_TRUE(drawn("Generate sends the staged diff of 1 file").has_value());
  ASSERT_TRUE(drawn("leaves out .env").has_value());
  const auto generate = drawn("Generate");
  ASSERT_TRUE(generate.has_value());
  click_at(*loop_, window_, {generate->x + 10, generate->y - 4});
  ASSERT_TRUE(wait_for([&] { return view().commit_editor().text() == "feat: add four"; }));
  EXPECT_EQ(view().git_panel.op, GitOpState::None);
  std::lock_guard lock(seen->lock);
  EXPECT_EQ(seen->files, std::vector<std::string>{"a.txt"});
  EXPECT_NE(seen->prompt.find("+four"), std::string::npos);
  EXPECT_EQ(seen->prompt.find("hunter2"), std::string::npos);
  EXPECT_EQ(seen->prompt.find(".env"), std::string::npos);
  // Nothing was staged or unstaged by asking.
  EXPECT_EQ(git({"diff", "--cached", "--name-only"})->out, ".env\na.txt\n");
}

// A row's discard button asks first, in a dialog over the whole pane: a click beside the
// dialog reaches nothing under it, Cancel keeps the file, and Discard restores it.
TEST_F(TerminalViewTest, DiscardingAFileAsksInADialogOverThePane) {
  const auto repo = home_.home() / "repo";
  std::filesystem::create_directories(repo);
  const auto git = git_in(repo);
  ASSERT_TRUE(git({"init", "-q", "-b", "trunk"}).has_value());
  std::ofstream(repo / "a.txt") << "one\n";
  std::ofstream(repo / "b.txt") << "one\n";
  ASSERT_TRUE(git({"add", "."}).has_value());
  ASSERT_TRUE(git({"commit", "-q", "-m", "start"}).has_value());
  // a.txt's "-0" is drawn nowhere else (the totals read +3 and -1).
  std::ofstream(repo / "a.txt") << "one\ntwo\nthree\n";
  std::ofstream(repo / "b.txt") << "uno\n";
  const auto content = [&] {
    std::ifstream in(repo / "a.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  open_pane_in_repository("repo", [](const auto& status) { return status.files.size() == 2; });
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::ToggleBranchDiff{}, cx);
  });
  settle();
  // The discard button follows the row's toggle, right of its counts.
  const auto counts = drawn("-0");
  ASSERT_TRUE(counts.has_value());
  const auto discard_at = core::Vector2F{counts->x + 56, counts->y - 4};
  click_at(*loop_, window_, discard_at);
  ASSERT_TRUE(wait_for([&] { return view().popups.pending_confirm.has_value(); }));
  settle();
  const auto title = drawn("Discard changes to this file?");
  ASSERT_TRUE(title.has_value());
  // Beside the dialog: the backdrop takes the press, the panel's stage-all button under it
  // (the rightmost "+" of the header) does not get it.
  const auto header = drawn("2 files changed", rich_output::kWeightMedium);
  ASSERT_TRUE(header.has_value());
  const auto stage_all = [&](float header_y) {
    const auto font =
        store_->select_font(view().font_family_id, pembraui_core::fonts::FontStyle::Normal,
                            pembraui_core::fonts::kWeightNormal);
    std::optional<core::Vector2F> best;
    for (const auto at : drawn_glyphs(*loop_, window_, *store_, font, '+')) {
      if (std::abs(at.y - header_y) < 8 && (!best || at.x > best->x)) best = at;
    }
    return best;
  };
  const auto plus = stage_all(header->y);
  ASSERT_TRUE(plus.has_value());
  click_at(*loop_, window_, {plus->x + 4, plus->y - 5});
  settle();
  ASSERT_TRUE(view().popups.pending_confirm.has_value());
  EXPECT_TRUE(view().staged_paths.empty());
  const auto cancel = drawn("Cancel");
  ASSERT_TRUE(cancel.has_value());
  EXPECT_GT(cancel->y, title->y);
  click_at(*loop_, window_, {cancel->x + 8, cancel->y - 4});
  ASSERT_TRUE(wait_for([&] { return !view().popups.pending_confirm.has_value(); }));
  EXPECT_EQ(content(), "one\ntwo\nthree\n");

  settle();
  click_at(*loop_, window_, discard_at);
  ASSERT_TRUE(wait_for([&] { return view().popups.pending_confirm.has_value(); }));
  settle();
  // The confirm button is the one right of Cancel.
  click_at(*loop_, window_, {cancel->x + 100, cancel->y - 4});
  ASSERT_TRUE(wait_for([&] { return content() == "one\n"; }));
  EXPECT_FALSE(view().popups.pending_confirm.has_value());
  ASSERT_TRUE(wait_for([&] {
    const auto* status = view().git_status();
    return status && status->git_status_snapshot() &&
           status->git_status_snapshot()->files.size() == 1;
  }));
  settle();
  EXPECT_EQ(git({"diff", "--cached", "--name-only"})->out, "");
  // Without the dialog that button stages everything.
  const auto shorter = drawn("1 file changed", rich_output::kWeightMedium);
  ASSERT_TRUE(shorter.has_value());
  const auto plus_now = stage_all(shorter->y);
  ASSERT_TRUE(plus_now.has_value());
  click_at(*loop_, window_, {plus_now->x + 4, plus_now->y - 5});
  ASSERT_TRUE(wait_for([&] { return git({"diff", "--cached", "--name-only"})->out == "b.txt\n"; }));
}

TEST_F(TerminalViewTest, GitStatusFollowsCommandsAndChangesOnDisk) {
  const auto repo = home_.home() / "repo";
  std::filesystem::create_directories(repo);
  ASSERT_TRUE(git_status::run_git(repo, {"init", "-q", "-b", "trunk"}).has_value());
  ASSERT_TRUE(git_status::run_git(repo, {"-c", "user.name=t", "-c", "user.email=t@example.com",
                                         "commit", "-q", "--allow-empty", "-m", "start"})
                  .has_value());
  open_pane();
  const auto branch = [&]() -> std::string {
    const auto* git = view().git_status();
    return git && git->git_status_snapshot() ? git->git_status_snapshot()->branch : "";
  };
  const auto untracked = [&]() -> std::uint32_t {
    const auto* git = view().git_status();
    return git && git->git_status_snapshot() ? git->git_status_snapshot()->untracked : 0;
  };
  kelmora_common::testing::LogCapture logs;
  run("cd repo");
  ASSERT_TRUE(wait_for([&] { return branch() == "trunk"; })) << branch();
  // A command that changes the repository refreshes the status when it ends.
  run("git checkout -q -b feature");
  ASSERT_TRUE(wait_for([&] { return branch() == "feature"; })) << branch();
  // A file written behind the shell's back reaches the status through the watcher, once its
  // thread watches the repository (on a busy machine that can come after the commands).
  ASSERT_TRUE(wait_for([&] { return logs.contains("[git-watch] watching " + repo.string()); }))
      << "the watcher never announced " << repo << "; the log:\n"
      << logs.all();
  const std::string_view change = "[git-watch] file change \u2192 refreshing git status";
  // Each change the watcher reports is logged at info, where a default log shows it.
  const int changes_before = logs.count(change, "INFO");
  std::ofstream(repo / "new.txt") << "new\n";
  ASSERT_TRUE(
      wait_for([&] { return logs.count(change, "INFO") > changes_before && untracked() == 1; }));
  run("git add new.txt");
  ASSERT_TRUE(wait_for([&] { return view().staged_paths == std::set<std::string>{"new.txt"}; }));
  // Moving into the watched directory again keeps the watcher.
  const auto watched = view().watched_dir;
  run("cd .");
  EXPECT_EQ(view().watched_dir, watched);
}

// A hovered button of the git panel shows its tool-tip 6 px under it, also on the last row
// of the file list, whose tip falls below the list's scrolled area.
TEST_F(TerminalViewTest, TheGitPanelsLastRowShowsItsToolTipBelowTheList) {
  const auto repo = home_.home() / "repo";
  commit_files(repo, {{"a.txt", "one\ntwo\n"}, {"tool.py", "x = 1\ny = 2\nz = 3\n"}});
  std::ofstream(repo / "a.txt") << "one\nfour\nfive\n";
  std::ofstream(repo / "tool.py") << "x = 1\nw = 0\n";
  open_pane_in_repository("repo", [](const auto& status) { return status.files.size() == 2; });
  act(actions::ToggleBranchDiff{});
  settle();
  // tool.py, the last row, is the one that removed two lines; its toggle follows the count.
  const auto removed = drawn("-2");
  ASSERT_TRUE(removed.has_value());
  EXPECT_FALSE(drawn("Stage").has_value());
  core::MouseMoved moved;
  moved.position = {removed->x + 28, removed->y - 4};
  loop_->send_event(window_, moved);
  settle();
  const auto tip = drawn("Stage");
  ASSERT_TRUE(tip.has_value());
  EXPECT_GT(tip->y, removed->y);
}

}  // namespace
}  // namespace kelmora::terminal::view
