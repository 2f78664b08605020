// The git panel and the folder menu: staging, discarding, committing, pushing, pulling,
// the branch menu and changing directory. Git runs on threads of its own; tasks of one
// repository wait for each other (from any pane), the pane's status loads wait for its
// tasks, and after the last one the ticked files are read again from the repository.

#include <atomic>
#include <map>
#include <mutex>
#include <type_traits>

#include <fmt/format.h>

#include "actions/terminal_action_arms.hpp"
#include "kelmora/git_status/git.hpp"
#include "kelmora/git_status/operations.hpp"
#include "kelmora/git_status/status_model.hpp"
#include "kelmora/git_status/text.hpp"
#include "kelmora/terminal/view/input/shell_quoting.hpp"
#include "kelmora_common/channel.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/thread.hpp"

namespace kelmora::terminal::view {

using Arms = TerminalActionArms;
using Context = TerminalActionArms::Context;
using kelmora_common::log_error;
using kelmora_common::log_warn;

namespace {

// One lock per repository root: its git tasks run one after another.
std::shared_ptr<std::mutex> repository_lane(const std::filesystem::path& root) {
  // The map is shared by the git threads of every pane, so lanes_lock guards it. It is held just
  // for the lookup, not while a lane is waited for or a git command runs.
  static std::mutex lanes_lock;
  // Weak pointers let a repository's mutex die once no task holds it. The entry stays behind
  // expired, and the next task for that root fills it with a fresh mutex. Callers must keep the
  // returned pointer for as long as they hold the lock.
  static std::map<std::filesystem::path, std::weak_ptr<std::mutex>> lanes;
  std::lock_guard lock(lanes_lock);
  auto& slot = lanes[root];
  if (auto lane = slot.lock()) return lane;
  auto lane = std::make_shared<std::mutex>();
  slot = lane;
  return lane;
}

// What a worker sends back to the main thread. Outcome must be default-constructible, because the
// job and not_run both build an empty one first and fill it in.
template <typename Outcome>
struct GitTaskResult {
  Outcome outcome;                              // the work's own answer
  std::optional<std::set<std::string>> staged;  // the index after the task; none when unread
};

// A task that never ran its work, as its kind of answer: nothing was done.
template <typename Outcome>
Outcome not_run(std::string why) {
  // For string outcomes the text itself is the failure, and an empty string means success, so
  // `why` must not be empty. Other outcomes need a `failure` member, and their remaining fields
  // keep their defaults.
  if constexpr (std::is_same_v<Outcome, std::string>) {
    return why;
  } else {
    Outcome outcome;
    outcome.failure = std::move(why);
    return outcome;
  }
}

// The paths staged in the index of `root`, as git reports them.
std::optional<std::set<std::string>> read_staged_paths(const std::filesystem::path& root) {
  // With -z git ends each path with a NUL and leaves it unquoted, so names with spaces, quotes or
  // newlines arrive as they are. No result at all means the index could not be read, which differs
  // from an empty set, meaning nothing is staged.
  auto out = git_status::run_git_process(root, {"diff", "--cached", "--name-only", "-z"});
  if (!out || !out->success()) return std::nullopt;
  std::set<std::string> staged;
  std::size_t start = 0;
  const std::string& text = out->out;
  while (start < text.size()) {
    const std::size_t end = text.find('\0', start);
    // The last path is taken even without a closing NUL. For "a.txt\0b/c.txt\0", 14 bytes long,
    // stop is 5 and then 13, start moves to 6 and then 14, and the loop ends with two paths.
    const std::size_t stop = end == std::string::npos ? text.size() : end;
    if (stop > start) staged.insert(text.substr(start, stop - start));
    start = stop + 1;
  }
  return staged;
}

// Turns a result into the form the `done` callbacks expect: an empty string for success, otherwise
// the error's message.
std::string failure_of(const kelmora_common::Result<void>& result) {
  return result ? std::string() : result.error().message();
}

// A pane without a status model and a model without a repository both give no root, so callers
// have a single case to handle.
std::optional<std::filesystem::path> git_root_of(const TerminalView& v) {
  const auto* model = v.git_status();
  if (model == nullptr || model->git_repo_root().empty()) return std::nullopt;
  return model->git_repo_root();
}

// Counts 0 both for a tree without changes and while no snapshot has been loaded, so a caller
// cannot tell these apart.
std::uint32_t change_count(const TerminalView& v) {
  const auto* model = v.git_status();
  if (model == nullptr || !model->git_status_snapshot()) return 0;
  return model->git_status_snapshot()->staged + model->git_status_snapshot()->unstaged;
}

// Runs `work` in the repository on a thread, after the repository's earlier tasks; the
// result comes back to `done` on the main thread, with the ticked files read again.
template <typename Work, typename Done>
void start_git_task(TerminalView& v, std::string_view label, Work work, Done done, Context& cx) {
  using Outcome = std::invoke_result_t<Work&, const std::filesystem::path&>;
  using Result = GitTaskResult<Outcome>;
  // Without a repository `done` runs at once, before this function returns. Callers therefore set
  // git_panel.op before calling: setting it afterwards would overwrite the None that `done` has
  // just written and leave the panel busy.
  const auto root = git_root_of(v);
  if (!root) {
    log_warn(kViewLogTarget, "[git] {}: the pane is not in a repository", label);
    done(v, not_run<Outcome>("not a git repository"), cx);
    return;
  }
  auto [tx, rx] = kelmora_common::make_channel<Result>(1);
  // A worker that ends without an answer still ends its task, so the buttons it disabled
  // come back.
  auto answered = std::make_shared<bool>(false);
  // Either the result callback or the end-of-stream callback below may have to report, so both
  // share one `done`. `answered` makes sure it runs once: the first sets it, the second looks at
  // it.
  auto shared_done = std::make_shared<Done>(std::move(done));
  // Registered with the status model until the task is back: the watcher's refreshes wait
  // for it instead of reading the index it is changing.
  auto operation = std::make_shared<git_status::GitRepoStatusModel::OperationHandle>(
      Arms::begin_git_operation(v));
  // The receiving side is set up before the worker starts. The callbacks get the view passed in,
  // while the job further down captures no view, so view state is touched here and not on the git
  // thread.
  cx.spawn_stream_local(
      std::move(rx),
      [shared_done, answered, operation, root = *root](TerminalView& view, Result result,
                                                       Context& cx) mutable {
        *answered = true;
        // With another task of the pane still changing the index, its own read comes later
        // and holds this one's change too.
        const auto* model = view.git_status();
        // This task's own handle is still registered at this point, so a count of 1 means it is
        // the last one running. At 2 another task is pending, and applying this read could undo a
        // tick that was set ahead for it. When the index could not be read, the ticks stay as they
        // are.
        if (result.staged && model != nullptr && model->operations_running() <= 1) {
          view.staged_paths = std::move(*result.staged);
        }
        // The refresh is asked for before the handle is released, and both come before `done`. So
        // `done` sees the ticks already read from the index and may override them, as a made
        // commit does.
        view.refresh_git_status(root);
        operation->reset();
        (*shared_done)(view, std::move(result.outcome), cx);
        cx.notify();
      },
      [shared_done, answered, operation](TerminalView& view, Context& cx) {
        // Reached when the stream ends. After a normal answer the handle is already empty and this
        // reset changes nothing; without an answer it is what lets the pane's status loads go on.
        operation->reset();
        if (*answered) return;
        (*shared_done)(view, not_run<Outcome>("the git task stopped without an answer"), cx);
        cx.notify();
      });
  // Each instantiation of this template has a counter of its own, and the number wraps after 999,
  // so the name is a label for a thread and not a unique key.
  static std::atomic<std::uint32_t> counter{0};
  std::string name = fmt::format("kelmora-git-{}", counter.fetch_add(1) % 1000);
  // The job owns copies or moved values of everything it needs: the folder, the work and the
  // sending end. It has to be a move-only function so that it can hold captures that cannot be
  // copied.
  std::move_only_function<void()> job = [dir = *root, work = std::move(work),
                                         tx = std::move(tx)]() mutable {
    // The panel's paths are git's, from the top of the work tree, and "stage all" means
    // the whole tree: the pane's folder may lie below that top.
    const auto top = git_status::repo_root(dir).value_or(dir);
    // The lane is keyed by the top of the work tree, so panes standing in different subfolders of
    // one repository share it. `lane` is declared before `lock` so that the mutex is unlocked
    // before the pointer keeping it alive goes away.
    auto lane = repository_lane(top);
    std::lock_guard lock(*lane);
    Result result;
    result.outcome = work(top);
    // The index is read while the lane is still held, so no other task started here can change it
    // between the work and the read. It is read after failed work too, which puts ticks that were
    // set ahead back to what git really has.
    result.staged = read_staged_paths(top);
    tx.send(std::move(result));
  };
  Arms::start_git_worker(v, std::move(name), std::move(job));
}

// Pull and branch failures are told by their banner alone.
void report_git_failure(TerminalView& v, std::string_view title, const std::string& failure) {
  // An empty failure means success and leaves the present banner alone; a new failure replaces it.
  if (failure.empty()) return;
  v.git_panel.error = GitPanelError{std::string(title), failure};
}

// A push's outcome is otherwise only seen in the refreshed status, so its failure is also
// logged.
void report_push_failure(TerminalView& v, const std::string& failure) {
  if (failure.empty()) return;
  log_warn(kViewLogTarget, "[git] push failed: {}", failure);
  report_git_failure(v, "Push failed", failure);
}

// Whole-tree and discard operations answer on the pane's notice line: the panel shows what
// they left, and the line says why it is not what was asked.
void notify_git_failure(TerminalView& v, std::string_view operation, std::string_view notice,
                        const std::string& failure) {
  if (failure.empty()) return;
  log_warn(kViewLogTarget, "[git] {} failed: {}", operation, failure);
  v.input_notice = fmt::format("{}: {}", notice, failure);
}

}  // namespace

// A pane without a status model has no refreshes to hold back, so it gets an empty handle.
// Resetting that one is harmless.
git_status::GitRepoStatusModel::OperationHandle Arms::begin_git_operation(TerminalView& v) {
  return v.git_status_.model ? v.git_status_.model->begin_operation() : nullptr;
}

void Arms::run(TerminalView& v, const actions::ToggleGitDiff&, Context& cx) {
  // This arm opens the diff and does not close it, however often it runs. Remembering the present
  // number of edited files, say 3, gives later code a mark to compare against.
  v.git_panel.diff_open = true;
  // The edits card stays closed until the agent edits a further file.
  v.agent_change_count = v.agent_ ? v.agent_->edited_files().size() : 0;
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::ToggleBranchDiff&, Context& cx) {
  v.git_panel.branch_diff_open = !v.git_panel.branch_diff_open;
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::StageBranchFile& a, Context& cx) {
  // The tick flips at once and git follows on its thread. erase returns 1 if the path was ticked,
  // so `ticked` holds the state before the click: true means unstage, false means stage. If git
  // fails, the index read after the task corrects the tick.
  const bool ticked = v.staged_paths.erase(a.rel_path) > 0;
  if (!ticked) v.staged_paths.insert(a.rel_path);
  start_git_task(
      v, "stage",
      [path = a.rel_path, ticked](const std::filesystem::path& root) {
        // The "--" ends git's options, so a file whose name starts with a dash is still taken as a
        // path.
        return ticked ? failure_of(git_status::run_git(root, {"restore", "--staged", "--", path}))
                      : failure_of(git_status::run_git(root, {"add", "--", path}));
      },
      [](TerminalView& view, std::string failure, Context&) {
        if (failure.empty()) return;
        log_warn(kViewLogTarget, "[git] stage/unstage failed: {}", failure);
        view.git_panel.error = GitPanelError{"Git index failed", failure};
      },
      cx);
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::StageAllBranchFiles&, Context& cx) {
  if (const auto* model = v.git_status(); model && model->git_status_snapshot()) {
    // The ticks are set ahead from the last snapshot, while git adds whatever it finds in the tree
    // when the task runs. Files that appeared in between get their tick from the index read after
    // the task.
    for (const auto& file : model->git_status_snapshot()->files) v.staged_paths.insert(file.path);
  }
  start_git_task(
      v, "stage all",
      [](const std::filesystem::path& root) {
        return failure_of(git_status::run_git(root, {"add", "."}));
      },
      [](TerminalView& view, std::string failure, Context&) {
        notify_git_failure(view, "stage all", "Could not stage all files", failure);
      },
      cx);
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::UnstageAllBranchFiles&, Context& cx) {
  // Cleared ahead of git like the other staging arms; should the restore fail, the index read
  // brings the ticks back.
  v.staged_paths.clear();
  start_git_task(
      v, "unstage all",
      [](const std::filesystem::path& root) {
        return failure_of(git_status::run_git(root, {"restore", "--staged", "."}));
      },
      [](TerminalView& view, std::string failure, Context&) {
        notify_git_failure(view, "unstage all", "Could not unstage all files", failure);
      },
      cx);
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::DiscardBranchFileConfirmed& a, Context& cx) {
  // Passes only while ResolveConfirm is running this very action. The comparison is with the whole
  // action, so a dialog answered for one file does not open the way for another.
  if (!v.confirmation_allows(a)) return;
  v.staged_paths.erase(a.rel_path);
  start_git_task(
      v, "discard",
      [path = a.rel_path](const std::filesystem::path& root) {
        // Naming both --staged and --worktree puts the index and the file on disk back to HEAD.
        // With --worktree alone, a staged change would stay in the index and still be committed
        // later.
        return failure_of(git_status::run_git(
            root, {"restore", "--source=HEAD", "--staged", "--worktree", "--", path}));
      },
      [](TerminalView& view, std::string failure, Context&) {
        notify_git_failure(view, "discard file", "Could not discard file", failure);
      },
      cx);
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::DiscardAllBranchChangesConfirmed& a, Context& cx) {
  if (!v.confirmation_allows(a)) return;
  // The confirmation check has to come before this line, since a refused call must leave the ticks
  // untouched as well as the files.
  v.staged_paths.clear();
  start_git_task(
      v, "discard all",
      [](const std::filesystem::path& root) {
        return failure_of(git_status::run_git(
            root, {"restore", "--source=HEAD", "--staged", "--worktree", "--", "."}));
      },
      [](TerminalView& view, std::string failure, Context&) {
        notify_git_failure(view, "discard all", "Could not discard all changes", failure);
      },
      cx);
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::GenerateBranchCommitMsg&, Context& cx) {
  // git_panel.op is the panel's busy mark: commit, push, pull, branch changes and message writing
  // each need it to be None and hold it until they are back. Staging and discarding do not look at
  // it and just queue in the repository's lane.
  if (v.git_panel.op != GitOpState::None || v.staged_paths.empty()) return;
  const auto root = git_root_of(v);
  if (!root) return;
  if (!v.commit_messages_) {
    v.git_panel.error = GitPanelError{"Commit message failed", "no model to write it with"};
    cx.notify();
    return;
  }
  // Sorts the ticked files into those that may be shown to the writer. One held-back file among
  // several does not stop the message; the request is refused only when none remain.
  CommitMessageFiles files =
      commit_message_files(std::vector<std::string>(v.staged_paths.begin(), v.staged_paths.end()));
  if (files.sent.empty()) {
    v.git_panel.error = GitPanelError{"Commit message failed",
                                      "every staged file looks like a secret; nothing was sent"};
    cx.notify();
    return;
  }
  // Set after the early returns above, none of which would clear it again. From here on `finish`
  // is what puts it back to None.
  v.git_panel.op = GitOpState::GeneratingCommitMessage;
  auto [tx, rx] = kelmora_common::make_channel<kelmora_common::Result<std::string>>(1);
  auto answered = std::make_shared<bool>(false);
  const auto finish = [](TerminalView& view, kelmora_common::Result<std::string> message,
                         Context& cx) {
    view.git_panel.op = GitOpState::None;
    if (message) {
      // Replaces whatever the commit editor holds at that moment, including text typed while the
      // message was being written.
      view.commit_editor().set_text(*message);
    } else {
      log_warn(kViewLogTarget, "commit message generation failed: {}", message.error().message());
      view.git_panel.error = GitPanelError{"Commit message failed", message.error().message()};
    }
    cx.notify();
  };
  cx.spawn_stream_local(
      std::move(rx),
      [answered, finish](TerminalView& view, kelmora_common::Result<std::string> message,
                         Context& cx) {
        *answered = true;
        finish(view, std::move(message), cx);
      },
      [answered, finish](TerminalView& view, Context& cx) {
        // The stream also ends after a normal answer, and then there is nothing left to do.
        // Without this branch a writer that stopped early would leave the panel busy for good.
        if (!*answered) {
          finish(view, kelmora_common::fail("write the commit message", "the writer stopped"), cx);
        }
      });
  static std::atomic<std::uint32_t> writers{0};
  // The thread is detached, so nothing joins it. It works on its own copies of the writer, the
  // root and the file list, and its one result travels back through the channel.
  kelmora_common::spawn_thread(
      fmt::format("kelmora-cmsg-{}", writers.fetch_add(1) % 100),
      [writer = v.commit_messages_, root = *root, sent = std::move(files.sent),
       tx = std::move(tx)]() mutable { tx.send(writer(root, sent)); })
      .detach();
  cx.notify();
}

namespace {

// A made commit takes the message and the ticks with it, whatever the push did after it:
// a retry then only pushes.
void take_made_commit(TerminalView& view) {
  // Must run after the index read has been applied, which start_git_task ensures by calling `done`
  // last. With no ticks left, CommitAndPushBranch accepts the now empty message, and that is how
  // the retry gets through.
  view.commit_editor().set_text("");
  view.staged_paths.clear();
  view.git_panel.error.reset();
}

void report_commit_failure(TerminalView& view, const std::string& failure) {
  // Trimmed because git's output usually ends in a newline, which would show in the banner and the
  // log.
  const std::string trimmed(git_status::trim(failure));
  log_error(kViewLogTarget, "[commit] git commit failed: {}", trimmed);
  view.git_panel.error = GitPanelError{"Commit failed", trimmed};
}

void start_commit_task(TerminalView& v, Context& cx) {
  // Files and message are copied now, on the main thread. Ticks or typing that change while the
  // task waits for its lane do not alter what is committed.
  std::vector<std::string> files(v.staged_paths.begin(), v.staged_paths.end());
  const std::string message = v.commit_editor().text();
  v.git_panel.op = GitOpState::Committing;
  start_git_task(
      v, "commit",
      [files = std::move(files), message](const std::filesystem::path& root) {
        return git_status::commit_files(root, files, message);
      },
      [](TerminalView& view, std::string failure, Context&) {
        // Cleared first, on success and failure alike, so that the panel is usable again whatever
        // is reported next.
        view.git_panel.op = GitOpState::None;
        if (failure.empty()) {
          take_made_commit(view);
        } else {
          report_commit_failure(view, failure);
        }
      },
      cx);
  cx.notify();
}

void start_commit_and_push_task(TerminalView& v, Context& cx) {
  std::vector<std::string> files(v.staged_paths.begin(), v.staged_paths.end());
  const std::string message = v.commit_editor().text();
  v.git_panel.op = GitOpState::Pushing;
  start_git_task(
      v, "commit and push",
      [files = std::move(files), message](const std::filesystem::path& root) {
        return git_status::commit_and_push(root, files, message);
      },
      [](TerminalView& view, git_status::CommitAndPushOutcome outcome, Context&) {
        view.git_panel.op = GitOpState::None;
        // This has to come before the failure is reported, because it also resets the error. With
        // committed and push_failed both true, the message and ticks go first and then the "Push
        // failed" banner is set; in the other order the banner would be wiped at once.
        if (outcome.committed) take_made_commit(view);
        if (outcome.failure.empty()) return;
        // A failure that is not the push's belongs to the commit step. Unless `committed` is set,
        // the message and ticks have been kept, so the user can try again.
        if (outcome.push_failed) {
          report_push_failure(view, outcome.failure);
        } else {
          report_commit_failure(view, outcome.failure);
        }
      },
      cx);
  cx.notify();
}

}  // namespace

void Arms::run(TerminalView& v, const actions::CommitBranchChanges&, Context& cx) {
  if (v.git_panel.op != GitOpState::None) return;
  // A plain commit needs both ticked files and a message. Calls lacking either are dropped without
  // a banner.
  if (v.staged_paths.empty() || v.commit_editor().text().empty()) return;
  start_commit_task(v, cx);
}

void Arms::run(TerminalView& v, const actions::CommitAndPushBranch&, Context& cx) {
  if (v.git_panel.op != GitOpState::None) return;
  // The message is required only when something is ticked. With no ticks the task starts with an
  // empty file list, which leaves the push of commits already made; ticks without a message do
  // nothing.
  if (!v.staged_paths.empty() && v.commit_editor().text().empty()) return;
  start_commit_and_push_task(v, cx);
}

void Arms::run(TerminalView& v, const actions::PushBranchChanges&, Context& cx) {
  if (v.git_panel.op != GitOpState::None) return;
  // Set before the task starts, since the task may answer at once when the pane has no repository.
  v.git_panel.op = GitOpState::Pushing;
  start_git_task(
      v, "push",
      [](const std::filesystem::path& root) { return git_status::push_current_branch(root); },
      [](TerminalView& view, std::string failure, Context&) {
        view.git_panel.op = GitOpState::None;
        report_push_failure(view, failure);
      },
      cx);
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::PullBranchChanges&, Context& cx) {
  if (v.git_panel.op != GitOpState::None) return;
  v.git_panel.op = GitOpState::Pulling;
  start_git_task(
      v, "pull",
      [](const std::filesystem::path& root) { return git_status::pull_current_branch(root); },
      [](TerminalView& view, std::string failure, Context&) {
        // Back to None whether or not the pull worked. On success no banner is set, and the
        // refreshed status shows the result.
        view.git_panel.op = GitOpState::None;
        report_git_failure(view, "Branch operation failed", failure);
      },
      cx);
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::DismissCommitError&, Context& cx) {
  v.git_panel.error.reset();
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::CopyCommitError& a, Context& cx) {
  v.copy_text(a.text, cx.app());
  v.git_panel.commit_error_copied = true;
  cx.notify();
  // The copied mark is shown for 1.5 seconds. The callback needs its own notify, because the one
  // above was for setting the mark.
  cx.spawn_timer(std::chrono::milliseconds(1500),
                 [](TerminalView& view, std::optional<pembraui_core::core::Instant>, Context& cx) {
                   view.git_panel.commit_error_copied = false;
                   cx.notify();
                 });
}

// --- the branch menu

void Arms::run(TerminalView& v, const actions::ToggleBranchMenu&, Context& cx) {
  // Opening one menu closes the folder, mode and model menus, so two of them do not stand open
  // together. The same three are closed when this toggle closes its own menu.
  v.git_panel.branch_menu_open = !v.git_panel.branch_menu_open;
  v.git_panel.folder_menu_open = false;
  v.popups.mode_menu_open = false;
  v.popups.model_menu_open = false;
  if (v.git_panel.branch_menu_open) {
    // The old list is dropped first, so names from an earlier opening or another repository are
    // not offered while the new ones load. If listing fails, the list simply stays unset.
    v.git_panel.branch_list.reset();
    if (const auto root = git_root_of(v)) {
      cx.spawn_local(
          [root = *root] { return git_status::list_local_branches(root); },
          [](TerminalView& view, std::optional<std::vector<std::string>> branches, Context& cx) {
            // The answer goes through handle_action like any other action, so BranchListLoaded is
            // the one place here that fills in the list.
            if (branches) view.handle_action(actions::BranchListLoaded{*branches}, cx);
          });
    }
    v.branch_name_editor_->set_text("");
    v.branch_name_editor_->focus();
  }
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::CloseBranchMenu&, Context& cx) {
  v.git_panel.branch_menu_open = false;
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::BranchListLoaded& a, Context& cx) {
  // Stored even if the menu was closed in the meantime; the next opening resets it before loading
  // again.
  v.git_panel.branch_list = a.branches;
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::SwitchBranch& a, Context& cx) {
  if (v.git_panel.op != GitOpState::None) return;
  const auto* model = v.git_status();
  // Without a branch name `current` is empty, so it matches no real branch and the switch goes
  // ahead.
  const std::string current = model ? model->git_branch_name().value_or("") : std::string();
  v.git_panel.branch_menu_open = false;
  if (a.name == current) {
    cx.notify();
    return;
  }
  const std::uint32_t changes = change_count(v);
  // The first run stops here and asks. The dialog then sends the same action with force set to
  // true, which starts again from the top with a fresh busy check and branch name and skips just
  // this question.
  if (changes > 0 && !a.force) {
    v.popups.pending_confirm = PendingConfirm{
        "Switch branch with uncommitted changes?",
        fmt::format("{} uncommitted change(s) will be carried over to '{}'. If any of them "
                    "conflict with that branch, git will refuse and nothing will move. Commit "
                    "or stash first to keep them on '{}'.",
                    changes, a.name, current),
        "Switch anyway", TerminalAction{actions::SwitchBranch{a.name, true}}, true};
    cx.notify();
    return;
  }
  // Branch changes borrow the Committing state. What matters to the other arms is that it is not
  // None, which keeps a commit, push or pull from starting halfway through.
  v.git_panel.op = GitOpState::Committing;
  start_git_task(
      v, "switch branch",
      [name = a.name](const std::filesystem::path& root) {
        // The last argument is false for switching to an existing branch and true in
        // CreateBranchFromInput. The action's force flag is not passed on, so git can still refuse
        // a switch that conflicts with local changes.
        return failure_of(git_status::switch_branch(root, name, false));
      },
      [](TerminalView& view, std::string failure, Context&) {
        view.git_panel.op = GitOpState::None;
        report_git_failure(view, "Branch switch failed", failure);
      },
      cx);
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::CreateBranchFromInput&, Context& cx) {
  if (v.git_panel.op != GitOpState::None) return;
  const std::string name = v.branch_name_editor().text();
  if (name.empty()) return;
  // A refused name leaves the menu open and the text in place, so it can be corrected. The editor
  // is cleared further down, once the name has passed.
  if (auto problem = git_status::validate_branch_name(name)) {
    v.git_panel.error = GitPanelError{"Invalid branch name", *problem};
    cx.notify();
    return;
  }
  v.git_panel.branch_menu_open = false;
  v.git_panel.op = GitOpState::Committing;
  v.branch_name_editor_->set_text("");
  start_git_task(
      v, "create branch",
      [name](const std::filesystem::path& root) {
        return failure_of(git_status::switch_branch(root, name, true));
      },
      [](TerminalView& view, std::string failure, Context&) {
        view.git_panel.op = GitOpState::None;
        report_git_failure(view, "Branch switch failed", failure);
      },
      cx);
  cx.notify();
}

// --- the folder menu

void Arms::run(TerminalView& v, const actions::ToggleFolderMenu&, Context& cx) {
  v.git_panel.folder_menu_open = !v.git_panel.folder_menu_open;
  v.git_panel.branch_menu_open = false;
  v.popups.mode_menu_open = false;
  v.popups.model_menu_open = false;
  if (v.git_panel.folder_menu_open) {
    // Reset for the same reason as the branch list: folders of an earlier directory must not be
    // offered for the present one.
    v.git_panel.folder_list.reset();
    // The picker offers the folders of the directory its chip names, in a repository or not.
    std::filesystem::path cwd;
    {
      // The session's state is read under its mutex. The path is copied and the lock released at
      // the end of the block, so listing a slow directory does not hold up others who need the
      // session.
      std::lock_guard lock(v.session()->mutex);
      cwd = v.session()->state.cwd;
    }
    cx.spawn_local(
        [cwd] {
          // The directory travels with its folders, so the listing still says where it belongs if
          // the shell changes directory while it loads.
          return actions::FolderListLoaded{cwd.string(), git_status::list_subdirectories(cwd)};
        },
        [](TerminalView& view, std::optional<actions::FolderListLoaded> listed, Context& cx) {
          if (listed) view.handle_action(*listed, cx);
        });
  }
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::CloseFolderMenu&, Context& cx) {
  v.git_panel.folder_menu_open = false;
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::FolderListLoaded& a, Context& cx) {
  v.git_panel.folder_list = FolderListing{a.dir, a.dirs};
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::ChangeDirectory& a, Context& cx) {
  v.git_panel.folder_menu_open = false;
  // The change is made by running a cd command in the pane's shell, since a process cannot change
  // another's working directory. The line is built for the kind of shell in use because quoting
  // rules differ between shells.
  v.run_shell_input(cd_command_line(a.path, v.shell_kind()), cx);
}

}  // namespace kelmora::terminal::view
