// Terminal panes with a real bash in a real pseudo-terminal, built in the runtime's
// headless mode and driven the way the input bar and the layout drive them.

#include "kelmora/terminal/view/terminal_view.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "console/path_picker.hpp"
#include "drawn_glyphs.hpp"
#include "drawn_text.hpp"
#include "input_editor/input_bar_text.hpp"
#include "input_editor/input_editor.hpp"
#include "kelmora/git_status/git.hpp"
#include "kelmora/terminal/render/block_list_element.hpp"
#include "kelmora/terminal/rich_output/block_header.hpp"
#include "kelmora/terminal/rich_output/markdown.hpp"
#include "kelmora/terminal/view/close_confirmation.hpp"
#include "kelmora/terminal/view/conversation_loads.hpp"
#include "kelmora/terminal/view/input_header.hpp"
#include "kelmora/terminal/view/running_commands.hpp"
#include "kelmora/terminal/view/session_ops.hpp"
#include "kelmora/terminal/view/shell_quoting.hpp"
#include "kelmora/terminal/view/side_shell.hpp"
#include "kelmora/terminal/view/typography.hpp"
#include "kelmora/terminal/view/view_input_editor.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "kelmora_common/testing/processes.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_common/testing/text_files.hpp"
#include "kelmora_index/manager.hpp"
#include "keystroke_spec.hpp"
#include "pane_fixture.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/fonts/font_cache.hpp"
#include "pembraui_core/text_layout/text_layout.hpp"
#include "pembraui_core/ui_components/style.hpp"
#include "settings/app_settings.hpp"
#include "settings/editor_settings.hpp"
#include "stored_conversations.hpp"

namespace kelmora::terminal::view {
namespace {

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
                              const model::BlockContextSnapshot& snapshot) override {
    tool_results.push_back(
        {task_id, tool_call_id, snapshot.command, snapshot.output_text, snapshot.failed});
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
auto git_in(std::filesystem::path repo) {
  return [repo = std::move(repo)](std::vector<std::string> args) {
    return git_status::run_git_command({kelmora_common::GitUse::UserAction,
                                        repo,
                                        std::move(args),
                                        {"user.name=t", "user.email=t@example.com"}});
  };
}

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

class TerminalViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loop = core::HeadlessLoop::create(*loop_clock_);
    ASSERT_TRUE(loop.has_value()) << loop.error().message();
    loop_.emplace(std::move(*loop));
    auto store = pembraui_core::fonts::FontStore::create();
    ASSERT_TRUE(store.has_value()) << store.error().message();
    store_ = std::shared_ptr<pembraui_core::fonts::FontStore>(std::move(*store));
    shaping_ = std::make_unique<pembraui_core::text_layout::TextLayout>(*store_);
  }

  void TearDown() override {
    view_.reset();
    if (loop_) loop_->shut_down();
  }

  // A pane with bash in the temporary home, the fake agent and an in-memory editor.
  void open_pane(std::optional<std::string> shell = std::string("/bin/bash")) {
    auto editor = std::make_unique<PlainInputEditor>();
    editor_ = editor.get();
    auto rich = std::make_unique<PlainInputEditor>();
    rich_ = rich.get();
    open_with(std::move(shell), std::move(editor), std::move(rich));
  }

  // A pane with the rich input editor, driven by keys sent to its window as the
  // platform sends them.
  void open_rich_pane(std::string shell = "/bin/bash") {
    loop_->app().update([&](core::AppContext& cx) {
      cx.register_singleton(pembraui_core::fonts::FontCache{store_});
      cx.register_singleton(console::input_editor::InputEditorServices{nullptr, clipboard_});
    });
    open_with(std::move(shell), nullptr);
    loop_->run_until_idle();
  }

  void open_with(std::optional<std::string> shell, std::unique_ptr<InputEditorPort> editor,
                 std::unique_ptr<InputEditorPort> rich = nullptr) {
    agent_ = std::make_shared<FakeAgent>();
    TerminalViewParts parts;
    parts.input_editor = std::move(editor);
    parts.rich_input_editor = std::move(rich);
    parts.mention_roots = mention_roots_;
    parts.commit_messages = commit_writer_;
    parts.start_git_worker = git_worker_;
    // Failed listings of a missing folder are corrected to the root folder.
    parts.corrections = [](const command_corrections::CorrectionRequest& request)
        -> std::optional<command_corrections::Correction> {
      if (!request.command.starts_with("ls /no/such")) return std::nullopt;
      return command_corrections::Correction{"ls /", "(no_such_file)"};
    };
    parts.agent = agent_;
    parts.self_heal = self_heal_;
    parts.self_heal_events = std::move(self_heal_events_);
    self_heal_events_.reset();
    parts.attachment_dialog = dialog_;
    parts.recognizer = recognizer_;
    parts.on_account_change = account_hook_;
    parts.context_windows = context_windows_;
    parts.account_models = account_models_;
    parts.refresh_account = refresh_account_;
    parts.on_tokens_rotated = rotation_hook_;
    // No code index or context cache unless a test asks for them.
    parts.project = project_.value_or(ProjectServices{});
    parts.fonts = std::make_shared<TerminalFonts>(store_);
    if (loader_) {
      parts.load_attachment = loader_;
    } else {
      parts.load_attachment =
          [](const std::filesystem::path& path) -> kelmora_common::Result<PromptAttachment> {
        PromptAttachment attachment;
        attachment.name = path.filename().string();
        attachment.path = path;
        if (path.extension() == ".png") {
          attachment.kind = PromptAttachment::Kind::Image;
          attachment.data = "PNGDATA";
          attachment.media_type = "image/png";
        } else if (path.extension() == ".txt") {
          attachment.content = "text of " + attachment.name;
        } else {
          return std::unexpected(
              kelmora_common::Error(attachment.name + " is not an image or text file."));
        }
        return attachment;
      };
    }
    auto opened =
        testing::open_pane_window(*loop_, kWindowSize, home_.home(), shell, std::move(parts));
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    window_ = opened->first;
    view_.emplace(std::move(opened->second));
  }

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

  bool press(std::string_view spec) {
    core::KeyDown down;
    down.keystroke = keystroke(spec);
    const bool handled = loop_->send_event(window_, down);
    loop_->run_until_idle();
    return handled;
  }
  void type(std::string_view text) {
    for (char c : text) press(std::string(1, c));
  }
  std::string input_text() { return view().input_editor().text(); }
  bool input_has_focus() {
    const auto input_view = view().input_editor().view_id();
    return loop_->app().update(
        [&](core::AppContext& cx) { return cx.focused_view(window_) == input_view; });
  }
  bool pane_has_focus() {
    return loop_->app().update([&](core::AppContext& cx) {
      return cx.focused_view(window_) == std::optional<core::EntityId>(view_->id());
    });
  }

  // Gives the window `size` and lays the pane out at it, as a frame of the window does.
  void lay_out(core::Vector2F size) {
    if (auto window = loop_->windowing().window(window_)) window->set_bounds({{0, 0}, size});
    loop_->app().update([&](core::AppContext& cx) {
      auto tree = cx.render_view(window_, view_->id());
      auto* element = dynamic_cast<pembraui_core::elements::Element*>(tree.get());
      ASSERT_NE(element, nullptr);
      pembraui_core::elements::LayoutContext layout(size, shaping_.get());
      element->layout({0, 0}, size, layout, cx);
      pembraui_core::elements::AfterLayoutContext after;
      element->after_layout(after, cx);
    });
  }

  // The header of a block that ended well, drawn as the pane draws it at `width`: the
  // height the list gives such a block above its output.
  float finished_header_height(float width) {
    rich_output::RichRenderState states;
    rich_output::RichContext context(
        rich_output::RichLook{view().theme, view().font_family_id, terminal_font_size()}, states,
        {});
    rich_output::StickyHeaderInfo info;
    info.command = "echo";
    info.exit = {rich_output::StickyExitStatus::Kind::Code, 0};
    info.duration_ms = 5;
    auto header = rich_output::render_block_header(std::move(info), nullptr, context,
                                                   std::chrono::steady_clock::now());
    float height = 0;
    loop_->app().update([&](core::AppContext& cx) {
      pembraui_core::elements::LayoutContext layout({width, 600}, shaping_.get());
      height =
          header->layout({0, 0}, {width, std::numeric_limits<float>::infinity()}, layout, cx).y;
    });
    return height;
  }

  // Frames drawn by the loop lay text out with the fonts (panes opened afterwards).
  void register_fonts() {
    loop_->app().update([&](core::AppContext& cx) {
      cx.register_singleton(pembraui_core::fonts::FontCache{store_});
    });
  }
  // A pane drawn with the fonts whose shell went into the folder `name` of HOME, once the
  // repository's status there is loaded as `loaded` wants.
  void open_pane_in_repository(
      const std::string& name,
      const std::function<bool(const git_status::GitRepoStatus&)>& loaded) {
    register_fonts();
    ASSERT_TRUE(open_pane_at_prompt());
    run("cd " + name);
    ASSERT_TRUE(wait_for([&] {
      const auto* git = view().git_status();
      return git && git->git_status_snapshot() && loaded(*git->git_status_snapshot());
    }));
    settle();
  }

  // Presses the mouse on the middle of the element saved under `id` (and the pane's id),
  // drags it `dy` px up and lets go; false when no such element was laid out.
  bool drag_up_from(const std::string& id, float dy) {
    std::optional<core::RectF> at;
    with_view([&](TerminalView& v, TerminalView::Context& cx) {
      at = cx.element_position(id + v.pane_id);
    });
    if (!at) return false;
    const core::Vector2F from{at->origin.x + at->size.x / 2, at->origin.y + at->size.y / 2};
    mouse_drag(from, {from.x, from.y - dy});
    return true;
  }

  // A left drag from `from` to `to` as the platform reports it, `modifiers` held at the
  // press.
  void mouse_drag(core::Vector2F from, core::Vector2F to, core::ModifiersState modifiers = {}) {
    core::LeftMouseDown down;
    down.position = from;
    down.modifiers = modifiers;
    loop_->send_event(window_, down);
    core::LeftMouseDragged dragged;
    dragged.position = to;
    loop_->send_event(window_, dragged);
    core::LeftMouseUp up;
    up.position = to;
    loop_->send_event(window_, up);
    loop_->run_until_idle();
  }

  // Copy writes to the test's clipboard.
  void use_test_clipboard() {
    loop_->app().update([&](core::AppContext& cx) {
      cx.register_singleton(console::input_editor::InputEditorServices{nullptr, clipboard_});
    });
  }

  // The window point in the middle of cell (column, row) of the full-screen grid the last
  // frame drew; none without one.
  std::optional<core::Vector2F> alt_grid_point(float column, float row) {
    std::optional<core::RectF> grid;
    with_view([&](TerminalView& v, TerminalView::Context& cx) {
      grid = cx.element_position("terminal_alt_viewport_" + v.pane_id);
    });
    if (!grid) return std::nullopt;
    const CellSize cell = view().cell_size;
    return core::Vector2F{
        grid->origin.x + GridLinesStyle{}.padding_x + cell.width * (column + 0.5f),
        grid->origin.y + kGridPaddingTop + cell.height * (row + 0.5f)};
  }

  // The bytes the mouse probe logged (as hex) to `log` so far.
  static std::string probe_bytes(const std::filesystem::path& log) {
    std::ifstream file(log);
    std::string hex((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
  }

#ifdef KELMORA_MOUSE_PROBE
  // A pane running the mouse probe, which logs what it reads to `log`, once it asked for
  // mouse reports (unless `mode` is "keys" or "appkeys") and drew its line; `probe_row_`
  // is the grid row of that line.
  void start_mouse_probe(const std::filesystem::path& log, const std::string& mode = "") {
    register_fonts();
    open_pane();
    ASSERT_NO_FATAL_FAILURE(run_mouse_probe(log, mode));
  }
  // The same in the pane already open, once its shell is at its prompt.
  void run_mouse_probe(const std::filesystem::path& log, const std::string& mode = "") {
    ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
    submit(std::string(KELMORA_MOUSE_PROBE) + " " + log.string() + " " + mode);
    const bool reports = mode.empty();
    ASSERT_TRUE(wait_for([&] {
      return with_state([&](const model::TerminalSessionState& s) {
        if (!alternate_screen_in_front(s)) return false;
        if (reports && terminal_in_front(s).mouse_mode() == kelmora_terminal::kMouseOff)
          return false;
        const auto rows = grid_render_snapshot(s).rows;
        for (std::size_t r = 0; r < rows.size(); ++r) {
          if (!rows[r].text().starts_with("mouse probe ready")) continue;
          probe_row_ = r;
          return true;
        }
        return false;
      });
    }));
    settle();
  }
  std::size_t probe_row_ = 0;
#endif

  // Where the last frame drew `text` in the pane's font at `weight`.
  std::optional<core::Vector2F> drawn(std::string_view text,
                                      std::uint8_t weight = pembraui_core::fonts::kWeightNormal) {
    const auto font =
        store_->select_font(view().font_family_id, pembraui_core::fonts::FontStyle::Normal, weight);
    return drawn_text_at(*loop_, window_, *store_, font, text);
  }

  // A pane drawn with fonts, holding `count` restored blocks of one to three drawn lines
  // each (enough to overfill it).
  void open_restored_pane(std::size_t count) {
    register_fonts();
    ASSERT_TRUE(open_pane_at_prompt());
    std::vector<kelmora_persistence::PersistedBlock> blocks(count);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      blocks[i].command = "echo " + std::to_string(i);
      blocks[i].created_at_unix_ms = 1'000'000 + static_cast<std::int64_t>(i);
      blocks[i].output.resize(i % 3);
    }
    with_view([&](TerminalView& v, TerminalView::Context& cx) {
      v.load_restored_session(std::move(blocks), 0, std::nullopt, false, cx);
    });
  }

  // Runs the loop until the window shows the pane's latest state (a frame that makes the
  // pane change again, as new measurements do, is followed by another).
  void settle() {
    auto window = loop_->windowing().window(window_);
    for (int i = 0; i < 10; ++i) {
      loop_->run_until_idle();
      if (!window->needs_redraw()) return;
    }
    ADD_FAILURE() << "the window kept changing";
  }

  // A wheel movement over the block list, as the platform reports it.
  void wheel(float dy, bool precise) {
    send_wheel({kWindowSize.x / 2, 100}, dy, precise);
    settle();
  }
  // A wheel movement at `at`: a touchpad's pixels when `precise`, else a mouse wheel's
  // notches; whether the window handled it.
  bool send_wheel(core::Vector2F at, float dy, bool precise) {
    core::ScrollWheel event;
    event.position = at;
    event.delta = {0, dy};
    event.precise = precise;
    return loop_->send_event(window_, event);
  }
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
  std::set<float> visible_row_tops() {
    const auto scene = loop_->windowing().window(window_)->scene();
    if (scene == nullptr) return {};
    return row_tops(*scene);
  }
  // The same for any kept frame.
  static std::set<float> row_tops(const pembraui_core::scene::Scene& scene) {
    std::set<float> rows;
    for (const auto* layer : scene.layers()) {
      for (const auto& glyph : testing::drawn_glyphs(*layer)) {
        const float y = glyph.position.y;
        const auto& clip = layer->clip_bounds;
        if (!clip || (y >= clip->min.y && y <= clip->max.y)) rows.insert(y);
      }
    }
    return rows;
  }

  // Rectangles of the last frame filled with the theme's cursor colour that cover whole
  // cells (a running block's header marks its state in that colour too, with a thin bar):
  // block cursors.
  std::size_t cursor_blocks() {
    const auto scene = loop_->windowing().window(window_)->scene();
    EXPECT_NE(scene, nullptr);
    if (scene == nullptr) return 0;
    const auto accent = view().theme.accent;
    const pembraui_core::scene::ColorU color{accent.r, accent.g, accent.b, accent.a};
    const auto cell = view().cell_size;
    std::size_t n = 0;
    for (const auto* layer : scene->layers()) {
      for (const auto& rect : layer->rects) {
        const float width = rect.bounds.max.x - rect.bounds.min.x;
        const float height = rect.bounds.max.y - rect.bounds.min.y;
        if (rect.background.kind == pembraui_core::scene::Fill::Kind::Solid &&
            rect.background.start_color == color && width >= cell.width - 0.01f &&
            std::fabs(height - cell.height) < 0.01f) {
          ++n;
        }
      }
    }
    return n;
  }

  std::optional<float> stored_offset() {
    std::lock_guard lock(view().block_scroll->mutex);
    return view().block_scroll->offset;
  }

  // The block list's largest offset in the last frame: the prompt is its last item.
  float scroll_end() {
    float end = 0;
    with_view([&](TerminalView& v, TerminalView::Context& cx) {
      end = std::max(v.block_heights->total_height() - v.output_viewport_height(cx), 0.0f);
    });
    return end;
  }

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
  std::optional<DrawnRow> drawn_row_with(pembraui_core::scene::ColorU color) {
    const auto scene = loop_->windowing().window(window_)->scene();
    if (scene == nullptr) return std::nullopt;
    std::optional<float> baseline;
    for (const auto* layer : scene->layers()) {
      for (const auto& glyph : testing::drawn_glyphs(*layer)) {
        if (glyph.color == color) baseline = glyph.position.y;
      }
    }
    if (!baseline) return std::nullopt;
    const float size = effective_font_size();
    DrawnRow row;
    for (const auto* layer : scene->layers()) {
      for (const auto& glyph : testing::drawn_glyphs(*layer)) {
        if (glyph.position.y == *baseline) {
          row.glyphs.push_back({glyph.position.x, glyph.color, glyph.glyph_key.font_id});
        }
      }
      for (const auto& rect : testing::drawn_rects(*layer)) {
        const auto& b = rect.bounds;
        // Underline bars hang just below the baseline; the next row starts further down.
        const bool on_row = b.min.y <= *baseline + size / 4 && b.max.y > *baseline;
        if (on_row && b.max.x - b.min.x < kWindowSize.x / 2 &&
            rect.background.kind == pembraui_core::scene::Fill::Kind::Solid) {
          row.boxes.push_back(
              {b.min.x, b.max.x - b.min.x, b.max.y - b.min.y, rect.background.start_color});
        }
      }
    }
    std::ranges::sort(row.glyphs, {}, &DrawnRow::Glyph::x);
    std::ranges::sort(row.boxes, {}, &DrawnRow::Box::x);
    return row;
  }

  // The output of the running block so far; none without one.
  std::vector<model::OutputLine> running_output() {
    return with_state([](const model::TerminalSessionState& s) {
      const model::Block* block = s.running_block ? s.find_block(*s.running_block) : nullptr;
      if (block == nullptr || !block->terminal) return std::vector<model::OutputLine>{};
      return model::terminal_output_lines(*block->terminal, model::ColorTable::default_dark());
    });
  }

  // The rows the pane shows of its prompt terminal, as the block list draws them, each
  // trimmed (the drain fence leaves its cell before the prompt).
  std::vector<std::string> shown_prompt_rows() {
    return with_state([](const model::TerminalSessionState& s) {
      const auto& screen = s.terminal.active();
      const auto rows = screen.visible_lines();
      const std::size_t end = std::min(rows.size(), screen.cursor_row() + 1);
      std::vector<std::string> shown;
      for (std::size_t r = end - std::min(end, prompt_rows(s)); r < end; ++r) {
        const std::string text = rows[r].text();
        const auto first = text.find_first_not_of(' ');
        shown.push_back(first == std::string::npos ? std::string() : text.substr(first));
      }
      return shown;
    });
  }

  // Lays the window out at `size` and waits until the session took the grid size it gives.
  bool resize_to(core::Vector2F size) {
    lay_out(size);
    return wait_for(
        [&] {
          const GridSize wanted = grid_size_for(view().cell_size, size.x, view().viewport_height);
          return view().pane_width == size.x && view().grid_size == wanted &&
                 with_state([&](const auto& s) {
                   return GridSize{s.cols, s.rows} == wanted;
                 });
        },
        15s);
  }

  // Submits `text` from the rich input, where a "!" command goes to the side shell.
  void submit_side(std::string text) {
    rich_->set_text(std::move(text));
    with_view([](TerminalView& v, TerminalView::Context& cx) {
      v.handle_action(actions::SubmitRichInput{}, cx);
    });
  }

  // A repository at `repo` whose first commit holds `files` (name, text).
  void commit_files(const std::filesystem::path& repo,
                    const std::vector<std::pair<std::string, std::string>>& files) {
    std::filesystem::create_directories(repo);
    const auto git = git_in(repo);
    ASSERT_TRUE(git({"init", "-q", "-b", "trunk"}).has_value());
    for (const auto& [name, text] : files) std::ofstream(repo / name) << text;
    ASSERT_TRUE(git({"add", "."}).has_value());
    ASSERT_TRUE(git({"commit", "-q", "-m", "start"}).has_value());
  }

  // Where the last frame laid out the element saved under `id` and the pane's id.
  std::optional<core::RectF> saved_rect_of(const std::string& id) {
    std::optional<core::RectF> at;
    with_view([&](TerminalView& v, TerminalView::Context& cx) {
      at = cx.element_position(id + v.pane_id);
    });
    return at;
  }

  void submit(std::string text) {
    editor_->set_text(std::move(text));
    with_view([](TerminalView& v, TerminalView::Context& cx) { v.submit_input(cx); });
  }

  // The side shell card's lines as text, as the card would show them now; none without
  // a side shell.
  std::vector<std::string> side_card_text() {
    const TerminalView& v = view();
    std::vector<std::string> out;
    if (!v.side_shell.shell) return out;
    SideTerminal& side = *v.side_shell.shell->terminal;
    std::lock_guard lock(side.mutex);
    for (const SideCardLine& line : side_card_lines(side.terminal, v.colors, {})) {
      std::string text;
      for (const SideCardRun& run : line) text += run.text;
      out.push_back(std::move(text));
    }
    return out;
  }
  bool side_card_has_line(std::string_view line) {
    const std::vector<std::string> lines = side_card_text();
    return std::ranges::find(lines, line) != lines.end();
  }
  bool side_card_mentions(std::string_view text) {
    return std::ranges::any_of(side_card_text(),
                               [&](const std::string& line) { return line.contains(text); });
  }
  const SideTerminal* side_terminal() {
    return view().side_shell.shell ? view().side_shell.shell->terminal.get() : nullptr;
  }
  void act(TerminalAction action) {
    with_view([&](TerminalView& v, TerminalView::Context& cx) { v.handle_action(action, cx); });
  }

  std::optional<model::BlockContextSnapshot> finished_block(std::string_view command) {
    return with_state(
        [&](const model::TerminalSessionState& s) -> std::optional<model::BlockContextSnapshot> {
          for (const auto& block : s.blocks) {
            if (block.command == command && block.context) return *block.context;
          }
          return std::nullopt;
        });
  }

  bool prompt_ready() {
    return with_state([](const model::TerminalSessionState& s) {
      return s.first_prompt_seen && !s.running_block && !s.draining_block;
    });
  }
  // The pane open with its shell at the first prompt.
  bool open_pane_at_prompt() {
    open_pane();
    return wait_for([&] { return prompt_ready(); });
  }

  ProcessState process_state() {
    const auto session = view().session_model();
    return loop_->app().update(
        [&](core::AppContext& cx) { return cx.read_model(session).process(); });
  }

  std::size_t finished_count(std::string_view command) {
    return with_state([&](const model::TerminalSessionState& s) {
      return static_cast<std::size_t>(std::ranges::count_if(
          s.blocks, [&](const auto& b) { return b.command == command && b.context; }));
    });
  }

  // A pane whose shell is in ~/project, which holds the folders "alpha_dir", "beta one"
  // and "beta two".
  void open_pane_in_completion_fixture() {
    const auto project = home_.home() / "project";
    for (const char* name : {"alpha_dir", "beta one", "beta two"}) {
      std::filesystem::create_directories(project / name);
    }
    open_pane();
    run("cd project");
    ASSERT_TRUE(
        wait_for([&] { return with_state([&](const auto& s) { return s.cwd == project; }); }));
  }

  // Runs a command from the input bar and waits for its finished block.
  model::BlockContextSnapshot run(std::string command) {
    EXPECT_TRUE(wait_for([&] { return prompt_ready(); })) << "no prompt before " << command;
    const std::size_t before = finished_count(command);
    submit(command);
    EXPECT_TRUE(wait_for([&] { return finished_count(command) > before; }))
        << "no finished block for " << command;
    return with_state([&](const model::TerminalSessionState& s) {
      for (auto it = s.blocks.rbegin(); it != s.blocks.rend(); ++it) {
        if (it->command == command && it->context) return *it->context;
      }
      return model::BlockContextSnapshot{};
    });
  }

  // How the pane starts its git tasks' workers; none: as the program does.
  GitWorkerStart git_worker_;
  kelmora_common::testing::TempHome home_;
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

TEST_F(TerminalViewTest, FreshPaneStartsAtItsNominalSize) {
  open_pane();
  const TerminalView& v = view();
  EXPECT_FALSE(v.spawn_error.has_value());
  EXPECT_TRUE(v.stick_to_bottom);
  EXPECT_TRUE(v.has_focus);
  EXPECT_TRUE(v.cursor_blink_on);
  EXPECT_EQ(v.pane_width, 760.0f);
  EXPECT_EQ(v.viewport_height, 480.0f);
  EXPECT_FALSE(v.agent_mode);
  EXPECT_EQ(v.pane_id.size(), 36u);
  EXPECT_EQ(editor_->placeholder(), "Ask AI or run a command");
  const GridSize nominal = grid_size_for(v.cell_size, 760, 480);
  EXPECT_EQ(with_state([](const auto& s) { return GridSize{s.cols, s.rows}; }), nominal);
  EXPECT_EQ(v.session_model().valid(), true);
}

TEST_F(TerminalViewTest, FreshPaneHasNothingOpenAndNothingSelected) {
  const auto opened_at = kelmora_common::real_clock().now();
  open_pane();
  const TerminalView& v = view();
  // Pop-ups, menus, panels and dialogs.
  EXPECT_FALSE(v.popups.image_viewer || v.popups.block_menu || v.popups.checkpoint_preview ||
               v.popups.pending_confirm);
  EXPECT_FALSE(v.popups.mode_menu_open || v.popups.model_menu_open || v.popups.history_panel_open);
  EXPECT_FALSE(v.git_panel.branch_menu_open || v.git_panel.folder_menu_open ||
               v.git_panel.diff_open || v.git_panel.branch_diff_open ||
               v.git_panel.commit_error_copied);
  EXPECT_FALSE(v.cmd_history_open || v.history_search.open || v.workflow_search.open ||
               v.ai_cli_input_active || v.side_shell.visible || v.side_shell.polling);
  // Optional values and lists.
  EXPECT_FALSE(v.git_panel.error || v.git_panel.branch_list || v.git_panel.folder_list);
  EXPECT_FALSE(v.sticky_header || v.side_shell.shell || v.pointer.grid_press ||
               v.selected_dir_entry || v.selected_link || v.correction || v.block_filter ||
               v.pending_workflow || v.input_notice || v.foreground_command ||
               v.last_shell_command || v.dictation.handle || v.dictation.reanchor);
  EXPECT_FALSE(v.pointer.selected_text.get().has_value());
  EXPECT_TRUE(v.conversation_summaries.empty() && v.attached_blocks.empty() &&
              v.pending_attachments.empty() && v.model_search_query.empty());
  // Pointer, modifiers and modes.
  EXPECT_EQ(v.pointer.mouse_position, (core::Vector2F{0, 0}));
  EXPECT_FALSE(v.pointer.drag_selecting || v.pointer.shift_held || v.pointer.ctrl_held ||
               v.pointer.alt_held || v.pointer.cmd_held);
  EXPECT_EQ(v.dictation.voice, VoiceState::Idle);
  EXPECT_EQ(v.git_panel.op, GitOpState::None);
  EXPECT_EQ(v.chat_mode, ChatMode::Agent);
  EXPECT_FALSE(v.agent_submitted);
  // Sizes before the first layout and the side shell's idle clock.
  EXPECT_EQ(v.side_shell.card_height, 220.0f);
  EXPECT_EQ(v.popups.cmd_history_height, 240.0f);
  EXPECT_TRUE(v.side_shell.follow_tail);
  // No activity yet, and none to come: the Stop chip never counts from the future.
  EXPECT_LE(v.side_shell.last_activity, kelmora_common::real_clock().now());
  EXPECT_GE(v.side_shell.last_activity, opened_at);
  EXPECT_EQ(v.own_view.view, view_->id());
  EXPECT_EQ(v.own_view.window, window_);
}

// The eight editors of a pane, in the order they are made, as the pane made them.
TEST_F(TerminalViewTest, PaneEditorsHaveTheirPlaceholdersKindsAndSizes) {
  open_rich_pane();
  namespace ie = console::input_editor;
  struct Expected {
    const char* name;
    const InputEditorPort& (TerminalView::*editor)() const;
    std::string placeholder;
    std::string element_id_prefix;
    float base_size;
    std::uint8_t ghost_alpha;
  };
  const Expected editors[] = {
      {"main", &TerminalView::input_editor, "Ask AI or run a command", "terminal_input_text_",
       14.0f, 0x66},
      {"rich", &TerminalView::rich_input_editor,
       "Enter your prompt, or ! to run a shell command...", "terminal_input_text_", 14.0f, 0x66},
      {"feedback", &TerminalView::feedback_editor, "Provide feedback to agent...",
       "input_editor_plain_agent_feedback_", 14.0f, 0x66},
      {"answer", &TerminalView::answer_editor, "Type your own answer\u2026",
       "input_editor_plain_agent_answer_", 14.0f, 0x66},
      {"filter", &TerminalView::filter_editor, "Filter output\u2026",
       "input_editor_plain_block_filter_", 12.0f, 0x66},
      {"commit", &TerminalView::commit_editor, "Commit message\u2026",
       "input_editor_multiline_branch_diff_commit_msg_", 12.5f, 0x99},
      {"branch name", &TerminalView::branch_name_editor, "New branch name\u2026",
       "input_editor_plain_new_branch_name_", 12.0f, 0x66},
      {"model search", &TerminalView::model_search_editor, "Search models\u2026",
       "input_editor_plain_model_search_", 12.0f, 0x66},
  };
  const theme::ThemeColors& palette = view().theme;
  float terminal_size = 0;
  long last_serial = -1;
  for (const Expected& expected : editors) {
    SCOPED_TRACE(expected.name);
    const auto* port = dynamic_cast<const ViewInputEditor*>(&(view().*expected.editor)());
    ASSERT_NE(port, nullptr);
    const ie::InputEditor* e = nullptr;
    loop_->app().read([&](const core::AppContext& cx) { e = cx.read_view(port->handle()); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->placeholder(), expected.placeholder);
    ASSERT_TRUE(e->element_id().starts_with(expected.element_id_prefix)) << e->element_id();
    const long serial = std::stol(e->element_id().substr(e->element_id().rfind('_') + 1));
    EXPECT_GT(serial, last_serial);
    last_serial = serial;
    if (terminal_size == 0) terminal_size = e->font_size();
    EXPECT_FLOAT_EQ(e->font_size(), expected.base_size * terminal_size / 14.0f);
    EXPECT_EQ(e->font_family(), view().font_family_id);
    EXPECT_EQ(e->text_color().a, 0xE5);
    EXPECT_EQ(e->ghost_color(),
              (pembraui_core::scene::ColorU{palette.foreground.r, palette.foreground.g,
                                            palette.foreground.b, expected.ghost_alpha}));
  }
  const auto* commit = dynamic_cast<const ViewInputEditor*>(&view().commit_editor());
  loop_->app().read([&](const core::AppContext& cx) {
    const auto* multiline =
        std::get_if<ie::kind::Multiline>(&cx.read_view(commit->handle())->kind());
    ASSERT_NE(multiline, nullptr);
    EXPECT_EQ(multiline->max_height, 80u);
  });
  // The rich input holds a prompt: it tells what a command does only after a "!".
  const auto hint_for = [&](std::string_view text) {
    const auto& handle = dynamic_cast<const ViewInputEditor&>(view().rich_input_editor()).handle();
    std::optional<std::string> hint;
    loop_->app().update([&](core::AppContext& cx) {
      cx.update_view(handle, [&](ie::InputEditor& e, ie::InputEditor::Cx& ecx) {
        e.set_text(text, ecx);
        hint = e.hint();
      });
    });
    return hint;
  };
  EXPECT_EQ(hint_for("git"), std::nullopt);
  EXPECT_NE(hint_for("!git"), std::nullopt);
}

TEST_F(TerminalViewTest, TextOfTheModelSearchEditorFiltersTheModelMenu) {
  open_rich_pane();
  namespace ie = console::input_editor;
  auto type_into = [&](const InputEditorPort& port, std::string_view text) {
    const auto& handle = dynamic_cast<const ViewInputEditor&>(port).handle();
    loop_->app().update([&](core::AppContext& cx) {
      cx.update_view(
          handle, [&](ie::InputEditor& e, ie::InputEditor::Cx& ecx) { e.insert_text(text, ecx); });
    });
    loop_->run_until_idle();
  };
  type_into(view().model_search_editor(), "gpt");
  EXPECT_EQ(view().model_search_query, "gpt");
  type_into(view().model_search_editor(), "-4");
  EXPECT_EQ(view().model_search_query, "gpt-4");
  // The branch name is an editor of its own.
  type_into(view().branch_name_editor(), "feature");
  EXPECT_EQ(view().model_search_query, "gpt-4");
  EXPECT_EQ(view().branch_name_editor().text(), "feature");
}

// A program taking the alternate screen: an AI command-line agent gets the rich input
// with the focus, any other program the keys themselves.
TEST_F(TerminalViewTest, FullScreenAgentsGetTheRichInputAndOtherProgramsTheKeys) {
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  // Stand-ins that wait for a line, take the alternate screen and echo until end of input.
  const std::string define =
      "fs() { head -n 1 >/dev/null; printf '\\033[?1049h'; cat; printf '\\033[?1049l'; }; "
      "claude() { fs; }; tui() { fs; }";
  with_view([&](TerminalView& v, TerminalView::Context& cx) { v.run_shell_input(define, cx); });
  ASSERT_TRUE(wait_for([&] { return finished_block(define).has_value(); }));

  auto focused = [&]() -> std::optional<core::EntityId> {
    return loop_->app().update([&](core::AppContext& cx) { return cx.focused_view(window_); });
  };
  auto view_of = [](const InputEditorPort& port) { return port.view_id(); };
  struct Case {
    const char* command;
    bool rich_input;
  };
  for (const Case c : {Case{"claude", true}, Case{"tui", false}}) {
    SCOPED_TRACE(c.command);
    ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
    with_view(
        [&](TerminalView& v, TerminalView::Context& cx) { v.run_shell_input(c.command, cx); });
    ASSERT_TRUE(wait_for([&] {
      return view().command_active() && kelmora_common::testing::shell_child_runs("head");
    }));
    loop_->run_until_idle();
    // The keys are with the main input when the program takes the screen.
    const auto& main = dynamic_cast<const ViewInputEditor&>(view().input_editor()).handle();
    loop_->app().update([&](core::AppContext& cx) {
      cx.update_view(main, [](auto&, auto& ecx) { ecx.focus_self(); });
    });
    loop_->run_until_idle();
    ASSERT_EQ(focused(), view_of(view().input_editor()));
    with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("\r"); });
    ASSERT_TRUE(wait_for([&] { return view().full_screen_use(); }));
    ASSERT_TRUE(wait_for([&] {
      return c.rich_input ? focused() == view_of(view().rich_input_editor())
                          : focused() == std::optional<core::EntityId>(view_->id());
    }));
    EXPECT_EQ(view().ai_cli_input_active, c.rich_input);
    with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("\x04"); });
    ASSERT_TRUE(wait_for([&] { return finished_block(c.command).has_value(); }));
    // Leaving the screen closes the rich input (the block can be cut before the pane has
    // handled the screen's end).
    EXPECT_TRUE(wait_for([&] { return !view().ai_cli_input_active; }));
  }
}

