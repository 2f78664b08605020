/*
 * Drives the dictation loop on a thread of its own with a scripted recogniser, then the public
 * session start. A test speaks through the handlers kept in the shared script and reads events
 * from the channel's receiver. It has to receive Started before speaking, because that event shows
 * the handlers are in place. A dictation ends by the stop flag, by the recogniser completing or by
 * a failed start, and each of these closes the channel.
 */
#include "kelmora/voice/dictation.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "kelmora_common/thread.hpp"

namespace kelmora::voice {
namespace {

using namespace std::chrono_literals;

// Stands in for the system recogniser: the test speaks through its handlers.
struct ScriptedRecognizer final : SpeechRecognizer {
  // Shared by the test and the recogniser, so the counters can still be read after the recogniser
  // is gone. Errors have to be set before the fixture's start().
  struct Script {
    std::mutex mutex;
    Handlers handlers;
    std::optional<SpeechError> start_error;
    std::optional<SpeechError> stop_error;
    int stops = 0;
    bool alive = false;
  };
  explicit ScriptedRecognizer(std::shared_ptr<Script> s) : script(std::move(s)) {
    script->alive = true;
  }
  // The script outlives the recogniser, so handlers left in it would keep their senders alive and
  // rest() would not see the channel close.
  ~ScriptedRecognizer() override {
    std::lock_guard lock(script->mutex);
    script->alive = false;
    script->handlers = {};  // the handlers (and their senders) go with the recogniser
  }
  std::expected<void, SpeechError> start(Handlers h) override {
    std::lock_guard lock(script->mutex);
    if (script->start_error) return std::unexpected(*script->start_error);
    script->handlers = std::move(h);
    return {};
  }
  std::expected<void, SpeechError> stop() override {
    std::lock_guard lock(script->mutex);
    // Counted before the error check, so a refused stop counts too.
    ++script->stops;
    if (script->stop_error) return std::unexpected(*script->stop_error);
    return {};
  }
  std::shared_ptr<Script> script;
};

class Dictation : public ::testing::Test {
 protected:
  void start() {
    auto [tx, rx] = kelmora_common::make_channel<VoiceEvent>();
    events_ = std::move(rx);
    // The sender is moved in and the test keeps none, or the channel could not close. The flag and
    // the script are shared copies.
    thread_ = std::thread([tx = std::move(tx), stop = stop_, script = script_]() mutable {
      dictation_thread_main(std::move(tx), stop, [script] {
        return std::expected<std::unique_ptr<SpeechRecognizer>, SpeechError>(
            std::make_unique<ScriptedRecognizer>(script));
      });
    });
  }
  // Also runs after a fatal failure halfway through a test. The flag goes up first, since
  // otherwise the join could wait on a dictation nobody ends.
  void TearDown() override {
    stop_->store(true);
    if (thread_.joinable()) thread_.join();
  }
  // The wait is bounded, so a lost event fails the test instead of hanging it. The placeholder
  // error makes the caller's comparison fail as well.
  VoiceEvent next() {
    auto e = events_.recv_for(20s);
    if (!e) {
      ADD_FAILURE() << "no event";
      return Error{"<none>"};
    }
    return *e;
  }
  void hypothesis(std::string_view text) { script_->handlers.hypothesis(text); }
  void result(std::string_view text) { script_->handlers.result(text); }
  // Everything after Started, up to the channel's close.
  std::vector<VoiceEvent> rest() {
    std::vector<VoiceEvent> out;
    while (auto e = events_.recv_for(20s)) out.push_back(*e);
    // An empty receive means either a timeout or a closed channel; this tells them apart.
    EXPECT_TRUE(events_.is_closed());
    return out;
  }

