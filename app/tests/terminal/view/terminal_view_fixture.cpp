/*
 * Drives one real terminal pane in a headless loop and reads back what it did and drew. SetUp
 * makes the loop, fonts and shaper; a test may then change the environment and the members that
 * open_with wires into the pane, so both have to be set before one of the open functions runs.
 * Input reaches the pane as window events or as calls through with_view. Readings come from three
 * places: the session state under its mutex, the view's own fields, and the scene of the last
 * frame. Sending input does not by itself make a new frame, so readings of the scene usually
 * follow settle() or another run of the loop.
 */
#include "terminal_view_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>

#include "drawn_glyphs.hpp"
#include "drawn_text.hpp"
#include "input_editor/input_editor.hpp"
#include "kelmora/terminal/rich_output/block_header.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora/terminal/view/rendering/typography.hpp"
#include "kelmora/terminal/view/session/session_ops.hpp"
#include "kelmora/terminal/view/side_shell/side_shell.hpp"
#include "keystroke_spec.hpp"
#include "pane_fixture.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/fonts/font_cache.hpp"
#include "pembraui_core/text_layout/text_layout.hpp"

namespace kelmora::terminal::view {

void TerminalViewTest::SetUp() {
  // The clock is read through the pointer once, here, so a derived fixture with its own clock has
  // to redirect `loop_clock_` in its constructor, before SetUp runs.
  auto loop = core::HeadlessLoop::create(*loop_clock_);
  // A failed assertion returns from SetUp with `loop_` still empty. GoogleTest runs TearDown even
  // then, which is why TearDown tests `loop_` before shutting it down.
  ASSERT_TRUE(loop.has_value()) << loop.error().message();
  loop_.emplace(std::move(*loop));
  auto store = pembraui_core::fonts::FontStore::create();
  ASSERT_TRUE(store.has_value()) << store.error().message();
  store_ = std::shared_ptr<pembraui_core::fonts::FontStore>(std::move(*store));
  shaping_ = std::make_unique<pembraui_core::text_layout::TextLayout>(*store_);
}

void TerminalViewTest::TearDown() {
  // The order matters: the view handle goes first, then the loop, and the environment is restored
  // last, when nothing started by the pane should still be reading it.
  view_.reset();
  if (loop_) loop_->shut_down();
  // Walks backwards so that a variable set twice ends at its first value. If it was unset, then
  // "a", then "b", the saved entries are none and "a"; backwards this sets "a" and then unsets it.
  for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
  saved_env_.clear();
}

void TerminalViewTest::set_env_before_pane(const char* name, const std::string& value) {
  ASSERT_FALSE(view_.has_value()) << "the environment changes only before the pane opens";
  // The old value is copied into a string at once, because setenv may invalidate the pointer
  // getenv gave. An unset variable is saved as none and a variable set to nothing as "", so
  // TearDown can tell unsetting from restoring an empty value.
  const char* old = std::getenv(name);
  saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  ::setenv(name, value.c_str(), 1);
}

void TerminalViewTest::open_pane(std::optional<std::string> shell) {
  auto editor = std::make_unique<PlainInputEditor>();
  // Ownership moves into the pane below, so the plain pointers are taken first. They are valid
  // only while the pane keeps its editors, and the fixture must not delete them.
  editor_ = editor.get();
  auto rich = std::make_unique<PlainInputEditor>();
  rich_ = rich.get();
  open_with(std::move(shell), std::move(editor), std::move(rich));
}

// The singletons are registered before the pane opens, and a null editor is passed instead of an
// in-memory one. `editor_` and `rich_` therefore stay null: submit(), run() and submit_side()
// write through them and can't be used with this pane. Drive it with press() and type().
void TerminalViewTest::open_rich_pane(std::string shell) {
  loop_->app().update([&](core::AppContext& cx) {
    cx.register_singleton(pembraui_core::fonts::FontCache{store_});
    cx.register_singleton(console::input_editor::InputEditorServices{nullptr, clipboard_});
  });
  open_with(std::move(shell), nullptr);
  loop_->run_until_idle();
}

// Every way of opening a pane ends here. It makes a fresh agent, gathers the members the test has
// set into the parts, and fills `window_` and `view_` only if the window opened.
void TerminalViewTest::open_with(std::optional<std::string> shell,
                                 std::unique_ptr<InputEditorPort> editor,
                                 std::unique_ptr<InputEditorPort> rich) {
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
    // Matches by prefix, so "ls /no/such/dir" is corrected to "ls /" as well, while any other
    // command gets no correction.
    if (!request.command.starts_with("ls /no/such")) return std::nullopt;
    return command_corrections::Correction{"ls /", "(no_such_file)"};
  };
  parts.agent = agent_;
  parts.self_heal = self_heal_;
  parts.self_heal_events = std::move(self_heal_events_);
  // A moved-from optional still counts as holding a value, so it is emptied by hand; the receiver
  // can be handed over only once.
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
    // The fake goes by the extension alone and never opens the file, so the path need not exist.
    // "/p/a.png" becomes an image named "a.png" with fixed data, "/p/n.txt" gets the content "text
    // of n.txt", and "/p/a.zip" is an error. The comparison is case-sensitive, so ".PNG" is an
    // error too.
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

bool TerminalViewTest::press(std::string_view spec) {
  core::KeyDown down;
  down.keystroke = keystroke(spec);
  // The result is whether the window handled the key, taken before the loop runs; the work the key
  // set off is then finished before press() returns.
  const bool handled = loop_->send_event(window_, down);
  loop_->run_until_idle();
  return handled;
}

bool TerminalViewTest::input_has_focus() {
  const auto input_view = view().input_editor().view_id();
  return loop_->app().update(
      [&](core::AppContext& cx) { return cx.focused_view(window_) == input_view; });
}

bool TerminalViewTest::pane_has_focus() {
  return loop_->app().update([&](core::AppContext& cx) {
    return cx.focused_view(window_) == std::optional<core::EntityId>(view_->id());
  });
}

// Renders a new tree and runs its layout and after-layout steps directly, without painting.
// Positions and sizes recorded during layout are fresh afterwards, but this function makes no
// scene, so the readings of glyphs and rectangles still need a frame from the loop.
void TerminalViewTest::lay_out(core::Vector2F size) {
  if (auto window = loop_->windowing().window(window_)) window->set_bounds({{0, 0}, size});
  loop_->app().update([&](core::AppContext& cx) {
    auto tree = cx.render_view(window_, view_->id());
    auto* element = dynamic_cast<pembraui_core::elements::Element*>(tree.get());
    // The assertion leaves only this lambda, not the test that called lay_out().
    ASSERT_NE(element, nullptr);
    pembraui_core::elements::LayoutContext layout(size, shaping_.get());
    element->layout({0, 0}, size, layout, cx);
    pembraui_core::elements::AfterLayoutContext after;
    element->after_layout(after, cx);
  });
}

float TerminalViewTest::finished_header_height(float width) {
  rich_output::RichRenderState states;
  rich_output::RichContext context(
      rich_output::RichLook{view().theme, view().font_family_id, terminal_font_size()}, states, {});
  rich_output::StickyHeaderInfo info;
  info.command = "echo";
  info.exit = {rich_output::StickyExitStatus::Kind::Code, 0};
  info.duration_ms = 5;
  auto header = rich_output::render_block_header(std::move(info), nullptr, context,
                                                 std::chrono::steady_clock::now());
  float height = 0;
  loop_->app().update([&](core::AppContext& cx) {
    pembraui_core::elements::LayoutContext layout({width, 600}, shaping_.get());
    // The unlimited height lets the header take its natural height, so only `width` constrains the
    // result.
    height = header->layout({0, 0}, {width, std::numeric_limits<float>::infinity()}, layout, cx).y;
  });
  return height;
}

void TerminalViewTest::register_fonts() {
  loop_->app().update([&](core::AppContext& cx) {
    cx.register_singleton(pembraui_core::fonts::FontCache{store_});
  });
}

void TerminalViewTest::open_pane_in_repository(
    const std::string& name, const std::function<bool(const git_status::GitRepoStatus&)>& loaded) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  run("cd " + name);
  ASSERT_TRUE(wait_for([&] {
    const auto* git = view().git_status();
    // The status and its snapshot can both be missing while git is still working, so `loaded` is
    // called only once there is a snapshot to pass it.
    return git && git->git_status_snapshot() && loaded(*git->git_status_snapshot());
  }));
  settle();
}

