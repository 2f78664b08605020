// A pane with bash and a real agent controller whose turns run against a loopback
// stand-in for the backend's task API: requests reach the backend with their system
// prompt, and the reply or the failure comes back to the pane.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>

#include "drawn_text.hpp"
#include "kelmora/agent/memory/transcript.hpp"
#include "kelmora/agent/tools/paths.hpp"
#include "kelmora/terminal/view/agent/agent_controller_port.hpp"
#include "kelmora/terminal/view/agent/agent_pane_parts.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "kelmora_common/testing/processes.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "keystroke_spec.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/fonts/font_cache.hpp"
#include "settings/app_settings.hpp"
#include "task_backend.hpp"

namespace kelmora::terminal::view {
namespace {

namespace core = pembraui_core::core;
namespace ctl = agent::controller;
using agent::pipeline::testing::sse;
using agent::pipeline::testing::TaskBackend;
using namespace std::chrono_literals;

// The backend and its clients live as long as the process: a finished turn may start
// memory threads of its own that still use them after the test.
struct Backend {
  TaskBackend tasks;
  std::shared_ptr<kelmora::api::ApiClient> signed_in =
      agent::pipeline::testing::signed_in_client(tasks.origin());
  // Never signed in: every request fails before it leaves.
  std::shared_ptr<kelmora::api::ApiClient> signed_out = std::make_shared<kelmora::api::ApiClient>(
      kelmora::api::ApiClient::Options{tasks.origin(), {}, {}, {}});

  agent::pipeline::Services services(std::shared_ptr<kelmora::api::ApiClient> client) const {
    auto s = std::make_shared<agent::pipeline::BackendServices>();
    s->client = client;
    s->load_settings = [] { return settings::AppSettings{}; };
    // A turn's stream stays quiet while a question or an approval waits for the test's
    // clicks, which on a loaded machine can take longer than a few seconds.
    s->stream_read_timeout = 60s;
    return s;
  }
};

Backend& backend() {
  static auto* shared = new Backend;
  return *shared;
}

class AgentPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SHELL", "/bin/bash", 1);
    // The pane's agent indexes its project with the real code index, whose model would be
    // fetched from the internet; these tests need no index and reach only loopback.
    ::setenv("KELMORA_INDEX_DISABLE", "1", 1);
    auto loop = core::HeadlessLoop::create(kelmora_common::real_clock());
    ASSERT_TRUE(loop.has_value()) << loop.error().message();
    loop_.emplace(std::move(*loop));
  }
  void TearDown() override {
    if (loop_) loop_->shut_down();
    ::unsetenv("KELMORA_INDEX_DISABLE");
  }

  void open_pane(std::shared_ptr<kelmora::api::ApiClient> client, std::filesystem::path cwd = {},
                 float window_height = 600) {
    if (cwd.empty()) cwd = home_.home();
    const PaneAgentSetup setup{ctl::make_default_services(backend().services(client), {}), nullptr};
    auto opened = loop_->app().update([&](core::AppContext& cx) {
      controller_ = add_pane_agent_controller(cx, cwd, setup);
      core::AddWindowOptions options;
      options.bounds = core::WindowBounds::exact_size({800, window_height});
      return cx.add_window<TerminalView>(std::move(options), [&](TerminalView::Context& vcx) {
        TerminalViewParts parts;
        auto editor = std::make_unique<PlainInputEditor>();
        editor_ = editor.get();
        parts.input_editor = std::move(editor);
        parts.agent = connect_agent_controller(vcx, controller_, cwd);
        parts.sign_out = [this] { ++sign_outs_; };
        parts.recognizer = recognizer_;
        // The attachments and self-heal of a program's pane.
        add_agent_stack_parts(vcx.app(), cwd, parts);
        return std::make_unique<TerminalView>(cwd, "/bin/bash", std::move(parts), vcx);
      });
    });
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    window_ = opened->first;
    view_.emplace(std::move(opened->second));
  }

  // Frames lay text out with the system's fonts (panes opened afterwards).
  void register_fonts() {
    auto store = pembraui_core::fonts::FontStore::create();
    ASSERT_TRUE(store.has_value()) << store.error().message();
    store_ = std::shared_ptr<pembraui_core::fonts::FontStore>(std::move(*store));
    loop_->app().update([&](core::AppContext& cx) {
      cx.register_singleton(pembraui_core::fonts::FontCache{store_});
    });
  }

  // Where the last frame drew `text` in the pane's font at `weight` (fonts registered).
  std::optional<core::Vector2F> drawn(std::string_view text, std::uint8_t weight) {
    const auto font =
        store_->select_font(view().font_family_id, pembraui_core::fonts::FontStyle::Normal, weight);
    return testing::drawn_text_at(*loop_, window_, *store_, font, text);
  }

  // The room the block list keeps for the conversation.
  float agent_room() {
    const auto& tree = view().block_heights;
    float room = 0;
    for (std::size_t i = 0; tree && i < tree->size(); ++i) {
      if (static_cast<HeightItemKind>(tree->item(i).kind) == HeightItemKind::AgentBlock) {
        room += tree->item(i).height;
      }
    }
    return room;
  }

  std::optional<pembraui_core::core::RectF> element_position(const std::string& id) {
    std::optional<pembraui_core::core::RectF> position;
    loop_->app().update([&](core::AppContext& cx) {
      cx.update_view(*view_, [&](TerminalView&, TerminalView::Context& vcx) {
        position = vcx.element_position(id);
      });
    });
    return position;
  }

  // Where the last frames put `id`, once two reads with the loop run between them agree:
  // the list measures what it drew and may move a card once more after it first shows.
  std::optional<pembraui_core::core::RectF> settled_position(const std::string& id) {
    std::optional<pembraui_core::core::RectF> last;
    std::optional<pembraui_core::core::RectF> now;
    const bool settled = wait_for([&] {
      last = std::exchange(now, element_position(id));
      if (!now || last != now) {
        loop_->run_until_idle();
        return false;
      }
      return true;
    });
    return settled ? now : std::nullopt;
  }

  // Runs a shell command from the input and waits until the shell is back at its prompt.
  void run_command(const std::string& command) {
    const auto finished = [&] {
      std::lock_guard lock(view().session()->mutex);
      const auto& s = view().session()->state;
      return std::ranges::any_of(s.blocks,
                                 [&](const auto& b) { return b.command == command && b.context; });
    };
    ASSERT_TRUE(wait_for([&] {
      std::lock_guard lock(view().session()->mutex);
      return view().session()->state.first_prompt_seen;
    }));
    editor_->set_text(command);
    loop_->app().update([&](core::AppContext& cx) {
      EXPECT_TRUE(cx.update_view(
          *view_, [](TerminalView& v, TerminalView::Context& vcx) { v.submit_input(vcx); }));
    });
    ASSERT_TRUE(wait_for(finished));
  }

  void ask(std::string query) {
    loop_->app().update([&](core::AppContext& cx) {
      EXPECT_TRUE(cx.update_view(*view_, [&](TerminalView& v, TerminalView::Context& vcx) {
        v.submit_agent_query(std::move(query), vcx);
      }));
    });
  }