  std::shared_ptr<ScriptedRecognizer::Script> script_ =
      std::make_shared<ScriptedRecognizer::Script>();
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  kelmora_common::Receiver<VoiceEvent> events_;
  std::thread thread_;
};

TEST_F(Dictation, LiveTextGrowsWithResultsAndFinalHoldsThemJoined) {
  start();
  ASSERT_EQ(next(), VoiceEvent(Started{}));
  hypothesis("hel");  // before any result: no leading space
  EXPECT_EQ(next(), VoiceEvent(Live{"hel"}));
  // A result replaces the pending hypothesis: "hel" gives way to "hello", and later "how are"
  // gives way to "world".
  result("hello");
  EXPECT_EQ(next(), VoiceEvent(Live{"hello"}));
  hypothesis("how are");
  EXPECT_EQ(next(), VoiceEvent(Live{"hello how are"}));
  result("");  // changes nothing and sends nothing
  result("world");
  EXPECT_EQ(next(), VoiceEvent(Live{"hello world"}));
  stop_->store(true);
  EXPECT_EQ(rest(), (std::vector<VoiceEvent>{Final{"hello world"}}));
  EXPECT_EQ(script_->stops, 1);
  EXPECT_FALSE(script_->alive);
}

TEST_F(Dictation, StopBeforeAnySpeechGivesAnEmptyFinalEvenWhenStoppingFails) {
  script_->stop_error = SpeechError{5, "stop refused"};
  start();
  ASSERT_EQ(next(), VoiceEvent(Started{}));
  stop_->store(true);
  // The refused stop produces no error event; the final text still arrives.
  EXPECT_EQ(rest(), (std::vector<VoiceEvent>{Final{""}}));
}

TEST_F(Dictation, RecognitionEndingByItselfFinishesWithoutAStopRequest) {
  start();
  ASSERT_EQ(next(), VoiceEvent(Started{}));
  result("done talking");
  EXPECT_EQ(next(), VoiceEvent(Live{"done talking"}));
  script_->handlers.completed();
  EXPECT_EQ(rest(), (std::vector<VoiceEvent>{Final{"done talking"}}));
  EXPECT_EQ(script_->stops, 0);
  EXPECT_FALSE(stop_->load());
}

TEST_F(Dictation, RecognizerThatCannotStartSendsOnlyAnError) {
  script_->start_error = SpeechError{0x80004005, "the device is busy"};
  start();
  EXPECT_EQ(rest(),
            (std::vector<VoiceEvent>{Error{"Speech recognition failed: the device is busy."}}));
  EXPECT_FALSE(script_->alive);
}

TEST_F(Dictation, DroppedReceiverDiscardsEventsAndTheDictationStillEnds) {
  start();
  ASSERT_EQ(next(), VoiceEvent(Started{}));
  // Assigning an empty receiver drops the real one while the dictation is running.
  events_ = {};
  result("nobody listens");
  stop_->store(true);
  // Joined here so the checks below see the finished state; TearDown then finds nothing to join.
  thread_.join();
  EXPECT_EQ(script_->stops, 1);
  EXPECT_FALSE(script_->alive);
}

TEST(VoiceSession, ThisSystemReportsTheRecognizerUnavailable) {
  auto [tx, rx] = kelmora_common::make_channel<VoiceEvent>();
  auto stop = voice_session_start(std::move(tx));
  ASSERT_TRUE(stop);
  EXPECT_FALSE((*stop)->load());
  auto e = rx.recv_for(20s);
  ASSERT_TRUE(e);
  EXPECT_EQ(*e,
            VoiceEvent(Error{"Dictation is unavailable: this system has no speech recogniser."}));
  // Nothing follows the error, and the channel closes without the stop flag being set.
  EXPECT_FALSE(rx.recv_for(20s));
  EXPECT_TRUE(rx.is_closed());
}

TEST(VoiceSession, RunsOnTheVoiceThread) {
  auto [tx, rx] = kelmora_common::make_channel<VoiceEvent>();
  // Held by shared pointer, so the string survives if the test returns early while the thread is
  // running. The name is written before the error is sent, so it can be read once that event has
  // arrived.
  auto thread_name = std::make_shared<std::string>();
  auto stop = voice_session_start(std::move(tx), [thread_name] {
    *thread_name = kelmora_common::current_thread_name();
    return std::expected<std::unique_ptr<SpeechRecognizer>, SpeechError>(
        std::unexpected(SpeechError{1, "no microphone"}));
  });
  ASSERT_TRUE(stop);
  auto e = rx.recv_for(20s);
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, VoiceEvent(Error{"Speech recognition failed: no microphone."}));
  EXPECT_EQ(*thread_name, "voice-stt");
}

}  // namespace
}  // namespace kelmora::voice