bool TerminalViewTest::drag_up_from(const std::string& id, float dy) {
  std::optional<core::RectF> at;
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    at = cx.element_position(id + v.pane_id);
  });
  if (!at) return false;
  // Window y grows downwards, so moving up subtracts. An element at {10, 20} sized 100 by 8 is
  // pressed at {60, 24}, and a `dy` of 15 releases it at {60, 9}; a negative `dy` drags down.
  const core::Vector2F from{at->origin.x + at->size.x / 2, at->origin.y + at->size.y / 2};
  mouse_drag(from, {from.x, from.y - dy});
  return true;
}

void TerminalViewTest::mouse_drag(core::Vector2F from, core::Vector2F to,
                                  core::ModifiersState modifiers) {
  core::LeftMouseDown down;
  down.position = from;
  down.modifiers = modifiers;
  // Press, move and release are sent back to back, and the loop runs only after the release, so no
  // idle work is awaited between them.
  loop_->send_event(window_, down);
  core::LeftMouseDragged dragged;
  dragged.position = to;
  loop_->send_event(window_, dragged);
  core::LeftMouseUp up;
  up.position = to;
  loop_->send_event(window_, up);
  loop_->run_until_idle();
}

void TerminalViewTest::use_test_clipboard() {
  loop_->app().update([&](core::AppContext& cx) {
    cx.register_singleton(console::input_editor::InputEditorServices{nullptr, clipboard_});
  });
}

