// The project sidebar's model in the runtime's headless mode, over real git repositories:
// when it detects, carries over and drops projects, how it follows a repository's git
// state, and which output lines it keeps as errors and warnings.

#include "workspace/project_sidebar/model.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kelmora_common/process.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "pembraui_core/core/headless.hpp"

namespace kelmora::workspace::project_sidebar {
namespace {

namespace core = pembraui_core::core;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Counts the model's events.
struct EventCount {
  int events = 0;
  // Counted apart from `events`, because the model may emit an event for subscribers and notify
  // observers independently, and the tests check both.
  int notifications = 0;
};

// Runs git directly with an argument list, so no shell quoting applies. The assertion returns from
// this function only: a failing git marks the test as failed, with git's error text, while the
// caller carries on.
void run_git(const fs::path& dir, std::vector<std::string> args) {
  kelmora_common::SpawnOptions options;
  options.argv = {"git"};
  for (auto& a : args) options.argv.push_back(std::move(a));
  options.cwd = dir;
  auto run = kelmora_common::run_process(std::move(options));
  ASSERT_TRUE(run && run->status.success()) << (run ? run->err : run.error().message());
}

class ProjectSidebarModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the first repository is made: the branch test expects `main` from
    // `defaultBranch`, and its commit needs an identity. The stream is a temporary, so the file is
    // flushed and closed at the end of this statement.
    std::ofstream(home_.home() / ".gitconfig")
        << "[user]\n\tname = Test\n\temail = test@example.invalid\n[init]\n\tdefaultBranch = "
           "main\n";
    auto loop = core::HeadlessLoop::create(kelmora_common::real_clock());
    ASSERT_TRUE(loop.has_value()) << loop.error().message();
    loop_.emplace(std::move(*loop));
    loop_->app().update([&](core::AppContext& cx) {
      model_ = cx.add_model<ProjectSidebarModel>(
          [](ProjectSidebarModel::Context&) { return ProjectSidebarModel(); });
      counter_ =
          cx.add_model<EventCount>([](core::ModelContext<EventCount>&) { return EventCount{}; });
      // Subscribed only once both models exist and before a test touches the sidebar, so the
      // counts start at zero and miss nothing.
      cx.update_model(*counter_, [&](EventCount&, core::ModelContext<EventCount>& ccx) {
        ccx.subscribe_to_model(*model_, [](EventCount& c, const auto&, const ProjectSidebarEvent&,
                                           core::ModelContext<EventCount>&) { ++c.events; });
        ccx.observe_model(*model_, [](EventCount& c, const auto&, core::ModelContext<EventCount>&) {
          ++c.notifications;
        });
      });
    });
  }
  void TearDown() override {
    // `loop_` is still empty when SetUp stopped at its assertion, and TearDown runs even then.
    if (loop_) loop_->shut_down();
  }

  // Makes a repository without commits, with a subfolder and a package.json that supplies the
  // project name. `package_name` goes into the JSON unescaped, so it must hold no quotes or
  // backslashes. The path comes back canonical so that it can be compared with a project's `dir`
  // even when the temporary folder is reached through a symlink.
  fs::path repo(const std::string& name, const std::string& package_name) {
    const fs::path dir = home_.root() / name;
    fs::create_directories(dir / "sub");
    run_git(home_.root(), {"init", "-q", dir.string()});
    std::ofstream(dir / "package.json") << "{\"name\": \"" << package_name << "\"}";
    return fs::canonical(dir);
  }