// A command sent before the shell is ready (an agent's, or one typed at once) runs once the
// shell has started, in the block it opened, and its result is its own.
TEST_F(TerminalViewTest, ACommandSentBeforeTheShellIsReadyGetsItsOwnResult) {
  // The shell's start-up goes on once the test lets it.
  {
    std::ofstream profile(home_.home() / ".bash_profile");
    profile << "while [ ! -e \"$HOME/go\" ]; do sleep 0.02; done\n";
  }
  open_pane();
  const std::string command = "echo about-to-fail; false";
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.run_agent_command("task-early", "call-early", command, cx);
  });
  ASSERT_FALSE(
      with_state([](const model::TerminalSessionState& s) { return s.first_prompt_seen; }));
  std::ofstream(home_.home() / "go").close();

  ASSERT_TRUE(wait_for([&] { return !agent_->tool_results.empty(); }));
  const FakeAgent::ToolResult result = agent_->tool_results.front();
  EXPECT_EQ(result.task_id, "task-early");
  EXPECT_EQ(result.tool_call_id, "call-early");
  EXPECT_EQ(result.command, command);
  EXPECT_TRUE(result.failed);
  EXPECT_NE(result.output.find("about-to-fail"), std::string::npos) << result.output;
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  EXPECT_EQ(agent_->tool_results.size(), 1u);
  EXPECT_EQ(finished_count(command), 1u);
  EXPECT_EQ(with_state([](const model::TerminalSessionState& s) { return s.blocks.size(); }), 1u);
}

// A command run from outside the pane (a project script) runs trimmed of white space of
// any kind, as if typed; a blank one changes nothing, the input's text included.
TEST_F(TerminalViewTest, ACommandFromOutsideThePaneRunsTrimmedAndABlankOneDoesNothing) {
  ASSERT_TRUE(open_pane_at_prompt());
  editor_->set_text("typed");
  for (const char* blank : {"", "   ", " \t\r\n ", "\u00a0\u3000\u2029"}) {
    with_view([&](TerminalView& v, TerminalView::Context& cx) { v.run_command_text(blank, cx); });
    loop_->run_until_idle();
    EXPECT_EQ(editor_->text(), "typed");
    EXPECT_TRUE(view().session_history.empty());
    EXPECT_FALSE(running_commands().contains(view().pane_id));
    EXPECT_FALSE(view().command_active());
  }
  // The command waits for a line, so the registry is read while it runs: between the submit
  // and the shell's report that it started, the registry follows the session, which has no
  // running block yet.
  const std::string trimmed = "read -r word; echo from-$word";
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.run_command_text("\u3000 read -r word; echo from-$word\u00a0\n", cx);
  });
  EXPECT_EQ(editor_->text(), "");
  std::optional<std::string> registered;
  ASSERT_TRUE(wait_for([&] {
    const auto commands = running_commands();
    const auto it = commands.find(view().pane_id);
    registered = it == commands.end() ? std::nullopt : std::optional(it->second);
    return view().command_active() && registered == trimmed;
  })) << "registered: "
      << registered.value_or("(none)");
  with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("panel\n"); });
  ASSERT_TRUE(wait_for([&] { return finished_block(trimmed).has_value(); }));
  EXPECT_NE(finished_block(trimmed)->output_text.find("from-panel"), std::string::npos);
  EXPECT_EQ(view().session_history, std::vector<std::string>{trimmed});
  EXPECT_EQ(view().last_shell_command, trimmed);
}

// The line that loads the hooks and each way a command reaches the shell press Enter once:
// at the pane's start and after each command the shell draws one prompt, not a second one
// for an empty line. Text typed after the command is echoed only once the shell has read
// everything sent before it, so when the echo shows, a second Enter would already have drawn
// its prompt.
TEST_F(TerminalViewTest, OnePromptFollowsThePaneStartAndACommandFromAnyEntry) {
  ASSERT_TRUE(open_pane_at_prompt());
  const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> entries = {
      {"typed", [&](const std::string& command) { submit(command); }},
      {"run by the automation port or for the agent",
       [&](const std::string& command) {
         with_view(
             [&](TerminalView& v, TerminalView::Context& cx) { v.run_shell_input(command, cx); });
       }},
      {"run for a project script",
       [&](const std::string& command) {
         with_view(
             [&](TerminalView& v, TerminalView::Context& cx) { v.run_command_text(command, cx); });
       }},
  };
  auto prompt_lines = [&] {
    return with_state([](const model::TerminalSessionState& s) {
      std::vector<std::string> texts;
      for (const auto& line :
           model::terminal_output_lines(s.terminal, model::ColorTable::default_dark())) {
        if (!line.text().empty()) texts.push_back(line.text());
      }
      return texts;
    });
  };
  // The prompt lines once text typed now is echoed.
  auto prompt_lines_after_typing = [&](const std::string& after) {
    view().write_to_shell("typed-after");
    std::vector<std::string> lines;
    const bool echoed = wait_for(
        [&] {
          lines = prompt_lines();
          return !lines.empty() && lines.back().ends_with("typed-after");
        },
        60s);
    EXPECT_TRUE(echoed) << after << ": the text typed then was not echoed";
    return lines;
  };
  EXPECT_EQ(prompt_lines_after_typing("the pane's start").size(), 1u)
      << ::testing::PrintToString(prompt_lines());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [name, enter] = entries[i];
    const std::string command = "echo entry-" + std::to_string(i);
    enter(command);
    ASSERT_TRUE(
        wait_for([&] { return finished_block(command).has_value() && prompt_ready(); }, 60s))
        << name << ": the command did not finish; the prompt lines are "
        << ::testing::PrintToString(prompt_lines());
    const auto lines = prompt_lines_after_typing(name);
    EXPECT_EQ(lines.size(), 1u) << name << ": " << ::testing::PrintToString(lines);
  }
  EXPECT_EQ(with_state([](const model::TerminalSessionState& s) { return s.blocks.size(); }),
            entries.size());
}

// The input's pop-ups stack over the pane's cards in their order: the history search, the
// command history, the workflows; both searches show when both are open.
TEST_F(TerminalViewTest, TheInputPopupsStackInTheirOrderAboveTheCards) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  run("echo one");
  agent_->tasks = {{"t1", "npm run dev", 5, false}};
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.open_history_search(cx);
    v.open_workflow_search(cx);
    v.history_search.open = true;
  });
  settle();
  const auto history = drawn("Recent commands");
  const auto workflows = drawn("Workflows");
  const auto strip = drawn("`npm run`");
  ASSERT_TRUE(history && workflows && strip);
  EXPECT_LT(history->y, workflows->y);
  EXPECT_LT(workflows->y, strip->y);
}

TEST_F(TerminalViewTest, TypedCommandsBecomeBlocks) {
  open_pane();
  const auto hello = run("echo hel''lo");
  EXPECT_EQ(hello.exit_code, 0);
  EXPECT_NE(hello.output_text.find("hello"), std::string::npos) << hello.output_text;
  const auto failed = run("ls /no/such/dir");
  EXPECT_TRUE(failed.failed);
  EXPECT_NE(failed.exit_code, 0);
  run("echo hel''lo");
  EXPECT_EQ(view().session_history,
            (std::vector<std::string>{"echo hel''lo", "ls /no/such/dir", "echo hel''lo"}));
  EXPECT_EQ(view().last_shell_command, "echo hel''lo");
  EXPECT_TRUE(editor_->text().empty());
  ASSERT_GE(agent_->finished.size(), 3u);
  EXPECT_EQ(agent_->finished[1].command, "ls /no/such/dir");
  // Up on an empty input previews the newest command, down empties the input.
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.navigate_history(HistoryDirection::Up, cx);
  });
  EXPECT_EQ(editor_->text(), "echo hel''lo");
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.navigate_history(HistoryDirection::Up, cx);
  });
  EXPECT_EQ(editor_->text(), "ls /no/such/dir");
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.navigate_history(HistoryDirection::Down, cx);
    v.navigate_history(HistoryDirection::Down, cx);
  });
  EXPECT_TRUE(editor_->text().empty());
  EXPECT_FALSE(view().cmd_history_open);
  // With a typed prefix only the commands that begin with it come up, and down past the
  // newest of them gives the typed text back.
  editor_->set_text("ls ");
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.navigate_history(HistoryDirection::Up, cx);
    v.navigate_history(HistoryDirection::Up, cx);
  });
  EXPECT_EQ(editor_->text(), "ls /no/such/dir");
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.navigate_history(HistoryDirection::Down, cx);
  });
  EXPECT_EQ(editor_->text(), "ls ");
  EXPECT_FALSE(view().cmd_history_open);
  editor_->set_text("");
  // Alt+. gives back the last word without the dashes of an option.
  run("ls --all");
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.on_input_editor_event(editor_event::LastArgumentRequested{}, cx);
  });
  EXPECT_EQ(editor_->text(), " all");
  editor_->set_text("");
  // The failed listing got a correction, which a later success took away again.
  EXPECT_FALSE(view().correction.has_value());
  run("ls /no/such/place");
  ASSERT_TRUE(wait_for([&] { return view().correction.has_value(); }));
  EXPECT_EQ(view().key_routing().correction_shown, true);
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::ApplyCorrection{}, cx);
  });
  EXPECT_EQ(editor_->text(), "ls /");
  EXPECT_FALSE(view().correction.has_value());
  // A later failure that has no suggestion takes the earlier one away.
  editor_->set_text("");
  run("ls /no/such/place");
  ASSERT_TRUE(wait_for([&] { return view().correction.has_value(); }));
  run("false");
  EXPECT_TRUE(wait_for([&] { return !view().correction.has_value(); }));
}

TEST_F(TerminalViewTest, ClearLeavesAGapAndTheShellsEndIsRecorded) {
  open_pane();
  run("echo before-clear");
  submit("clear");
  ASSERT_TRUE(
      wait_for([&] { return with_state([](const auto& s) { return s.clear_gap.has_value(); }); }));
  const auto gap = with_state([](const auto& s) { return *s.clear_gap; });
  EXPECT_GT(gap.initial_height, 1.0f);
  EXPECT_LE(gap.initial_height, kWindowSize.y);
  // The list was taken to its end, where the fresh prompt is (the finished `clear` ends
  // the following itself).
  EXPECT_EQ(stored_offset(), std::nullopt);
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  submit("exit 3");
  ASSERT_TRUE(wait_for([&] {
    return process_state() == ProcessState{ProcessState::Status::Exited, 3};
  }));
}

TEST_F(TerminalViewTest, FullScreenProgramSwitchesToTheAlternateScreenAndBack) {
  ASSERT_TRUE(open_pane_at_prompt());
  submit("vim -u NONE -N");
  ASSERT_TRUE(wait_for([&] { return view().full_screen_use(); }));
  ASSERT_TRUE(wait_for([&] {
    return with_state([](const auto& s) {
      for (const auto& row : grid_render_snapshot(s).rows) {
        if (row.text().starts_with("~")) return true;
      }
      return false;
    });
  }));
  // Entering the full screen with an unchanged pane still resends the size once.
  lay_out({800, 600});
  EXPECT_TRUE(view().grid_fullscreen);
  EXPECT_TRUE(view().grid_size_valid);
  with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("\x1b:q!\r"); });
  ASSERT_TRUE(wait_for([&] { return !view().full_screen_use(); }));
  ASSERT_TRUE(wait_for([&] { return finished_block("vim -u NONE -N").has_value(); }));
}

TEST_F(TerminalViewTest, FirstLayoutSendsTheSizeAndResizesReachTheShell) {
  ASSERT_TRUE(open_pane_at_prompt());
  lay_out({800, 600});
  ASSERT_TRUE(wait_for([&] { return view().grid_size_valid; }));
  // The output viewport's laid-out height when the frame recorded it, else the pane less
  // the input area.
  EXPECT_LE(view().viewport_height, 600.0f);
  const GridSize expected = grid_size_for(view().cell_size, 800, view().viewport_height);
  EXPECT_EQ(view().grid_size, expected);
  const auto size = run("stty size");
  EXPECT_NE(
      size.output_text.find(std::to_string(expected.rows) + " " + std::to_string(expected.cols)),
      std::string::npos)
      << size.output_text;

  lay_out({500, 300});
  ASSERT_TRUE(wait_for([&] {
    return view().pane_width == 500.0f &&
           view().grid_size == grid_size_for(view().cell_size, 500, view().viewport_height);
  }));
  EXPECT_LE(view().viewport_height, 300.0f);
  const GridSize smaller = view().grid_size;
  const auto second = run("stty  size");
  EXPECT_NE(
      second.output_text.find(std::to_string(smaller.rows) + " " + std::to_string(smaller.cols)),
      std::string::npos)
      << second.output_text;
}

// A finished block shows exactly what its running block showed: colours of the sixteen,
// the 256 and the true colours, bold, reverse, underline and italic, at the same indent.
TEST_F(TerminalViewTest, FinishedBlocksKeepTheStylesAndTheIndentTheyRanWith) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  lay_out(kWindowSize);
  // The command waits for a line, so that its running block is seen first.
  const std::string command =
      "printf '\\033[31mred\\033[0m \\033[38;5;202mcube\\033[0m \\033[38;2;255;0;128mtrue\\033[0m "
      "\\033[1mbold\\033[0m \\033[7mrev\\033[0m \\033[4munder\\033[0m \\033[3mital\\033[0m\\n'; "
      "read -r";
  submit(command);
  ASSERT_TRUE(wait_for([&] {
    return std::ranges::any_of(running_output(), [](const model::OutputLine& line) {
      return line.text().find("red cube true bold rev under ital") != std::string::npos;
    });
  }));
  // The frames follow the output once the pane heard of it.
  const pembraui_core::scene::ColorU true_colour{255, 0, 128, 255};
  ASSERT_TRUE(wait_for([&] { return drawn_row_with(true_colour).has_value(); }))
      << "the running block shows no true colour";
  settle();
  const auto running = drawn_row_with(true_colour);
  ASSERT_TRUE(running.has_value());

  with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("\r"); });
  ASSERT_TRUE(wait_for([&] { return finished_block(command).has_value(); }));
  // A sealed block is measured when it is first laid out: then a frame drew it.
  const model::BlockId id = finished_block(command)->block_id;
  ASSERT_TRUE(wait_for([&] { return view().measured_block_heights->find(id).has_value(); }));
  // Frames can still be on their way on a busy machine: the row is waited for, then read
  // from a settled frame.
  ASSERT_TRUE(wait_for([&] { return drawn_row_with(true_colour).has_value(); }))
      << "the finished block lost its true colour";
  settle();
  const auto finished = drawn_row_with(true_colour);
  ASSERT_TRUE(finished.has_value()) << "the finished block lost its true colour";
  EXPECT_EQ(*finished, *running);

  // And what both show is what was printed.
  const auto red = view().colors.colors[1];
  std::set<pembraui_core::fonts::FontId> fonts;
  bool red_seen = false;
  bool cube_seen = false;
  for (const auto& glyph : finished->glyphs) {
    fonts.insert(glyph.font);
    red_seen = red_seen || glyph.color == pembraui_core::scene::ColorU{red.r, red.g, red.b, red.a};
    cube_seen = cube_seen || glyph.color == pembraui_core::scene::ColorU{255, 95, 0, 255};
  }
  EXPECT_TRUE(red_seen);
  EXPECT_TRUE(cube_seen);
  // Bold takes a face of its own (the terminal's font has no italic one).
  EXPECT_GE(fonts.size(), 2u);
  // The underline's bar under "under", and the reversed cells' background behind "rev".
  EXPECT_TRUE(
      std::ranges::any_of(finished->boxes, [](const auto& box) { return box.height == 2; }));
  const auto fg = view().theme.foreground;
  EXPECT_TRUE(std::ranges::any_of(finished->boxes, [&](const auto& box) {
    return box.color.r == fg.r && box.color.g == fg.g && box.color.b == fg.b && box.height > 2;
  }));
  // The text starts at the block list's inset for command output.
  ASSERT_FALSE(finished->glyphs.empty());
  EXPECT_FLOAT_EQ(finished->glyphs.front().x, render::kCommandTextInset);
}

// A row a program made double width shows its characters two cells apart, starting where
// a normal row starts.
TEST_F(TerminalViewTest, DoubleWidthRowsShowTheirCharactersTwoCellsApart) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  lay_out(kWindowSize);
  submit("printf '\\033[31mWIDE\\033[0m\\n\\033#6\\033[32mWIDE\\033[0m\\n'; read -r");
  const auto colour = [&](std::size_t index) {
    const auto c = view().colors.colors[index];
    return pembraui_core::scene::ColorU{c.r, c.g, c.b, c.a};
  };
  // The x of each glyph in `color` whose glyph is one of `ids` (all when none), left to right.
  const auto xs_of = [&](pembraui_core::scene::ColorU color, std::set<std::uint32_t>* ids,
                         bool collect) {
    std::vector<float> xs;
    const auto scene = loop_->windowing().window(window_)->scene();
    if (scene == nullptr) return xs;
    for (const auto* layer : scene->layers()) {
      for (const auto& glyph : testing::drawn_glyphs(*layer)) {
        if (glyph.color != color) continue;
        if (collect) ids->insert(glyph.glyph_key.glyph_id);
        if (collect || ids->contains(glyph.glyph_key.glyph_id)) xs.push_back(glyph.position.x);
      }
    }
    std::ranges::sort(xs);
    return xs;
  };
  std::set<std::uint32_t> letters;
  ASSERT_TRUE(wait_for([&] {
    letters.clear();
    return xs_of(colour(1), &letters, true).size() == 4 &&
           xs_of(colour(2), &letters, false).size() == 4;
  }));
  settle();
  letters.clear();
  const std::vector<float> normal = xs_of(colour(1), &letters, true);
  const std::vector<float> wide = xs_of(colour(2), &letters, false);
  ASSERT_EQ(normal.size(), 4u);
  ASSERT_EQ(wide.size(), 4u);
  const float advance = normal[1] - normal[0];
  ASSERT_GT(advance, 0.0f);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(normal[i] - normal[0], advance * static_cast<float>(i), 0.01f);
    EXPECT_NEAR(wide[i] - normal[0], 2.0f * advance * static_cast<float>(i), 0.01f) << i;
  }
  with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("\r"); });
}

// A program that turns on reverse screen has its grid drawn dark on light: the default
// text in the background colour over a fill of the foreground colour; turning it off
// brings the normal colours back. A full-screen program's screen turns alike.
TEST_F(TerminalViewTest, ReverseScreenSwapsTheDefaultColoursOfAProgramsGrid) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  lay_out(kWindowSize);
  submit("printf '\\033[?5hREV\\n'; read -r; printf '\\033[?5lBACK\\n'; read -r");
  const auto bg = view().theme.background;
  const auto fg = view().theme.foreground;
  const pembraui_core::scene::ColorU reversed_text{bg.r, bg.g, bg.b, 229};
  const pembraui_core::scene::ColorU normal_text{fg.r, fg.g, fg.b, 229};
  // A fill of the foreground colour wider than half the pane: the reversed grid.
  const auto light_grid = [&] {
    const auto scene = loop_->windowing().window(window_)->scene();
    if (scene == nullptr) return false;
    for (const auto* layer : scene->layers()) {
      for (const auto& rect : layer->rects) {
        const auto c = rect.background.start_color;
        if (rect.bounds.max.x - rect.bounds.min.x > kWindowSize.x / 2 && c.r == fg.r &&
            c.g == fg.g && c.b == fg.b && c.a == fg.a) {
          return true;
        }
      }
    }
    return false;
  };
  ASSERT_TRUE(wait_for([&] { return drawn_row_with(reversed_text).has_value(); }))
      << "the reversed screen's text is not drawn in the background colour";
  settle();
  EXPECT_TRUE(light_grid());

  with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("\r"); });
  ASSERT_TRUE(wait_for([&] {
    const auto back = drawn_row_with(normal_text);
    return !drawn_row_with(reversed_text).has_value() && back.has_value() &&
           back->glyphs.size() >= 4;
  })) << "turning reverse screen off left its colours";
  settle();
  EXPECT_FALSE(light_grid());
  with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("\r"); });

  // A full-screen program's screen is reversed alike.
  const std::string full_screen =
      "printf '\\033[?1049h\\033[?5hFULL'; read -r; printf '\\033[?5l\\033[?1049l'";
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  submit(full_screen);
  ASSERT_TRUE(wait_for([&] {
    return with_state(
               [](const model::TerminalSessionState& s) { return alternate_screen_in_front(s); }) &&
           drawn_row_with(reversed_text).has_value();
  })) << "the full-screen program's reversed text is not drawn in the background colour";
  settle();
  EXPECT_TRUE(light_grid());
  with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("\r"); });
  ASSERT_TRUE(wait_for([&] { return finished_block(full_screen).has_value(); }));
}

// A command that runs while the pane is resized is told every size at once: `stty size`
// prints the newest, and what it prints afterwards wraps at the pane's edge.
TEST_F(TerminalViewTest, ARunningCommandGetsEveryNewSizeAtOnce) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  ASSERT_TRUE(resize_to({800, 600}));
  const std::string command = "echo waiting; read -r; stty size; printf 'x%.0s' {1..300}; echo";
  submit(command);
  // The command runs (and the shell's line editor is done) once it printed.
  ASSERT_TRUE(wait_for([&] {
    const auto lines = running_output();
    return !lines.empty() && lines.front().text() == "waiting";
  }));
  const GridSize first = view().grid_size;
  for (const core::Vector2F size : {core::Vector2F{500, 300}, core::Vector2F{640, 420}}) {
    ASSERT_TRUE(resize_to(size)) << "the pane kept its old size at " << size.x;
  }
  settle();
  with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("\r"); });
  ASSERT_TRUE(wait_for([&] { return finished_block(command).has_value(); }));
  const auto finished = *finished_block(command);
  // The columns follow the width alone; the rows are the 420 px pane's, not the first's.
  unsigned rows = 0;
  unsigned cols = 0;
  const auto at = finished.output_text.find('\n');
  ASSERT_NE(at, std::string::npos) << finished.output_text;
  ASSERT_EQ(std::sscanf(finished.output_text.c_str() + at + 1, "%u %u", &rows, &cols), 2)
      << finished.output_text;
  EXPECT_EQ(cols, grid_size_for(view().cell_size, 640, view().viewport_height).cols);
  EXPECT_LT(rows, first.rows);
  // Every glyph's cell ends inside the pane: nothing is cut off at the edge.
  settle();
  const auto scene = loop_->windowing().window(window_)->scene();
  ASSERT_NE(scene, nullptr);
  std::size_t glyphs = 0;
  for (const auto* layer : scene->layers()) {
    for (const auto& glyph : testing::drawn_glyphs(*layer)) {
      ++glyphs;
      EXPECT_LE(glyph.position.x + view().cell_size.width, 640.0f + 0.01f);
    }
  }
  EXPECT_GT(glyphs, 0u);
}

// A finished block re-wraps to each new width: its drawn height is its header, the body's
// padding and the rows its line takes at the list's width now, narrower and wider alike.
TEST_F(TerminalViewTest, FinishedBlocksRewrapToTheNewWidth) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  ASSERT_TRUE(resize_to({800, 600}));
  const auto block = run("printf 'y%.0s' {1..150}; echo");
  std::set<std::size_t> row_counts;
  for (const float width : {400.0f, 800.0f, 300.0f}) {
    ASSERT_TRUE(resize_to({width, 600}));
    settle();
    // The list spans the pane; its text starts 14 px in.
    const std::size_t cols = render::wrap_columns(width, view().cell_size.width);
    ASSERT_GT(cols, 0u);
    const std::size_t rows = (150 + cols - 1) / cols;
    row_counts.insert(rows);
    const auto height = block_height(*view().block_heights, block.block_id);
    ASSERT_TRUE(height.has_value());
    EXPECT_NEAR(*height,
                finished_header_height(width) + render::kBodyTopPadding +
                    static_cast<float>(rows) * view().cell_size.height,
                0.5f)
        << "at " << width << " px, " << cols << " columns";
  }
  // The widths give the line different row counts, so each height was measured anew.
  EXPECT_EQ(row_counts.size(), 3u);
}

// Resizing back and forth leaves the prompt as it was: no blank rows come before it.
TEST_F(TerminalViewTest, ResizesAddNoRowsBeforeThePrompt) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  run("PS1='ready> '");
  run("echo one");
  ASSERT_TRUE(resize_to({800, 600}));
  settle();
  ASSERT_TRUE(wait_for([&] { return shown_prompt_rows() == std::vector<std::string>{"ready>"}; }))
      << ::testing::PrintToString(shown_prompt_rows());
  const float list_height = view().block_heights->total_height();
  for (const core::Vector2F size :
       {core::Vector2F{600, 400}, core::Vector2F{800, 600}, core::Vector2F{500, 520},
        core::Vector2F{700, 300}, core::Vector2F{800, 600}}) {
    ASSERT_TRUE(resize_to(size));
    settle();
    EXPECT_TRUE(
        wait_for([&] { return shown_prompt_rows() == std::vector<std::string>{"ready>"}; }, 5s))
        << "after " << size.x << " x " << size.y << ": "
        << ::testing::PrintToString(shown_prompt_rows());
  }
  EXPECT_FLOAT_EQ(view().block_heights->total_height(), list_height);
}

TEST_F(TerminalViewTest, PasteWithAnEmbeddedEndMarkerRunsNothing) {
  ASSERT_TRUE(open_pane_at_prompt());
  ASSERT_TRUE(wait_for([&] {
    return with_state([](const auto& s) {
      return terminal_in_front(s).modes().has(kelmora_terminal::TermModes::BRACKETED_PASTE);
    });
  }));
  const auto marker = home_.home() / "pasted-ran";
  with_view([&](TerminalView& v, TerminalView::Context&) {
    v.paste_to_shell("echo harmless\x1b[201~touch " + marker.string() + "\r");
  });
  // The next submission erases the pasted line and runs on its own.
  const auto after = run("echo after-paste");
  EXPECT_NE(after.output_text.find("after-paste"), std::string::npos) << after.output_text;
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_FALSE(finished_block("echo harmless").has_value());
}

// The agent toolbar shows how full the model's context is once the controller has counted
// it for a model the account lists; nothing for an unknown model or before the first count.
TEST_F(TerminalViewTest, TheAgentToolbarMetersTheContextOfAModelTheAccountKnows) {
  context_windows_ = [](std::string_view model) -> std::uint64_t {
    return model == "m-200k" ? 200'000 : 0;
  };
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  submit("/agent");
  ASSERT_TRUE(view().agent_mode);
  const auto show = [&](std::uint64_t tokens, std::string model) {
    agent_->counts.context_tokens = tokens;
    agent_->counts.model = std::move(model);
    with_view([](TerminalView&, TerminalView::Context& cx) { cx.notify(); });
    settle();
  };
  show(179'000, "m-200k");
  // (the test's lookup compares single-byte glyphs: the middle dot is left out)
  EXPECT_TRUE(drawn("90%"));
  EXPECT_TRUE(drawn("179.0K/200.0K"));
  show(45'200, "m-200k");
  EXPECT_TRUE(drawn("23%"));
  EXPECT_TRUE(drawn("45.2K/200.0K"));
  for (const auto& [tokens, model] : {std::pair<std::uint64_t, const char*>{0, "m-200k"},
                                      {45'200, "m-zero"},
                                      {45'200, "other"},
                                      {45'200, ""}}) {
    show(tokens, model);
    EXPECT_FALSE(drawn("/200.0K")) << tokens << " " << model;
  }
}

TEST_F(TerminalViewTest, AgentRequestsCarryAttachmentsAndNeverReachARunningProgram) {
  ASSERT_TRUE(open_pane_at_prompt());
  submit("/agent");
  EXPECT_TRUE(view().agent_mode);
  EXPECT_TRUE(view().input_type_locked);
  EXPECT_EQ(editor_->placeholder(), "Ask Kelmora\u2026");
  EXPECT_TRUE(agent_->requests.empty());

  with_view([](TerminalView& v, TerminalView::Context&) { v.chat_mode = ChatMode::Plan; });
  editor_->set_mentions({"/p/notes.txt", "/p/shot.png", "/p/tool.bin"});
  submit("explain the failure");
  ASSERT_EQ(agent_->requests.size(), 1u);
  const AgentRequest& request = agent_->requests[0];
  EXPECT_EQ(request.query,
            "explain the failure\n\n[Attached file: notes.txt]\n```\ntext of notes.txt\n```");
  ASSERT_EQ(request.attachments.size(), 1u);
  EXPECT_EQ(request.attachments[0].media_type, "image/png");
  EXPECT_EQ(request.context.os, "linux");
  EXPECT_EQ(request.context.project_root, home_.home());
  EXPECT_TRUE(request.context.mode_preamble.starts_with("\n\n## Plan mode"));
  EXPECT_EQ(request.context.response_style, response_style_text(ResponseStyle::Concise));
  EXPECT_EQ(request.model, "claude-sonnet-4-6");
  EXPECT_EQ(agent_->flags, std::make_tuple(true, false, false));
  // The history keeps the attached file's path, not its text.
  EXPECT_EQ(agent_->history,
            std::vector<std::string>{"explain the failure\n\n[Attached file: /p/notes.txt]"});
  // The refused mention stays visible after the hand-over.
  EXPECT_EQ(view().input_notice, "tool.bin is not an image or text file.");
  EXPECT_TRUE(view().pending_attachments.empty());
  EXPECT_TRUE(editor_->text().empty());

  // A request typed while a program reads the terminal goes to the agent, not to it.
  with_view([](TerminalView& v, TerminalView::Context& cx) { v.run_shell_input("cat", cx); });
  ASSERT_TRUE(wait_for(
      [&] { return view().command_active() && kelmora_common::testing::shell_child_runs("cat"); }));
  editor_->set_mentions({});
  submit("do not type me");
  ASSERT_EQ(agent_->requests.size(), 2u);
  with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("\x04"); });
  ASSERT_TRUE(wait_for([&] { return finished_block("cat").has_value(); }));
  EXPECT_EQ(finished_block("cat")->output_text.find("do not type me"), std::string::npos);
}

TEST_F(TerminalViewTest, AttachmentLimitAndAgentCommandResultsByBlock) {
  ASSERT_TRUE(open_pane_at_prompt());
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < 7; ++i) files.emplace_back("/p/f" + std::to_string(i) + ".txt");
  with_view([&](TerminalView& v, TerminalView::Context& cx) { v.attach_files(files, cx); });
  // The files are read off the main thread and join the request when read.
  ASSERT_TRUE(wait_for([&] { return !view().pending_attachments.empty(); }));
  EXPECT_EQ(view().pending_attachments.size(), 5u);
  EXPECT_EQ(view().input_notice, "Maximum 5 attachments per message.");
  EXPECT_TRUE(view().agent_mode);

  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.run_agent_command("task-1", "call-1", "echo first-agent-command", cx);
  });
  ASSERT_TRUE(wait_for([&] { return finished_block("echo first-agent-command").has_value(); }));
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.run_agent_command("task-1", "call-2", "echo second-agent-command", cx);
  });
  ASSERT_TRUE(wait_for([&] { return agent_->tool_results.size() == 2; }));
  EXPECT_EQ(agent_->tool_results[0].tool_call_id, "call-1");
  EXPECT_NE(agent_->tool_results[0].output.find("first-agent-command"), std::string::npos);
  EXPECT_EQ(agent_->tool_results[1].tool_call_id, "call-2");
  EXPECT_EQ(agent_->tool_results[1].command, "echo second-agent-command");
}

