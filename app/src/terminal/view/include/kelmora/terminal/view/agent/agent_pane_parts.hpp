#pragma once

// What a program's pane takes from the agent stack besides its agent controller: the
// loader that turns files into request attachments and the self-heal store of its
// failed blocks.

#include <filesystem>
#include <functional>
#include <memory>

#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora_common/channel.hpp"
#include "pembraui_core/core/app.hpp"

namespace kelmora::agent::api {
class AgentApiBackend;
}

namespace kelmora::terminal::view {

// Images as their base64 data with their media type, any other file as its text; a file
// that cannot be attached gives the agent loader's sentence unchanged.
AttachmentLoader agent_attachment_loader();

// A self-heal port for a pane in `cwd`: a store over the one-shot backend registered with
// the panes' agent services (without them, one of its own that KELMORA_AGENT_API
// chooses), on the application's clock, announcing into `events`.
std::shared_ptr<SelfHealPort> pane_self_heal_port(pembraui_core::core::AppContext& app,
                                                  const std::filesystem::path& cwd,
                                                  kelmora_common::Sender<SelfHealNotice> events);

// The git panel's commit messages, written by one call to `backend` with the model
// `model` names at the time of the call.
CommitMessageWriter agent_commit_message_writer(
    std::shared_ptr<agent::api::AgentApiBackend> backend, std::function<std::string()> model);

// Fills in what `parts` lacks of the above: the self-heal port with its announcements, the
// attachment loader and the commit-message writer over that same one-shot backend, with
// the model selected in the settings.
void add_agent_stack_parts(pembraui_core::core::AppContext& app, const std::filesystem::path& cwd,
                           TerminalViewParts& parts);

}  // namespace kelmora::terminal::view