  const TerminalView& view() {
    const TerminalView* v = nullptr;
    loop_->app().read([&](const core::AppContext& cx) { v = cx.read_view(*view_); });
    return *v;
  }
  const ctl::AgentController& controller() {
    return loop_->app().update([&](core::AppContext& cx) -> const ctl::AgentController& {
      return cx.read_model(controller_);
    });
  }
  template <typename K>
  const K* last_block_of_kind() {
    const K* found = nullptr;
    std::function<void(const std::vector<ctl::AgentBlock>&)> walk =
        [&](const std::vector<ctl::AgentBlock>& blocks) {
          for (const auto& b : blocks) {
            if (const auto* k = std::get_if<K>(&b.kind)) found = k;
            if (const auto* t = std::get_if<ctl::TurnGroup>(&b.kind)) walk(t->children);
            if (const auto* g = std::get_if<ctl::ActivityGroup>(&b.kind)) walk(g->blocks);
          }
        };
    walk(controller().blocks());
    return found;
  }
  std::size_t agent_items() {
    const auto& tree = view().block_heights;
    std::size_t n = 0;
    for (std::size_t i = 0; tree && i < tree->size(); ++i) {
      if (static_cast<HeightItemKind>(tree->item(i).kind) == HeightItemKind::AgentBlock) ++n;
    }
    return n;
  }
  bool wait_for(const std::function<bool()>& done) { return loop_->run_until(done, 60s); }
  // Types `text` key by key into whatever has the keyboard.
  // One key per character, a character of several bytes included.
  void type(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
      std::size_t n = 1;
      while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
      core::KeyDown down;
      down.keystroke = console::input_editor::testing::keystroke(std::string(text.substr(i, n)));
      loop_->send_event(window_, down);
      loop_->run_until_idle();
      i += n;
    }
  }
  // Asks `query`; once the frame drew the editor (found by the word `field` of its
  // placeholder) and `button` (at `weight`), clicks into the editor, types `typed` and
  // clicks the button. The first tool result of `task` the backend then took.
  nlohmann::json type_and_click(const std::string& query, std::string_view field,
                                std::string_view button, std::uint8_t weight,
                                const InputEditorPort& (TerminalView::*editor)() const,
                                std::string_view typed, const std::string& task) {
    register_fonts();
    open_pane(backend().signed_in);
    ask(query);
    std::optional<core::Vector2F> at_field;
    std::optional<core::Vector2F> at_button;
    // Both where the frame before drew them too: a card still growing under its first
    // frame would move them away from the click.
    EXPECT_TRUE(wait_for([&] {
      const auto field_now = drawn(field, pembraui_core::fonts::kWeightNormal);
      const auto button_now = drawn(button, weight);
      const bool settled = field_now && button_now && at_field && at_button &&
                           field_now->x == at_field->x && field_now->y == at_field->y &&
                           button_now->x == at_button->x && button_now->y == at_button->y;
      at_field = field_now;
      at_button = button_now;
      return settled;
    })) << "the editor and the button never held still";
    if (!at_field || !at_button) return {};
    // Inside the glyphs drawn from the baseline origin.
    testing::click_at(*loop_, window_, {at_field->x + 4, at_field->y - 4});
    type(typed);
    EXPECT_TRUE(wait_for([&] { return (view().*editor)().text() == typed; }));
    // The typed text may move the card: the button is clicked where it now holds still.
    std::optional<core::Vector2F> button_before;
    EXPECT_TRUE(wait_for([&] {
      const auto button_now = drawn(button, weight);
      const bool settled = button_now && button_before && button_now->x == button_before->x &&
                           button_now->y == button_before->y;
      button_before = button_now;
      return settled;
    })) << "the button never held still after typing";
    if (button_before) at_button = button_before;
    testing::click_at(*loop_, window_, {at_button->x + 4, at_button->y - 4});
    EXPECT_TRUE(wait_for([&] { return !tool_results(task).empty(); }));
    return tool_results(task).empty() ? nlohmann::json{} : tool_results(task).front();
  }
  // Places a stored conversation of `kinds` in the pane, as a restart does.
  void restore(const std::vector<ctl::AgentBlockKind>& kinds) {
    const auto conversation = kelmora_persistence::Uuid::new_v4();
    std::vector<kelmora_persistence::ConversationBlock> stored;
    for (const ctl::AgentBlockKind& kind : kinds) {
      auto text = ctl::kind_to_json_text(kind);
      ASSERT_TRUE(text.has_value());
      stored.push_back({*text, conversation, 1000, static_cast<std::int64_t>(stored.size() + 1)});
    }
    loop_->app().update([&](core::AppContext& cx) {
      restore_agent_conversation(cx, controller_, stored, static_cast<std::int64_t>(stored.size()));
    });
  }
  // Waits for the conversation's approval card and approves it as its button does; false
  // when none came.
  bool approve_when_asked() {
    std::optional<kelmora_persistence::Uuid> pending;
    if (!wait_for([&] {
          pending = view().agent_port()->pending_approval_id();
          return pending.has_value();
        })) {
      ADD_FAILURE() << "no approval: "
                    << view().agent_port()->state_summary().blocks_json.value_or("");
      return false;
    }
    loop_->app().update([&](core::AppContext& cx) {
      cx.update_view(*view_, [&](TerminalView& v, TerminalView::Context& vcx) {
        v.handle_action(actions::ApproveAgentAction{*pending}, vcx);
      });
    });
    return true;
  }
  // The bodies the backend took as tool results of `task`.
  std::vector<nlohmann::json> tool_results(const std::string& task) {
    std::vector<nlohmann::json> bodies;
    for (const auto& r :
         backend().tasks.requests("/api/v1/agent/tasks/" + task + "/tool_results")) {
      bodies.push_back(nlohmann::json::parse(r.body));
    }
    return bodies;
  }

  kelmora_common::testing::TempHome home_;
  std::optional<core::HeadlessLoop> loop_;
  core::ModelHandle<ctl::AgentController> controller_;
  std::optional<core::ViewHandle<TerminalView>> view_;
  core::WindowId window_{};
  PlainInputEditor* editor_ = nullptr;
  voice::RecognizerFactory recognizer_;
  int sign_outs_ = 0;  // sign-outs the pane asked for
  std::shared_ptr<pembraui_core::fonts::FontStore> store_;
};

// A turn that answers at once, so the pane's conversation exists.
void answer_next_turn(TaskBackend& tasks, const std::string& task_id) {
  tasks.on_create([task_id](const auto&) { return agent::pipeline::testing::created(task_id); });
  tasks.add_connection(
      {200,
       {sse(1, R"({"kind":"agent.text_delta","text":"Done."})"),
        sse(2, R"({"kind":"agent.done","total_input_tokens":1,"total_output_tokens":1})")},
       {}});
}