// Stop ends the agent's run and the command it has running in the pane.
TEST_F(TerminalViewTest, StoppingTheAgentEndsItsRunningCommand) {
  ASSERT_TRUE(open_pane_at_prompt());
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.run_agent_command("task-9", "call-9", "sleep 30", cx);
  });
  ASSERT_TRUE(wait_for([&] {
    return view().command_active() && kelmora_common::testing::shell_child_runs("sleep");
  }));
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::StopAgentStream{}, cx);
  });
  EXPECT_EQ(agent_->stops, 1);
  ASSERT_TRUE(wait_for([&] { return agent_->tool_results.size() == 1; }, 10s));
  EXPECT_EQ(agent_->tool_results[0].tool_call_id, "call-9");
  EXPECT_TRUE(agent_->tool_results[0].failed);
}

// A link in a program's output opens only when it is a web page.
TEST_F(TerminalViewTest, OnlyWebLinksFromOutputAreOpened) {
  open_pane();
  const std::vector<std::string> links = {"https://example.test/a", "file:///usr/bin/sh",
                                          "kelmora://auth/callback?token=x",
                                          "HTTP://example.test/b", "javascript:alert(1)"};
  for (const std::string& url : links) {
    with_view([&](TerminalView& v, TerminalView::Context& cx) {
      v.handle_action(actions::OpenLink{url}, cx);
    });
  }
  EXPECT_EQ(loop_->platform().opened_urls,
            (std::vector<std::string>{"https://example.test/a", "HTTP://example.test/b"}));
}

// A reply's link chips opened with Ctrl+click: the model wrote the URLs, so only the web
// page reaches the browser, never the deep link or the local file.
TEST_F(TerminalViewTest, OnlyWebLinksOfAnAgentReplyOpenFromTheirChips) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  const std::string markdown =
      "Try [deeplink](kelmora://auth/callback?token=x), [localfile](file:///usr/bin/sh) or "
      "[webpage](https://example.test/guide).";
  agent_->heights = {{true, 120, 9001, std::chrono::steady_clock::now()}};
  AgentBlockText::Line line{markdown};
  line.card = [markdown](AgentCardContext& cards) {
    return rich_output::render_markdown_message(markdown, 9001, cards.rich, true);
  };
  agent_->texts = {AgentBlockText{9001, {line}}};
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.rebuild_block_heights(cx);
    cx.notify();
  });
  ASSERT_TRUE(wait_for([&] { return drawn("webpage").has_value(); }));
  const core::ModifiersState ctrl{false, false, false, true, false};
  for (const char* label : {"deeplink", "localfile", "webpage"}) {
    const auto at = drawn(label);
    ASSERT_TRUE(at) << label;
    core::LeftMouseDown down;
    down.position = {at->x + 4, at->y - 4};
    down.modifiers = ctrl;
    loop_->send_event(window_, down);
    core::LeftMouseUp up;
    up.position = down.position;
    loop_->send_event(window_, up);
    settle();
  }
  EXPECT_EQ(loop_->platform().opened_urls,
            (std::vector<std::string>{"https://example.test/guide"}));
}

// The mouse over a real shell's output: a drawn link is hovered and opened with Ctrl+click
// (without its trailing full stop), a listed folder is selected by a click, keeps its hint
// after the release, and is entered with Ctrl+click.
TEST_F(TerminalViewTest, ClicksOnDrawnLinksAndListedFoldersActOnThem) {
  std::filesystem::create_directories(home_.home() / "my_dir");
  std::ofstream(home_.home() / "b.txt") << "x";
  register_fonts();
  open_pane();
  run("printf 'see https://example.test/page.\\n'");
  settle();
  const auto click = [&](core::Vector2F at, core::ModifiersState modifiers) {
    core::LeftMouseDown down;
    down.position = at;
    down.modifiers = modifiers;
    loop_->send_event(window_, down);
    core::LeftMouseUp up;
    up.position = at;
    loop_->send_event(window_, up);
    settle();
  };
  const core::ModifiersState ctrl{false, false, false, true, false};
  const auto link = drawn("https://example.test/page.");
  ASSERT_TRUE(link);
  const core::Vector2F on_link{link->x + view().cell_size.width * 3, link->y - 4};
  core::MouseMoved moved;
  moved.position = on_link;
  loop_->send_event(window_, moved);
  settle();
  ASSERT_TRUE(view().block_hover && view().block_hover->link);
  EXPECT_EQ(view().block_hover->link->second, "https://example.test/page");
  click(on_link, ctrl);
  EXPECT_EQ(loop_->platform().opened_urls, (std::vector<std::string>{"https://example.test/page"}));

  // The test's shell does not colour ls, so -F is what tells a folder.
  const auto block = run("ls -F").block_id;
  settle();
  const auto folder = drawn("my_dir/", 5);
  ASSERT_TRUE(folder);
  const core::Vector2F on_folder{folder->x + 4, folder->y - 4};
  click(on_folder, {});
  ASSERT_TRUE(view().selected_dir_entry);
  EXPECT_EQ(view().selected_dir_entry->name, "my_dir");
  EXPECT_EQ(view().selected_dir_entry->block, block);
  EXPECT_TRUE(view().selected_dir_entry->is_dir);
  click(on_folder, ctrl);
  ASSERT_TRUE(wait_for(
      [&] { return with_state([&](const auto& s) { return s.cwd == home_.home() / "my_dir"; }); }));
  EXPECT_TRUE(wait_for([&] {
    return finished_count(cd_command_line((home_.home() / "my_dir").string(), ShellKind::Bash)) ==
           1;
  }));
}

TEST_F(TerminalViewTest, FilesChosenInThePickerBecomeAttachments) {
  struct Case {
    const char* name;
    kelmora_common::Result<std::vector<std::filesystem::path>> chosen;
    std::vector<std::string> attached;
    bool logged = false;
  };
  const std::vector<std::filesystem::path> two{"/p/notes.txt", "/p/shot.png"};
  const Case cases[] = {
      {"chosen", two, {"notes.txt", "shot.png"}},
      {"cancelled", std::vector<std::filesystem::path>{}, {}},
      {"no dialog",
       std::unexpected(kelmora_common::Error("pick files: no file chooser")),
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answered = std::make_shared<std::atomic<bool>>(false);
    dialog_ = [chosen = c.chosen, answered] {
      answered->store(true);
      return chosen;
    };
    ASSERT_TRUE(open_pane_at_prompt());
    loop_->run_until_idle();
    kelmora_common::testing::LogCapture log;
    with_view([](TerminalView& v, TerminalView::Context& cx) { v.open_attachment_picker(cx); });
    // The dialog runs off the main thread; its answer comes back right after it returns.
    ASSERT_TRUE(wait_for([&] { return answered->load(); }));
    for (int i = 0; i < 20; ++i) {
      loop_->run_until_idle();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::string> names;
    for (const auto& a : view().pending_attachments) names.push_back(a.name);
    EXPECT_EQ(names, c.attached);
    EXPECT_EQ(view().agent_mode, !c.attached.empty());
    EXPECT_EQ(view().input_notice, std::nullopt);
    EXPECT_EQ(log.contains("[attach] file dialog failed: pick files: no file chooser"), c.logged);
    view_.reset();
  }
}

TEST_F(TerminalViewTest, SelfHealAnnouncementsRedrawThePaneWithNewHeights) {
  auto [events_tx, events_rx] = kelmora_common::make_channel<SelfHealNotice>();
  self_heal_events_.emplace(std::move(events_rx));
  std::vector<std::tuple<std::string, std::string, std::uint64_t>> rotated;
  rotation_hook_ = [&](std::string refresh, std::string access, std::uint64_t expires_in) {
    rotated.emplace_back(std::move(refresh), std::move(access), expires_in);
  };
  ASSERT_TRUE(open_pane_at_prompt());
  loop_->run_until_idle();
  const auto window = loop_->windowing().window(window_);
  ASSERT_NE(window, nullptr);
  struct Case {
    const char* name;
    SelfHealNotice notice;
    bool redrawn;
  };
  const Case cases[] = {
      {"changed", self_heal_event::Changed{}, true},
      {"analysis ready", self_heal_event::AnalysisReady{7}, true},
      {"tokens rotated", self_heal_event::TokensRotated{"refresh", "access", 3600}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // On a busy machine the shell's start can still redraw the pane after it settled: a
    // notice that must not redraw is sent again until one round saw no redraw at all.
    bool heights_changed = false;
    bool invalidated = false;
    for (int round = 0; round < (c.redrawn ? 1 : 5); ++round) {
      settle();
      const auto heights = view().block_heights;
      const int redraws = window->invalidation_count();
      ASSERT_TRUE(events_tx.send(c.notice));
      loop_->run_until_idle();
      heights_changed = view().block_heights != heights;
      invalidated = window->invalidation_count() > redraws;
      if (!invalidated) break;
    }
    EXPECT_EQ(heights_changed, c.redrawn);
    EXPECT_EQ(invalidated, c.redrawn);
  }
  // The rotated tokens went to the sign-in manager, as they came, once for each notice sent.
  using Rotation = std::tuple<std::string, std::string, std::uint64_t>;
  ASSERT_FALSE(rotated.empty());
  for (const Rotation& r : rotated) EXPECT_EQ(r, (Rotation{"refresh", "access", 3600}));
}

TEST_F(TerminalViewTest, TheSelfHealStripShowsTheOldestFourRunningEntriesAndDismissesOne) {
  using K = SelfHealKind;
  self_heal_->stored = {{12, SelfHealState{.kind = K::Analyzing}},
                        {9, SelfHealState{.kind = K::AgentRunning, .round = 0}},
                        {4, SelfHealState{.kind = K::Ready}},
                        {7, SelfHealState{.kind = K::AgentRunning, .round = 9}},
                        {2, SelfHealState{.kind = K::Analyzing}},
                        {1, SelfHealState{.kind = K::Analyzing}}};
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  settle();
  // (the test's lookup compares single-byte glyphs: the dash is left out)
  EXPECT_TRUE(drawn("analyzing failed command"));
  EXPECT_TRUE(drawn("step 1 (diagnosing, editing, verifying)"));
  EXPECT_TRUE(drawn("step 10 (diagnosing, editing, verifying)"));
  EXPECT_TRUE(drawn("Self-heal "));
  EXPECT_TRUE(drawn(" #7"));
  EXPECT_FALSE(drawn(" #12"));  // the fifth running entry waits for room
  EXPECT_TRUE(drawn(" and 1 more"));
  std::optional<core::RectF> dismiss_seven;
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    const auto dismiss = [&](model::BlockId block) {
      return cx.element_position("self_heal_dismiss_" + std::to_string(block) + "_" + v.pane_id);
    };
    for (const model::BlockId block : {1, 2, 7, 9}) EXPECT_TRUE(dismiss(block)) << block;
    // The fifth running entry, the newest block, waits for room; a finished one has none.
    EXPECT_FALSE(dismiss(12));
    EXPECT_FALSE(dismiss(4));
    dismiss_seven = dismiss(7);
  });
  ASSERT_TRUE(dismiss_seven);
  core::LeftMouseDown down;
  down.position = {dismiss_seven->origin.x + dismiss_seven->size.x / 2,
                   dismiss_seven->origin.y + dismiss_seven->size.y / 2};
  loop_->send_event(window_, down);
  loop_->run_until_idle();
  EXPECT_EQ(self_heal_->dismissed, std::vector<model::BlockId>{7});
}

TEST_F(TerminalViewTest, AccountChangesRedrawThePaneWhileItLives) {
  std::vector<std::function<void()>> subscribers;
  account_hook_ = [&](std::function<void()> on_change) {
    subscribers.push_back(std::move(on_change));
  };
  ASSERT_TRUE(open_pane_at_prompt());
  loop_->run_until_idle();
  ASSERT_EQ(subscribers.size(), 1u);
  const auto window = loop_->windowing().window(window_);
  ASSERT_NE(window, nullptr);
  const int redraws = window->invalidation_count();
  subscribers[0]();
  loop_->run_until_idle();
  EXPECT_GT(window->invalidation_count(), redraws);

  // The store keeps the callback after the pane's window is gone.
  view_.reset();
  loop_->close_window(window_);
  loop_->run_until_idle();
  ASSERT_FALSE(
      loop_->app().read([&](const core::AppContext& cx) { return cx.has_window(window_); }));
  subscribers[0]();
  loop_->run_until_idle();
}

TEST_F(TerminalViewTest, BlockHeightsAndFollowingTheEndWithAThousandBlocks) {
  ASSERT_TRUE(open_pane_at_prompt());
  std::vector<kelmora_persistence::PersistedBlock> blocks(1000);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    blocks[i].command = "echo " + std::to_string(i);
    blocks[i].created_at_unix_ms = 1'000'000 + static_cast<std::int64_t>(i);
    blocks[i].output.resize(i % 3);
  }
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.load_restored_session(blocks, 0, std::nullopt, false, cx);
  });
  const TerminalView& v = view();
  const float line = v.cell_size.height;
  ASSERT_NE(v.block_heights, nullptr);
  float expected_total = v.prompt_area_height + kEndSpacerHeight;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    expected_total += i % 3 == 0 ? 110.0f : static_cast<float>(i % 3) * (line + 3) + 110;
  }
  EXPECT_NEAR(v.block_heights->total_height(), expected_total, 1.0f);
  const model::BlockId first = with_state([](const auto& s) { return s.blocks.front().id; });
  const model::BlockId middle = first + 500;
  const auto top = block_height_sum(*v.block_heights, {HeightTargetKind::CommandBlock, middle});
  ASSERT_TRUE(top.has_value());

  with_view(
      [&](TerminalView& view, TerminalView::Context& cx) { view.scroll_block_to_top(middle, cx); });
  EXPECT_FALSE(view().stick_to_bottom);
  EXPECT_EQ(view().block_scroll->offset, top);
  // Within 2 px of the end the list follows again.
  with_view([&](TerminalView& view, TerminalView::Context&) {
    view.block_scroll->offset = view.block_heights->total_height() - view.viewport_height - 1.5f;
    view.update_stick_to_bottom();
  });
  EXPECT_TRUE(view().stick_to_bottom);
  with_view([&](TerminalView& view, TerminalView::Context& cx) {
    view.scroll_block_into_view_bottom(first, cx);
  });
  EXPECT_EQ(view().block_scroll->offset, 0.0f);
  EXPECT_FALSE(view().stick_to_bottom);
  // A command from the input follows the end again.
  run("echo last");
  EXPECT_EQ(view().block_scroll->offset, std::nullopt);
  EXPECT_TRUE(block_height(*view().block_heights, first + 1000).has_value());
}

// A shell that reports no prompts (sh here: no hooks, no marks) cuts no blocks; the height
// tree keeps the rows down to its cursor, three at most, as its prompt area.
TEST_F(TerminalViewTest, ABareShellsPromptAreaIsItsRowsDownToTheCursor) {
  open_pane("/bin/sh");
  const auto bare_rows = [&] {
    return with_state([](const model::TerminalSessionState& s) { return s.bare_prompt_rows(); });
  };
  ASSERT_TRUE(wait_for([&] { return bare_rows() == 1; }));
  loop_->run_until_idle();
  const float line = view().cell_size.height;
  const float padding = kGridPaddingTop + kGridPaddingBottom;
  EXPECT_FLOAT_EQ(view().bare_prompt_height, line);
  EXPECT_FLOAT_EQ(view().prompt_area_height, line + padding);
  // Typed into the shell as keys (a command from the input would count as a reported one).
  act(actions::SendPty{std::string("printf 'a\\nb\\nc\\n'\r")});
  ASSERT_TRUE(wait_for([&] { return bare_rows() == 3 && view().bare_prompt_height == 3 * line; }))
      << bare_rows();
  EXPECT_FALSE(with_state([](const auto& s) { return s.hooks_seen || s.prompt_marks_seen; }));
  EXPECT_FLOAT_EQ(view().prompt_area_height, 3 * line + padding);
  EXPECT_FLOAT_EQ(view().block_heights->total_height(), 3 * line + padding);
}

TEST_F(TerminalViewTest, WheelScrollsTheBlockListAndTheUsersPlaceSurvivesNewOutput) {
  ASSERT_NO_FATAL_FAILURE(open_restored_pane(60));
  settle();
  ASSERT_GT(scroll_end(), 200.0f);
  EXPECT_EQ(stored_offset(), std::nullopt);

  // A mouse wheel reports lines: one notch moves by the framework's line height, a
  // touchpad's pixels move by themselves.
  const float end = scroll_end();
  ASSERT_TRUE(view().stick_to_bottom);
  // The wheel's own action reads where the list stopped as the wheel moves it, before the
  // scroll check of the next turn.
  ASSERT_TRUE(send_wheel({kWindowSize.x / 2, 100}, 1, /*precise=*/false));
  EXPECT_FALSE(view().stick_to_bottom);
  settle();
  ASSERT_TRUE(stored_offset().has_value());
  EXPECT_NEAR(*stored_offset(), end - 40.0f, 0.01f);
  EXPECT_FALSE(view().stick_to_bottom);
  wheel(-5, /*precise=*/true);
  EXPECT_NEAR(*stored_offset(), end - 35.0f, 0.01f);
  ASSERT_TRUE(send_wheel({kWindowSize.x / 2, 100}, -1000, /*precise=*/true));
  EXPECT_TRUE(view().stick_to_bottom);
  settle();
  EXPECT_EQ(stored_offset(), std::nullopt);
  EXPECT_TRUE(view().stick_to_bottom);

  // Output streams below while the user reads higher up: the list stays put. The window
  // keeps changing while lines arrive, so these wheel turns wait for no quiet frame.
  const auto wheel_while_streaming = [&](float dy) {
    ASSERT_TRUE(send_wheel({kWindowSize.x / 2, 100}, dy, /*precise=*/false));
    loop_->run_until_idle();
  };
  submit("for i in $(seq 1 150); do echo line $i; sleep 0.02; done");
  const float before = view().block_heights->total_height();
  ASSERT_TRUE(wait_for([&] { return view().block_heights->total_height() > before + 100; }));
  wheel_while_streaming(3);
  ASSERT_TRUE(stored_offset().has_value());
  const float kept = *stored_offset();
  EXPECT_FALSE(view().stick_to_bottom);
  const float scrolled_at = view().block_heights->total_height();
  ASSERT_TRUE(wait_for([&] { return view().block_heights->total_height() > scrolled_at + 100; }));
  EXPECT_EQ(stored_offset(), kept);
  EXPECT_FALSE(view().stick_to_bottom);

  // Back at the end the list follows the output again, to the end of the command.
  wheel_while_streaming(-1000);
  EXPECT_EQ(stored_offset(), std::nullopt);
  EXPECT_TRUE(view().stick_to_bottom);
  ASSERT_TRUE(wait_for([&] {
    return finished_count(
               "for i in $(seq 1 150); do echo line $i; "
               "sleep 0.02; done") == 1;
  }));
  settle();
  EXPECT_EQ(stored_offset(), std::nullopt);
}

TEST_F(TerminalViewTest, DrawnBlocksReplaceTheirEstimatesAndTheEndStaysInView) {
  ASSERT_NO_FATAL_FAILURE(open_restored_pane(300));
  run("printf 'a\\nb\\nc\\n'");
  settle();

  // Every block a frame drew (the list draws only those in view) is as tall as what is
  // drawn for it: its header, and its output rows under the body's padding when it has
  // output. The newest ones are in view, so they are drawn.
  const float line = view().cell_size.height;
  const auto drawn = with_state([](const model::TerminalSessionState& s) {
    std::vector<std::pair<model::BlockId, std::size_t>> lines;
    for (const auto& block : s.blocks) {
      lines.emplace_back(block.id, block.output && block.expanded ? block.output->size() : 0);
    }
    return lines;
  });
  ASSERT_EQ(drawn.size(), 301u);
  EXPECT_EQ(drawn.back().second, 3u);
  std::size_t measured = 0;
  const float header = finished_header_height(kWindowSize.x);
  for (const auto& [id, lines] : drawn) {
    const auto height = block_height(*view().block_heights, id);
    ASSERT_TRUE(height.has_value()) << id;
    if (!view().measured_block_heights->find(id).has_value()) continue;
    ++measured;
    const float body =
        lines > 0 ? render::kBodyTopPadding + static_cast<float>(lines) * line : 0.0f;
    EXPECT_NEAR(*height, header + body, 0.01f) << id;
  }
  EXPECT_TRUE(view().measured_block_heights->find(drawn.back().first).has_value());
  EXPECT_GE(measured, 3u);

  // Following the end shows the newest blocks: command lines are painted inside the list.
  EXPECT_EQ(stored_offset(), std::nullopt);
  const std::size_t visible_command_glyphs =
      visible_glyph_rows([](const auto& glyph) { return glyph.color.a == 0x99; });
  EXPECT_GT(visible_command_glyphs, 0u);
}

TEST_F(TerminalViewTest, BlocksAreFirstDrawnAtTheHeightsTheirLayoutMeasures) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  settle();
  // Every frame the window keeps, in order, from here on.
  std::vector<std::shared_ptr<pembraui_core::scene::Scene>> frames;
  auto* window = loop_->windowing().window(window_).get();
  auto previous = std::move(window->callbacks().on_frame_drawn);
  window->callbacks().on_frame_drawn = [&frames, &previous, window](core::AppContext& cx) {
    if (window->scene()) frames.push_back(window->scene());
    if (previous) previous(cx);
  };
  // Blocks of one to three output lines: each is estimated taller than it is drawn, so a
  // frame drawn at the estimates shows every row elsewhere than the settled list does.
  std::vector<kelmora_persistence::PersistedBlock> blocks(40);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    blocks[i].command = "echo " + std::to_string(i);
    blocks[i].created_at_unix_ms = 1'000'000 + static_cast<std::int64_t>(i);
    for (std::size_t line = 0; line <= i % 3; ++line) {
      blocks[i].output.push_back({{{"row " + std::to_string(line), std::nullopt}}});
    }
  }
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.load_restored_session(std::move(blocks), 0, std::nullopt, false, cx);
    cx.notify();
  });
  settle();
  window->callbacks().on_frame_drawn = std::move(previous);

  ASSERT_FALSE(frames.empty()) << "no frame was drawn after the blocks were loaded";
  const auto settled = row_tops(*frames.back());
  ASSERT_GT(settled.size(), 10u);
  EXPECT_EQ(row_tops(*frames.front()), settled)
      << "the first of " << frames.size() << " frames drew the rows elsewhere";
}

TEST_F(TerminalViewTest, ACommandThatEndsRightAfterALayoutIsNotToldTheRowsItsInputLent) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  settle();
  const auto rows = [&] { return with_state([](const auto& s) { return s.rows; }); };
  const std::size_t at_prompt = rows();
  // While a command runs the input's header is away and its rows are the output's; the
  // shell is not told, or it would be told again when the header comes back.
  submit("read -r _");
  ASSERT_TRUE(
      wait_for([&] { return with_state([](const auto& s) { return command_output_active(s); }); }));
  settle();
  ASSERT_EQ(rows(), at_prompt);
  // The command ends after the running pane was laid out and before the size that layout
  // found is taken: the loop does not turn meanwhile. A line feed, not a carriage return:
  // on a busy machine it can reach the terminal before `read` starts, while the line editor
  // still reads raw bytes, and a carriage return taken in then never ends `read`'s line.
  with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("\n"); });
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (with_state([](const auto& s) { return s.running_block.has_value(); }) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_FALSE(with_state([](const auto& s) { return s.running_block.has_value(); }))
      << "the command did not end within 60 s";
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.on_pane_resized({v.pane_width, v.pane_height}, cx);
  });
  EXPECT_EQ(rows(), at_prompt) << "the shell was told the rows the input lent";
  settle();
  EXPECT_EQ(rows(), at_prompt);
}

// A clear leaves one screen of room, as tall as the list is at the prompt, so the output it
// pushed away sits one screen up, and the room is used up by one screen of new blocks: also
// when the pane was drawn while the clear's command held the input's rows before its clear
// arrived (a clear that takes a moment; on a busy machine the `clear` program itself).
TEST_F(TerminalViewTest, AClearLeavesTheRoomOfThePaneAtItsPrompt) {
  struct Case {
    const char* name;
    const char* clear;  // defined in the shell for the case, when given
  };
  const Case cases[] = {
      {"at once", nullptr},
      {"after a frame of its running command", "clear() { read -r _; command clear; }"},
  };
  register_fonts();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(open_pane_at_prompt());
    run(c.clear ? c.clear : "true");
    run("echo before-clear");
    settle();
    submit("clear");
    if (c.clear) {
      // The input's header goes while the command runs, and the pane is drawn without it,
      // unless the clear got there first (a busy machine may draw no frame in between).
      ASSERT_TRUE(wait_for([&] {
        return view().header_lent ||
               with_state([](const auto& s) { return s.clear_gap.has_value(); });
      }));
      settle();
      with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("\r"); });
    }
    ASSERT_TRUE(wait_for([&] {
      return prompt_ready() && with_state([](const auto& s) {
               return s.clear_gap.has_value() && !s.running_block.has_value();
             });
    }));
    settle();
    ASSERT_FALSE(view().header_lent);
    float viewport = 0;
    with_view([&](TerminalView& v, TerminalView::Context& cx) {
      viewport = v.output_viewport_height(cx);
    });
    EXPECT_NEAR(with_state([](const auto& s) { return s.clear_gap->initial_height; }), viewport,
                0.5f)
        << "the room the clear left against the list's height at the prompt";
    view_.reset();
  }
}

TEST_F(TerminalViewTest, TheEndOfTheListIsDrawnAfterAClearAndWhileOutputStreams) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  // Output and prompt rows, not the dimmed command lines.
  const auto plain = [](const auto& glyph) { return glyph.color.a != 0x99; };
  // After a clear the fresh prompt is in view, under the room the clear left.
  run("PS1='ready> '");
  run("echo before-clear");
  submit("clear");
  ASSERT_TRUE(
      wait_for([&] { return with_state([](const auto& s) { return s.clear_gap.has_value(); }); }));
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  // The prompt's output may still be on its way to the pane when the shell reports it.
  EXPECT_TRUE(wait_for([&] {
    return loop_->windowing().window(window_)->scene() != nullptr && visible_glyph_rows(plain) >= 1;
  }));

  // A command that printed more than a screen shows its newest rows while it runs: once the
  // pane counted them, and in a frame drawn before it counted what came after them. It runs
  // in the block its submission opened: the clear's end report, should it come later, does
  // not end that block.
  const std::string command =
      "seq 1 200; read -r _; seq 1 30; printf '\\033[31m%s\\033[m\\n' newest; sleep 5";
  submit(command);
  const auto block_of_command = [&] {
    return with_state([&](const model::TerminalSessionState& s) -> std::optional<model::BlockId> {
      for (const auto& block : s.blocks) {
        if (block.command == command) return block.id;
      }
      return std::nullopt;
    });
  };
  ASSERT_TRUE(block_of_command().has_value());
  const model::BlockId id = *block_of_command();
  const auto rows_printed = [&] {
    return with_state([&](const model::TerminalSessionState& s) -> std::size_t {
      const auto* block = s.find_block(id);
      if (block == nullptr || !block->terminal) return 0;
      return block->terminal->active().scrollback().size() + block->terminal->active().cursor_row();
    });
  };
  const float line = effective_font_size() * pembraui_core::ui_components::line_height_ratio();
  ASSERT_TRUE(wait_for([&] {
    const auto height = block_height(*view().block_heights, id);
    return rows_printed() >= 200 && height && *height >= 200 * line;
  }));
  const auto screen_rows = static_cast<std::size_t>(view().viewport_height / line);
  // Drawn once the pane has counted them; on a slow machine the relayout that follows the
  // count may still be due on its timer.
  EXPECT_TRUE(wait_for([&] {
    // Between frames there is no scene to read.
    return loop_->windowing().window(window_)->scene() != nullptr &&
           visible_glyph_rows(plain) >= screen_rows / 2;
  })) << visible_glyph_rows(plain)
      << " rows drawn, " << screen_rows << " in view";
  settle();

  // The rest of the output arrives while the loop waits; the pane is then drawn again (as a
  // blink of the cursor draws it) before its height counts the new rows.
  with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("\r"); });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (rows_printed() < 232 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_GE(rows_printed(), 232u);
  with_view([](TerminalView&, TerminalView::Context& cx) { cx.notify(); });
  settle();
  const auto red = view().colors.colors[1];
  const pembraui_core::scene::ColorU newest{red.r, red.g, red.b, red.a};
  EXPECT_EQ(visible_glyph_rows([&](const auto& glyph) { return glyph.color == newest; }), 1u);
}

TEST_F(TerminalViewTest, TypographyChangesTheCellMetrics) {
  ASSERT_TRUE(open_pane_at_prompt());
  const CellSize before = view().cell_size;
  const float size_before = effective_font_size();
  // The pane's other editors are plain ones here.
  const auto font_size_of = [&](auto editor) {
    const auto* plain = dynamic_cast<const PlainInputEditor*>(&(view().*editor)());
    return plain ? plain->font_size() : -1.0f;
  };
  const float filter_before = font_size_of(&TerminalView::filter_editor);
  ASSERT_GT(filter_before, 0.0f);
  settings::EditorSettings changed = settings::EditorSettings::load();
  changed.terminal.font_size = 28;  // clamped to 20
  changed.terminal.line_height_pct = 150;
  changed.vim_mode_enabled = true;
  ASSERT_TRUE(settings::EditorSettings::save(changed).has_value());
  with_view([](TerminalView& v, TerminalView::Context& cx) { v.apply_typography(cx); });
  const TerminalView& v = view();
  EXPECT_FLOAT_EQ(v.cell_size.height, 30.0f);
  EXPECT_NEAR(v.cell_size.width / before.width, 20.0f / size_before, 0.05f);
  EXPECT_FALSE(v.grid_size_valid);
  // The editors at the terminal's size take the new size, the small ones keep theirs, and
  // every text of the framework takes the new line height.
  EXPECT_EQ(editor_->font_size(), 20.0f);
  EXPECT_EQ(rich_->font_size(), 20.0f);
  EXPECT_EQ(font_size_of(&TerminalView::feedback_editor), 20.0f);
  EXPECT_EQ(font_size_of(&TerminalView::filter_editor), filter_before);
  EXPECT_FLOAT_EQ(pembraui_core::ui_components::line_height_ratio(), 1.5f);
  EXPECT_TRUE(editor_->vim_mode());
  lay_out({800, 600});
  ASSERT_TRUE(wait_for([&] { return view().grid_size_valid; }));
  EXPECT_EQ(view().grid_size, grid_size_for(view().cell_size, 800, view().viewport_height));
  // The process-wide values go back for the tests that follow.
  ASSERT_TRUE(settings::EditorSettings::save(settings::EditorSettings{}).has_value());
  apply_global_typography({14, 1.2f});
  set_terminal_font_size(0);
}

TEST_F(TerminalViewTest, HistoryAndWorkflowSearchesReplaceTheInputUntilClosed) {
  open_pane();
  run("git status");
  run("ls");
  auto act = [&](TerminalAction action) {
    with_view([&](TerminalView& v, TerminalView::Context& cx) { v.handle_action(action, cx); });
  };
  editor_->set_text("typed before");
  act(actions::HistorySearchOpen{});
  EXPECT_TRUE(view().history_search.open);
  EXPECT_TRUE(editor_->text().empty());
  act({actions::HistorySearchQueryAppend{"st"}});
  EXPECT_EQ(editor_->text(), "st");
  act(actions::HistorySearchAccept{});
  EXPECT_FALSE(view().history_search.open);
  EXPECT_EQ(editor_->text(), "git status");
  // Backspace on an empty query gives back what was typed before.
  editor_->set_text("typed before");
  act(actions::HistorySearchOpen{});
  act({actions::HistorySearchQueryAppend{"\xc3\xa9"}});
  act(actions::HistorySearchBackspace{});
  EXPECT_TRUE(view().history_search.query.empty());
  act(actions::HistorySearchBackspace{});
  EXPECT_FALSE(view().history_search.open);
  EXPECT_EQ(editor_->text(), "typed before");

  // A workflow goes into the input rendered, its first argument selected, and is
  // submitted as rendered.
  with_view([](TerminalView& v, TerminalView::Context&) {
    v.workflows = {{"Echo a word", "", "echo {{word}} done", {{"word", "", "hello", {}}}}};
  });
  act(actions::WorkflowSearchOpen{});
  act(actions::HistorySearchOpen{});
  EXPECT_FALSE(view().workflow_search.open);
  act(actions::HistorySearchClose{});
  act(actions::WorkflowSearchOpen{});
  act({actions::WorkflowSearchQueryAppend{"echo"}});
  ASSERT_EQ(view().workflow_search.matches.size(), 1u);
  act(actions::WorkflowSearchAccept{});
  EXPECT_EQ(editor_->text(), "echo hello done");
  EXPECT_EQ(editor_->selection(), (std::pair<std::size_t, std::size_t>{5, 10}));
  act(actions::Submit{});
  ASSERT_TRUE(wait_for([&] { return finished_block("echo hello done").has_value(); }));
}

