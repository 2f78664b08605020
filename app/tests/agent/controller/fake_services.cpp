/*
 * Stands in for the controller's backend and tools, and drives a real controller on a headless
 * loop with a hand-moved clock. Each started turn leaves its request and the sending end of its
 * channel with the fake, so a test can play the backend by sending events built with the helpers
 * below. Tool calls and posted results arrive from other threads, so the fake's records share one
 * mutex, and new results wake the waiting test. The fixture records what the controller publishes
 * and, on destruction, stops the loop before waiting for the tool threads.
 */
#include "fake_services.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "kelmora/agent/tools/unasked_commands.hpp"

namespace kelmora::agent::controller::testing {

using namespace std::chrono_literals;
using pipeline::PipelineEvent;
using pipeline::PipelineEventKind;

// The sender and the request are stored under one lock, so number n means the same turn in turn(n)
// and request(n).
kelmora_common::Receiver<pipeline::PipelineMsg> FakeServices::start_turn(
    pipeline::TurnRequest request) {
  auto [sender, receiver] = kelmora_common::make_channel<pipeline::PipelineMsg>();
  std::lock_guard lock(mutex_);
  senders_.push_back(std::move(sender));
  requests_.push_back(std::move(request));
  // A structured binding is not moved implicitly on return, so the move has to be spelled out.
  return std::move(receiver);
}

// Accepts whatever it is given and reports success. The waiters are notified after the lock is
// released, so a woken thread does not run straight into it.
std::expected<void, pipeline::PipelineError> FakeServices::post_tool_result(
    const std::string& task_id, const std::string& call_id, const std::string& output,
    bool is_error) {
  {
    std::lock_guard lock(mutex_);
    results_.push_back({task_id, call_id, output, is_error});
  }
  changed_.notify_all();
  return {};
}

// The tool body is copied under the lock and run without it. A body may block until it is
// cancelled or released, and the test must be able to call the other methods meanwhile. Without a
// registered body the answer is "ran " plus the name.
tools::ToolOutcome FakeServices::execute_tool(const std::string& name, const std::string& arguments,
                                              const tools::AgentSessionId& session) {
  ToolBody body;
  {
    std::lock_guard lock(mutex_);
    executed_.push_back(name);
    // Kept per name, so a later call of the same tool overwrites what an earlier one noted.
    unasked_[name] = tools::running_unasked();
    if (auto it = tools_.find(name); it != tools_.end()) body = it->second;
  }
  changed_.notify_all();
  if (body) return body(arguments, session);
  return tools::ToolOutcome::ok("ran " + name);
}

bool FakeServices::ran_unasked(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto it = unasked_.find(name);
  return it != unasked_.end() && it->second;
}

settings::AgentAutonomySettings FakeServices::autonomy() {
  std::lock_guard lock(mutex_);
  return autonomy_;
}

void FakeServices::consolidate_memories(std::string, std::filesystem::path) {
  std::lock_guard lock(mutex_);
  ++consolidations_;
}

void FakeServices::extract_memories(std::string, std::vector<pipeline::ChatMessage> history,
                                    std::filesystem::path project_dir) {
  std::lock_guard lock(mutex_);
  ++extractions_;
  extraction_dirs_.push_back(std::move(project_dir));
  extraction_histories_.push_back(std::move(history));
}

std::vector<std::vector<pipeline::ChatMessage>> FakeServices::extraction_histories() {
  std::lock_guard lock(mutex_);
  return extraction_histories_;
}

std::vector<std::filesystem::path> FakeServices::extraction_dirs() {
  std::lock_guard lock(mutex_);
  return extraction_dirs_;
}

// The lock covers the lookup only, not what the caller does with the returned reference.
kelmora_common::Sender<pipeline::PipelineMsg>& FakeServices::turn(std::size_t n) {
  std::lock_guard lock(mutex_);
  if (n >= senders_.size()) {
    ADD_FAILURE() << "turn " << n << " never started";
    // Gives the failed test something to send to. The receiving end is discarded at once, so
    // events sent here reach no controller.
    static kelmora_common::Sender<pipeline::PipelineMsg> none =
        kelmora_common::make_channel<pipeline::PipelineMsg>().first;
    return none;
  }
  return senders_[n];
}

std::size_t FakeServices::turn_count() {
  std::lock_guard lock(mutex_);
  return senders_.size();
}

// A number past the last turn throws std::out_of_range here, whereas turn() marks the test as
// failed and returns.
pipeline::TurnRequest& FakeServices::request(std::size_t n) {
  std::lock_guard lock(mutex_);
  return requests_.at(n);
}

// Waits up to 20 s of real time and returns everything posted so far. That can be more than count
// or, after a time-out, fewer: the expectation records the failure but does not end the test.
std::vector<PostedResult> FakeServices::wait_for_results(std::size_t count) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, 20s, [&] { return results_.size() >= count; });
  EXPECT_GE(results_.size(), count);
  return results_;
}

