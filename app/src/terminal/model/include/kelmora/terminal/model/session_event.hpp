#pragma once

// What a pane's session state tells the application, queued under the session lock and
// emitted by the main thread after releasing it.

#include <memory>
#include <string>
#include <variant>

#include "kelmora/terminal/model/block.hpp"

namespace kelmora::terminal::model {

namespace session_event {
struct ContentChanged {};
struct BlocksChanged {};
struct BlockFinished {
  std::shared_ptr<const BlockContextSnapshot> context;
};
struct CommandFinished {};
struct FullScreenEntered {};
struct FullScreenLeft {};
struct SessionInfoChanged {};
// Bytes to write back to the shell (colour-query and emulator replies).
struct PtyReply {
  std::string bytes;
};
struct Resized {};
struct ClearScreen {};
// What the shell's line editor held when asked at a new prompt: keys typed ahead while the
// command ran, which the shell read into its own line and has now given up.
struct Typeahead {
  std::string text;
};
}  // namespace session_event

using SessionEvent =
    std::variant<session_event::ContentChanged, session_event::BlocksChanged,
                 session_event::BlockFinished, session_event::CommandFinished,
                 session_event::FullScreenEntered, session_event::FullScreenLeft,
                 session_event::SessionInfoChanged, session_event::PtyReply, session_event::Resized,
                 session_event::ClearScreen, session_event::Typeahead>;

}  // namespace kelmora::terminal::model
