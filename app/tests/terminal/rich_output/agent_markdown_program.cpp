// The real program asked by the user for an answer that the loopback stand-in of the
// backend's task API sends as markdown with a mermaid diagram: the driver waits for the
// reply, for the diagram rendered by the real renderer and for its picture decoded, and
// takes a screenshot of the pane. With DRIVER_SCENARIO=approval the stand-in instead
// reads a file and asks to run a command disguised by a right-to-left override: the
// driver waits for the approval card that writes the override out, takes a screenshot,
// rejects the command through the pane's action and waits for the turn's closing reply.
// The process's exit status is the test's result.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "automation/first_pane.hpp"
#include "driver_program.hpp"
#include "kelmora/terminal/rich_output/diagrams.hpp"
#include "kelmora/terminal/view/pane/ports.hpp"
#include "kelmora_common/log.hpp"
#include "pembraui_core/assets/asset_cache.hpp"
#include "pembraui_core/image_cache/image_decode.hpp"
#include "pembraui_core/integration/driver.hpp"
#include "task_backend.hpp"

namespace {

namespace core = pembraui_core::core;
namespace it = pembraui_core::integration;
namespace tasks = kelmora::agent::pipeline::testing;
namespace rich = kelmora::terminal::rich_output;
using kelmora::automation::testing::agent_input_step;
using kelmora::automation::testing::assertion;
using kelmora::automation::testing::key;
using kelmora::automation::testing::with_pane;
using kelmora::terminal::view::TerminalView;
using namespace std::chrono_literals;

constexpr std::string_view kQuestion = "draw the release flow";
// The same text goes into the scripted reply in main() and is the key of the state lookup in
// make_test(). The two must match character for character, so this text has no line feed at either
// end and the fence in main() adds its own.
constexpr std::string_view kDiagram =
    "graph LR\n  A[Branch] --> B{CI green?}\n  B -->|yes| C[Release]\n  B -->|no| A";

it::IntegrationTest make_test() {
  it::IntegrationTest test;
  test.name = "agent_markdown";
  // The limit for the whole run, which make_approval_test() inherits. The limits written per step
  // add up to 120 + 180 + 30 seconds here and 120 + 120 + 30 + 120 + 30 there, with the
  // agent-input step's 60 on top, so a stuck step reaches its own limit first.
  test.timeout = 600s;

  it::TestStep ready;
  ready.name = "the harness has seen the window";
  ready.timeout = 120s;
  // The assertion is asked again until it succeeds or the step's time is up, so the file may
  // appear at any moment before that. An unset variable also reads as not released, and the null
  // check has to come before the name is made into a path.
  ready.assertions.push_back(assertion("released", [](core::App&, core::WindowId) {
    const char* file = std::getenv("DRIVER_RELEASE_FILE");
    return file != nullptr && std::filesystem::exists(file)
               ? it::StepOutcome{it::outcome::Success{}}
               : it::failure("not released yet");
  }));
  test.steps.push_back(std::move(ready));

  test.steps.push_back(agent_input_step(60s));

  it::TestStep ask;
  ask.name = "ask the agent";
  ask.timeout = 180s;
  // Text and Enter are separate events in this order: Enter sends what the first event typed.
  ask.events.push_back(it::step_event::WithEvent{core::TypedCharacters{std::string(kQuestion)}});
  ask.events.push_back(it::step_event::WithEvent{key("enter")});
  ask.assertions.push_back(
      assertion("the reply is drawn as markdown", [](core::App& app, core::WindowId) {
        return with_pane(app, [](core::AppContext&, const TerminalView& view) -> it::StepOutcome {
          // A missing agent port is treated as final and ends the run at once, while the plain
          // failure() further down means "not yet" and lets the step try again.
          if (view.agent_port() == nullptr) return it::outcome::ImmediateFailure{{{}, "no agent"}};
          for (const auto& block : view.agent_port()->block_texts()) {
            for (const auto& line : block.lines) {
              // A reply is a card in the reply's tone: a row of its turn, then the "Agent"
              // card once the turn ended.
              const bool reply =
                  line.card && line.tone == kelmora::terminal::view::AgentBlockText::Tone::Reply;
              // The fence comes in the reply's second piece, before the closing agent.done event,
              // so the text alone could match while the turn still runs. `finished` rules that
              // out.
              if (reply && line.finished && line.text.find("```mermaid") != std::string::npos) {
                return it::outcome::Success{};
              }
            }
          }
          return it::failure("no finished markdown reply yet");
        });
      }));
  ask.assertions.push_back(assertion(
      "the diagram is rendered and its picture decoded", [](core::App& app, core::WindowId) {
        return with_pane(
            app, [](core::AppContext& cx, const TerminalView& view) -> it::StepOutcome {
              const auto renderer = view.agent_port()->diagrams();
              if (!renderer) return it::outcome::ImmediateFailure{{{}, "no renderer"}};
              // The state is kept in a local because the get_if pointers below point into it.
              // Failed ends the run with the renderer's own message, ready goes on to the picture,
              // and anything else counts as still rendering.
              const auto state = renderer->state(kDiagram);
              if (const auto* failed = std::get_if<rich::DiagramFailed>(&state)) {
                return it::outcome::ImmediateFailure{
                    {{}, "diagram render failed: " + failed->message}};
              }
              const auto* ready = std::get_if<rich::DiagramReady>(&state);
              if (ready == nullptr) return it::failure("the diagram is rendering");
              auto& assets = cx.singleton<pembraui_core::assets::AssetCache>();
              // Looks the picture up under the path the renderer reported. Failed is tested before
              // loaded, so a picture that cannot be decoded ends the run at once instead of using
              // up the step's 180 seconds.
              const auto answer = assets.peek_asset<pembraui_core::image_cache::ImageType>(
                  pembraui_core::assets::AssetSource::local_file(ready->path.string()));
              if (answer.failed()) {
                return it::outcome::ImmediateFailure{{{}, "the picture did not decode"}};
              }
              if (!answer.loaded()) return it::failure("the picture is decoding");
              return it::outcome::Success{};
            });
      }));
  test.steps.push_back(std::move(ask));

  // A few frames later the decoded picture is on screen.
  it::TestStep shot;
  shot.name = "screenshot the reply";
  shot.timeout = 30s;
  shot.assertions.push_back(assertion("after the picture's frame", [](core::App&, core::WindowId) {
    // Nine evaluations fail and the tenth succeeds. The count is static and lives as long as the
    // process, which fits because this step is built once per process; a second use of it would
    // not wait at all.
    static int frames = 0;
    if (++frames < 10) return it::failure("waiting a few frames");
    // The file name handed over under the pending-screenshot key is the one the gtest harness
    // looks for in the run's folder.
    return it::StepOutcome{it::outcome::SuccessWithData{std::string(it::kPendingScreenshotKey),
                                                        std::string("agent_markdown.png")}};
  }));
  test.steps.push_back(std::move(shot));
  return test;
}

std::string reply_event(int id, std::string_view text) {
  // dump() escapes the line feeds in the text, so the payload stays on one line, as the data line
  // of a server-sent event must; a raw line feed would end it early.
  nlohmann::json data{{"kind", "agent.text_delta"}, {"text", text}};
  return tasks::sse(id, data.dump());
}

// A command the agent may not run unasked; on screen without the override written out
// its tail reads "rm -rf ~ #", turned round.
constexpr std::string_view kDisguised = "rm -r build \u202e# ~ fr- mr";
constexpr std::string_view kClosingReply = "I left the folder as it is.";

// A tool call as the backend streams it, with the backend's own `summary` of it.
std::string tool_call_event(int id, std::string call, std::string name, nlohmann::json args,
                            std::string_view summary = {}) {
  // The arguments are dumped to a string first, so the event carries JSON inside JSON: the object
  // {"path":"a"} travels as the text "{\"path\":\"a\"}".
  nlohmann::json data{{"kind", "agent.tool_call"},
                      {"tool_id", std::move(call)},
                      {"tool_name", std::move(name)},
                      {"tool_args", args.dump()}};
  // An empty summary leaves the key out instead of sending an empty string: the read_file call
  // goes without args_summary, the run_command call carries "ls".
  if (!summary.empty()) data["args_summary"] = summary;
  return tasks::sse(id, data.dump());
}

// Returns a copy of the first card line that contains `text`, so the result outlives the list it
// came from; nullopt means that no card has it yet. Lines that are not cards are passed over. The
// view must already have an agent port, which the ask step checks before it calls this.
std::optional<kelmora::terminal::view::AgentBlockText::Line> line_holding(const TerminalView& view,
                                                                          std::string_view text) {
  for (const auto& block : view.agent_port()->block_texts()) {
    for (const auto& line : block.lines) {
      if (line.card && line.text.find(text) != std::string::npos) return line;
    }
  }
  return std::nullopt;
}

it::TestStep screenshot_step(std::string name, std::string file) {
  it::TestStep shot;
  shot.name = std::move(name);
  shot.timeout = 30s;
  // The count belongs to this closure, so each of the approval run's two screenshots waits for its
  // own ten evaluations; one shared count would let the second pass at once. `mutable` is needed
  // because the lambda changes its captured count.
  shot.assertions.push_back(
      assertion("after a few frames", [file, frames = 0](core::App&, core::WindowId) mutable {
        if (++frames < 10) return it::failure("waiting a few frames");
        return it::StepOutcome{
            it::outcome::SuccessWithData{std::string(it::kPendingScreenshotKey), file}};
      }));
  return shot;
}

it::IntegrationTest make_approval_test() {
  // Built on the markdown run to share its opening steps and its limit. The cut below goes by
  // position, so a step added or moved among the first two of make_test() changes what this run
  // starts with.
  it::IntegrationTest test = make_test();
  test.name = "agent_approval";
  // The harness and agent-mode steps of the reply's run, then this run's own.
  test.steps.resize(2);

  it::TestStep ask;
  ask.name = "ask the agent";
  ask.timeout = 120s;
  ask.events.push_back(it::step_event::WithEvent{core::TypedCharacters{"tidy the build folder"}});
  ask.events.push_back(it::step_event::WithEvent{key("enter")});
  ask.assertions.push_back(
      assertion("the approval writes out the override", [](core::App& app, core::WindowId) {
        return with_pane(app, [](core::AppContext&, const TerminalView& view) -> it::StepOutcome {
          if (view.agent_port() == nullptr) return it::outcome::ImmediateFailure{{{}, "no agent"}};
          // While no approval is pending, the message lists the text of every line in the pane, so
          // a run that times out here shows what arrived instead.
          if (!view.agent_port()->pending_approval_id()) {
            std::string shown;
            for (const auto& block : view.agent_port()->block_texts()) {
              for (const auto& line : block.lines) shown += " | " + line.text;
            }
            return it::failure("no approval yet; the pane shows" + shown);
          }
          // The raw character is looked for first and is final: a card that shows it would turn
          // the tail of the command round on screen. The search covers card lines only.
          if (line_holding(view, "\u202e")) {
            return it::outcome::ImmediateFailure{{{}, "the override is shown as it is"}};
          }
          // The expected line is kDisguised with a prompt before it and the single override
          // character replaced by its code point in angle brackets; the rest, with its reversed
          // tail, stays as it was sent.
          if (!line_holding(view, "$ rm -r build <U+202E># ~ fr- mr")) {
            return it::failure("no approval card with the written-out command");
          }
          return it::outcome::Success{};
        });
      }));
  test.steps.push_back(std::move(ask));
  test.steps.push_back(screenshot_step("screenshot the approval", "agent_approval.png"));

  it::TestStep reject;
  reject.name = "reject the command";
  reject.timeout = 120s;
  // The id is read inside the update, when the action is handled, and not carried over from the
  // ask step. With no pane or no pending approval nothing is sent, and the assertion below decides
  // the outcome.
  reject.actions.push_back([](core::App& app, core::WindowId, it::TestStore&) {
    app.update([](core::AppContext& cx) {
      if (auto pane = kelmora::automation::first_pane(cx)) {
        cx.update_view(*pane, [](TerminalView& view, TerminalView::Context& vcx) {
          if (const auto id = view.agent_port()->pending_approval_id()) {
            view.handle_action(kelmora::terminal::view::actions::RejectAgentAction{*id, {}}, vcx);
          }
        });
      }
    });
  });
  reject.assertions.push_back(
      assertion("the turn ends with its reply", [](core::App& app, core::WindowId) {
        return with_pane(app, [](core::AppContext&, const TerminalView& view) -> it::StepOutcome {
          // Both conditions are needed: the closing reply must be on a finished card and the
          // approval must be gone, so a reply drawn beside a still open approval does not pass.
          const auto reply = line_holding(view, kClosingReply);
          if (!reply || !reply->finished) return it::failure("no finished closing reply yet");
          if (view.agent_port()->pending_approval_id()) return it::failure("still waiting");
          return it::outcome::Success{};
        });
      }));
  test.steps.push_back(std::move(reject));
  test.steps.push_back(screenshot_step("screenshot the turn", "agent_turn.png"));
  return test;
}

}  // namespace