  void sync(std::vector<fs::path> dirs, std::optional<fs::path> active) {
    loop_->app().update([&](core::AppContext& cx) {
      cx.update_model(*model_, [&](ProjectSidebarModel& m, ProjectSidebarModel::Context& mcx) {
        m.sync(dirs, active, mcx);
      });
    });
  }
  void record(std::vector<std::vector<std::string>> batches) {
    loop_->app().update([&](core::AppContext& cx) {
      cx.update_model(*model_, [&](ProjectSidebarModel& m, ProjectSidebarModel::Context& mcx) {
        m.record_output_issues(batches, mcx);
      });
    });
  }
  const ProjectSidebarModel& model() {
    // The explicit return type matters: without it the lambda would return a copy of the model
    // instead of a reference to the one the loop owns.
    return loop_->app().update(
        [&](core::AppContext& cx) -> const ProjectSidebarModel& { return cx.read_model(*model_); });
  }
  int events() {
    return loop_->app().update(
        [&](core::AppContext& cx) { return cx.read_model(*counter_).events; });
  }
  int notifications() {
    return loop_->app().update(
        [&](core::AppContext& cx) { return cx.read_model(*counter_).notifications; });
  }
  // Waits for the detections in flight; true when `done` then holds.
  bool settle(const std::function<bool()>& done) {
    return loop_->run_until(
        [&] {
          // Queued work runs before the check, so `done` sees the results of detections that have
          // already come back. After 30 seconds without success the wait gives up.
          loop_->run_until_idle();
          return done();
        },
        30s);
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& p : model().projects) out.push_back(p.name);
    return out;
  }

  // Members are destroyed in reverse order, so the handles go before the loop and the temporary
  // home goes last.
  kelmora_common::testing::TempHome home_;
  std::optional<core::HeadlessLoop> loop_;
  std::optional<core::ModelHandle<ProjectSidebarModel>> model_;
  std::optional<core::ModelHandle<EventCount>> counter_;
};

TEST_F(ProjectSidebarModelTest, ARootIsDetectedOnceAndCarriedOverInsideItsRepository) {
  const fs::path a = repo("alpha", "alpha-app");
  sync({a}, a);
  EXPECT_EQ(events(), 1);
  EXPECT_TRUE(model().projects.empty());  // until its detection returns
  ASSERT_TRUE(settle([&] { return model().projects.size() == 1; }));
  // One event for the sync itself and a second for the detection's result.
  EXPECT_EQ(events(), 2);
  EXPECT_EQ(model().projects[0].name, "alpha-app");

  // The same folder again changes nothing and detects nothing.
  sync({a}, a);
  loop_->run_until_idle();
  EXPECT_EQ(events(), 2);

  // A subfolder of the same repository: the active folder changed, the project is the one
  // detected in the first folder.
  sync({a / "sub"}, a / "sub");
  loop_->run_until_idle();
  // Just one more event, for the changed active folder; a repeated detection that reported a
  // result would have raised the count further.
  EXPECT_EQ(events(), 3);
  ASSERT_EQ(model().projects.size(), 1u);
  EXPECT_EQ(model().projects[0].dir, a);
}

TEST_F(ProjectSidebarModelTest, IssuesStayFromRepositoryToRepositoryAndGoOutsideEvery) {
  const fs::path a = repo("alpha", "alpha-app");
  const fs::path b = repo("beta", "beta-app");
  sync({a}, a);
  ASSERT_TRUE(settle([&] { return model().projects.size() == 1; }));
  record({{"error: cannot open file"}});
  ASSERT_EQ(model().issue_log.issues.size(), 1u);

  sync({b}, b);
  // Alpha's project goes at once, without waiting for beta's detection, while the issue recorded
  // under alpha stays.
  EXPECT_TRUE(model().projects.empty());
  EXPECT_EQ(model().issue_log.issues.size(), 1u);
  // A second sync before B's detection returns starts another; one project comes of both.
  sync({b}, b);
  ASSERT_TRUE(settle([&] { return model().projects.size() == 1; }));
  // Lets a result still queued from the other detection arrive, so a duplicate entry would show up
  // in the names.
  loop_->run_until_idle();
  EXPECT_EQ(names(), (std::vector<std::string>{"beta-app"}));

  const int before = events();
  // The parent folder of both repositories, where no `git init` was run. Projects and issues are
  // cleared together under a single event.
  sync({home_.root()}, home_.root());
  EXPECT_EQ(events(), before + 1);
  EXPECT_TRUE(model().projects.empty());
  EXPECT_TRUE(model().issue_log.issues.empty());
  // The remembered lines must go with the issues, otherwise the same line printed later would be
  // taken for a duplicate.
  EXPECT_TRUE(model().issue_log.seen_issue_lines.empty());

  record({{"warning: again"}});
  sync({}, std::nullopt);
  EXPECT_TRUE(model().issue_log.issues.empty());
}