std::optional<core::Vector2F> TerminalViewTest::alt_grid_point(float column, float row) {
  std::optional<core::RectF> grid;
  with_view([&](TerminalView&, TerminalView::Context& cx) {
    // This element is saved under the view's id, not the pane's id that saved_rect_of() appends.
    grid = cx.element_position("terminal_alt_viewport_" + std::to_string(cx.view_id()));
  });
  if (!grid) return std::nullopt;
  const CellSize cell = view().cell_size;
  // The half cell moves the point from the cell's corner to its middle. With cells of 8 by 16,
  // column 3 and row 2 lie 28 px right and 40 px down from the grid's padded corner.
  return core::Vector2F{grid->origin.x + GridLinesStyle{}.padding_x + cell.width * (column + 0.5f),
                        grid->origin.y + kGridPaddingTop + cell.height * (row + 0.5f)};
}

std::string TerminalViewTest::probe_bytes(const std::filesystem::path& log) {
  std::ifstream file(log);
  std::string hex((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::string bytes;
  // Takes two hex digits per byte and leaves an odd last digit alone, as the log may be read while
  // it is being written: "1b5b4" gives 0x1b and 0x5b. The log has to be unbroken hex, since a
  // separator would shift the pairs or make stoi throw. A log that doesn't exist yet reads as no
  // bytes.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

#ifdef KELMORA_MOUSE_PROBE

void TerminalViewTest::start_mouse_probe(const std::filesystem::path& log,
                                         const std::string& mode) {
  register_fonts();
  open_pane();
  ASSERT_NO_FATAL_FAILURE(run_mouse_probe(log, mode));
}

void TerminalViewTest::run_mouse_probe(const std::filesystem::path& log, const std::string& mode) {
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  submit(std::string(KELMORA_MOUSE_PROBE) + " " + log.string() + " " + mode);
  const bool reports = mode.empty();
  // Waits in stages: the alternate screen is in front, then mouse reporting is on if the mode
  // calls for it, then the ready line is in the grid. Events sent before the program asked for
  // reports would not reach its log.
  ASSERT_TRUE(wait_for([&] {
    return with_state([&](const model::TerminalSessionState& s) {
      if (!alternate_screen_in_front(s)) return false;
      if (reports && terminal_in_front(s).mouse_mode() == kelmora_terminal::kMouseOff) return false;
      const auto rows = grid_render_snapshot(s).rows;
      for (std::size_t r = 0; r < rows.size(); ++r) {
        if (!rows[r].text().starts_with("mouse probe ready")) continue;
        // Set from inside the condition, so `probe_row_` means something only after this wait has
        // succeeded.
        probe_row_ = r;
        return true;
      }
      return false;
    });
  }));
  settle();
}

#endif

std::optional<core::Vector2F> TerminalViewTest::drawn(std::string_view text, std::uint8_t weight) {
  const auto font =
      store_->select_font(view().font_family_id, pembraui_core::fonts::FontStyle::Normal, weight);
  return drawn_text_at(*loop_, window_, *store_, font, text);
}

void TerminalViewTest::open_restored_pane(std::size_t count) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  std::vector<kelmora_persistence::PersistedBlock> blocks(count);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    blocks[i].command = "echo " + std::to_string(i);
    // Creation times rise by 1 ms per block, in step with the order of the list.
    blocks[i].created_at_unix_ms = 1'000'000 + static_cast<std::int64_t>(i);
    // Gives blocks 0, 1 and 2 output entries in turn: block 4 has one, block 5 two and block 6
    // none. The list thus holds blocks of different heights.
    blocks[i].output.resize(i % 3);
  }
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    v.load_restored_session(std::move(blocks), 0, std::nullopt, false, cx);
  });
}