int main() {
  using namespace kelmora;
  (void)kelmora_common::init_logging();
  auto* backend = new tasks::TaskBackend;
  backend->on_create([](const auto&) { return tasks::created("task-markdown"); });
  const char* scenario = std::getenv("DRIVER_SCENARIO");
  // Null is tested before the string_view is made, as it cannot be built from a null pointer. An
  // unset variable or a value other than "approval" gives the markdown run.
  const bool approval = scenario != nullptr && std::string_view(scenario) == "approval";
  if (approval) {
    const char* notes = std::getenv("DRIVER_NOTES_FILE");
    // The last list runs beside the events, four entries for four events. The third, next to the
    // closing reply, repeats the id "c-run" that the run_command event gives its call, so the two
    // must be changed together.
    backend->add_connection(
        {200,
         {tool_call_event(1, "c-read", "read_file", {{"path", notes ? notes : ""}}),
          // The backend's summary calls it a listing; the card shows what would run.
          tool_call_event(2, "c-run", "run_command", {{"command", kDisguised}}, "ls"),
          reply_event(3, kClosingReply),
          tasks::sse(4, R"({"kind":"agent.done","total_input_tokens":3,"total_output_tokens":5})")},
         {"", "", "c-run", ""}});
  }
  // One reply with a heading, a link, a nested list, a table and a fenced diagram. A line feed
  // stands before and after kDiagram, so the fenced source is exactly the text the renderer is
  // asked about.
  const std::string reply =
      "## Release flow\n\nEvery change goes through **CI** first; see the "
      "[release guide](https://example.org/release).\n\n1. Open a branch\n   - push `main` "
      "only after review\n2. Wait for *green*\n\n| Stage | Owner |\n|---|---|\n| build | ci |\n"
      "| ship | ops |\n\n```mermaid\n" +
      std::string(kDiagram) + "\n```\n";
  // The reply is cut at byte 60 to arrive in two pieces: the first ends with "first; see", the
  // second starts with " the [release guide]", so the pane has to join them in mid-sentence. The
  // text is plain ASCII, so the cut splits no character.
  if (!approval)
    backend->add_connection(
        {200,
         {reply_event(1, reply.substr(0, 60)), reply_event(2, reply.substr(60)),
          tasks::sse(3, R"({"kind":"agent.done","total_input_tokens":3,"total_output_tokens":5})")},
         {}});
  automation::testing::run_driver_program(*backend, approval ? make_approval_test() : make_test());
}
