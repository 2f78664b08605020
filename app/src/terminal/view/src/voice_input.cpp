// Dictation into the pane's input: the recogniser runs on its own thread and reports
// over a channel; each live text is merged into the input the dictation fills.

#include "kelmora/terminal/view/terminal_view.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/overloaded.hpp"

namespace kelmora::terminal::view {

// Works as a switch on `dictation.handle`: a held handle means a session is running and is told to
// stop, otherwise a new one is started. If the start fails, it is only logged and the dictation
// state stays as it was.
void TerminalView::toggle_voice_input(Context& cx) {
  if (dictation.handle) {
    (*dictation.handle)->store(true);
    dictation.handle.reset();
    // What the stopped recogniser still reports belongs to no dictation.
    ++dictation.generation;
    dictation.voice = VoiceState::Idle;
    dictation.merge = DictationMerge{};
    dictation.reanchor = false;
    cx.notify();
    return;
  }
  auto [events_tx, events_rx] = kelmora_common::make_channel<voice::VoiceEvent>();
  auto stop = voice::voice_session_start(std::move(events_tx), recognizer_);
  if (!stop) {
    kelmora_common::log_warn(kViewLogTarget, "[voice] {}", stop.error().message());
    return;
  }
  // Each start and each manual stop takes a new number. Started as 1 and stopped (2), a late event
  // still carrying 1 no longer matches and is dropped; the next start is 3.
  const std::uint64_t generation = ++dictation.generation;
  dictation.handle = std::move(*stop);
  dictation.voice = VoiceState::Starting;
  dictation.spinner_frame = 0;
  dictation.reanchor = false;
  // Decided once per session, so `on_voice_event` keeps writing to the same editor even if the
  // foreground command changes while the user speaks.
  dictation.into_rich_input =
      ai_cli_input_active ||
      (foreground_command && model::foreground_ai_cli_for_pane(
                                 *foreground_command, full_screen_use()) != model::AiCliKind::None);
  // The merge must start from the text of the editor chosen just above, since later events are
  // merged into that one.
  dictation.merge.start(dictation.into_rich_input ? rich_editor().text() : editor().text());
  tick_voice_spinner(generation, cx);
  cx.spawn_stream_local(
      std::move(events_rx),
      [generation](TerminalView& view, voice::VoiceEvent event, Context& cx) {
        if (view.dictation.generation == generation) view.on_voice_event(event, cx);
      },
      [](TerminalView&, Context&) {});
  cx.notify();
}

void TerminalView::tick_voice_spinner(std::uint64_t generation, Context& cx) {
  cx.spawn_timer(
      std::chrono::milliseconds(80),
      [generation](TerminalView& view, std::optional<pembraui_core::core::Instant>, Context& cx) {
        // Not re-arming ends the chain of timers. Without the generation check, a stop and restart
        // within 80 ms would leave two chains advancing the same spinner.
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
          [&](const voice::Started&) { dictation.voice = VoiceState::Listening; },
          [&](const voice::Live& live) {
            // The exchange clears `reanchor` as it is read, so a request to re-anchor affects one
            // merge only.
            target.set_text(merge_dictation_text(dictation.merge, target.text(), live.text,
                                                 std::exchange(dictation.reanchor, false)));
          },
          [&](const voice::Final& final_text) {
            // An empty final text leaves what the live texts already put in the editor.
            if (!final_text.text.empty()) {
              target.set_text(merge_dictation_text(dictation.merge, target.text(), final_text.text,
                                                   std::exchange(dictation.reanchor, false)));
            }
            // With the handle gone, the next toggle starts a session instead of signalling the
            // finished one.
            dictation.handle.reset();
            dictation.voice = VoiceState::Idle;
            dictation.merge = DictationMerge{};
          },
          [&](const voice::Error& error) {
            kelmora_common::log_warn(kViewLogTarget, "[voice] {}", error.message);
            input_notice = error.message;
            notice_offers_sign_in = false;
            dictation.handle.reset();
            dictation.voice = VoiceState::Idle;
            dictation.merge = DictationMerge{};
          },
      },
      event);
  cx.notify();
}

}  // namespace kelmora::terminal::view