TEST_F(AgentPaneTest, ARequestReachesTheBackendAndItsReplyComesBackToThePane) {
  auto& tasks = backend().tasks;
  const std::size_t created_before = tasks.requests("/api/v1/agent/tasks").size();
  tasks.on_create([](const auto&) { return agent::pipeline::testing::created("task-7"); });
  tasks.add_connection(
      {200,
       {sse(1, R"({"kind":"agent.text_delta","text":"The build uses "})"),
        sse(2, R"({"kind":"agent.text_delta","text":"CMake.\nRun make."})"),
        sse(3, R"({"kind":"agent.done","total_input_tokens":10,"total_output_tokens":4})")},
       {}});
  open_pane(backend().signed_in);
  ask("how is this project built?");

  ASSERT_TRUE(wait_for([&] {
    const auto* reply = last_block_of_kind<ctl::AgentMessage>();
    return reply && !reply->is_streaming && controller().run_state() == ctl::RunState::Idle;
  }));
  EXPECT_EQ(last_block_of_kind<ctl::AgentMessage>()->text, "The build uses CMake.\nRun make.");
  const auto user = last_block_of_kind<ctl::UserQuery>();
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->text, "how is this project built?");

  const auto requests = tasks.requests("/api/v1/agent/tasks");
  ASSERT_GT(requests.size(), created_before);
  const auto body = nlohmann::json::parse(requests[created_before].body);
  EXPECT_EQ(body["query"], "how is this project built?");
  const std::string system = body["system"];
  EXPECT_TRUE(system.starts_with("## Identity\n")) << system.substr(0, 80);
  EXPECT_NE(system.find("Environment: linux \u00b7 /bin/bash\nWorking directory: " +
                        home_.home().string() + "\nDate: "),
            std::string::npos)
      << system;
  // The request went into the prompt history.
  auto history = kelmora_common::read_file(agent::memory::prompt_history::file_path());
  ASSERT_TRUE(history.has_value());
  EXPECT_NE(history->find("\"query\":\"how is this project built?\""), std::string::npos)
      << *history;
  // The conversation's blocks are placed in the pane's block list.
  EXPECT_TRUE(wait_for([&] { return agent_items() >= 2; }));
  EXPECT_FALSE(view().input_notice.has_value());
}

// The weights the agent's rows set their titles and labels in.
constexpr std::uint8_t kMedium = 4;
constexpr std::uint8_t kSemibold = 5;

// A point inside the glyphs drawn from the baseline origin `at`.
core::Vector2F into(core::Vector2F at) {
  return {at.x + 4, at.y - 4};
}

TEST_F(AgentPaneTest, WithoutASignInTheRequestEndsInAnErrorThePaneShows) {
  kelmora_common::testing::LogCapture log;
  const std::size_t created_before = backend().tasks.requests("/api/v1/agent/tasks").size();
  register_fonts();
  open_pane(backend().signed_out);
  ask("what changed since yesterday?");

  constexpr std::string_view kSignIn = "You're not signed in. Please sign in and try again.";
  const ctl::ErrorBlock* error = nullptr;
  ASSERT_TRUE(wait_for([&] { return (error = last_block_of_kind<ctl::ErrorBlock>()) != nullptr; }));
  EXPECT_EQ(error->message, kSignIn);
  EXPECT_EQ(controller().run_state(), ctl::RunState::Idle);
  EXPECT_TRUE(log.contains("[agent] You're not signed in."));
  EXPECT_EQ(backend().tasks.requests("/api/v1/agent/tasks").size(), created_before);
  // Its card says what is missing; trying again cannot help, so it offers no Continue.
  ASSERT_TRUE(wait_for([&] { return drawn("Required", kSemibold).has_value(); }));
  EXPECT_TRUE(drawn("signed", pembraui_core::fonts::kWeightNormal)) << "the message";
  EXPECT_FALSE(drawn("Continue", kMedium));
}

// A failure that may pass on its own offers Continue, which sends "continue" to the agent.
TEST_F(AgentPaneTest, ANetworkErrorsContinueAsksTheAgentToGoOn) {
  auto& tasks = backend().tasks;
  register_fonts();
  open_pane(backend().signed_in);
  restore({ctl::UserQuery{"run the tests"},
           ctl::ErrorBlock{"Connection error. Please try again.", ctl::ErrorKind::Network}});
  std::optional<core::Vector2F> button;
  ASSERT_TRUE(wait_for([&] {
    button = drawn("Continue", kMedium);
    return button && drawn("Network", kSemibold);
  }));
  const std::size_t created_before = tasks.requests("/api/v1/agent/tasks").size();
  answer_next_turn(tasks, "task-continue");
  testing::click_at(*loop_, window_, into(*button));
  ASSERT_TRUE(
      wait_for([&] { return tasks.requests("/api/v1/agent/tasks").size() > created_before; }));
  const auto body =
      nlohmann::json::parse(tasks.requests("/api/v1/agent/tasks")[created_before].body);
  EXPECT_EQ(body["query"], "continue");
}

// The failure is told once, by its card in the conversation, not again on the notice
// line; the request and the failure are drawn in the room the list keeps for them.
TEST_F(AgentPaneTest, TheSignInFailureIsShownOnceByItsCard) {
  register_fonts();
  open_pane(backend().signed_out);
  ask("what changed since yesterday?");
  // The backend said the session is over: the pane signs the user out.
  ASSERT_TRUE(wait_for([&] { return sign_outs_ == 1; })) << sign_outs_;

  // The request's card and the failure's card, each measured where drawn.
  const float line = view().cell_size.height;
  ASSERT_TRUE(wait_for([&] { return agent_room() >= 4 * line; })) << agent_room();
  const auto font =
      store_->select_font(view().font_family_id, pembraui_core::fonts::FontStyle::Normal,
                          pembraui_core::fonts::kWeightNormal);
  std::size_t told = 0;
  ASSERT_TRUE(wait_for([&] {
    told = testing::drawn_text_places(*loop_, window_, *store_, font, "signed").size();
    return told > 0 && drawn("Required", kSemibold).has_value();
  }));
  EXPECT_EQ(told, 1u);
  EXPECT_FALSE(view().input_notice.has_value()) << *view().input_notice;

  // A notice that answered an earlier step goes with the next command.
  loop_->app().update([&](core::AppContext& cx) {
    cx.update_view(*view_, [&](TerminalView& v, TerminalView::Context& vcx) {
      v.attach_files({home_.home() / "gone.md"}, vcx);
    });
  });
  ASSERT_TRUE(wait_for([&] { return view().input_notice.has_value(); }));
  run_command("true");
  EXPECT_FALSE(view().input_notice.has_value()) << *view().input_notice;
}

TEST_F(AgentPaneTest, AFailedCommandOfTheAgentGoesBackAsAnErrorAndTheAgentWorksOn) {
  auto& tasks = backend().tasks;
  answer_next_turn(tasks, "task-fail");
  tasks.on_tool_result([](const auto&) { return agent::pipeline::testing::Reply{200, "{}"}; });
  open_pane(backend().signed_in);
  ask("run the tests");
  ASSERT_TRUE(wait_for([&] {
    const auto* reply = last_block_of_kind<ctl::AgentMessage>();
    return reply && !reply->is_streaming && controller().run_state() == ctl::RunState::Idle;
  }));

  const std::string results = "/api/v1/agent/tasks/task-fail/tool_results";
  loop_->app().update([&](core::AppContext& cx) {
    EXPECT_TRUE(cx.update_view(*view_, [](TerminalView& v, TerminalView::Context& vcx) {
      v.run_agent_command("task-fail", "call-f", "echo about-to-fail; false", vcx);
    }));
  });
  ASSERT_TRUE(wait_for([&] { return !tasks.requests(results).empty(); }));
  const auto body = nlohmann::json::parse(tasks.requests(results).front().body);
  EXPECT_EQ(body["call_id"], "call-f");
  EXPECT_EQ(body["is_error"], true);
  EXPECT_NE(body["output"].get<std::string>().find("about-to-fail"), std::string::npos);
  ASSERT_TRUE(wait_for([&] { return last_block_of_kind<ctl::Loading>() != nullptr; }));
  EXPECT_EQ(last_block_of_kind<ctl::Loading>()->message, "Working…");
  const auto& blocks = controller().blocks();
  ASSERT_FALSE(blocks.empty());
  EXPECT_TRUE(std::holds_alternative<ctl::Loading>(blocks.back().kind));
}

