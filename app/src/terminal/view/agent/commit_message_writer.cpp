/*
 * Returns a writer that turns a repository root and a file list into a commit message with a
 * single backend step. A failure to build the request, a failed step and a blank reply each end in
 * an error.
 */
#include <utility>

#include "console/text_util.hpp"
#include "kelmora/agent/api/backend.hpp"
#include "kelmora/terminal/view/agent/agent_pane_parts.hpp"
#include "kelmora/terminal/view/git/commit_message.hpp"

namespace kelmora::terminal::view {

CommitMessageWriter agent_commit_message_writer(
    std::shared_ptr<agent::api::AgentApiBackend> backend, std::function<std::string()> model) {
  return [backend = std::move(backend), model = std::move(model)](
             const std::filesystem::path& root,
             const std::vector<std::string>& files) -> kelmora_common::Result<std::string> {
    auto request = commit_message_request(root, files);
    if (!request) return std::unexpected(std::move(request.error()));
    agent::api::AgentStepRequest step;
    // Asked on every call, so the writer follows a change of model.
    step.model_name = model();
    step.system = std::move(request->system);
    step.messages.push_back(
        {std::move(request->prompt), {}, std::nullopt, agent::api::StepRole::User});
    auto reply = backend->agent_step(std::move(step));
    if (!reply) return kelmora_common::fail("ask the model", reply.error().message());
    // The view points into reply, so the text is copied into a string before reply goes away; a
    // reply of whitespace alone trims to empty and is refused.
    const std::string_view message = console::trim_unicode(reply->content);
    if (message.empty()) return kelmora_common::fail("ask the model", "the reply was empty");
    return std::string(message);
  };
}

}  // namespace kelmora::terminal::view
