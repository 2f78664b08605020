#pragma once

// The pane of the tests that drive a real TerminalView over a real bash in the runtime's
// headless mode: the fakes it is wired with (agent, self-heal store, clipboard) and the
// fixture's drivers and readings of what the pane drew.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "drawn_glyphs.hpp"
#include "drawn_text.hpp"
#include "input_editor/input_editor.hpp"
#include "kelmora/git_status/git.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "keystroke_spec.hpp"
#include "pane_fixture.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/text_layout/text_layout.hpp"

namespace kelmora::terminal::view {

namespace core = pembraui_core::core;
using namespace std::chrono_literals;

constexpr core::Vector2F kWindowSize{800, 600};

class FakeAgent final : public AgentPort {
 public:
  void set_mode_flags(bool plan, bool ask, bool coordinator) override {
    flags = {plan, ask, coordinator};
  }
  bool coordinator() const override { return std::get<2>(flags); }
  ResponseStyle response_style() const override { return ResponseStyle::Concise; }
  void submit(AgentRequest request) override { requests.push_back(std::move(request)); }
  void block_finished(const model::BlockContextSnapshot& snapshot) override {
    finished.push_back(snapshot);
  }
  void agent_command_finished(const std::string& task_id, const std::string& tool_call_id,
                              const model::BlockContextSnapshot& snapshot, bool) override {
    tool_results.push_back({task_id, tool_call_id, snapshot.command, snapshot.output_text,
                            snapshot.failed, snapshot.exit_code});
  }
  void append_prompt_history(const std::string& query, const std::filesystem::path&) override {
    history.push_back(query);
  }
  void stop_run() override { ++stops; }
  // The conversation's blocks as the list places and draws them.
  std::vector<HeightEntry> block_heights() const override { return heights; }
  std::vector<AgentBlockText> block_texts() const override { return texts; }
  std::vector<HeightEntry> heights;
  std::vector<AgentBlockText> texts;
  void set_search_roots(std::vector<std::filesystem::path> roots) override {
    search_roots = std::move(roots);
  }
  AgentTurnCounts turn_counts() const override { return counts; }
  AgentTurnCounts counts;
  std::string revert_last_agent_turn() override {
    ++reverts;
    return "Restored 2 files.";
  }
  int reverts = 0;
  std::string restore_to_message(std::uint64_t block_id) override {
    restored.push_back(block_id);
    return "Restored checkpoint: 1 file restored.";
  }
  std::vector<std::uint64_t> restored;
  std::vector<std::string> edited_files() const override { return edited; }
  void clear_pending_changes() override {
    edited.clear();
    ++accepts;
  }
  std::optional<std::uint64_t> last_checkpoint() const override { return checkpoint; }
  std::vector<BackgroundTask> running_background_tasks() const override { return tasks; }
  bool cancel_background_task(const std::string& task_id) override {
    cancelled.push_back(task_id);
    return std::erase_if(tasks, [&](const BackgroundTask& t) { return t.task_id == task_id; }) > 0;
  }
  // A stored conversation is titled by its first block's stored kind.
  std::string conversation_title(std::optional<std::string_view> first_block_json) const override {
    return "Talk " + std::string(first_block_json.value_or("none"));
  }
  void resume_conversation(const kelmora_persistence::Uuid& conversation_id,
                           const std::vector<kelmora_persistence::ConversationBlock>& blocks,
                           std::int64_t) override {
    resumed.emplace_back(conversation_id, blocks.size());
  }
  std::vector<std::pair<kelmora_persistence::Uuid, std::size_t>> resumed;
  std::vector<std::string> edited;
  int accepts = 0;
  std::optional<std::uint64_t> checkpoint;
  std::vector<BackgroundTask> tasks;
  std::vector<std::string> cancelled;