TEST_F(AgentPaneTest, MentionedFilesGoWithTheRequestAndAMissingOneShowsWhy) {
  auto& tasks = backend().tasks;
  answer_next_turn(tasks, "task-mention");
  const std::size_t created_before = tasks.requests("/api/v1/agent/tasks").size();
  const auto notes = home_.home() / "notes.md";
  ASSERT_TRUE(kelmora_common::write_file_atomically(notes, "deploy on fridays\n", 0644));
  const auto missing = home_.home() / "gone.md";
  register_fonts();
  open_pane(backend().signed_in);
  editor_->set_mentions({notes, missing});
  editor_->set_text("what do my notes say?");
  loop_->app().update([&](core::AppContext& cx) {
    EXPECT_TRUE(cx.update_view(*view_, [](TerminalView& v, TerminalView::Context& vcx) {
      v.agent_mode = true;
      v.submit_input(vcx);
    }));
  });

  const std::string cannot_read = "Cannot read gone.md: ";
  ASSERT_TRUE(view().input_notice.has_value());
  EXPECT_TRUE(view().input_notice->starts_with(cannot_read)) << *view().input_notice;
  ASSERT_TRUE(
      wait_for([&] { return tasks.requests("/api/v1/agent/tasks").size() > created_before; }));
  const auto body =
      nlohmann::json::parse(tasks.requests("/api/v1/agent/tasks")[created_before].body);
  EXPECT_EQ(body["query"],
            "what do my notes say?\n\n[Attached file: notes.md]\n```\ndeploy on fridays\n\n```");
  // The prompt history keeps the file's path, not what it holds.
  const auto history = kelmora_common::read_file(agent::memory::prompt_history::file_path());
  ASSERT_TRUE(history.has_value());
  EXPECT_NE(history->find("[Attached file: " + notes.string() + "]"), std::string::npos)
      << *history;
  EXPECT_EQ(history->find("deploy on fridays"), std::string::npos) << *history;
  // The request's card shows what was typed, with the file as a chip beside it, not the
  // fenced text the model was sent.
  constexpr auto kNormal = pembraui_core::fonts::kWeightNormal;
  ASSERT_TRUE(wait_for([&] { return drawn("what do my notes say?", kNormal).has_value(); }));
  EXPECT_TRUE(drawn("notes.md", kNormal).has_value());
  EXPECT_FALSE(drawn("deploy on fridays", kNormal).has_value());
  EXPECT_FALSE(drawn("```", kNormal).has_value());
}