// Unlike wait_for_results it does not fail the test on a time-out, so it can be used to show that
// nothing was posted.
bool FakeServices::wait_for_result_count(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return results_.size() >= count; });
}

std::vector<PostedResult> FakeServices::results() {
  std::lock_guard lock(mutex_);
  return results_;
}

std::vector<std::string> FakeServices::executed() {
  std::lock_guard lock(mutex_);
  return executed_;
}

std::size_t FakeServices::consolidations() {
  std::lock_guard lock(mutex_);
  return consolidations_;
}

std::size_t FakeServices::extractions() {
  std::lock_guard lock(mutex_);
  return extractions_;
}

void FakeServices::set_autonomy(settings::AgentAutonomySettings settings) {
  std::lock_guard lock(mutex_);
  autonomy_ = settings;
}

void FakeServices::on_tool(const std::string& name, ToolBody body) {
  std::lock_guard lock(mutex_);
  tools_[name] = std::move(body);
}

PipelineEvent text(std::string delta) {
  PipelineEvent e;
  e.kind = PipelineEventKind::TextDelta;
  e.text = std::move(delta);
  return e;
}

PipelineEvent thinking(std::string delta) {
  PipelineEvent e;
  e.kind = PipelineEventKind::Thinking;
  e.text = std::move(delta);
  return e;
}

PipelineEvent task_marker(std::string task_id) {
  return pipeline::task_id_marker(task_id);
}

// The arguments are passed on as raw text without being parsed, which lets a test send malformed
// JSON.
PipelineEvent tool_call(std::string id, std::string name, std::string args, std::string summary) {
  PipelineEvent e;
  e.kind = PipelineEventKind::ToolCall;
  e.tool_id = std::move(id);
  e.tool_name = std::move(name);
  e.tool_args = std::move(args);
  e.args_summary = std::move(summary);
  return e;
}

PipelineEvent tool_end(std::string id, std::optional<std::string> summary,
                       std::optional<std::int64_t> duration) {
  PipelineEvent e;
  e.kind = PipelineEventKind::ToolEnd;
  e.tool_id = std::move(id);
  e.result_summary = std::move(summary);
  e.duration_ms = duration;
  return e;
}

PipelineEvent done(std::int64_t input, std::int64_t output) {
  PipelineEvent e;
  e.kind = PipelineEventKind::Done;
  e.total_input_tokens = input;
  e.total_output_tokens = output;
  return e;
}

PipelineEvent stream_error(std::optional<std::string> text) {
  PipelineEvent e;
  e.kind = PipelineEventKind::Error;
  e.error = std::move(text);
  return e;
}