  struct ToolResult {
    std::string task_id;
    std::string tool_call_id;
    std::string command;
    std::string output;
    bool failed = false;
    std::optional<std::int32_t> exit_code;
  };
  std::tuple<bool, bool, bool> flags{};
  std::vector<AgentRequest> requests;
  int stops = 0;
  std::vector<model::BlockContextSnapshot> finished;
  std::vector<ToolResult> tool_results;
  std::vector<std::string> history;
  std::vector<std::filesystem::path> search_roots;
};

// A self-heal store that records what it is asked; a requested block has an entry.
class FakeSelfHeal final : public SelfHealPort {
 public:
  std::optional<SelfHealKind> entry_kind(model::BlockId block) const override {
    if (std::ranges::none_of(requests, [&](const auto& r) { return r.block == block; })) {
      return std::nullopt;
    }
    return SelfHealKind::Analyzing;
  }
  void request_analysis(BlockAnalysisRequest request) override {
    requests.push_back(std::move(request));
  }
  void set_search_paths(std::vector<std::filesystem::path> paths) override {
    search_paths = std::move(paths);
  }
  void dismiss_fix(model::BlockId block) override { dismissed.push_back(block); }
  SelfHealEntries entries() const override { return stored; }
  std::vector<BlockAnalysisRequest> requests;
  std::vector<std::filesystem::path> search_paths;
  SelfHealEntries stored;
  std::vector<model::BlockId> dismissed;
};

// What the pane asked of the code index and the context cache (from any thread).
struct ProjectCalls {
  std::mutex mutex;
  std::vector<std::filesystem::path> index_roots;
  std::vector<std::filesystem::path> prebuilt;
};

class FakeClipboard final : public console::input_editor::Clipboard {
 public:
  std::string read_text() override { return text; }
  void write_text(std::string t) override { text = std::move(t); }
  std::string read_selection_text() override { return selection; }
  void write_selection_text(std::string t) override { selection = std::move(t); }
  std::string text;
  std::string selection;
};

using console::input_editor::testing::keystroke;

using testing::click_at;
using testing::drawn_text_at;
using testing::drawn_text_places;

// Runs git in `repo` as a user git knows.
inline auto git_in(std::filesystem::path repo) {
  return [repo = std::move(repo)](std::vector<std::string> args) {
    return git_status::run_git_command({kelmora_common::GitUse::UserAction,
                                        repo,
                                        std::move(args),
                                        {"user.name=t", "user.email=t@example.com"}});
  };
}

class TerminalViewTest : public ::testing::Test {
 protected:
  void SetUp() override;

  void TearDown() override;

  // Sets an environment variable for the rest of the test, put back once the pane and its
  // workers are gone. Only before the pane opens: a worker reading the environment while
  // it is changed reads freed memory.
  void set_env_before_pane(const char* name, const std::string& value);

  // A pane with bash in the temporary home, the fake agent and an in-memory editor.
  void open_pane(std::optional<std::string> shell = std::string("/bin/bash"));

  // A pane with the rich input editor, driven by keys sent to its window as the
  // platform sends them.
  void open_rich_pane(std::string shell = "/bin/bash");

  void open_with(std::optional<std::string> shell, std::unique_ptr<InputEditorPort> editor,
                 std::unique_ptr<InputEditorPort> rich = nullptr);

  template <typename F>
  void with_view(F&& f) {
    testing::update_pane(*loop_, *view_, std::forward<F>(f));
  }

  const TerminalView& view() { return testing::read_pane(*loop_, *view_); }

  template <typename F>
  auto with_state(F&& f) {
    std::lock_guard lock(view().session()->mutex);
    return f(view().session()->state);
  }

  bool wait_for(const std::function<bool()>& done, std::chrono::seconds timeout = 30s) {
    return loop_->run_until(done, timeout);
  }

  bool press(std::string_view spec);
  void type(std::string_view text) {
    for (char c : text) press(std::string(1, c));
  }
  std::string input_text() { return view().input_editor().text(); }
  bool input_has_focus();
  bool pane_has_focus();

  // Gives the window `size` and lays the pane out at it, as a frame of the window does.
  void lay_out(core::Vector2F size);

  // The header of a block that ended well, drawn as the pane draws it at `width`: the
  // height the list gives such a block above its output.
  float finished_header_height(float width);

  // Frames drawn by the loop lay text out with the fonts (panes opened afterwards).
  void register_fonts();
  // A pane drawn with the fonts whose shell went into the folder `name` of HOME, once the
  // repository's status there is loaded as `loaded` wants.
  void open_pane_in_repository(const std::string& name,
                               const std::function<bool(const git_status::GitRepoStatus&)>& loaded);

  // Presses the mouse on the middle of the element saved under `id` (and the pane's id),
  // drags it `dy` px up and lets go; false when no such element was laid out.
  bool drag_up_from(const std::string& id, float dy);

  // A left drag from `from` to `to` as the platform reports it, `modifiers` held at the
  // press.
  void mouse_drag(core::Vector2F from, core::Vector2F to, core::ModifiersState modifiers = {});

  // Copy writes to the test's clipboard.
  void use_test_clipboard();

  // The window point in the middle of cell (column, row) of the full-screen grid the last
  // frame drew; none without one.
  std::optional<core::Vector2F> alt_grid_point(float column, float row);

