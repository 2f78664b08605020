// Dictation into a pane's input through a scripted recogniser, with its watchdogs.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "terminal_view_fixture.hpp"

namespace kelmora::terminal::view {
namespace {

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

}  // namespace
}  // namespace kelmora::terminal::view