TEST_F(TerminalViewTest, TabAndShiftTabStepThroughTheArgumentsOfAnAcceptedWorkflow) {
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  with_view([](TerminalView& v, TerminalView::Context&) {
    v.workflows = {{"Copy a file",
                    "",
                    "cp {{from}} {{to}} && ls {{dir}}",
                    {{"from", "", "a.txt", {}}, {"to", "", "", {}}, {"dir", "", "", {}}}}};
  });
  const auto accept = [&] {
    EXPECT_TRUE(press("ctrl-shift-p"));
    type("copy");
    EXPECT_TRUE(press("enter"));
  };
  const auto selected = [&] { return view().input_editor().selected_text(); };
  accept();
  EXPECT_EQ(input_text(), "cp a.txt {{to}} && ls {{dir}}");
  EXPECT_EQ(selected(), "a.txt");
  struct Step {
    std::string_view key;
    std::string_view selected;
  };
  // Both ways round, past either end.
  const Step steps[] = {{"tab", "{{to}}"},
                        {"tab", "{{dir}}"},
                        {"tab", "a.txt"},
                        {"shift-tab", "{{dir}}"},
                        {"shift-tab", "{{to}}"}};
  for (const Step& step : steps) {
    EXPECT_TRUE(press(step.key)) << step.key;
    EXPECT_EQ(selected(), step.selected) << step.key;
  }
  EXPECT_EQ(input_text(), "cp a.txt {{to}} && ls {{dir}}");
  // Typing over an argument fills it and the filling goes on: Tab and Shift+Tab reach the
  // others, and the typed text is the argument they come back to.
  type("box");
  EXPECT_EQ(input_text(), "cp a.txt box && ls {{dir}}");
  EXPECT_TRUE(press("tab"));
  EXPECT_EQ(selected(), "{{dir}}");
  type("/tmp");
  EXPECT_TRUE(press("shift-tab"));
  EXPECT_EQ(selected(), "box");
  EXPECT_EQ(input_text(), "cp a.txt box && ls /tmp");
  // An edit outside the argument being filled ends the filling: Tab no longer selects one.
  press("end");
  type("x");
  EXPECT_FALSE(view().pending_workflow.has_value());
  const std::string typed = input_text();
  press("tab");
  EXPECT_EQ(input_text(), typed);
  EXPECT_EQ(selected(), std::nullopt);
  // The next workflow accepted starts at its first argument again.
  accept();
  EXPECT_EQ(selected(), "a.txt");
}

TEST_F(TerminalViewTest, APressOnTheOutputGivesItTheKeyboard) {
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  type("cat");
  press("enter");
  // Keys that reach the terminal while the shell's line editor still holds it in raw mode
  // become plain data for cat (Ctrl+D included), so the test types once cat itself runs.
  ASSERT_TRUE(wait_for(
      [&] { return view().command_active() && kelmora_common::testing::shell_child_runs("cat"); }));
  settle();
  const auto click_output = [&] {
    const auto area = saved_rect_of("terminal_output_viewport_");
    ASSERT_TRUE(area.has_value());
    click_at(*loop_, window_,
             {area->origin.x + area->size.x / 2, area->origin.y + area->size.y / 2});
    loop_->run_until_idle();
  };
  // The user had clicked into the input while cat ran; a press on the output takes the
  // keyboard from it to the pane, whose keys go to the program.
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.on_input_editor_event(editor_event::Clicked{}, cx);
  });
  ASSERT_TRUE(wait_for([&] { return input_has_focus(); }));
  click_output();
  ASSERT_TRUE(wait_for([&] { return pane_has_focus(); }));
  type("hello");
  press("enter");
  press("ctrl-d");
  ASSERT_TRUE(wait_for([&] { return finished_block("cat").has_value(); }));
  EXPECT_NE(finished_block("cat")->output_text.find("hello"), std::string::npos);
  EXPECT_TRUE(input_text().empty());
  // With nothing running the pane hands the keyboard on to its input, where keys type.
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  settle();
  click_output();
  ASSERT_TRUE(wait_for([&] { return input_has_focus(); }));
  type("ls");
  EXPECT_EQ(input_text(), "ls");
}

// The input can hold the keyboard while a command runs: between Enter and the pane taking
// the keys over, or after a click into it. The keys the pane passes on then (those with no
// bytes for the program: Super+Z, Super+Y, Super+A, Super+X) must not edit the input
// behind the running command.
TEST_F(TerminalViewTest, EditingKeysWhileACommandRunsLeaveTheFocusedInputAlone) {
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  type("cat");
  press("enter");
  ASSERT_TRUE(wait_for([&] { return view().command_active() && pane_has_focus(); }));
  // Session events of the command's start that arrive after the click hand the keys back to
  // the command, as they should: the keys count only when the input held them all, so the
  // click and the keys go again until it did.
  bool input_held_the_keys = false;
  for (int attempt = 0; attempt < 10 && !input_held_the_keys; ++attempt) {
    with_view([](TerminalView& v, TerminalView::Context& cx) {
      v.on_input_editor_event(editor_event::Clicked{}, cx);
    });
    if (!wait_for([&] { return input_has_focus(); }, 5s)) continue;
    ASSERT_TRUE(view().command_active());
    for (const char* key : {"cmd-z", "cmd-z", "cmd-y", "cmd-a", "cmd-x"}) {
      press(key);
      EXPECT_EQ(input_text(), "") << "after " << key;
    }
    input_held_the_keys = input_has_focus();
  }
  ASSERT_TRUE(input_held_the_keys) << "the input never kept the keyboard while cat ran";
  // An interrupt that reaches the shell before cat is the terminal's foreground job is the
  // shell's, and cat goes on reading: as a user would, press Ctrl+C again.
  bool back_at_prompt = false;
  for (int attempt = 0; attempt < 6 && !back_at_prompt; ++attempt) {
    press("ctrl-c");
    back_at_prompt = wait_for([&] { return prompt_ready(); }, 10s);
  }
  ASSERT_TRUE(back_at_prompt) << "cat still runs after six Ctrl+C";
  settle();
  type("echo two");
  press("enter");
  EXPECT_TRUE(wait_for([&] { return finished_block("echo two").has_value(); }))
      << "the input held: " << input_text();
}

TEST_F(TerminalViewTest, APressOnABlocksFilterFieldKeepsTheKeyboardThere) {
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  type("echo one");
  press("enter");
  ASSERT_TRUE(wait_for([&] { return finished_block("echo one").has_value(); }));
  const model::BlockId block = with_state([](const model::TerminalSessionState& s) {
    for (const auto& b : s.blocks) {
      if (b.command == "echo one") return b.id;
    }
    return model::BlockId{};
  });
  act(actions::ToggleBlockFilter{block});
  settle();
  const auto* filter_editor = dynamic_cast<const ViewInputEditor*>(&view().filter_editor());
  ASSERT_NE(filter_editor, nullptr);
  std::optional<core::RectF> field;
  with_view([&](TerminalView&, TerminalView::Context& cx) {
    field = cx.element_position(cx.app().read_view(filter_editor->handle())->element_id());
  });
  ASSERT_TRUE(field.has_value());
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.on_input_editor_event(editor_event::Clicked{}, cx);
  });
  ASSERT_TRUE(wait_for([&] { return input_has_focus(); }));
  // The press lies on the output too, which takes the keyboard first; the field the press
  // is on takes it after, and the pane does not hand it on to the main input.
  click_at(*loop_, window_,
           {field->origin.x + field->size.x / 2, field->origin.y + field->size.y / 2});
  settle();
  const auto filter = view().filter_editor().view_id();
  EXPECT_EQ(loop_->app().update([&](core::AppContext& cx) { return cx.focused_view(window_); }),
            filter);
  type("on");
  EXPECT_EQ(view().filter_editor().text(), "on");
  EXPECT_TRUE(input_text().empty());
}

TEST_F(TerminalViewTest, TypedKeysBecomeACommandBlock) {
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  loop_->run_until_idle();
  type("echo typed");
  press(" ");
  type("kez");
  press("backspace");
  type("ys");
  EXPECT_EQ(input_text(), "echo typed keys");
  // Text an input method commits (no key of its own) lands in the input too.
  EXPECT_TRUE(loop_->send_event(window_, core::TypedCharacters{" \xc3\xa9"}));
  loop_->run_until_idle();
  EXPECT_EQ(input_text(), "echo typed keys \xc3\xa9");
  press("backspace");
  press("backspace");
  // Pasted text lands in the input while the prompt is shown.
  clipboard_->text = " pasted";
  EXPECT_TRUE(press("ctrl-shift-v"));
  EXPECT_EQ(input_text(), "echo typed keys pasted");
  EXPECT_TRUE(press("enter"));
  ASSERT_TRUE(wait_for([&] { return finished_block("echo typed keys pasted").has_value(); }));
  EXPECT_NE(finished_block("echo typed keys pasted")->output_text.find("typed keys pasted"),
            std::string::npos);
  EXPECT_TRUE(input_text().empty());
  // Up brings the command back into the input.
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  press("up");
  EXPECT_EQ(input_text(), "echo typed keys pasted");
  press("down");
  EXPECT_TRUE(input_text().empty());
  // The history offers the rest of a command as ghost text; Right takes it.
  type("echo ty");
  press("right");
  EXPECT_EQ(input_text(), "echo typed keys pasted");
}

TEST_F(TerminalViewTest, CtrlCInterruptsARunningCommandAndTheInputTakesKeysAgain) {
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  loop_->run_until_idle();
  type("sleep 100");
  press("enter");
  ASSERT_TRUE(wait_for([&] { return view().command_active(); }));
  // The block starts running before the shell has handed the terminal to sleep; an
  // interrupt in between reaches the shell, so it is sent again until sleep got one.
  bool finished = false;
  for (int attempt = 0; attempt < 10 && !finished; ++attempt) {
    EXPECT_TRUE(press("ctrl-c"));
    finished = wait_for([&] { return finished_block("sleep 100").has_value(); }, 3s);
  }
  ASSERT_TRUE(finished);
  EXPECT_NE(finished_block("sleep 100")->exit_code, 0);
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  // The session records the end before the pane has handled it and given the input back.
  ASSERT_TRUE(wait_for([&] { return input_has_focus(); }));
  type("echo again");
  EXPECT_EQ(input_text(), "echo again");
  press("enter");
  ASSERT_TRUE(wait_for([&] { return finished_block("echo again").has_value(); }));
}

TEST_F(TerminalViewTest, ArrowKeysReachVimInTheAlternateScreen) {
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  loop_->run_until_idle();
  const auto file = home_.home() / "edited.txt";
  type("vim -u NONE -N " + file.string());
  press("enter");
  ASSERT_TRUE(wait_for([&] { return view().full_screen_use() && pane_has_focus(); }));
  ASSERT_TRUE(wait_for([&] {
    return with_state([](const auto& s) {
      return terminal_in_front(s).modes().has(kelmora_terminal::TermModes::APP_CURSOR_KEYS);
    });
  }));
  type("iabcd");
  press("escape");
  // The cursor is on "d": two steps left, then delete "b".
  press("left");
  press("left");
  type("x");
  press("up");
  type(":wq");
  press("enter");
  ASSERT_TRUE(wait_for([&] { return !view().full_screen_use(); }));
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(file); }));
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "acd");
}

// --- the background follow-up of the session

// Sets proactive_error_scanning for one test; the process-wide snapshot goes back after.
class ScanningSetting {
 public:
  explicit ScanningSetting(bool on) {
    settings::AppSettings changed = settings::AppSettings::load();
    changed.agent.proactive_error_scanning = on;
    EXPECT_TRUE(settings::AppSettings::save(changed).has_value());
  }
  ~ScanningSetting() { (void)settings::AppSettings::save(settings::AppSettings{}); }
};

TEST_F(TerminalViewTest, FreshPaneHasItsBackgroundModels) {
  {
    std::ofstream rc(home_.home() / ".bashrc");
    rc << "alias ll='ls -l'\n";
  }
  open_pane();
  const TerminalView& v = view();
  ASSERT_NE(v.git_status(), nullptr);
  EXPECT_EQ(v.git_status()->git_repo_root(), home_.home());
  EXPECT_TRUE(v.path_picker().valid());
  EXPECT_TRUE(v.analyzing_blocks.empty());
  EXPECT_TRUE(v.revealed_fixes.empty());
  EXPECT_TRUE(v.staged_paths.empty());
  EXPECT_EQ(v.input_generation, 0u);
  EXPECT_FALSE(v.automation_port.has_value());
  // Both the agent and the fix agent may work in the starting directory.
  EXPECT_EQ(agent_->search_roots, std::vector<std::filesystem::path>{home_.home()});
  EXPECT_EQ(self_heal_->search_paths, std::vector<std::filesystem::path>{home_.home()});
  ASSERT_TRUE(wait_for([&] { return view().shell_aliases.contains("ll"); }));
  EXPECT_EQ(view().shell_aliases.at("ll"), "ls -l");
  // The first prompt reports the directory: the watcher follows it.
  ASSERT_TRUE(wait_for([&] { return view().watched_dir.has_value(); }));
  EXPECT_EQ(*view().watched_dir, home_.home());
}

TEST_F(TerminalViewTest, FailedCommandsStartOneProactiveAnalysisUnlessStoppedOnPurpose) {
  ScanningSetting scanning(true);
  open_pane();
  for (const char* stopped : {"(exit 130)", "(exit 141)", "(exit 143)"}) {
    EXPECT_TRUE(run(stopped).failed) << stopped;
  }
  const auto failed = run("(exit 3)");
  ASSERT_TRUE(wait_for([&] { return !self_heal_->requests.empty(); }));
  // The agent's own failing command goes back to it, and is not analysed.
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.run_agent_command("task-1", "call-1", "(exit 4)", cx);
  });
  ASSERT_TRUE(wait_for([&] { return agent_->tool_results.size() == 1; }));
  ASSERT_EQ(self_heal_->requests.size(), 1u);
  const BlockAnalysisRequest& request = self_heal_->requests[0];
  EXPECT_EQ(request.block, failed.block_id);
  EXPECT_EQ(request.context.command, "(exit 3)");
  EXPECT_EQ(request.context.exit_code, 3);
  EXPECT_EQ(request.git_dir, home_.home());
  EXPECT_EQ(view().analyzing_blocks, std::set<model::BlockId>{failed.block_id});
  // Asking for a block the session does not know sends nothing.
  with_view([](TerminalView& v, TerminalView::Context& cx) { v.request_block_analysis(9999, cx); });
  EXPECT_EQ(self_heal_->requests.size(), 1u);
}

TEST_F(TerminalViewTest, WithScanningOffAFailedCommandGetsACorrectionButNoAnalysis) {
  ScanningSetting scanning(false);
  open_pane();
  run("ls /no/such/folder");
  ASSERT_TRUE(wait_for([&] { return view().correction.has_value(); }));
  EXPECT_TRUE(self_heal_->requests.empty());
  EXPECT_TRUE(view().analyzing_blocks.empty());
}

TEST_F(TerminalViewTest, DirectoryFollowUpGivesTheAgentItsRootsAndIndexesTheRepository) {
  const auto repo = home_.home() / "repo";
  std::filesystem::create_directories(repo / "src");
  ASSERT_TRUE(git_status::run_git(repo, {"init", "-q"}).has_value());
  auto calls = std::make_shared<ProjectCalls>();
  ProjectServices services;
  services.find_git_root = [](const std::filesystem::path& dir) {
    return git_status::repo_root(dir);
  };
  services.ensure_index_root = [calls](const std::filesystem::path& root, std::uint64_t max) {
    EXPECT_EQ(max, 10000u);
    std::lock_guard lock(calls->mutex);
    calls->index_roots.push_back(root);
  };
  services.prebuild_static_context = [calls](const std::filesystem::path& dir) {
    std::lock_guard lock(calls->mutex);
    calls->prebuilt.push_back(dir);
  };
  project_ = services;
  open_pane();
  const auto indexed = [&](const std::filesystem::path& root) {
    std::lock_guard lock(calls->mutex);
    return std::ranges::any_of(calls->index_roots,
                               [&](const auto& p) { return std::filesystem::equivalent(p, root); });
  };
  run("cd repo/src");
  using Paths = std::vector<std::filesystem::path>;
  // The agent's tools reach the project; the fix agent searches from the directory too.
  ASSERT_TRUE(wait_for([&] { return self_heal_->search_paths == Paths{repo / "src", repo}; }));
  EXPECT_EQ(agent_->search_roots, Paths{repo});
  ASSERT_TRUE(wait_for([&] { return indexed(repo); }));
  {
    std::lock_guard lock(calls->mutex);
    EXPECT_NE(std::ranges::find(calls->prebuilt, repo / "src"), calls->prebuilt.end());
  }
  EXPECT_EQ(view().watched_dir, repo / "src");
  run("cd ..");
  ASSERT_TRUE(wait_for([&] { return self_heal_->search_paths == Paths{repo}; }));
  EXPECT_EQ(agent_->search_roots, Paths{repo});
  // Outside a repository the directory itself is indexed (never the home folder itself);
  // the agent stays in the project.
  std::filesystem::create_directories(home_.home() / "notes");
  run("cd ~/notes");
  ASSERT_TRUE(wait_for([&] { return indexed(home_.home() / "notes"); }));
  EXPECT_EQ(agent_->search_roots, Paths{repo});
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
  click_at(*loop_, window_, {chip->x + 4, chip->y - 4});
  ASSERT_TRUE(wait_for([&] { return view().git_panel.branch_diff_open; }));
  settle();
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

// In agent mode the input gets the agent's toolbar: its mode trigger opens the menu of the
// five modes above it, and a row picked there becomes the mode, pinned to the agent.
TEST_F(TerminalViewTest, TheAgentToolbarsModeMenuSetsTheModeAndPinsTheAgent) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  const auto font =
      store_->select_font(view().font_family_id, pembraui_core::fonts::FontStyle::Normal,
                          pembraui_core::fonts::kWeightNormal);
  const auto heavier =
      store_->select_font(view().font_family_id, pembraui_core::fonts::FontStyle::Normal, 4);
  const auto drawn = [&](std::string_view text) {
    auto at = drawn_text_at(*loop_, window_, *store_, font, text);
    return at ? at : drawn_text_at(*loop_, window_, *store_, heavier, text);
  };
  settle();
  EXPECT_FALSE(drawn("Agent").has_value());  // a shell input has no toolbar
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.agent_mode = true;
    cx.notify();
  });
  settle();
  const auto trigger = drawn("Agent");
  ASSERT_TRUE(trigger.has_value());
  EXPECT_FALSE(drawn("Read-only questions and answers").has_value());

  click_at(*loop_, window_, {trigger->x + 4, trigger->y - 4});
  ASSERT_TRUE(wait_for([&] { return view().popups.mode_menu_open; }));
  settle();
  const auto ask = drawn("Read-only questions and answers");
  ASSERT_TRUE(ask.has_value());
  EXPECT_LT(ask->y, trigger->y);  // the menu opens upwards
  const auto plan = drawn("Research and");
  ASSERT_TRUE(plan.has_value());
  click_at(*loop_, window_, {plan->x + 4, plan->y - 4});
  ASSERT_TRUE(wait_for([&] { return view().chat_mode == ChatMode::Plan; }));
  EXPECT_FALSE(view().popups.mode_menu_open);
  EXPECT_TRUE(view().input_type_locked);
  settle();
  EXPECT_FALSE(drawn("Read-only questions and answers").has_value());
  ASSERT_TRUE(drawn("Plan").has_value());
  EXPECT_NEAR(drawn("Plan")->y, trigger->y, 4.0f);

  // The history button's panel opens above the toolbar; with nothing stored it says so.
  EXPECT_FALSE(drawn("No past conversations yet").has_value());
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::ToggleHistoryPanel{}, cx);
  });
  settle();
  const auto empty = drawn("No past conversations yet");
  ASSERT_TRUE(empty.has_value());
  EXPECT_LT(empty->y, trigger->y);
}

// The history panel lists the pane's stored conversations, the latest first, each under
// its title with its age; a line parts each row from the next (none under the last), the
// hovered row is lit, and a click resumes that conversation and closes the panel.
TEST_F(TerminalViewTest, TheHistoryPanelListsThePanesConversationsAndAClickResumesOne) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  const auto pane = pane_uuid_of(view().pane_id);
  ASSERT_TRUE(pane.has_value());
  const auto older = kelmora_persistence::Uuid::new_v4();
  const auto newer = kelmora_persistence::Uuid::new_v4();
  // Three hours ago two blocks, five minutes ago one.
  ASSERT_NO_FATAL_FAILURE(testing::store_agent_blocks(
      *pane, {{older, "old", 3h + 30s}, {older, "old2", 3h}, {newer, "new", 5min + 10s}}));
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.agent_mode = true;
    v.handle_action(actions::ToggleHistoryPanel{}, cx);
  });
  ASSERT_TRUE(wait_for([&] { return view().conversation_summaries.size() == 2; }));
  settle();
  const auto first = drawn("Talk new");
  const auto second = drawn("Talk old");
  ASSERT_TRUE(first && second);
  EXPECT_LT(first->y, second->y);
  const auto first_age = drawn("5m ago");
  const auto second_age = drawn("3h ago");
  ASSERT_TRUE(first_age && second_age);
  EXPECT_NEAR(first_age->y, first->y, 2.0f);
  EXPECT_NEAR(second_age->y, second->y, 2.0f);

  // The innermost filled rect around a point of the last frame.
  const auto row_rect = [&](core::Vector2F point) {
    std::optional<pembraui_core::scene::Rect> found;
    const auto area = [](const pembraui_core::scene::Rect& r) {
      return r.bounds.size().x * r.bounds.size().y;
    };
    for (const auto* layer : loop_->windowing().window(window_)->scene()->layers()) {
      for (const auto& rect : layer->rects) {
        const auto& b = rect.bounds;
        if (rect.background.kind == pembraui_core::scene::Fill::Kind::None || point.x < b.min.x ||
            point.x > b.max.x || point.y < b.min.y || point.y > b.max.y)
          continue;
        if (!found || area(rect) < area(*found)) found = rect;
      }
    }
    return found;
  };
  const core::Vector2F on_first{first->x + 4, first->y - 4};
  const core::Vector2F on_second{second->x + 4, second->y - 4};
  const auto first_row = row_rect(on_first);
  const auto second_row = row_rect(on_second);
  ASSERT_TRUE(first_row && second_row);
  EXPECT_EQ(first_row->border.width, 1.0f);
  EXPECT_EQ(first_row->border.sides,
            (pembraui_core::scene::BorderSides{false, false, true, false}));
  EXPECT_EQ(second_row->border.side_width(2), 0.0f);
  EXPECT_EQ(first_row->background, second_row->background);

  core::MouseMoved moved;
  moved.position = on_second;
  loop_->send_event(window_, moved);
  settle();
  const auto lit = row_rect(on_second);
  ASSERT_TRUE(lit.has_value());
  EXPECT_NE(lit->background, first_row->background);
  EXPECT_EQ(row_rect(on_first)->background, first_row->background);

  click_at(*loop_, window_, on_second);
  ASSERT_TRUE(wait_for([&] { return !agent_->resumed.empty(); }));
  EXPECT_EQ(agent_->resumed.front(), std::make_pair(older, std::size_t{2}));
  EXPECT_FALSE(view().popups.history_panel_open);
}

// A failed command's correction shows under the input: the corrected line, and Tab to
// apply it; once applied it is gone.
TEST_F(TerminalViewTest, AnOfferedCorrectionShowsUnderTheInputUntilApplied) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  run("ls /no/such/place");
  ASSERT_TRUE(wait_for([&] { return view().correction.has_value(); }));
  settle();
  const auto hint = drawn("apply correction");
  ASSERT_TRUE(hint.has_value());
  const auto tab = drawn("Tab");
  ASSERT_TRUE(tab.has_value());
  EXPECT_LT(tab->x, hint->x);
  // Under the input row, whose chevron row holds the folder chip above it.
  const auto folder = drawn("~");
  ASSERT_TRUE(folder.has_value());
  EXPECT_GT(hint->y, folder->y);
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::ApplyCorrection{}, cx);
  });
  settle();
  EXPECT_FALSE(drawn("apply correction").has_value());
}

// A "/" word in the input opens the palette of the slash commands it begins, above the
// input; a click on a row runs that command, and a blank after the word closes it.
TEST_F(TerminalViewTest, TheSlashPaletteListsTheMatchingCommandsAndAClickRunsOne) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  editor_->set_text("/p");
  with_view([](TerminalView&, TerminalView::Context& cx) { cx.notify(); });
  settle();
  const auto plan = drawn("Research and propose");
  ASSERT_TRUE(plan.has_value());
  EXPECT_FALSE(drawn("Open the model switcher").has_value());  // "/model" does not match
  const auto typed = drawn("/p");                              // the input row
  ASSERT_TRUE(typed.has_value());
  EXPECT_LT(plan->y, typed->y);  // the palette opens upwards

  click_at(*loop_, window_, {plan->x + 4, plan->y - 4});
  ASSERT_TRUE(wait_for([&] { return view().chat_mode == ChatMode::Plan; }));
  EXPECT_TRUE(view().agent_mode);

  editor_->set_text("/plan now");
  with_view([](TerminalView&, TerminalView::Context& cx) { cx.notify(); });
  settle();
  EXPECT_FALSE(drawn("Research and propose").has_value());
}

// Blocks attached for the agent show as chips over the input, a click on one detaches it;
// an open history search is told under the input until it closes.
TEST_F(TerminalViewTest, AttachedBlocksShowAsChipsAndTheHistorySearchHasItsBanner) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  const auto block = run("echo attach-me").block_id;
  const std::string label = "Block #" + std::to_string(block);
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.attached_blocks.push_back(block);
    cx.notify();
  });
  settle();
  const auto chip = drawn(label);
  ASSERT_TRUE(chip.has_value());
  click_at(*loop_, window_, {chip->x + 4, chip->y - 4});
  ASSERT_TRUE(wait_for([&] { return view().attached_blocks.empty(); }));
  settle();
  EXPECT_FALSE(drawn(label).has_value());

  const std::string banner = "history search active";
  EXPECT_FALSE(drawn(banner).has_value());
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::HistorySearchOpen{}, cx);
  });
  settle();
  EXPECT_TRUE(drawn(banner).has_value());
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::HistorySearchClose{}, cx);
  });
  settle();
  EXPECT_FALSE(drawn(banner).has_value());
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
  const int changes_before = logs.count(change);
  std::ofstream(repo / "new.txt") << "new\n";
  ASSERT_TRUE(wait_for([&] { return logs.count(change) > changes_before && untracked() == 1; }));
  run("git add new.txt");
  ASSERT_TRUE(wait_for([&] { return view().staged_paths == std::set<std::string>{"new.txt"}; }));
  // Moving into the watched directory again keeps the watcher.
  const auto watched = view().watched_dir;
  run("cd .");
  EXPECT_EQ(view().watched_dir, watched);
}

TEST_F(TerminalViewTest, InputDetectionFollowsTheNewestEditUnlessLocked) {
  ASSERT_TRUE(open_pane_at_prompt());
  const auto edit = [&](std::vector<std::string> texts) {
    auto fired = std::make_shared<bool>(false);
    with_view([&](TerminalView& v, TerminalView::Context& cx) {
      for (auto& text : texts) v.on_input_editor_event(editor_event::Edited{text}, cx);
      // Fires after every classification the edits scheduled.
      cx.spawn_timer(100ms, [fired](TerminalView&, std::optional<core::Instant>,
                                    TerminalView::Context&) { *fired = true; });
    });
    ASSERT_TRUE(wait_for([&] { return *fired; }));
  };
  edit({"could you explain why my build keeps failing"});
  EXPECT_TRUE(view().agent_mode);
  EXPECT_EQ(editor_->placeholder(), "Ask Kelmora\u2026");
  // Only the newest of two quick edits counts.
  edit({"git status", "what does this error mean for my project"});
  EXPECT_TRUE(view().agent_mode);
  edit({"git status"});
  EXPECT_FALSE(view().agent_mode);
  EXPECT_EQ(editor_->placeholder(), "Ask AI or run a command");
  EXPECT_EQ(view().input_generation, 4u);
  // Blank text schedules nothing.
  edit({"   "});
  EXPECT_EQ(view().input_generation, 4u);
  with_view([](TerminalView& v, TerminalView::Context& cx) { v.toggle_input_type_lock(cx); });
  ASSERT_TRUE(view().input_type_locked);
  edit({"could you explain why my build keeps failing"});
  EXPECT_FALSE(view().agent_mode);
}

TEST_F(TerminalViewTest, TextTypedWhileACommandRanIsClassifiedWhenItEnds) {
  ASSERT_TRUE(open_pane_at_prompt());
  submit("sleep 0.5");
  ASSERT_TRUE(wait_for([&] { return view().command_active(); }));
  // The activity ticker redraws the pane while the command runs, and ends after it.
  EXPECT_TRUE(view().tick_timer_started);
  editor_->set_text("could you explain why my build keeps failing");
  ASSERT_TRUE(wait_for([&] { return finished_block("sleep 0.5").has_value(); }));
  ASSERT_TRUE(wait_for([&] { return view().agent_mode; }));
  EXPECT_FALSE(view().foreground_command.has_value());
  ASSERT_TRUE(wait_for([&] { return !view().tick_timer_started; }));
}

TEST_F(TerminalViewTest, RichInputOverAnAgentProgram) {
  ASSERT_TRUE(open_pane_at_prompt());
  // cat stands in for an agent program: it echoes what reaches it.
  with_view([](TerminalView& v, TerminalView::Context& cx) { v.run_shell_input("cat", cx); });
  ASSERT_TRUE(wait_for(
      [&] { return view().command_active() && kelmora_common::testing::shell_child_runs("cat"); }));
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.foreground_command = "codex";
    cx.focus_self();
    cx.notify();
  });
  loop_->run_until_idle();
  ASSERT_TRUE(pane_has_focus());
  // Ctrl+G opens the rich input over it.
  EXPECT_TRUE(press("ctrl-g"));
  EXPECT_TRUE(view().ai_cli_input_active);
  // The program under it was told the grid's size again, at once, for the rich input.
  EXPECT_TRUE(view().grid_size_valid);
  EXPECT_TRUE(view().grid_ai_cli_input);
  const int focused = rich_->focus_requests();

  // Dropped files are typed into the rich input instead of being attached.
  // A quote inside a path keeps the quoting whole; a name that is not UTF-8 comes as text.
  const std::vector<std::filesystem::path> dropped{"/p/a.txt", "/p/b c.txt", "/p/it's.txt",
                                                   "/p/caf\xff/x"};
  rich_->set_text("read");
  with_view([&](TerminalView& v, TerminalView::Context& cx) { v.attach_files(dropped, cx); });
  EXPECT_EQ(rich_->text(), "read '/p/a.txt' '/p/b c.txt' '/p/it'\\''s.txt' '/p/caf\uFFFD/x'");
  EXPECT_TRUE(view().pending_attachments.empty());

  // Pasted text goes into the rich input without its carriage returns.
  rich_->set_text("");
  with_view([](TerminalView& v, TerminalView::Context& cx) { v.paste("one\r\ntwo", cx); });
  EXPECT_EQ(rich_->text(), "one\ntwo");
  EXPECT_GT(rich_->focus_requests(), focused);

  // Submitting sends the text, then the carriage return that submits it.
  rich_->set_text("  hello agent  ");
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.proxy_typed_count = 4;
    v.handle_action(actions::SubmitRichInput{}, cx);
  });
  EXPECT_TRUE(rich_->text().empty());
  EXPECT_EQ(view().proxy_typed_count, 0u);
  // The echo of the text, then cat's copy of the line once the return arrived.
  ASSERT_TRUE(wait_for([&] {
    return with_state([](const model::TerminalSessionState& s) {
      const model::Block* cat = s.running_block ? s.find_block(*s.running_block) : nullptr;
      if (cat == nullptr || !cat->terminal) return false;
      return std::ranges::count_if(cat->terminal->active().visible_lines(), [](const auto& row) {
               return row.text().find("hello agent") != std::string::npos;
             }) >= 2;
    });
  }));
  // A side-shell command and blanks send nothing to the program.
  rich_->set_text("!touch " + (home_.home() / "side-ran").string());
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::SubmitRichInput{}, cx);
  });
  EXPECT_TRUE(rich_->text().empty());

  // Keys passed through the proxy move its count, never below zero.
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.proxy_typed_count = 2;
    v.handle_action({actions::ForwardRichInputProxyKey{"", -5}}, cx);
  });
  EXPECT_EQ(view().proxy_typed_count, 0u);

  // The rich input's up-arrow pop-up offers the scratch shell's commands (not the pane's
  // "cat"), previewed with "!"; down on its newest row leaves "!".
  rich_->set_text("!");
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::OpenSideCmdHistory{}, cx);
  });
  EXPECT_TRUE(view().cmd_history_open);
  EXPECT_TRUE(view().cmd_history_for_second_editor);
  EXPECT_EQ(rich_->text(), "!touch " + (home_.home() / "side-ran").string());
  EXPECT_EQ(view().cmd_history_entries.size(), 1u);
  EXPECT_TRUE(editor_->text().empty());
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::HistoryDown{}, cx);
  });
  EXPECT_FALSE(view().cmd_history_open);
  EXPECT_EQ(rich_->text(), "!");

  // Escape (through the routing) closes the rich input again.
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.proxy_typed_count = 3;
    v.handle_action(actions::ToggleRichInput{}, cx);
  });
  EXPECT_FALSE(view().ai_cli_input_active);
  EXPECT_EQ(view().proxy_typed_count, 0u);

  with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("\x04"); });
  ASSERT_TRUE(wait_for([&] { return finished_block("cat").has_value(); }));
  const std::string output = finished_block("cat")->output_text;
  EXPECT_NE(output.find("hello agent"), std::string::npos) << output;
  EXPECT_EQ(output.find("touch"), std::string::npos) << output;
  // The "!" command ran in the scratch shell instead.
  EXPECT_TRUE(wait_for([&] { return std::filesystem::exists(home_.home() / "side-ran"); }));
}