// A named pipe would block its reader until a writer comes and /dev/zero never ends:
// attached in a program's pane they are refused with the reason, and the pane goes on.
TEST_F(AgentPaneTest, APipeOrADeviceDroppedOnThePaneIsRefusedWithItsReason) {
  const auto fifo = home_.home() / "fifo.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto notes = home_.home() / "notes.txt";
  ASSERT_TRUE(kelmora_common::write_file_atomically(notes, "plain notes\n", 0644));
  open_pane(backend().signed_in);
  // What a drop on the pane or the file dialog hands over.
  const auto attach = [&](const std::filesystem::path& path) {
    loop_->app().update([&](core::AppContext& cx) {
      EXPECT_TRUE(cx.update_view(*view_, [&](TerminalView& v, TerminalView::Context& vcx) {
        v.input_notice.reset();
        v.attach_files({path}, vcx);
      }));
    });
  };
  const struct {
    std::filesystem::path path;
    std::string notice;
  } cases[] = {
      {fifo, "fifo.txt is a named pipe, not a file: only regular files can be attached."},
      {"/dev/zero", "zero is a character device, not a file: only regular files can be attached."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    attach(c.path);
    ASSERT_TRUE(wait_for([&] { return view().input_notice.has_value(); }));
    EXPECT_EQ(view().input_notice, c.notice);
    EXPECT_TRUE(view().pending_attachments.empty());
  }
  // A regular file beside them is attached as ever.
  attach(notes);
  ASSERT_TRUE(wait_for([&] { return !view().pending_attachments.empty(); }));
  EXPECT_EQ(view().pending_attachments[0].content, "plain notes\n");
}

// The shell may go anywhere; the agent's tools stay in the pane's project.
TEST_F(AgentPaneTest, ACdOutOfTheProjectLeavesTheAgentsRootsAsTheyWere) {
  kelmora_common::testing::LogCapture log;
  const auto project = std::filesystem::canonical(home_.home()) / "proj";
  std::filesystem::create_directories(project / ".git");
  answer_next_turn(backend().tasks, "task-roots");
  open_pane(backend().signed_in, project);
  const auto session = [&] {
    agent::tools::AgentSessionId id;
    id.bytes = controller().session_id().bytes;
    return id;
  };
  const auto reachable = [&](const std::string& path) {
    return !agent::tools::check_guarded_path(agent::tools::session_roots(session()), path);
  };
  ASSERT_TRUE(reachable((project / "src/main.c").string()));

  run_command("cd /");
  ASSERT_TRUE(wait_for([&] { return log.contains("[agent] roots in /: "); }));
  ask("what is on this machine?");
  ASSERT_TRUE(wait_for([&] {
    const auto* reply = last_block_of_kind<ctl::AgentMessage>();
    return reply && !reply->is_streaming && controller().run_state() == ctl::RunState::Idle;
  }));
  EXPECT_TRUE(reachable((project / "src/main.c").string()));
  EXPECT_FALSE(reachable("/usr/share/doc/bash/README"));
  EXPECT_FALSE(reachable("/tmp/elsewhere.txt"));
}

// A directory whose name is not UTF-8 is no reason to fail: the request goes out with the
// name as text.
TEST_F(AgentPaneTest, ARequestFromADirectoryNamedInAnotherEncodingReachesTheBackend) {
  auto& tasks = backend().tasks;
  answer_next_turn(tasks, "task-latin1");
  const std::size_t created_before = tasks.requests("/api/v1/agent/tasks").size();
  const auto dir = std::filesystem::canonical(home_.home()) / "caf\xe9";
  std::filesystem::create_directories(dir / ".git");
  ASSERT_TRUE(kelmora_common::write_file_atomically(dir / "README.md", "# caf\xe9\n", 0644));
  open_pane(backend().signed_in, dir);
  ask("what is this project?");
  ASSERT_TRUE(wait_for([&] {
    const auto* reply = last_block_of_kind<ctl::AgentMessage>();
    return reply && !reply->is_streaming && controller().run_state() == ctl::RunState::Idle;
  }));
  const auto requests = tasks.requests("/api/v1/agent/tasks");
  ASSERT_GT(requests.size(), created_before);
  const auto body = nlohmann::json::parse(requests[created_before].body);
  EXPECT_NE(body["system"].get<std::string>().find("Working directory: " +
                                                   (home_.home() / "caf\uFFFD").string()),
            std::string::npos);
}

// A recogniser that is listening at once and hears nothing.
class SilentRecognizer final : public voice::SpeechRecognizer {
 public:
  explicit SilentRecognizer(std::shared_ptr<std::atomic<bool>> stopped)
      : stopped_(std::move(stopped)) {}
  std::expected<void, voice::SpeechError> start(Handlers) override { return {}; }
  std::expected<void, voice::SpeechError> stop() override {
    stopped_->store(true);
    return {};
  }

 private:
  std::shared_ptr<std::atomic<bool>> stopped_;
};

// The bar over an AI command-line agent starts dictation from its microphone button. An
// agent that runs full screen (claude) gets no bar while it is still on the primary screen:
// its own prompt there is the input.
TEST_F(AgentPaneTest, TheVoiceButtonOverAnAgentProgramStartsDictation) {
  register_fonts();
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  recognizer_ =
      [stopped]() -> std::expected<std::unique_ptr<voice::SpeechRecognizer>, voice::SpeechError> {
    return std::make_unique<SilentRecognizer>(stopped);
  };
  open_pane(backend().signed_out);
  const auto in_front = [&](const char* program) {
    loop_->app().update([&](core::AppContext& cx) {
      cx.update_view(*view_, [&](TerminalView& v, TerminalView::Context& vcx) {
        v.foreground_command = program;
        vcx.notify();
      });
    });
    loop_->run_until_idle();
  };
  in_front("claude");
  EXPECT_FALSE(element_position("rich_input_voice_" + view().pane_id).has_value());
  in_front("codex");
  std::optional<pembraui_core::core::RectF> button;
  ASSERT_TRUE(wait_for([&] {
    button = element_position("rich_input_voice_" + view().pane_id);
    return button.has_value();
  }));
  core::LeftMouseDown down;
  down.position = {button->origin.x + button->size.x / 2, button->origin.y + button->size.y / 2};
  loop_->send_event(window_, down);
  ASSERT_TRUE(wait_for([&] { return view().dictation.voice == VoiceState::Listening; }));
  ASSERT_TRUE(view().dictation.handle.has_value());
  // A second click ends it: the dictation's thread stops the recogniser. The words go to
  // the agent's rich input, which opened under the bar and may have moved the button.
  button = settled_position("rich_input_voice_" + view().pane_id);
  ASSERT_TRUE(button.has_value());
  down.position = {button->origin.x + button->size.x / 2, button->origin.y + button->size.y / 2};
  loop_->send_event(window_, down);
  EXPECT_TRUE(wait_for([&] { return stopped->load(); }));
  EXPECT_EQ(view().dictation.voice, VoiceState::Idle);
}

// The pointer as the window reports it: a left click (press and release) in the middle of
// `at`.
void click_middle(core::HeadlessLoop& loop, core::WindowId window, const core::RectF& at) {
  core::LeftMouseDown down;
  down.position = {at.origin.x + at.size.x / 2, at.origin.y + at.size.y / 2};
  loop.send_event(window, down);
  core::LeftMouseUp up;
  up.position = down.position;
  loop.send_event(window, up);
}

TEST_F(AgentPaneTest, ARequestsRestoreButtonOpensItsPreviewAndRestoreRevertsTheAgentsEdit) {
  // The agent's edits run without asking, for this test only.
  settings::AppSettings auto_edits;
  auto_edits.agent.approval_mode = settings::ApprovalMode::Auto;
  ASSERT_TRUE(settings::AppSettings::save(auto_edits));
  struct DefaultSettingsAfter {
    ~DefaultSettingsAfter() { (void)settings::AppSettings::save(settings::AppSettings{}); }
  } restore_settings;
  const auto notes = home_.home() / "notes.txt";
  ASSERT_TRUE(kelmora_common::write_file_atomically(notes, "one\ntwo\n", 0644));
  auto& tasks = backend().tasks;
  tasks.on_create([](const auto&) { return agent::pipeline::testing::created("task-edit"); });
  tasks.on_tool_result([](const auto&) { return agent::pipeline::testing::Reply{200, "{}"}; });
  // The agent reads the file first, as its tools require, then rewrites it.
  const auto call = [&](const char* id, const char* tool, nlohmann::json args) {
    return nlohmann::json{{"kind", "agent.tool_call"},
                          {"tool_id", id},
                          {"tool_name", tool},
                          {"tool_args", args.dump()}}
        .dump();
  };
  tasks.add_connection(
      {200,
       {sse(1, call("call-read", "read_file", {{"path", notes.string()}})),
        sse(2, call("call-edit", "write_file",
                    {{"path", notes.string()}, {"content", "one\n2\nthree\n"}})),
        sse(3, R"({"kind":"agent.text_delta","text":"Edited."})"),
        sse(4, R"({"kind":"agent.done","total_input_tokens":1,"total_output_tokens":1})")},
       {"", "call-read", "call-edit", ""}});
  // The edit is never verified, so the controller nudges the agent twice to check it; each
  // nudge is a turn of its own that ends at once, so no failure card joins the conversation.
  // The window is tall enough that the request's card stays in view under its three turns.
  for (int nudge = 0; nudge < 2; ++nudge) {
    tasks.add_connection(
        {200,
         {sse(1, R"({"kind":"agent.done","total_input_tokens":1,"total_output_tokens":1})")},
         {}});
  }
  register_fonts();
  open_pane(backend().signed_in, {}, 800);
  ask("number the notes");
  ASSERT_TRUE(wait_for([&] {
    return kelmora_common::read_file(notes).value_or("") == "one\n2\nthree\n" &&
           controller().run_state() == ctl::RunState::Idle;
  }));
  std::optional<std::uint64_t> request;
  for (const auto& b : controller().blocks()) {
    if (std::holds_alternative<ctl::UserQuery>(b.kind)) request = b.id;
  }
  ASSERT_TRUE(request);

  // Reverting the last turn asks first, naming what the newest restore point would revert.
  loop_->app().update([&](core::AppContext& cx) {
    cx.update_view(*view_, [](TerminalView& v, TerminalView::Context& vcx) {
      v.handle_action(actions::RevertLastAgentTurn{}, vcx);
    });
  });
  ASSERT_TRUE(view().popups.pending_confirm.has_value());
  EXPECT_EQ(view().popups.pending_confirm->body,
            "\u2022 Revert 1 file to their state before this message\n\nnotes.txt (+2/-1)\n\n"
            "Files the agent created are deleted. This cannot be undone.");
  loop_->app().update([&](core::AppContext& cx) {
    cx.update_view(*view_, [](TerminalView& v, TerminalView::Context& vcx) {
      v.handle_action(actions::DismissConfirm{}, vcx);
    });
  });

  // The "You" card offers the restore point; its button opens the preview of that request.
  const std::optional<core::RectF> button =
      settled_position("checkpoint_btn_" + std::to_string(*request));
  ASSERT_TRUE(button.has_value());
  click_middle(*loop_, window_, *button);
  ASSERT_TRUE(wait_for([&] { return view().popups.checkpoint_preview == request; }));
  const auto changes = view().agent_port()->checkpoint_changed_files(*request);
  ASSERT_TRUE(changes);
  EXPECT_EQ(changes->files, (std::vector<CheckpointChanges::File>{{notes.string(), 2, 1}}));

  // Restore in the panel reverts the file on disk and closes the preview.
  const std::optional<core::RectF> restore =
      settled_position("checkpoint-preview-restore-" + view().pane_id);
  ASSERT_TRUE(restore.has_value());
  EXPECT_GE(restore->origin.y, button->origin.y + button->size.y);
  click_middle(*loop_, window_, *restore);
  ASSERT_TRUE(
      wait_for([&] { return kelmora_common::read_file(notes).value_or("") == "one\ntwo\n"; }));
  EXPECT_FALSE(view().popups.checkpoint_preview.has_value());
}

// With a real controller: a confirmed revert without any restore point says so and
// changes nothing.
TEST_F(AgentPaneTest, AConfirmedRevertWithoutARestorePointSaysSo) {
  kelmora_common::testing::LogCapture log;
  open_pane(backend().signed_out);
  loop_->app().update([&](core::AppContext& cx) {
    cx.update_view(*view_, [](TerminalView& v, TerminalView::Context& vcx) {
      v.handle_action(actions::RevertLastAgentTurn{}, vcx);
      v.handle_action(actions::ResolveConfirm{true, actions::box_action(
                                                        actions::RevertLastAgentTurnConfirmed{})},
                      vcx);
    });
  });
  EXPECT_TRUE(log.contains("[checkpoint] No agent checkpoint to revert."));
  EXPECT_FALSE(view().popups.pending_confirm.has_value());
}

TEST_F(AgentPaneTest, ARestoredConversationIsPlacedInThePane) {
  register_fonts();
  open_pane(backend().signed_out);
  const auto conversation = kelmora_persistence::Uuid::new_v4();
  std::vector<kelmora_persistence::ConversationBlock> stored;
  for (const ctl::AgentBlockKind& kind :
       {ctl::AgentBlockKind{ctl::UserQuery{"what is in src?"}},
        ctl::AgentBlockKind{ctl::AgentMessage{"Two files.", false}}}) {
    auto text = ctl::kind_to_json_text(kind);
    ASSERT_TRUE(text.has_value());
    stored.push_back({*text, conversation, 1000, static_cast<std::int64_t>(stored.size() + 1)});
  }
  loop_->app().update(
      [&](core::AppContext& cx) { restore_agent_conversation(cx, controller_, stored, 2); });
  ASSERT_TRUE(wait_for([&] { return agent_items() == 2; }));
  ASSERT_NE(last_block_of_kind<ctl::AgentMessage>(), nullptr);
  EXPECT_EQ(last_block_of_kind<ctl::AgentMessage>()->text, "Two files.");
  EXPECT_EQ(controller().conversation_id(), std::optional(conversation));
  // The reply, outside any turn, is its card "Agent" over the text.
  std::optional<core::Vector2F> title;
  std::optional<core::Vector2F> text;
  ASSERT_TRUE(wait_for([&] {
    title = drawn("Agent", kSemibold);
    text = drawn("files.", pembraui_core::fonts::kWeightNormal);
    return title && text;
  }));
  EXPECT_LT(title->y, text->y);
}

// What the pane reads of its controller for the automation bridge and the Submit key:
// the newest waiting approval, the oldest open question, whether a run is active.
TEST_F(AgentPaneTest, TheStateReadsNameTheNewestApprovalAndTheOldestQuestion) {
  open_pane(backend().signed_out);
  const AgentPort& agent = *view().agent_port();
  const AgentStateSummary empty = agent.state_summary();
  EXPECT_FALSE(empty.streaming);
  EXPECT_EQ(empty.pending_approval, std::nullopt);
  EXPECT_EQ(empty.blocks_json, std::optional<std::string>("[]"));
  EXPECT_EQ(agent.open_question(), std::nullopt);

  const auto conversation = kelmora_persistence::Uuid::new_v4();
  const auto first_question = kelmora_persistence::Uuid::new_v4();
  const auto second_question = kelmora_persistence::Uuid::new_v4();
  const auto first_approval = kelmora_persistence::Uuid::new_v4();
  const auto second_approval = kelmora_persistence::Uuid::new_v4();
  const auto answered = kelmora_persistence::Uuid::new_v4();
  std::vector<kelmora_persistence::ConversationBlock> stored;
  for (const ctl::AgentBlockKind& kind : {
           ctl::AgentBlockKind{ctl::UserQuery{"tidy up"}},
           ctl::AgentBlockKind{
               ctl::UserQuestion{answered, {}, 0, {}, ctl::QuestionStatus::Answered}},
           ctl::AgentBlockKind{ctl::UserQuestion{first_question, {}, 0, {}, {}}},
           ctl::AgentBlockKind{ctl::ApprovalRequest{first_approval, "rm a", "", {}}},
           ctl::AgentBlockKind{ctl::UserQuestion{second_question, {}, 0, {}, {}}},
           ctl::AgentBlockKind{ctl::ApprovalRequest{second_approval, "rm b", "", {}}},
           ctl::AgentBlockKind{
               ctl::ApprovalRequest{answered, "rm c", "", ctl::ApprovalStatus::Approved}},
       }) {
    auto text = ctl::kind_to_json_text(kind);
    ASSERT_TRUE(text.has_value());
    stored.push_back({*text, conversation, 1000, static_cast<std::int64_t>(stored.size() + 1)});
  }
  loop_->app().update(
      [&](core::AppContext& cx) { restore_agent_conversation(cx, controller_, stored, 7); });
  ASSERT_TRUE(wait_for([&] { return agent_items() == 7; }));
  const AgentStateSummary state = view().agent_port()->state_summary();
  EXPECT_FALSE(state.streaming);
  EXPECT_EQ(state.pending_approval, std::optional(second_approval.to_string()));
  ASSERT_TRUE(state.blocks_json);
  EXPECT_EQ(nlohmann::json::parse(*state.blocks_json).size(), 7u);
  EXPECT_EQ(view().agent_port()->pending_approval_id(), std::optional(second_approval));
  EXPECT_EQ(view().agent_port()->open_question(), std::optional(first_question));
}

TEST_F(AgentPaneTest, ATurnsReasoningIsAThinkingRowWhoseTitleUnfoldsIt) {
  auto& tasks = backend().tasks;
  tasks.on_create([](const auto&) { return agent::pipeline::testing::created("task-think"); });
  tasks.add_connection(
      {200,
       {sse(1, R"({"kind":"agent.thinking","text":"## Plan\nCheck the parser first."})"),
        sse(2, R"({"kind":"agent.text_delta","text":"Checked."})"),
        sse(3, R"({"kind":"agent.done","total_input_tokens":1,"total_output_tokens":1})")},
       {}});
  register_fonts();
  open_pane(backend().signed_in);
  ask("look at it");
  ASSERT_TRUE(wait_for([&] {
    const auto* reply = last_block_of_kind<ctl::AgentMessage>();
    return reply && !reply->is_streaming && controller().run_state() == ctl::RunState::Idle;
  }));
  ASSERT_NE(last_block_of_kind<ctl::ThinkingStep>(), nullptr);
  // Folded, the row's title and the reasoning's first line as its preview.
  std::optional<core::Vector2F> title;
  ASSERT_TRUE(wait_for([&] {
    title = drawn("Thinking", kMedium);
    return title && drawn("Plan", pembraui_core::fonts::kWeightNormal);
  }));
  EXPECT_FALSE(drawn("parser", pembraui_core::fonts::kWeightNormal)) << "only the preview";

  testing::click_at(*loop_, window_, into(*title));
  ASSERT_TRUE(wait_for([&] {
    return drawn("parser", pembraui_core::fonts::kWeightNormal).has_value();
  })) << "unfolded, the whole reasoning";
}

TEST_F(AgentPaneTest, AQuestionsOptionAnswersItAndTheNextQuestionFollows) {
  register_fonts();
  open_pane(backend().signed_out);
  const auto conversation = kelmora_persistence::Uuid::new_v4();
  const auto question = kelmora_persistence::Uuid::new_v4();
  ctl::UserQuestion asked{
      question,
      {{"Scope", "Which parts?", {{"Parser", "the lexer too"}, {"Index", ""}}, false},
       {"", "Which build?", {{"Release", ""}}, true}},
      0,
      {{}, {}},
      ctl::QuestionStatus::Pending};
  std::vector<kelmora_persistence::ConversationBlock> stored;
  for (const ctl::AgentBlockKind& kind : {
           ctl::AgentBlockKind{ctl::UserQuery{"tidy up"}},
           ctl::AgentBlockKind{asked},
           ctl::AgentBlockKind{ctl::PlanReview{kelmora_persistence::Uuid::new_v4(), "1. Split it",
                                               ctl::PlanStatus::Pending}},
       }) {
    auto text = ctl::kind_to_json_text(kind);
    ASSERT_TRUE(text.has_value());
    stored.push_back({*text, conversation, 1000, static_cast<std::int64_t>(stored.size() + 1)});
  }
  loop_->app().update(
      [&](core::AppContext& cx) { restore_agent_conversation(cx, controller_, stored, 7); });
  // The question's first of two, its options, and the plan's buttons.
  std::optional<core::Vector2F> option;
  ASSERT_TRUE(wait_for([&] {
    option = drawn("Parser", kMedium);
    return option && drawn("Implement", kMedium) && drawn("Refine", kMedium);
  }));
  EXPECT_FALSE(drawn("Continue", kSemibold)) << "one answer only: a pick answers it";
  testing::click_at(*loop_, window_, into(*option));
  ASSERT_TRUE(wait_for([&] {
    const auto* q = last_block_of_kind<ctl::UserQuestion>();
    return q && q->answers.at(0) == std::vector<std::string>{"Parser"} && q->current == 1;
  }));
  // The second question, several answers allowed, waits with its Done button.
  EXPECT_TRUE(wait_for([&] { return drawn("Release", kMedium) && drawn("Done", kSemibold); }));
}

// The next turn is task `task_id` with one call of `tool`, which waits for its result; the
// agent then answers and ends.
void script_one_tool_call(const std::string& task_id, const std::string& call_id,
                          const std::string& tool, const nlohmann::json& args) {
  auto& tasks = backend().tasks;
  tasks.on_create([task_id](const auto&) { return agent::pipeline::testing::created(task_id); });
  tasks.on_tool_result([](const auto&) { return agent::pipeline::testing::Reply{200, "{}"}; });
  const nlohmann::json call = {{"kind", "agent.tool_call"},
                               {"tool_id", call_id},
                               {"tool_name", tool},
                               {"tool_args", args.dump()}};
  tasks.add_connection(
      {200,
       {sse(1, call.dump()), sse(2, R"({"kind":"agent.text_delta","text":"Noted."})"),
        sse(3, R"({"kind":"agent.done","total_input_tokens":1,"total_output_tokens":1})")},
       {"", call_id, ""}});
}

// The agent asks; the user types an answer of their own into the question's editor and
// sends it: the answer goes back to the backend as the ask's result.
TEST_F(AgentPaneTest, AQuestionsOwnAnswerTypedAndSentGoesBackAsTheAsksResult) {
  script_one_tool_call(
      "task-ask", "call-ask", "ask_user",
      {{"questions", {{{"question", "Which name?"}, {"options", {"alpha", "beta"}}}}}});
  const nlohmann::json result = type_and_click("rename it", "Type", "Send", kMedium,
                                               &TerminalView::answer_editor, "gamma", "task-ask");
  EXPECT_EQ(result["call_id"], "call-ask");
  const auto answers = nlohmann::json::parse(result["output"].get<std::string>())["answers"];
  EXPECT_EQ(answers.at(0)["selected"], nlohmann::json::array({"gamma"})) << result;
  EXPECT_TRUE(wait_for([&] { return view().answer_editor().text().empty(); }));
}

// A rejection's reason typed into the approval's editor goes back with the rejection.
TEST_F(AgentPaneTest, ARejectionCarriesTheReasonTypedIntoTheApprovalsEditor) {
  script_one_tool_call("task-reject", "call-rm", "run_command", {{"command", "rm -rf build"}});
  const nlohmann::json result =
      type_and_click("clean up", "Provide", "Reject", kMedium, &TerminalView::feedback_editor,
                     "keepit", "task-reject");
  EXPECT_EQ(result["call_id"], "call-rm");
  EXPECT_EQ(result["output"], "Operation rejected by user. Feedback: keepit") << result;
  EXPECT_TRUE(view().feedback_editor().text().empty()) << "the reason went with it";
}

// A reason of only blank characters, no-break and ideographic spaces among them, is no
// reason at all.
TEST_F(AgentPaneTest, ARejectionWhoseReasonIsOnlyBlanksCarriesNone) {
  script_one_tool_call("task-blank", "call-blank", "run_command", {{"command", "rm -rf build"}});
  const nlohmann::json result =
      type_and_click("clean up", "Provide", "Reject", kMedium, &TerminalView::feedback_editor,
                     "\u3000\u00a0", "task-blank");
  EXPECT_EQ(result["output"], "Operation rejected by user.") << result;
}

// The next turn is task `task_id` with `calls` in order, each ended by the backend once its
// result is posted; the agent then answers and ends.
struct ScriptedCall {
  std::string id;
  std::string tool;
  nlohmann::json args;
  bool asks = false;  // the backend marks the call as one the user approves
};
void script_tool_calls(const std::string& task_id, const std::vector<ScriptedCall>& calls) {
  auto& tasks = backend().tasks;
  tasks.on_create([task_id](const auto&) { return agent::pipeline::testing::created(task_id); });
  tasks.on_tool_result([](const auto&) { return agent::pipeline::testing::Reply{200, "{}"}; });
  agent::pipeline::testing::Connection connection;
  unsigned id = 1;
  for (const ScriptedCall& call : calls) {
    nlohmann::json event = {{"kind", "agent.tool_call"},
                            {"tool_id", call.id},
                            {"tool_name", call.tool},
                            {"tool_args", call.args.dump()}};
    if (call.asks) event["requires_approval"] = true;
    connection.pieces.push_back(sse(id++, event.dump()));
    connection.wait_for_results.emplace_back();
  }
  for (const ScriptedCall& call : calls) {
    const nlohmann::json end = {{"kind", "agent.tool_end"},
                                {"tool_id", call.id},
                                {"result_summary", "ok"},
                                {"duration_ms", 3}};
    connection.pieces.push_back(sse(id++, end.dump()));
    connection.wait_for_results.push_back(call.id);
  }
  connection.pieces.push_back(sse(id++, R"({"kind":"agent.text_delta","text":"Noted."})"));
  connection.wait_for_results.emplace_back();
  connection.pieces.push_back(
      sse(id++, R"({"kind":"agent.done","total_input_tokens":1,"total_output_tokens":1})"));
  connection.wait_for_results.emplace_back();
  tasks.add_connection(std::move(connection));
}

// The text of the header of the conversation's last turn, once the turn has ended.
std::string finished_turn_header(const AgentPort& agent, const ctl::AgentController& controller) {
  std::optional<std::uint64_t> turn;
  for (const auto& b : controller.blocks()) {
    if (const auto* t = std::get_if<ctl::TurnGroup>(&b.kind); t && t->duration_ms) turn = b.id;
  }
  if (!turn) return {};
  for (const AgentBlockText& block : agent.block_texts()) {
    if (block.id == *turn && !block.lines.empty()) return block.lines.front().text;
  }
  return {};
}

// The write is refused (the file was never read): its step shows it failed, the turn's
// header does not count it, and the file is not one the agent edited.
TEST_F(AgentPaneTest, ARefusedWriteIsAFailedStepAndNoEditOfTheTurn) {
  const auto readme = home_.home() / "README.md";
  ASSERT_TRUE(kelmora_common::write_file_atomically(readme, "# demo\n", 0644));
  script_tool_calls(
      "task-refused",
      {{"call-write", "write_file", {{"path", "README.md"}, {"content", "# new\n"}}}});
  open_pane(backend().signed_in);
  ask("rewrite the readme");
  std::string header;
  ASSERT_TRUE(wait_for([&] {
    header = finished_turn_header(*view().agent_port(), controller());
    return !header.empty();
  })) << "the turn never ended";
  const auto results = tool_results("task-refused");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0]["is_error"].get<bool>()) << results[0];
  EXPECT_EQ(kelmora_common::read_file(readme).value_or(""), "# demo\n");
  const auto* step = last_block_of_kind<ctl::ToolStep>();
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(step->status, ctl::ToolStepStatus::Error);
  EXPECT_EQ(header.find("Edited"), std::string::npos) << header;
  EXPECT_TRUE(controller().edited_paths().empty()) << "no edits card lists the file";
}