void TerminalViewTest::settle() {
  auto window = loop_->windowing().window(window_);
  // Each round lets the loop go idle and then asks whether that left the window in need of another
  // frame. Ten rounds bound a pane that never comes to rest; that is reported as a non-fatal
  // failure, so the test goes on.
  for (int i = 0; i < 10; ++i) {
    loop_->run_until_idle();
    if (!window->needs_redraw()) return;
  }
  ADD_FAILURE() << "the window kept changing";
}

void TerminalViewTest::wheel(float dy, bool precise) {
  // Aims at the middle of the window's width, 100 px from the top. send_wheel() itself doesn't run
  // the loop, so a test can call it several times before a frame is drawn.
  send_wheel({kWindowSize.x / 2, 100}, dy, precise);
  settle();
}

bool TerminalViewTest::send_wheel(core::Vector2F at, float dy, bool precise) {
  core::ScrollWheel event;
  event.position = at;
  event.delta = {0, dy};
  event.precise = precise;
  return loop_->send_event(window_, event);
}

std::set<float> TerminalViewTest::visible_row_tops() {
  const auto scene = loop_->windowing().window(window_)->scene();
  // Before the first frame there is no scene, which reads as no rows and not as a failure.
  if (scene == nullptr) return {};
  return row_tops(*scene);
}

std::set<float> TerminalViewTest::row_tops(const pembraui_core::scene::Scene& scene) {
  std::set<float> rows;
  for (const auto* layer : scene.layers()) {
    for (const auto& glyph : testing::drawn_glyphs(*layer)) {
      const float y = glyph.position.y;
      const auto& clip = layer->clip_bounds;
      // The clip's edges count as inside, and a layer without a clip contributes all its glyphs;
      // visible_glyph_rows() skips such layers instead. Glyphs of one row share the same y, so the
      // set keeps one entry per row.
      if (!clip || (y >= clip->min.y && y <= clip->max.y)) rows.insert(y);
    }
  }
  return rows;
}

std::size_t TerminalViewTest::cursor_blocks() {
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
      // A cursor may be wider than a cell but must be exactly one cell high, with 0.01 px allowed
      // for float subtraction. With cells of 8 by 16, a 16 by 16 rectangle counts, while a 2 by 16
      // bar and an 8 by 18 box don't.
      if (rect.background.kind == pembraui_core::scene::Fill::Kind::Solid &&
          rect.background.start_color == color && width >= cell.width - 0.01f &&
          std::fabs(height - cell.height) < 0.01f) {
        ++n;
      }
    }
  }
  return n;
}

std::optional<float> TerminalViewTest::stored_offset() {
  std::lock_guard lock(view().block_scroll->mutex);
  return view().block_scroll->offset;
}

float TerminalViewTest::scroll_end() {
  float end = 0;
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    // Content shorter than the viewport can't scroll, so the difference is held at zero: 900 px of
    // blocks in a 500 px viewport end at 400, and 300 px end at 0, not -200.
    end = std::max(v.block_heights->total_height() - v.output_viewport_height(cx), 0.0f);
  });
  return end;
}