// A recogniser the test speaks through: its handlers are kept for the test to call.
struct ScriptedSpeech {
  std::mutex mutex;
  voice::SpeechRecognizer::Handlers handlers;
  bool listening = false;
  // While set, stopping takes (up to 10 s) until it is cleared.
  std::atomic<bool> hold_stop = false;

  void say(std::string_view hypothesis) {
    std::lock_guard lock(mutex);
    handlers.hypothesis(hypothesis);
  }
  // A recognised result: it becomes part of the final text.
  void hear(std::string_view result) {
    std::lock_guard lock(mutex);
    handlers.result(result);
  }
};

class ScriptedRecognizer final : public voice::SpeechRecognizer {
 public:
  explicit ScriptedRecognizer(std::shared_ptr<ScriptedSpeech> speech)
      : speech_(std::move(speech)) {}
  std::expected<void, voice::SpeechError> start(Handlers handlers) override {
    std::lock_guard lock(speech_->mutex);
    speech_->handlers = std::move(handlers);
    speech_->listening = true;
    return {};
  }
  std::expected<void, voice::SpeechError> stop() override {
    for (int i = 0; i < 1000 && speech_->hold_stop.load(); ++i) std::this_thread::sleep_for(10ms);
    std::lock_guard lock(speech_->mutex);
    speech_->listening = false;
    return {};
  }

 private:
  std::shared_ptr<ScriptedSpeech> speech_;
};

// A recogniser that takes its time to come up (on the dictation thread): until `gate` is
// set, or 10 s.
voice::RecognizerFactory gated_recognizer(std::shared_ptr<ScriptedSpeech> speech,
                                          std::shared_ptr<std::atomic<bool>> gate) {
  return [speech,
          gate]() -> std::expected<std::unique_ptr<voice::SpeechRecognizer>, voice::SpeechError> {
    for (int i = 0; i < 1000 && !gate->load(); ++i) std::this_thread::sleep_for(10ms);
    return std::make_unique<ScriptedRecognizer>(speech);
  };
}

// Dictation fills the input: typed text stays, and after the user's edit a word the
// recogniser revises replaces the old word instead of gaining a fragment of the new one.
TEST_F(TerminalViewTest, DictationFillsTheInputAndARevisedWordReplacesTheOld) {
  auto speech = std::make_shared<ScriptedSpeech>();
  recognizer_ =
      [speech]() -> std::expected<std::unique_ptr<voice::SpeechRecognizer>, voice::SpeechError> {
    return std::make_unique<ScriptedRecognizer>(speech);
  };
  ASSERT_TRUE(open_pane_at_prompt());
  editor_->set_text("note:");
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::ToggleVoiceInput{}, cx);
  });
  ASSERT_TRUE(wait_for([&] { return view().dictation.voice == VoiceState::Listening; }));
  speech->say("run the unit");
  ASSERT_TRUE(wait_for([&] { return editor_->text() == "note: run the unit"; })) << editor_->text();
  editor_->set_text("Note: run the unit");  // the user's own edit
  speech->say("run the unity");
  ASSERT_TRUE(wait_for([&] { return editor_->text() != "Note: run the unit"; }));
  EXPECT_EQ(editor_->text(), "Note: run the unity");

  // Stopping keeps the session until the engine's final text ends it.
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::ToggleVoiceInput{}, cx);
  });
  ASSERT_TRUE(wait_for([&] { return view().dictation.voice == VoiceState::Idle; }));
  std::lock_guard lock(speech->mutex);
  EXPECT_FALSE(speech->listening);
  EXPECT_EQ(editor_->text(), "Note: run the unity");
}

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

// An engine that never says it listens is given up after 20 s and told to stop; what it
// sends later changes nothing.
TEST_F(TerminalViewWatchdogTest, AnEngineThatNeverStartsIsGivenUpAfterTwentySeconds) {
  auto speech = std::make_shared<ScriptedSpeech>();
  auto gate = std::make_shared<std::atomic<bool>>(false);
  recognizer_ = gated_recognizer(speech, gate);
  ASSERT_TRUE(open_pane_at_prompt());
  toggle_voice();
  ASSERT_EQ(view().dictation.voice, VoiceState::Starting);
  expect_ended_after(20s, VoiceState::Starting);
  ASSERT_TRUE(view().git_panel.error.has_value());
  EXPECT_EQ(view().git_panel.error->title, "Dictation failed");
  EXPECT_EQ(view().git_panel.error->details,
            "The dictation engine never connected. Check your network, or System Settings "
            "\u2192 Privacy & Security \u2192 Microphone.");
  // The engine comes up late, hears the stop and ends: the pane stays idle.
  gate->store(true);
  EXPECT_TRUE(wait_for([&] {
    std::lock_guard lock(speech->mutex);
    return speech->handlers.hypothesis && !speech->listening;
  }));
  loop_->run_until([] { return false; }, 200ms);
  EXPECT_EQ(view().dictation.voice, VoiceState::Idle);
}

// Stopping a listening session waits for the engine's final text; a second toggle meanwhile
// does nothing, and without the final text within 6 s the session is cleared.
TEST_F(TerminalViewWatchdogTest, AStopWithoutTheFinalTextIsClearedAfterSixSeconds) {
  auto speech = std::make_shared<ScriptedSpeech>();
  speech->hold_stop = true;
  recognizer_ =
      [speech]() -> std::expected<std::unique_ptr<voice::SpeechRecognizer>, voice::SpeechError> {
    return std::make_unique<ScriptedRecognizer>(speech);
  };
  ASSERT_TRUE(open_pane_at_prompt());
  toggle_voice();
  ASSERT_TRUE(wait_for([&] { return view().dictation.voice == VoiceState::Listening; }));
  speech->hear("hello");
  ASSERT_TRUE(wait_for([&] { return editor_->text() == "hello"; })) << editor_->text();
  toggle_voice();
  EXPECT_EQ(view().dictation.voice, VoiceState::Listening);
  EXPECT_FALSE(view().dictation.handle.has_value());
  toggle_voice();
  EXPECT_EQ(view().dictation.voice, VoiceState::Listening);
  expect_ended_after(6s, VoiceState::Listening);
  EXPECT_EQ(view().input_notice, "Voice input stopped.");
  // The late final text belongs to no session: the user's new text stays as typed.
  editor_->set_text("typed");
  speech->hold_stop = false;
  EXPECT_TRUE(wait_for([&] {
    std::lock_guard lock(speech->mutex);
    return !speech->listening;
  }));
  loop_->run_until([] { return false; }, 200ms);
  EXPECT_EQ(editor_->text(), "typed");
  EXPECT_EQ(view().dictation.voice, VoiceState::Idle);
}

// An idle pane does nothing by itself: after a command, its clock ticks once more and stops,
// and then ten seconds pass without a timer firing or a frame being drawn.
TEST_F(TerminalViewWatchdogTest, AnIdlePaneWakesForNothingInTenSeconds) {
  ASSERT_TRUE(open_pane_at_prompt());
  run("true");
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  EXPECT_TRUE(view().tick_timer_started);
  // The clock's last tick, the one-off timers of the command's end and the shell's start.
  for (int i = 0; i < 50; ++i) advance(100ms);
  EXPECT_FALSE(view().tick_timer_started);
  // The git status the command's end asked for loads on a worker in real time; its answer,
  // late on a busy machine, is the command's doing, not the idle pane's.
  ASSERT_TRUE(wait_for([&] {
    const auto* git = view().git_status();
    return git == nullptr || (!git->loading() && !git->refresh_pending());
  }));
  loop_->run_until_idle();
  std::size_t woken = 0;
  for (int i = 0; i < 100; ++i) {
    clock_.advance(100ms);
    woken += loop_->run_until_idle();
  }
  EXPECT_EQ(woken, 0u);
  EXPECT_FALSE(view().tick_timer_started);
  EXPECT_FALSE(view().cursor_blink_armed);
}

// The clock's tick that finds nothing running any more still draws the pane once, whether
// or not a strip was drawn, and then stops.
TEST_F(TerminalViewWatchdogTest, TheLastTickOfTheClockRedrawsOnceAndStops) {
  ASSERT_TRUE(open_pane_at_prompt());
  ASSERT_TRUE(wait_for([&] {
    const auto* git = view().git_status();
    return git == nullptr || (!git->loading() && !git->refresh_pending());
  }));
  for (int i = 0; i < 50; ++i) advance(100ms);
  const auto window = loop_->windowing().window(window_);
  // On a busy machine the shell's start can still redraw the pane while the clock runs: a
  // round that saw more redraws than the clock's own is run again; a clock that redraws too
  // often fails every round.
  std::ostringstream rounds;
  bool clean = false;
  for (int round = 0; round < 5 && !clean; ++round) {
    for (int i = 0; i < 50 && view().tick_timer_started; ++i) advance(100ms);
    ASSERT_FALSE(view().tick_timer_started);
    with_view([](TerminalView& v, TerminalView::Context& cx) { v.start_activity_ticker(cx); });
    loop_->run_until_idle();
    const int before = window->invalidation_count();
    advance(999ms);
    const int before_the_tick = window->invalidation_count() - before;
    advance(1ms);
    const int at_the_tick = window->invalidation_count() - before;
    const bool stopped = !view().tick_timer_started;
    for (int i = 0; i < 30; ++i) advance(100ms);
    const int three_seconds_on = window->invalidation_count() - before;
    clean = before_the_tick == 0 && at_the_tick == 1 && stopped && three_seconds_on == 1;
    rounds << "\nredraws after 999 ms: " << before_the_tick << ", at 1 s: " << at_the_tick
           << ", clock stopped: " << stopped << ", 3 s on: " << three_seconds_on;
  }
  EXPECT_TRUE(clean) << rounds.str();
}

// A close-window question asked while a command runs holds the window's closes while the
// command runs; once it has ended the pane's clock lets the question go, and stops.
TEST_F(TerminalViewWatchdogTest, TheCloseQuestionLetsGoOnceTheRunningCommandHasEnded) {
  ASSERT_TRUE(open_pane_at_prompt());
  submit("sleep 1");
  ASSERT_TRUE(wait_for([&] { return running_commands().contains(view().pane_id); }));
  close_confirmation::mark_pending(window_);
  advance(1s);
  EXPECT_TRUE(close_confirmation::pending(window_));
  EXPECT_TRUE(view().tick_timer_started);
  ASSERT_TRUE(wait_for([&] { return prompt_ready() && running_commands().empty(); }));
  advance(1s);
  EXPECT_FALSE(close_confirmation::pending(window_));
  EXPECT_FALSE(view().tick_timer_started);
}

// The side shell's card ticks while its shell prints and while the Stop chip shows; then the
// tick rests and ten quiet seconds wake nothing, until the shell prints again by itself.
TEST_F(TerminalViewWatchdogTest, AQuietSideShellCardRestsUntilItsShellPrints) {
  ASSERT_TRUE(open_pane_at_prompt());
  // Past the one-off timers of the pane's start.
  for (int i = 0; i < 50; ++i) advance(100ms);
  submit_side("!(sleep 3; echo later-$((1 + 1))) &");
  ASSERT_TRUE(wait_for([&] { return side_card_mentions("[1]"); }));
  EXPECT_TRUE(view().side_shell.polling);
  const auto rests = [&] {
    for (int i = 0; i < 100 && view().side_shell.polling; ++i) advance(100ms);
    return !view().side_shell.polling;
  };
  // The prompt after the job's number may come a moment later and wake the tick once more.
  ASSERT_TRUE(rests());
  loop_->run_until([] { return false; }, 300ms);
  ASSERT_TRUE(rests());
  ASSERT_FALSE(side_card_mentions("later-2"));
  std::size_t woken = 0;
  for (int i = 0; i < 100; ++i) {
    clock_.advance(100ms);
    woken += loop_->run_until_idle();
  }
  EXPECT_EQ(woken, 0u);
  // A background job's line lands after the prompt.
  ASSERT_TRUE(wait_for([&] { return side_card_mentions("later-2"); }));
  EXPECT_TRUE(wait_for([&] { return view().side_shell.polling; }));
  EXPECT_TRUE(rests());
}

// While the dictation engine starts, the voice button's spinner turns; it stops once the
// engine listens.
TEST_F(TerminalViewTest, TheVoiceButtonSpinsWhileTheEngineStarts) {
  auto speech = std::make_shared<ScriptedSpeech>();
  auto gate = std::make_shared<std::atomic<bool>>(false);
  recognizer_ = gated_recognizer(speech, gate);
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.agent_mode = true;
    v.handle_action(actions::ToggleVoiceInput{}, cx);
  });
  ASSERT_EQ(view().dictation.voice, VoiceState::Starting);
  EXPECT_TRUE(wait_for([&] { return view().dictation.spinner_frame >= 3; }, 5s));
  gate->store(true);
  ASSERT_TRUE(wait_for([&] { return view().dictation.voice == VoiceState::Listening; }));
  const std::uint64_t stopped_at = view().dictation.spinner_frame;
  loop_->run_until([] { return false; }, 300ms);
  EXPECT_EQ(view().dictation.spinner_frame, stopped_at);
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::ToggleVoiceInput{}, cx);
  });
}

// Without a speech recogniser (Linux has none) the pane's banner says so and the pane stays
// as it was.
TEST_F(TerminalViewTest, DictationWithoutARecogniserSaysWhy) {
  ASSERT_TRUE(open_pane_at_prompt());
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::ToggleVoiceInput{}, cx);
  });
  ASSERT_TRUE(wait_for([&] { return view().git_panel.error.has_value(); }));
  EXPECT_EQ(view().git_panel.error->title, "Dictation failed");
  EXPECT_FALSE(view().git_panel.error->details.empty());
  EXPECT_EQ(view().dictation.voice, VoiceState::Idle);
  EXPECT_FALSE(view().dictation.handle.has_value());
}

// Undoing the agent's last turn asks first, with a text that says what the undo does;
// only the confirmation runs it.
TEST_F(TerminalViewTest, RevertingTheAgentsTurnAsksFirstAndSaysWhatItDoes) {
  kelmora_common::testing::LogCapture log;
  ASSERT_TRUE(open_pane_at_prompt());
  const auto act = [&](TerminalAction action) {
    with_view([&](TerminalView& v, TerminalView::Context& cx) { v.handle_action(action, cx); });
  };
  act(actions::RevertLastAgentTurn{});
  ASSERT_TRUE(view().popups.pending_confirm.has_value());
  const PendingConfirm& confirm = *view().popups.pending_confirm;
  EXPECT_EQ(confirm.title, "Revert agent edits?");
  EXPECT_EQ(confirm.confirm_label, "Revert");
  EXPECT_TRUE(confirm.destructive);
  // It tells that created files are deleted, not left in place.
  EXPECT_NE(confirm.body.find("files it created are deleted"), std::string::npos);
  act(actions::DismissConfirm{});
  EXPECT_FALSE(view().popups.pending_confirm.has_value());
  EXPECT_EQ(agent_->reverts, 0);

  act(actions::RevertLastAgentTurn{});
  act(actions::ResolveConfirm{true, actions::box_action(actions::RevertLastAgentTurnConfirmed{})});
  EXPECT_FALSE(view().popups.pending_confirm.has_value());
  EXPECT_EQ(agent_->reverts, 1);
  EXPECT_TRUE(log.contains("[checkpoint] Restored 2 files."));
  // An answer with nothing waiting does nothing.
  act(actions::ResolveConfirm{true, actions::box_action(actions::RevertLastAgentTurnConfirmed{})});
  EXPECT_EQ(agent_->reverts, 1);
}

// The preview's Restore is the confirmation, but only for the request it previews: with
// no preview or another one open, the same action (a stale button, the automation
// bridge) restores nothing.
TEST_F(TerminalViewTest, ARestoreToAMessageRunsOnlyFromThatMessagesOpenPreview) {
  ASSERT_TRUE(open_pane_at_prompt());
  const auto act = [&](TerminalAction action) {
    with_view([&](TerminalView& v, TerminalView::Context& cx) { v.handle_action(action, cx); });
  };
  act(actions::RestoreToMessageConfirmed{5});
  act(actions::ToggleCheckpointPreview{6});
  act(actions::RestoreToMessageConfirmed{5});
  EXPECT_TRUE(agent_->restored.empty());
  EXPECT_EQ(view().popups.checkpoint_preview, std::optional<std::uint64_t>(6));

  act(actions::ToggleCheckpointPreview{5});
  act(actions::RestoreToMessageConfirmed{5});
  EXPECT_EQ(agent_->restored, std::vector<std::uint64_t>{5});
  EXPECT_FALSE(view().popups.checkpoint_preview.has_value());
  // Once it ran the preview is gone: a second dispatch is stale.
  act(actions::RestoreToMessageConfirmed{5});
  EXPECT_EQ(agent_->restored, std::vector<std::uint64_t>{5});
}

TEST_F(TerminalViewTest, FilesDroppedOverAnInlineFullScreenAgentAreAttached) {
  ASSERT_TRUE(open_pane_at_prompt());
  // Claude before it takes the alternate screen counts as an ordinary program.
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.foreground_command = "claude";
    v.attach_files({"/p/a.txt"}, cx);
  });
  ASSERT_TRUE(wait_for([&] { return !view().pending_attachments.empty(); }));
  EXPECT_EQ(view().pending_attachments.size(), 1u);
  EXPECT_FALSE(view().ai_cli_input_active);
  EXPECT_TRUE(rich_->text().empty());
}

TEST_F(TerminalViewTest, FilesDroppedOnThePaneGoWithTheNextRequest) {
  ASSERT_TRUE(open_pane_at_prompt());
  lay_out({800, 600});
  loop_->run_until_idle();
  core::DragAndDropFiles outside;
  outside.paths = {"/p/far.txt"};
  outside.location = {900, 700};
  loop_->send_event(window_, outside);
  loop_->run_until_idle();
  EXPECT_TRUE(view().pending_attachments.empty());
  core::DragAndDropFiles drop;
  drop.paths = {"/p/notes.txt", "/p/shot.png"};
  drop.location = {200, 100};
  EXPECT_TRUE(loop_->send_event(window_, drop));
  ASSERT_TRUE(wait_for([&] { return view().pending_attachments.size() == 2u; }))
      << view().pending_attachments.size();
  EXPECT_EQ(view().pending_attachments[1].kind, PromptAttachment::Kind::Image);
  EXPECT_TRUE(view().agent_mode);
}

// However long a file takes to read, the pane goes on drawing and taking input; the
// file joins the request once read.
TEST_F(TerminalViewTest, AFileIsReadWhileThePaneGoesOnDrawing) {
  std::mutex mutex;
  std::condition_variable changed;
  bool reading = false;
  bool released = false;
  loader_ = [&](const std::filesystem::path& path) -> kelmora_common::Result<PromptAttachment> {
    std::unique_lock lock(mutex);
    reading = true;
    changed.notify_all();
    changed.wait_for(lock, 60s, [&] { return released; });
    PromptAttachment attachment;
    attachment.name = path.filename().string();
    attachment.content = "slow text";
    return attachment;
  };
  ASSERT_TRUE(open_pane_at_prompt());
  with_view(
      [](TerminalView& v, TerminalView::Context& cx) { v.attach_files({"/p/slow.txt"}, cx); });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return reading; })) << "the read never began";
  }
  // The read is under way, and the pane lays out a frame and edits its input meanwhile.
  lay_out({800, 600});
  editor_->set_text("still typing");
  EXPECT_EQ(input_text(), "still typing");
  EXPECT_TRUE(view().pending_attachments.empty());
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  ASSERT_TRUE(wait_for([&] { return !view().pending_attachments.empty(); }));
  EXPECT_EQ(view().pending_attachments[0].content, "slow text");
}

TEST_F(TerminalViewTest, FocusInsideThePaneKeepsItFocusedAndLandsOnTheInput) {
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  auto focused = [&]() -> std::optional<core::EntityId> {
    return loop_->app().update([&](core::AppContext& cx) { return cx.focused_view(window_); });
  };
  // The pane handed its focus to its editor at start: it still holds the keyboard.
  ASSERT_EQ(focused(), view().input_editor().view_id());
  EXPECT_TRUE(view().has_focus);
  // Focusing the pane itself with nothing running moves the focus on to the main input.
  with_view([](TerminalView&, TerminalView::Context& cx) { cx.focus_self(); });
  loop_->run_until_idle();
  EXPECT_EQ(focused(), view().input_editor().view_id());
  EXPECT_TRUE(view().has_focus);
  // With the rich input shown, it is the input that takes the focus.
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.set_rich_input_open(true);
    v.focus_input_target(cx);
  });
  loop_->run_until_idle();
  EXPECT_EQ(focused(), view().rich_input_editor().view_id());
  EXPECT_TRUE(view().has_focus);
}

TEST_F(TerminalViewTest, MentionQueriesCompleteFromTheIndexedRootOfTheDirectory) {
  const std::filesystem::path root = home_.home();
  mention_roots_ = [root](const std::filesystem::path& dir)
      -> std::optional<std::pair<std::filesystem::path, std::vector<std::filesystem::path>>> {
    if (dir != root) return std::nullopt;
    return std::pair{root, std::vector<std::filesystem::path>{"a/notes.md", "src/main.cpp"}};
  };
  open_pane();
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.on_input_editor_event(editor_event::MentionQuery{4, "main"}, cx);
  });
  EXPECT_EQ(editor_->mention_request(), 4u);
  EXPECT_EQ(editor_->mention_completions(),
            (std::vector<MentionCompletion>{{root / "src/main.cpp", "src/main.cpp"}}));
}

// The same query over a root the code index walked and embedded with the tiny model:
// the files it lists are offered, an ignored one is not.
TEST_F(TerminalViewTest, MentionQueriesCompleteFromARootTheCodeIndexWalked) {
  namespace fs = std::filesystem;
  const fs::path root = fs::canonical(home_.home());
  kelmora_common::testing::write_text_file(root / "src" / "main.cpp", "int main() {}\n");
  kelmora_common::testing::write_text_file(root / "docs" / "main.md", "# Main\n");
  kelmora_common::testing::write_text_file(root / "out" / "main.log", "built\n");
  kelmora_common::testing::write_text_file(root / ".gitignore", "out/\n");
  const char* model = std::getenv("KELMORA_TEST_MODEL_DIR");
  ASSERT_NE(model, nullptr) << "the test's environment names the generated model";
  const fs::path models = home_.data() / "models";
  fs::create_directories(models);
  fs::copy(model, models / "bge-small-en-v1.5", fs::copy_options::recursive);
  ::setenv("KELMORA_EMBED_MODEL_DIGESTS", (fs::path(model) / "SHA256SUMS").c_str(), 1);
  ::setenv("ORT_DYLIB_PATH",
           (kelmora_common::testing::npm_modules_dir() /
            "onnxruntime-node/bin/napi-v3/linux/x64/libonnxruntime.so.1.20.1")
               .c_str(),
           1);
  kelmora_index::IndexManagerOptions options;
  options.index_dir = home_.data() / "code_index";
  options.embedder.models_dir = models;
  kelmora_index::IndexManager index(std::move(options));
  index.enable();
  index.add_root(root);
  mention_roots_ = [&index](const fs::path& dir) { return index.root_status(dir); };
  open_pane();
  ASSERT_TRUE(wait_for([&] { return index.root_status(root).has_value(); }, 120s));
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.on_input_editor_event(editor_event::MentionQuery{7, "main"}, cx);
  });
  EXPECT_EQ(editor_->mention_request(), 7u);
  std::set<std::string> labels;
  for (const MentionCompletion& c : editor_->mention_completions()) {
    EXPECT_EQ(c.path, root / c.label);
    labels.insert(c.label);
  }
  EXPECT_EQ(labels, (std::set<std::string>{"docs/main.md", "src/main.cpp"}));
  index.shutdown();
  ::unsetenv("KELMORA_EMBED_MODEL_DIGESTS");
  ::unsetenv("ORT_DYLIB_PATH");
}

TEST_F(TerminalViewTest, FilterEditorEditsTheOpenBlockFilter) {
  open_pane();
  // No filter open: edits change nothing.
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.on_filter_editor_event(editor_event::Edited{"err"}, cx);
  });
  EXPECT_FALSE(view().block_filter.has_value());
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.block_filter = ActiveBlockFilter{5, {}};
    v.on_filter_editor_event(editor_event::Edited{"err"}, cx);
  });
  EXPECT_EQ(view().block_filter->filter.query, "err");
  EXPECT_EQ(view().key_routing().block_filter, std::optional<std::uint64_t>(5));
  // In regex mode the query is compiled; one that does not compile is marked.
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.block_filter->filter.regex_mode = true;
    v.on_filter_editor_event(editor_event::Edited{"(unclosed"}, cx);
  });
  EXPECT_TRUE(view().block_filter->filter.pattern_invalid);
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.on_filter_editor_event(editor_event::Edited{"e.r"}, cx);
  });
  EXPECT_FALSE(view().block_filter->filter.pattern_invalid);
  ASSERT_NE(view().block_filter->filter.pattern, nullptr);
  // Closing names its block: another block's close leaves it open.
  const int focused = editor_->focus_requests();
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action({actions::CloseBlockFilter{6}}, cx);
  });
  EXPECT_TRUE(view().block_filter.has_value());
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action({actions::CloseBlockFilter{5}}, cx);
  });
  EXPECT_FALSE(view().block_filter.has_value());
  EXPECT_GT(editor_->focus_requests(), focused);
}

TEST_F(TerminalViewTest, CopyingAnEmptyTextLeavesTheClipboardAlone) {
  loop_->app().update([&](core::AppContext& cx) {
    cx.register_singleton(console::input_editor::InputEditorServices{nullptr, clipboard_});
  });
  open_pane();
  clipboard_->text = "kept";
  with_view([](TerminalView& v, TerminalView::Context& cx) { v.copy_text("", cx.app()); });
  EXPECT_EQ(clipboard_->text, "kept");
  with_view([](TerminalView& v, TerminalView::Context& cx) { v.copy_text("copied", cx.app()); });
  EXPECT_EQ(clipboard_->text, "copied");
}

// "Copy output" takes what a running block printed so far, and all of a finished block's
// output, also past the size the agent's context keeps of it.
TEST_F(TerminalViewTest, CopyOutputTakesWhatARunningBlockPrintedAndAllOfAFinishedOne) {
  use_test_clipboard();
  ASSERT_TRUE(open_pane_at_prompt());
  // 980 lines, fewer than a sealed block keeps, that do not wrap and hold more than the
  // context keeps.
  const std::size_t cols = with_state([](const model::TerminalSessionState& s) { return s.cols; });
  const std::size_t width = std::min<std::size_t>(cols - 1, 99);
  ASSERT_GE(width, 68u);
  submit("printf 'first\\n\\nsecond\\n'; read -r _; for i in $(seq 1 980); do printf '%0" +
         std::to_string(width) + "d\\n' $i; done");
  std::optional<model::BlockId> block;
  ASSERT_TRUE(wait_for([&] {
    block = with_state([](const model::TerminalSessionState& s) { return s.running_block; });
    if (!block) return false;
    act(actions::CopyBlockOutput{*block});
    return clipboard_->text == "first\n\nsecond";
  })) << clipboard_->text;
  act(actions::SendPty{std::string("\r")});
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  clipboard_->text.clear();
  act(actions::CopyBlockOutput{*block});
  const std::string last = std::string(width - 3, '0') + "980";
  EXPECT_TRUE(clipboard_->text.starts_with("first\n\nsecond\n")) << clipboard_->text.substr(0, 40);
  EXPECT_TRUE(clipboard_->text.ends_with("\n" + last));
  EXPECT_GT(clipboard_->text.size(), model::kContextTextLimit + model::kTruncatedMarker.size());
  EXPECT_FALSE(clipboard_->text.contains(model::kTruncatedMarker));
}

TEST_F(TerminalViewTest, AnOpenPathCompletionListTakesSubmitArrowsAndClicks) {
  std::ofstream(home_.home() / "first.txt") << "1";
  std::ofstream(home_.home() / "fourth.txt") << "4";
  ASSERT_TRUE(open_pane_at_prompt());
  const auto picker = view().path_picker();
  const auto with_picker = [&](auto&& f) {
    return loop_->app().update([&](core::AppContext& cx) { return f(cx.read_model(picker)); });
  };
  const auto open_list = [&] {
    loop_->app().update([&](core::AppContext& cx) {
      cx.update_model(
          picker, [&](console::PathPicker& p, auto&) { p.refresh("cat f", home_.home(), false); });
    });
  };
  open_list();
  ASSERT_TRUE(with_picker([](const console::PathPicker& p) { return p.active(); }));
  // Down and up move through the list, not through the command history.
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.navigate_history(HistoryDirection::Down, cx);
  });
  EXPECT_EQ(with_picker([](const console::PathPicker& p) { return p.selected(); }), 1u);
  EXPECT_FALSE(view().cmd_history_open);
  // Submitting while the list is open takes the highlighted entry and runs nothing.
  submit("cat f");
  EXPECT_TRUE(view().session_history.empty());
  EXPECT_EQ(editor_->text(), "cat fourth.txt");
  EXPECT_FALSE(with_picker([](const console::PathPicker& p) { return p.active(); }));
  // Opened again, a click into the input closes the list.
  open_list();
  ASSERT_TRUE(with_picker([](const console::PathPicker& p) { return p.active(); }));
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.on_input_editor_event(editor_event::Clicked{}, cx);
  });
  EXPECT_FALSE(with_picker([](const console::PathPicker& p) { return p.active(); }));
  // A search pop-up that takes the input over closes the list, which would otherwise take
  // the arrows and Enter meant for the search.
  for (const TerminalAction& search : {TerminalAction{actions::HistorySearchOpen{}},
                                       TerminalAction{actions::WorkflowSearchOpen{}}}) {
    open_list();
    ASSERT_TRUE(with_picker([](const console::PathPicker& p) { return p.active(); }));
    with_view([&](TerminalView& v, TerminalView::Context& cx) { v.handle_action(search, cx); });
    EXPECT_FALSE(with_picker([](const console::PathPicker& p) { return p.active(); }));
  }
}

// While the completion list is open the input marks the word its entry would replace;
// stepping through the list keeps the mark, and whatever closes the list (a typed key,
// Escape, taking an entry) takes it away.
TEST_F(TerminalViewTest, TheInputMarksTheWordACompletionWouldReplace) {
  std::filesystem::create_directory(home_.home() / "docs");
  std::filesystem::create_directory(home_.home() / "downloads");
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  const auto& main = dynamic_cast<const ViewInputEditor&>(view().input_editor()).handle();
  const auto picker = view().path_picker();
  const auto open = [&] {
    return loop_->app().update(
        [&](core::AppContext& cx) { return cx.read_model(picker).active(); });
  };
  using Range = std::optional<std::pair<std::size_t, std::size_t>>;
  const auto marked = [&] {
    Range range;
    loop_->app().read(
        [&](const core::AppContext& cx) { range = cx.read_view(main)->marked_range(); });
    return range;
  };
  type("cd d");
  EXPECT_EQ(marked(), Range{}) << "no list is open yet";
  press("tab");
  ASSERT_TRUE(open());
  EXPECT_EQ(marked(), Range(std::pair{3u, 4u}));
  press("tab");
  EXPECT_EQ(marked(), Range(std::pair{3u, 4u})) << "the next entry replaces the same word";
  type("o");
  EXPECT_EQ(input_text(), "cd do");
  EXPECT_FALSE(open());
  EXPECT_EQ(marked(), Range{});
  press("tab");
  ASSERT_TRUE(open());
  EXPECT_EQ(marked(), Range(std::pair{3u, 5u}));
  press("escape");
  EXPECT_FALSE(open());
  EXPECT_EQ(marked(), Range{});
  press("tab");
  ASSERT_TRUE(open());
  press("enter");
  EXPECT_FALSE(open());
  EXPECT_TRUE(input_text().starts_with("cd do")) << input_text();
  EXPECT_EQ(marked(), Range{});
}

// Only the place where typing goes shows a cursor: at a prompt the keys go to the input,
// so the shell's cursor on its prompt line is not drawn; a command that reads the keys
// itself shows its cursor.
TEST_F(TerminalViewTest, OnlyThePlaceWhereTypingGoesShowsACursor) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  settle();
  EXPECT_EQ(cursor_blocks(), 0u);

  submit("cat");
  ASSERT_TRUE(wait_for(
      [&] { return view().command_active() && kelmora_common::testing::shell_child_runs("cat"); }));
  settle();
  EXPECT_FALSE(view().full_screen_use());
  EXPECT_EQ(cursor_blocks(), 1u);
}