  // The bytes the mouse probe logged (as hex) to `log` so far.
  static std::string probe_bytes(const std::filesystem::path& log);

#ifdef KELMORA_MOUSE_PROBE
  // A pane running the mouse probe, which logs what it reads to `log`, once it asked for
  // mouse reports (unless `mode` is "keys" or "appkeys") and drew its line; `probe_row_`
  // is the grid row of that line.
  void start_mouse_probe(const std::filesystem::path& log, const std::string& mode = "");
  // The same in the pane already open, once its shell is at its prompt.
  void run_mouse_probe(const std::filesystem::path& log, const std::string& mode = "");
  std::size_t probe_row_ = 0;
#endif

  // Where the last frame drew `text` in the pane's font at `weight`.
  std::optional<core::Vector2F> drawn(std::string_view text,
                                      std::uint8_t weight = pembraui_core::fonts::kWeightNormal);

  // A pane drawn with fonts, holding `count` restored blocks of one to three drawn lines
  // each (enough to overfill it).
  void open_restored_pane(std::size_t count);

  // Runs the loop until the window shows the pane's latest state (a frame that makes the
  // pane change again, as new measurements do, is followed by another).
  void settle();

  // A wheel movement over the block list, as the platform reports it.
  void wheel(float dy, bool precise);
  // A wheel movement at `at`: a touchpad's pixels when `precise`, else a mouse wheel's
  // notches; whether the window handled it.
  bool send_wheel(core::Vector2F at, float dy, bool precise);
  // A button event of type E at `at`, as the platform reports it; whether it was handled.
  template <typename E>
  bool send_button(core::Vector2F at) {
    E event;
    event.position = at;
    return loop_->send_event(window_, event);
  }

  // The rows (distinct heights) of the last frame's glyphs that `pick` takes and that lie
  // inside the clip of their layer, as the user sees them.
  template <typename Pick>
  std::size_t visible_glyph_rows(Pick pick) {
    const auto scene = loop_->windowing().window(window_)->scene();
    EXPECT_NE(scene, nullptr);
    if (scene == nullptr) return 0;
    std::set<float> rows;
    for (const auto* layer : scene->layers()) {
      if (!layer->clip_bounds) continue;
      for (const auto& glyph : testing::drawn_glyphs(*layer)) {
        const float y = glyph.position.y;
        if (pick(glyph) && y >= layer->clip_bounds->min.y && y <= layer->clip_bounds->max.y) {
          rows.insert(y);
        }
      }
    }
    return rows.size();
  }

  // The heights of the last frame's glyph rows, leaving out those outside the clip of
  // their layer.
  std::set<float> visible_row_tops();
  // The same for any kept frame.
  static std::set<float> row_tops(const pembraui_core::scene::Scene& scene);

  // Rectangles of the last frame filled with the theme's cursor colour that cover whole
  // cells (a running block's header marks its state in that colour too, with a thin bar):
  // block cursors.
  std::size_t cursor_blocks();

  std::optional<float> stored_offset();

  // The block list's largest offset in the last frame: the prompt is its last item.
  float scroll_end();

  // One row of the last frame as the user sees it: its glyphs left to right and the small
  // rectangles on it (run backgrounds, underline bars), the pane-wide fills left out.
  struct DrawnRow {
    struct Glyph {
      float x = 0;
      pembraui_core::scene::ColorU color;
      pembraui_core::fonts::FontId font = 0;
      friend bool operator==(const Glyph&, const Glyph&) = default;
    };
    struct Box {
      float x = 0;
      float width = 0;
      float height = 0;
      pembraui_core::scene::ColorU color;
      friend bool operator==(const Box&, const Box&) = default;
    };
    std::vector<Glyph> glyphs;
    std::vector<Box> boxes;
    friend bool operator==(const DrawnRow&, const DrawnRow&) = default;
    friend std::ostream& operator<<(std::ostream& out, const DrawnRow& row) {
      for (const Glyph& g : row.glyphs) {
        out << "\n  glyph x=" << g.x << " font=" << g.font << " rgba=" << int(g.color.r) << ","
            << int(g.color.g) << "," << int(g.color.b) << "," << int(g.color.a);
      }
      for (const Box& b : row.boxes) {
        out << "\n  box x=" << b.x << " w=" << b.width << " h=" << b.height
            << " rgba=" << int(b.color.r) << "," << int(b.color.g) << "," << int(b.color.b) << ","
            << int(b.color.a);
      }
      return out;
    }
  };

  // The row of the last frame that holds a glyph in `color`.
  std::optional<DrawnRow> drawn_row_with(pembraui_core::scene::ColorU color);

  // The output of the running block so far; none without one.
  std::vector<model::OutputLine> running_output();