// Works in two passes over the scene: the first finds the baseline of a glyph in `color`, the
// second collects everything on that baseline from every layer, whatever its colour.
std::optional<TerminalViewTest::DrawnRow> TerminalViewTest::drawn_row_with(
    pembraui_core::scene::ColorU color) {
  const auto scene = loop_->windowing().window(window_)->scene();
  if (scene == nullptr) return std::nullopt;
  std::optional<float> baseline;
  for (const auto* layer : scene->layers()) {
    for (const auto& glyph : testing::drawn_glyphs(*layer)) {
      // There is no early exit, so if several rows hold this colour, the one drawn last is taken.
      // The match includes alpha.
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
  // Layers and runs may be drawn in any order; sorting by x lets two rows be compared with == by
  // what they show.
  std::ranges::sort(row.glyphs, {}, &DrawnRow::Glyph::x);
  std::ranges::sort(row.boxes, {}, &DrawnRow::Box::x);
  return row;
}

std::vector<model::OutputLine> TerminalViewTest::running_output() {
  return with_state([](const model::TerminalSessionState& s) {
    const model::Block* block = s.running_block ? s.find_block(*s.running_block) : nullptr;
    // A running block may not have a terminal yet; that gives an empty result, just as having no
    // running block does.
    if (block == nullptr || !block->terminal) return std::vector<model::OutputLine>{};
    return model::terminal_output_lines(*block->terminal, model::ColorTable::default_dark());
  });
}

std::vector<std::string> TerminalViewTest::shown_prompt_rows() {
  return with_state([](const model::TerminalSessionState& s) {
    const auto& screen = s.terminal.active();
    const auto rows = screen.visible_lines();
    // The cursor's row is the last one shown. With the cursor on row 4 and two prompt rows, `end`
    // is 5 and rows 3 and 4 are returned. The inner min keeps the unsigned subtraction from
    // wrapping when the prompt claims more rows than there are.
    const std::size_t end = std::min(rows.size(), screen.cursor_row() + 1);
    std::vector<std::string> shown;
    for (std::size_t r = end - std::min(end, prompt_rows(s)); r < end; ++r) {
      const std::string text = rows[r].text();
      const auto first = text.find_first_not_of(' ');
      // A blank row stays in the list as an empty string, so the number of rows is kept. Only
      // leading spaces are cut here.
      shown.push_back(first == std::string::npos ? std::string() : text.substr(first));
    }
    return shown;
  });
}

bool TerminalViewTest::resize_to(core::Vector2F size) {
  lay_out(size);
  return wait_for(
      [&] {
        // Worked out anew on each try, because the viewport height it depends on can change as
        // frames are drawn. The view's grid and the session's columns and rows are separate
        // records, and both must agree before the resize counts as done.
        const GridSize wanted = grid_size_for(view().cell_size, size.x, view().viewport_height);
        return view().pane_width == size.x && view().grid_size == wanted &&
               with_state([&](const auto& s) {
                 return GridSize{s.cols, s.rows} == wanted;
               });
      },
      15s);
}

void TerminalViewTest::submit_side(std::string text) {
  // Needs a pane from open_pane(), which sets `rich_`.
  rich_->set_text(std::move(text));
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::SubmitRichInput{}, cx);
  });
}

void TerminalViewTest::commit_files(const std::filesystem::path& repo,
                                    const std::vector<std::pair<std::string, std::string>>& files) {
  std::filesystem::create_directories(repo);
  const auto git = git_in(repo);
  // Naming the branch keeps the result independent of git's configured default branch.
  ASSERT_TRUE(git({"init", "-q", "-b", "trunk"}).has_value());
  // Each stream is a temporary that closes at the end of its statement, so the text is on disk
  // before git adds it. Only `repo` itself is created, so the names should be plain file names,
  // and at least one is needed because git refuses an empty commit.
  for (const auto& [name, text] : files) std::ofstream(repo / name) << text;
  ASSERT_TRUE(git({"add", "."}).has_value());
  ASSERT_TRUE(git({"commit", "-q", "-m", "start"}).has_value());
}

std::optional<core::RectF> TerminalViewTest::saved_rect_of(const std::string& id) {
  std::optional<core::RectF> at;
  with_view([&](TerminalView& v, TerminalView::Context& cx) {
    at = cx.element_position(id + v.pane_id);
  });
  return at;
}

std::optional<core::RectF> TerminalViewTest::viewport_rect_of(const std::string& prefix) {
  std::optional<core::RectF> at;
  with_view([&](TerminalView&, TerminalView::Context& cx) {
    at = cx.element_position(prefix + std::to_string(cx.view_id()));
  });
  return at;
}