// The command hint of the word under the cursor shows once, in the editor's chip beside
// the text, not again as a line under the input. The vim mode's hint is the line under the
// input, dimmed, and it and the VIM badge follow the mode as the editor changes it, also
// when nothing tells the pane (a key that only switches the mode).
TEST_F(TerminalViewTest, TheEditorsHintsShowOnceAndFollowItsVimMode) {
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  settle();
  const auto fg = view().theme.foreground;
  const pembraui_core::scene::ColorU dim{fg.r, fg.g, fg.b, 153};
  // The rows below `y` holding dimmed glyphs.
  const auto dim_rows_below = [&](float y) {
    std::set<float> rows;
    for (const auto* layer : loop_->windowing().window(window_)->scene()->layers()) {
      for (const auto& glyph : testing::drawn_glyphs(*layer)) {
        if (glyph.color == dim && glyph.position.y > y) rows.insert(glyph.position.y);
      }
    }
    return rows;
  };
  const auto* port = dynamic_cast<const ViewInputEditor*>(&view().input_editor());
  ASSERT_NE(port, nullptr);
  const auto handle = port->handle();
  const auto editor = [&]() -> const console::input_editor::InputEditor& {
    return *loop_->app().read([&](const core::AppContext& cx) { return cx.read_view(handle); });
  };

  type("git commit");
  settle();
  ASSERT_TRUE(editor().hint().has_value());
  const std::string hint = editor().hint()->substr(0, 12);
  const auto typed = drawn("git commit");
  ASSERT_TRUE(typed.has_value());
  // Below the input row's text (and the input-mode chip's, a little lower in that row).
  const float below_row = typed->y + 8;
  const auto font =
      store_->select_font(view().font_family_id, pembraui_core::fonts::FontStyle::Normal,
                          pembraui_core::fonts::kWeightNormal);
  EXPECT_EQ(drawn_text_places(*loop_, window_, *store_, font, hint).size(), 1u) << hint;
  EXPECT_TRUE(dim_rows_below(below_row).empty());
  EXPECT_TRUE(view().input_editor().hint_lines().empty());
  EXPECT_FALSE(drawn("VIM").has_value());

  // Vim mode switched on in the editor alone.
  loop_->app().update([&](core::AppContext& cx) {
    cx.update_view(handle,
                   [](console::input_editor::InputEditor& e, auto& ecx) { e.enable_vim(ecx); });
  });
  settle();
  EXPECT_EQ(dim_rows_below(below_row).size(), 1u);
  EXPECT_TRUE(drawn("VIM INSERT").has_value());
  EXPECT_TRUE(drawn("INSERT ").has_value());  // the hint line, not the badge

  press("escape");
  settle();
  EXPECT_TRUE(drawn("VIM NORMAL").has_value());
  EXPECT_TRUE(drawn("NORMAL ").has_value());
  EXPECT_FALSE(drawn("VIM INSERT").has_value());
  // "i" only switches the mode back: the editor tells nobody.
  press("i");
  settle();
  EXPECT_TRUE(drawn("VIM INSERT").has_value());
  EXPECT_FALSE(drawn("VIM NORMAL").has_value());
  EXPECT_EQ(dim_rows_below(below_row).size(), 1u);
}

// A program that erases the screen and draws all of it without the alternate screen (as
// top does) gets the whole grid: its first row at the top of the pane and every row down
// to its last one drawn.
TEST_F(TerminalViewTest, AFullScreenProgramGetsTheWholeGridFromItsFirstRow) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  settle();
  // Writes its row number on every row of the screen, again at each new size, found by
  // checking the size between sleeps. The resize signal only forgets the drawn size: a
  // drawing it interrupted would otherwise go on at the old height after the new one.
  submit(
      "numbered() { draw() { shown=$(stty size); set -- $shown; "
      "printf '\\033[H\\033[2J'; r=1; while [ $r -le $1 ]; do "
      "printf '\\033[%d;1Hrow%02d' $r $r; r=$((r+1)); done; }; "
      "trap 'shown=' WINCH; draw; while :; do sleep 0.1; "
      "[ \"$(stty size)\" = \"$shown\" ] || draw; done; }; numbered");
  const auto drawn_rows = [&] {
    return with_state([](const model::TerminalSessionState& s) -> std::size_t {
      if (!alternate_screen_in_front(s)) return 0;
      const auto rows = grid_render_snapshot(s).rows;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string number = std::to_string(i + 1);
        if (!rows[i].text().starts_with((i < 9 ? "row0" : "row") + number)) return 0;
      }
      return rows.size();
    });
  };
  // The pane lays itself out for the program and the program redraws at that size.
  ASSERT_TRUE(
      wait_for([&] { return view().grid_fullscreen && drawn_rows() == view().grid_size.rows; }));
  settle();
  const std::size_t rows = drawn_rows();
  ASSERT_GT(rows, 10u);
  // As many rows of text as the program has rows, the first one at the top, once the frame
  // that follows the program's last output is drawn (a frame may wait a moment after the
  // frame before it, and the state shows the output first).
  EXPECT_TRUE(wait_for([&] { return visible_row_tops().size() == rows; }, 10s));
  const std::set<float> tops = visible_row_tops();
  EXPECT_EQ(tops.size(), rows);
  ASSERT_FALSE(tops.empty());
  EXPECT_GE(*tops.begin(), 0.0f);
  EXPECT_LT(*tops.begin(), kGridPaddingTop + view().cell_size.height * 1.5f);
  EXPECT_LE(*tops.rbegin(), kWindowSize.y);
  with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("\x03"); });
}

// When the shell ends the pane says so; keys typed then stay in the input (nothing is
// written to the ended shell), and Enter starts a new shell that runs the typed command.
TEST_F(TerminalViewTest, AnEndedShellIsToldAndEnterStartsANewOne) {
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  loop_->run_until_idle();
  type("exit 3");
  press("enter");
  ASSERT_TRUE(wait_for([&] { return view().shell_ended.has_value(); }));
  EXPECT_EQ(*view().shell_ended, "The shell exited with code 3. Press Enter to start a new one.");
  EXPECT_EQ(process_state(), (ProcessState{ProcessState::Status::Exited, 3}));
  // The `exit` ended with the shell: no command counts as running.
  ASSERT_TRUE(finished_block("exit 3").has_value());
  EXPECT_EQ(finished_block("exit 3")->exit_code, 3);
  EXPECT_FALSE(view().command_active());

  kelmora_common::testing::LogCapture log;
  ASSERT_TRUE(wait_for([&] { return input_has_focus(); }));
  type("echo second-shell");
  EXPECT_EQ(input_text(), "echo second-shell");
  EXPECT_FALSE(log.contains("PTY write failed"));

  press("enter");
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  EXPECT_FALSE(view().shell_ended.has_value());
  EXPECT_EQ(process_state(), (ProcessState{ProcessState::Status::Running, 0}));
  EXPECT_EQ(input_text(), "echo second-shell");
  press("enter");
  ASSERT_TRUE(wait_for([&] { return finished_block("echo second-shell").has_value(); }));
  EXPECT_NE(finished_block("echo second-shell")->output_text.find("second-shell"),
            std::string::npos);
  EXPECT_FALSE(log.contains("PTY write failed"));
}

// Commands with brackets and quotes typed key by key, closing characters included, hold
// and run exactly what was typed.
TEST_F(TerminalViewTest, CommandsWithBracketsAndQuotesRunAsTyped) {
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  loop_->run_until_idle();
  const std::pair<std::string, std::string> commands[] = {
      // Bash reads the bare parentheses as a subshell where none may stand.
      {R"c(echo [a] 'b' (c) "d" {e})c", "unexpected token"},
      {R"c(printf '\e[1;31mred\e[0m [%s]\n' x; sleep 1)c", "red [x]"},
      {R"c(printf '%s\n' --format="%h %s")c", "--format=%h %s"},
  };
  for (const auto& [command, output] : commands) {
    SCOPED_TRACE(command);
    type(command);
    EXPECT_EQ(input_text(), command);
    press("enter");
    ASSERT_TRUE(wait_for([&] { return finished_block(command).has_value(); }));
    EXPECT_NE(finished_block(command)->output_text.find(output), std::string::npos);
    ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  }
}

// In fish, a command typed and submitted before detection had its pause runs in the
// shell, and a detection scheduled for the previous command changes nothing after it.
TEST_F(TerminalViewTest, CommandsSubmittedRightAfterTypingRunInTheShell) {
  open_rich_pane("/usr/bin/fish");
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  loop_->run_until_idle();
  type("cd /tmp; and pwd");
  press("enter");
  ASSERT_TRUE(wait_for([&] { return finished_block("cd /tmp; and pwd").has_value(); }));
  auto fired = std::make_shared<bool>(false);
  with_view([&](TerminalView&, TerminalView::Context& cx) {
    cx.spawn_timer(100ms, [fired](TerminalView&, std::optional<core::Instant>,
                                  TerminalView::Context&) { *fired = true; });
  });
  ASSERT_TRUE(wait_for([&] { return *fired; }));
  EXPECT_FALSE(view().agent_mode);
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  // Until the shell listed its words, the programs on PATH tell commands.
  with_view([](TerminalView& v, TerminalView::Context&) { v.shell_words.reset(); });
  const std::string ls = "ls --color=always -d /usr /bin /etc/hosts";
  type(ls);
  press("enter");
  ASSERT_TRUE(wait_for([&] { return finished_block(ls).has_value(); }));
  EXPECT_NE(finished_block(ls)->output_text.find("/etc/hosts"), std::string::npos);
  EXPECT_TRUE(agent_->requests.empty());
}

// Keys can come faster than frames: Enter after a slash command typed within one frame
// runs that command, not the first one the palette listed for the "/" last drawn.
TEST_F(TerminalViewTest, ASlashCommandTypedWithinOneFrameRunsItself) {
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  press("/");
  settle();
  ASSERT_EQ(input_text(), "/");
  for (const char* key : {"a", "s", "k", "enter"}) {
    core::KeyDown down;
    down.keystroke = keystroke(key);
    EXPECT_TRUE(loop_->send_event(window_, down));
  }
  ASSERT_TRUE(wait_for([&] { return view().chat_mode == ChatMode::Ask; }))
      << static_cast<int>(view().chat_mode);
  EXPECT_EQ(input_text(), "");
}

// A command's end reaches the session before the pane hears of it; a key typed in
// between belongs to the input, where it once fell through (the next command lost its
// first letter).
TEST_F(TerminalViewTest, AKeyTypedAsACommandEndsGoesToTheInput) {
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  loop_->run_until_idle();
  type("sleep 0.3");
  press("enter");
  ASSERT_TRUE(wait_for([&] { return view().command_active() && pane_has_focus(); }));
  // The session alone is watched, the pane's loop left standing, so the pane has not
  // heard of the end when the key comes.
  auto ended = [&] {
    return with_state([](const model::TerminalSessionState& s) {
      return std::ranges::any_of(s.blocks, [](const model::Block& b) {
        return b.command == "sleep 0.3" && b.status.kind != model::BlockStatus::Kind::Running;
      });
    });
  };
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!ended() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(ended());
  ASSERT_TRUE(view().command_running->load());
  ASSERT_TRUE(pane_has_focus());
  core::KeyDown first;
  first.keystroke = keystroke("f");
  EXPECT_TRUE(loop_->send_event(window_, first));
  // The next keys come before a frame is drawn, as a fast typist's do.
  for (const char c : std::string_view("alse")) {
    core::KeyDown next;
    next.keystroke = keystroke(std::string(1, c));
    EXPECT_TRUE(loop_->send_event(window_, next));
  }
  EXPECT_EQ(input_text(), "false");
  press("enter");
  ASSERT_TRUE(wait_for([&] { return finished_block("false").has_value(); }));
  EXPECT_EQ(finished_block("false")->exit_code, 1);
  EXPECT_FALSE(finished_block("alse").has_value());
}

// Terminal output and the command input draw each character with its own glyph of the
// terminal font (Fira Code), never one of its ligatures.
TEST_F(TerminalViewTest, TerminalTextAndTheInputAreDrawnWithoutLigatures) {
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  const auto font =
      store_->select_font(view().font_family_id, pembraui_core::fonts::FontStyle::Normal,
                          pembraui_core::fonts::kWeightNormal);
  // Whether a row of the last frame draws `text` one glyph of its own per character.
  auto drawn_glyph_for_glyph = [&](std::string_view text) {
    std::vector<std::uint32_t> wanted;
    for (char c : text) wanted.push_back(store_->glyph_for_char(font, c).value_or(0));
    std::map<float, std::vector<std::pair<float, std::uint32_t>>> rows;
    for (const auto* layer : loop_->windowing().window(window_)->scene()->layers()) {
      for (const auto& glyph : testing::drawn_glyphs(*layer)) {
        if (glyph.glyph_key.font_id != font) continue;
        rows[glyph.position.y].emplace_back(glyph.position.x, glyph.glyph_key.glyph_id);
      }
    }
    return std::ranges::any_of(rows, [&](auto& row) {
      std::ranges::sort(row.second);
      std::vector<std::uint32_t> ids;
      for (const auto& [x, id] : row.second) ids.push_back(id);
      return !std::ranges::search(ids, wanted).empty();
    });
  };
  const std::string command = "echo drwx------ .. '->'";
  type(command);
  settle();
  for (const char* text : {"drwx------", "..", "->"})
    EXPECT_TRUE(drawn_glyph_for_glyph(text)) << text;
  press("enter");
  ASSERT_TRUE(wait_for([&] { return finished_block(command).has_value(); }));
  type("x");  // the input no longer shows the command: only the block draws it now
  settle();
  for (const char* text : {"drwx------", "..", "->"})
    EXPECT_TRUE(drawn_glyph_for_glyph(text)) << text;
}

// --- the pane's actions, each driven through the one handler

struct ActionCase {
  const char* name;
  std::function<void(TerminalView&)> before;
  std::vector<TerminalAction> actions;
  std::function<void(const TerminalView&)> check;
};

TEST_F(TerminalViewTest, EachActionChangesThePaneAsItsRowSays) {
  ASSERT_TRUE(open_pane_at_prompt());
  const auto image = [] {
    PromptAttachment a;
    a.kind = PromptAttachment::Kind::Image;
    return a;
  };
  const auto link = TerminalAction{actions::SelectLink{3, "https://example.test/"}};
  const std::vector<ActionCase> cases = {
      {"unlocked shell input locks first",
       [](TerminalView& v) { v.agent_mode = false, v.input_type_locked = false; },
       {actions::ToggleInputTypeLock{}},
       [](const TerminalView& v) { EXPECT_TRUE(!v.agent_mode && v.input_type_locked); }},
      {"then switches to locked agent input, then unlocks to shell",
       [](TerminalView& v) { v.agent_mode = false, v.input_type_locked = true; },
       {actions::ToggleInputTypeLock{}, actions::ToggleInputTypeLock{}},
       [](const TerminalView& v) { EXPECT_TRUE(!v.agent_mode && !v.input_type_locked); }},
      {"a chat mode locks agent input and closes the menus",
       [](TerminalView& v) { v.popups.mode_menu_open = true; },
       {actions::SetChatMode{ChatMode::Debug}},
       [this](const TerminalView& v) {
         EXPECT_EQ(v.chat_mode, ChatMode::Debug);
         EXPECT_TRUE(v.agent_mode && v.input_type_locked && !v.popups.mode_menu_open);
         EXPECT_EQ(editor_->placeholder(), "Ask Kelmora\u2026");
       }},
      {"/plan plans in agent input and empties the input",
       [this](TerminalView& v) {
         v.agent_mode = false, v.input_type_locked = false, v.chat_mode = ChatMode::Agent;
         editor_->set_text("/plan");
       },
       {actions::RunSlashCommand{"/plan"}},
       [this](const TerminalView& v) {
         EXPECT_EQ(v.chat_mode, ChatMode::Plan);
         EXPECT_TRUE(v.agent_mode && v.input_type_locked);
         EXPECT_EQ(editor_->text(), "");
       }},
      {"/Plan is no command",
       [this](TerminalView& v) {
         v.chat_mode = ChatMode::Agent;
         editor_->set_text("/Plan");
       },
       {actions::RunSlashCommand{"/Plan"}},
       [this](const TerminalView& v) {
         EXPECT_EQ(v.chat_mode, ChatMode::Agent);
         EXPECT_EQ(editor_->text(), "/Plan");
       }},
      {"/shell locks shell input",
       [](TerminalView& v) { v.agent_mode = true, v.input_type_locked = false; },
       {actions::RunSlashCommand{"/shell"}},
       [](const TerminalView& v) { EXPECT_TRUE(!v.agent_mode && v.input_type_locked); }},
      {"the palette wraps backward from the first of two matches",
       [this](TerminalView& v) {
         editor_->set_text("/a");
         v.popups.slash_palette_selected = 0;
       },
       {actions::SlashPaletteMove{false}},
       [](const TerminalView& v) { EXPECT_EQ(v.popups.slash_palette_selected, 1u); }},
      {"and forward from the last",
       [this](TerminalView& v) {
         editor_->set_text("/a");
         v.popups.slash_palette_selected = 1;
       },
       {actions::SlashPaletteMove{true}},
       [](const TerminalView& v) { EXPECT_EQ(v.popups.slash_palette_selected, 0u); }},
      {"a listing entry replaces the link hint",
       [](TerminalView& v) {
         v.selected_link = SelectedLink{"u", 1};
       },
       {actions::SelectDirEntry{2, "src", true}},
       [](const TerminalView& v) {
         EXPECT_FALSE(v.selected_link);
         EXPECT_EQ(v.selected_dir_entry, (SelectedDirEntry{"src", 2, true}));
       }},
      {"most actions clear both hints first",
       [](TerminalView& v) {
         v.selected_link = SelectedLink{"u", 1};
         v.selected_dir_entry = SelectedDirEntry{"a", 1, false};
       },
       {actions::CloseImageViewer{}},
       [](const TerminalView& v) { EXPECT_FALSE(v.selected_link || v.selected_dir_entry); }},
      {"menus leave them",
       [](TerminalView& v) {
         v.selected_link = SelectedLink{"u", 1};
       },
       {actions::ToggleModeMenu{}},
       [](const TerminalView& v) { EXPECT_TRUE(v.selected_link.has_value()); }},
      {"a confirmed link selection keeps its hint (neither frame clears it)",
       [link](TerminalView& v) {
         v.popups.pending_confirm = PendingConfirm{"t", "b", "ok", link, true};
       },
       {actions::ResolveConfirm{true, actions::box_action(link)}},
       [](const TerminalView& v) {
         EXPECT_EQ(v.selected_link, (SelectedLink{"https://example.test/", 3}));
         EXPECT_FALSE(v.popups.pending_confirm);
       }},
      {"a confirmation runs only the action it asked about",
       [this](TerminalView& v) {
         agent_->reverts = 0;
         v.popups.pending_confirm = PendingConfirm{
             "t", "b", "ok", TerminalAction{actions::DiscardBranchFileConfirmed{"a"}}, true};
       },
       {actions::ResolveConfirm{true,
                                actions::box_action(actions::RevertLastAgentTurnConfirmed{})}},
       [this](const TerminalView& v) {
         EXPECT_EQ(agent_->reverts, 0);
         EXPECT_FALSE(v.popups.pending_confirm);
       }},
      {"a confirmed action sent without its dialog does nothing",
       [this](TerminalView&) { agent_->reverts = 0; },
       {actions::RevertLastAgentTurnConfirmed{}},
       [this](const TerminalView&) { EXPECT_EQ(agent_->reverts, 0); }},
      {"declining only drops the confirmation",
       [this](TerminalView& v) {
         agent_->reverts = 0;
         v.handle_action(actions::RevertLastAgentTurn{}, *ctx_);
       },
       {actions::ResolveConfirm{false,
                                actions::box_action(actions::RevertLastAgentTurnConfirmed{})}},
       [this](const TerminalView& v) {
         EXPECT_EQ(agent_->reverts, 0);
         EXPECT_FALSE(v.popups.pending_confirm);
       }},
      {"a new confirmation replaces the one on show",
       [this](TerminalView& v) { v.handle_action(actions::RevertLastAgentTurn{}, *ctx_); },
       {actions::DiscardBranchFile{"src/main.cpp"}},
       [](const TerminalView& v) {
         ASSERT_TRUE(v.popups.pending_confirm);
         EXPECT_EQ(v.popups.pending_confirm->title, "Discard changes to this file?");
         EXPECT_EQ(v.popups.pending_confirm->body,
                   "'src/main.cpp' will be restored to its last committed state. This cannot be "
                   "undone.");
         EXPECT_EQ(v.popups.pending_confirm->action,
                   TerminalAction{actions::DiscardBranchFileConfirmed{"src/main.cpp"}});
       }},
      {"discarding everything outside a repository asks nothing",
       [](TerminalView& v) { v.popups.pending_confirm.reset(); },
       {actions::DiscardAllBranchChanges{}},
       [](const TerminalView& v) { EXPECT_FALSE(v.popups.pending_confirm); }},
      {"the history panel stops at its smallest height",
       [](TerminalView& v) { v.popups.cmd_history_height = 180; },
       {actions::CmdHistResizeBy{50}, actions::CmdHistResizeBy{50}},
       [](const TerminalView& v) { EXPECT_EQ(v.popups.cmd_history_height, 160); }},
      {"the side card at its largest",
       [](TerminalView& v) { v.side_shell.card_height = 220; },
       {actions::SideCardResizeBy{-1000}},
       [](const TerminalView& v) { EXPECT_EQ(v.side_shell.card_height, 640); }},
      {"the side card at its smallest stays there",
       [](TerminalView& v) { v.side_shell.card_height = 120; },
       {actions::SideCardResizeBy{10}},
       [](const TerminalView& v) { EXPECT_EQ(v.side_shell.card_height, 120); }},
      {"the side card grows to its largest and no further",
       [](TerminalView& v) { v.side_shell.card_height = 630; },
       {actions::SideCardResizeBy{-20}},
       [](const TerminalView& v) { EXPECT_EQ(v.side_shell.card_height, 640); }},
      {"a drag down makes the side card shorter",
       [](TerminalView& v) { v.side_shell.card_height = 220; },
       {actions::SideCardResizeBy{30}, actions::SideCardResizeBy{-5}},
       [](const TerminalView& v) { EXPECT_EQ(v.side_shell.card_height, 195); }},
      {"the image viewer wraps backward",
       [&](TerminalView& v) {
         v.pending_attachments = {image(), image(), image()};
         v.popups.image_viewer = 0;
       },
       {actions::ImageViewerNav{-1}},
       [](const TerminalView& v) { EXPECT_EQ(v.popups.image_viewer, 2u); }},
      {"and forward",
       [](TerminalView& v) { v.popups.image_viewer = 2; },
       {actions::ImageViewerNav{4}},
       [](const TerminalView& v) { EXPECT_EQ(v.popups.image_viewer, 0u); }},
      {"removing past the end removes nothing",
       [](TerminalView& v) { v.popups.image_viewer = 1; },
       {actions::RemovePendingAttachment{3}},
       [](const TerminalView& v) {
         EXPECT_EQ(v.pending_attachments.size(), 3u);
         EXPECT_EQ(v.popups.image_viewer, 1u);
       }},
      {"the proxy count never goes below nothing",
       [](TerminalView& v) { v.proxy_typed_count = 2; },
       {actions::ForwardRichInputProxyKey{"", -5}},
       [](const TerminalView& v) { EXPECT_EQ(v.proxy_typed_count, 0u); }},
      {"a correction is put into the input once",
       [this](TerminalView& v) {
         editor_->set_text("");
         v.correction = PaneCorrection{1, {"git status", "git_typo"}};
       },
       {actions::ApplyCorrection{}, actions::ApplyCorrection{}},
       [this](const TerminalView& v) {
         EXPECT_EQ(editor_->text(), "git status");
         EXPECT_FALSE(v.correction);
       }},
      {"a block's filter bar toggles closed",
       [](TerminalView& v) { v.block_filter.reset(); },
       {actions::ToggleBlockFilter{5}, actions::ToggleBlockFilter{5}},
       [](const TerminalView& v) {
         EXPECT_FALSE(v.block_filter);
         EXPECT_FALSE(v.popups.block_menu);
       }},
      {"and moves to another block empty",
       [](TerminalView& v) {
         v.block_filter = ActiveBlockFilter{5, {"err", nullptr, false}};
       },
       {actions::ToggleBlockFilter{6}},
       [](const TerminalView& v) {
         ASSERT_TRUE(v.block_filter);
         EXPECT_EQ(v.block_filter->block, 6u);
         EXPECT_EQ(v.block_filter->filter.query, "");
       }},
      {"a click below every block opens no menu",
       [](TerminalView& v) { v.popups.block_menu.reset(); },
       {actions::OpenBlockMenuAtClick{10, 100000}},
       [](const TerminalView& v) { EXPECT_FALSE(v.popups.block_menu); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    with_view([&](TerminalView& v, TerminalView::Context& cx) {
      ctx_ = &cx;
      c.before(v);
      for (const auto& action : c.actions) v.handle_action(action, cx);
      ctx_ = nullptr;
    });
    c.check(view());
  }
}

TEST_F(TerminalViewTest, ABlockGoesToTheAgentOnceAndEachTimeSwitchesToAgentInput) {
  open_pane();
  const auto block = run("echo context").block_id;
  for (int i = 0; i < 2; ++i) {
    with_view([&](TerminalView& v, TerminalView::Context& cx) {
      v.agent_mode = false;
      v.handle_action(actions::OpenInAgent{block}, cx);
    });
    EXPECT_TRUE(view().agent_mode);
  }
  EXPECT_EQ(view().attached_blocks, std::vector<model::BlockId>{block});
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::DetachBlock{block}, cx);
    v.handle_action(actions::OpenInAgent{block + 1000}, cx);
  });
  EXPECT_TRUE(view().attached_blocks.empty());
}

// Tab writes a name the pane's own shell reads back as that name: in fish a folder named
// like a command substitution is completed in fish's quotes, entered, and runs nothing.
TEST_F(TerminalViewTest, TabInFishCompletesAFolderNamedLikeACommandAsItsName) {
  const auto project = home_.home() / "project";
  // Run, the substitution would leave a file "ran" in the folder the shell is in.
  const auto marker = project / "ran";
  const std::string hostile = "a (touch ran)";
  std::filesystem::create_directories(project / hostile);
  open_pane("/usr/bin/fish");
  run("cd " + project.string());
  ASSERT_TRUE(
      wait_for([&] { return with_state([&](const auto& s) { return s.cwd == project; }); }));
  editor_->set_text("cd a");
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::TabComplete{}, cx);
  });
  const std::string line = editor_->text();
  EXPECT_EQ(line, "cd 'a (touch ran)/'");
  run(line);
  ASSERT_TRUE(wait_for(
      [&] { return with_state([&](const auto& s) { return s.cwd == project / hostile; }); }));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(TerminalViewTest, TabCompletesAPathOfTheShellsFolder) {
  ASSERT_NO_FATAL_FAILURE(open_pane_in_completion_fixture());
  const auto act = [&](TerminalAction action) {
    with_view([&](TerminalView& v, TerminalView::Context& cx) { v.handle_action(action, cx); });
  };
  // The picker's handle is read before the update: reading the view borrows the app.
  const auto picker_open = [&] {
    const auto& picker = view().path_picker();
    return loop_->app().update(
        [&](core::AppContext& cx) { return cx.read_model(picker).active(); });
  };
  editor_->set_text("cd");
  act(actions::TabComplete{});
  EXPECT_EQ(editor_->text(), "cd ");
  EXPECT_FALSE(picker_open());
  // One match: the line is completed at once.
  editor_->set_text("cd al");
  act(actions::TabComplete{});
  EXPECT_EQ(editor_->text(), "cd alpha_dir/");
  EXPECT_FALSE(picker_open());
  // Two: the list opens, Tab moves through it and Enter takes the selected one (the
  // command is not run).
  editor_->set_text("cd be");
  act(actions::TabComplete{});
  ASSERT_TRUE(picker_open());
  act(actions::TabComplete{});
  act(actions::TabCompletePrev{});
  act(actions::TabComplete{});
  act(actions::Submit{});
  EXPECT_FALSE(picker_open());
  EXPECT_EQ(editor_->text(), "cd beta\\ two/");
  // Escape closes the list and leaves the text.
  editor_->set_text("cd be");
  act(actions::TabComplete{});
  act(actions::DismissCompletion{});
  EXPECT_FALSE(picker_open());
  EXPECT_EQ(editor_->text(), "cd be");
  // Not a cd: nothing happens.
  editor_->set_text("echo al");
  act(actions::TabComplete{});
  EXPECT_EQ(editor_->text(), "echo al");
  EXPECT_FALSE(picker_open());
}

TEST_F(TerminalViewTest, ARightClickOnABlockOpensItsMenuWhoseEntriesActOnThatBlock) {
  register_fonts();
  loop_->app().update([&](core::AppContext& cx) {
    cx.register_singleton(console::input_editor::InputEditorServices{nullptr, clipboard_});
  });
  open_pane();
  const auto block = run("echo menu-probe").block_id;
  settle();
  const auto position_of = [&](const std::string& id) {
    std::optional<core::RectF> at;
    with_view([&](TerminalView& v, TerminalView::Context& cx) {
      at = cx.element_position(id + v.pane_id);
    });
    return at;
  };
  const auto viewport = position_of("terminal_output_viewport_");
  ASSERT_TRUE(viewport.has_value());
  // Where the block lies in the list, how far the list is scrolled (to its end), and how
  // far down a list shorter than the viewport sits (it is drawn against the bottom).
  const auto tree = view().block_heights;
  ASSERT_NE(tree, nullptr);
  std::optional<float> top;
  // The block's own item: the prompt and the spacer items carry a key of 0 as well.
  for (const auto& item : tree->items_in_viewport(0, tree->total_height())) {
    if (item.item.kind == static_cast<std::uint32_t>(HeightItemKind::CommandBlock) &&
        item.item.key == block) {
      top = item.top;
    }
  }
  ASSERT_TRUE(top.has_value());
  const float visible = std::max(view().viewport_height, 1.0f);
  const float offset = std::max(0.0f, tree->total_height() - visible);
  const float bottom_align = std::max(0.0f, visible - tree->total_height());
  const core::Vector2F on_block{viewport->origin.x + 40,
                                viewport->origin.y + bottom_align + *top - offset + 6};
  const auto right_click = [&] {
    core::RightMouseDown press;
    press.position = on_block;
    loop_->send_event(window_, press);
    settle();
  };
  right_click();
  ASSERT_TRUE(view().popups.block_menu.has_value());
  EXPECT_EQ(view().popups.block_menu->block, block);
  auto menu = position_of("block_menu_");
  ASSERT_TRUE(menu.has_value());
  // It lies over the list at the click, moved up only as far as it must to stay inside.
  const float list_bottom = viewport->origin.y + viewport->size.y;
  EXPECT_NEAR(menu->origin.x, on_block.x + 4, 0.5f);
  EXPECT_NEAR(menu->origin.y, std::min(on_block.y + 4, list_bottom - menu->size.y), 0.5f);
  EXPECT_GE(menu->origin.y, viewport->origin.y);
  // The first entry copies the command and leaves the menu open.
  click_at(*loop_, window_, {menu->origin.x + 40, menu->origin.y + 10});
  settle();
  EXPECT_EQ(clipboard_->text, "echo menu-probe");
  ASSERT_TRUE(view().popups.block_menu.has_value());
  // The last one opens the block's filter and closes the menu.
  menu = position_of("block_menu_");
  ASSERT_TRUE(menu.has_value());
  click_at(*loop_, window_, {menu->origin.x + 40, menu->origin.y + menu->size.y - 14});
  settle();
  EXPECT_FALSE(view().popups.block_menu.has_value());
  ASSERT_TRUE(view().block_filter.has_value());
  EXPECT_EQ(view().block_filter->block, block);
  // Opened again, a click outside it closes it without acting.
  right_click();
  ASSERT_TRUE(view().popups.block_menu.has_value());
  click_at(*loop_, window_, {viewport->origin.x + 4, viewport->origin.y + viewport->size.y - 4});
  settle();
  EXPECT_FALSE(view().popups.block_menu.has_value());
  EXPECT_TRUE(view().block_filter.has_value());
}

TEST_F(TerminalViewTest, TheCompletionListShowsWhileItHasCandidatesAndAClickTakesOne) {
  register_fonts();
  ASSERT_NO_FATAL_FAILURE(open_pane_in_completion_fixture());
  const auto list = [&] {
    std::optional<core::RectF> at;
    with_view([&](TerminalView& v, TerminalView::Context& cx) {
      at = cx.element_position("path_completion_list_" + v.pane_id);
    });
    return at;
  };
  editor_->set_text("cd be");
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::TabComplete{}, cx);
  });
  settle();
  const auto shown = list();
  ASSERT_TRUE(shown.has_value());
  // Two rows of about two lines each.
  EXPECT_GT(shown->size.y, 2 * view().cell_size.height);
  // The first row is the first candidate, "beta one".
  click_at(*loop_, window_, {shown->origin.x + 40, shown->origin.y + 12});
  settle();
  EXPECT_EQ(editor_->text(), "cd beta\\ one/");
  // Taken, the list is gone.
  const auto picker = view().path_picker();
  EXPECT_FALSE(
      loop_->app().update([&](core::AppContext& cx) { return cx.read_model(picker).active(); }));
}

