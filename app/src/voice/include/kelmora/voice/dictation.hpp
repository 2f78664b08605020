#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "kelmora_common/channel.hpp"
#include "kelmora_common/clock.hpp"
#include "kelmora_common/error.hpp"

namespace kelmora::voice {

// The events of one dictation: either Error alone, or Started, any number of Live,
// then one Final.
struct Started {
  friend bool operator==(const Started&, const Started&) = default;
};
// Everything recognised so far and the current hypothesis; replaces the last Live.
struct Live {
  std::string text;
  friend bool operator==(const Live&, const Live&) = default;
};
// The dictation's text once it has ended (may be empty).
struct Final {
  std::string text;
  friend bool operator==(const Final&, const Final&) = default;
};
// Why the dictation could not start or run, worded for the user.
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};
using VoiceEvent = std::variant<Started, Live, Final, Error>;

// A failed recogniser call.
struct SpeechError {
  std::uint32_t code = 0;
  std::string description;
};
// The code of a system without any speech recogniser.
inline constexpr std::uint32_t kRecognizerUnavailable = 0xFFFF0001;

// The speech recogniser as dictation drives it: continuous recognition with the
// built-in dictation grammar. Its handlers may run on the recogniser's own threads,
// also at the same time; they are released with the recogniser.
class SpeechRecognizer {
 public:
  struct Handlers {
    std::function<void(std::string_view text)> hypothesis;
    std::function<void(std::string_view text)> result;
    std::function<void()> completed;  // recognition ended on its own
  };
  virtual ~SpeechRecognizer() = default;
  // Prepares the grammar, registers the handlers and waits until listening starts.
  virtual std::expected<void, SpeechError> start(Handlers handlers) = 0;
  // Ends recognition and waits until it has stopped.
  virtual std::expected<void, SpeechError> stop() = 0;
};

using RecognizerFactory =
    std::function<std::expected<std::unique_ptr<SpeechRecognizer>, SpeechError>()>;

// This system's recogniser. Linux has none: creating one reports it unavailable.
RecognizerFactory system_recognizer_factory();

// The text shown to the user for a failed recogniser call.
std::string speech_error_message(const SpeechError& error);

// One dictation: runs the recogniser, sending Started, Live and Final, until `stop`
// is set or the recogniser completes by itself (tested every 100 ms on `clock`).
// Gives the user's failure message when the recogniser cannot be made or started.
std::expected<void, std::string> run_dictation(kelmora_common::Sender<VoiceEvent> events,
                                               const std::atomic<bool>& stop,
                                               const RecognizerFactory& factory,
                                               kelmora_common::Clock& clock);

// The body of the "voice-stt" thread: run_dictation, and Error when it fails.
void dictation_thread_main(kelmora_common::Sender<VoiceEvent> events,
                           std::shared_ptr<std::atomic<bool>> stop, RecognizerFactory factory,
                           kelmora_common::Clock& clock = kelmora_common::real_clock());

// Starts a dictation on a detached "voice-stt" thread; setting the returned flag
// ends it.
kelmora_common::Result<std::shared_ptr<std::atomic<bool>>> voice_session_start(
    kelmora_common::Sender<VoiceEvent> events,
    RecognizerFactory factory = system_recognizer_factory());

}  // namespace kelmora::voice