// A write the user approves is a step of its turn like one that ran unasked: the header
// and the edits card count it.
TEST_F(AgentPaneTest, AnApprovedWriteIsAStepOfItsTurnAndCountsAsItsEdit) {
  script_tool_calls(
      "task-approved",
      {{"call-new", "write_file", {{"path", "USAGE.md"}, {"content", "run it\n"}}, true}});
  open_pane(backend().signed_in);
  ask("add a usage file");
  ASSERT_TRUE(approve_when_asked());
  std::string header;
  ASSERT_TRUE(wait_for([&] {
    header = finished_turn_header(*view().agent_port(), controller());
    return !header.empty();
  })) << "the turn never ended";
  EXPECT_TRUE(std::filesystem::exists(home_.home() / "USAGE.md"));
  const auto* step = last_block_of_kind<ctl::ToolStep>();
  ASSERT_NE(step, nullptr) << "the approved call has its step";
  EXPECT_EQ(step->tool_id, "call-new");
  EXPECT_EQ(step->status, ctl::ToolStepStatus::Done);
  EXPECT_NE(header.find("Edited 1 file"), std::string::npos) << header;
  EXPECT_EQ(controller().edited_paths(), std::vector<std::string>{"USAGE.md"});
}

// The reason typed on one approval card is that card's: approving it leaves the next card
// with an empty editor, and rejecting that one sends no reason.
TEST_F(AgentPaneTest, AReasonTypedOnOneApprovalIsNotCarriedToTheNext) {
  script_tool_calls("task-two-cards",
                    {{"call-a", "write_file", {{"path", "A.md"}, {"content", "a\n"}}, true},
                     {"call-b", "write_file", {{"path", "B.md"}, {"content", "b\n"}}, true}});
  const nlohmann::json first =
      type_and_click("write two files", "Provide", "Approve", kMedium,
                     &TerminalView::feedback_editor, "build quietly", "task-two-cards");
  EXPECT_EQ(first["call_id"], "call-a");
  EXPECT_TRUE(view().feedback_editor().text().empty()) << "the approval took the reason away";
  // The second card's Reject, once it holds still where the first card's was.
  std::optional<core::Vector2F> reject;
  std::optional<core::Vector2F> before;
  ASSERT_TRUE(wait_for([&] {
    const auto now =
        view().agent_port()->pending_approval_id() ? drawn("Reject", kMedium) : std::nullopt;
    const bool settled = now && before && now->x == before->x && now->y == before->y;
    before = now;
    reject = now;
    if (!settled) loop_->run_until_idle();
    return settled;
  })) << "the second card never showed";
  testing::click_at(*loop_, window_, {reject->x + 4, reject->y - 4});
  ASSERT_TRUE(wait_for([&] { return tool_results("task-two-cards").size() == 2; }));
  const auto second = tool_results("task-two-cards")[1];
  EXPECT_EQ(second["call_id"], "call-b");
  EXPECT_EQ(second["output"], "Operation rejected by user.") << second;
  EXPECT_FALSE(std::filesystem::exists(home_.home() / "B.md"));
}