// The project folder is made first, then prepare runs, and the controller is built last, so that
// it finds whatever prepare has set up. If the loop cannot be created, the test is marked failed
// and loop_ stays empty.
ControllerFixture::ControllerFixture(std::function<void()> prepare)
    : services_(std::make_shared<FakeServices>(clock_)),
      events_(std::make_shared<std::vector<AgentControllerEvent>>()) {
  project_ = home_.root() / "project";
  std::filesystem::create_directories(project_);
  // Resolves symbolic links, so that paths compared with project() have the same spelling.
  project_ = std::filesystem::canonical(project_);
  if (prepare) prepare();
  auto loop = pembraui_core::core::HeadlessLoop::create(clock_, 1);
  if (!loop) {
    ADD_FAILURE() << loop.error().message();
    return;
  }
  loop_.emplace(std::move(*loop));
  handle_ = app().update([&](pembraui_core::core::AppContext& app) {
    auto handle = app.add_model<AgentController>([&](AgentController::Context& cx) {
      return AgentController({project_}, project_, services_, nullptr, cx);
    });
    // The listener holds its own share of the event list. Null events and events of other types
    // are passed over.
    app.subscribe(handle.id(), pembraui_core::core::GlobalListener{
                                   [events = events_](pembraui_core::core::EntityId,
                                                      const pembraui_core::core::AnyBox* event,
                                                      pembraui_core::core::AppContext&) {
                                     if (!event) return;
                                     if (const auto* e = event->get<AgentControllerEvent>()) {
                                       events->push_back(*e);
                                     }
                                   }});
    return handle;
  });
}

ControllerFixture::~ControllerFixture() {
  if (loop_) loop_->shut_down();
  // Tool threads hold the services until they have posted; the clock they wait on
  // must outlive them.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  // A count above 1 means someone besides the fixture still holds the services. The wait is
  // limited to 30 s so that a stuck tool cannot hang the whole run.
  while (services_.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
    // No result count can reach SIZE_MAX in practice, so this is just a pause of up to 10 ms.
    services_->wait_for_result_count(SIZE_MAX, 10ms);
  }
}

const AgentController& ControllerFixture::controller() {
  return app().update([&](pembraui_core::core::AppContext& app) -> const AgentController& {
    return app.read_model(handle_);
  });
}

// Moves the clock in steps of at most 10 ms and lets the loop settle after each, so work that one
// timer schedules can still run within the same span. 25 ms becomes 10, 10 and 5. With zero the
// loop still runs once.
void ControllerFixture::advance(std::chrono::milliseconds d) {
  for (auto left = d; left > 0ms; left -= 10ms) {
    clock_.advance(std::min(left, std::chrono::milliseconds(10)));
    loop_->run_until_idle();
  }
  loop_->run_until_idle();
}

bool ControllerFixture::run_until(const std::function<bool()>& done) {
  return loop_->run_until(done, 20s);
}

void ControllerFixture::submit(const std::string& text) {
  update([&](AgentController& c, AgentController::Context& cx) {
    c.submit(
        text, {}, "claude-test", [] { return std::string("system prompt"); }, cx);
  });
}

std::size_t ControllerFixture::count_blocks_changed() const {
  return static_cast<std::size_t>(
      std::count_if(events_->begin(), events_->end(), [](const AgentControllerEvent& e) {
        return std::holds_alternative<event::BlocksChanged>(e);
      }));
}

// Lists each group before its own contents, at any depth. The pointers lead into the given vector
// and are good only while it is unchanged.
std::vector<const AgentBlock*> all_blocks(const std::vector<AgentBlock>& blocks) {
  std::vector<const AgentBlock*> out;
  for (const auto& b : blocks) {
    out.push_back(&b);
    const std::vector<AgentBlock>* inner = nullptr;
    if (const auto* g = std::get_if<ActivityGroup>(&b.kind)) inner = &g->blocks;
    if (const auto* t = std::get_if<TurnGroup>(&b.kind)) inner = &t->children;
    if (inner) {
      for (const auto* nested : all_blocks(*inner)) out.push_back(nested);
    }
  }
  return out;
}

}  // namespace kelmora::agent::controller::testing