  // The rows the pane shows of its prompt terminal, as the block list draws them, each
  // trimmed (the drain fence leaves its cell before the prompt).
  std::vector<std::string> shown_prompt_rows();

  // Lays the window out at `size` and waits until the session took the grid size it gives.
  bool resize_to(core::Vector2F size);

  // Submits `text` from the rich input, where a "!" command goes to the side shell.
  void submit_side(std::string text);

  // A repository at `repo` whose first commit holds `files` (name, text).
  void commit_files(const std::filesystem::path& repo,
                    const std::vector<std::pair<std::string, std::string>>& files);

  // Where the last frame laid out the element saved under `id` and the pane's id.
  std::optional<core::RectF> saved_rect_of(const std::string& id);
  // The bounds last laid out for one of the pane's viewports, saved under the view's id.
  std::optional<core::RectF> viewport_rect_of(const std::string& prefix);

  void submit(std::string text);

  // The side shell card's lines as text, as the card would show them now; none without
  // a side shell.
  std::vector<std::string> side_card_text();
  bool side_card_has_line(std::string_view line);
  bool side_card_mentions(std::string_view text);
  const SideTerminal* side_terminal() {
    return view().side_shell.shell ? view().side_shell.shell->terminal.get() : nullptr;
  }
  void act(TerminalAction action) {
    with_view([&](TerminalView& v, TerminalView::Context& cx) { v.handle_action(action, cx); });
  }

  std::optional<model::BlockContextSnapshot> finished_block(std::string_view command);

  bool prompt_ready();
  // The pane open with its shell at the first prompt.
  bool open_pane_at_prompt();

  ProcessState process_state();

  std::size_t finished_count(std::string_view command);

  // A pane whose shell is in ~/project, which holds the folders "alpha_dir", "beta one"
  // and "beta two".
  void open_pane_in_completion_fixture();

  // Runs a command from the input bar and waits for its finished block.
  model::BlockContextSnapshot run(std::string command);

  // How the pane starts its git tasks' workers; none: as the program does.
  GitWorkerStart git_worker_;
  kelmora_common::testing::TempHome home_;
  // What set_env_before_pane replaced, put back at the tear-down.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  std::optional<core::HeadlessLoop> loop_;
  std::shared_ptr<pembraui_core::fonts::FontStore> store_;
  std::unique_ptr<pembraui_core::text_layout::TextLayout> shaping_;
  PlainInputEditor* editor_ = nullptr;
  PlainInputEditor* rich_ = nullptr;
  // The clock the pane's timers follow.
  kelmora_common::Clock* loop_clock_ = &kelmora_common::real_clock();
  MentionRoots mention_roots_;
  CommitMessageWriter commit_writer_;
  std::shared_ptr<FakeClipboard> clipboard_ = std::make_shared<FakeClipboard>();
  std::shared_ptr<FakeAgent> agent_;
  std::shared_ptr<FakeSelfHeal> self_heal_ = std::make_shared<FakeSelfHeal>();
  std::optional<kelmora_common::Receiver<SelfHealNotice>> self_heal_events_;
  AttachmentDialog dialog_;
  voice::RecognizerFactory recognizer_;
  AccountChangeHook account_hook_;
  ContextWindowLookup context_windows_;
  AccountModelsLookup account_models_;
  AccountRefreshHook refresh_account_;
  TokenRotationHook rotation_hook_;
  std::optional<ProjectServices> project_;
  // The pane's attachment loader; none: a fake that names /p/… files.
  AttachmentLoader loader_;
  core::WindowId window_{};
  std::optional<core::ViewHandle<TerminalView>> view_;
  TerminalView::Context* ctx_ = nullptr;  // inside a with_view only
};

// The pane on a clock the test moves: the dictation watchdogs.
class TerminalViewWatchdogTest : public TerminalViewTest {
 protected:
  TerminalViewWatchdogTest() { loop_clock_ = &clock_; }
  void advance(std::chrono::milliseconds by) {
    clock_.advance(by);
    loop_->run_until_idle();
  }
  void toggle_voice() {
    with_view([](TerminalView& v, TerminalView::Context& cx) {
      v.handle_action(actions::ToggleVoiceInput{}, cx);
    });
  }
  // The session keeps state `held` until `after` has passed, and is idle then.
  void expect_ended_after(std::chrono::milliseconds after, VoiceState held) {
    advance(after - 1ms);
    EXPECT_EQ(view().dictation.voice, held);
    advance(1ms);
    EXPECT_EQ(view().dictation.voice, VoiceState::Idle);
  }
  kelmora_common::ManualClock clock_;
};

}  // namespace kelmora::terminal::view