// While the command the agent asked for runs in the pane, the input bar is the program's:
// the bar under the command still stops the agent, and so does Ctrl+C on the command. The
// stopped turn does not go on working from the interrupted command's end.
TEST_F(AgentPaneTest, TheAgentsCommandInThePaneStopsTheRunFromItsBarOrWithCtrlC) {
  enum class Way { StopBar, CtrlC };
  for (const Way way : {Way::StopBar, Way::CtrlC}) {
    SCOPED_TRACE(way == Way::StopBar ? "stop bar" : "ctrl-c");
    const std::string task = way == Way::StopBar ? "task-stop-bar" : "task-stop-keys";
    const std::string marker = task + ".txt";
    // Each way has its own call: the backend ends a call once any result for its id came.
    script_tool_calls(
        task, {{task + "-call", "run_command", {{"command", "sleep 30 && touch " + marker}}}});
    open_pane(backend().signed_in);
    ask("build it");
    ASSERT_TRUE(approve_when_asked());
    // Its program has started: an interrupt before that would only reach the shell.
    ASSERT_TRUE(wait_for([&] {
      return view().runs_agent_command() && view().command_active() &&
             kelmora_common::testing::shell_child_runs("sleep");
    })) << "the approved command never ran in the pane";
    if (way == Way::StopBar) {
      std::optional<core::RectF> stop;
      ASSERT_TRUE(wait_for([&] {
        stop = element_position("agent_command_stop_" + view().pane_id);
        if (!stop) loop_->run_until_idle();
        return stop.has_value();
      })) << "no stop under the running command";
      testing::click_at(*loop_, window_,
                        {stop->origin.x + stop->size.x / 2, stop->origin.y + stop->size.y / 2});
    } else {
      core::KeyDown down;
      down.keystroke = console::input_editor::testing::keystroke("ctrl-c");
      loop_->send_event(window_, down);
    }
    ASSERT_TRUE(wait_for([&] {
      return controller().run_state() == ctl::RunState::Idle && !view().command_active() &&
             !view().runs_agent_command();
    })) << "the run or the command went on";
    loop_->run_until_idle();
    EXPECT_EQ(controller().run_state(), ctl::RunState::Idle);
    EXPECT_EQ(last_block_of_kind<ctl::Loading>(), nullptr) << "nothing shows it at work";
    const auto* turn = last_block_of_kind<ctl::TurnGroup>();
    ASSERT_NE(turn, nullptr);
    EXPECT_EQ(turn->status_note, "Stopped");
    EXPECT_FALSE(std::filesystem::exists(home_.home() / marker));
  }
}

}  // namespace
}  // namespace kelmora::terminal::view