// A drag along a row of the completion list selects the text it passes, as anywhere else
// in the pane, and takes no candidate; a click still takes one.
TEST_F(TerminalViewTest, ADragOverACompletionRowSelectsItsNameAndTakesNothing) {
  register_fonts();
  ASSERT_NO_FATAL_FAILURE(open_pane_in_completion_fixture());
  editor_->set_text("cd be");
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::TabComplete{}, cx);
  });
  settle();
  std::optional<core::RectF> list;
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    list = cx.element_position("path_completion_list_" + v.pane_id);
  });
  ASSERT_TRUE(list.has_value());
  const auto name = drawn("beta one");
  ASSERT_TRUE(name.has_value());
  const float row_bottom = list->origin.y + list->size.y / 2;
  ASSERT_LT(name->y, row_bottom);
  // From just before the first letter to the row's right end, along the name's line.
  const float line = name->y - 4;
  mouse_drag({name->x - 1, line}, {list->origin.x + list->size.x - 4, line});
  settle();
  const auto fg = view().theme.foreground;
  const pembraui_core::scene::ColorU highlight{fg.r, fg.g, fg.b, 102};
  const auto scene = loop_->windowing().window(window_)->scene();
  ASSERT_NE(scene, nullptr);
  float name_end = name->x;
  std::vector<pembraui_core::scene::RectF> marked;
  for (const auto* layer : scene->layers()) {
    for (const auto& glyph : testing::drawn_glyphs(*layer)) {
      if (glyph.position.y == name->y && glyph.position.x < list->origin.x + list->size.x / 2) {
        name_end = std::max(name_end, glyph.position.x);
      }
    }
    for (const auto& rect : layer->rects) {
      if (rect.background.kind == pembraui_core::scene::Fill::Kind::Solid &&
          rect.background.start_color == highlight) {
        marked.push_back(rect.bounds);
      }
    }
  }
  ASSERT_GT(name_end, name->x);
  // The name is marked from its first letter to its last, on its own row only.
  EXPECT_TRUE(std::ranges::any_of(marked, [&](const pembraui_core::scene::RectF& r) {
    return r.min.x <= name->x + 1 && r.max.x > name_end && r.min.y <= line && r.max.y >= line;
  }));
  for (const auto& r : marked) {
    EXPECT_GE(r.min.y, list->origin.y);
    EXPECT_LE(r.max.y, row_bottom);
  }
  const auto picker = view().path_picker();
  const auto active = [&] {
    return loop_->app().update(
        [&](core::AppContext& cx) { return cx.read_model(picker).active(); });
  };
  EXPECT_EQ(editor_->text(), "cd be");
  EXPECT_TRUE(active());
  click_at(*loop_, window_, {list->origin.x + 40, list->origin.y + 12});
  settle();
  EXPECT_EQ(editor_->text(), "cd beta\\ one/");
  EXPECT_FALSE(active());
}

TEST_F(TerminalViewTest, VimModeAndTheModelChangeTheSharedSettingsAndKeepOtherChanges) {
  open_pane();
  // Another part of the program changed the settings after the pane read them.
  settings::EditorSettings changed = *settings::EditorSettings::current();
  changed.terminal.font_size = 17;
  ASSERT_TRUE(settings::EditorSettings::save(changed).has_value());
  settings::AppSettings app = *settings::AppSettings::current();
  app.telemetry_enabled = true;
  ASSERT_TRUE(settings::AppSettings::save(app).has_value());
  const bool vim_before = settings::EditorSettings::current()->vim_mode_enabled;
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::ToggleVimMode{}, cx);
    v.popups.model_menu_open = true;
    v.handle_action(actions::SetAgentModel{"gpt-test"}, cx);
  });
  const settings::EditorSettings saved = settings::EditorSettings::load();
  EXPECT_EQ(saved.vim_mode_enabled, !vim_before);
  EXPECT_EQ(saved.terminal.font_size, 17);
  EXPECT_EQ(editor_->vim_mode(), !vim_before);
  const settings::AppSettings saved_app = settings::AppSettings::load();
  EXPECT_EQ(saved_app.selected_model, "gpt-test");
  EXPECT_TRUE(saved_app.telemetry_enabled);
  EXPECT_FALSE(view().popups.model_menu_open);
}

// A file where the settings folder must be (a read-only folder would not stop root): the
// change holds for this run and the pane's notice line says it was not saved.
TEST_F(TerminalViewTest, ASettingsChangeThatCannotBeSavedIsToldOnTheNoticeLine) {
  open_pane();
  const std::filesystem::path folder = settings::editor_settings_path().parent_path();
  const std::filesystem::path aside = folder.string() + ".aside";
  // A fresh test home may have written no settings yet.
  std::filesystem::create_directories(folder);
  std::filesystem::rename(folder, aside);
  std::ofstream(folder) << "not a folder";
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::ToggleVimMode{}, cx);
  });
  const std::optional<std::string> notice = view().input_notice;
  std::filesystem::remove(folder);
  std::filesystem::rename(aside, folder);
  ASSERT_TRUE(notice.has_value());
  EXPECT_TRUE(notice->starts_with("Settings not saved: ")) << *notice;
  // A save that lands again says nothing new.
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.input_notice.reset();
    v.handle_action(actions::ToggleVimMode{}, cx);
  });
  EXPECT_FALSE(view().input_notice.has_value());
}

TEST_F(TerminalViewTest, AMultiLinePasteIntoAProgramWithoutBracketedPasteAsksFirst) {
  loop_->app().update([&](core::AppContext& cx) {
    cx.register_singleton(console::input_editor::InputEditorServices{nullptr, clipboard_});
  });
  ASSERT_TRUE(open_pane_at_prompt());
  const auto out = home_.home() / "pasted.txt";
  submit("cat > " + out.string());
  // The pane records the block at once; the paste goes to the program once the shell said
  // the command started and its terminal does not take bracketed pastes.
  ASSERT_TRUE(wait_for([&] {
    return with_state([](const model::TerminalSessionState& s) {
      if (!s.running_block) return false;
      const model::Block* block = s.find_block(*s.running_block);
      return block != nullptr && block->status.kind == model::BlockStatus::Kind::Running &&
             (!block->terminal ||
              (block->terminal->modes().bits & kelmora_terminal::TermModes::BRACKETED_PASTE) == 0);
    });
  }));
  clipboard_->text = "first\x1b[31m\nsecond\n";
  with_view(
      [&](TerminalView& v, TerminalView::Context& cx) { v.handle_action(actions::Paste{}, cx); });
  ASSERT_TRUE(view().popups.pending_confirm.has_value());
  EXPECT_EQ(view().popups.pending_confirm->title, "Paste multiple lines?");
  const TerminalAction carried = *view().popups.pending_confirm->action;
  // Nothing reached the program before the answer.
  loop_->run_until(std::function<bool()>([] { return false; }), 1s);
  EXPECT_FALSE(std::filesystem::exists(out) && std::filesystem::file_size(out) > 0);
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::ResolveConfirm{true, actions::box_action(carried)}, cx);
    v.handle_action(actions::SendPty{std::string("\x04")}, cx);
  });
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  std::ifstream file(out);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The escape sequence was filtered out; the line breaks arrived as Enter.
  EXPECT_EQ(text, "first[31m\nsecond\n");
}

TEST_F(TerminalViewTest, AChosenFolderWithQuotesIsEnteredByTheShell) {
  const auto folder = home_.home() / "it's \"here\" $(touch pwned)";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(open_pane_at_prompt());
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.git_panel.folder_menu_open = true;
    v.handle_action(actions::ChangeDirectory{folder.string()}, cx);
  });
  EXPECT_FALSE(view().git_panel.folder_menu_open);
  ASSERT_TRUE(wait_for([&] { return with_state([&](const auto& s) { return s.cwd == folder; }); }));
  EXPECT_FALSE(std::filesystem::exists(home_.home() / "pwned"));
  EXPECT_FALSE(std::filesystem::exists(folder / "pwned"));
}

TEST_F(TerminalViewTest, OpeningAListingEntryEntersFoldersAndNeverStartsPrograms) {
  std::filesystem::create_directories(home_.home() / "sub");
  {
    std::ofstream(home_.home() / "notes.txt") << "x";
    std::ofstream(home_.home() / "run.sh") << "#!/bin/sh\ntouch pwned\n";
    std::ofstream(home_.home() / "app.desktop") << "[Desktop Entry]\nExec=touch pwned\n";
  }
  std::filesystem::permissions(home_.home() / "run.sh", std::filesystem::perms::owner_all);
  open_pane();
  const auto block = run("ls").block_id;
  const auto opened = [&] { return loop_->platform().opened_paths; };
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::OpenDirEntry{block, "notes.txt", false}, cx);
    v.handle_action(actions::OpenDirEntry{block, "run.sh", false}, cx);
    v.handle_action(actions::OpenDirEntry{block, "app.desktop", false}, cx);
  });
  EXPECT_EQ(opened(), (std::vector<std::string>{(home_.home() / "notes.txt").string(),
                                                home_.home().string(), home_.home().string()}));
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.selected_dir_entry = SelectedDirEntry{"sub/", block, true};
    v.handle_action(actions::OpenDirEntry{block, "sub/", true}, cx);
  });
  EXPECT_FALSE(view().selected_dir_entry);
  ASSERT_TRUE(wait_for(
      [&] { return with_state([&](const auto& s) { return s.cwd == home_.home() / "sub"; }); }));
}

// The close-window question is drawn in the pane the user is at, over the confirmation of
// its own that waits meanwhile; a pane without the focus shows only its own, unless it
// stands in for the window's panes while the keyboard is elsewhere.
TEST_F(TerminalViewTest, TheCloseQuestionIsDrawnInTheFocusedPaneAboveItsOwnConfirmation) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  ASSERT_TRUE(running_commands().empty());
  agent_->tasks = {{"bg-1", "npm test", 4, false}};
  with_view([](TerminalView& v, TerminalView::Context&) {
    v.popups.pending_confirm =
        PendingConfirm{"Discard all changes?", "Every tracked file.", "Discard All",
                       TerminalAction{actions::DiscardAllBranchChangesConfirmed{}}, true};
  });
  close_confirmation::mark_pending(window_);
  const auto redrawn = [&](auto&& change) {
    with_view([&](TerminalView& v, TerminalView::Context& cx) {
      change(v);
      cx.notify();
    });
    settle();
  };
  redrawn([](TerminalView&) {});
  EXPECT_TRUE(drawn("Close Kelmora?"));
  EXPECT_TRUE(drawn("1 process is still running"));
  EXPECT_FALSE(drawn("Discard all changes?"));

  redrawn([](TerminalView& v) { v.has_focus = false; });
  EXPECT_FALSE(drawn("Close Kelmora?"));
  EXPECT_TRUE(drawn("Discard all changes?"));

  close_confirmation::set_stand_in(window_, view().pane_id);
  redrawn([](TerminalView&) {});
  EXPECT_TRUE(drawn("Close Kelmora?"));
  // Its Cancel keeps the window and brings the pane's own question back.
  const auto cancel = drawn("Cancel");
  ASSERT_TRUE(cancel.has_value());
  click_at(*loop_, window_, {cancel->x + 8, cancel->y - 4});
  ASSERT_TRUE(wait_for([&] { return !close_confirmation::pending(window_); }));
  settle();
  EXPECT_FALSE(close_confirmation::take_confirmed(window_));
  EXPECT_TRUE(drawn("Discard all changes?"));
  EXPECT_TRUE(view().popups.pending_confirm.has_value());
  agent_->tasks.clear();
}

TEST_F(TerminalViewTest, ConfirmingTheCloseOfOneWindowLetsOnlyThatWindowClose) {
  open_pane();
  const core::WindowId first = window_;
  close_confirmation::mark_pending(first);
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::CancelCloseWindow{}, cx);
  });
  EXPECT_FALSE(close_confirmation::pending(first));
  EXPECT_FALSE(close_confirmation::take_confirmed(first));
  auto first_view = std::move(view_);
  open_pane();
  const core::WindowId second = window_;
  ASSERT_NE(first, second);
  close_confirmation::mark_pending(second);
  // The confirmed close ends the command of the pane it answers for; a pane of another
  // window keeps its entry, so closing that window or quitting still asks about it.
  set_running_command("another-pane", "npm run dev");
  with_view(
      [&](TerminalView& v, TerminalView::Context&) { set_running_command(v.pane_id, "make"); });
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::ConfirmCloseWindow{}, cx);
  });
  EXPECT_EQ(running_commands(),
            (std::map<std::string, std::string>{{"another-pane", "npm run dev"}}));
  set_running_command("another-pane", std::nullopt);
  EXPECT_FALSE(close_confirmation::take_confirmed(first));
  EXPECT_TRUE(close_confirmation::take_confirmed(second));
  EXPECT_FALSE(close_confirmation::take_confirmed(second));
  view_ = std::move(first_view);
  window_ = first;
}

#ifdef KELMORA_MOUSE_PROBE
TEST_F(TerminalViewTest, ClicksWheelAndFocusReachAMouseReportingProgramAsItsBytes) {
  use_test_clipboard();
  // A middle click pastes what was last selected, not the clipboard.
  clipboard_->text = "the clipboard";
  clipboard_->selection = "pasted";
  const auto log = home_.home() / "mouse.hex";
  ASSERT_NO_FATAL_FAILURE(start_mouse_probe(log));
  // The middle of cell (column 3, row 2), 1-based (4, 3) in the report.
  const auto point = alt_grid_point(3, 2);
  ASSERT_TRUE(point.has_value());
  const core::Vector2F at = *point;
  const core::Vector2F two_cells_on = *alt_grid_point(5, 2);
  const CellSize cell = view().cell_size;
  const auto read_log = [&] { return probe_bytes(log); };
  using MB = actions::MouseButton;
  using MK = actions::MouseEventKind;
  // A left press tells the program nothing yet: a byte sent after it arrives alone.
  act(actions::TerminalMouse{at, MB::Left, MK::Press, {}});
  act(actions::SendPty{std::string("z")});
  ASSERT_TRUE(wait_for([&] { return read_log() == "z"; }, 10s)) << read_log();
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    // Released elsewhere without a drag: a click, reported at the press cell.
    v.handle_action(actions::TerminalMouse{two_cells_on, MB::Left, MK::Release, {}}, cx);
    // A press whose release never comes is released when the next press starts.
    v.handle_action(actions::TerminalMouse{at, MB::Right, MK::Press, {}}, cx);
    v.handle_action(actions::TerminalMouse{at, MB::Left, MK::Press, {}}, cx);
    v.handle_action(actions::TerminalMouse{at, MB::Left, MK::Release, {}}, cx);
    // 2.5 lines of wheel up, then the half line that makes a third.
    v.handle_action(actions::TerminalWheel{at, cell.height * 2.5f, {}}, cx);
    v.handle_action(actions::TerminalWheel{at, cell.height * 0.5f, {}}, cx);
    v.handle_action(actions::TerminalWheel{at, -cell.height, {}}, cx);
  });
  // The window's own right button, the press with its release; a middle click pastes the
  // last selection, also here.
  EXPECT_TRUE(send_button<core::RightMouseDown>(at));
  EXPECT_TRUE(send_button<core::RightMouseUp>(two_cells_on));
  EXPECT_TRUE(send_button<core::MiddleMouseDown>(at));
  // Its release is nobody's business.
  send_button<core::MiddleMouseUp>(at);
  // The window's own wheel events: a mouse wheel's notch is one line, a touchpad's
  // delta is pixels.
  EXPECT_TRUE(send_wheel(at, 1, false));
  EXPECT_TRUE(send_wheel(at, -cell.height * 2, true));
  const std::string expected =
      "z"
      "\x1b[<0;4;3M\x1b[<0;4;3m"
      "\x1b[<2;4;3M\x1b[<2;4;3m\x1b[<0;4;3M\x1b[<0;4;3m"
      "\x1b[<64;4;3M\x1b[<64;4;3M\x1b[<64;4;3M"
      "\x1b[<65;4;3M"
      "\x1b[<2;4;3M\x1b[<2;6;3m"
      "pasted"
      "\x1b[<64;4;3M"
      "\x1b[<65;4;3M\x1b[<65;4;3M";
  EXPECT_TRUE(wait_for([&] { return read_log() == expected; }, 10s)) << read_log();
  act(actions::SendPty{std::string("q")});
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
}

// A program that reads the mouse without taking the full screen (a picker under the
// prompt) hears clicks, the wheel and the modifiers held over the block list, at cells
// counted from the list's top, and the list neither scrolls nor opens a block menu.
TEST_F(TerminalViewTest, AMouseReportingProgramOnThePrimaryScreenHearsThePointerOverTheList) {
  const auto log = home_.home() / "mouse.hex";
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  // Enough output above it that a wheel could scroll the list.
  run("seq 1 200");
  submit(std::string(KELMORA_MOUSE_PROBE) + " " + log.string() + " primary");
  ASSERT_TRUE(wait_for([&] {
    return with_state([](const model::TerminalSessionState& s) {
      return program_tracks_mouse(s) && !alternate_screen_in_front(s);
    });
  }));
  // The state can show the mouse mode before the output's notice reaches the view: the
  // pane is drawn again from that state before the pointer comes, as it would be by then.
  with_view([](TerminalView&, TerminalView::Context& cx) { cx.notify(); });
  settle();
  std::optional<core::RectF> list;
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    list = cx.element_position("terminal_block_viewport_" + v.pane_id);
  });
  ASSERT_TRUE(list.has_value());
  const CellSize cell = view().cell_size;
  // The middle of cell (column 3, a row halfway down, clear of the header pinned at the
  // top), 1-based in the report.
  const auto row = static_cast<int>((list->size.y - kGridPaddingTop) / cell.height / 2);
  ASSERT_GT(row, 2);
  const core::Vector2F at{list->origin.x + GridLinesStyle{}.padding_x + cell.width * 3.5f,
                          list->origin.y + kGridPaddingTop + cell.height * (row + 0.5f)};
  const auto report = [&](int button, char kind) {
    return "\x1b[<" + std::to_string(button) + ";4;" + std::to_string(row + 1) + kind;
  };
  EXPECT_TRUE(send_button<core::LeftMouseDown>(at));
  EXPECT_TRUE(send_button<core::LeftMouseUp>(at));
  EXPECT_TRUE(send_wheel(at, 1, false));
  loop_->send_event(window_,
                    core::ModifierKeyChanged{core::KeyCode::ShiftLeft, core::KeyState::Pressed});
  EXPECT_TRUE(send_button<core::LeftMouseDown>(at));
  EXPECT_TRUE(send_button<core::LeftMouseUp>(at));
  loop_->send_event(window_,
                    core::ModifierKeyChanged{core::KeyCode::ShiftLeft, core::KeyState::Released});
  EXPECT_TRUE(send_button<core::RightMouseDown>(at));
  EXPECT_TRUE(send_button<core::RightMouseUp>(at));
  loop_->run_until_idle();
  const std::string expected = report(0, 'M') + report(0, 'm') + report(64, 'M') + report(4, 'M') +
                               report(4, 'm') + report(2, 'M') + report(2, 'm');
  EXPECT_TRUE(wait_for([&] { return probe_bytes(log) == expected; }, 10s)) << probe_bytes(log);
  EXPECT_EQ(stored_offset(), std::nullopt);
  EXPECT_FALSE(view().popups.block_menu.has_value());
  act(actions::SendPty{std::string("q")});
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  // Back at the prompt the wheel scrolls the list again.
  settle();
  wheel(3, /*precise=*/false);
  EXPECT_TRUE(stored_offset().has_value());
}

// Over a mouse-reporting program a left drag of more than 3 px selects its text and copies
// it when let go, Alt held or not, and the program hears nothing of it; a click (moved
// less) reaches the program unless Alt is held, and so does the wheel.
TEST_F(TerminalViewTest, ADragOverAMouseReportingProgramSelectsItsTextAndOnlyClicksReachIt) {
  use_test_clipboard();
  const auto log = home_.home() / "mouse.hex";
  ASSERT_NO_FATAL_FAILURE(start_mouse_probe(log));
  const auto row = static_cast<float>(probe_row_);
  ASSERT_TRUE(alt_grid_point(0, row).has_value());
  const core::Vector2F from = *alt_grid_point(0, row);
  const core::Vector2F to = *alt_grid_point(4, row);
  const auto holding_alt = [&](bool alt, const std::function<void()>& gesture) {
    const auto alt_key = [&](core::KeyState state) {
      if (alt) loop_->send_event(window_, core::ModifierKeyChanged{core::KeyCode::AltLeft, state});
    };
    alt_key(core::KeyState::Pressed);
    gesture();
    alt_key(core::KeyState::Released);
    loop_->run_until_idle();
  };
  const auto read_log = [&] { return probe_bytes(log); };
  for (const bool alt : {true, false}) {
    clipboard_->text.clear();
    clipboard_->selection.clear();
    holding_alt(alt, [&] { mouse_drag(from, to, {.alt = alt}); });
    EXPECT_EQ(clipboard_->text, "mouse") << (alt ? "with Alt" : "without Alt");
    EXPECT_EQ(clipboard_->selection, "mouse") << "the selection is the desktop's selection too";
  }
  // A wheel notch and a click with Alt held do not reach the program either.
  holding_alt(true, [&] {
    send_wheel(from, 1, false);
    mouse_drag(from, {from.x + 2, from.y}, {.alt = true});
  });
  // Moved 2 px: still a click, pressed and released at the press cell.
  clipboard_->text = "kept";
  mouse_drag(from, {from.x + 2, from.y});
  EXPECT_EQ(clipboard_->text, "kept");
  const std::string y = std::to_string(probe_row_ + 1);
  EXPECT_TRUE(
      wait_for([&] { return read_log() == "\x1b[<0;1;" + y + "M\x1b[<0;1;" + y + "m"; }, 10s))
      << read_log();
  act(actions::SendPty{std::string("q")});
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
}

// A full-screen program without mouse reports reads the wheel as arrow keys, in its cursor
// key mode, every started notch counting; a middle click pastes into it.
TEST_F(TerminalViewTest, TheWheelOverAProgramWithoutMouseReportsIsArrowKeysAndMiddlePastes) {
  use_test_clipboard();
  clipboard_->text = "the clipboard";
  clipboard_->selection = "pasted";
  const auto log = home_.home() / "keys.hex";
  ASSERT_NO_FATAL_FAILURE(start_mouse_probe(log, "keys"));
  const auto wheel_and_middle_click = [&](float notches) {
    const core::Vector2F at = *alt_grid_point(2, static_cast<float>(probe_row_));
    EXPECT_TRUE(send_wheel(at, notches, false));
    EXPECT_TRUE(send_button<core::MiddleMouseDown>(at));
    send_button<core::MiddleMouseUp>(at);
  };
  ASSERT_TRUE(alt_grid_point(2, static_cast<float>(probe_row_)).has_value());
  wheel_and_middle_click(2.4f);
  EXPECT_TRUE(wait_for([&] { return probe_bytes(log) == "\x1b[A\x1b[A\x1b[Apasted"; }, 10s))
      << probe_bytes(log);
  act(actions::SendPty{std::string("q")});
  const auto app_log = home_.home() / "appkeys.hex";
  ASSERT_NO_FATAL_FAILURE(run_mouse_probe(app_log, "appkeys"));
  ASSERT_TRUE(alt_grid_point(2, static_cast<float>(probe_row_)).has_value());
  wheel_and_middle_click(-1.0f);
  EXPECT_TRUE(wait_for([&] { return probe_bytes(app_log) == "\x1bOBpasted"; }, 10s))
      << probe_bytes(app_log);
  act(actions::SendPty{std::string("q")});
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
}
#endif

// A full-screen program that takes no mouse reports: a left drag over its grid selects
// the text between the two cells (either way round), copy takes it, and a click drops it.
TEST_F(TerminalViewTest, ADragOverAFullScreenGridWithoutMouseReportsSelectsItsText) {
  use_test_clipboard();
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  submit("printf '\\033[?1049h\\033[H\\033[2Jalpha beta\\r\\ngamma delta'; read -r _");
  ASSERT_TRUE(wait_for([&] {
    return with_state([](const model::TerminalSessionState& s) {
      const auto rows = grid_render_snapshot(s).rows;
      return alternate_screen_in_front(s) && rows.size() > 1 &&
             rows[1].text().starts_with("gamma delta");
    });
  }));
  settle();
  ASSERT_TRUE(alt_grid_point(0, 0).has_value());
  const auto at = [&](float column, float row) { return *alt_grid_point(column, row); };
  using MB = actions::MouseButton;
  using MK = actions::MouseEventKind;
  // Letting go of a drag copies what it selected.
  const auto drag = [&](core::Vector2F from, core::Vector2F to) {
    with_view([&](TerminalView& v, TerminalView::Context& cx) {
      v.handle_action(actions::TerminalMouse{from, MB::Left, MK::Press, {}}, cx);
      v.handle_action(actions::TerminalMouse{to, MB::Left, MK::Motion, {}}, cx);
      v.handle_action(actions::TerminalMouse{to, MB::Left, MK::Release, {}}, cx);
    });
  };
  const struct {
    const char* name;
    core::Vector2F from;
    core::Vector2F to;
  } cases[] = {
      {"down the screen", at(6, 0), at(4, 1)},
      {"up the screen", at(4, 1), at(6, 0)},
  };
  for (const auto& c : cases) {
    clipboard_->text.clear();
    drag(c.from, c.to);
    EXPECT_EQ(clipboard_->text, "beta\ngamma") << c.name;
  }
  // The block list's selection goes before the grid's.
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.pointer.selected_text.update([](auto& text) { text = "listed"; });
    v.handle_action(actions::Copy{}, cx);
    v.pointer.selected_text.update([](auto& text) { text.reset(); });
  });
  EXPECT_EQ(clipboard_->text, "listed");
  // A press that moves 3 px or less selects nothing and drops the selection there was.
  clipboard_->text = "kept";
  const core::Vector2F still = at(2, 0);
  drag(still, {still.x + 2, still.y + 2});
  act(actions::Copy{});
  EXPECT_EQ(clipboard_->text, "kept");
  EXPECT_FALSE(with_state([](const auto& s) { return s.alt_selection.has_value(); }));
  // A selection of blank cells gives no text: the input's selected text is copied instead.
  editor_->set_text("typed");
  editor_->select(std::pair<std::size_t, std::size_t>{0, 5});
  drag(at(0, 4), at(6, 4));
  EXPECT_TRUE(with_state([](const auto& s) { return s.alt_selection.has_value(); }));
  EXPECT_EQ(clipboard_->text, "typed");
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::SendPty{std::string("\r")}, cx);
  });
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
}

// A plain drag over two blocks copies their lines; the same drag with Alt and Super held
// copies the columns between its two ends from every row it spans.
// A drag selection that leaves the list's viewport scrolls the list toward the pointer,
// at most 40 px a step.
TEST_F(TerminalViewTest, ADragSelectionPastTheViewportsTopScrollsTheListUp) {
  register_fonts();
  open_pane();
  run("seq 1 300");
  settle();
  const auto line = drawn("299");
  ASSERT_TRUE(line);
  std::optional<core::RectF> viewport;
  float max_offset = 0;
  const auto offset = [&] {
    std::optional<float> at;
    with_view([&](TerminalView& v, TerminalView::Context&) {
      std::lock_guard lock(v.block_scroll->mutex);
      at = v.block_scroll->offset;
    });
    return at;
  };
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    viewport = cx.element_position("terminal_output_viewport_" + v.pane_id);
    max_offset = v.block_heights->total_height() - v.viewport_height;
  });
  ASSERT_TRUE(viewport.has_value());
  ASSERT_GT(max_offset, 100);
  EXPECT_EQ(offset(), std::nullopt);
  const core::Vector2F from{line->x + 2, line->y - 4};
  mouse_drag(from, {from.x, viewport->origin.y - 100});
  ASSERT_TRUE(offset().has_value());
  EXPECT_NEAR(*offset(), max_offset - 40, 0.5f);
  // 10 px above: a step of 10.
  mouse_drag(from, {from.x, viewport->origin.y - 10});
  ASSERT_TRUE(offset().has_value());
  EXPECT_NEAR(*offset(), max_offset - 50, 0.5f);
}

TEST_F(TerminalViewTest, AnAltSuperDragOverTwoBlocksCopiesARectangleOfTheirRows) {
  use_test_clipboard();
  register_fonts();
  open_pane();
  run("printf 'abcdef\\nghijkl\\n'");
  run("printf 'mnopqr\\n'");
  settle();
  const auto first = drawn("abcdef");
  const auto last = drawn("mnopqr");
  ASSERT_TRUE(first && last);
  const float cell = view().cell_size.width;
  // Middle of column 1 of the first row, middle of column 4 of the last; the drawn point
  // is a glyph origin on the baseline.
  const core::Vector2F from{first->x + cell * 1.5f, first->y - 4};
  const core::Vector2F to{last->x + cell * 4.5f, last->y - 4};
  const struct {
    const char* name;
    bool alt_super;
    std::string expected;
  } cases[] = {
      {"plain drag", false, "bcdef\nghijkl\nmnop"},
      {"Alt and Super held", true, "bcd\nhij\nnop"},
  };
  for (const auto& c : cases) {
    clipboard_->text.clear();
    mouse_drag(from, to, {.alt = c.alt_super, .cmd = c.alt_super});
    act(actions::Copy{});
    EXPECT_EQ(clipboard_->text, c.expected) << c.name;
  }
}

// A listing card's text is its entries: a drag from the card's top left (a press on an entry
// selects the entry instead) into the second entry's name copies the names, not the columns
// `ls` printed.
TEST_F(TerminalViewTest, ADragOverAListingCardCopiesTheEntriesNames) {
  use_test_clipboard();
  register_fonts();
  std::ofstream(home_.home() / "alpha.txt") << "a";
  std::ofstream(home_.home() / "beta.txt") << "b";
  open_pane();
  run("ls");
  settle();
  const auto first = drawn("alpha.txt");
  const auto second = drawn("beta.txt");
  ASSERT_TRUE(first && second);
  // Names are drawn 22 px into their cells at 6.67 px a character, on a baseline about 13 px
  // below the cell's top; the row of cells starts 60 px below the card's top. The press is
  // left of the first name and above its row, which picks its first character.
  const float advance = 11.5f * 0.58f;
  mouse_drag({first->x - 4, first->y - 40}, {second->x + advance * 4.5f, second->y - 4});
  act(actions::Copy{});
  EXPECT_EQ(clipboard_->text, "alpha.txt\nbeta");
}

// A command still at work: a drag from a finished block into the rows it has printed so
// far copies both, as a drag over two finished blocks does. Drawn text is found by its
// glyphs, and spaces draw none: the printf formats keep the printed words out of the
// commands' glyphs, which the block headers show, and the running block's rows too while
// the shell's echo of the line is still there.
TEST_F(TerminalViewTest, ADragIntoARunningBlocksLiveOutputCopiesItWithTheBlockAbove) {
  use_test_clipboard();
  register_fonts();
  open_pane();
  run("printf '%s_%s\\n' finished row");
  submit("printf '%s_%s\\n' live one live two; read -r _");
  // Until the shell's echo of the command line has left the block's rows, the printed
  // lines may still move: wait for three frames that draw them at the same place.
  std::optional<core::Vector2F> one;
  int same = 0;
  ASSERT_TRUE(wait_for([&] {
    settle();
    const auto now = drawn("live_one");
    same = now && one && now->y == one->y ? same + 1 : 0;
    one = now;
    return view().command_active() && drawn("live_two").has_value() && same >= 2;
  }));
  const auto first = drawn("finished_row");
  const auto last = drawn("live_two");
  ASSERT_TRUE(first && one && last);
  const float cell = view().cell_size.width;
  mouse_drag({first->x + cell * 4.5f, first->y - 4}, {last->x + cell * 4.5f, last->y - 4});
  act(actions::Copy{});
  EXPECT_EQ(clipboard_->text, "shed_row\nlive_one\nlive");
  // The same drag inside the live rows alone.
  clipboard_->text.clear();
  mouse_drag({one->x + cell * 5.5f, one->y - 4}, {last->x + cell * 8.5f, last->y - 4});
  act(actions::Copy{});
  EXPECT_EQ(clipboard_->text, "one\nlive_two");
  act(actions::SendPty{std::string("\r")});
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
}

// --- the side shell behind "!" commands and its card

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;
  char state = '?';
};

std::vector<ProcessEntry> running_processes() {
  std::vector<ProcessEntry> all;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid …": the name may hold blanks and parentheses.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    ProcessEntry process;
    process.pid = std::stoi(line.substr(0, open));
    process.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    rest >> process.state >> process.parent;
    all.push_back(std::move(process));
  }
  return all;
}

// The shell started by this process that runs a program named `name`.
std::optional<pid_t> shell_running(std::string_view name) {
  const auto all = running_processes();
  for (const ProcessEntry& program : all) {
    if (program.name != name) continue;
    for (const ProcessEntry& shell : all) {
      if (shell.pid == program.parent && shell.parent == ::getpid()) return shell.pid;
    }
  }
  return std::nullopt;
}

bool process_alive(pid_t pid) {
  return std::ranges::any_of(running_processes(), [&](const ProcessEntry& process) {
    return process.pid == pid && process.state != 'Z';
  });
}

TEST_F(TerminalViewTest, BangCommandsRunInOneSideShellWhoseDirectoryHolds) {
  ASSERT_TRUE(open_pane_at_prompt());
  submit_side("!cd /tmp");
  EXPECT_EQ(rich_->text(), "");
  EXPECT_TRUE(view().side_shell.visible);
  ASSERT_TRUE(view().side_shell.shell);
  const SideTerminal* first = side_terminal();
  submit_side("  !  pwd");
  ASSERT_TRUE(wait_for([&] { return side_card_has_line("/tmp"); })) << side_card_text().size();
  EXPECT_EQ(side_terminal(), first);
  EXPECT_EQ(view().side_shell_history, (std::vector<std::string>{"cd /tmp", "pwd"}));
  // Neither command became a block of the pane's own shell, whose directory is unchanged.
  EXPECT_EQ(finished_count("pwd") + finished_count("!pwd") + finished_count("!cd /tmp"), 0u);
  EXPECT_EQ(with_state([](const auto& s) { return s.cwd; }), home_.home());
}

TEST_F(TerminalViewTest, ClearInCapitalsEmptiesTheSideCardAndIsRecordedAsClear) {
  open_pane();
  submit_side("!echo side-$((40 + 2))");
  ASSERT_TRUE(wait_for([&] { return side_card_has_line("side-42"); }));
  submit_side("!CLEAR");
  EXPECT_FALSE(side_card_mentions("side-42"));
  EXPECT_EQ(view().side_shell_history.back(), "clear");
  // The carriage return it sends brings a fresh prompt to the emptied card.
  EXPECT_TRUE(wait_for([&] { return !side_card_text().empty(); }));
  EXPECT_FALSE(side_card_mentions("side-42"));
  EXPECT_FALSE(side_card_mentions("CLEAR"));
}

