#include "kelmora/voice/dictation.hpp"

#include <mutex>
#include <system_error>
#include <thread>

#include "kelmora_common/thread.hpp"

namespace kelmora::voice {
namespace {

constexpr std::chrono::milliseconds kStopPollInterval{100};

// What the text handlers and the dictation thread share.
struct Transcript {
  std::mutex mutex;
  std::string final_text;  // the recognised results, joined with single spaces
};

}  // namespace

RecognizerFactory system_recognizer_factory() {
  return []() -> std::expected<std::unique_ptr<SpeechRecognizer>, SpeechError> {
    return std::unexpected(SpeechError{kRecognizerUnavailable, "unavailable"});
  };
}

std::string speech_error_message(const SpeechError& error) {
  if (error.code == kRecognizerUnavailable) {
    return "Dictation is unavailable: this system has no speech recogniser.";
  }
  return "Speech recognition failed: " + error.description + ".";
}

std::expected<void, std::string> run_dictation(kelmora_common::Sender<VoiceEvent> events,
                                               const std::atomic<bool>& stop,
                                               const RecognizerFactory& factory,
                                               kelmora_common::Clock& clock) {
  auto recognizer = factory();
  if (!recognizer) return std::unexpected(speech_error_message(recognizer.error()));

  auto transcript = std::make_shared<Transcript>();
  auto completed = std::make_shared<std::atomic<bool>>(false);
  SpeechRecognizer::Handlers handlers;
  handlers.hypothesis = [events, transcript](std::string_view hypothesis) mutable {
    std::string so_far;
    {
      std::lock_guard lock(transcript->mutex);
      so_far = transcript->final_text;
    }
    std::string live =
        so_far.empty() ? std::string(hypothesis) : so_far + " " + std::string(hypothesis);
    events.send(Live{std::move(live)});
  };
  handlers.result = [events, transcript](std::string_view text) mutable {
    if (text.empty()) return;
    std::lock_guard lock(transcript->mutex);
    if (!transcript->final_text.empty()) transcript->final_text += ' ';
    transcript->final_text += text;
    // Sent under the lock so concurrent results reach the view in the order joined.
    events.send(Live{transcript->final_text});
  };
  handlers.completed = [completed] { completed->store(true); };

  if (auto started = (*recognizer)->start(std::move(handlers)); !started) {
    return std::unexpected(speech_error_message(started.error()));
  }
  events.send(Started{});
  while (!stop.load() && !completed->load()) clock.sleep_for(kStopPollInterval);
  // A recogniser that ended by itself needs no stop; a failing stop still ends the
  // dictation with what was recognised.
  if (!completed->load()) (void)(*recognizer)->stop();
  std::string final_text;
  {
    std::lock_guard lock(transcript->mutex);
    final_text = transcript->final_text;
  }
  events.send(Final{std::move(final_text)});
  return {};
}

void dictation_thread_main(kelmora_common::Sender<VoiceEvent> events,
                           std::shared_ptr<std::atomic<bool>> stop, RecognizerFactory factory,
                           kelmora_common::Clock& clock) {
  auto outcome = run_dictation(events, *stop, factory, clock);
  if (!outcome) events.send(Error{outcome.error()});
}

kelmora_common::Result<std::shared_ptr<std::atomic<bool>>> voice_session_start(
    kelmora_common::Sender<VoiceEvent> events, RecognizerFactory factory) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  try {
    // A thread the system refuses is a failed dictation, not a broken program, so
    // this one is made directly rather than through spawn_thread.
    std::thread([events = std::move(events), stop, factory = std::move(factory)]() mutable {
      kelmora_common::set_current_thread_name("voice-stt");
      dictation_thread_main(std::move(events), std::move(stop), std::move(factory));
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(kelmora_common::Error("could not spawn voice thread", e.what()));
  }
  return stop;
}

}  // namespace kelmora::voice