// Only hands the text over; it neither waits for the prompt nor for the command to end. run() does
// both.
void TerminalViewTest::submit(std::string text) {
  editor_->set_text(std::move(text));
  with_view([](TerminalView& v, TerminalView::Context& cx) { v.submit_input(cx); });
}

std::vector<std::string> TerminalViewTest::side_card_text() {
  const TerminalView& v = view();
  std::vector<std::string> out;
  if (!v.side_shell.shell) return out;
  SideTerminal& side = *v.side_shell.shell->terminal;
  // The lock is held while the lines are built from the side terminal, and the strings returned
  // are copies that stay valid after it is released.
  std::lock_guard lock(side.mutex);
  for (const SideCardLine& line : side_card_lines(side.terminal, v.colors, {})) {
    std::string text;
    for (const SideCardRun& run : line) text += run.text;
    out.push_back(std::move(text));
  }
  return out;
}

bool TerminalViewTest::side_card_has_line(std::string_view line) {
  const std::vector<std::string> lines = side_card_text();
  return std::ranges::find(lines, line) != lines.end();
}

bool TerminalViewTest::side_card_mentions(std::string_view text) {
  return std::ranges::any_of(side_card_text(),
                             [&](const std::string& line) { return line.contains(text); });
}

std::optional<model::BlockContextSnapshot> TerminalViewTest::finished_block(
    std::string_view command) {
  return with_state(
      [&](const model::TerminalSessionState& s) -> std::optional<model::BlockContextSnapshot> {
        for (const auto& block : s.blocks) {
          // A block counts as finished once it has its context. This finds the oldest block with
          // that command, while run() returns the newest.
          if (block.command == command && block.context) return *block.context;
        }
        return std::nullopt;
      });
}

bool TerminalViewTest::prompt_ready() {
  return with_state([](const model::TerminalSessionState& s) {
    // A block that is still draining keeps the prompt from counting as ready, even when no block
    // is running any more.
    return s.first_prompt_seen && !s.running_block && !s.draining_block;
  });
}

bool TerminalViewTest::open_pane_at_prompt() {
  open_pane();
  return wait_for([&] { return prompt_ready(); });
}

ProcessState TerminalViewTest::process_state() {
  const auto session = view().session_model();
  return loop_->app().update(
      [&](core::AppContext& cx) { return cx.read_model(session).process(); });
}

std::size_t TerminalViewTest::finished_count(std::string_view command) {
  return with_state([&](const model::TerminalSessionState& s) {
    return static_cast<std::size_t>(std::ranges::count_if(
        s.blocks, [&](const auto& b) { return b.command == command && b.context; }));
  });
}

void TerminalViewTest::open_pane_in_completion_fixture() {
  const auto project = home_.home() / "project";
  // Two of the names share the prefix "beta " and contain a space, so completion meets both an
  // ambiguous match and a name that needs quoting.
  for (const char* name : {"alpha_dir", "beta one", "beta two"}) {
    std::filesystem::create_directories(project / name);
  }
  open_pane();
  run("cd project");
  // Waits for the session's own record of the folder; the finished `cd` block alone is not taken
  // as proof that it has changed.
  ASSERT_TRUE(
      wait_for([&] { return with_state([&](const auto& s) { return s.cwd == project; }); }));
}

model::BlockContextSnapshot TerminalViewTest::run(std::string command) {
  EXPECT_TRUE(wait_for([&] { return prompt_ready(); })) << "no prompt before " << command;
  // Counted before submitting, so that an earlier run of the same command can't satisfy the wait:
  // a second "echo a" starts from 1 and waits for 2. The text has to equal the block's recorded
  // command exactly.
  const std::size_t before = finished_count(command);
  submit(command);
  EXPECT_TRUE(wait_for([&] { return finished_count(command) > before; }))
      << "no finished block for " << command;
  return with_state([&](const model::TerminalSessionState& s) {
    // Searches from the newest block back, to return this run and not an earlier one of the same
    // command. The expectations above don't stop the function, so if no such block ever finished,
    // the caller gets an empty snapshot.
    for (auto it = s.blocks.rbegin(); it != s.blocks.rend(); ++it) {
      if (it->command == command && it->context) return *it->context;
    }
    return model::BlockContextSnapshot{};
  });
}

}  // namespace kelmora::terminal::view
