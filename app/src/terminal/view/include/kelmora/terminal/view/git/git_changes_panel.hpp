#pragma once
// git/ holds the git changes panel over the input and the commit message it asks the model for.

// The card over the input that lists the files changed since the last commit: a header
// with the totals and the stage-all, discard-all and close buttons; one row per file with
// its badge, counts, stage toggle and discard button; the commit-message editor with its
// Generate button; and the footer with the staged count and the commit buttons. Builders
// only: a click pushes one terminal action to the view on top of the view stack.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora/terminal/view/pane/pane_record.hpp"
#include "kelmora/theme/colors.hpp"
#include "pembraui_core/elements/element.hpp"

namespace pembraui_core::core {
class AppContext;
}

namespace kelmora::terminal::view {

class TerminalView;

// The letter of a file's badge and its colour; none means the dimmed foreground.
struct FileBadge {
  std::string letter;
  std::optional<theme::Rgba> color;
};
// Chosen by the text after the name's last dot, compared exactly: a name without a dot,
// or whose only dot starts it, has no extension.
FileBadge file_badge(std::string_view name);

// "1 file changed", "3 files changed".
std::string changed_files_summary(std::size_t count);

// The footer's commit button: "Committing…" while a commit runs, else "Commit N files"
// (or "Commit" with nothing staged).
std::string commit_button_label(GitOpState op, std::size_t staged);

// The line under the commit row that says what Generate sends: "Generate sends the
// staged diff of 2 files · leaves out .env"; empty with nothing staged.
std::string generate_scope_text(const std::vector<std::string>& staged);

// Which of the ten spinner frames shows at `now`: it moves on every 100 ms and reads 0
// before 1970.
std::size_t commit_spinner_index(std::chrono::system_clock::time_point now);

// The panel while it is open and the repository has changed files; null otherwise.
pembraui_core::elements::ElementPtr render_git_changes_panel(TerminalView& view,
                                                             pembraui_core::core::AppContext& app);

// The card of the last failed git step: its title, the details (selectable, scrolled past
// 200 px), a copy button and a close button; null while there is none.
pembraui_core::elements::ElementPtr render_commit_error_card(TerminalView& view);

// `pane` with the error card, when there is one, over its bottom-right corner.
pembraui_core::elements::ElementPtr with_commit_error_card(
    TerminalView& view, pembraui_core::elements::ElementPtr pane);

}  // namespace kelmora::terminal::view