TEST_F(ProjectSidebarModelTest, ProjectsOfSeveralRootsAreSortedByName) {
  // Folder names and sync order would both put zebra first, so only sorting by package name gives
  // moose, zebra.
  const fs::path z = repo("first", "zebra");
  const fs::path m = repo("second", "moose");
  sync({z, m}, z);
  ASSERT_TRUE(settle([&] { return model().projects.size() == 2; }));
  EXPECT_EQ(names(), (std::vector<std::string>{"moose", "zebra"}));
}

TEST_F(ProjectSidebarModelTest, AProjectIsDetectedAgainWhenItsGitStateChanges) {
  const fs::path a = repo("alpha", "alpha-app");
  // `--allow-empty` is needed because nothing has been staged; package.json stays untracked.
  run_git(a, {"commit", "-q", "--allow-empty", "-m", "one"});
  sync({a}, a);
  ASSERT_TRUE(settle([&] { return model().projects.size() == 1; }));
  EXPECT_EQ(model().projects[0].branch, "main");

  run_git(a, {"checkout", "-q", "-b", "feature/sidebar"});
  // Roots and active folder are the same as before, so only the changed branch can cause a new
  // detection.
  sync({a}, a);
  ASSERT_TRUE(settle([&] {
    // The branch is part of the condition because the old project may still be listed, which would
    // satisfy the size alone. The size check comes first to guard the index.
    return model().projects.size() == 1 && model().projects[0].branch == "feature/sidebar";
  }));
  // Unchanged again: no further detection, no event.
  const int before = events();
  sync({a}, a);
  loop_->run_until_idle();
  EXPECT_EQ(events(), before);
}

TEST_F(ProjectSidebarModelTest, ErrorAndWarningLinesAreKeptOnceEach) {
  // Eleven lines go in and six stay. Duplicates are compared after trimming but with case kept:
  // "Error:" and "error:" are two issues, while "  error something" and "error something" are one.
  // A line with both words counts as an error, and "err" alone is not enough.
  record({{"Error: cannot open file", "error: cannot open file", "error: cannot open file",
           "  warning: unused variable", "warning: see error: E42", "  error something",
           "error something", "ok", "err", "all good", "Traceback (most recent call last):"}});
  struct Expected {
    const char* text;
    IssueKind kind;
  };
  const Expected expected[] = {
      {"Error: cannot open file", IssueKind::Error},
      {"error: cannot open file", IssueKind::Error},
      {"warning: unused variable", IssueKind::Warning},
      {"warning: see error: E42", IssueKind::Error},
      {"error something", IssueKind::Error},
      {"Traceback (most recent call last):", IssueKind::Error},
  };
  const auto& issues = model().issue_log.issues;
  // Has to stop the test on a mismatch, since the loop indexes `expected` by the issues' count.
  ASSERT_EQ(issues.size(), std::size(expected));
  for (std::size_t i = 0; i < issues.size(); ++i) {
    EXPECT_EQ(issues[i].text, expected[i].text);
    EXPECT_EQ(issues[i].severity, expected[i].kind) << expected[i].text;
  }
  // One event for the whole batch, not one per issue.
  EXPECT_EQ(events(), 1);
  // The sidebar draws again from the notification; a block with nothing to keep tells no one.
  EXPECT_EQ(notifications(), 1);
  record({{"ok", "all good"}});
  EXPECT_EQ(notifications(), 1);
}

TEST_F(ProjectSidebarModelTest, TwentyIssuesFillTheListAndLaterOnesAreDropped) {
  std::vector<std::string> lines;
  // Numbers 0 to 24: the first twenty, 0 to 19, are kept and 20 to 24 are dropped, so the oldest
  // issues win over newer ones.
  for (int i = 0; i < 25; ++i) lines.push_back("error: number " + std::to_string(i));
  record({lines});
  ASSERT_EQ(model().issue_log.issues.size(), 20u);
  EXPECT_EQ(model().issue_log.issues.back().text, "error: number 19");
  const int before = events();
  record({{"error: one more"}});
  EXPECT_EQ(model().issue_log.issues.size(), 20u);
  // A new error that finds the list full changes nothing, so no event is sent.
  EXPECT_EQ(events(), before);
}

}  // namespace
}  // namespace kelmora::workspace::project_sidebar