TEST_F(TerminalViewTest, ABareBangShowsTheHiddenSideShellWithWhatItPrintedMeanwhile) {
  open_pane();
  submit_side("!");
  EXPECT_FALSE(view().side_shell.shell);
  EXPECT_FALSE(view().side_shell.visible);
  EXPECT_FALSE(view().input_notice);

  submit_side("!sleep 1; echo later-$((1 + 1))");
  const SideTerminal* shell = side_terminal();
  act(actions::CloseSideCommand{});
  EXPECT_FALSE(view().side_shell.visible);
  // The hidden shell goes on, and the poll tick stops.
  ASSERT_TRUE(wait_for([&] { return side_card_has_line("later-2"); }));
  EXPECT_FALSE(view().side_shell.visible);
  EXPECT_TRUE(wait_for([&] { return !view().side_shell.polling; }));
  submit_side("!");
  EXPECT_TRUE(view().side_shell.visible);
  EXPECT_TRUE(view().side_shell.polling);
  EXPECT_EQ(side_terminal(), shell);
}

TEST_F(TerminalViewTest, ResettingTheHiddenSideShellStartsAFreshOneInThePanesDirectory) {
  open_pane();
  submit_side("!cd /tmp");
  submit_side("!pwd");
  ASSERT_TRUE(wait_for([&] { return side_card_has_line("/tmp"); }));
  const SideTerminal* old = side_terminal();
  act(actions::CloseSideCommand{});
  act(actions::ResetSideShell{});
  EXPECT_FALSE(view().side_shell.visible);
  ASSERT_TRUE(view().side_shell.shell);
  EXPECT_NE(side_terminal(), old);
  EXPECT_FALSE(side_card_mentions("/tmp"));
  submit_side("!pwd");
  EXPECT_TRUE(wait_for([&] { return side_card_has_line(home_.home().string()); }));
}

TEST_F(TerminalViewTest, TheSideCardFollowsItsEndUntilToldNotToAndItsJumpButtonShowsThen) {
  register_fonts();
  open_pane();
  submit_side("!seq 1 300");
  ASSERT_TRUE(wait_for([&] { return side_card_has_line("300"); }));
  settle();
  EXPECT_TRUE(drawn("Shell").has_value());
  EXPECT_FALSE(view().element_states.mouse.contains("side-shell-jump"));
  // A scroll away is brought back to the end by the next tick. (Copies of the handle share
  // its state.)
  ScrollStateHandle scroll = view().side_shell.card_scroll;
  scroll.set_offset(0);
  EXPECT_TRUE(wait_for([&] { return view().side_shell.card_scroll.offset() > 0; }));

  act(actions::SideShellFollowTail{false});
  scroll.set_offset(0);
  settle();
  EXPECT_TRUE(view().element_states.mouse.contains("side-shell-jump"));
  loop_->run_until([] { return false; }, 300ms);
  EXPECT_EQ(view().side_shell.card_scroll.offset(), 0);
  act(actions::SideShellFollowTail{true});
  EXPECT_GT(view().side_shell.card_scroll.offset(), 0);
}

TEST_F(TerminalViewTest, TheSideCardShowsItsPlaceholderUntilTheShellPrintsText) {
  register_fonts();
  open_pane();
  // A shell whose prompt is empty prints nothing but blanks.
  submit_side("!PS1= PS2=; echo ready-$((1 + 1))");
  ASSERT_TRUE(wait_for([&] { return side_card_has_line("ready-2"); }));
  submit_side("!CLEAR");
  loop_->run_until([] { return false; }, 500ms);
  ASSERT_TRUE(side_card_text().empty());
  settle();
  EXPECT_TRUE(drawn("Scratch").has_value());
}

TEST_F(TerminalViewTest, TheStopChipInterruptsTheSideCommand) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  submit_side("!sleep 100");
  ASSERT_TRUE(wait_for([] { return kelmora_common::testing::shell_child_runs("sleep"); }));
  settle();
  const auto stop = drawn("Stop");
  ASSERT_TRUE(stop.has_value());
  click_at(*loop_, window_, {stop->x + 4, stop->y - 4});
  EXPECT_TRUE(wait_for([] { return !kelmora_common::testing::shell_child_runs("sleep"); }, 10s));
  // The same shell goes on with the next command.
  submit_side("!echo after-$((2 + 3))");
  EXPECT_TRUE(wait_for([&] { return side_card_has_line("after-5"); }));
  // With nothing new for a second and a half the chip goes.
  EXPECT_TRUE(wait_for(
      [&] {
        settle();
        return !drawn("Stop");
      },
      10s));
}

TEST_F(TerminalViewTest, DraggingTheSideCardsGripChangesItsHeight) {
  register_fonts();
  open_pane();
  submit_side("!echo grip");
  ASSERT_TRUE(wait_for([&] { return side_card_has_line("grip"); }));
  settle();
  const float before = view().side_shell.card_height;
  // The card's title, and the card's padding left of it, are no handle.
  const auto title = drawn("Shell");
  ASSERT_TRUE(title.has_value());
  const auto card = saved_rect_of("side-shell-grip");
  ASSERT_TRUE(card.has_value());
  for (const core::Vector2F from : {core::Vector2F{title->x + 4, title->y - 4},
                                    core::Vector2F{card->origin.x - 6, title->y - 4}}) {
    mouse_drag(from, {from.x, from.y - 50});
    EXPECT_EQ(view().side_shell.card_height, before) << from.x << "," << from.y;
  }
  ASSERT_TRUE(drag_up_from("side-shell-grip", 50));
  EXPECT_EQ(view().side_shell.card_height, before + 50);
  EXPECT_EQ(before + 50, 270.0f);

  // A drag over the output selects its text and leaves the height alone.
  settle();
  const auto output = drawn("grip");
  ASSERT_TRUE(output.has_value());
  core::LeftMouseDown down;
  core::LeftMouseDragged dragged;
  core::LeftMouseUp up;
  down.position = {output->x + 2, output->y - 4};
  loop_->send_event(window_, down);
  dragged.position = {output->x + 200, output->y + 40};
  loop_->send_event(window_, dragged);
  up.position = dragged.position;
  loop_->send_event(window_, up);
  loop_->run_until_idle();
  EXPECT_EQ(view().side_shell.card_height, 270.0f);
}

// Up opens the command-history pop-up over the input: the newest command next to the input,
// older ones above it; its grip drags it taller and a click on a row runs that command.
TEST_F(TerminalViewTest, TheCommandHistoryPopupListsNewestNextToTheInputAndRunsAClickedRow) {
  register_fonts();
  open_pane();
  for (const char* command : {"echo first-run", "echo second-run", "echo third-run"}) run(command);
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  press("up");
  settle();
  ASSERT_TRUE(view().cmd_history_open);
  const auto title = drawn("HISTORY");
  const auto first = drawn("echo first-run");
  const auto second = drawn("echo second-run");
  ASSERT_TRUE(title && first && second);
  EXPECT_LT(title->y, first->y);
  EXPECT_LT(first->y, second->y);
  EXPECT_TRUE(drawn("to navigate"));
  EXPECT_TRUE(drawn("just now"));

  // The header and the footer are no handle.
  const auto footer = drawn("to navigate");
  for (const core::Vector2F from :
       {core::Vector2F{title->x + 4, title->y - 3}, core::Vector2F{footer->x + 4, footer->y - 3}}) {
    mouse_drag(from, {from.x, from.y - 60});
    EXPECT_EQ(view().popups.cmd_history_height, 240.0f) << from.x << "," << from.y;
    EXPECT_TRUE(view().cmd_history_open);
  }
  ASSERT_TRUE(drag_up_from("cmd-hist-grip", 60));
  EXPECT_EQ(view().popups.cmd_history_height, 300.0f);

  settle();
  const auto row = drawn("echo first-run");
  ASSERT_TRUE(row.has_value());
  click_at(*loop_, window_, {row->x + 4, row->y - 4});
  loop_->run_until_idle();
  EXPECT_FALSE(view().cmd_history_open);
  ASSERT_TRUE(wait_for([&] {
    return !view().session_history.empty() && view().session_history.back() == "echo first-run";
  }));
}

TEST_F(TerminalViewTest, ASideShellThatCannotStartLeavesItsNoticeAndNoCard) {
  ASSERT_TRUE(open_pane_at_prompt());
  // The user's default shell is a file that cannot run.
  const auto not_a_shell = home_.home() / "not-a-shell";
  std::ofstream(not_a_shell) << "plain text\n";
  const char* saved = std::getenv("SHELL");
  const std::optional<std::string> shell = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("SHELL", not_a_shell.c_str(), 1);
  submit_side("!echo never");
  EXPECT_EQ(view().input_notice, "Couldn't start the scratch shell.");
  EXPECT_FALSE(view().side_shell.shell);
  EXPECT_FALSE(view().side_shell.visible);
  // A reset that cannot start one says nothing.
  with_view([](TerminalView& v, TerminalView::Context&) { v.input_notice.reset(); });
  act(actions::ResetSideShell{});
  EXPECT_FALSE(view().side_shell.shell);
  EXPECT_FALSE(view().input_notice);
  if (shell) {
    ::setenv("SHELL", shell->c_str(), 1);
  } else {
    ::unsetenv("SHELL");
  }
  submit_side("!echo started-$((3 + 4))");
  EXPECT_FALSE(view().input_notice);
  EXPECT_TRUE(wait_for([&] { return side_card_has_line("started-7"); }));
}

TEST_F(TerminalViewTest, ClosingThePaneEndsItsSideShellAndTheCommandItRuns) {
  ASSERT_TRUE(open_pane_at_prompt());
  submit_side("!sleep 100");
  std::optional<pid_t> side;
  ASSERT_TRUE(wait_for([&] { return (side = shell_running("sleep")).has_value(); }));
  view_.reset();
  loop_->close_window(window_);
  loop_->run_until_idle();
  EXPECT_TRUE(wait_for([&] { return !process_alive(*side); }, 15s));
  EXPECT_TRUE(wait_for([] { return !kelmora_common::testing::shell_child_runs("sleep"); }, 15s));
}

TEST_F(TerminalViewTest, ConfirmingTheWindowsCloseEndsTheAgentsCommandsAndTheSideShell) {
  ASSERT_TRUE(open_pane_at_prompt());
  submit_side("!sleep 100");
  std::optional<pid_t> side;
  ASSERT_TRUE(wait_for([&] { return (side = shell_running("sleep")).has_value(); }));
  agent_->tasks = {{"bg-1", "npm test", 4, false}, {"worker-1", "worker: review", 2, true}};
  loop_->windowing().take_close_requests();
  act(actions::ConfirmCloseWindow{});
  // The agent's background command and its worker end with the window.
  EXPECT_EQ(agent_->cancelled, (std::vector<std::string>{"bg-1", "worker-1"}));
  EXPECT_FALSE(view().side_shell.shell);
  EXPECT_TRUE(wait_for([&] { return !process_alive(*side); }, 15s));
  EXPECT_TRUE(close_confirmation::take_confirmed(window_));
  EXPECT_EQ(loop_->windowing().take_close_requests(), std::vector<core::WindowId>{window_});
}

// What the pane makes of each main-input line: typed text runs as typed, an alias typed
// with its space is expanded first, "/agent" and "/shell" switch the mode, palette
// commands act at Enter, and a cd keeps the path picker open while it stays a cd.
TEST_F(TerminalViewTest, MainInputTable) {
  {
    std::ofstream rc(home_.home() / ".bashrc");
    rc << "alias ll='ls -la'\nalias same='same'\nalias lx='lx -x'\n";
  }
  ASSERT_NO_FATAL_FAILURE(open_pane_in_completion_fixture());
  ASSERT_TRUE(wait_for([&] { return view().shell_aliases.contains("ll"); }));
  const auto picker_open = [&] {
    const auto& picker = view().path_picker();
    return loop_->app().update(
        [&](core::AppContext& cx) { return cx.read_model(picker).active(); });
  };
  enum class Outcome { Shell, Agent, Slash, Picker, Stays };
  struct Case {
    std::vector<std::string> edits;  // texts as the editor reports them, in order
    bool agent_before = false;
    bool switches = false;  // "/agent" or "/shell": the mode is chosen and locked
    std::string shown;      // the editor's text after the edits
    Outcome outcome;
    std::string sent;  // the shell block's command or the agent's query
  };
  const Case cases[] = {
      {{"echo", "echo typed"}, false, false, "echo typed", Outcome::Shell, "echo typed"},
      {{"l", "ll", "ll "}, false, false, "ls -la ", Outcome::Shell, "ls -la "},
      {{"ll"}, false, false, "ll", Outcome::Stays, ""},
      // An alias of itself leaves the text and runs the rest of the handling.
      {{"same "}, false, false, "same ", Outcome::Stays, ""},
      // Blanks before the alias stay; only the space ending the first word expands it, so
      // an alias starting with its own name does not grow at later spaces.
      {{"  ll "}, false, false, "  ls -la ", Outcome::Stays, ""},
      {{"lx "}, false, false, "lx -x ", Outcome::Stays, ""},
      {{"lx -x a "}, false, false, "lx -x a ", Outcome::Stays, ""},
      {{"/agent"}, false, true, "/agent", Outcome::Agent, "why did it fail"},
      {{" /shell "}, true, true, " /shell ", Outcome::Shell, "echo back"},
      {{"/pl"}, false, false, "/pl", Outcome::Slash, ""},
      {{"cd be"}, false, false, "cd be", Outcome::Picker, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edits.back());
    ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
    with_view([&](TerminalView& v, TerminalView::Context& cx) {
      v.agent_mode = c.agent_before;
      v.input_type_locked = !c.switches;
      v.chat_mode = ChatMode::Agent;
      for (const std::string& text : c.edits) {
        editor_->set_text(text);
        v.on_input_editor_event(editor_event::Edited{text}, cx);
      }
    });
    EXPECT_EQ(editor_->text(), c.shown);
    switch (c.outcome) {
      case Outcome::Stays:
        EXPECT_FALSE(view().agent_mode);
        EXPECT_FALSE(picker_open());
        break;
      case Outcome::Shell:
      case Outcome::Agent: {
        EXPECT_EQ(view().agent_mode, c.outcome == Outcome::Agent);
        EXPECT_TRUE(view().input_type_locked);
        EXPECT_EQ(editor_->placeholder(),
                  c.outcome == Outcome::Agent ? "Ask Kelmora\u2026" : "Ask AI or run a command");
        // "@" mentions files only in a request for the agent.
        EXPECT_EQ(editor_->mentions_enabled(), c.outcome == Outcome::Agent);
        const std::size_t asked = agent_->requests.size();
        const std::size_t ran = finished_count(c.sent);
        submit(c.shown.contains('/') ? c.sent : c.shown);
        if (c.outcome == Outcome::Agent) {
          ASSERT_EQ(agent_->requests.size(), asked + 1);
          EXPECT_EQ(agent_->requests.back().query, c.sent);
        } else {
          EXPECT_TRUE(wait_for([&] { return finished_count(c.sent) > ran; }));
          EXPECT_EQ(agent_->requests.size(), asked);
        }
        break;
      }
      case Outcome::Slash: {
        // The palette offers the commands the word starts; Enter runs the highlighted one.
        const TerminalKeyRouting routing = view().key_routing();
        ASSERT_EQ(routing.slash_matches, std::vector<std::string>{"/plan"});
        act(actions::RunSlashCommand{routing.slash_matches[routing.slash_selection]});
        EXPECT_EQ(view().chat_mode, ChatMode::Plan);
        EXPECT_EQ(editor_->text(), "");
        break;
      }
      case Outcome::Picker: {
        act(actions::TabComplete{});
        ASSERT_TRUE(picker_open());
        // Still a cd: the list follows the text in the shell's folder.
        with_view([&](TerminalView& v, TerminalView::Context& cx) {
          editor_->set_text("cd beta ");
          v.on_input_editor_event(editor_event::Edited{"cd beta "}, cx);
        });
        EXPECT_TRUE(picker_open());
        with_view([&](TerminalView& v, TerminalView::Context& cx) {
          editor_->set_text("cd");
          v.on_input_editor_event(editor_event::Edited{"cd"}, cx);
        });
        EXPECT_FALSE(picker_open());
        editor_->set_text("");
        break;
      }
    }
  }
  // With the history search open the text is its query: no alias, no mode switch.
  act(actions::HistorySearchOpen{});
  ASSERT_TRUE(view().history_search.open);
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.agent_mode = false;
    v.on_input_editor_event(editor_event::Edited{"ll "}, cx);
    v.on_input_editor_event(editor_event::Edited{"/agent"}, cx);
  });
  EXPECT_FALSE(view().agent_mode);
  EXPECT_NE(editor_->text(), "ls -la ");
}

// The toolbar's model chip names the selected model; pressing it opens the menu above it
// and asks for the account, whose models the menu lists once they came; pressing a row
// stores that model in the settings file and closes the menu.
TEST_F(TerminalViewTest, TheModelMenuListsTheAccountsModelsAndAPressedRowBecomesTheModel) {
  settings::AppSettings chosen;
  chosen.selected_model = "gpt-mini";
  chosen.custom_models.push_back({"Local Llama", "http://127.0.0.1:1", "llama3", std::nullopt});
  ASSERT_TRUE(settings::AppSettings::save(chosen).has_value());
  auto fetched = std::make_shared<bool>(false);
  auto refreshes = std::make_shared<int>(0);
  account_models_ = [fetched] {
    if (!*fetched) return std::vector<AccountModel>{};
    return std::vector<AccountModel>{{"gpt-4o", "Fast Model", true},
                                     {"gpt-old", "Retired Model", false},
                                     {"gpt-mini", "Mini Model", true}};
  };
  refresh_account_ = [fetched, refreshes] {
    ++*refreshes;
    *fetched = true;
  };
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.agent_mode = true;
    cx.notify();
  });
  settle();
  // Not fetched yet: the chip shows the id.
  const auto chip = drawn("gpt-mini");
  ASSERT_TRUE(chip.has_value());
  EXPECT_FALSE(drawn("Local Llama").has_value());

  click_at(*loop_, window_, {chip->x + 4, chip->y - 4});
  ASSERT_TRUE(wait_for([&] { return view().popups.model_menu_open; }));
  EXPECT_EQ(*refreshes, 1);
  with_view([](TerminalView&, TerminalView::Context& cx) { cx.notify(); });
  settle();
  const auto fast = drawn("Fast Model");
  const auto local = drawn("Local Llama");
  ASSERT_TRUE(fast.has_value());
  ASSERT_TRUE(local.has_value());
  EXPECT_TRUE(drawn("Mini Model").has_value());
  EXPECT_FALSE(drawn("Retired Model").has_value());
  // Above the chip, account models first.
  EXPECT_LT(fast->y, local->y);
  EXPECT_LT(local->y, chip->y);

  click_at(*loop_, window_, {local->x + 4, local->y - 4});
  ASSERT_TRUE(wait_for([&] { return !view().popups.model_menu_open; }));
  EXPECT_EQ(settings::AppSettings::load().selected_model, "llama3");
  settle();
  EXPECT_FALSE(drawn("Fast Model").has_value());
  EXPECT_TRUE(drawn("Local Llama").has_value());  // the chip's new label
  EXPECT_EQ(*refreshes, 1);
  (void)settings::AppSettings::save(settings::AppSettings{});
}

TEST_F(TerminalViewTest, TheAgentEditsCardListsItsChangedFilesAndItsButtonsReachTheirHandlers) {
  const auto repo = home_.home() / "repo";
  ASSERT_NO_FATAL_FAILURE(commit_files(
      repo,
      {{"a.txt", "one\ntwo\n"}, {"tool.py", "x = 1\ny = 2\nz = 3\n"}, {"kept.txt", "same\n"}}));
  // a.txt: two lines added, one removed; tool.py: one added, two removed.
  std::ofstream(repo / "a.txt") << "one\nfour\nfive\n";
  std::ofstream(repo / "tool.py") << "x = 1\nw = 0\n";
  // The agent names tool.py by its whole path; kept.txt, which it left as it was, is not
  // among git's changes.
  std::string whole = (repo / "tool.py").string();
  whole.erase(0, 1);
  open_pane_in_repository("repo", [](const auto& status) { return status.files.size() == 2; });
  agent_->edited = {whole, "kept.txt"};
  agent_->checkpoint = 3;
  with_view([](TerminalView&, TerminalView::Context& cx) { cx.notify(); });
  settle();
  const std::uint8_t medium = rich_output::kWeightMedium;
  ASSERT_TRUE(drawn("1 file changed").has_value());
  EXPECT_TRUE(drawn("tool.py", medium).has_value());
  EXPECT_FALSE(drawn("a.txt", medium).has_value());
  EXPECT_TRUE(drawn("+1", medium).has_value());
  EXPECT_TRUE(drawn("-2", medium).has_value());
  EXPECT_TRUE(drawn("Review").has_value());
  EXPECT_TRUE(drawn("Revert agent edits").has_value());
  EXPECT_TRUE(drawn("Accept All", rich_output::kWeightSemibold).has_value());
  // The card stands under the block list, above the input.
  const auto card_top = drawn("1 file changed");
  const auto input = saved_rect_of("terminal_output_viewport_");
  ASSERT_TRUE(input.has_value());
  EXPECT_GT(card_top->y, input->origin.y + input->size.y - 1);

  const auto press = [&](const std::string& id) {
    const auto at = saved_rect_of(id);
    ASSERT_TRUE(at.has_value()) << id;
    click_at(*loop_, window_, {at->origin.x + at->size.x / 2, at->origin.y + at->size.y / 2});
    settle();
  };
  // Revert asks first.
  press("agent_edits_revert_");
  ASSERT_TRUE(view().popups.pending_confirm.has_value());
  EXPECT_EQ(view().popups.pending_confirm->title, "Revert agent edits?");
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::DismissConfirm{}, cx);
  });
  settle();
  // Review asks the agent to go on.
  press("agent_edits_review_");
  ASSERT_FALSE(agent_->requests.empty());
  EXPECT_NE(agent_->requests.back().query.find("continue"), std::string::npos);

  // The header closes the card; a further edited file brings it back.
  press("agent_edits_header_");
  EXPECT_TRUE(view().git_panel.diff_open);
  EXPECT_FALSE(drawn("1 file changed").has_value());
  agent_->edited.push_back("a.txt");
  with_view([](TerminalView&, TerminalView::Context& cx) { cx.notify(); });
  settle();
  EXPECT_TRUE(drawn("2 files changed").has_value());

  // Without a restore point there is nothing to revert.
  agent_->checkpoint.reset();
  with_view([](TerminalView&, TerminalView::Context& cx) { cx.notify(); });
  settle();
  EXPECT_FALSE(drawn("Revert agent edits").has_value());
  EXPECT_TRUE(drawn("Review").has_value());

  press("agent_edits_accept_");
  EXPECT_EQ(agent_->accepts, 1);
  EXPECT_FALSE(view().git_panel.diff_open);
  EXPECT_FALSE(drawn("2 files changed").has_value());
  EXPECT_FALSE(drawn("Accept All", rich_output::kWeightSemibold).has_value());
}

TEST_F(TerminalViewTest, TheBackgroundTaskStripShowsFourTasksAndCancelsTheOnePressed) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  agent_->tasks = {{"t1", "npm run dev", 5, false},
                   {"t2", "./build.sh --fast", 65, false},
                   {"w-3", "worker: refactor the parser", 3725, true},
                   {"t4", "python -m venv", 1, false},
                   {"t5", "sleep 30", 2, false},
                   {"t6", "make all", 3, false}};
  with_view([](TerminalView&, TerminalView::Context& cx) { cx.notify(); });
  settle();
  // (the test's lookup compares single-byte glyphs: the label and time go apart)
  EXPECT_TRUE(drawn(" agent running `npm run` ").has_value());
  EXPECT_TRUE(drawn("`build.sh`").has_value());
  EXPECT_TRUE(drawn("1m 05s").has_value());
  EXPECT_TRUE(drawn("62m 05s").has_value());
  EXPECT_TRUE(drawn("`python`").has_value());
  EXPECT_FALSE(drawn("`sleep 30`").has_value());
  EXPECT_TRUE(drawn(" and 2 more running").has_value());
  for (const char* id : {"t1", "t2", "w-3", "t4"}) {
    EXPECT_TRUE(saved_rect_of(std::string("strip-cancel-") + id + "_")) << id;
  }
  EXPECT_FALSE(saved_rect_of("strip-cancel-t5_"));

  const auto cancel = saved_rect_of("strip-cancel-t2_");
  ASSERT_TRUE(cancel.has_value());
  EXPECT_NEAR(cancel->size.x, 18, 0.5);
  click_at(*loop_, window_,
           {cancel->origin.x + cancel->size.x / 2, cancel->origin.y + cancel->size.y / 2});
  settle();
  EXPECT_EQ(agent_->cancelled, std::vector<std::string>{"t2"});
  // The fifth task moves up into the room the cancelled one left.
  EXPECT_TRUE(drawn("`sleep 30`").has_value());
  EXPECT_TRUE(drawn(" and 1 more running").has_value());

  agent_->tasks.clear();
  with_view([](TerminalView&, TerminalView::Context& cx) { cx.notify(); });
  settle();
  EXPECT_FALSE(drawn("`npm run`").has_value());
}

// The strip's times move on while the agent's background tasks outlive the command that
// started the pane's clock, and the strip goes with the last task; then the clock stops.
TEST_F(TerminalViewTest, TheBackgroundTaskStripIsRedrawnEachSecondWhileItsTasksRun) {
  register_fonts();
  open_pane();
  agent_->tasks = {{"t1", "npm run dev", 41, false}};
  run("true");
  ASSERT_TRUE(wait_for([&] { return drawn("41s").has_value(); }));
  // Nothing but the clock redraws the pane from here on: each new time shows.
  for (std::uint64_t secs : {42, 43, 44}) {
    agent_->tasks[0].elapsed_secs = secs;
    const std::string text = std::to_string(secs) + "s";
    ASSERT_TRUE(wait_for([&] { return drawn(text).has_value(); }, 10s)) << text;
  }
  agent_->tasks.clear();
  ASSERT_TRUE(wait_for([&] { return !drawn("`npm run`").has_value(); }, 10s));
  ASSERT_TRUE(wait_for([&] { return !view().tick_timer_started; }, 10s));
  EXPECT_FALSE(wait_for([&] { return view().tick_timer_started; }, 3s))
      << "the clock ticks on with nothing running";
}

// The header of the block whose top scrolled above the list stays pinned at the list's
// top, also when the agent's reply under that block covers the top; the pinned header's
// menu button opens that block's menu.
TEST_F(TerminalViewTest, TheStickyHeaderPinsTheBlockAboveTheTopAndOpensItsMenu) {
  register_fonts();
  open_pane();
  const auto first = run("seq 1 60").block_id;
  run("seq 101 160");
  settle();
  const auto viewport = [&] {
    std::optional<core::RectF> at;
    with_view([&](TerminalView& v, TerminalView::Context& cx) {
      at = cx.element_position("terminal_output_viewport_" + v.pane_id);
    });
    return at;
  };
  // A command's title drawn in the band of a header at the list's top.
  const auto pinned_title = [&](const std::string& command) -> std::optional<core::Vector2F> {
    const auto area = viewport();
    if (!area) return std::nullopt;
    const auto font = store_->select_font(
        view().font_family_id, pembraui_core::fonts::FontStyle::Normal, rich_output::kWeightMedium);
    for (const core::Vector2F at : drawn_text_places(*loop_, window_, *store_, font, command)) {
      if (at.y > area->origin.y && at.y < area->origin.y + kStickyHeaderThreshold) return at;
    }
    return std::nullopt;
  };
  // Following the end, the newest block's top lies far above the list's top.
  ASSERT_TRUE(wait_for([&] { return pinned_title("seq 101 160").has_value(); }));

  // Scrolled to 200 px into the first block, its header is the pinned one.
  std::optional<float> first_top;
  for (const auto& item :
       view().block_heights->items_in_viewport(0, view().block_heights->total_height())) {
    if (item.item.kind == static_cast<std::uint32_t>(HeightItemKind::CommandBlock) &&
        item.item.key == first) {
      first_top = item.top;
    }
  }
  ASSERT_TRUE(first_top.has_value());
  send_wheel({kWindowSize.x / 2, 100}, scroll_end() - (*first_top + 200), /*precise=*/true);
  ASSERT_TRUE(wait_for([&] { return pinned_title("seq 1 60").has_value(); }));
  EXPECT_FALSE(pinned_title("seq 101 160").has_value());

  // Its menu button, the last of the band, opens the first block's menu.
  const auto area = viewport();
  const auto title = pinned_title("seq 1 60");
  ASSERT_TRUE(area && title);
  click_at(*loop_, window_, {area->origin.x + area->size.x - 27, title->y - 4});
  ASSERT_TRUE(wait_for([&] { return view().popups.block_menu.has_value(); }));
  EXPECT_EQ(view().popups.block_menu->block, first);

  // A reply of the agent under the second block, taller than the list: at the end the
  // second block lies wholly above the list's top and still has its header pinned.
  agent_->heights = {{true, 1200, 9001, std::chrono::steady_clock::now()}};
  AgentBlockText reply{9001, {}};
  for (int i = 0; i < 70; ++i) reply.lines.push_back({"reply line " + std::to_string(i)});
  agent_->texts = {reply};
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.rebuild_block_heights(cx);
    cx.notify();
  });
  wheel(-100000, /*precise=*/true);
  ASSERT_TRUE(wait_for([&] { return drawn("reply line 69").has_value(); }));
  ASSERT_TRUE(wait_for([&] { return pinned_title("seq 101 160").has_value(); }));
  EXPECT_FALSE(pinned_title("seq 1 60").has_value());
}

TEST_F(TerminalViewTest, AttachmentsShowAboveTheInputAndImagesOpenInTheViewer) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  const auto dir = home_.home() / "drop";
  std::filesystem::create_directories(dir);
  for (const char* name : {"notes.txt", "a.png", "b.png"}) std::ofstream(dir / name) << "x";
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::AttachDroppedFiles{{dir / "notes.txt", dir / "a.png", dir / "b.png"}},
                    cx);
  });
  // The files are read on a worker: the pane takes them when that read is done.
  ASSERT_TRUE(wait_for([&] { return view().pending_attachments.size() == 3; }))
      << view().pending_attachments.size() << " attachments";
  settle();
  EXPECT_TRUE(drawn(" notes.txt ").has_value());
  EXPECT_TRUE(saved_rect_of("attachment_chip_0_"));
  const auto first = saved_rect_of("attachment_thumb_1_");
  const auto second = saved_rect_of("attachment_thumb_2_");
  ASSERT_TRUE(first && second);
  EXPECT_GE(second->size.x, 46 - 0.5);  // the 46 px image, in its 1 px frame
  EXPECT_LE(second->size.x, 48 + 0.5);
  const auto input = saved_rect_of("terminal_output_viewport_");
  ASSERT_TRUE(input.has_value());
  EXPECT_GE(first->origin.y, input->origin.y + input->size.y - 1);

  const auto centre = [](const core::RectF& r) {
    return core::Vector2F{r.origin.x + r.size.x / 2, r.origin.y + r.size.y / 2};
  };
  click_at(*loop_, window_, centre(*second));
  settle();
  ASSERT_EQ(view().popups.image_viewer, std::optional<std::size_t>(1));
  EXPECT_TRUE(drawn("b.png").has_value());
  EXPECT_TRUE(drawn("2 / 2").has_value());
  // Stepping on wraps round; a press on the image keeps the viewer open.
  const auto next = saved_rect_of("image_viewer_next_");
  ASSERT_TRUE(next.has_value());
  click_at(*loop_, window_, centre(*next));
  settle();
  EXPECT_EQ(view().popups.image_viewer, std::optional<std::size_t>(0));
  EXPECT_TRUE(drawn("1 / 2").has_value());
  const auto image = saved_rect_of("image_viewer_image_");
  ASSERT_TRUE(image.has_value());
  click_at(*loop_, window_, centre(*image));
  settle();
  EXPECT_TRUE(view().popups.image_viewer.has_value());
  // A press on the dimmed rest closes it, and nothing under it is reached.
  click_at(*loop_, window_, {4, 4});
  settle();
  EXPECT_FALSE(view().popups.image_viewer.has_value());
  EXPECT_EQ(view().pending_attachments.size(), 3u);

  // The close button closes it too.
  click_at(*loop_, window_, centre(*first));
  settle();
  ASSERT_EQ(view().popups.image_viewer, std::optional<std::size_t>(0));
  const auto close = saved_rect_of("image_viewer_close_");
  ASSERT_TRUE(close.has_value());
  click_at(*loop_, window_, centre(*close));
  settle();
  EXPECT_FALSE(view().popups.image_viewer.has_value());

  // The badge of the second image removes attachment 2 only; the chip removes the text.
  const auto badge = saved_rect_of("attachment_badge_2_");
  ASSERT_TRUE(badge.has_value());
  click_at(*loop_, window_, centre(*badge));
  settle();
  ASSERT_EQ(view().pending_attachments.size(), 2u);
  EXPECT_EQ(view().pending_attachments[1].name, "a.png");
  EXPECT_FALSE(view().popups.image_viewer.has_value());
  const auto chip = saved_rect_of("attachment_chip_0_");
  ASSERT_TRUE(chip.has_value());
  click_at(*loop_, window_, centre(*chip));
  settle();
  ASSERT_EQ(view().pending_attachments.size(), 1u);
  EXPECT_EQ(view().pending_attachments[0].name, "a.png");
}

}  // namespace
}  // namespace kelmora::terminal::view
