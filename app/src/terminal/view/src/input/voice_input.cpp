// Dictation into the pane's input: the recogniser runs on its own thread and reports
// over a channel; each live text is merged into the input the dictation fills.

#include <chrono>
#include <string_view>

#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/overloaded.hpp"

namespace kelmora::terminal::view {

namespace {

// A starting engine that has not said it listens by then never will.
constexpr auto kStartWatchdog = std::chrono::seconds(20);
// A stopped engine sends its final text within this.
constexpr auto kStopWatchdog = std::chrono::seconds(6);

constexpr std::string_view kDictationFailed = "Dictation failed";
constexpr std::string_view kNeverConnected =
    "The dictation engine never connected. Check your network, or System Settings \u2192 "
    "Privacy & Security \u2192 Microphone.";

}  // namespace

void TerminalView::end_dictation() {
  dictation.handle.reset();
  dictation.voice = VoiceState::Idle;
  // What the ended session still reports, and its timers, belong to no dictation.
  ++dictation.generation;
  dictation.merge = DictationMerge{};
  dictation.reanchor = false;
}

void TerminalView::toggle_voice_input(Context& cx) {
  if (auto handle = std::exchange(dictation.handle, std::nullopt)) {
    (*handle)->store(true);
    if (dictation.voice == VoiceState::Starting) {
      end_dictation();
      cx.notify();
    } else {
      // The engine still sends what it heard last; the session stays until it does.
      arm_voice_watchdog(dictation.generation, false, cx);
    }
    return;
  }
  // A stop is pending: the final text or the watchdog ends it.
  if (dictation.voice != VoiceState::Idle) return;
  auto [events_tx, events_rx] = kelmora_common::make_channel<voice::VoiceEvent>();
  auto stop = voice::voice_session_start(std::move(events_tx), recognizer_);
  if (!stop) {
    kelmora_common::log_warn(kViewLogTarget, "[voice] {}", stop.error().message());
    input_notice = stop.error().message();
    cx.notify();
    return;
  }
  const std::uint64_t generation = ++dictation.generation;
  dictation.handle = std::move(*stop);
  dictation.voice = VoiceState::Starting;
  dictation.spinner_frame = 0;
  dictation.reanchor = false;
  input_notice.reset();
  dictation.into_rich_input =
      ai_cli_input_active ||
      (foreground_command && model::foreground_ai_cli_for_pane(
                                 *foreground_command, full_screen_use()) != model::AiCliKind::None);
  if (dictation.into_rich_input && !ai_cli_input_active) {
    // The words are for the agent program in front: its rich input opens to take them.
    set_rich_input_open(true);
    rich_editor().focus();
  }
  dictation.merge.start(dictation.into_rich_input ? rich_editor().text() : editor().text());
  tick_voice_spinner(generation, cx);
  cx.spawn_stream_local(
      std::move(events_rx),
      [generation](TerminalView& view, voice::VoiceEvent event, Context& cx) {
        if (view.dictation.generation == generation) view.on_voice_event(event, cx);
      },
      [](TerminalView&, Context&) {});
  arm_voice_watchdog(generation, true, cx);
  cx.notify();
}

void TerminalView::arm_voice_watchdog(std::uint64_t generation, bool starting, Context& cx) {
  cx.spawn_timer(
      starting ? kStartWatchdog : kStopWatchdog,
      [generation, starting](TerminalView& view, std::optional<pembraui_core::core::Instant> fired,
                             Context& cx) {
        if (!fired || view.dictation.generation != generation) return;
        if (starting) {
          if (view.dictation.voice != VoiceState::Starting) return;
          kelmora_common::log_warn(kViewLogTarget,
                                   "[voice] no Live event within 20s \u2014 engine never started");
          if (view.dictation.handle) (*view.dictation.handle)->store(true);
          view.git_panel.error =
              GitPanelError{std::string(kDictationFailed), std::string(kNeverConnected)};
        } else {
          if (view.dictation.voice == VoiceState::Idle) return;
          kelmora_common::log_warn(
              kViewLogTarget, "[voice] no Final within 6s of stop \u2014 force-clearing session");
          view.input_notice = "Voice input stopped.";
        }
        view.end_dictation();
        cx.notify();
      });
}

void TerminalView::tick_voice_spinner(std::uint64_t generation, Context& cx) {
  cx.spawn_timer(
      std::chrono::milliseconds(80),
      [generation](TerminalView& view, std::optional<pembraui_core::core::Instant>, Context& cx) {
        if (view.dictation.generation != generation || view.dictation.voice != VoiceState::Starting)
          return;
        ++view.dictation.spinner_frame;
        cx.notify();
        view.tick_voice_spinner(generation, cx);
      });
}

void TerminalView::on_voice_event(const voice::VoiceEvent& event, Context& cx) {
  InputEditorPort& target = dictation.into_rich_input ? rich_editor() : editor();
  std::visit(
      kelmora_common::Overloaded{
          // After a stop request the session waits for its final text, not for this.
          [&](const voice::Started&) {
            if (dictation.handle) dictation.voice = VoiceState::Listening;
          },
          [&](const voice::Live& live) {
            target.set_text(merge_dictation_text(dictation.merge, target.text(), live.text,
                                                 std::exchange(dictation.reanchor, false)));
          },
          [&](const voice::Final& final_text) {
            if (!final_text.text.empty()) {
              target.set_text(merge_dictation_text(dictation.merge, target.text(), final_text.text,
                                                   std::exchange(dictation.reanchor, false)));
            }
            end_dictation();
          },
          [&](const voice::Error& error) {
            kelmora_common::log_warn(kViewLogTarget, "[voice] {}", error.message);
            git_panel.error = GitPanelError{std::string(kDictationFailed), error.message};
            end_dictation();
          },
      },
      event);
  cx.notify();
}

}  // namespace kelmora::terminal::view
